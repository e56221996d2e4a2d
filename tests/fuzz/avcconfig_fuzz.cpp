// ParseAVCConfigure on arbitrary records, then a key frame through the prefix it built.
#include <cstddef>
#include <cstdint>

#include "media/h264convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CFlv2TsH264 conv;
    conv.ParseAVCConfigure(data, static_cast<uint32_t>(size));
    const uint8_t frame[] = {0, 0, 0, 4, 0x65, 1, 2, 3};
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    conv.TransferFlv(AVC_KEY_FRAME, frame, sizeof frame, out, outLen);
    return 0;
}
