// The length-prefixed to Annex B converters on arbitrary frames.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/h264convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    std::vector<uint8_t> out(size + 64);
    // The first byte picks the output room so that every stop condition is reached.
    const int32_t room = static_cast<int32_t>(out.size() * data[0] / 255);
    H264ConvMp4ToAnnexBByFrame(data + 1, static_cast<int32_t>(size - 1), out.data(), room);

    static CFlv2TsH264 conv;
    static bool primed = false;
    if (!primed) {
        const uint8_t rec[] = {1,    0x42, 0xC0, 0x0D, 0xFF, 0xE1, 0,    4,   0x67,
                               0x42, 0xC0, 0x0D, 1,    0,    2,    0x68, 0xCE};
        uint8_t* o = nullptr;
        uint32_t n = 0;
        conv.TransferFlv(AVC_SEQUENCE_HEADER, rec, sizeof rec, o, n);
        primed = true;
    }
    uint8_t* o = nullptr;
    uint32_t n = 0;
    conv.TransferFlv((data[0] & 1) ? AVC_KEY_FRAME : AVC_INTER_FRAME, data + 1,
                     static_cast<uint32_t>(size - 1), o, n);
    return 0;
}
