// Speaker bodies byte for byte, remote-voice bodies cut short, the Annex B walk.
#include <gtest/gtest.h>

#include "live/speaker/speakerbody.h"
#include "media/codec/colorzoom.h"

namespace {

// The loop variable is unsigned so that the shift gives an index from 0 to 15: 0xB6 becomes "b6".
// A signed char would give a negative index.
std::string Hex(const std::string& bytes) {
    static const char k[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += k[c >> 4];
        out += k[c & 15];
    }
    return out;
}

const uint8_t kFrame[] = {0xAA, 0xBB, 0xCC};

TEST(SpeakerBody, AudioAndVideoBodiesAsTheConferenceReadsThem) {
    struct {
        const char* what;
        // The RTP timestamp is the block number times 960, so block 1 gives 0x3c0. In the AAC
        // case, block 65538 keeps only its low 16 bits as sequence number, 2, while the timestamp
        // uses the full number: 65538 * 960 = 0x03c00780.
        std::string body;
        const char* hex;
    } cases[] = {
        // 0xB6, RTP v3 + X, PT 97, seq 0, ts 0, SSRC, length 3 << 16 | energy 1 (silence),
        // media time 12345 little-endian, the frame.
        {"first speex", speakerbody::AudioBody(false, 0, 0x01020304, 0, 12345, kFrame, 3),
         "b6"
         "d061"
         "0000"
         "00000000"
         "01020304"
         "00030001"
         "39300000"
         "aabbcc"},
        {"second speex", speakerbody::AudioBody(false, 1, 7, 9, 12405, kFrame, 3),
         "b6"
         "d061"
         "0001"
         "000003c0"
         "00000007"
         "00030009"
         "75300000"
         "aabbcc"},
        // AAC: RTP version 2, PT 105, no media time.
        {"aac", speakerbody::AudioBody(true, 65536 + 2, 7, 3, 5, kFrame, 3),
         "af"
         "9069"
         "0002"
         "03c00780"
         "00000007"
         "00030003"
         "aabbcc"},
        {"key frame", speakerbody::VideoFrameBody(true, 5, 7, 0x11223344, kFrame, 3),
         "1701000000"
         "8062"
         "0005"
         "11223344"
         "00000007"
         "aabbcc"},
        {"inter frame", speakerbody::VideoFrameBody(false, 6, 7, 1, kFrame, 3),
         "2701000000"
         "8062"
         "0006"
         "00000001"
         "00000007"
         "aabbcc"},
        // Width 320, height 240, fps 15 | 15 << 12, length 3, little-endian.
        {"configuration", speakerbody::VideoConfigBody(320, 240, 15, kFrame, 3),
         "1700000000"
         "4001"
         "f000"
         "0ff0"
         "0300"
         "aabbcc"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(c.body), c.hex) << c.what;
}

TEST(SpeakerBody, VoiceBodiesReadBackAndShortOnesAreRefused) {
    const std::string speex = speakerbody::AudioBody(false, 3, 99, 4, 777, kFrame, 3);
    speakerbody::CVoicePacket p;
    std::string why;
    ASSERT_EQ(RV_OK, speakerbody::ParseVoiceBody(reinterpret_cast<const uint8_t*>(speex.data()),
                                                 uint32_t(speex.size()), p, why));
    EXPECT_EQ(p.version, 3);
    EXPECT_EQ(p.payloadType, 97);
    EXPECT_EQ(p.seq, 3);
    EXPECT_EQ(p.rtpTimestamp, 3u * 960);
    EXPECT_EQ(p.ssrc, 99u);
    EXPECT_EQ(p.volume, 4);
    EXPECT_EQ(p.mediaTime, 777u);
    ASSERT_EQ(p.payloadLen, 3u);
    EXPECT_EQ(p.payload[0], 0xAA);

    // Every cut before the payload is refused; each from its own heap copy, so a read past
    // the end shows under the address checker.
    for (size_t n = 0; n < speex.size() - 3; ++n) {
        // For n = 0 the vector is empty and data() may be null, so the length has to be checked
        // before the first read.
        std::vector<uint8_t> cut(speex.begin(), speex.begin() + long(n));
        EXPECT_EQ(RV_ERROR_FAILURE, speakerbody::ParseVoiceBody(cut.data(), uint32_t(n), p, why))
            << n;
    }
    // A CSRC count makes the header longer; the extension word comes behind the list.
    std::string csrc = speex;
    // 0xD0 is version 3 with the extension bit; the low four bits hold the CSRC count.
    csrc[1] = char(0xD2);  // two CSRCs
    // Offset 13 is the leading codec byte plus the 12 bytes of fixed RTP header. The length 8 is
    // given because the list contains zero bytes.
    csrc.insert(13, std::string("\x00\x00\x00\x01\x00\x00\x00\x02", 8));
    ASSERT_EQ(RV_OK, speakerbody::ParseVoiceBody(reinterpret_cast<const uint8_t*>(csrc.data()),
                                                 uint32_t(csrc.size()), p, why));
    // The volume still reads 4, so the parser found the extension word 8 bytes further on.
    EXPECT_EQ(p.volume, 4);
    EXPECT_EQ(p.payloadLen, 3u);
    // The CSRC list ends at byte 21, so 20 bytes cut it one short.
    const std::vector<uint8_t> shortList(csrc.begin(), csrc.begin() + 20);
    EXPECT_EQ(RV_ERROR_FAILURE,
              speakerbody::ParseVoiceBody(shortList.data(), uint32_t(shortList.size()), p, why));
    // Unknown first byte and RTP version.
    std::string bad = speex;
    // Neither of the two first bytes that AudioBody writes, 0xB6 for Speex and 0xAF for AAC.
    bad[0] = char(0x2A);
    EXPECT_EQ(RV_ERROR_FAILURE,
              speakerbody::ParseVoiceBody(reinterpret_cast<const uint8_t*>(bad.data()),
                                          uint32_t(bad.size()), p, why));
    bad = speex;
    bad[1] = char(0x50);  // version 1
    EXPECT_EQ(RV_ERROR_FAILURE,
              speakerbody::ParseVoiceBody(reinterpret_cast<const uint8_t*>(bad.data()),
                                          uint32_t(bad.size()), p, why));
    EXPECT_EQ(why, "error rtp version");
}

// Units are pairs of offset and length without the start code. In the first case the codes take
// bytes 0 to 3 and 6 to 8, leaving units at 4 and 9. In the second, the extra zero at byte 5
// belongs to the four-byte code and not to the unit before it.
TEST(SpeakerBody, AnnexBWalk) {
    struct {
        // Built with an explicit length, since a plain literal would end at its first zero byte.
        std::string in;
        // Empty input counts as whole, with no units; input that lacks a complete start code at
        // the front does not.
        bool whole;
        std::vector<std::pair<uint32_t, uint32_t>> units;
    } cases[] = {
        {std::string("\0\0\0\1\x67\x42\0\0\1\x68\xce", 11), true, {{4, 2}, {9, 2}}},
        {std::string("\0\0\1\x65\x88\0\0\0\1\x41", 10), true, {{3, 2}, {9, 1}}},
        {std::string("\x65\x88\0\0\1\x41", 6), false, {}},  // no start code first: nothing
        {std::string("\0\0", 2), false, {}},
        {"", true, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<uint32_t, uint32_t>> units;
        // An exact-size copy lets the address checker catch a read past the end.
        const std::vector<uint8_t> heap(c.in.begin(), c.in.end());
        EXPECT_EQ(c.whole, speakerbody::SplitAnnexB(heap.data(), uint32_t(heap.size()), units))
            << Hex(c.in);
        EXPECT_EQ(c.units, units) << Hex(c.in);
    }
}

TEST(SpeakerBody, RawFrameSizesWithoutOverflow) {
    EXPECT_EQ(speakerbody::RawFrameBytes(UCPIX_I420, 320, 240), 115200u);
    // Odd sizes round the chroma planes up: 9 bytes of luma, then two planes of 2 by 2.
    EXPECT_EQ(speakerbody::RawFrameBytes(UCPIX_I420, 3, 3), 9u + 2 * 4);
    EXPECT_EQ(speakerbody::RawFrameBytes(UCPIX_BGR24, 2, 2), 12u);
    // The product doesn't fit in 64 bits. It stays at the maximum instead of wrapping to a small
    // number that a short buffer could satisfy.
    EXPECT_EQ(speakerbody::RawFrameBytes(UCPIX_RGBA, 0xFFFFFFFFu, 0xFFFFFFFFu), UINT64_MAX);
    EXPECT_EQ(speakerbody::RawFrameBytes(UCPIX_NONE, 320, 240), 0u);
}

}  // namespace
