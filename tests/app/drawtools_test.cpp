#include <cairo.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/draw/vantudrawingtool.h"
#include "app/kit/draw/image.h"
#include "app/kit/store/appdirs.h"

namespace {

using mx::Point;

// The largest difference of any channel between two images of one size (-1: sizes differ).
int MaxDiff(const mx::Image& a, const mx::Image& b) {
    if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight())
        return -1;
    cairo_surface_flush(a.surface());
    cairo_surface_flush(b.surface());
    const unsigned char* pa = cairo_image_surface_get_data(a.surface());
    const unsigned char* pb = cairo_image_surface_get_data(b.surface());
    const int sa = cairo_image_surface_get_stride(a.surface());
    const int sb = cairo_image_surface_get_stride(b.surface());
    int worst = 0;
    for (int y = 0; y < a.pixelHeight(); ++y)
        for (int x = 0; x < a.pixelWidth() * 4; ++x)
            worst = std::max(worst, std::abs(pa[y * sa + x] - pb[y * sb + x]));
    return worst;
}

// What a tool draws on a 200 x 120 page at scale 2 over a grey ground.
mx::Image ToolPicture(VantuDrawingTool& tool) {
    mx::beginImageContext({200, 120}, false, 2);
    cairo_t* cr = mx::currentContext();
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    cairo_paint(cr);
    tool.draw();
    mx::Image img = mx::imageFromCurrentImageContext();
    mx::endImageContext();
    return img;
}

// The same shape with plain Cairo calls.
mx::Image PlainPicture(const std::function<void(cairo_t*)>& draw) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 240);
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, 2, 2);
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    cairo_paint(cr);
    draw(cr);
    cairo_destroy(cr);
    return mx::Image::adopt(s, 2);
}

template <class T>
std::unique_ptr<T> Shape(Point a, Point b, mx::Color color, double width, double alpha) {
    auto t = std::make_unique<T>();
    t->lineColor = color;
    t->lineWidth = width;
    t->lineAlpha = alpha;
    t->setInitialPoint(a);
    t->moveFromPoint(a, b);
    return t;
}

TEST(DrawingTools, HitsAndGeometry) {
    VantuDrawingPenTool pen;
    pen.setInitialPoint({0, 0});
    pen.moveFromPoint({0, 0}, {10, 0});
    pen.moveFromPoint({10, 0}, {10, 10});
    EXPECT_EQ((std::vector<Point>{{0, 0}, {10, 0}, {10, 0}, {10, 10}}), pen.pointAry);
    EXPECT_FALSE(pen.isContaintPoint({-8, 8}));
    EXPECT_TRUE(pen.isContaintPoint({3, 3}));
    pen.reGetPath(2);
    ASSERT_EQ(3u, pen.path().size());
    EXPECT_EQ((Point{0, 0}), pen.path()[0].from);
    EXPECT_EQ((Point{20, 0}), pen.path()[0].to);
    EXPECT_EQ((Point{20, 20}), pen.path()[2].to);
    EXPECT_EQ(4u, pen.pointAry.size());
    EXPECT_EQ(1.0f, pen.tScale);
    pen.tScale = 0;
    pen.reGetPath(3);  // refused: no division by the scale
    EXPECT_EQ((Point{20, 20}), pen.path()[2].to);

    auto line = Shape<VantuDrawingLineTool>({0, 0}, {100, 0}, {}, 1, 1);
    struct Hit {
        VantuDrawingTool* tool;
        Point q;
        bool hits;
    };
    auto rect = Shape<VantuDrawingRectangleTool>({100, 100}, {50, 50}, {}, 1, 1);
    auto ellipse = Shape<VantuDrawingEllipseTool>({0, 0}, {100, 50}, {}, 1, 1);
    auto same = Shape<VantuDrawingLineTool>({5, 5}, {5, 5}, {}, 1, 1);
    auto flat = Shape<VantuDrawingEllipseTool>({0, 0}, {100, 1}, {}, 1, 1);
    auto huge = Shape<VantuDrawingRectangleTool>({-1e300, -1e300}, {1e300, 1e300}, {}, 1, 1);
    const Hit hits[] = {
        {line.get(), {50, 9}, true},      {line.get(), {50, 10}, false},
        {line.get(), {300, 5}, true},     {rect.get(), {48, 75}, true},
        {rect.get(), {75, 52}, true},     {rect.get(), {75, 75}, false},
        {rect.get(), {30, 75}, false},    {ellipse.get(), {100, 25}, true},
        {ellipse.get(), {50, 25}, false}, {same.get(), {5, 5}, false},
        {flat.get(), {100, 0}, false},    {huge.get(), {0, 0}, false},
    };
    for (const Hit& h : hits)
        EXPECT_EQ(h.hits, h.tool->isContaintPoint(h.q)) << h.q.x << "," << h.q.y;
    EXPECT_FALSE(std::isnan(pointDis({1e300, 1e300}, {0, 0}, {1, 1})));

    auto arrow = Shape<VantuDrawingLineTool>({0, 0}, {100, 0}, {}, 1, 1);
    Point l, r;
    arrow->arrowBarbs(l, r);
    EXPECT_NEAR(92, l.x, 1e-4);
    EXPECT_NEAR(-8, l.y, 1e-4);
    EXPECT_NEAR(92, r.x, 1e-4);
    EXPECT_NEAR(8, r.y, 1e-4);

    VantuDrawingWordTool word;
    word.setInitialPoint({10, 20});
    word.moveFromPoint({10, 20}, {50, 30});
    word.reGetPath(2);
    EXPECT_EQ((mx::Rect{{20, 40}, {100, 60}}), word.drawRect);
    EXPECT_TRUE(word.isContaintPoint({25, 45}));
    VantuDrawingPointTool point;
    point.setInitialPoint({10, 10});
    EXPECT_TRUE(point.isContaintPoint({39, 39}));
    EXPECT_FALSE(point.isContaintPoint({40, 10}));
    EXPECT_FALSE(VantuDrawingCleanTool().isContaintPoint({0, 0}));
}

TEST(DrawingTools, EachDrawsAsPlainCairoDoes) {
    const mx::Color red{1, 0, 0, 1}, blue{0, 0, 1, 1};
    struct Case {
        const char* name;
        std::function<std::unique_ptr<VantuDrawingTool>()> make;
        std::function<void(cairo_t*)> plain;
    } cases[] = {
        {"rectangle",
         [&] {
             return Shape<VantuDrawingRectangleTool>({20, 10}, {120, 60}, red, 3, 1);
         },
         [](cairo_t* cr) {
             cairo_set_source_rgba(cr, 1, 0, 0, 1);
             cairo_set_line_width(cr, 3);
             cairo_rectangle(cr, 20, 10, 100, 50);
             cairo_stroke(cr);
         }},
        {"filled rectangle at half alpha",
         [&] {
             auto t = Shape<VantuDrawingRectangleTool>({20, 10}, {120, 60}, blue, 3, 0.5);
             t->fill = true;
             return std::unique_ptr<VantuDrawingTool>(std::move(t));
         },
         [](cairo_t* cr) {
             cairo_set_source_rgba(cr, 0, 0, 1, 0.5);
             cairo_rectangle(cr, 20, 10, 100, 50);
             cairo_fill(cr);
         }},
        {"ellipse",
         [&] {
             return Shape<VantuDrawingEllipseTool>({20, 10}, {120, 60}, red, 2, 1);
         },
         [](cairo_t* cr) {
             cairo_save(cr);
             cairo_translate(cr, 70, 35);
             cairo_scale(cr, 50, 25);
             cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
             cairo_restore(cr);
             cairo_set_source_rgba(cr, 1, 0, 0, 1);
             cairo_set_line_width(cr, 2);
             cairo_stroke(cr);
         }},
        {"dashed line",
         [&] {
             auto t = Shape<VantuDrawingLineTool>({10, 10}, {190, 100}, red, 4, 1);
             t->lineType = 1;
             return std::unique_ptr<VantuDrawingTool>(std::move(t));
         },
         [](cairo_t* cr) {
             const double dash[] = {10, 5};
             cairo_set_dash(cr, dash, 2, 0);
             cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
             cairo_set_line_width(cr, 4);
             cairo_set_source_rgba(cr, 1, 0, 0, 1);
             cairo_move_to(cr, 10, 10);
             cairo_line_to(cr, 190, 100);
             cairo_stroke(cr);
         }},
        {"arrow",
         [&] {
             auto t = Shape<VantuDrawingLineTool>({10, 50}, {110, 50}, blue, 2, 1);
             t->lineType = 2;
             return std::unique_ptr<VantuDrawingTool>(std::move(t));
         },
         [](cairo_t* cr) {
             cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
             cairo_set_line_width(cr, 2);
             cairo_set_source_rgba(cr, 0, 0, 1, 1);
             cairo_move_to(cr, 10, 50);
             cairo_line_to(cr, 110, 50);
             cairo_move_to(cr, 102, 58);
             cairo_line_to(cr, 110, 50);
             cairo_move_to(cr, 102, 42);
             cairo_line_to(cr, 110, 50);
             cairo_stroke(cr);
         }},
        {"pen at half alpha",
         [&] {
             auto t = std::make_unique<VantuDrawingPenTool>();
             t->lineColor = red;
             t->lineWidth = 6;
             t->lineAlpha = 0.5;
             t->setInitialPoint({10, 10});
             t->moveFromPoint({10, 10}, {100, 10});
             t->moveFromPoint({100, 10}, {100, 100});
             return std::unique_ptr<VantuDrawingTool>(std::move(t));
         },
         [](cairo_t* cr) {
             // One layer, so the pieces' overlap is not darker.
             cairo_push_group(cr);
             cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
             cairo_set_line_width(cr, 6);
             cairo_set_source_rgba(cr, 1, 0, 0, 1);
             cairo_move_to(cr, 10, 10);
             cairo_line_to(cr, 100, 10);
             cairo_move_to(cr, 100, 10);
             cairo_line_to(cr, 100, 100);
             cairo_stroke(cr);
             cairo_pop_group_to_source(cr);
             cairo_paint_with_alpha(cr, 0.5);
         }},
        {"eraser",
         [&] {
             auto t = std::make_unique<VantuDrawingEraserTool>();
             t->lineWidth = 10;
             t->setInitialPoint({20, 20});
             t->moveFromPoint({20, 20}, {150, 90});
             return std::unique_ptr<VantuDrawingTool>(std::move(t));
         },
         [](cairo_t* cr) {
             cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
             cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
             cairo_set_line_width(cr, 10);
             cairo_move_to(cr, 20, 20);
             cairo_line_to(cr, 150, 90);
             cairo_stroke(cr);
         }},
        {"word, wrapped, last line cut",
         [&] {
             auto t = std::make_unique<VantuDrawingWordTool>();
             t->lineColor = blue;
             t->lineAlpha = 1;
             t->fontSize = 20;
             t->drawString = "Hello wide world";
             t->drawRect = {{10, 10}, {110, 50}};
             return std::unique_ptr<VantuDrawingTool>(std::move(t));
         },
         [](cairo_t* cr) {
             cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                                    CAIRO_FONT_WEIGHT_NORMAL);
             cairo_set_font_size(cr, 20);
             cairo_font_extents_t fe;
             cairo_font_extents(cr, &fe);
             cairo_set_source_rgba(cr, 0, 0, 1, 1);
             // "Hello wide" fits 110 points; "world" would start below the box's bottom.
             cairo_move_to(cr, 10, 10 + fe.ascent);
             cairo_show_text(cr, "Hello wide");
             if (10 + 2 * fe.height <= 60) {
                 cairo_move_to(cr, 10, 10 + fe.height + fe.ascent);
                 cairo_show_text(cr, "world");
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tool = c.make();
        EXPECT_EQ(0, MaxDiff(ToolPicture(*tool), PlainPicture(c.plain)));
    }
}

TEST(DrawingTools, PicturesByName) {
    const mx::Image mouse = mx::Image::fromFile(mx::AppDirs::resources() + "/mouse.png");
    const mx::Image handle = mx::Image::fromFile(mx::AppDirs::resources() + "/movehandle_n.png");
    ASSERT_FALSE(mouse.empty());
    ASSERT_FALSE(handle.empty());
    for (int type : {0, 1}) {
        VantuDrawImageTool tool;
        tool.imgType = type;
        tool.setInitialPoint({30, 40});
        const mx::Image& want = type ? handle : mouse;
        EXPECT_EQ(0, MaxDiff(ToolPicture(tool), PlainPicture([&](cairo_t* cr) {
                                 want.drawAtPoint(cr, {30, 40});
                             })))
            << type;
    }
    const mx::Image arrow =
        mx::Image::fromFile(mx::AppDirs::resources() + "/Kelvara.bundle/arrow@2x.png");
    EXPECT_EQ(2, arrow.scale());
    EXPECT_EQ((mx::Size{30, 30}), arrow.size());
}

}  // namespace
