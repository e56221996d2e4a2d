// The conference's speaker media bodies: RTP packets inside RTMP audio and video messages, as the
// speaker sends them and as the remote voices arrive. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/rvresult.h"

namespace speakerbody {

constexpr uint8_t kSpeexFirstByte = 0xB6;
constexpr uint8_t kAacFirstByte = 0xAF;
constexpr uint8_t kSpeexPayloadType = 97;
constexpr uint8_t kAacPayloadType = 105;
constexpr uint8_t kVideoPayloadType = 98;
constexpr uint32_t kRtpHeaderBytes = 12;
constexpr uint32_t kAudioTicksPerPacket = 960;  // RTP timestamp step of one 60 ms block

// One audio message: first byte, RTP header (version 3 for Speex, 2 for AAC, extension bit),
// the extension word (encoded length << 16 | energy, 1 for silence), for Speex the media time
// little-endian, then the encoded frame.
std::string AudioBody(bool aac, uint32_t counter, uint32_t ssrc, uint16_t energy,
                      uint32_t mediaTime, const uint8_t* frame, uint32_t len);

// Kind 1 (key frame) or 2 (inter frame): five FLV-style bytes, a 12-byte RTP header (version 2,
// payload type 98), the encoded frame.
std::string VideoFrameBody(bool key, uint16_t seq, uint32_t ssrc, uint32_t mediaTime,
                           const uint8_t* frame, uint32_t len);

// Kind 0: 0x17 0x00 0 0 0, then width, height, fps | fps << 12 and the length as little-endian
// u16, then the AVC configuration.
std::string VideoConfigBody(uint16_t width, uint16_t height, uint16_t fps, const uint8_t* config,
                            uint32_t len);

// A remote voice as read from its audio message.
struct CVoicePacket {
    uint8_t codecNibble = 0;  // high nibble of the first byte: 11 Speex, 10 AAC
    uint8_t version = 0;
    uint8_t payloadType = 0;
    uint16_t seq = 0;
    uint32_t rtpTimestamp = 0;
    uint32_t ssrc = 0;
    uint8_t channel = 0;  // top 4 bits of the extension word (0 without one)
    uint16_t volume = 0;  // its low 16 bits
    uint32_t mediaTime = 0;
    const uint8_t* payload = nullptr;  // inside the caller's bytes
    uint32_t payloadLen = 0;
};

// 0 with the packet read; RV_ERROR_FAILURE with `why` set for a body that does not hold what its
// header announces (first byte, RTP header with its CSRC list, extension word, version-3 timestamp)
// or has an unknown first byte or RTP version. Never reads past len.
RvResult ParseVoiceBody(const uint8_t* body, uint32_t len, CVoicePacket& out, std::string& why);

// The NAL units of an Annex B buffer as (offset, length) of each unit behind its start code
// (00 00 01 or 00 00 00 01). False, with the units before it, where no start code follows.
bool SplitAnnexB(const uint8_t* buf, uint32_t len,
                 std::vector<std::pair<uint32_t, uint32_t>>& units);

// Bytes a raw frame of this camera format needs (0 for a format without encoder input).
uint64_t RawFrameBytes(int32_t pixFormat, uint32_t width, uint32_t height);

}  // namespace speakerbody
