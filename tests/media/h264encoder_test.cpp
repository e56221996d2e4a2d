/*
 * Encodes generated pictures, decodes them again and measures how close they come to the source.
 * An encoder gets Init first and then one EncodeFrame per picture, and its AVC record must reach
 * the decoder before the first frame does. The record's bytes and the length-prefixed framing are
 * also checked field by field. The raw functions get hand-made NAL units instead, which shows how
 * a record is built up from an SPS and a PPS.
 */
#include "media/codec/h264encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/codec/h264decoder.h"
#include "media_oracle.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 20 pictures of a moving test card, 320x240 I420.
Bytes SourcePictures() {
    return mxtest::ReadBytes(mxtest::MakeFixture(
        "codec_src320.yuv",
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=320x240:rate=20 "
        "-frames:v 20 -pix_fmt yuv420p -f rawvideo \"$OUT\""));
}

// Splits an output into its 4-byte length-prefixed NAL units; empty when the framing is broken.
std::vector<Bytes> Units(const uint8_t* p, uint32_t n) {
    std::vector<Bytes> units;
    uint32_t pos = 0;
    while (pos + 4 <= n) {
        // Big endian: 0, 0, 1, 44 reads as 300. The cast on the first byte keeps values from 128
        // up out of the sign bit of an int.
        const uint32_t len =
            (uint32_t(p[pos]) << 24) | (p[pos + 1] << 16) | (p[pos + 2] << 8) | p[pos + 3];
        // Refusing a zero length means each returned unit has the header byte that callers read.
        if (len == 0 || pos + 4 + len > n)
            return {};
        units.emplace_back(p + pos + 4, p + pos + 4 + len);
        pos += 4 + len;
    }
    // One to three bytes left over are too few for a length and count as broken framing. An n of 0
    // gives an empty list too.
    return pos == n ? units : std::vector<Bytes>();
}

TEST(UniH264Encode, RecordFramingAndRoundTrip) {
    const Bytes src = SourcePictures();
    const uint32_t picBytes = 320 * 240 * 3 / 2;
    ASSERT_EQ(20u * picBytes, src.size());
    IUniVideoEnecoder* enc = CreateUniH264Enecode();
    ASSERT_EQ(RV_OK, enc->Init(320, 240, 20, UCPIX_I420, 0));
    uint8_t* rec = nullptr;
    uint32_t recLen = 0;
    ASSERT_EQ(RV_OK, enc->GetAvgData(rec, recLen));
    // The fixed fields alone take 11 bytes: 8 ahead of the SPS and 3 ahead of the PPS.
    ASSERT_GT(recLen, 11u);
    const Bytes record(rec, rec + recLen);
    EXPECT_EQ(1, record[0]);
    EXPECT_EQ(66, record[1]) << "baseline";
    // Six reserved one bits and the value 3, the length size less one, so units carry 4-byte
    // lengths. In the next byte, 0xE1 is three reserved ones and an SPS count of 1.
    EXPECT_EQ(0xFF, record[4]);
    EXPECT_EQ(0xE1, record[5]);
    const uint32_t s = (record[6] << 8) | record[7];
    // Guards the reads below, the furthest of which is at 11 + s.
    ASSERT_LT(s + 11, recLen);
    // The low five bits of a NAL header are its type: 7 for an SPS, 8 for a PPS.
    EXPECT_EQ(7, record[8] & 0x1F);
    // Profile, compatibility and level must repeat the three bytes that follow the SPS header.
    EXPECT_EQ(Bytes(record.begin() + 9, record.begin() + 12),
              Bytes(record.begin() + 1, record.begin() + 4));
    EXPECT_EQ(1, record[8 + s]);
    const uint32_t p = (record[9 + s] << 8) | record[10 + s];
    EXPECT_EQ(recLen, s + p + 11);
    EXPECT_EQ(8, record[11 + s] & 0x1F);

    IUniVideoDecoder* dec = CreateUniH264Decode(3);
    int w = 0, h = 0;
    dec->SetAVG(rec, recLen, w, h);
    EXPECT_EQ(320, w);
    enc->ForceKey();
    for (uint32_t i = 0; i < 20; ++i) {
        uint8_t* out = nullptr;
        uint32_t outLen = 0;
        // Passed by reference and different for each picture, so a tag handed back with the wrong
        // picture would show.
        uint32_t tag = 1000 + i;
        const int32_t type =
            enc->EncodeFrame(&src[i * picBytes], picBytes, 320, 240, out, outLen, tag);
        ASSERT_EQ(i == 0 ? VIDEO_FRAME_KEY : VIDEO_FRAME_OTHER, type) << "picture " << i;
        EXPECT_EQ(1000 + i, tag) << "the tag travels with its picture";
        const std::vector<Bytes> units = Units(out, outLen);
        ASSERT_FALSE(units.empty()) << "picture " << i;
        // Other units may come ahead of the picture data, so the last one is looked at: type 5 is
        // an IDR slice, type 1 a non-IDR slice.
        EXPECT_EQ(i == 0 ? 5 : 1, units.back()[0] & 0x1F);
        uint8_t* pic = nullptr;
        uint32_t picLen = 0;
        ASSERT_EQ(RV_OK, dec->DecodeFrame(out, outLen, type == VIDEO_FRAME_KEY, pic, picLen, w, h));
        ASSERT_EQ(picBytes, picLen);
        // Coding is lossy, so a bound takes the place of equality: 30 dB allows a mean squared
        // error of about 65 per byte. Comparing with source i also requires that no picture is
        // held back.
        EXPECT_GT(mxtest::Psnr(pic, &src[i * picBytes], picBytes), 30.0) << "picture " << i;
    }
    DestroyUniH264Decode(dec);
    EXPECT_EQ(0, DestroyUniH264Enecode(enc));
    EXPECT_EQ(-1, DestroyUniH264Enecode(nullptr));
}

// Camera formats are brought to I420 first; each decodes back close to the source.
TEST(UniH264Encode, InputFormats) {
    const Bytes src = SourcePictures();
    const uint32_t picBytes = 320 * 240 * 3 / 2;
    const Bytes first(src.begin(), src.begin() + picBytes);
    Bytes yv12 = first;
    // I420 stores Y, U, V and YV12 stores Y, V, U. Y fills the first 76800 bytes; U moves from
    // 76800 to 96000, and the second copy moves V the other way.
    std::copy(first.begin() + 320 * 240, first.begin() + 320 * 240 * 5 / 4,
              yv12.begin() + 320 * 240 * 5 / 4);
    std::copy(first.begin() + 320 * 240 * 5 / 4, first.end(), yv12.begin() + 320 * 240);
    const Bytes yuyv = mxtest::ReadBytes(mxtest::MakeFixture(
        "codec_pic.yuyv",
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=320x240 -frames:v 1 "
        "-pix_fmt yuyv422 -f rawvideo \"$OUT\""));
    const Bytes rgb = mxtest::ReadBytes(mxtest::MakeFixture(
        "codec_pic.bgr24",
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=320x240 -frames:v 1 "
        "-pix_fmt bgr24 -f rawvideo \"$OUT\""));
    struct Case {
        const char* name;
        UCPixFmt format;
        const Bytes* picture;
        // Width given to EncodeFrame; Init gets 320 in each case.
        int32_t width;
        uint32_t cut;  // bytes taken off the end
        bool encodes;
    };
    const Case cases[] = {
        {"I420", UCPIX_I420, &first, 320, 0, true},
        {"YV12 planes swapped", UCPIX_YV12, &yv12, 320, 0, true},
        {"YUYV", UCPIX_YUYV422, &yuyv, 320, 0, true},
        {"BGR24", UCPIX_BGR24, &rgb, 320, 0, true},
        {"565 is no input format", UCPIX_RGB565, &first, 320, 0, false},
        {"short I420", UCPIX_I420, &first, 320, 1, false},
        {"short YUYV", UCPIX_YUYV422, &yuyv, 320, 1, false},
        {"another width than Init's", UCPIX_I420, &first, 160, 0, false},
    };
    for (const Case& c : cases) {
        IUniVideoEnecoder* enc = CreateUniH264Enecode();
        ASSERT_EQ(RV_OK, enc->Init(320, 240, 20, c.format, 0));
        enc->ForceKey();
        uint8_t* out = nullptr;
        uint32_t outLen = 0;
        uint32_t tag = 7;
        const int32_t type = enc->EncodeFrame(
            c.picture->data(), uint32_t(c.picture->size() - c.cut), c.width, 240, out, outLen, tag);
        // Init accepts these cases as well; the refusal comes from EncodeFrame, as
        // VIDEO_FRAME_NONE with out left null.
        if (!c.encodes) {
            EXPECT_EQ(VIDEO_FRAME_NONE, type) << c.name;
            EXPECT_EQ(nullptr, out) << c.name;
            DestroyUniH264Enecode(enc);
            continue;
        }
        ASSERT_EQ(VIDEO_FRAME_KEY, type) << c.name;
        uint8_t* rec = nullptr;
        uint32_t recLen = 0;
        // Fetched after a picture here and before the first one in the round trip test; both
        // orders must give a usable record.
        enc->GetAvgData(rec, recLen);
        IUniVideoDecoder* dec = CreateUniH264Decode(3);
        int w = 0, h = 0;
        dec->SetAVG(rec, recLen, w, h);
        uint8_t* pic = nullptr;
        uint32_t picLen = 0;
        ASSERT_EQ(RV_OK, dec->DecodeFrame(out, outLen, 1, pic, picLen, w, h)) << c.name;
        ASSERT_EQ(picBytes, picLen);
        // The decoder returns I420 whatever format went in, so the reference is the I420 picture
        // and not the case's own bytes.
        EXPECT_GT(mxtest::Psnr(pic, first.data(), picBytes), 30.0) << c.name;
        DestroyUniH264Decode(dec);
        DestroyUniH264Enecode(enc);
    }
}

// A still picture: only the interval forces key frames, never more than 300 pictures apart.
TEST(UniH264Encode, KeyFrameInterval) {
    const int w = 64, h = 48;
    Bytes pic(w * h * 3 / 2);
    for (size_t i = 0; i < pic.size(); ++i) pic[i] = uint8_t(i * 7);
    IUniVideoEnecoder* enc = CreateUniH264Enecode();
    ASSERT_EQ(RV_OK, enc->Init(w, h, 20, UCPIX_I420, 0));
    int last = 0, keys = 0, maxGap = 0;
    for (int i = 0; i < 700; ++i) {
        uint8_t* out = nullptr;
        uint32_t outLen = 0;
        uint32_t tag = 0;
        // Flips the lowest bit of one luma byte. 700 is below 64 * 48 = 3072, so each picture
        // changes a different pixel.
        pic[i % (w * h)] ^= 1;  // a little change keeps every picture coded
        if (enc->EncodeFrame(pic.data(), uint32_t(pic.size()), w, h, out, outLen, tag) ==
            VIDEO_FRAME_KEY) {
            // The first key frame has none before it to measure from, so it is counted without a
            // gap.
            if (keys++)
                maxGap = std::max(maxGap, i - last);
            last = i;
        }
    }
    // With gaps of at most 300, key frames fall no later than pictures 0, 300 and 600, which makes
    // three the least for 700 pictures.
    EXPECT_GE(keys, 3);
    EXPECT_LE(maxGap, 300);
    DestroyUniH264Enecode(enc);
}

TEST(H264EncodeUni, RawFunctions) {
    EXPECT_EQ(nullptr, H264_Open_uni(0, 240, 300, 0, 0));
    H264_Context* ctx = H264_Open_uni(320, 240, 300, 0, 0);
    ASSERT_NE(nullptr, ctx);
    uint8_t* rec = nullptr;
    uint32_t recLen = 0;
    // A context has a complete record straight after opening, before any unit is written.
    EXPECT_EQ(1, H264_GetAvgData_uni(ctx, &rec, &recLen));
    // A PPS far beyond the old 100-byte area still completes a record.
    Bytes sps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x0D, 0xD9};
    Bytes pps(4 + 150, 0x11);
    pps[3] = 1;
    pps[4] = 0x68;
    // Starts as another value than the VIDEO_FRAME_NONE expected after the parameter sets, so the
    // change is visible.
    VIDEO_FRAME_TYPE type = VIDEO_FRAME_OTHER;
    EXPECT_EQ(0, H264_write_nalu_flv_uni(ctx, &type, sps.data(), int32_t(sps.size())));
    // The new SPS withdraws the record that was ready; the answer stays 0 until a PPS follows.
    EXPECT_EQ(0, H264_GetAvgData_uni(ctx, &rec, &recLen)) << "SPS only";
    // 11 fixed bytes, 5 of SPS and 150 of PPS make 166; the four bytes ahead of each unit are not
    // counted.
    EXPECT_EQ(int32_t(11 + 5 + 150),
              H264_write_nalu_flv_uni(ctx, &type, pps.data(), int32_t(pps.size())));
    EXPECT_EQ(1, H264_GetAvgData_uni(ctx, &rec, &recLen));
    EXPECT_EQ(11u + 5 + 150, recLen);
    EXPECT_EQ(VIDEO_FRAME_NONE, type);
    const Bytes slice = {0, 0, 0, 1, 0x41, 1, 2, 3};
    // The size stays 8, as a 4-byte length takes the same room as the 4-byte start code.
    EXPECT_EQ(8, H264_write_nalu_flv_uni(ctx, &type, slice.data(), int32_t(slice.size())));
    EXPECT_EQ(VIDEO_FRAME_OTHER, type);
    H264_Close_uni(ctx);

    VideoEncoder* dummy = CreateH264Encode();
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    // This encoder reports RV_OK without producing anything, so a caller has to look at out as
    // well as the result.
    EXPECT_EQ(RV_OK, dummy->EncodeFrame(slice.data(), 8, out, outLen));
    EXPECT_EQ(nullptr, out);
    DestroyH264Encode(dummy);
}

}  // namespace
