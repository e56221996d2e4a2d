// Feeds arbitrary bytes to the chunked decoder in pieces and checks that what it consumes and
// produces is bounded by its input, each run of data inside the bytes it used.
#include <cstddef>
#include <cstdint>

#include "net/http/httpchunkeddatadecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const size_t step = 1 + data[0] % 32;
    ++data;
    --size;
    CHttpChunkedDataDecoder decoder;
    size_t decoded = 0, fed = 0;
    for (size_t off = 0; off < size; off += step) {
        const size_t n = size - off < step ? size - off : step;
        const char* in = reinterpret_cast<const char*>(data + off);
        uint32_t used = 0;
        bool ok = true;
        // Run by run, as the parser takes them: each run lies inside the bytes just used.
        while (used < n && decoder.GetState() != CHttpChunkedDataDecoder::STATE_FINISHED) {
            uint32_t usedNow = 0, run = 0;
            const char* at = nullptr;
            if (!decoder.Decode(in + used, static_cast<uint32_t>(n - used), usedNow, at, run)) {
                ok = false;
                break;
            }
            if (usedNow == 0 || usedNow > n - used)
                __builtin_trap();
            if (run && (at < in + used || at + run > in + used + usedNow))
                __builtin_trap();
            used += usedNow;
            decoded += run;
        }
        if (!ok)
            break;  // a refused input may have given part of a chunk
        fed += used;
        if (decoded > fed)
            __builtin_trap();
        if (decoder.GetState() == CHttpChunkedDataDecoder::STATE_FINISHED)
            break;
        if (used != n)
            __builtin_trap();
    }
    return 0;
}
