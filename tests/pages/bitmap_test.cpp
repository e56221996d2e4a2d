// Bitmap loaders and JPEG pages: pictures against djpeg of the same bytes and the arrays the
// fixture script writes, every fault knob, and the blank page movie.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "pages/gl_helpers.h"
#include "pages/kit/base/image.h"
#include "pages/kit/bitmap/bitmaploaders.h"
#include "pages/kit/bitmap/jpeg.h"
#include "pages/kit/instance/spriteinstance.h"

namespace {

using namespace pagestest;

// A JPEG made at test time: "ffmpeg" (testsrc) or cjpeg with the given options over a PPM
// gradient of that size.
std::string MakeJpeg(const std::string& name, int w, int h, const std::string& how) {
    // The name alone picks the file names, so a second call with the same name in one temporary
    // directory writes over the first call's files. The tests give each picture its own name, such
    // as dj_baseline, ld or px512.
    std::string path = TempDir() + "/" + name + ".jpg";
    std::string cmd;
    if (how == "ffmpeg") {
        cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" +
              std::to_string(h) + " -frames:v 1 -c:v mjpeg -f image2 '" + path + "'";
    } else {
        std::string ppm = TempDir() + "/" + name + ".ppm";
        FILE* f = fopen(ppm.c_str(), "wb");
        fprintf(f, "P6\n%d %d\n255\n", w, h);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                // Red climbs from 0 to 255 across the row and green down the column, while the
                // exclusive-or in blue adds fine detail. At width 37, x = 18 gives 18 * 255 / 36 =
                // 127. The max(1, ...) keeps a picture one pixel wide or high from dividing by
                // zero.
                unsigned char px[3] = {uint8_t(x * 255 / std::max(1, w - 1)),
                                       uint8_t(y * 255 / std::max(1, h - 1)),
                                       uint8_t((x ^ y) & 0xFF)};
                fwrite(px, 1, 3, f);
            }
        }
        fclose(f);
        cmd = "cjpeg " + how + " -outfile '" + path + "' '" + ppm + "'";
    }
    // ADD_FAILURE marks the test as failed but carries on. The fatal ASSERT macros return without
    // a value, so they cannot be used in a function that returns a string.
    if (system(cmd.c_str()) != 0)
        ADD_FAILURE() << cmd;
    return path;
}

// djpeg's RGB pixels of the file (a PPM's body).
Bytes Djpeg(const std::string& jpg, int* w, int* h) {
    std::string out = jpg + ".djpeg.ppm";
    std::string cmd = "djpeg -rgb -ppm -outfile '" + out + "' '" + jpg + "'";
    if (system(cmd.c_str()) != 0)
        ADD_FAILURE() << cmd;
    Bytes b = ReadAll(out);
    int maxval = 0, n = 0;
    // %n stores how many characters were read and does not count towards the result, so three
    // converted numbers mean success. It stops right after the maximum value and one whitespace
    // byte follows, hence n + 1 below. For "P6\n24 16\n255\n", n is 12 and the pixels begin at
    // byte 13. A header that does not parse gives an empty result.
    if (sscanf(reinterpret_cast<const char*>(b.data()), "P6 %d %d %d%n", w, h, &maxval, &n) < 3) {
        return {};
    }
    return Bytes(b.begin() + n + 1, b.end());
}

// Holds one movie at a time: Load swaps it, Bitmap looks things up in it, and TearDown lets the
// last one go. Pointers got from Bitmap belong to the current movie and should not be kept across
// another Load.
class KitBitmaps : public KitTest {
protected:
    void TearDown() override {
        // The replacement picture is state of the kit, not of a movie. BlankPageMovie can leave
        // through an ASSERT before its own reset, and without this line the picture would still be
        // set for the next test.
        swfkit::set_replace_jpeg(nullptr, 0);
        if (m_def)
            m_def->drop_ref();
        KitTest::TearDown();
    }
    // Builds the tags into an SWF in memory and makes it the fixture's movie. The previous movie's
    // reference is dropped first. The fixture keeps the returned reference, so a test must not
    // drop it.
    swfkit::movie_def_impl* Load(const std::vector<std::string>& tags) {
        if (m_def)
            m_def->drop_ref();
        Bytes d = MakeSwf(Page(tags));
        m_def = swfkit::create_movie_mem(d.data(), int(d.size()));
        return m_def;
    }
    // Needs a Load that gave a movie, since m_def is used directly. A null result means that the
    // id has no bitmap character or that the character has no bitmap; FaultKnobs takes it as the
    // sign of a skipped tag.
    swfkit::bitmap_info* Bitmap(int id) {
        swfkit::bitmap_character_def* bc = m_def->get_bitmap_character(id);
        return bc ? bc->get_bitmap_info() : nullptr;
    }
    swfkit::movie_def_impl* m_def = nullptr;
};

TEST_F(KitBitmaps, JpegDecodesAsDjpeg) {
    // 37 x 21 and 33 x 17 are not multiples of eight, so their last blocks are only partly
    // picture. The grayscale row expects three channels as well, because djpeg is run with -rgb.
    struct Case {
        const char* name;
        int w, h;
        const char* how;
    } cases[] = {
        {"ffmpeg", 512, 256, "ffmpeg"},      {"baseline", 37, 21, "-baseline"},
        {"grayscale", 40, 30, "-grayscale"}, {"progressive", 64, 48, "-progressive"},
        {"restart", 33, 17, "-restart 1"},
    };
    for (const Case& c : cases) {
        std::string path = MakeJpeg(std::string("dj_") + c.name, c.w, c.h, c.how);
        Bytes jpg = ReadAll(path);
        int w = 0, h = 0;
        Bytes want = Djpeg(path, &w, &h);
        std::unique_ptr<swfkit::image::rgb> im(swfkit::jpeg::read_jpeg(jpg.data(), jpg.size()));
        ASSERT_NE(im, nullptr) << c.name;
        EXPECT_EQ(im->m_width, w) << c.name;
        EXPECT_EQ(im->m_height, h) << c.name;
        // Compared inside EXPECT_TRUE so that a mismatch reports the case name and does not print
        // two whole pixel arrays.
        EXPECT_TRUE(im->m_pixels == want) << c.name;
        // As ffmpeg stores DefineBitsJPEG2: a table-only stream (FF D8 FF D9) first.
        Bytes prefixed = {0xFF, 0xD8, 0xFF, 0xD9};
        // FF D8 opens a JPEG stream and FF D9 closes it, so a reader that stopped at the first end
        // marker would find no picture at all. The real stream follows unchanged and must decode
        // to the same pixels.
        prefixed.insert(prefixed.end(), jpg.begin(), jpg.end());
        im.reset(swfkit::jpeg::read_jpeg(prefixed.data(), prefixed.size()));
        ASSERT_NE(im, nullptr) << c.name;
        EXPECT_TRUE(im->m_pixels == want) << c.name;
    }
}

TEST_F(KitBitmaps, LoadersTable) {
    const std::string jpg = MakeJpeg("ld", 24, 16, "-baseline");
    int w = 0, h = 0;
    Bytes djpeg = Djpeg(jpg, &w, &h);
    // What DefineBitsJPEG3 should hand over: djpeg's colours untouched, with the constant alpha 77
    // after each triple. The colours are not scaled by the alpha.
    Bytes rgba_of_djpeg;
    for (size_t i = 0; i < djpeg.size(); i += 3) {
        rgba_of_djpeg.insert(rgba_of_djpeg.end(), {djpeg[i], djpeg[i + 1], djpeg[i + 2], 77});
    }
    // Starts with a comma because it is spliced in behind the other fields of a tag's JSON object.
    const std::string f = ",\"file\":\"" + jpg + "\"";
    // In the first format 3 row, index 7 lies past the two palette entries and becomes black.
    // Under code 36 the colours are stored premultiplied and are expected divided out again: 128 *
    // 255 / 128 = 255. An index past that palette, or an alpha of 0, gives four zero bytes. In
    // format 4, 63488 is 0xF800, red 31, shifted to 248 and not widened to 255; 2016 is 0x07E0,
    // green 63, giving 252. Format 5 under code 20 ignores the first byte of each pixel.
    struct Case {
        const char* name;
        std::vector<std::string> tags;
        int want_w, want_h;
        // Three bytes a pixel where the tag carries no alpha, four for DefineBitsJPEG3 and code
        // 36, so a loader that chose the wrong channel count fails on length alone.
        Bytes want_pixels;
    } cases[] = {
        {"DefineBitsJPEG2", {"{\"type\":\"jpeg2\",\"id\":1" + f + "}"}, 24, 16, djpeg},
        {"DefineBitsJPEG2 after an EOI",
         {"{\"type\":\"jpeg2\",\"id\":1,\"prefix_eoi\":true" + f + "}"},
         24,
         16,
         djpeg},
        {"JPEGTables and DefineBits",
         {"{\"type\":\"jpegtables\"" + f + "}", "{\"type\":\"jpeg\",\"id\":1" + f + "}"},
         24,
         16,
         djpeg},
        {"DefineBitsJPEG3",
         {"{\"type\":\"jpeg3\",\"id\":1,\"alpha\":77" + f + "}"},
         24,
         16,
         rgba_of_djpeg},
        {"lossless 3, code 20",
         {"{\"type\":\"lossless\",\"code\":20,\"id\":1,\"format\":3,\"width\":3,\"height\":2,"
          "\"palette\":[[10,20,30],[40,50,60]],\"pixels\":[0,1,0,1,7,0]}"},
         3,
         2,
         {10, 20, 30, 40, 50, 60, 10, 20, 30, 40, 50, 60, 0, 0, 0, 10, 20, 30}},
        {"lossless 3, code 36 (premultiplied palette)",
         {"{\"type\":\"lossless\",\"code\":36,\"id\":1,\"format\":3,\"width\":2,\"height\":1,"
          "\"palette\":[[128,0,0,128]],\"pixels\":[0,5]}"},
         2,
         1,
         {255, 0, 0, 128, 0, 0, 0, 0}},
        {"lossless 4, code 20",
         {"{\"type\":\"lossless\",\"code\":20,\"id\":1,\"format\":4,\"width\":1,\"height\":2,"
          "\"pixels\":[63488,2016]}"},
         1,
         2,
         {248, 0, 0, 0, 252, 0}},
        {"lossless 5, code 20",
         {"{\"type\":\"lossless\",\"code\":20,\"id\":1,\"format\":5,\"width\":2,\"height\":1,"
          "\"pixels\":[[9,1,2,3],[9,4,5,6]]}"},
         2,
         1,
         {1, 2, 3, 4, 5, 6}},
        {"lossless 5, code 36 (premultiplied ARGB)",
         {"{\"type\":\"lossless\",\"code\":36,\"id\":1,\"format\":5,\"width\":2,\"height\":1,"
          "\"pixels\":[[128,128,0,0],[0,9,9,9]]}"},
         2,
         1,
         {255, 0, 0, 128, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> tags = c.tags;
        tags.push_back(kShowFrame);
        tags.push_back(kEnd);
        ASSERT_TRUE(Load(tags)) << c.name;
        swfkit::bitmap_info* bi = Bitmap(1);
        ASSERT_NE(bi, nullptr) << c.name;
        EXPECT_EQ(bi->m_original_width, c.want_w) << c.name;
        EXPECT_EQ(bi->m_original_height, c.want_h) << c.name;
        // The pixels are read from the null renderer, not from the bitmap info, and are the last
        // ones it was given. Each row therefore defines a single bitmap, and the check comes
        // before the next Load.
        EXPECT_TRUE(m_null.last_pixels() == c.want_pixels) << c.name;
    }
}

// Each knob: the tag adds nothing, it is logged, and the tags after it still load.
TEST_F(KitBitmaps, FaultKnobs) {
    const std::string jpg = MakeJpeg("kn", 16, 16, "-baseline");
    Bytes bytes = ReadAll(jpg);
    std::string cut = TempDir() + "/kn_cut.jpg";
    FILE* f = fopen(cut.c_str(), "wb");
    // Half the bytes keep the start of the stream but lose its end, so the decoder runs out of
    // data partway.
    fwrite(bytes.data(), 1, bytes.size() / 2, f);
    fclose(f);
    const std::string file = ",\"file\":\"" + jpg + "\"";
    // Each expected line is matched with its exact wording, so changing a loader's message means
    // changing it here too. The 65535 x 65535 row has 4,294,836,225 pixels, just below 2^32, but
    // at four bytes each that is 17,179,344,900 bytes, more than a 32-bit size can hold.
    struct Case {
        const char* name;
        std::string tag;
        const char* want_log;
    } cases[] = {
        {"truncated JPEG", "{\"type\":\"jpeg2\",\"id\":1,\"file\":\"" + cut + "\"}",
         "E:define_bits_jpeg2_loader: charid = 1 cannot be decoded; skipped\n"},
        {"DefineBits without JPEGTables", "{\"type\":\"jpeg\",\"id\":1" + file + "}",
         "E:define_bits_jpeg_loader: charid = 1 has no JPEGTables; skipped\n"},
        {"JPEG3 length past the tag",
         "{\"type\":\"jpeg3\",\"id\":1,\"jpeg_length\":99999" + file + "}",
         "E:define_bits_jpeg3_loader: charid = 1 JPEG length 99999 passes the tag; skipped\n"},
        {"JPEG3 short alpha", "{\"type\":\"jpeg3\",\"id\":1,\"alpha_short\":1" + file + "}",
         "E:define_bits_jpeg3_loader: charid = 1 alpha does not fit 16 x 16; skipped\n"},
        {"short inflate",
         "{\"type\":\"lossless\",\"code\":20,\"id\":1,\"format\":5,\"width\":4,\"height\":4,"
         "\"short\":3}",
         "E:dbl2l: id = 1, compressed data short or corrupt; skipped\n"},
        {"corrupt inflate",
         "{\"type\":\"lossless\",\"code\":36,\"id\":1,\"format\":5,\"width\":40,\"height\":40,"
         "\"corrupt\":true}",
         "E:dbl2l: id = 1, compressed data short or corrupt; skipped\n"},
        {"65535 x 65535",
         "{\"type\":\"lossless\",\"code\":36,\"id\":1,\"format\":5,\"width\":65535,"
         "\"height\":65535}",
         "E:dbl2l: id = 1, 65535 x 65535 refused\n"},
        {"format 4 under code 36",
         "{\"type\":\"lossless\",\"code\":36,\"id\":1,\"format\":4,\"width\":2,\"height\":2}",
         "E:dbl2l: id = 1, format 4 not shown\n"},
        {"unknown format",
         "{\"type\":\"lossless\",\"code\":20,\"id\":1,\"format\":7,\"width\":2,\"height\":2}",
         "E:dbl2l: id = 1, format 7 not shown\n"},
    };
    for (const Case& c : cases) {
        // Cleared for each row, because several rows expect the same text and a line left by an
        // earlier row would satisfy the check.
        KitLog().clear();
        ASSERT_TRUE(Load({c.tag, "{\"type\":\"jpeg2\",\"id\":2" + file + "}",
                          Square(3, 0, 0, 10, 10), kShowFrame, kEnd}))
            << c.name;
        // The faulty tag has id 1, a good JPEG id 2 and a square id 3. Finding 2 and 3 shows that
        // reading resumed at the right tag boundary after the skip.
        EXPECT_EQ(Bitmap(1), nullptr) << c.name;
        EXPECT_NE(Bitmap(2), nullptr) << c.name;
        EXPECT_NE(m_def->get_character_def(3), nullptr) << c.name;
        EXPECT_TRUE(KitLogHas(c.want_log)) << c.name;
    }
    // The same lossless id twice: logged, both load; the next movie starts afresh.
    const std::string px =
        "{\"type\":\"lossless\",\"code\":20,\"id\":5,\"format\":5,\"width\":1,"
        "\"height\":1,\"pixels\":[[0,1,2,3]]}";
    KitLog().clear();
    ASSERT_TRUE(Load({px, px, kShowFrame, kEnd}));
    EXPECT_TRUE(KitLogHas("E:error: define_bits_lossless_2_loader character_id repeat !!!\n"));
    KitLog().clear();
    ASSERT_TRUE(Load({px, kShowFrame, kEnd}));
    EXPECT_FALSE(KitLogHas("E:error: define_bits_lossless_2_loader character_id repeat !!!\n"));
}

TEST_F(KitBitmaps, BlankPageMovie) {
    // The committed bytes are what the script makes.
    std::string inc = TempDir() + "/blankswf.inc";
    ASSERT_EQ(
        system(("python3 '" MORVEX_SOURCE_DIR "/tools/make_swf.py' --blank '" + inc + "'").c_str()),
        0);
    Bytes made = ReadAll(inc);
    Bytes committed = ReadAll(MORVEX_SOURCE_DIR "/src/pages/kit/bitmap/blankswf.inc");
    // A change to the script's blank page has to go in together with a regenerated blankswf.inc,
    // or this comparison fails.
    EXPECT_TRUE(made == committed);

    int version, width, height, frames;
    float rate;
    swfkit::get_movie_info_mem(const_cast<uint8_t*>(swfkit::g_BlankSwf), swfkit::g_BlankSwfSize,
                               &version, &width, &height, &rate, &frames);
    // Put into vectors so that one check covers all four values and a failure prints them
    // together.
    EXPECT_EQ(std::vector<int>({version, width, height, frames}), std::vector<int>({9, 13, 10, 1}));
    // An SWF stores its frame rate in 8.8 fixed point, where 0.25 is exactly 64 / 256, so the
    // float can be compared for equality.
    EXPECT_EQ(rate, 0.25f);

    // The first page keeps its size; the 6000-pixel-wide one is expected at half size in both
    // directions. The checks below are all worked out from the decoded size, not from the size in
    // the file.
    struct Case {
        int w, h;
        int want_w, want_h;  // decoded
    } cases[] = {{640, 480, 640, 480}, {6000, 400, 3000, 200}};
    for (const Case& c : cases) {
        std::string path = MakeJpeg("page" + std::to_string(c.w), c.w, c.h, "ffmpeg");
        Bytes jpg = ReadAll(path);
        // Has to be set before the movie is created, since creating it is what puts this picture
        // in place of the blank one.
        swfkit::set_replace_jpeg(jpg.data(), int(jpg.size()));
        if (m_def)
            m_def->drop_ref();
        m_def = swfkit::create_movie_mem(const_cast<uint8_t*>(swfkit::g_BlankSwf),
                                         swfkit::g_BlankSwfSize);
        ASSERT_NE(m_def, nullptr);
        // The page is laid out at 8 twips to a decoded pixel: 640 pixels give 5120, and 3000 give
        // 24000.
        EXPECT_EQ(m_def->get_frame_rect().x_max, c.want_w * 8.0f) << c.w;
        EXPECT_EQ(m_def->get_frame_rect().y_max, c.want_h * 8.0f) << c.w;
        // Twips to whole pixels at 20 each, rounded up. 5120 gives 256 and 24000 gives 1200, both
        // without a remainder; a width of 641 would be 5128 twips and give 257.
        EXPECT_EQ(m_def->get_width(), c.want_w * 8 / 20 + (c.want_w * 8 % 20 != 0)) << c.w;
        // These sizes use 20 twips to the pixel, unlike the frame's 8, so 3000 pixels read as
        // 60000 here and as 24000 above.
        EXPECT_EQ(swfkit::get_replace_jpeg_Cx(), c.want_w * 20) << c.w;
        EXPECT_EQ(swfkit::get_replace_jpeg_Cy(), c.want_h * 20) << c.w;
        ASSERT_NE(Bitmap(1), nullptr);
        EXPECT_EQ(Bitmap(1)->m_original_width, c.want_w) << c.w;
        // In the blank movie, character 1 is the bitmap and character 2 the shape that shows it.
        // The shape's bounds must grow to the same size as the frame, or the picture would not
        // fill the page. The cast gives null if character 2 is not a shape.
        auto* sh = dynamic_cast<swfkit::shape_character_def*>(m_def->get_character_def(2));
        ASSERT_NE(sh, nullptr);
        swfkit::rect b;
        sh->compute_bound(&b);
        EXPECT_EQ(b.x_max, c.want_w * 8.0f) << c.w;
        EXPECT_EQ(b.y_max, c.want_h * 8.0f) << c.w;
        swfkit::set_replace_jpeg(nullptr, 0);
    }
}

class KitJpegPixels : public GlKitTest {};

// A 512 x 256 JPEG page drawn 1:1 reads back byte-equal to djpeg's decode.
TEST_F(KitJpegPixels, JpegPageAgainstDjpeg) {
    std::string path = MakeJpeg("px512", 512, 256, "ffmpeg");
    Bytes jpg = ReadAll(path);
    int w = 0, h = 0;
    Bytes want_rgb = Djpeg(path, &w, &h);
    // A surface of exactly the page's size, used in place of the fixture's own m_pb until the end
    // of the test.
    mxtest::Pbuffer pb(512, 256);
    ASSERT_TRUE(pb.Ok());
    swfkit::set_replace_jpeg(jpg.data(), int(jpg.size()));
    swfkit::movie_def_impl* def =
        swfkit::create_movie_mem(const_cast<uint8_t*>(swfkit::g_BlankSwf), swfkit::g_BlankSwfSize);
    // Cleared before anything is drawn: the movie must already have its picture from the time it
    // was created.
    swfkit::set_replace_jpeg(nullptr, 0);
    swfkit::movie_root* root = def->create_instance();
    // At 8 twips a pixel the frame is 4096 x 2048 twips, so this viewport puts one picture pixel
    // on one screen pixel. Any other size would bring in filtering and the exact comparison could
    // not hold.
    root->set_display_viewport(0, 0, 512, 256);
    root->advance(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    root->display();
    EXPECT_TRUE(mxtest::GlClean());
    mxtest::Picture got = pb.ReadBack();
    mxtest::Picture want(512, 256);
    for (int y = 0; y < 256; y++) {
        for (int x = 0; x < 512; x++) {
            const uint8_t* p = &want_rgb[(size_t(y) * 512 + x) * 3];
            // Red goes in the top byte and opaque alpha in the lowest: (1, 2, 3) becomes
            // 0x010203FF. The cast on red matters because shifting a value of 128 or more by 24
            // would not fit a signed int.
            want.Set(x, y, uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | 255);
        }
    }
    EXPECT_TRUE(mxtest::Compare(got, want, 0, 0));
    root->drop_ref();
    def->drop_ref();
    // The fixture's context is made current again before pb goes out of scope, so the teardown
    // that follows does not run on a surface that is gone.
    m_pb->MakeCurrent();
}

// ffmpeg's page: its DefineBitsJPEG2 (FF D8 FF D9 first) fills its shape 1:1, as djpeg decodes it.
TEST_F(KitJpegPixels, FfmpegPageShowsItsPicture) {
    std::string path = TempDir() + "/one_px.swf";
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 "
                      "-c:v mjpeg -f swf '" +
                      path + "'")
                         .c_str()),
              0);
    Bytes swf = ReadAll(path);
    // The JPEG bytes of its tag 21, after the id and the table-only stream.
    Bytes jpeg;
    // Skips the uncompressed SWF header: 8 fixed bytes, the frame rectangle, then 4 bytes of frame
    // rate and frame count. The rectangle is a 5-bit field width and four fields of that width,
    // rounded up to whole bytes. A width of 12 gives 53 bits, so 7 bytes, and the tags start at 8
    // + 7 + 4 = 19.
    size_t off = 8 + ((5 + 4 * (swf[8] >> 3) + 7) / 8) + 4;
    while (off + 2 <= swf.size() && jpeg.empty()) {
        // A tag header is a little-endian 16-bit value with the code in the upper ten bits and the
        // length in the lower six. 0x057F is code 21 with length field 0x3F, which means that the
        // real length follows in four more bytes.
        int header = swf[off] | swf[off + 1] << 8;
        size_t len = header & 0x3F;
        off += 2;
        if (len == 0x3F) {
            len = swf[off] | swf[off + 1] << 8 | swf[off + 2] << 16 | size_t(swf[off + 3]) << 24;
            off += 4;
        }
        // The 6 bytes passed over are the two-byte character id and the four bytes FF D8 FF D9.
        // Filling jpeg also ends the loop, so the first such tag is the one used.
        if ((header >> 6) == 21)
            jpeg.assign(swf.begin() + off + 6, swf.begin() + off + len);
        off += len;
    }
    ASSERT_FALSE(jpeg.empty());
    std::string jpg = TempDir() + "/one_px.jpg";
    FILE* f = fopen(jpg.c_str(), "wb");
    fwrite(jpeg.data(), 1, jpeg.size(), f);
    fclose(f);
    int w = 0, h = 0;
    Bytes want_rgb = Djpeg(jpg, &w, &h);
    // Fatal checks, because the loops below index want_rgb as a 64 x 48 picture and would run past
    // its end if it were smaller.
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 48);
    swfkit::movie_def_impl* def = swfkit::create_movie_mem(swf.data(), int(swf.size()));
    swfkit::movie_root* root = def->create_instance();
    // The 64 x 48 frame 1:1 in the lower rows of the pbuffer (GL's y grows upwards).
    root->set_display_viewport(0, 0, 64, 48);
    root->advance(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    root->display();
    EXPECT_TRUE(mxtest::GlClean());
    mxtest::Picture got = m_pb->ReadBack();
    double err = 0;
    int n = 0;
    for (int y = 0; y < 48; y++) {
        for (int x = 0; x < 64; x++) {
            for (int c = 0; c < 3; c++) {
                // Rows of the picture read back count from the top, so the page's first row, in a
                // viewport at the bottom, is row kSize - 48.
                double d = got.At(x, y + kSize - 48)[c] - want_rgb[(size_t(y) * 64 + x) * 3 + c];
                err += d * d;
                n++;
            }
        }
    }
    // Signal to noise in decibels over all three channels. 30 dB is a mean squared error of about
    // 65, or roughly 8 levels a channel. The floor of 1e-9 avoids dividing by zero when the
    // pictures are equal, which then score about 138 dB.
    double psnr = 10 * std::log10(255.0 * 255.0 / std::max(err / n, 1e-9));
    EXPECT_GT(psnr, 30.0);
    if (psnr <= 30.0)
        mxtest::WritePng(mxtest::TestOutputDir() + "/got.png", got);
    root->drop_ref();
    def->drop_ref();
}

// The resize's values on fixed pictures: up, down, RGB and RGBA, a source and a destination
// rectangle inside their pictures, a one-pixel picture, an RGB width past a whole number of
// eight-pixel groups. Its fast paths and its portable loops must both keep these bytes.
TEST(KitResample, SameBytesOnFixedPictures) {
    // The destination's right and bottom edges are inclusive, the source's exclusive: 127 for a
    // width of 128, but 100 for a width of 100. The hash covers the whole destination, so in the
    // 50 x 40 row the pixels outside columns 3 to 40 and rows 5 to 60 count as well.
    struct Case {
        int sw, sh, channels, dx0, dy0, dx1, dy1, dw, dh;
        float x0, y0, x1, y1;
        uint64_t hash;  // FNV-1a of the whole destination
    } cases[] = {
        {100, 70, 3, 0, 0, 127, 127, 128, 128, 0, 0, 100, 70, 0x93dbb2801963da0cull},
        {300, 300, 4, 0, 0, 63, 31, 64, 32, 0, 0, 300, 300, 0x519f206804ddd649ull},
        {17, 23, 3, 0, 0, 31, 31, 32, 32, 0, 0, 17, 23, 0xa84b977da7f4f2c2ull},
        {50, 40, 3, 3, 5, 40, 60, 64, 64, 2.5f, 3, 45, 39, 0x7127c8efc3a4438cull},
        {1, 1, 4, 0, 0, 3, 3, 4, 4, 0, 0, 1, 1, 0x9b10c7f6b7c66d03ull},
        {61, 45, 3, 0, 0, 99, 76, 100, 77, 0, 0, 61, 45, 0xae9a69c991145c65ull},
    };
    for (bool portable : {false, true}) {
        // This switch stays set until it is changed. The checks inside the loop are EXPECTs, which
        // do not return early, so the reset at the end is reached and later tests get the default
        // path.
        swfkit::image::force_portable_resample(portable);
        for (const Case& c : cases) {
            swfkit::image::image_base in(c.sw, c.sh, c.channels), out(c.dw, c.dh, c.channels);
            // Repeatable input without a stored picture: the low byte of the product shifted right
            // by 13 gives 0, 187, 119 and so on. The hashes in the table hold for this pattern
            // alone.
            for (size_t i = 0; i < in.m_pixels.size(); ++i)
                in.m_pixels[i] = uint8_t((i * 2654435761u) >> 13);
            swfkit::image::resample(&out, c.dx0, c.dy0, c.dx1, c.dy1, &in, c.x0, c.y0, c.x1, c.y1);
            uint64_t h = 1469598103934665603ull;
            for (uint8_t b : out.m_pixels) h = (h ^ b) * 1099511628211ull;
            EXPECT_EQ(c.hash, h) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh
                                 << (portable ? " portable" : "");
        }
    }
    swfkit::image::force_portable_resample(false);
}

// Handed over in bands, the resize gives the same rows as in one picture, each row once and in
// order, whether the band height divides the picture's or not.
TEST(KitResample, BandsGiveTheSameRows) {
    swfkit::image::image_base in(61, 45, 3), whole(100, 77, 3);
    for (size_t i = 0; i < in.m_pixels.size(); ++i)
        in.m_pixels[i] = uint8_t((i * 2654435761u) >> 13);
    for (bool portable : {false, true}) {
        swfkit::image::force_portable_resample(portable);
        swfkit::image::resample(&whole, 0, 0, 99, 76, &in, 0, 0, 61, 45);
        // One row at a time; 5, which leaves a last band of 2 rows; the whole height; and a band
        // taller than the picture, which is filled only in part.
        for (int rows : {1, 5, 77, 100}) {
            swfkit::image::image_base band(100, rows, 3);
            std::vector<uint8_t> got;
            int next = 0;
            // The callback gets the first row and the row count of the band just filled. The
            // band's memory is used again for the next rows, so they must be copied out here.
            // Copying n rows, not the band's full height, leaves stale rows behind in a short last
            // band.
            swfkit::image::resample_bands(&band, 100, 77, &in, 0, 0, 61, 45, [&](int y, int n) {
                EXPECT_EQ(y, next) << rows;
                next = y + n;
                got.insert(got.end(), band.data(), band.data() + size_t(n) * band.m_pitch);
            });
            // Catches missing rows at the end, which the order check inside the callback cannot
            // see.
            EXPECT_EQ(next, 77) << rows;
            EXPECT_TRUE(got == whole.m_pixels) << rows << (portable ? " portable" : "");
        }
    }
    swfkit::image::force_portable_resample(false);
}

}  // namespace

namespace {

// A CMYK JPEG, written here through libjpeg: refused with its line, the movie goes on.
TEST_F(KitBitmaps, CmykJpegRefused) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error manager must be in place before the compressor is created, because libjpeg reports
    // failures through it from the first call on.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Starting from a null pointer and zero length makes jpeg_mem_dest allocate the buffer itself.
    // The caller then owns it, hence the free() after the file is written.
    unsigned char* out = nullptr;
    unsigned long out_len = 0;
    jpeg_mem_dest(&c, &out, &out_len);
    c.image_width = 8;
    c.image_height = 8;
    c.input_components = 4;
    // Set ahead of jpeg_set_defaults, which derives the file's colour space from the input's; CMYK
    // input gives a CMYK file.
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(8 * 4, 100);
    // libjpeg advances next_scanline itself as rows are written. The same row serves for all
    // eight, so the picture is one flat colour.
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    // Finishing writes out the rest of the stream and settles out and out_len, so neither may be
    // used before this.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string path = TempDir() + "/cmyk.jpg";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(out, 1, out_len, f);
    fclose(f);
    free(out);
    KitLog().clear();
    ASSERT_TRUE(Load({"{\"type\":\"jpeg2\",\"id\":1,\"file\":\"" + path + "\"}",
                      Square(3, 0, 0, 10, 10), kShowFrame, kEnd}));
    EXPECT_EQ(Bitmap(1), nullptr);
    EXPECT_NE(m_def->get_character_def(3), nullptr);
    EXPECT_TRUE(KitLogHas("E:jpeg: CMYK pictures are not shown\n"));
}

}  // namespace

namespace {

// Lossless bitmaps drawn 1:1 (20 twips to the pixel) through a clipped bitmap fill, against the
// pixel arrays they were written from: exact at power-of-two sizes, which the renderer uploads
// as they are; 30 dB otherwise, where the loader resamples to a power of two and GL back.
class KitLosslessPixels : public GlKitTest {};

TEST_F(KitLosslessPixels, DrawnAsTheirArrays) {
    struct Case {
        const char* name;
        int code, format, w, h;
        bool exact;
    } cases[] = {
        {"format 5 under code 20, 32 x 32", 20, 5, 32, 32, true},
        {"format 5 under code 36, opaque, 64 x 16", 36, 5, 64, 16, true},
        {"format 4 under code 20, 16 x 64", 20, 4, 16, 64, true},
        {"format 3 under code 20, 24 x 20", 20, 3, 24, 20, false},
    };
    // A fixed seed makes the noise the same on each run. The rows draw from one generator in turn,
    // so adding or reordering rows changes the pictures of those after them.
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Noise where the picture must come back exact; a smooth ramp where it is resampled.
        std::vector<std::array<uint8_t, 3>> want(size_t(c.w) * c.h);
        std::string pixels, palette;
        for (int y = 0; y < c.h; y++) {
            for (int x = 0; x < c.w; x++) {
                std::array<uint8_t, 3>& p = want[size_t(y) * c.w + x];
                std::string item;
                if (c.format == 5) {
                    p = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
                    // The leading 255 is the ignored byte under code 20 and full alpha under code
                    // 36. With full alpha, premultiplied and plain colours are the same, so one
                    // expected array serves both.
                    item = "[255," + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
                           std::to_string(p[2]) + "]";
                } else if (c.format == 4) {
                    const uint16_t v = uint16_t(rng());
                    // Takes the 5-6-5 fields apart and leaves the low bits zero, as the loader is
                    // expected to do: 0xABCD gives (168, 120, 104).
                    p = {uint8_t(v >> 8 & 0xF8), uint8_t(v >> 3 & 0xFC), uint8_t(v << 3 & 0xF8)};
                    item = std::to_string(v);
                } else {
                    // The largest index in the 24 x 20 picture is 23 + 19 = 42, which gives (210,
                    // 32, 186), so no channel leaves the range of a byte. A larger picture would
                    // need gentler slopes.
                    const int i = x + y;  // a diagonal ramp through the palette
                    p = {uint8_t(i * 5), uint8_t(200 - i * 4), uint8_t(60 + i * 3)};
                    item = std::to_string(i);
                }
                pixels += (pixels.empty() ? "" : ",") + item;
            }
        }
        // Writes one entry for each index the ramp uses, 24 + 20 - 1 = 43 of them. The three
        // formulas must match those of the pixels above, or the expected array no longer describes
        // the bitmap.
        for (int i = 0; c.format == 3 && i < c.w + c.h - 1; i++) {
            palette += (i ? "," : "") + std::string("[") + std::to_string(i * 5) + "," +
                       std::to_string(200 - i * 4) + "," + std::to_string(60 + i * 3) + "]";
        }
        // The shape's size in twips. At 20 a pixel the frame of 1280 is 64 pixels square, which
        // just holds the largest side in the table.
        const std::string tw = std::to_string(c.w * 20), th = std::to_string(c.h * 20);
        const std::string tags =
            "{\"type\":\"lossless\",\"code\":" + std::to_string(c.code) +
            ",\"id\":1,\"format\":" + std::to_string(c.format) +
            ",\"width\":" + std::to_string(c.w) + ",\"height\":" + std::to_string(c.h) +
            (palette.empty() ? "" : ",\"palette\":[" + palette + "]") + ",\"pixels\":[" + pixels +
            "]},{\"type\":\"shape\",\"code\":32,\"id\":2,\"bound\":[0," + tw + ",0," + th +
            "],\"fills\":[{\"bitmap\":{\"id\":1,\"matrix\":{\"scale\":[20,20]},\"clipped\":true}}]"
            ",\"records\":[{\"path\":{\"fill1\":1,\"points\":[[0,0],[" +
            tw + ",0],[" + tw + "," + th + "],[0," + th + "]]}}]}," + Place(2, 1) + "," +
            kShowFrame + "," + kEnd;
        Bytes d = MakeSwf("{\"frame\":[0,1280,0,1280],\"tags\":[" + tags + "]}");
        swfkit::movie_def_impl* def = swfkit::create_movie_mem(d.data(), int(d.size()));
        ASSERT_NE(def, nullptr);
        // The movie is left in the fixture's list and not dropped in this test, so an early return
        // does not lose it.
        m_movies.push_back(def);
        const mxtest::Picture got = DrawRoot(def, *m_pb);
        double err = 0;
        int differing = 0;
        for (int y = 0; y < c.h; y++) {
            for (int x = 0; x < c.w; x++) {
                bool same = true;
                for (int k = 0; k < 3; k++) {
                    const double e = got.At(x, y)[k] - want[size_t(y) * c.w + x][k];
                    err += e * e;
                    same = same && e == 0;
                }
                // Counts pixels, not channels: one that is off in all three channels adds one.
                differing += !same;
            }
        }
        if (c.exact) {
            EXPECT_EQ(differing, 0);
        } else {
            const double mse = err / (3.0 * c.w * c.h);
            EXPECT_GT(10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9)), 30.0);
        }
        if (HasFailure())
            mxtest::WritePng(mxtest::TestOutputDir() + "/lossless.png", got);
    }
}

}  // namespace
