/*
 * Compares the annotation overlay pixel by pixel with the same shapes drawn by hand in cairo. A
 * case fills a page and hands it to the view, which is then drawn offscreen; the result must equal
 * both the reference and the view's own snapshot in cacheImage. The second test follows that
 * snapshot through an empty page and single-annotation mode, and also checks the arrow head
 * geometry and the drawing order of a page.
 */
#include <cairo.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/overlay/mxvoddocpagelabelview.h"

namespace {

// Returns the largest difference between two bytes at the same position, so 0 means identical
// images. Differing sizes give -1, which can't be taken for a match.
int MaxDiff(const mx::Image& a, const mx::Image& b) {
    if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight())
        return -1;
    // Cairo may hold back drawing, so both surfaces are flushed before their bytes are read
    // directly.
    cairo_surface_flush(a.surface());
    cairo_surface_flush(b.surface());
    const unsigned char* pa = cairo_image_surface_get_data(a.surface());
    const unsigned char* pb = cairo_image_surface_get_data(b.surface());
    const int s = cairo_image_surface_get_stride(a.surface());
    int worst = 0;
    for (int i = 0; i < a.pixelHeight() * s; ++i) worst = std::max(worst, std::abs(pa[i] - pb[i]));
    return worst;
}

mx::Image Plain(const std::function<void(cairo_t*)>& draw) {
    // The size matches the 200 by 150 view used in the tests, and a new ARGB32 surface starts
    // fully transparent.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 150);
    cairo_t* cr = cairo_create(s);
    draw(cr);
    cairo_destroy(cr);
    // Only the cairo context is destroyed here; the surface lives on in the returned image.
    return mx::Image::adopt(s, 1);
}

// Draws the view into an offscreen image at scale 1. The image has to be fetched while that
// context is still open.
mx::Image Overlay(MXVodDocPageLabelView& view) {
    mx::beginImageContext(view.frame().size, false, 1);
    view.draw(mx::currentContext());
    mx::Image img = mx::imageFromCurrentImageContext();
    mx::endImageContext();
    return img;
}

const mx::Color kRed{1, 0, 0, 1};

template <class T>
std::shared_ptr<T> Anno(int64_t type, int64_t id) {
    auto a = std::make_shared<T>();
    a->type = type;
    a->annoID = id;
    return a;
}

TEST(Overlay, DrawsThePageAnnotationsMapped) {
    struct Case {
        const char* name;
        double scale, offX, offY;
        std::function<void(MXVodDocPage&)> fill;
        // Null when the reference has to be drawn from the view's own pointer images.
        std::function<void(cairo_t*)> plain;
    } cases[] = {
        {"rectangle at 0.5 with offsets", 0.5, 10, 20,
         [](MXVodDocPage& p) {
             auto r = Anno<MXVodAnnoRect>(6, 1);
             // Positions map as value * scale + offset: x is 100 * 0.5 + 10 = 60 and y is 100 *
             // 0.5 + 20 = 70. Sizes and line widths are only scaled, giving 25 by 20 and a width
             // of 2.
             r->rect = {{100, 100}, {50, 40}};
             r->lineSize = 4;
             r->lineColor = kRed;
             p.storeAnno(r);
         },
         [](cairo_t* cr) {
             cairo_set_source_rgba(cr, 1, 0, 0, 1);
             cairo_set_line_width(cr, 2);
             cairo_rectangle(cr, 60, 70, 25, 20);
             cairo_stroke(cr);
         }},
        {"dash reset for the next line, colourless line in the colour before", 1, 0, 0,
         [](MXVodDocPage& p) {
             auto dashed = Anno<MXVodAnnoLineEx>(8, 1);
             dashed->lineType = 1;
             dashed->lineSize = 2;
             dashed->lineColor = kRed;
             dashed->startPoint = {10, 10};
             dashed->endPoint = {190, 10};
             p.storeAnno(dashed);
             // No lineColor is set, so the red of the dashed line must carry over, while its dash
             // pattern must not.
             auto solid = Anno<MXVodAnnoLine>(7, 2);
             solid->lineSize = 2;
             solid->startPoint = {10, 50};
             solid->endPoint = {190, 50};
             p.storeAnno(solid);
         },
         [](cairo_t* cr) {
             cairo_set_source_rgba(cr, 1, 0, 0, 1);
             cairo_set_line_width(cr, 2);
             const double dash[] = {3, 3};
             cairo_set_dash(cr, dash, 2, 0);
             cairo_move_to(cr, 10, 10);
             cairo_line_to(cr, 190, 10);
             cairo_stroke(cr);
             cairo_set_dash(cr, nullptr, 0, 0);
             cairo_move_to(cr, 10, 50);
             cairo_line_to(cr, 190, 50);
             cairo_stroke(cr);
         }},
        {"text of 20 at scale 1.5 in a 30-point font", 1.5, 0, 0,
         [](MXVodDocPage& p) {
             auto t = Anno<MXVodAnnoText>(4, 1);
             t->text = "Hi";
             t->fontSize = 20;
             t->textColor = mx::Color{0, 0, 1, 1};
             // The point is the top left of the text, at 10 * 1.5 = 15. Cairo places text by its
             // baseline, which is why the reference adds the font's ascent to y.
             t->point = {10, 10};
             p.storeAnno(t);
         },
         [](cairo_t* cr) {
             cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                                    CAIRO_FONT_WEIGHT_NORMAL);
             cairo_set_font_size(cr, 30);
             cairo_font_extents_t fe;
             cairo_font_extents(cr, &fe);
             cairo_set_source_rgba(cr, 0, 0, 1, 1);
             cairo_move_to(cr, 15, 15 + fe.ascent);
             cairo_show_text(cr, "Hi");
         }},
        {"pointers by their top-left, cross for 0 and arrow otherwise", 1, 5, 5,
         [](MXVodDocPage& p) {
             // pointType keeps its default here and selects the cross. The offset of 5 moves the
             // pointers to (15, 15) and (105, 65).
             auto cross = Anno<MXVodAnnoPointEx>(9, 1);
             cross->point = {10, 10};
             p.storeAnno(cross);
             auto arrow = Anno<MXVodAnnoPointEx>(9, 2);
             arrow->pointType = 1;
             arrow->point = {100, 60};
             p.storeAnno(arrow);
         },
         nullptr},
        {"free pen polyline and an ellipse", 1, 0, 0,
         [](MXVodDocPage& p) {
             auto pen = Anno<MXVodAnnoFreePenEx>(10, 1);
             pen->lineSize = 3;
             pen->lineColor = kRed;
             pen->points = {{10, 10}, {50, 80}, {120, 20}};
             p.storeAnno(pen);
             // Has no colour of its own either and takes the pen's red.
             auto e = Anno<MXVodAnnoCircle>(5, 2);
             e->lineSize = 2;
             e->rect = {{100, 50}, {80, 60}};
             p.storeAnno(e);
         },
         [](cairo_t* cr) {
             cairo_set_source_rgba(cr, 1, 0, 0, 1);
             cairo_set_line_width(cr, 3);
             cairo_move_to(cr, 10, 10);
             cairo_line_to(cr, 50, 80);
             cairo_line_to(cr, 120, 20);
             cairo_stroke(cr);
             cairo_set_line_width(cr, 2);
             cairo_save(cr);
             // The rectangle at (100, 50), 80 by 60, has its centre at (140, 80) and radii of 40
             // and 30.
             cairo_translate(cr, 140, 80);
             cairo_scale(cr, 40, 30);
             cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
             // Restored before the stroke, so the scaling shapes the path but doesn't distort the
             // line width.
             cairo_restore(cr);
             cairo_stroke(cr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view for each case keeps colour, dash and snapshot from leaking into the next one.
        MXVodDocPageLabelView view(mx::Rect{{0, 0}, {200, 150}});
        // The pointer case draws its reference from the view's images, so a missing arrow must
        // stop the test here rather than be compared.
        ASSERT_FALSE(view.arrowImage.empty());
        view.scaleX = view.scaleY = c.scale;
        view.offX = c.offX;
        view.offY = c.offY;
        auto page = std::make_shared<MXVodDocPage>();
        c.fill(*page);
        view.drawPage(page);
        const mx::Image got = Overlay(view);
        const mx::Image want = c.plain ? Plain(c.plain) : Plain([&](cairo_t* cr) {
            view.crossImage.drawAtPoint(cr, {15, 15});
            view.arrowImage.drawAtPoint(cr, {105, 65});
        });
        EXPECT_EQ(0, MaxDiff(got, want));
        EXPECT_EQ(0, MaxDiff(got, view.cacheImage));  // the snapshot is what was drawn
    }
}

TEST(Overlay, ArrowHeadSnapshotAndSingleMode) {
    MXVodDocPageLabelView view(mx::Rect{{0, 0}, {200, 150}});
    mx::Point p1, p2;
    // For a line ending at (100, 0), the two head points lie 8 back from the tip and 8 to either
    // side.
    view.arrowHead({0, 0}, {100, 0}, p1, p2);
    EXPECT_NEAR(92, p1.x, 1e-4);
    EXPECT_NEAR(-8, p1.y, 1e-4);
    EXPECT_NEAR(92, p2.x, 1e-4);
    EXPECT_NEAR(8, p2.y, 1e-4);
    view.scaleX = view.scaleY = 0.5;
    // At half scale the tip maps to 50 and the head shrinks to 4, so x is 50 - 4 = 46.
    view.arrowHead({0, 0}, {100, 0}, p1, p2);
    EXPECT_NEAR(46, p1.x, 1e-4);  // L = 4
    EXPECT_NEAR(-4, p1.y, 1e-4);
    view.scaleX = view.scaleY = 1;

    auto page = std::make_shared<MXVodDocPage>();
    auto r = Anno<MXVodAnnoRect>(6, 1);
    r->rect = {{10, 10}, {50, 50}};
    r->lineSize = 2;
    r->lineColor = kRed;
    page->storeAnno(r);
    view.drawPage(page);
    // Drawing is also what fills cacheImage, so this copy stands for the snapshot in the checks
    // below.
    const mx::Image first = Overlay(view);
    // A page without annotations clears the view and keeps the snapshot.
    view.drawPage(std::make_shared<MXVodDocPage>());
    const mx::Image empty = Overlay(view);
    EXPECT_EQ(0, MaxDiff(first, view.cacheImage));
    EXPECT_NE(0, MaxDiff(first, empty));

    // Single mode: a stepped pen is not drawn unless asked; the snapshot shows alone.
    view.isDrawingSingleAnno = true;
    auto pen = Anno<MXVodAnnoFreePenEx>(10, 2);
    pen->lineSize = 3;
    pen->lineColor = kRed;
    pen->points = {{100, 100}, {150, 120}};
    view.drawSomeSpecialAnnos(pen);
    // The current page is empty, so the rectangle seen here can only come from the snapshot.
    EXPECT_EQ(0, MaxDiff(first, Overlay(view)));
    // The pen isn't passed in again: the view kept it from the call above, and the flag alone
    // makes it appear. Once drawn, it becomes part of the snapshot.
    view.needDrawFreePenEx = true;
    const mx::Image withPen = Overlay(view);
    EXPECT_NE(0, MaxDiff(first, withPen));
    EXPECT_EQ(0, MaxDiff(withPen, view.cacheImage));

    // A replacement moves to the end of the drawing order.
    MXVodDocPage order;
    order.storeAnno(Anno<MXVodAnnoRect>(6, 1));
    order.storeAnno(Anno<MXVodAnnoRect>(6, 2));
    // Storing id 1 again replaces the first entry instead of adding a second, so the order is "2",
    // "1" and not "1", "2", "1".
    order.storeAnno(Anno<MXVodAnnoRect>(6, 1));
    EXPECT_EQ((std::vector<std::string>{"2", "1"}), order.annoOrder);
    // Erasing must take the id out of the order as well, leaving no entry for an annotation that
    // is gone.
    order.eraseAnno("2");
    EXPECT_EQ((std::vector<std::string>{"1"}), order.annoOrder);
}

}  // namespace
