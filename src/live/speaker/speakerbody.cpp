#include "live/speaker/speakerbody.h"

#include "media/codec/colorzoom.h"

namespace speakerbody {

namespace {
void Be16(std::string& out, uint32_t v) {
    out += char(v >> 8 & 0xFF);
    out += char(v & 0xFF);
}
void Be32(std::string& out, uint32_t v) {
    Be16(out, v >> 16);
    Be16(out, v & 0xFFFF);
}
void Le16(std::string& out, uint32_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8 & 0xFF);
}
void Le32(std::string& out, uint32_t v) {
    Le16(out, v & 0xFFFF);
    Le16(out, v >> 16);
}
uint32_t ReadBe32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void RtpHeader(std::string& out, uint8_t version, bool extension, uint8_t payloadType, uint16_t seq,
               uint32_t timestamp, uint32_t ssrc) {
    out += char(version << 6 | (extension ? 0x10 : 0));
    out += char(payloadType & 0x7F);
    Be16(out, seq);
    Be32(out, timestamp);
    Be32(out, ssrc);
}
}  // namespace

std::string AudioBody(bool aac, uint32_t counter, uint32_t ssrc, uint16_t energy,
                      uint32_t mediaTime, const uint8_t* frame, uint32_t len) {
    std::string out;
    out.reserve(len + 21);
    out += char(aac ? kAacFirstByte : kSpeexFirstByte);
    RtpHeader(out, aac ? 2 : 3, true, aac ? kAacPayloadType : kSpeexPayloadType, uint16_t(counter),
              counter * kAudioTicksPerPacket, ssrc);
    Be32(out, (len & 0xFFFF) << 16 | (energy ? energy : 1));
    if (!aac)
        Le32(out, mediaTime);
    out.append(reinterpret_cast<const char*>(frame), len);
    return out;
}

std::string VideoFrameBody(bool key, uint16_t seq, uint32_t ssrc, uint32_t mediaTime,
                           const uint8_t* frame, uint32_t len) {
    std::string out;
    out.reserve(len + 17);
    out += char(key ? 0x17 : 0x27);
    out.append("\x01\x00\x00\x00", 4);
    RtpHeader(out, 2, false, kVideoPayloadType, seq, mediaTime, ssrc);
    out.append(reinterpret_cast<const char*>(frame), len);
    return out;
}

std::string VideoConfigBody(uint16_t width, uint16_t height, uint16_t fps, const uint8_t* config,
                            uint32_t len) {
    std::string out;
    out.append("\x17\x00\x00\x00\x00", 5);
    Le16(out, width);
    Le16(out, height);
    Le16(out, uint16_t(fps | fps << 12));
    Le16(out, len & 0xFFFF);
    out.append(reinterpret_cast<const char*>(config), len);
    return out;
}

RvResult ParseVoiceBody(const uint8_t* body, uint32_t len, CVoicePacket& out, std::string& why) {
    out = CVoicePacket();
    if (len < 1) {
        why = "empty body";
        return RV_ERROR_FAILURE;
    }
    out.codecNibble = body[0] >> 4;
    uint32_t pos = 1;
    if (out.codecNibble == 10) {
        pos = 2;  // AAC: the packet-type byte
    } else if (out.codecNibble != 11) {
        why = "unknown audio type";
        return RV_ERROR_FAILURE;
    }
    if (len < pos + kRtpHeaderBytes) {
        why = "short RTP header";
        return RV_ERROR_FAILURE;
    }
    const uint8_t* rtp = body + pos;
    out.version = rtp[0] >> 6;
    const bool extension = (rtp[0] & 0x10) != 0;
    const uint32_t csrcBytes = (rtp[0] & 0x0F) * 4u;
    out.payloadType = rtp[1] & 0x7F;
    out.seq = uint16_t(rtp[2] << 8 | rtp[3]);
    out.rtpTimestamp = ReadBe32(rtp + 4);
    out.ssrc = ReadBe32(rtp + 8);
    pos += kRtpHeaderBytes;
    if (len - pos < csrcBytes) {
        why = "short CSRC list";
        return RV_ERROR_FAILURE;
    }
    pos += csrcBytes;
    if (extension) {
        if (len - pos < 4) {
            why = "short extension word";
            return RV_ERROR_FAILURE;
        }
        const uint32_t word = ReadBe32(body + pos);
        out.channel = uint8_t(word >> 28);
        out.volume = uint16_t(word & 0xFFFF);
        pos += 4;
    }
    if (out.version == 3) {
        if (len - pos < 4) {
            why = "short media time";
            return RV_ERROR_FAILURE;
        }
        const uint8_t* t = body + pos;
        out.mediaTime =
            uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 | uint32_t(t[3]) << 24;
        pos += 4;
    } else if (out.version != 2) {
        why = "error rtp version";
        return RV_ERROR_FAILURE;
    }
    out.payload = body + pos;
    out.payloadLen = len - pos;
    return RV_OK;
}

namespace {
// The length of the start code at pos (3 or 4), 0 where none begins.
uint32_t StartCodeAt(const uint8_t* buf, uint32_t len, uint32_t pos) {
    if (len - pos >= 3 && buf[pos] == 0 && buf[pos + 1] == 0) {
        if (buf[pos + 2] == 1)
            return 3;
        if (len - pos >= 4 && buf[pos + 2] == 0 && buf[pos + 3] == 1)
            return 4;
    }
    return 0;
}
}  // namespace

bool SplitAnnexB(const uint8_t* buf, uint32_t len,
                 std::vector<std::pair<uint32_t, uint32_t>>& units) {
    units.clear();
    uint32_t pos = 0;
    while (pos < len) {
        const uint32_t code = StartCodeAt(buf, len, pos);
        if (!code)
            return false;
        const uint32_t begin = pos + code;
        uint32_t end = begin;
        while (end < len && !StartCodeAt(buf, len, end)) ++end;
        units.emplace_back(begin, end - begin);
        pos = end;
    }
    return true;
}

uint64_t RawFrameBytes(int32_t pixFormat, uint32_t width, uint32_t height) {
    const uint64_t pixels = uint64_t(width) * height;
    if (pixels > (uint64_t(1) << 40))
        return UINT64_MAX;  // no frame is that large: refused whatever its format
    const uint64_t chroma = uint64_t((width + 1) / 2) * ((height + 1) / 2);
    switch (pixFormat) {
        case UCPIX_BGR24:
        case UCPIX_RGB24:
            return pixels * 3;
        case UCPIX_RGBA:
        case UCPIX_BGRA:
            return pixels * 4;
        case UCPIX_RGB565:
        case UCPIX_BGR555:
            return pixels * 2;
        case UCPIX_YUYV422:
        case UCPIX_UYVY422:
            return uint64_t((width + 1) / 2) * 4 * height;
        case UCPIX_I420:
        case UCPIX_YV12:
        case UCPIX_NV12:
        case UCPIX_NV21:
            return pixels + 2 * chroma;
        default:
            return 0;
    }
}

}  // namespace speakerbody
