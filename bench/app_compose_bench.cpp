// Annotation drawing on Cairo: a batch of 100 mixed annotations composed into a picture page by
// the compositor (XML read, tools made, drawn over the page, the result taken) on 800 x 600 and
// 1920 x 1080 pages, beside plain Cairo drawing the same shapes over the same page and taking
// the result; and the overlay's all-annotation pass over 1,000 annotations (its pass draws the
// view and then its snapshot), beside plain Cairo drawing the same shapes once.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <memory>
#include <string>

#include "app/compose/vodcreatedoc.h"
#include "app/kit/loop/runloop.h"
#include "app/overlay/mxvoddocpagelabelview.h"

namespace {

// Shape i of a batch: kinds cycle through rectangle, ellipse, line, dashed line, pen, text.
struct Shape {
    // The remainder of the shape's index divided by 6, which selects the case in BatchXml,
    // PlainShape and ThousandAnnos. All three must agree on its meaning.
    int kind;
    double x0, y0, x1, y1;
};

// Steps of 37 and 53 are wrapped so that the 100 x 60 box stays inside the page, which needs w
// above 120 and h above 90. For i = 20 on 800 x 600, x is 740 mod 680 + 10 = 70 and y is 1060 mod
// 510 + 10 = 50, giving kind 2 from (70, 50) to (170, 110).
Shape ShapeAt(int i, double w, double h) {
    const double x = std::fmod(i * 37.0, w - 120) + 10, y = std::fmod(i * 53.0, h - 90) + 10;
    return {i % 6, x, y, x + 100, y + 60};
}

std::string BatchXml(int n, double w, double h) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><module name=\"annotation\">";
    for (int i = 0; i < n; ++i) {
        const Shape s = ShapeAt(i, w, h);
        // One corner goes out as a p element and the opposite one as ep. to_string on a double
        // writes six decimals, so 70 becomes 70.000000.
        const std::string p = "<p>" + std::to_string(s.x0) + "," + std::to_string(s.y0) + "</p>";
        const std::string ep = "<ep>" + std::to_string(s.x1) + "," + std::to_string(s.y1) + "</ep>";
        const std::string id = " id=\"" + std::to_string(i) + "\"";
        switch (s.kind) {
            case 0:
                xml += "<command type=\"6\"" + id + " linesize=\"2\" color=\"#FF0000,1\">" + p +
                       ep + "</command>";
                break;
            case 1:
                xml += "<command type=\"5\"" + id + " linesize=\"2\" color=\"#00FF00,1\">" + p +
                       ep + "</command>";
                break;
            case 2:
                // Style 2 is paired with the arrow-headed line of PlainShape, and style 1 in the
                // next case with its dashed line.
                xml += "<command type=\"8\"" + id +
                       " linesize=\"3\" style=\"2\" color=\"#0000FF,1\">" + p + ep + "</command>";
                break;
            case 3:
                xml += "<command type=\"8\"" + id +
                       " linesize=\"3\" style=\"1\" color=\"#0000FF,1\">" + p + ep + "</command>";
                break;
            case 4:
                // The pen takes its path from three p points and no ep: down from the top left to
                // the middle of the bottom edge, then up to the top right, a V as in PlainShape.
                xml += "<command type=\"2\"" + id + " linesize=\"4\" color=\"#FF00FF,0\">" + p +
                       "<p>" + std::to_string(s.x0 + 50) + "," + std::to_string(s.y1) + "</p>" +
                       ep.substr(0, 0) + "<p>" + std::to_string(s.x1) + "," + std::to_string(s.y0) +
                       "</p></command>";
                break;
            default:
                // The second p is a fixed 100,40 and not the shape's far corner. The text and the
                // size 16 match what PlainShape draws.
                xml += "<command type=\"4\"" + id +
                       " fontsize=\"16\" color=\"#000000,1\" text=\"Note " + std::to_string(i) +
                       "\">" + p + "<p>100,40</p></command>";
                break;
        }
    }
    return xml + "</module>";
}

void PlainShape(cairo_t* cr, const Shape& s, int i) {
    // Drops any path left by the shape before, which would otherwise be stroked again in this
    // shape's colour.
    cairo_new_path(cr);
    switch (s.kind) {
        case 0:
            cairo_set_source_rgb(cr, 1, 0, 0);
            cairo_set_line_width(cr, 2);
            cairo_rectangle(cr, s.x0, s.y0, s.x1 - s.x0, s.y1 - s.y0);
            cairo_stroke(cr);
            break;
        case 1:
            cairo_set_source_rgb(cr, 0, 1, 0);
            cairo_set_line_width(cr, 2);
            // A unit circle is stretched to the box, here to radii of 50 and 30. The restore comes
            // before the stroke because the path survives it while the scale does not; stroked
            // under the scale, the line of width 2 would swell to 100 across and 60 down.
            cairo_save(cr);
            cairo_translate(cr, (s.x0 + s.x1) / 2, (s.y0 + s.y1) / 2);
            cairo_scale(cr, (s.x1 - s.x0) / 2, (s.y1 - s.y0) / 2);
            cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
            cairo_restore(cr);
            cairo_stroke(cr);
            break;
        case 2:
        case 3: {
            cairo_set_source_rgb(cr, 0, 0, 1);
            cairo_set_line_width(cr, 3);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            const double dash[] = {10, 5};
            // A dash count of 0 means a solid line, so kind 2 passes no pattern and kind 3 passes
            // 10 on, 5 off.
            cairo_set_dash(cr, s.kind == 3 ? dash : nullptr, s.kind == 3 ? 2 : 0, 0);
            cairo_move_to(cr, s.x0, s.y0);
            cairo_line_to(cr, s.x1, s.y1);
            // The head is two short diagonals that end at the tip. Their offsets of 8 are fixed
            // and do not turn with the line, and they join the same path, so one stroke draws it
            // all.
            if (s.kind == 2) {
                cairo_move_to(cr, s.x1 - 8, s.y1 - 8);
                cairo_line_to(cr, s.x1, s.y1);
                cairo_move_to(cr, s.x1 - 8, s.y1 + 8);
                cairo_line_to(cr, s.x1, s.y1);
            }
            cairo_stroke(cr);
            // The dash pattern stays in the context after a stroke, so it is cleared here to keep
            // the following shapes solid.
            cairo_set_dash(cr, nullptr, 0, 0);
            break;
        }
        case 4:
            cairo_set_source_rgb(cr, 1, 0, 1);
            cairo_set_line_width(cr, 4);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_move_to(cr, s.x0, s.y0);
            cairo_line_to(cr, s.x0 + 50, s.y1);
            cairo_line_to(cr, s.x1, s.y0);
            cairo_stroke(cr);
            break;
        default: {
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                                   CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(cr, 16);
            cairo_font_extents_t fe;
            cairo_font_extents(cr, &fe);
            // Cairo places text by its baseline. Adding the ascent puts the top of the line at y0,
            // and the extents must be read after the font and size are set, as they depend on
            // both.
            cairo_move_to(cr, s.x0, s.y0 + fe.ascent);
            const std::string text = "Note " + std::to_string(i);
            cairo_show_text(cr, text.c_str());
            break;
        }
    }
}

mx::Image WhitePage(double w, double h) {
    mx::Image img = mx::Image::blank({w, h}, 1);
    cairo_t* cr = cairo_create(img.surface());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Destroying the context drops only its own reference to the surface, so the painted pixels
    // stay with the image.
    cairo_destroy(cr);
    return img;
}

void BM_Compose_Compositor(benchmark::State& state) {
    mx::RunLoop::main();
    const double w = static_cast<double>(state.range(0)), h = static_cast<double>(state.range(1));
    const std::string xml = BatchXml(100, w, h);
    const mx::Image page = WhitePage(w, h);
    VodCreateDoc doc;
    // The cast to int comes first so that the text reads 800 and not 800.000000.
    const std::map<std::string, std::string> info{{"width", std::to_string(int(w))},
                                                  {"height", std::to_string(int(h))}};
    for (auto _ : state) {
        // The page is handed in again on every pass, ahead of the annotations that are composed
        // over it.
        doc.addDocInfo(info, page);
        doc.addAnnotaion("1", xml);
        benchmark::DoNotOptimize(doc.mCurrentImage.surface());
        // Running the loop here counts the hand-over in the measured time and keeps queued work
        // from piling up from one pass to the next.
        mx::RunLoop::main().runDue();  // the queued hand-over
    }
}

void BM_Compose_PlainCairo(benchmark::State& state) {
    const double w = static_cast<double>(state.range(0)), h = static_cast<double>(state.range(1));
    const mx::Image page = WhitePage(w, h);
    for (auto _ : state) {
        // A new surface for each pass, so its creation and release are timed together with the
        // page copy and the 100 shapes. Only the white page is made beforehand.
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w),
                                                        static_cast<int>(h));
        cairo_t* cr = cairo_create(s);
        cairo_set_source_surface(cr, page.surface(), 0, 0);
        cairo_paint(cr);
        for (int i = 0; i < 100; ++i) PlainShape(cr, ShapeAt(i, w, h), i);
        cairo_destroy(cr);
        // Cairo requires a flush before the pixels are read directly, so that any pending drawing
        // has reached them.
        cairo_surface_flush(s);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
        cairo_surface_destroy(s);
    }
}

// Builds the annotation objects directly, with no XML involved, from the same ShapeAt geometry as
// the plain side. A thousand shapes are 166 full rounds of six and four more, so kinds 0 to 3
// occur 167 times and kinds 4 and 5 occur 166 times.
std::shared_ptr<MXVodDocPage> ThousandAnnos(double w, double h) {
    auto page = std::make_shared<MXVodDocPage>();
    for (int i = 0; i < 1000; ++i) {
        const Shape s = ShapeAt(i, w, h);
        if (s.kind == 0 || s.kind == 1) {
            std::shared_ptr<MXVodAnnoBase> a;
            if (s.kind == 0) {
                auto r = std::make_shared<MXVodAnnoRect>();
                // The rectangle holds an origin and a size, so the far corner is turned into a
                // difference: always 100 by 60.
                r->rect = {{s.x0, s.y0}, {s.x1 - s.x0, s.y1 - s.y0}};
                r->lineSize = 2;
                r->lineColor = mx::Color{1, 0, 0, 1};
                a = r;
            } else {
                auto c = std::make_shared<MXVodAnnoCircle>();
                c->rect = {{s.x0, s.y0}, {s.x1 - s.x0, s.y1 - s.y0}};
                c->lineSize = 2;
                c->lineColor = mx::Color{0, 1, 0, 1};
                a = c;
            }
            a->type = s.kind == 0 ? 6 : 5;
            a->annoID = i;
            page->storeAnno(a);
        } else if (s.kind == 2 || s.kind == 3) {
            auto l = std::make_shared<MXVodAnnoLineEx>();
            l->type = 8;
            l->annoID = i;
            l->lineSize = 3;
            l->lineType = s.kind == 2 ? 2 : 1;
            l->lineColor = mx::Color{0, 0, 1, 1};
            l->startPoint = {s.x0, s.y0};
            l->endPoint = {s.x1, s.y1};
            page->storeAnno(l);
        } else if (s.kind == 4) {
            auto p = std::make_shared<MXVodAnnoFreePenEx>();
            // The pen has type 10 here, while BatchXml writes its pen as type 2.
            p->type = 10;
            p->annoID = i;
            p->lineSize = 4;
            p->lineColor = mx::Color{1, 0, 1, 1};
            p->points = {{s.x0, s.y0}, {s.x0 + 50, s.y1}, {s.x1, s.y0}};
            page->storeAnno(p);
        } else {
            auto t = std::make_shared<MXVodAnnoText>();
            t->type = 4;
            t->annoID = i;
            t->fontSize = 16;
            t->textColor = mx::Color{0, 0, 0, 1};
            t->text = "Note " + std::to_string(i);
            t->point = {s.x0, s.y0};
            page->storeAnno(t);
        }
    }
    return page;
}

void BM_OverlayAll1000_Overlay(benchmark::State& state) {
    mx::RunLoop::main();
    MXVodDocPageLabelView view(mx::Rect{{0, 0}, {800, 600}});
    // The page is built and given to the view before the loop, so only the drawing pass is timed.
    view.drawPage(ThousandAnnos(800, 600));
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 800, 600);
    cairo_t* cr = cairo_create(s);
    for (auto _ : state) {
        view.drawAllAnnos(cr);
        cairo_surface_flush(s);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

void BM_OverlayAll1000_PlainCairo(benchmark::State& state) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 800, 600);
    cairo_t* cr = cairo_create(s);
    for (auto _ : state) {
        cairo_save(cr);
        // One surface serves all passes, so it is wiped to transparent first, or the shapes would
        // gather on top of the last pass. The restore then brings back the normal operator; with
        // CLEAR still set, the shapes would erase instead of draw.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_restore(cr);
        for (int i = 0; i < 1000; ++i) PlainShape(cr, ShapeAt(i, 800, 600), i);
        cairo_surface_flush(s);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

}  // namespace

// The two arguments are the page's width and height. The number and size of the shapes stay the
// same, while the pixels grow from 480,000 to 2,073,600, about 4.3 times, so a rise in time
// between the sizes comes mainly from handling the page.
BENCHMARK(BM_Compose_Compositor)
    ->Args({800, 600})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compose_PlainCairo)
    ->Args({800, 600})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayAll1000_Overlay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayAll1000_PlainCairo)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
