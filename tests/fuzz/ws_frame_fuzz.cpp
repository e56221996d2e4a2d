// Feeds arbitrary bytes to the frame decoder in pieces: every decoded payload must be the length
// its header announced, and all payloads together no more than the input.
#include <cstddef>
#include <cstdint>

#include "net/http/websocketframe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const size_t step = 1 + data[0] % 64;
    ++data;
    --size;
    CWebSocketFrame frame;
    uint64_t payloads = 0;
    for (size_t off = 0; off < size; off += step) {
        const auto n = static_cast<uint32_t>(size - off < step ? size - off : step);
        CDataPackage pkg(n, data + off, CDataPackage::DONT_DELETE, n);
        RvResult rv = frame.Decode(pkg);
        while (rv == RV_OK) {
            const uint32_t got = frame.GetPayload() ? frame.GetPayload()->GetPackageLength() : 0;
            if (got != frame.GetPayloadLen())
                __builtin_trap();
            payloads += got;
            rv = frame.Continue();
        }
        if (payloads > size)
            __builtin_trap();
        if (rv != RV_ERROR_PARTIAL_DATA)
            break;
    }
    return 0;
}
