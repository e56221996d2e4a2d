// The coarse volume scale shared by the audio decoders and the speaker's level meter. Any thread.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mxaudio {

// Step 0 to 9 of a peak magnitude, one table entry per 1000 of magnitude.
inline int LevelStep(uint32_t peak) {
    static const uint8_t kSteps[33] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7,
                                       7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    if (peak > 32767)
        peak = 32767;
    return kSteps[peak / 1000];
}

// The largest magnitude, as the larger of the greatest sample and the least one's negation: eight
// samples a step where SSE2 is there (every decoded frame passes here).
inline uint32_t PeakOf(const int16_t* samples, int32_t count) {
    int32_t most = 0;
    int32_t least = 0;
    int32_t i = 0;
#if defined(__SSE2__)
    __m128i hi = _mm_setzero_si128();
    __m128i lo = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        hi = _mm_max_epi16(hi, v);
        lo = _mm_min_epi16(lo, v);
    }
    alignas(16) int16_t his[8];
    alignas(16) int16_t los[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(his), hi);
    _mm_store_si128(reinterpret_cast<__m128i*>(los), lo);
    for (int k = 0; k < 8; ++k) {
        most = his[k] > most ? his[k] : most;
        least = los[k] < least ? los[k] : least;
    }
#endif
    for (; i < count; ++i) {
        const int32_t s = samples[i];
        most = s > most ? s : most;
        least = s < least ? s : least;
    }
    return static_cast<uint32_t>(most > -least ? most : -least);
}

// 0 to 90 in steps of 10.
inline uint16_t VolumeLevel(const int16_t* samples, int32_t count) {
    if (!samples || count <= 0)
        return 0;
    return static_cast<uint16_t>(LevelStep(PeakOf(samples, count)) * 10);
}

}  // namespace mxaudio
