/*
 * Decodes H.264 FLV fixtures and compares the pictures with those ffmpeg writes for the same
 * input. The usual path reads a track, makes a decoder for one output kind and lets DecodeAll hand
 * over the AVC record first and the packets after it in file order. Pictures are joined in one
 * buffer, so a whole stream is compared at once, byte for byte or by PSNR where colour conversion
 * may round differently. Other tests drive the inner decoder directly, or feed broken records,
 * junk frames, size changes and parallel threads.
 */
#include "media/codec/h264decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "media_oracle.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Result of one run over a track. A packet raises either pictures or noPicture, so their sum is
// the packet count; width and height belong to the last picture and stay 0 when none came out.
struct Decoded {
    Bytes bytes;  // every picture one after another
    int pictures = 0;
    int noPicture = 0;  // frames that gave 10001 with no output
    int width = 0;
    int height = 0;
};

// A function that returns a value cannot hold gtest's ASSERT macros, so failures here are recorded
// with EXPECT and the loop carries on; callers stop on the counts and sizes instead.
Decoded DecodeAll(IUniVideoDecoder* dec, const mxtest::MediaTrack& video) {
    Decoded d;
    int w = 0, h = 0;
    EXPECT_EQ(RV_OK, dec->SetAVG(video.extradata.data(), uint32_t(video.extradata.size()), w, h));
    for (const mxtest::MediaPacket& p : video.packets) {
        // Cleared for each packet, or a pointer left from the previous picture would pass for new
        // output.
        uint8_t* out = nullptr;
        uint32_t outLen = 0;
        const RvResult rv =
            dec->DecodeFrame(p.data.data(), uint32_t(p.data.size()), p.key, out, outLen, w, h);
        if (rv == RV_OK && out) {
            // The bytes are copied before the next call and out is never freed here: the buffer
            // stays with the decoder.
            d.bytes.insert(d.bytes.end(), out, out + outLen);
            ++d.pictures;
            d.width = w;
            d.height = h;
        } else {
            // The one accepted answer without a picture is RV_ERROR_FAILURE with out still null;
            // RV_OK with no output fails the test as well.
            EXPECT_EQ(RV_ERROR_FAILURE, rv);
            EXPECT_EQ(nullptr, out);
            ++d.noPicture;
        }
    }
    return d;
}

mxtest::MediaTrack Track(const std::string& path) {
    mxtest::MediaTrack t;
    // ReadTrack also returns false for a track without packets, so when this passes packets[0]
    // exists.
    EXPECT_TRUE(mxtest::ReadTrack(path, AVMEDIA_TYPE_VIDEO, t)) << path;
    return t;
}

// 320 wide pictures are decoded in place, 176 wide ones copied out of padded rows: both equal
// ffmpeg's.
TEST(UniH264Decode, I420IdenticalToFfmpeg) {
    struct Case {
        std::string flv;
        const char* raw;
        int width, height;
    };
    // Both sizes are whole macroblocks (20x15 and 11x9 of 16x16), so cropping plays no part in the
    // comparison.
    const Case cases[] = {{mxtest::BaselineFlv(), "codec_base320.yuv", 320, 240},
                          {mxtest::QcifFlv(), "codec_qcif.yuv", 176, 144}};
    for (const Case& c : cases) {
        const mxtest::MediaTrack video = Track(c.flv);
        const Bytes ref = mxtest::FfmpegRaw(c.raw, c.flv, "-pix_fmt yuv420p");
        IUniVideoDecoder* dec = CreateUniH264Decode(3);
        const Decoded d = DecodeAll(dec, video);
        EXPECT_EQ(0, DestroyUniH264Decode(dec));
        // Baseline has no B-frames, so each packet must give its picture at once.
        EXPECT_EQ(int(video.packets.size()), d.pictures);
        EXPECT_EQ(c.width, d.width);
        EXPECT_EQ(c.height, d.height);
        // Checked before the contents, so that a missing picture, or the empty reference FfmpegRaw
        // returns when its fixture fails, shows up as two differing sizes.
        ASSERT_EQ(ref.size(), d.bytes.size()) << c.raw;
        EXPECT_TRUE(ref == d.bytes) << c.raw;
    }
}

// Each output kind has its size, and the converted kinds stay within 45 dB of ffmpeg's conversion.
TEST(UniH264Decode, OutputKinds) {
    const std::string flv = mxtest::BaselineFlv();
    const mxtest::MediaTrack video = Track(flv);
    struct Case {
        int kind;
        // Bytes of one picture. With 76800 pixels, 3 bytes each make 230400, 4 make 307200, 2 make
        // 153600, and I420 at one and a half makes 115200.
        uint32_t frameBytes;
        const char* ffmpegArgs;  // nullptr: no oracle (the 5:6:5 table has its own test)
        const char* fixture;
    };
    // Kinds 3, 5 and 9 share one I420 reference. Kind 2 is held against a flipped RGBA picture, so
    // its rows must run bottom to top.
    const Case cases[] = {
        {0, 320 * 240 * 3, "-pix_fmt rgb24", "codec_base320.rgb24"},
        {1, 320 * 240 * 2, nullptr, nullptr},
        {2, 320 * 240 * 4, "-vf vflip -pix_fmt rgba", "codec_base320_flip.rgba"},
        {3, 320 * 240 * 3 / 2, "-pix_fmt yuv420p", "codec_base320.yuv"},
        {4, 320 * 240 * 2, "-pix_fmt yuyv422", "codec_base320.yuyv"},
        {5, 320 * 240 * 3 / 2, "-pix_fmt yuv420p", "codec_base320.yuv"},
        {9, 320 * 240 * 3 / 2, "-pix_fmt yuv420p", "codec_base320.yuv"},
    };
    for (const Case& c : cases) {
        IUniVideoDecoder* dec = CreateUniH264Decode(c.kind);
        const Decoded d = DecodeAll(dec, video);
        DestroyUniH264Decode(dec);
        ASSERT_EQ(int(video.packets.size()), d.pictures) << "kind " << c.kind;
        EXPECT_EQ(size_t(c.frameBytes) * d.pictures, d.bytes.size()) << "kind " << c.kind;
        // Kind 1 ends here, with only its picture count and byte count checked.
        if (!c.ffmpegArgs)
            continue;
        const Bytes ref = mxtest::FfmpegRaw(c.fixture, flv, c.ffmpegArgs);
        ASSERT_EQ(ref.size(), d.bytes.size()) << "kind " << c.kind;
        // Psnr reads ref.size() bytes from both buffers, which is why the sizes are asserted
        // first. 45 dB stands for a mean squared error of about 2.06 per byte (65025 / 10^4.5);
        // identical data gives 99.
        const double psnr = mxtest::Psnr(ref.data(), d.bytes.data(), ref.size());
        EXPECT_GE(psnr, 45.0) << "kind " << c.kind;
        RecordProperty("psnr_kind" + std::to_string(c.kind), std::to_string(psnr));
    }
}

// B-frames hold pictures back: the first frames give none, the rest equal ffmpeg's first pictures.
TEST(UniH264Decode, BFrameDelay) {
    const std::string flv = mxtest::BFramesFlv();
    const mxtest::MediaTrack video = Track(flv);
    const Bytes ref = mxtest::FfmpegRaw("codec_bframes.yuv", flv, "-pix_fmt yuv420p");
    IUniVideoDecoder* dec = CreateUniH264Decode(3);
    const Decoded d = DecodeAll(dec, video);
    DestroyUniH264Decode(dec);
    EXPECT_GT(d.noPicture, 0);
    EXPECT_EQ(int(video.packets.size()), d.pictures + d.noPicture);
    // DecodeAll makes no draining call after the last packet, so held-back pictures may stay
    // inside and the output may be shorter than ffmpeg's. This bound also keeps std::equal from
    // reading past the end of ref.
    ASSERT_LE(d.bytes.size(), ref.size());
    EXPECT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), ref.begin()));
}

TEST(UniH264Decode, SequenceHeaderChange) {
    const mxtest::MediaTrack a = Track(mxtest::BaselineFlv());
    const mxtest::MediaTrack b = Track(mxtest::QcifFlv());
    IUniVideoDecoder* dec = CreateUniH264Decode(0);
    int w = 0, h = 0;
    ASSERT_EQ(RV_OK, dec->SetAVG(a.extradata.data(), uint32_t(a.extradata.size()), w, h));
    EXPECT_EQ(320, w);
    EXPECT_EQ(240, h);
    // No picture has a negative size, so these values reveal whether the repeated SetAVG wrote to
    // its outputs.
    int w2 = -5, h2 = -5;
    EXPECT_EQ(RV_OK, dec->SetAVG(a.extradata.data(), uint32_t(a.extradata.size()), w2, h2));
    EXPECT_EQ(-5, w2) << "the same record changes nothing";
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    ASSERT_EQ(RV_OK, dec->DecodeFrame(a.packets[0].data.data(), uint32_t(a.packets[0].data.size()),
                                      1, out, outLen, w, h));
    EXPECT_EQ(320u * 240 * 3, outLen);

    // A new size in band, behind the old record: the converter follows the picture.
    auto lenPrefixed = [](const uint8_t* p, size_t n) {
        // Big-endian length in front of the unit: 300 bytes get the prefix 0, 0, 1, 44.
        Bytes out = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        out.insert(out.end(), p, p + n);
        return out;
    };
    const Bytes& rec = b.extradata;
    // In an AVC record with one SPS, bytes 6 and 7 hold the SPS length s and the SPS starts at 8.
    // The PPS count sits at 8 + s, its length at 9 + s and the PPS itself at 11 + s. With s = 24
    // the PPS length is at 33 and the PPS at 35.
    const size_t s = (size_t(rec[6]) << 8) | rec[7];
    const size_t p = (size_t(rec[9 + s]) << 8) | rec[10 + s];
    Bytes inBand = lenPrefixed(&rec[8], s);
    const Bytes pps = lenPrefixed(&rec[11 + s], p);
    inBand.insert(inBand.end(), pps.begin(), pps.end());
    // The key picture goes last, since its slices can only be read once the SPS and PPS they refer
    // to are known.
    inBand.insert(inBand.end(), b.packets[0].data.begin(), b.packets[0].data.end());
    ASSERT_EQ(RV_OK,
              dec->DecodeFrame(inBand.data(), uint32_t(inBand.size()), 1, out, outLen, w, h));
    EXPECT_EQ(176, w);
    EXPECT_EQ(176u * 144 * 3, outLen);

    // A new record starts a new decoder.
    ASSERT_EQ(RV_OK, dec->SetAVG(b.extradata.data(), uint32_t(b.extradata.size()), w, h));
    EXPECT_EQ(176, w);
    EXPECT_EQ(144, h);
    // Starts again from the first packet, although that picture was already decoded in band.
    for (const mxtest::MediaPacket& pk : b.packets) {
        out = nullptr;
        ASSERT_EQ(RV_OK, dec->DecodeFrame(pk.data.data(), uint32_t(pk.data.size()), pk.key, out,
                                          outLen, w, h));
        EXPECT_EQ(176u * 144 * 3, outLen);
    }
    DestroyUniH264Decode(dec);
}

TEST(H264DeCodec, InitAndSizes) {
    IH264Decoder* dec = CreateH264DeCodec();
    uint16_t w = 0, h = 0;
    EXPECT_EQ(RV_ERROR_NOT_AVAILABLE, dec->GetVideoSize(w, h));
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    // The length 4 matches the four bytes behind it, and the low five bits of 0x65 give type 5, an
    // IDR slice. The framing therefore holds, and what is missing is the set-up.
    const uint8_t junk[8] = {0, 0, 0, 4, 0x65, 1, 2, 3};
    EXPECT_EQ(RV_ERROR_NOT_AVAILABLE, dec->DecodeFrame(junk, 8, 1, out, outLen)) << "never opened";
    const mxtest::MediaTrack big = Track(mxtest::Hd1080Flv());
    ASSERT_EQ(RV_OK,
              dec->Init(big.extradata.data(), uint32_t(big.extradata.size()), UCPIX_I420, 0));
    ASSERT_EQ(RV_OK, dec->GetVideoSize(w, h));
    EXPECT_EQ(1920, w);
    // 1080 / 16 is 67.5, rounded up to 68 macroblock rows, and 68 * 16 = 1088.
    EXPECT_EQ(1088, h) << "whole macroblocks before the first picture";
    // Records whose lengths run past their end are refused.
    Bytes rec = Track(mxtest::BaselineFlv()).extradata;
    const Bytes good = rec;
    // Low byte of the SPS length: the SPS now claims at least 240 bytes, which would need a record
    // of 248 or more.
    rec[7] = 0xF0;
    EXPECT_EQ(RV_ERROR_FAILURE, dec->Init(rec.data(), uint32_t(rec.size()), UCPIX_I420, 0));
    // The contents are intact here, but a size of 10 ends two bytes into the SPS.
    EXPECT_EQ(RV_ERROR_FAILURE, dec->Init(good.data(), 10, UCPIX_I420, 0));
    EXPECT_EQ(RV_ERROR_FAILURE, dec->Init(nullptr, 0, UCPIX_I420, 0));
    EXPECT_EQ(0, DestoryH264DeCodec(dec));
    EXPECT_EQ(0, DestoryH264DeCodec(nullptr));
    // The two destroy functions answer null differently: 0 for the inner decoder, -1 for the outer
    // one.
    EXPECT_EQ(-1, DestroyUniH264Decode(nullptr));
    IUniVideoDecoder* uni = CreateUniH264Decode(3);
    int iw = 0, ih = 0;
    EXPECT_EQ(static_cast<RvResult>(-1), uni->DecodeFrame(junk, 8, 1, out, outLen, iw, ih))
        << "no SetAVG yet";
    DestroyUniH264Decode(uni);
}

// Inter frames that yield no picture leave the decoder going.
TEST(H264DeCodec, GarbageFrameThenGoOn) {
    const mxtest::MediaTrack video = Track(mxtest::BaselineFlv());
    IH264Decoder* dec = CreateH264DeCodec();
    ASSERT_EQ(RV_OK,
              dec->Init(video.extradata.data(), uint32_t(video.extradata.size()), UCPIX_I420, 0));
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    int w, h, stride;
    ASSERT_EQ(RV_OK,
              dec->DecodeFrame(video.packets[0].data.data(), uint32_t(video.packets[0].data.size()),
                               1, out, outLen, w, h, stride));
    EXPECT_EQ(320, stride);
    // The length 8 covers the rest of the array, and 0x41 marks type 1, a non-IDR slice, in line
    // with the key argument 0.
    const uint8_t junk[12] = {0, 0, 0, 8, 0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Still set from the first picture, so it is cleared to show that the failing call leaves it
    // alone.
    out = nullptr;
    EXPECT_EQ(RV_ERROR_FAILURE, dec->DecodeFrame(junk, sizeof junk, 0, out, outLen, w, h, stride));
    EXPECT_EQ(nullptr, out);
    // With key frames 40 apart these are inter frames that build on packet 0, so the junk must not
    // have cost the decoder its state.
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(RV_OK, dec->DecodeFrame(video.packets[i].data.data(),
                                          uint32_t(video.packets[i].data.size()), 0, out, outLen, w,
                                          h, stride));
    }
    DestoryH264DeCodec(dec);
}

}  // namespace

namespace {

// The inner decoder converts by itself when asked for another format than I420.
TEST(H264DeCodec, ConvertsToAskedFormat) {
    const std::string flv = mxtest::BaselineFlv();
    const mxtest::MediaTrack video = Track(flv);
    const Bytes ref = mxtest::FfmpegRaw("codec_base320.rgb24", flv, "-pix_fmt rgb24");
    IH264Decoder* dec = CreateH264DeCodec();
    ASSERT_EQ(RV_OK,
              dec->Init(video.extradata.data(), uint32_t(video.extradata.size()), UCPIX_RGB24, 0));
    Bytes all;
    for (const mxtest::MediaPacket& p : video.packets) {
        uint8_t* out = nullptr;
        uint32_t outLen = 0;
        int w = 0, h = 0, stride = 0;
        ASSERT_EQ(RV_OK, dec->DecodeFrame(p.data.data(), uint32_t(p.data.size()), p.key, out,
                                          outLen, w, h, stride));
        ASSERT_EQ(320u * 240 * 3, outLen);
        all.insert(all.end(), out, out + outLen);
    }
    // GetVideoSize takes 16-bit references, while DecodeFrame above fills ints.
    uint16_t w = 0, h = 0;
    ASSERT_EQ(RV_OK, dec->GetVideoSize(w, h));
    EXPECT_EQ(320, w);
    EXPECT_EQ(240, h);
    ASSERT_EQ(ref.size(), all.size());
    EXPECT_GE(mxtest::Psnr(ref.data(), all.data(), ref.size()), 45.0);
    DestoryH264DeCodec(dec);
}

}  // namespace

namespace {

// Players decode on threads of their own at the same time; only set-up is serialised.
TEST(UniH264Decode, DecodersOnSeveralThreads) {
    const std::string flv = mxtest::BaselineFlv();
    const mxtest::MediaTrack video = Track(flv);
    const Bytes ref = mxtest::FfmpegRaw("codec_base320.yuv", flv, "-pix_fmt yuv420p");
    // Sized before the first thread starts and not resized later, so the references held by the
    // threads stay valid. Each thread writes its own element and needs no lock.
    std::vector<Bytes> results(3);
    std::vector<std::thread> threads;
    for (Bytes& result : results) {
        // The track is shared but only read; each decoder is created, used and destroyed on its
        // own thread.
        threads.emplace_back([&video, &result] {
            IUniVideoDecoder* dec = CreateUniH264Decode(3);
            result = DecodeAll(dec, video).bytes;
            DestroyUniH264Decode(dec);
        });
    }
    // The results may be read only after the joins, which make the threads' writes visible here.
    for (std::thread& t : threads) t.join();
    for (const Bytes& result : results) EXPECT_TRUE(ref == result);
}

}  // namespace
