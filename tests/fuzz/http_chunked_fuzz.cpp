// Feeds arbitrary bytes to the chunked decoder in pieces and checks that what it consumes and
// produces is bounded by its input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/http/httpchunkeddatadecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const size_t step = 1 + data[0] % 32;
    ++data;
    --size;
    CHttpChunkedDataDecoder decoder;
    std::string body;
    size_t fed = 0;
    for (size_t off = 0; off < size; off += step) {
        size_t n = size - off < step ? size - off : step;
        uint32_t used = 0;
        int ok = decoder.HandleChunkedContent(reinterpret_cast<const char*>(data + off),
                                              static_cast<uint32_t>(n), body, used);
        if (!ok)
            break;  // a refused input may have added part of a chunk
        if (used > n)
            __builtin_trap();
        fed += used;
        if (body.size() > fed)
            __builtin_trap();
        if (decoder.GetState() == CHttpChunkedDataDecoder::STATE_FINISHED)
            break;
        if (used != n)
            __builtin_trap();
    }
    return 0;
}
