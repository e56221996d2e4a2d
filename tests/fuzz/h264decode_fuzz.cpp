// The H.264 decoder on arbitrary frames behind a real sequence header, and on arbitrary records.
#include <cstddef>
#include <cstdint>

#include "media/codec/h264decoder.h"

namespace {

// A 64x64 baseline record written by x264.
const uint8_t kRecord[] = {0x01, 0x42, 0xC0, 0x0A, 0xFF, 0xE1, 0x00, 0x17, 0x67, 0x42,
                           0xC0, 0x0A, 0xD9, 0x04, 0x26, 0xC0, 0x44, 0x00, 0x00, 0x03,
                           0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xA0, 0x3C, 0x48, 0x99,
                           0x20, 0x01, 0x00, 0x05, 0x68, 0xCB, 0x83, 0xCB, 0x20};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    static IUniVideoDecoder* dec = [] {
        IUniVideoDecoder* d = CreateUniH264Decode(0);
        int w = 0, h = 0;
        d->SetAVG(kRecord, sizeof kRecord, w, h);
        return d;
    }();
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    int w = 0, h = 0;
    if (data[0] == 0xAA) {
        // An arbitrary record: a fresh decoder must refuse or accept it cleanly.
        IUniVideoDecoder* other = CreateUniH264Decode(data[1] % 6);
        other->SetAVG(data + 2, static_cast<uint32_t>(size - 2), w, h);
        other->DecodeFrame(kRecord, sizeof kRecord, 1, out, outLen, w, h);
        DestroyUniH264Decode(other);
        return 0;
    }
    dec->DecodeFrame(data + 1, static_cast<uint32_t>(size - 1), data[0] & 1, out, outLen, w, h);
    return 0;
}
