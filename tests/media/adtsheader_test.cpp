#include "media/adtsheader.h"

#include <gtest/gtest.h>

#include <vector>

#include "media_oracle.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(AdtsHeader, FromConfig) {
    struct Case {
        Bytes config;
        unsigned int rawLen;
        int result;
        Bytes header;
    };
    const Case cases[] = {
        {{0x12, 0x10}, 100, 1, {0xFF, 0xF1, 0x50, 0x80, 0x0D, 0x7F, 0xFC}},
        {{0x13, 0x90, 0x56, 0xE5, 0xA0}, 100, 1, {0xFF, 0xF9, 0x5C, 0x80, 0x0D, 0x7F, 0xFC}},
        {{0x12, 0x10, 0x56}, 100, 0, {}},
        {{0x12, 0x10}, 0x1FFF - 7, 1, {0xFF, 0xF1, 0x50, 0x83, 0xFF, 0xFF, 0xFC}},
        {{0x12, 0x10}, 0x1FFF - 6, 0, {}},  // past the 13-bit length field
    };
    for (const Case& c : cases) {
        unsigned char h[7] = {};
        int hl = 7;
        EXPECT_EQ(c.result,
                  GetAdtsFromDecInfo(h, &hl, c.config.data(), int(c.config.size()), c.rawLen));
        if (c.result) {
            EXPECT_EQ(c.header, Bytes(h, h + 7));
        }
    }
    unsigned char h[7];
    int hl = 6;
    const unsigned char cfg[2] = {0x12, 0x10};
    EXPECT_EQ(0, GetAdtsFromDecInfo(h, &hl, cfg, 2, 100));
    EXPECT_EQ(0, GetAdtsFromDecInfo(h, nullptr, cfg, 2, 100));
}

TEST(AdtsHeader, ToConfig) {
    struct Case {
        Bytes adts;
        int result;
        Bytes config;
    };
    const Case cases[] = {
        {{0xFF, 0xF1, 0x50, 0x80, 0x0D, 0x7F, 0xFC}, 1, {0x12, 0x10}},
        {{0xFF, 0xF9, 0x5C, 0x80, 0x0D, 0x7F, 0xFC}, 1, {0x13, 0x90, 0x56, 0xE5, 0xA0}},
        {{0xFF, 0xF1, 0x51, 0xC0, 0x0D, 0x7F, 0xFC}, 0, {}},  // channel configuration 7
    };
    for (const Case& c : cases) {
        unsigned char cfg[5] = {};
        unsigned int len = 5;
        EXPECT_EQ(c.result, GetAACConfigureFromAdts(c.adts.data(), 7, cfg, &len));
        if (c.result) {
            EXPECT_EQ(c.config, Bytes(cfg, cfg + len));
        }
    }
    EXPECT_EQ(4, FindSRIndex(44100));
    EXPECT_EQ(15, FindSRIndex(44000));
    EXPECT_EQ(13, FindSRIndex(0));
    EXPECT_EQ(7, FindCHIndex(8));
    EXPECT_EQ(15, FindCHIndex(7));
}

// Every raw AAC frame of an FLV gets the header that ffmpeg's ADTS muxer writes for it.
TEST(AdtsHeader, MatchesFfmpegAdtsMuxer) {
    const std::string flv = mxtest::BaselineFlv();
    ASSERT_FALSE(flv.empty());
    const std::string adts =
        mxtest::MakeFixture("codec_base320.adts", "ffmpeg -nostdin -loglevel error -i " + flv +
                                                      " -vn -c:a copy -f adts \"$OUT\"");
    mxtest::MediaTrack audio;
    ASSERT_TRUE(mxtest::ReadTrack(flv, AVMEDIA_TYPE_AUDIO, audio));
    const Bytes ref = mxtest::ReadBytes(adts);
    size_t pos = 0;
    for (const mxtest::MediaPacket& p : audio.packets) {
        unsigned char h[7];
        int hl = 7;
        // ffmpeg's config here is 5 bytes without SBR; its muxer writes ID 0, ours ID 1 by
        // convention.
        const Bytes core(audio.extradata.begin(), audio.extradata.begin() + 2);
        ASSERT_EQ(1, GetAdtsFromDecInfo(h, &hl, core.data(), 2, unsigned(p.data.size())));
        ASSERT_LE(pos + 7 + p.data.size(), ref.size());
        ASSERT_EQ(Bytes(ref.begin() + pos, ref.begin() + pos + 7), Bytes(h, h + 7));
        pos += 7 + p.data.size();
    }
    EXPECT_EQ(ref.size(), pos);
}

}  // namespace
