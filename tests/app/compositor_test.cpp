/*
 * Draws annotation batches with VodCreateDoc onto a page picture and reads single pixels back to
 * see what was composed. A page comes in through addDocInfo, batches of XML commands through
 * addAnnotaion, and the result stands in mCurrentImage at once, while the image view receives it
 * only when the main run loop next runs. Helpers build the XML and the white page; a page of 800
 * by 600 matches its picture, so page coordinates are pixel coordinates.
 */
#include <cairo.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "app/compose/vodcreatedoc.h"
#include "app/kit/loop/runloop.h"

namespace {

// Channels as cairo stores them, with the colours already multiplied by alpha. For the opaque
// pixels checked here that makes no difference.
struct Pixel {
    int a, r, g, b;
    bool operator==(const Pixel& o) const { return a == o.a && r == o.r && g == o.g && b == o.b; }
};

std::ostream& operator<<(std::ostream& os, const Pixel& p) {
    return os << "argb(" << p.a << "," << p.r << "," << p.g << "," << p.b << ")";
}

// Drawing has to be flushed before the memory is read. Rows are stride bytes apart, which may be
// more than width * 4, and each pixel is a native-endian word with alpha in the top byte. x and y
// are not checked against the picture's size.
Pixel At(const mx::Image& img, int x, int y) {
    cairo_surface_flush(img.surface());
    const unsigned char* d = cairo_image_surface_get_data(img.surface());
    const int stride = cairo_image_surface_get_stride(img.surface());
    const uint32_t v = *reinterpret_cast<const uint32_t*>(d + y * stride + x * 4);
    return {int(v >> 24), int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)};
}

const Pixel kWhite{255, 255, 255, 255};
const Pixel kRed{255, 255, 0, 0};

mx::Image WhitePage(double w, double h) {
    mx::Image img = mx::Image::blank({w, h}, 1);
    cairo_t* cr = cairo_create(img.surface());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    return img;
}

std::string Batch(const std::string& commands) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><module name=\"annotation\">" + commands +
           "</module>";
}

// p is one corner and ep the opposite one. The outline is 2 wide and centred on the edge, so an
// edge at x = 110 covers pixels 109 and 110. The number after the comma in the colour does not
// make a rectangle translucent: the tests expect full red with ",1".
std::string Rect(const std::string& color, int x0, int y0, int x1, int y1, int id = 1) {
    return "<command type=\"6\" id=\"" + std::to_string(id) + "\" linesize=\"2\" color=\"" + color +
           "\"><p>" + std::to_string(x0) + "," + std::to_string(y0) + "</p><ep>" +
           std::to_string(x1) + "," + std::to_string(y1) + "</ep></command>";
}

// The view is declared before doc, which holds a pointer to it, so doc is destroyed first.
class Compositor : public testing::Test {
protected:
    void SetUp() override {
        doc.setMShowDocView(&view);
        doc.addDocInfo({{"timestamp", "0"}, {"width", "800"}, {"height", "600"}},
                       WhitePage(800, 600));
    }
    mx::ImageView view{mx::Rect{{0, 0}, {400, 300}}};
    VodCreateDoc doc;
};

TEST_F(Compositor, RectangleOnThePageReachesTheViewOneTurnLater) {
    doc.addAnnotaion("1000", Batch(Rect("#FF0000,1", 10, 10, 110, 60)));
    const mx::Image& pic = doc.mCurrentImage;
    EXPECT_EQ(800, pic.pixelWidth());
    EXPECT_EQ(600, pic.pixelHeight());
    EXPECT_EQ(kRed, At(pic, 60, 10));    // top edge
    EXPECT_EQ(kRed, At(pic, 10, 35));    // left edge
    EXPECT_EQ(kRed, At(pic, 110, 35));   // right edge
    EXPECT_EQ(kWhite, At(pic, 60, 35));  // inside unchanged
    EXPECT_EQ(kWhite, At(pic, 300, 300));
    EXPECT_EQ(1u, doc.mAnnoManage.count("1000"));
    // The picture is composed already, but the view gets it through the main loop and must still
    // be empty here.
    EXPECT_TRUE(view.image().empty());
    mx::RunLoop::main().runDue();
    // The same surface, so the picture is handed over without copying its pixels.
    EXPECT_EQ(pic.surface(), view.image().surface());
}

// A picture once handed over stays as it was: the next batch draws into a picture of its own.
TEST_F(Compositor, HandedPictureKeepsItsPixels) {
    doc.addAnnotaion("1", Batch(Rect("#FF0000,1", 10, 10, 110, 60)));
    mx::RunLoop::main().runDue();
    // An Image copy refers to the same surface, so drawing the next batch in place would show up
    // in it as blue at (250, 200), the top edge of the second rectangle.
    const mx::Image shown = view.image();
    doc.addAnnotaion("2", Batch(Rect("#0000FF,1", 200, 200, 300, 300)));
    EXPECT_NE(shown.surface(), doc.mCurrentImage.surface());
    EXPECT_EQ(kWhite, At(shown, 250, 200));
    EXPECT_EQ(kRed, At(shown, 60, 10));
    EXPECT_EQ((Pixel{255, 0, 0, 255}), At(doc.mCurrentImage, 250, 200));
}

TEST_F(Compositor, BatchesAccumulateUntilTheNextPage) {
    doc.addAnnotaion("1", Batch(Rect("#FF0000,1", 10, 10, 110, 60)));
    doc.addAnnotaion("2", Batch(Rect("#0000ff,1", 200, 200, 300, 300)));
    EXPECT_EQ(kRed, At(doc.mCurrentImage, 60, 10));
    EXPECT_EQ((Pixel{255, 0, 0, 255}), At(doc.mCurrentImage, 250, 200));
    doc.addDocInfo({{"width", "800"}, {"height", "600"}}, WhitePage(800, 600));
    doc.addAnnotaion("3", Batch(Rect("#0000FF,1", 200, 200, 300, 300)));
    // The new page starts from its own picture, so the red edge from batch 1 is gone although
    // nothing erased it.
    EXPECT_EQ(kWhite, At(doc.mCurrentImage, 60, 10));
    // An erasure and an empty root leave the picture as it was.
    const mx::Image before = doc.mCurrentImage;
    doc.addAnnotaion("4", Batch(R"(<command type="3" id="1" removed="0"/>)"));
    doc.addAnnotaion("5", Batch(""));
    // A batch without commands is not stored, whereas the erasure is, even though it draws
    // nothing.
    EXPECT_EQ(0u, doc.mAnnoManage.count("5"));
    EXPECT_EQ(1u, doc.mAnnoManage.count("4"));
    // The steps of 37 and 41 sample 17 rows by 20 columns, 340 pixels spread over the page.
    for (int y = 0; y < 600; y += 37)
        for (int x = 0; x < 800; x += 41) ASSERT_EQ(At(before, x, y), At(doc.mCurrentImage, x, y));
    // Not well-formed: nothing stored, nothing drawn.
    doc.addAnnotaion("6", "<module><command type=\"6\">");
    EXPECT_EQ(0u, doc.mAnnoManage.count("6"));
}

TEST_F(Compositor, ColoursAndPenAlpha) {
    // Six hex digits are accepted after "#" or "0x", with blanks around them. Three, four or seven
    // digits give a fully transparent black.
    struct Case {
        const char* text;
        mx::Color want;
    } colours[] = {
        {"#ff0000", {1, 0, 0, 1}}, {"0xFF0000", {1, 0, 0, 1}}, {" #00ff00 ", {0, 1, 0, 1}},
        {"#fff", {0, 0, 0, 0}},    {"ff00", {0, 0, 0, 0}},     {"#FF00000", {0, 0, 0, 0}},
    };
    for (const Case& c : colours)
        EXPECT_EQ(c.want, VodCreateDoc::colorWithHexString(c.text)) << c.text;

    // Only the suffix 0 gives an opaque pen; 1 or no suffix gives half alpha. The suffix never
    // reaches lineColor, whose alpha stays 1. Both values are exact in binary, so comparing
    // doubles with EXPECT_EQ holds.
    struct Pen {
        const char* color;
        double alpha;
    } pens[] = {{"#FF0000,0", 1.0}, {"#FF0000,1", 0.5}, {"#FF0000", 0.5}};
    for (const Pen& p : pens) {
        VodAnnoCommand c;
        c.attributes = {{"type", "2"}, {"color", p.color}, {"linesize", "4"}};
        c.points = {{1, 1}, {50, 50}};
        auto tool = doc.toolWithCurrentSettingsToolInfo(c);
        ASSERT_TRUE(tool);
        EXPECT_EQ(p.alpha, tool->lineAlpha) << p.color;
        EXPECT_EQ((mx::Color{1, 0, 0, 1}), tool->lineColor);
    }
    // The half-alpha pen over white.
    doc.addAnnotaion("pen", Batch(R"(<command type="2" linesize="6" color="#FF0000,1">)"
                                  R"(<p>100,100</p><p>200,100</p></command>)"));
    // Red stays 255 as both layers have it full. Green is 0.5 * 0 + 0.5 * 255 = 127.5, which may
    // be rounded either way, hence the tolerance of 1.
    const Pixel half = At(doc.mCurrentImage, 150, 100);
    EXPECT_EQ(255, half.r);
    EXPECT_NEAR(127, half.g, 1);
}

TEST_F(Compositor, PointsSizesAndToolsThatCannotBeMade) {
    // Three numbers use the first two; no comma gives no point; text needs two points.
    doc.addAnnotaion("p", Batch(R"(<command type="8" linesize="2" color="#FF0000">)"
                                R"(<p>10,300,7</p><p>nocomma</p><ep>700,300</ep></command>)"
                                R"(<command type="4" text="x"><p>1,1</p></command>)"
                                R"(<command type="9"/>)"));
    // Storing a command does not depend on being able to draw it: the text with its single point
    // is kept, though the same kind of command yields no tool below.
    ASSERT_EQ(3u, doc.mAnnoManage["p"].size());
    // "10,300,7" gives (10, 300), "nocomma" gives nothing and ep gives (700, 300). The line
    // between them passes through (400, 300).
    EXPECT_EQ(2u, doc.mAnnoManage["p"][0].points.size());
    EXPECT_EQ(kRed, At(doc.mCurrentImage, 400, 300));
    VodAnnoCommand text;
    text.attributes = {{"type", "4"}};
    text.points = {{1, 1}};
    EXPECT_FALSE(doc.toolWithCurrentSettingsToolInfo(text));
    VodAnnoCommand pointer;
    pointer.attributes = {{"type", "1"}};
    EXPECT_FALSE(doc.toolWithCurrentSettingsToolInfo(pointer));

    // A page size that cannot be used composes at the picture's own size.
    for (const char* bad : {"0", "-5", "nan", "1e30", "9000"}) {
        // One bad side discards the pair: the height of 600 is fine, yet the result is 480 high.
        // "nan" and "1e30" cannot be converted to an int at all, and "9000" is a proper number
        // above the accepted size.
        doc.addDocInfo({{"width", bad}, {"height", "600"}}, WhitePage(640, 480));
        doc.addAnnotaion("s", Batch(Rect("#FF0000,1", 10, 10, 110, 60)));
        EXPECT_EQ(640, doc.mCurrentImage.pixelWidth()) << bad;
        EXPECT_EQ(480, doc.mCurrentImage.pixelHeight()) << bad;
    }
}

}  // namespace
