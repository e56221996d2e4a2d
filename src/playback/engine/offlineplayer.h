// The recording player's public interfaces and the audio formats behind its settings. Host
// thread only.
#pragma once

#include "morvex/offlineplayer.h"
#include "playback/index/flvdata.h"

struct AudioOutputFormat {
    int channels;
    int rate;
};
// 1..7 as the entry points define them; any other value is mono at 16000 Hz.
AudioOutputFormat GetAudioOutputFormat(AudioSampleSizeType type);
