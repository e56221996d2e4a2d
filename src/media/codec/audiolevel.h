// The coarse volume scale shared by the audio decoders and the speaker's level meter. Any thread.
#pragma once

#include <cstdint>

namespace mxaudio {

// Step 0 to 9 of a peak magnitude, one table entry per 1000 of magnitude.
inline int LevelStep(uint32_t peak) {
    static const uint8_t kSteps[33] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7,
                                       7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    if (peak > 32767)
        peak = 32767;
    return kSteps[peak / 1000];
}

inline uint32_t PeakOf(const int16_t* samples, int32_t count) {
    uint32_t peak = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t s = samples[i];
        const uint32_t m = static_cast<uint32_t>(s < 0 ? -s : s);
        if (m > peak)
            peak = m;
    }
    return peak;
}

// 0 to 90 in steps of 10.
inline uint16_t VolumeLevel(const int16_t* samples, int32_t count) {
    if (!samples || count <= 0)
        return 0;
    return static_cast<uint16_t>(LevelStep(PeakOf(samples, count)) * 10);
}

}  // namespace mxaudio
