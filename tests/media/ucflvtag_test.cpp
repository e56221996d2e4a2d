/*
 * Compares the FLV file header, tag and codec byte code with bytes laid out by hand, in both
 * directions. Objects are encoded into a CFlashStream and flattened for comparison, and decoding
 * takes its bytes out of the stream, so what is left in the package shows how far a failed decode
 * got.
 */
#include "media/ucflvtag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/buffer/datapackage.h"
#include "media/flashstream.h"

namespace {

std::vector<uint8_t> Flat(CDataPackage* pkg) {
    std::string s = pkg->FlattenPackage();
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(FlvHeader, FlagsCountStreams) {
    struct Case {
        uint16_t audio, video;
        uint8_t version, flags;
    };
    // 2 audio and 3 video follow the counting rule: 0x06 | 0x21.
    const Case cases[] = {{1, 1, 1, 0x05},  {2, 3, 2, 0x27}, {3, 0, 2, 0x0E},
                          {0, 16, 2, 0xF1}, {0, 0, 1, 0x00}, {5, 1, 2, 0x07}};
    // The version is 2 once either count exceeds 1. The high four bits hold the video count less
    // one: 16 streams give 0xF0 | 0x01. Five audio streams give the same 0x06 as two, which reads
    // back as 2.
    for (const Case& c : cases) {
        CUCFlvHeader h(c.audio, c.video);
        EXPECT_EQ(c.version, h.m_version) << c.audio << "/" << c.video;
        EXPECT_EQ(c.flags, h.m_flags) << c.audio << "/" << c.video;
    }
    CFlashStream s(kFlvHeaderLen);
    CUCFlvHeader(1, 1).Encode(s);
    // The letters FLV, version, flags, the header length 9, and the four zero bytes of the size
    // before the first tag.
    EXPECT_EQ((std::vector<uint8_t>{0x46, 0x4C, 0x56, 0x01, 0x05, 0, 0, 0, 0x09, 0, 0, 0, 0}),
              Flat(s.m_data));

    struct Back {
        uint8_t flags;
        uint16_t audio, video;
    };
    for (const Back& b :
         {Back{0x05, 1, 1}, Back{0x0E, 3, 0}, Back{0xF1, 0, 16}, Back{0x06, 2, 0}}) {
        CUCFlvHeader h(0, 0);
        h.m_flags = b.flags;
        // Starting at 99 shows that a count of 0 was really written.
        uint16_t a = 99, v = 99;
        EXPECT_EQ(RV_OK, h.GetAVNumber(a, v));
        EXPECT_EQ(b.audio, a) << int(b.flags);
        EXPECT_EQ(b.video, v) << int(b.flags);
    }
}

TEST(FlvTag, EncodesTimestampExtensionAndDecodesBack) {
    uint8_t data[] = {0x17, 0x01, 0, 0, 0};
    // Wraps the local array without owning it, so data must outlive the package.
    CDataPackage pkg(sizeof data, data, CDataPackage::DONT_DELETE, sizeof data);
    CUCFlvTag tag(FLV_TAG_VIDEO, 0x01020304, pkg, 0, 0);
    EXPECT_EQ(0x01020304u, tag.GetTimeStampAll());
    CFlashStream s(kFlvTagHeaderLen + sizeof data + kFlvTagTrailerLen);
    ASSERT_EQ(RV_OK, tag.Encode(s));
    // The low 24 bits of the timestamp come first and the top byte 0x01 after them. The trailer
    // 0x10 is the 11 header bytes plus 5 of data.
    const std::vector<uint8_t> expect = {0x09, 0,    0,    5, 0x02, 0x03, 0x04, 0x01, 0, 0,
                                         0,    0x17, 0x01, 0, 0,    0,    0,    0,    0, 0x10};
    EXPECT_EQ(expect, Flat(s.m_data));

    CUCFlvTag back;
    ASSERT_EQ(RV_OK, back.Decode(s, 0));
    EXPECT_EQ(FLV_TAG_VIDEO, back.m_tagType);
    EXPECT_EQ(0x01020304u, back.GetTimeStampAll());
    EXPECT_EQ(std::vector<uint8_t>(data, data + 5), Flat(back.m_data));
}

TEST(FlvTag, DecodeFailures) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint8_t headerOnly;
        RvResult rv;
        uint32_t left;  // bytes the stream still holds afterwards
    };
    // An unknown type stops after one byte, leaving 15 of 16. A wrong trailer is noticed only once
    // the 20 bytes are used up. The oversized length leaves 15 - 11 = 4, and the short header
    // fails on the size field, after the type byte.
    const Case cases[] = {
        {"type 0x0A",
         {0x0A, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0, 0, 0, 12},
         0,
         RV_ERROR_FAILURE,
         15},
        {"trailing size 15 for 5 bytes",
         {8, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0, 15},
         0,
         RV_ERROR_FAILURE,
         0},
        {"header only", {8, 0, 0, 5, 0x12, 0x34, 0x56, 0x7F, 0, 0, 0, 1, 2}, 1, RV_OK, 2},
        {"size past the data",
         {8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4},
         0,
         RV_ERROR_WRONG_STATUS,
         4},
        {"short header", {9, 0, 0}, 0, RV_ERROR_WRONG_STATUS, 2},
    };
    for (const Case& c : cases) {
        CDataPackage pkg(uint32_t(c.bytes.size()), c.bytes.data(), CDataPackage::DONT_DELETE,
                         uint32_t(c.bytes.size()));
        // The stream reads from pkg itself, so the package length below tells what Decode
        // consumed.
        CFlashStream s(pkg, 0);
        CUCFlvTag tag;
        EXPECT_EQ(c.rv, tag.Decode(s, c.headerOnly)) << c.name;
        EXPECT_EQ(c.left, pkg.GetPackageLength()) << c.name;
        if (c.headerOnly) {
            EXPECT_EQ(0x7F123456u, tag.GetTimeStampAll());
        }
    }
}

TEST(FlvTag, HeaderBytes) {
    FlvVideoFrame frame;
    FlvVideoCodec codec;
    // The frame type is the high half and the codec the low half: 1 and 7 here.
    CUCFlvTag::AnalyzeVideoType(0x17, frame, codec);
    EXPECT_EQ(FLV_FRAME_KEY, frame);
    EXPECT_EQ(FLV_CODEC_AVC, codec);
    EXPECT_EQ(0x27, CUCFlvTag::GetVideoType(FLV_FRAME_INTER, FLV_CODEC_AVC));
    FlvSoundType format;
    FlvSoundRate rate;
    uint8_t is8 = 9, mono = 9;
    // 0xAF splits into format 10, rate 3 and two set bits for 16-bit and stereo. is8 and mono are
    // the inverse of those bits, hence 0; in 0xB6 the last bit is clear for mono.
    CUCFlvTag::AnalyzeAudioType(0xAF, format, rate, is8, mono);
    EXPECT_EQ(FLV_SOUND_AAC, format);
    EXPECT_EQ(FLV_RATE_44KHZ, rate);
    EXPECT_EQ(0, is8);
    EXPECT_EQ(0, mono);
    EXPECT_EQ(0xAF, CUCFlvTag::GetAudioType(FLV_SOUND_AAC, FLV_RATE_44KHZ, 0, 0));
    EXPECT_EQ(0xB6, CUCFlvTag::GetAudioType(FLV_SOUND_SPEEX, FLV_RATE_11KHZ, 0, 1));
}

}  // namespace
