/*
 * Checks image loading, the PNG round trip and the drawing order of the view tree by reading
 * single pixels out of Cairo surfaces. Broken inputs are made by patching bytes of valid files, so
 * each differs from a good one in a known place.
 */
#include <cairo.h>

#include <string>

#include <gtest/gtest.h>

#include "app/kit/draw/image.h"
#include "app/kit/view/view.h"
#include "support/fixtures.h"
#include "support/peer.h"
#include "support/recordings.h"

namespace {

uint32_t Argb(const mx::Image& img, int x, int y) {
    // Cairo may hold back drawing, so the surface is flushed before its memory is read. Rows are
    // stepped by the stride, which can be larger than width times 4.
    cairo_surface_flush(img.surface());
    const unsigned char* d = cairo_image_surface_get_data(img.surface());
    return *reinterpret_cast<const uint32_t*>(
        d + y * cairo_image_surface_get_stride(img.surface()) + x * 4);
}

// A red JPEG and its ffmpeg decode, made once per build tree.
std::string JpegDir() {
    static const std::string dir =
        mxtest::MakeFixture("app-jpeg",
                            "mkdir -p \"$OUT\" && ffmpeg -loglevel error -f lavfi -i "
                            "color=c=0xff0000:s=64x48 -frames:v 1 -q:v 2 \"$OUT/red.jpg\"");
    return dir;
}

TEST(Image, PngJpegAndRefusedInput) {
    ASSERT_FALSE(JpegDir().empty());
    const mx::Image jpeg = mx::Image::fromFile(JpegDir() + "/red.jpg");
    ASSERT_FALSE(jpeg.empty());
    EXPECT_EQ(64, jpeg.pixelWidth());
    EXPECT_EQ(48, jpeg.pixelHeight());
    const uint32_t px = Argb(jpeg, 32, 24);
    // JPEG is lossy, so pure red comes back near 254 and a distance of 2 is allowed.
    EXPECT_NEAR(254, (px >> 16) & 255, 2);
    EXPECT_NEAR(0, (px >> 8) & 255, 2);

    // PNG through Cairo, written and read back, "@2x" at scale 2.
    mx::Image blank = mx::Image::blank({10, 5}, 2);
    ASSERT_EQ(20, blank.pixelWidth());
    const std::string dir = mxtest::TempDir("image");
    ASSERT_TRUE(blank.writePng(dir + "/b@2x.png"));
    // The scale comes from "@2x" in the file name: 20 x 10 pixels at scale 2 give a size of 10 x
    // 5.
    const mx::Image twice = mx::Image::fromFile(dir + "/b@2x.png");
    EXPECT_EQ(2, twice.scale());
    EXPECT_EQ((mx::Size{10, 5}), twice.size());

    // A header past the cap is refused before decoding; broken JPEG data returns an error.
    std::string png = mxtest::ReadFileText(dir + "/b@2x.png");
    // Bytes 16 to 19 of a PNG hold the width, high byte first: 0x2329 = 9001.
    png[16] = 0, png[17] = 0, png[18] = 0x23, png[19] = 0x29;  // width 9001
    EXPECT_TRUE(mx::Image::fromData(png).empty());
    std::string cut = mxtest::ReadFileText(JpegDir() + "/red.jpg");
    EXPECT_TRUE(mx::Image::fromData(cut.substr(0, 40)).empty());
    EXPECT_TRUE(mx::Image::fromData("not a picture").empty());
    std::string huge = cut;
    for (size_t i = 0; i + 8 < huge.size(); ++i) {
        // FF C0 starts the frame header: two length bytes and one precision byte follow, so the
        // height begins at i + 5. Changing its high byte turns 48 (0x0030) into 0x7F30 = 32560.
        if (static_cast<unsigned char>(huge[i]) == 0xFF &&
            static_cast<unsigned char>(huge[i + 1]) == 0xC0) {
            huge[i + 5] = char(0x7F);  // height 32,5xx
            break;
        }
    }
    EXPECT_TRUE(mx::Image::fromData(huge).empty());
    mxtest::RunShell("rm -rf '" + dir + "'");
}

TEST(View, SnapshotDrawsTheTreeBackToFront) {
    mx::View root(mx::Rect{{0, 0}, {40, 20}});
    mx::ImageView back(mx::Rect{{0, 0}, {40, 20}}), front(mx::Rect{{20, 0}, {20, 20}});
    mx::Image red = mx::Image::blank({1, 1}, 1), blue = mx::Image::blank({1, 1}, 1);
    for (auto* p : {&red, &blue}) {
        cairo_t* cr = cairo_create(p->surface());
        cairo_set_source_rgb(cr, p == &red ? 1 : 0, 0, p == &blue ? 1 : 0);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    back.setImage(red);
    front.setImage(blue);
    root.addSubview(&front);
    root.addSubview(&back);  // on top of front
    mx::Image shot = root.snapshot();
    // Both views cover x = 30, as front spans 20 to 39; the view added last wins, so red shows.
    EXPECT_EQ(0xFFFF0000u, Argb(shot, 30, 10));
    root.sendSubviewToBack(&back);
    shot = root.snapshot();
    // With back behind, blue shows at x = 30, while x = 10 lies outside front and stays red.
    EXPECT_EQ(0xFF0000FFu, Argb(shot, 30, 10));
    EXPECT_EQ(0xFFFF0000u, Argb(shot, 10, 10));
    front.setHidden(true);
    EXPECT_EQ(0xFFFF0000u, Argb(root.snapshot(), 30, 10));
    front.removeFromSuperview();
    EXPECT_EQ(1u, root.subviews().size());
}

}  // namespace
