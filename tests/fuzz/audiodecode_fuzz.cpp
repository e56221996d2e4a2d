// The AAC and Speex decoders on arbitrary packets (they come from peers and downloaded files).
#include <cstddef>
#include <cstdint>

#include "media/codec/audiodecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte picks the decoder and the output format.
    IUniAudioDecoder* dec =
        CreateUniAudioDecode(data[0] & 1, (data[0] & 2) ? 16000 : 44100, (data[0] & 4) ? 1 : 2);
    const uint8_t* p = data + 1;
    size_t left = size - 1;
    // The rest is up to four packets, each behind a one-byte length.
    for (int i = 0; i < 4 && left > 0; ++i) {
        size_t n = p[0];
        ++p;
        --left;
        if (n > left)
            n = left;
        uint8_t* out = nullptr;
        uint32_t outLen = 0;
        uint16_t volume = 0;
        dec->Decode(p, static_cast<int32_t>(n), out, outLen, volume);
        p += n;
        left -= n;
    }
    DestroyUniAudioDecode(dec);
    return 0;
}
