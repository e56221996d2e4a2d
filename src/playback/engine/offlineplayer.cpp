#include "playback/engine/offlineplayer.h"

AudioOutputFormat GetAudioOutputFormat(AudioSampleSizeType type) {
    // Values 2 and 6 are 44000 Hz, not 44100: that is what the hosts were built for.
    static const AudioOutputFormat kFormats[] = {
        {1, 16000}, {1, 32000}, {1, 44000}, {1, 48000},
        {2, 16000}, {2, 32000}, {2, 44000}, {2, 48000},
    };
    return type >= 1 && type <= 7 ? kFormats[type] : kFormats[0];
}
