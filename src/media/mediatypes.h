// Kinds shared by the media readers, the H.264 converters and the players. Plain values; any
// thread.
#pragma once

#include <cstdint>

// Kind of a demultiplexed transport-stream unit: 0 to 31 the H.264 NAL unit type of a run of
// NAL units of one type, 32 MP3 audio, 33 AAC audio.
typedef uint32_t TsTagType;
constexpr TsTagType kTsTagMp3 = 32;
constexpr TsTagType kTsTagAac = 33;

// FLV AVCPacketType of a video packet.
enum AVCPackageType : uint32_t {
    AVC_SEQUENCE_HEADER = 0,
    AVC_KEY_FRAME = 1,
    AVC_INTER_FRAME = 2,
};
