#include "playback/engine/offlineplayer.h"

AudioOutputFormat GetAudioOutputFormat(AudioSampleSizeType type) {
    // Values 2 and 6 are 44000 Hz, not 44100: that is what the hosts were built for.
    static const AudioOutputFormat kFormats[] = {
        {1, 16000}, {1, 32000}, {1, 44000}, {1, 48000},
        {2, 16000}, {2, 32000}, {2, 44000}, {2, 48000},
    };
    return type >= 1 && type <= 7 ? kFormats[type] : kFormats[0];
}

float IOfflinePlayer::SpeedFactor(SpeedValue value) {
    static const float kFactors[kSpeedCount] = {1.0f, 1.25f, 1.5f, 1.75f, 2.0f,
                                                2.5f, 3.0f,  3.5f, 4.0f};
    return value >= 0 && value < kSpeedCount ? kFactors[value] : 0.0f;
}
