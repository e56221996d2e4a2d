/*
 * Checks picture conversion along its two paths: a table converter for I420 to RGB565 at equal
 * size, and a general one built on libswscale. The first is compared pixel by pixel with the
 * formula written out here, the second with ffmpeg's conversion of the same raw picture. A
 * converter is created, given its formats by Init, used for any number of pictures and then
 * destroyed; converting before a successful Init fails. The output stays in the converter's own
 * buffer, which the next conversion may overwrite.
 */
#include "media/codec/colorzoom.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "media/codec/colorzoomimp.h"
#include "media_oracle.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The table converter's formula written out per pixel.
uint16_t Formula565(int y, int u, int v) {
    // Out-of-range values become the markers -1 and 256, which the lines below turn into an empty
    // or a full colour field.
    auto clip = [](int x) { return x < 0 ? -1 : x > 255 ? 256 : x; };
    // Each product is truncated toward zero on its own before the sum. Adding first and truncating
    // once would differ by one for some inputs, and the comparison with the table is exact.
    const int r = clip(y + int((v - 128) * 1.402));
    const int g = clip(y - int((u - 128) * 0.34414) - int((v - 128) * 0.71414));
    const int b = clip(y + int((u - 128) * 1.772));
    const int rr = r < 0 ? 0 : r > 255 ? 0xF800 : (r >> 3) << 11;
    const int gg = g < 0 ? 0 : g > 255 ? 0x07E0 : (g >> 2) << 5;
    const int bb = b < 0 ? 0 : b > 255 ? 0x001F : b >> 3;
    return uint16_t(rr | gg | bb);
}

TEST(ColorZoom565, TableMatchesFormula) {
    struct Case {
        uint8_t y, u, v;
        uint16_t pixel;
    };
    // The third case, y 128 and v 255: red is 128 + 178 = 306, clipped to 0xF800; green is 128 -
    // 90 = 38, and 38 >> 2 = 9 gives 0x0120; blue stays 128, and 128 >> 3 = 16 gives 0x0010.
    const Case cases[] = {
        {255, 128, 128, 0xFFFF}, {0, 128, 128, 0x0000}, {128, 128, 255, 0xF800 | 0x0120 | 0x0010}};
    for (const Case& c : cases) {
        IColorSpaceZoom* z = CreateColorSpaceZoom();
        // Init takes the input size and format, the output size and format, then the flip flag.
        // Flip is set here although this converter keeps the rows in order.
        ASSERT_EQ(RV_OK, z->Init(2, 2, UCPIX_I420, 2, 2, UCPIX_RGB565, 1, 0));
        EXPECT_FALSE(static_cast<CUcVideoColorZoomWrapper*>(z)->IsGeneral());
        // A 2x2 I420 picture: four luma bytes, then one Cb and one Cr shared by the four pixels.
        const Bytes pic = {c.y, c.y, c.y, c.y, c.u, c.v};
        uint8_t* out = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(RV_OK, z->ConvertColorSpace(pic.data(), uint32_t(pic.size()), out, len));
        ASSERT_EQ(8u, len);
        // The table converter writes the low byte first. The general one gives big-endian 565, as
        // the rgb565be case further down shows.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c.pixel, out[2 * i] | (out[2 * i + 1] << 8));
        DestoryColorSpaceZoom(z);
    }
    // Random pictures, rows in order and never flipped: widths whose pairs fill whole steps of
    // sixteen pixels and widths with a remainder, and one picture whose chroma planes hold every
    // (Cb, Cr) pair once.
    struct Size {
        // 64 is four steps of sixteen, 38 leaves six pixels over, and 2 does not fill one step. At
        // 512x512 the chroma planes are 256x256, room for the 65536 pairs.
        int w, h;
        bool everyChroma;
    } sizes[] = {{64, 48, false}, {38, 6, false}, {2, 2, false}, {512, 512, true}};
    IColorSpaceZoom* z = CreateColorSpaceZoom();
    uint8_t* out = nullptr;
    uint32_t len = 0;
    Bytes pic;
    for (const Size& size : sizes) {
        const int w = size.w, h = size.h;
        // A fixed seed, so a failure comes back with the same picture.
        std::mt19937 rng(7);
        pic.assign(size_t(w) * h * 3 / 2, 0);
        for (uint8_t& b : pic) b = uint8_t(rng());
        // I420 planes follow one another: w * h bytes of luma, then a quarter of that for Cb and
        // for Cr.
        uint8_t* u = &pic[w * h];
        uint8_t* v = &pic[w * h * 5 / 4];
        if (size.everyChroma)
            for (int i = 0; i < w * h / 4; ++i) u[i] = uint8_t(i % 256), v[i] = uint8_t(i / 256);
        ASSERT_EQ(RV_OK, z->Init(w, h, UCPIX_I420, w, h, UCPIX_RGB565, 1, 0));
        ASSERT_EQ(RV_OK, z->ConvertColorSpace(pic.data(), uint32_t(pic.size()), out, len));
        ASSERT_EQ(uint32_t(w * h * 2), len);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int i = y * w + x;
                const uint16_t want =
                    Formula565(pic[i], u[(y / 2) * (w / 2) + x / 2], v[(y / 2) * (w / 2) + x / 2]);
                ASSERT_EQ(want, out[2 * i] | (out[2 * i + 1] << 8))
                    << w << "x" << h << " at " << x << "," << y;
            }
        }
    }
    // `pic` still holds the last picture, 512x512, and the converter is still set up for it, so
    // one byte less is too short.
    EXPECT_EQ(RV_ERROR_FAILURE,
              z->ConvertColorSpace(pic.data(), uint32_t(pic.size() - 1), out, len))
        << "a short picture is refused";
    // The converter limits the picture size: 3000x2000 is over the limit and 1920x1080 within it.
    // The refused Init does not spoil the next one.
    EXPECT_EQ(RV_ERROR_FAILURE, z->Init(3000, 2000, UCPIX_I420, 3000, 2000, UCPIX_RGB565, 0, 0));
    EXPECT_EQ(RV_OK, z->Init(1920, 1080, UCPIX_I420, 1920, 1080, UCPIX_RGB565, 0, 0));
    DestoryColorSpaceZoom(z);
}

TEST(ColorZoom, InitFailures) {
    IColorSpaceZoom* z = CreateColorSpaceZoom();
    const Bytes pic(320 * 240 * 3 / 2, 128);
    uint8_t* out = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(RV_ERROR_FAILURE, z->ConvertColorSpace(pic.data(), uint32_t(pic.size()), out, len))
        << "no Init";
    // These output formats are refused, and the conversion after each refusal must fail too, so a
    // failed Init leaves nothing usable behind.
    for (UCPixFmt bad : {UCPIX_NV12, UCPIX_BGRA, UCPIX_NONE, static_cast<UCPixFmt>(5)}) {
        EXPECT_EQ(RV_ERROR_FAILURE, z->Init(320, 240, UCPIX_I420, 320, 240, bad, 0, 0)) << bad;
        EXPECT_EQ(RV_ERROR_FAILURE,
                  z->ConvertColorSpace(pic.data(), uint32_t(pic.size()), out, len));
    }
    EXPECT_EQ(RV_ERROR_FAILURE, z->Init(320, 240, UCPIX_RGB565, 320, 240, UCPIX_I420, 0, 0))
        << "565 is no input";
    // After the refusals the same object takes a valid setup. The length check holds on the
    // general path as well.
    ASSERT_EQ(RV_OK, z->Init(320, 240, UCPIX_I420, 320, 240, UCPIX_RGB24, 0, 0));
    EXPECT_EQ(RV_ERROR_FAILURE,
              z->ConvertColorSpace(pic.data(), uint32_t(pic.size() - 1), out, len));
    EXPECT_EQ(0, DestoryColorSpaceZoom(z));
    // Destroying null is a success here, unlike DestroyUniAudioDecode, which reports -1.
    EXPECT_EQ(0, DestoryColorSpaceZoom(nullptr));
}

// Conversions through libswscale against ffmpeg's own on the same raw picture.
TEST(ColorZoom, AgainstFfmpeg) {
    const std::string src = mxtest::MakeFixture(
        "codec_pic411.yuv",
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=320x240 -frames:v 1 "
        "-pix_fmt yuv411p -f rawvideo \"$OUT\"");
    const std::string i420 = mxtest::MakeFixture(
        "codec_pic420.yuv",
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=320x240 -frames:v 1 "
        "-pix_fmt yuv420p -f rawvideo \"$OUT\"");
    const std::string yuyv = mxtest::MakeFixture(
        "codec_pic.yuyv",
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=320x240 -frames:v 1 "
        "-pix_fmt yuyv422 -f rawvideo \"$OUT\"");
    struct Case {
        const char* name;
        std::string input;
        const char* inFmt;
        UCPixFmt in;
        int outW, outH;
        UCPixFmt out;
        uint8_t flip;
        const char* ffmpegOut;  // filters and output format
    };
    // YV12 output is compared with ffmpeg's yuv420p, so the planes are expected in the order Y,
    // Cb, Cr.
    const Case cases[] = {
        // Full-height chroma of 4:1:1 must be walked upwards whole.
        {"411 flipped to rgb24", src, "yuv411p", UCPIX_YUV411P, 320, 240, UCPIX_RGB24, 1,
         "-vf vflip -pix_fmt rgb24"},
        {"420 scaled, flipped, big-endian 565", i420, "yuv420p", UCPIX_I420, 160, 120, UCPIX_RGB565,
         1, "-vf vflip,scale=160:120:flags=bicubic -pix_fmt rgb565be"},
        {"420 to bgr24", i420, "yuv420p", UCPIX_I420, 320, 240, UCPIX_BGR24, 0, "-pix_fmt bgr24"},
        {"yuyv to 420 (encoder input)", yuyv, "yuyv422", UCPIX_YUYV422, 320, 240, UCPIX_YV12, 0,
         "-pix_fmt yuv420p"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.input.empty());
        const Bytes pic = mxtest::ReadBytes(c.input);
        // The file name carries the case's index, taken from its address in the array; `c` must
        // therefore be a reference and not a copy.
        const Bytes ref = mxtest::ReadBytes(mxtest::MakeFixture(
            std::string("codec_conv_") + std::to_string(&c - cases) + ".raw",
            std::string("ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt ") + c.inFmt +
                " -s 320x240 -i " + c.input + " " + c.ffmpegOut + " -f rawvideo \"$OUT\""));
        IColorSpaceZoom* z = CreateColorSpaceZoom();
        ASSERT_EQ(RV_OK, z->Init(320, 240, c.in, c.outW, c.outH, c.out, c.flip, 0)) << c.name;
        EXPECT_TRUE(static_cast<CUcVideoColorZoomWrapper*>(z)->IsGeneral());
        uint8_t* out = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(RV_OK, z->ConvertColorSpace(pic.data(), uint32_t(pic.size()), out, len))
            << c.name;
        ASSERT_EQ(ref.size(), len) << c.name;
        // A limit of 45 dB and not equality, which leaves room for small rounding differences
        // between the two conversions.
        EXPECT_GE(mxtest::Psnr(ref.data(), out, len), 45.0) << c.name;
        // The plane form gives the same picture.
        ucvideframe frame = {};
        ucvideframe result = {};
        ucvideframe* presult = &result;
        frame.data[0] = const_cast<uint8_t*>(pic.data());
        // YUYV is a single plane with two bytes per pixel, so a row is 640 bytes. The planar
        // formats have a luma row of 320.
        frame.linesize[0] = c.in == UCPIX_YUYV422 ? 640 : 320;
        if (c.in != UCPIX_YUYV422) {
            // For 320x240, 4:1:1 keeps a quarter of the width at full height (80x240) and 4:2:0
            // half of both (160x120). Either way a chroma plane has 19200 bytes.
            const int cw = c.in == UCPIX_YUV411P ? 80 : 160;
            const int ch = c.in == UCPIX_YUV411P ? 240 : 120;
            frame.data[1] = frame.data[0] + 320 * 240;
            frame.data[2] = frame.data[1] + cw * ch;
            frame.linesize[1] = frame.linesize[2] = cw;
        }
        // Copied before the second conversion, because that one writes into the same buffer.
        // Comparing `out` with itself afterwards would prove nothing.
        const Bytes first(out, out + len);
        ASSERT_EQ(RV_OK, z->ConvertColorSpace(frame, presult));
        EXPECT_EQ(out, result.data[0]);
        EXPECT_EQ(first, Bytes(out, out + len));
        DestoryColorSpaceZoom(z);
    }
}

}  // namespace
