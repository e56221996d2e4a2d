#include "media/adtsheader.h"

#include <cstdint>

namespace {

constexpr int kSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                  16000, 12000, 11025, 8000,  7350,  0,     0,     0};
// Entry 7 stands for channel configurations 7 and above.
constexpr int kChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};
constexpr int kAdtsHeaderLen = 7;
constexpr unsigned int kMaxAdtsFrameLen = 0x1FFF;  // the 13-bit frame-length field
constexpr int kNotFound = 15;

}  // namespace

int FindSRIndex(int rate) {
    for (int i = 0; i < 16; ++i) {
        if (kSampleRates[i] == rate)
            return i;
    }
    return kNotFound;
}

int FindCHIndex(int channels) {
    for (int i = 0; i < 8; ++i) {
        if (kChannels[i] == channels)
            return i;
    }
    return kNotFound;
}

int GetAdtsFromDecInfo(unsigned char* header, int* headerLen, const unsigned char* config,
                       int configLen, unsigned int rawLen) {
    if (!header || !headerLen || !config || *headerLen < kAdtsHeaderLen)
        return 0;
    if (configLen != 2 && configLen != 5)
        return 0;
    if (rawLen > kMaxAdtsFrameLen - kAdtsHeaderLen)
        return 0;
    const unsigned int frameLen = rawLen + kAdtsHeaderLen;
    const int sfIndex = ((config[0] & 0x07) << 1) | (config[1] >> 7);
    int channels = (config[1] >> 3) & 0x0F;
    header[0] = 0xFF;
    if (configLen == 2) {
        const int objectType = config[0] >> 3;
        header[1] = 0xF1;
        header[2] = static_cast<unsigned char>((((objectType - 1) & 3) << 6) | (sfIndex << 2) |
                                               ((channels >> 2) & 1));
    } else {
        // The core rate and LC profile; SBR is implicit in the MPEG-2 ID.
        channels = kChannels[channels > 7 ? 7 : channels] & 7;
        header[1] = 0xF9;
        header[2] = static_cast<unsigned char>(0x40 | (sfIndex << 2) | ((channels >> 2) & 1));
        *headerLen = kAdtsHeaderLen;
    }
    header[3] = static_cast<unsigned char>(((channels & 3) << 6) | (frameLen >> 11));
    header[4] = static_cast<unsigned char>((frameLen >> 3) & 0xFF);
    header[5] = static_cast<unsigned char>(((frameLen & 7) << 5) | 0x1F);
    header[6] = 0xFC;
    return 1;
}

int GetAACConfigureFromAdts(const unsigned char* adts, unsigned int adtsLen, unsigned char* config,
                            unsigned int* configLen) {
    if (!adts || adtsLen < static_cast<unsigned int>(kAdtsHeaderLen) || !config || !configLen ||
        *configLen < 5) {
        return 0;
    }
    const int sfIndex = (adts[2] >> 2) & 0x0F;
    const int channelConfig = ((adts[2] & 1) << 2) | (adts[3] >> 6);
    int channelIndex = kNotFound;
    for (int i = 0; i < 7; ++i) {
        if (kChannels[i] == channelConfig)
            channelIndex = i;
    }
    if (channelIndex == kNotFound) {
        *configLen = 5;
        return 0;
    }
    config[0] = static_cast<unsigned char>(0x10 | (sfIndex >> 1));
    config[1] = static_cast<unsigned char>(((sfIndex & 1) << 7) | (channelIndex << 3));
    if ((adts[1] & 0x08) == 0) {
        *configLen = 2;
        return 1;
    }
    config[2] = 0x56;
    config[3] = 0xE5;
    config[4] = static_cast<unsigned char>(0x80 | (FindSRIndex(kSampleRates[sfIndex] * 2) << 3));
    *configLen = 5;
    return 1;
}
