// The page kit: reading a 5 MB page into the null renderer, tesselating circles and glyph-like
// outlines at three scales (with the mesh-cache bytes each band keeps), one 1024 x 768 frame of a
// 500-shape page and of a 200-object page with clip layers and host polygons on llvmpipe, each
// beside cairo filling the same paths (under the same clips) at the same size, a 1000-frame
// timeline stepped, and the region of a named 50-shape object cold and cached.
#include <GLES/gl.h>
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "pages/kit/base/swffile.h"
#include "pages/kit/bitmap/bitmaploaders.h"
#include "pages/kit/instance/spriteinstance.h"
#include "pages/kit/movie/kit.h"
#include "pages/kit/movie/moviedefimpl.h"
#include "pages/kit/render/nullrender.h"
#include "pages/kit/render/texturerecycler.h"
#include "pages/kit/shape/shape.h"
#include "pages/kit/text/font.h"
#include "pages/kit/text/fontlib.h"
#include "pages_bench.h"
#include "support/glstand.h"

namespace {

using pagesbench::Bytes;
using pagesbench::MakeSwf;
using pagesbench::PageJpeg;

// The loader turns the bytes given to create_movie_mem into a swf_file through this callback, so
// the benches below that load a movie call it first. The swf_file is made with new and handed to
// the kit.
void InstallOpeners() {
    swfkit::register_file_opener_callback_mem(
        [](int len, void* d) { return new swfkit::swf_file(d, len); });
}

// A closed outline of n quadratic arcs around (cx, cy), radius r with a wobble of w.
std::string Outline(float cx, float cy, float r, int n, float w, bool reverse) {
    // The path starts at angle 0, the point (cx + r, cy), and its last curve ends there again in
    // both directions, so "close" can stay false. Fill 1 belongs to one side of a directed line,
    // which is why a ring's inner outline is drawn with reverse set: its fill side turns outward
    // and leaves a hole.
    std::ostringstream s;
    // Coordinates are rounded to whole units, 20 to a pixel. The start and the last end point come
    // from the same radius at angles a full turn apart, so they round to the same place.
    auto at = [&](float a, float rr) {
        return std::make_pair(int(std::lround(cx + rr * cosf(a))),
                              int(std::lround(cy + rr * sinf(a))));
    };
    auto p0 = at(0, r);
    s << "{\"path\":{\"fill1\":1,\"close\":false,\"points\":[[" << p0.first << "," << p0.second
      << "]],\"curves\":[";
    for (int i = 0; i < n; i++) {
        // Reverse walks the arcs from n - 1 down to 0. With n = 8 the first arc then runs from
        // angle 0 back to 315 degrees, and the last one, k = 0, ends at 0.
        int k = reverse ? n - 1 - i : i;
        float a0 = 2 * float(M_PI) * k / n;
        float a1 = 2 * float(M_PI) * (k + (reverse ? 0 : 1)) / n;
        float am = 2 * float(M_PI) * (k + 0.5f) / n;
        // Only the control points wobble, inward on even arcs and outward on odd ones, while the
        // arc ends stay at radius r. An even n keeps the alternation going across the seam.
        float rr = r + (i % 2 ? w : -w);
        // Dividing by cos(pi / n) puts the control point where the tangents at the two arc ends
        // meet, so with no wobble the joints are smooth. For r = 2000 and n = 8 that is about
        // 2165, and the middle of the curve lies near 2006, within half a percent of a true
        // circle.
        auto c = at(am, rr / cosf(float(M_PI) / n));
        auto e = at(reverse ? a0 : a1, r);
        s << (i ? "," : "") << "[" << c.first << "," << c.second << "," << e.first << ","
          << e.second << "]";
    }
    s << "]}}";
    return s.str();
}

// The paths share one record list and one solid fill, the style that "fill1":1 in Outline picks,
// so a ring's two outlines make one shape. The rgba text goes into the JSON as it is and has to be
// a complete array such as [10,20,30,255].
std::string ShapeTag(int id, const std::vector<std::string>& paths, const std::string& rgba) {
    std::string r;
    for (const std::string& p : paths) r += (r.empty() ? "" : ",") + p;
    return "{\"type\":\"shape\",\"code\":32,\"id\":" + std::to_string(id) +
           ",\"bound\":[0,0,0,0],\"fills\":[{\"solid\":" + rgba + "}],\"records\":[" + r + "]}";
}

// Builds a one-frame page. The frame is x min, x max, y min, y max in twentieths of a pixel, so
// 1024 x 768 becomes 0, 20480, 0, 15360. At least one tag is needed, because the comma before
// showframe is written regardless.
std::string PageOf(const std::vector<std::string>& tags, int w_px, int h_px) {
    std::string t;
    for (const std::string& s : tags) t += (t.empty() ? "" : ",") + s;
    return "{\"frame\":[0," + std::to_string(w_px * 20) + ",0," + std::to_string(h_px * 20) +
           "],\"tags\":[" + t + ",{\"type\":\"showframe\"},{\"type\":\"end\"}]}";
}

// 500 shapes over a 1024 x 768 page: circles and glyph-like rings, random colours.
const Bytes& FivehundredShapePage() {
    // Built at the first call and kept for the process, so the kit and cairo benches draw exactly
    // the same shapes. The tags only define the shapes and place none, which is why those benches
    // walk the character table instead of displaying a movie instance.
    static const Bytes page = [] {
        // The seed is fixed, so repeated runs with the same standard library see the same page.
        // Adding, dropping or reordering a draw changes the shapes that follow and makes earlier
        // timings incomparable.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> ux(0, 1024 * 20), uy(0, 768 * 20), ur(200, 2400);
        std::uniform_int_distribution<int> uc(0, 255);
        std::vector<std::string> tags;
        for (int i = 1; i <= 500; i++) {
            float cx = ux(rng), cy = uy(rng), r = ur(rng);
            std::string rgba = "[" + std::to_string(uc(rng)) + "," + std::to_string(uc(rng)) + "," +
                               std::to_string(uc(rng)) + ",255]";
            std::vector<std::string> paths = {Outline(cx, cy, r, 8, 0, false)};
            // Odd ids become rings, an outer outline of 24 arcs wobbling by 8 percent and a
            // reversed inner one at half the radius. Even ids keep the 8-arc circle, giving 250 of
            // each.
            if (i % 2)
                paths = {Outline(cx, cy, r, 24, r * 0.08f, false),
                         Outline(cx, cy, r * 0.5f, 12, 0, true)};
            tags.push_back(ShapeTag(i, paths, rgba));
        }
        return MakeSwf(PageOf(tags, 1024, 768));
    }();
    return page;
}

// About 5 MB: many-edged outlines repeated.
const Bytes& FiveMegabytePage() {
    static const Bytes page = [] {
        std::vector<std::string> tags;
        // The size comes from 1250 shapes of two 400-arc outlines, a million curves in all. The
        // radii grow with i, so no two shapes carry the same coordinates.
        for (int i = 1; i <= 1250; i++) {
            tags.push_back(ShapeTag(i,
                                    {Outline(10000, 8000, 3000 + i, 400, 150, false),
                                     Outline(10000, 8000, 1500 + i, 400, 80, true)},
                                    "[10,20,30,255]"));
        }
        return MakeSwf(PageOf(tags, 1024, 768));
    }();
    return page;
}

void BM_ReadMovie(benchmark::State& state) {
    InstallOpeners();
    swfkit::render_handler_null null_render;
    null_render.set_recording(false);
    // The handler is a global pointer to an object on this stack frame, so it is set before the
    // movie loads and reset to null before the function returns.
    swfkit::set_render_handler(&null_render);
    // The copy gives create_movie_mem a buffer it can take as non-const. It is made outside the
    // loop and costs the timing nothing.
    Bytes page = FiveMegabytePage();
    for (auto _ : state) {
        swfkit::movie_def_impl* m = swfkit::create_movie_mem(page.data(), int(page.size()));
        benchmark::DoNotOptimize(m->get_character_count());
        // Giving up the movie belongs to the timed work, so the figure covers load and release
        // together.
        m->drop_ref();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
    state.counters["page_bytes"] = double(page.size());
    swfkit::set_render_handler(nullptr);
}
BENCHMARK(BM_ReadMovie)->Unit(benchmark::kMillisecond);

// Tesselation of one shape at scale 0.1, 1 and 10 (kind 0: a circle of 8 arcs, 1: a glyph-like
// ring of 24 + 12 arcs); edges per second of the curves flattened, mesh bytes of the band.
void BM_Tesselate(benchmark::State& state) {
    InstallOpeners();
    swfkit::render_handler_null null_render;
    swfkit::set_render_handler(&null_render);
    const bool glyph = state.range(0) == 1;
    // Benchmark arguments are integers, so the scale is passed times ten: 1, 10 and 100 stand for
    // 0.1, 1 and 10.
    const float scale = state.range(1) / 10.0f;
    std::vector<std::string> paths = {Outline(0, 0, 2000, 8, 0, false)};
    if (glyph)
        paths = {Outline(0, 0, 2000, 24, 160, false), Outline(0, 0, 1000, 12, 0, true)};
    Bytes page = MakeSwf(PageOf({ShapeTag(1, paths, "[0,0,0,255]")}, 400, 400));
    swfkit::movie_def_impl* m = swfkit::create_movie_mem(page.data(), int(page.size()));
    auto* sh = dynamic_cast<swfkit::shape_character_def*>(m->get_character_def(1));
    swfkit::matrix mat;
    mat.concatenate_scale(scale);
    // The tolerance follows from the scale through mesh_tolerance, and the scale affects the mesh
    // only by this value: the shape itself stays in its own units.
    const float tolerance = 0.75f * swfkit::mesh_tolerance(mat, 1.0f);
    size_t edges = 0;
    // Counted once from the parsed shape, over all its paths: 8 curves for the circle, 24 + 12 =
    // 36 for the ring. The items rate is this count times the iterations.
    for (const swfkit::path& p : sh->paths()) edges += p.m_edges.size();
    size_t bytes = 0;
    for (auto _ : state) {
        // Building the mesh_set directly goes round the shape's display cache, so each iteration
        // tesselates from scratch. Its destruction at the end of the iteration is timed too.
        swfkit::mesh_set ms(sh, tolerance);
        bytes = ms.byte_size();
        benchmark::DoNotOptimize(ms.meshes().data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(edges));
    state.counters["mesh_bytes"] = double(bytes);
    state.counters["edges"] = double(edges);
    // The shape pointer was borrowed from the movie, so the movie is released only after its last
    // use.
    m->drop_ref();
    swfkit::set_render_handler(nullptr);
}
BENCHMARK(BM_Tesselate)->ArgsProduct({{0, 1}, {1, 10, 100}})->ArgNames({"glyph", "scale_x10"});

// One steady frame (meshes cached) of the 500-shape page into a 1024 x 768 pbuffer.
void BM_Frame500Kit(benchmark::State& state) {
    InstallOpeners();
    mxtest::Pbuffer pb(1024, 768);
    if (!pb.Ok()) {
        state.SkipWithError("no EGL pbuffer");
        return;
    }
    // Declared after the pbuffer and therefore destroyed before it, so the renderer is torn down
    // while the GL context's owner still exists.
    std::unique_ptr<swfkit::render_handler> gl(swfkit::create_render_handler_ogl());
    swfkit::set_render_handler(gl.get());
    const Bytes& page = FivehundredShapePage();
    swfkit::movie_def_impl* m =
        swfkit::create_movie_mem(const_cast<uint8_t*>(page.data()), int(page.size()));
    // The pointers are borrowed from the movie's character table, which keeps the casts and
    // lookups out of the timed loop. They are valid only until m is dropped.
    std::vector<swfkit::shape_character_def*> shapes;
    for (auto& [id, ch] : m->characters()) {
        shapes.push_back(dynamic_cast<swfkit::shape_character_def*>(ch.get_ptr()));
    }
    const swfkit::rect& fr = m->get_frame_rect();
    size_t cache_bytes = 0;
    for (auto _ : state) {
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        // The frame rectangle, in twentieths of a pixel, is mapped onto the 1024 x 768 viewport,
        // so the shapes can be drawn with an identity matrix.
        swfkit::render::begin_display(swfkit::rgba(), 0, 0, 1024, 768, fr.x_min, fr.x_max, fr.y_min,
                                      fr.y_max);
        for (auto* sh : shapes) sh->display(swfkit::matrix(), swfkit::cxform::identity, 1.0f);
        swfkit::render::end_display();
        // GL may queue its work. Waiting here puts the rasterising into the iteration that issued
        // it.
        glFinish();
    }
    // The caches are read after the loop, once display has filled them, and summed one time, so
    // the counter doesn't grow with the number of iterations.
    for (auto* sh : shapes) {
        for (auto* ms : sh->display_cache()) cache_bytes += ms->byte_size();
    }
    state.counters["mesh_cache_bytes"] = double(cache_bytes);
    m->drop_ref();
    swfkit::set_render_handler(nullptr);
}
// Wall time is used because the default CPU time counts the calling thread alone, while llvmpipe
// rasterises on threads of its own.
BENCHMARK(BM_Frame500Kit)->Unit(benchmark::kMillisecond)->UseRealTime();

// cairo filling the same paths (quadratics raised to cubics) into a 1024 x 768 image.
void BM_Frame500Cairo(benchmark::State& state) {
    InstallOpeners();
    // The movie serves only as the source of outlines and colours here. The kit draws nothing, so
    // the null renderer is enough to load it.
    swfkit::render_handler_null null_render;
    swfkit::set_render_handler(&null_render);
    const Bytes& page = FivehundredShapePage();
    swfkit::movie_def_impl* m =
        swfkit::create_movie_mem(const_cast<uint8_t*>(page.data()), int(page.size()));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 768);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, 1.0 / 20, 1.0 / 20);
    // Under the even-odd rule a ring's inner outline cuts the hole whichever way it runs.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    for (auto _ : state) {
        // The white paint matches the clear in the kit's frame. It runs before each frame because
        // the shapes change the source colour.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (auto& [id, ch] : m->characters()) {
            auto* sh = dynamic_cast<swfkit::shape_character_def*>(ch.get_ptr());
            const swfkit::rgba& c = sh->fill_styles()[0].m_color;
            cairo_set_source_rgba(cr, c.m_r / 255.0, c.m_g / 255.0, c.m_b / 255.0, 1);
            for (const swfkit::path& p : sh->paths()) {
                double x = p.m_ax, y = p.m_ay;
                cairo_move_to(cr, x, y);
                for (const swfkit::edge& e : p.m_edges) {
                    // A quadratic with control c is the cubic whose controls lie two thirds of the
                    // way from each end towards c. On one axis, going from 0 to 60 with c = 30,
                    // they are 20 and 40.
                    double x1 = x + 2.0 / 3 * (e.m_cx - x), y1 = y + 2.0 / 3 * (e.m_cy - y);
                    double x2 = e.m_ax + 2.0 / 3 * (e.m_cx - e.m_ax);
                    double y2 = e.m_ay + 2.0 / 3 * (e.m_cy - e.m_ay);
                    cairo_curve_to(cr, x1, y1, x2, y2, e.m_ax, e.m_ay);
                    // An edge stores only its control and end point, so the start of the next one
                    // has to be carried along by hand.
                    x = e.m_ax;
                    y = e.m_ay;
                }
                cairo_close_path(cr);
            }
            // Filled once after all the paths of the shape, since a ring's hole appears only when
            // both outlines are in the same cairo path. The fill also empties the path for the
            // next shape.
            cairo_fill(cr);
        }
        cairo_surface_flush(surface);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    m->drop_ref();
    swfkit::set_render_handler(nullptr);
}
BENCHMARK(BM_Frame500Cairo)->Unit(benchmark::kMillisecond)->UseRealTime();

// Issue 22's page: 200 objects, 20 of them clip layers (each over the next 9 depths), inside an
// animated sprite that carries 64 host polygons; 1024 x 768 on llvmpipe, beside cairo filling
// the same paths under the same clips.
struct ClipPage {
    // A page and the host polygons laid over it. Each polygon is eight floats, four x, y corners
    // in page units, ordered as two along the top edge and then two along the bottom one.
    Bytes swf;
    std::vector<std::vector<float>> polygons;
};

const ClipPage& TwoHundredObjectPage() {
    static const ClipPage page = [] {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> ux(0, 1024 * 20), uy(0, 768 * 20), ur(400, 3000);
        std::uniform_int_distribution<int> uc(0, 255);
        std::vector<std::string> tags, inner;
        for (int i = 1; i <= 200; i++) {
            float cx = ux(rng), cy = uy(rng), r = ur(rng);
            std::string rgba = "[" + std::to_string(uc(rng)) + "," + std::to_string(uc(rng)) + "," +
                               std::to_string(uc(rng)) + ",255]";
            tags.push_back(ShapeTag(i, {Outline(cx, cy, r, 12, 0, false)}, rgba));
            // Ids 1, 11, 21 up to 191 are clips. Depth equals id, so clip 1 carries clip_depth 10
            // and covers depths 2 to 10, and the next clip starts at 11 with no overlap.
            const bool clip = i % 10 == 1;  // 20 clip layers
            inner.push_back("{\"type\":\"place\",\"id\":" + std::to_string(i) +
                            ",\"depth\":" + std::to_string(i) +
                            (clip ? ",\"clip_depth\":" + std::to_string(i + 9) : "") + "}");
        }
        inner.push_back("{\"type\":\"showframe\"}");
        inner.push_back("{\"type\":\"end\"}");
        std::string it;
        for (const std::string& s : inner) it += (it.empty() ? "" : ",") + s;
        // The 200 placements go inside a sprite, whose id 500 is clear of the shape ids. The
        // instance name given to it below is what the kit bench uses to attach the polygons.
        tags.push_back("{\"type\":\"sprite\",\"id\":500,\"tags\":[" + it + "]}");
        tags.push_back("{\"type\":\"place\",\"id\":500,\"depth\":1,\"name\":\"anim\"}");
        ClipPage p;
        p.swf = MakeSwf(PageOf(tags, 1024, 768));
        // An 8 x 8 grid of 2560 x 1920 cells, with k / 8 as an integer division giving the row.
        // For k = 9 the corner is (2760, 2120). The 2000 x 1500 rectangles leave gaps between them
        // and end inside the 20480 x 15360 page.
        for (int k = 0; k < 64; k++) {
            float x = (k % 8) * 2560.f + 200, y = (k / 8) * 1920.f + 200;
            p.polygons.push_back({x, y, x + 2000, y, x, y + 1500, x + 2000, y + 1500});
        }
        return p;
    }();
    return page;
}

void BM_Frame200ClipKit(benchmark::State& state) {
    InstallOpeners();
    mxtest::Pbuffer pb(1024, 768);
    if (!pb.Ok()) {
        state.SkipWithError("no EGL pbuffer");
        return;
    }
    std::unique_ptr<swfkit::render_handler> gl(swfkit::create_render_handler_ogl());
    swfkit::set_render_handler(gl.get());
    ClipPage page = TwoHundredObjectPage();
    swfkit::movie_def_impl* m = swfkit::create_movie_mem(page.swf.data(), int(page.swf.size()));
    swfkit::movie_root* root = m->create_instance();
    root->set_display_viewport(0, 0, 1024, 768);
    // The first frame is run before the masks are added, because they refer to "anim", which that
    // frame places. The last argument of add_my_layer_mask is the number of floats, 8, not of
    // points.
    root->advance(0);
    for (auto& poly : page.polygons) root->add_my_layer_mask("anim", poly.data(), int(poly.size()));
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        // Nothing advances inside the loop, so each iteration draws the same frame with the same
        // masks.
        root->display();
        glFinish();
    }
    // The instance goes before its definition, and both go while the renderer is still installed.
    root->drop_ref();
    m->drop_ref();
    swfkit::set_render_handler(nullptr);
}
BENCHMARK(BM_Frame200ClipKit)->Unit(benchmark::kMillisecond)->UseRealTime();

// Appends the outlines to cairo's current path without starting a new one, filling or clipping, so
// the caller decides what the path becomes. Quadratics are raised to cubics by the two-thirds
// rule, as in BM_Frame500Cairo.
void AddPath(cairo_t* cr, const swfkit::shape_character_def* sh) {
    for (const swfkit::path& p : sh->paths()) {
        double x = p.m_ax, y = p.m_ay;
        cairo_move_to(cr, x, y);
        for (const swfkit::edge& e : p.m_edges) {
            cairo_curve_to(cr, x + 2.0 / 3 * (e.m_cx - x), y + 2.0 / 3 * (e.m_cy - y),
                           e.m_ax + 2.0 / 3 * (e.m_cx - e.m_ax),
                           e.m_ay + 2.0 / 3 * (e.m_cy - e.m_ay), e.m_ax, e.m_ay);
            x = e.m_ax;
            y = e.m_ay;
        }
        cairo_close_path(cr);
    }
}

void BM_Frame200ClipCairo(benchmark::State& state) {
    InstallOpeners();
    swfkit::render_handler_null null_render;
    swfkit::set_render_handler(&null_render);
    ClipPage page = TwoHundredObjectPage();
    swfkit::movie_def_impl* m = swfkit::create_movie_mem(page.swf.data(), int(page.swf.size()));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 768);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, 1.0 / 20, 1.0 / 20);
    for (auto _ : state) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        const swfkit::shape_character_def* clip = nullptr;
        int clip_until = 0;
        // Ids and depths are the same numbers in this page, so counting up paints from back to
        // front as the kit does.
        for (int id = 1; id <= 200; id++) {
            auto* sh = dynamic_cast<swfkit::shape_character_def*>(m->get_character_def(id));
            // A clip layer is remembered and not painted, leaving 180 filled shapes a frame. Shape
            // 11, for example, bounds ids 12 to 20, after which 21 replaces it.
            if (id % 10 == 1) {
                clip = sh;
                clip_until = id + 9;
                continue;
            }
            // cairo_clip can only narrow the clip region. The save here and the restore below
            // bring the full surface back for the next shape.
            cairo_save(cr);
            cairo_new_path(cr);
            // All 64 rectangles go into one path before the clip, which makes their union the
            // visible area. Clipping to them one by one would intersect them and leave nothing.
            for (auto& poly : page.polygons) {  // the host polygons as rectangles
                cairo_rectangle(cr, poly[0], poly[1], poly[2] - poly[0], poly[5] - poly[1]);
            }
            cairo_clip(cr);
            // The earlier cairo_clip has emptied the path, so this second clip holds the layer's
            // outline alone and intersects it with the polygons.
            if (clip && id <= clip_until) {
                AddPath(cr, clip);
                cairo_clip(cr);
            }
            const swfkit::rgba& c = sh->fill_styles()[0].m_color;
            cairo_set_source_rgb(cr, c.m_r / 255.0, c.m_g / 255.0, c.m_b / 255.0);
            AddPath(cr, sh);
            cairo_fill(cr);
            cairo_restore(cr);
        }
        cairo_surface_flush(surface);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    m->drop_ref();
    swfkit::set_render_handler(nullptr);
}
BENCHMARK(BM_Frame200ClipCairo)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1000-frame sprite moving one object each frame: frames stepped per second.
void BM_AdvanceTimeline(benchmark::State& state) {
    InstallOpeners();
    swfkit::render_handler_null null_render;
    null_render.set_recording(false);
    swfkit::set_render_handler(&null_render);
    std::vector<std::string> inner = {"{\"type\":\"place\",\"id\":1,\"depth\":1}",
                                      "{\"type\":\"showframe\"}"};
    // The first frame places the object and these 999 move it, one unit further right each time,
    // so each frame has a change to apply.
    for (int f = 1; f < 1000; f++) {
        inner.push_back(
            "{\"type\":\"place\",\"move\":true,\"depth\":1,\"matrix\":{\"translate\":[" +
            std::to_string(f) + ",0]}}");
        inner.push_back("{\"type\":\"showframe\"}");
    }
    inner.push_back("{\"type\":\"end\"}");
    std::string it;
    for (const std::string& s : inner) it += (it.empty() ? "" : ",") + s;
    Bytes swf = MakeSwf(PageOf({ShapeTag(1, {Outline(0, 0, 500, 8, 0, false)}, "[0,0,0,255]"),
                                "{\"type\":\"sprite\",\"id\":2,\"tags\":[" + it + "]}",
                                "{\"type\":\"place\",\"id\":2,\"depth\":1,\"name\":\"anim\"}"},
                               400, 300));
    swfkit::movie_def_impl* m = swfkit::create_movie_mem(swf.data(), int(swf.size()));
    swfkit::movie_root* root = m->create_instance();
    root->advance(0);
    // One step lasts one frame of the movie's own rate, which is what lets the item count be the
    // number of iterations.
    const float frame_time = 1.0f / m->get_frame_rate();
    for (auto _ : state) root->advance(frame_time);
    state.SetItemsProcessed(state.iterations());
    root->drop_ref();
    m->drop_ref();
    swfkit::set_render_handler(nullptr);
}
BENCHMARK(BM_AdvanceTimeline);

// The region of a named object of 50 glyph-like shapes: cold (the region caches empty, a fresh
// movie each time) and cached.
void BM_LayerRegion(benchmark::State& state) {
    InstallOpeners();
    swfkit::render_handler_null null_render;
    null_render.set_recording(false);
    swfkit::set_render_handler(&null_render);
    const bool cached = state.range(0) == 1;
    std::vector<std::string> tags, inner;
    for (int i = 1; i <= 50; i++) {
        // Rows of ten on a 1500-unit grid, with i / 10 as an integer division. Shape 10 starts the
        // second row at (800, 2300). The outer outlines stay within about 656 units of their
        // centres, so neighbours don't touch.
        float x = (i % 10) * 1500.f + 800, y = (i / 10) * 1500.f + 800;
        tags.push_back(
            ShapeTag(i, {Outline(x, y, 600, 24, 50, false), Outline(x, y, 300, 12, 0, true)},
                     "[0,0,0,255]"));
        inner.push_back("{\"type\":\"place\",\"id\":" + std::to_string(i) +
                        ",\"depth\":" + std::to_string(i) + "}");
    }
    inner.push_back("{\"type\":\"showframe\"}");
    inner.push_back("{\"type\":\"end\"}");
    std::string it;
    for (const std::string& s : inner) it += (it.empty() ? "" : ",") + s;
    tags.push_back("{\"type\":\"sprite\",\"id\":100,\"tags\":[" + it + "]}");
    tags.push_back("{\"type\":\"place\",\"id\":100,\"depth\":1,\"name\":\"glyphs\"}");
    Bytes swf = MakeSwf(PageOf(tags, 1024, 768));
    swfkit::movie_def_impl* m = nullptr;
    swfkit::movie_root* root = nullptr;
    // Replaces the current movie and instance, releasing the instance first. Both pointers are
    // null at the first call, so the same code serves the initial open and the cold reopens.
    auto open = [&] {
        if (root)
            root->drop_ref();
        if (m)
            m->drop_ref();
        m = swfkit::create_movie_mem(swf.data(), int(swf.size()));
        root = m->create_instance();
        root->advance(0);
    };
    open();
    float x0, y0, x1, y1;
    for (auto _ : state) {
        if (!cached) {
            // Loading and the first advance stay outside the timing, so a cold iteration measures
            // the region query alone.
            state.PauseTiming();
            open();
            state.ResumeTiming();
        }
        // In the cached run the movie is kept from one iteration to the next, so only the first
        // query meets empty caches.
        benchmark::DoNotOptimize(root->get_my_layer_rgn("glyphs", x0, y0, x1, y1));
    }
    root->drop_ref();
    m->drop_ref();
    swfkit::set_render_handler(nullptr);
}
BENCHMARK(BM_LayerRegion)->Arg(0)->Arg(1)->ArgName("cached");

// JPEG pages: open (decode, resample, upload) of 1024 x 768 and 2480 x 3508 pictures through the
// blank page movie on llvmpipe, beside a peer doing the same three steps with outside libraries
// (libjpeg, libswscale's bicubic scale to the same power-of-two texture, the same upload), and a
// bare jpeg_read_scanlines loop over the same bytes: a floor (decode only, no scale, no upload).

void BM_JpegPageOpen(benchmark::State& state) {
    InstallOpeners();
    mxtest::Pbuffer pb(1024, 768);
    if (!pb.Ok()) {
        state.SkipWithError("no EGL pbuffer");
        return;
    }
    std::unique_ptr<swfkit::render_handler> gl(swfkit::create_render_handler_ogl());
    swfkit::set_render_handler(gl.get());
    Bytes jpg = PageJpeg(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        // The picture has to be set before the blank movie loads, since it takes the place of that
        // movie's own image during the load.
        swfkit::set_replace_jpeg(jpg.data(), int(jpg.size()));
        swfkit::movie_def_impl* m = swfkit::create_movie_mem(
            const_cast<uint8_t*>(swfkit::g_BlankSwf), swfkit::g_BlankSwfSize);
        glFinish();
        m->drop_ref();
    }
    // One more open outside the timing, so that the picture's size can be read back for the
    // counter below.
    swfkit::set_replace_jpeg(jpg.data(), int(jpg.size()));
    swfkit::movie_def_impl* last =
        swfkit::create_movie_mem(const_cast<uint8_t*>(swfkit::g_BlankSwf), swfkit::g_BlankSwfSize);
    last->drop_ref();
    // Raises a side to the next power of two and leaves exact powers alone: 1024 stays, 2480 and
    // 3508 both become 4096. The second picture so counts 4096 x 4096 x 3 = 50331648 bytes. The
    // sizes read back are in twentieths of a pixel, hence the division by 20.
    auto pow2 = [](int n) {
        int p = 1;
        while (p < n) p <<= 1;
        return p;
    };
    // The decoded picture (halved past 4095 a side) raised to powers of two, RGB.
    state.counters["texture_bytes"] = double(pow2(swfkit::get_replace_jpeg_Cx() / 20)) *
                                      pow2(swfkit::get_replace_jpeg_Cy() / 20) * 3;
    // The kit was given a pointer to this function's JPEG buffer, so the replacement is cleared
    // before the buffer goes away.
    swfkit::set_replace_jpeg(nullptr, 0);
    swfkit::set_render_handler(nullptr);
}
BENCHMARK(BM_JpegPageOpen)
    ->Args({1024, 768})
    ->Args({2480, 3508})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// libjpeg's RGB rows of a picture, row y into rowAt(y) (w * 3 bytes; w and h are set before the
// first row).
template <class RowAt>
void DecodeRgbRows(const Bytes& jpg, int& w, int& h, RowAt rowAt) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The standard handler exits the process on a fatal decoding error, so no return codes are
    // looked at below.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpg.data(), jpg.size());
    jpeg_read_header(&cinfo, TRUE);
    // The output format can be chosen only between reading the header and starting the
    // decompression.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    w = int(cinfo.output_width);
    h = int(cinfo.output_height);
    // jpeg_read_scanlines advances output_scanline itself. rowAt is asked anew for each row, so it
    // may return places in a whole picture or the same row buffer again and again.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW r = rowAt(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

// The peer: decoded into RGB, scaled to the texture the renderer makes (each side raised to a
// power of two, within the GL's largest), uploaded and finished. Its buffers are kept across
// opens, as a host's would be, and so is its texture's storage where the renderer keeps its own
// (a fresh one of tens of megabytes costs llvmpipe more than the upload).
void BM_JpegPeerDecodeScaleUpload(benchmark::State& state) {
    mxtest::Pbuffer pb(1024, 768);
    if (!pb.Ok()) {
        state.SkipWithError("no EGL pbuffer");
        return;
    }
    Bytes jpg = PageJpeg(int(state.range(0)), int(state.range(1)));
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    // The cap makes the peer follow the GL limit: with a largest texture of 2048, a side of 2480
    // would give 2048 and the picture would be scaled down.
    auto pow2 = [maxTexture](int n) {
        int p = 1;
        while (p < n && p < maxTexture) p <<= 1;
        return p;
    };
    std::vector<uint8_t> pixels, scaled;
    int tw = 0, th = 0;
    GLuint kept = 0;
    int keptW = 0, keptH = 0;
    for (auto _ : state) {
        int w = 0, h = 0;
        // The size is unknown until the header is read, so the buffer is sized at row 0, through w
        // and h captured by reference. Later rows don't resize it, so the addresses hold. The
        // size_t casts keep the products out of int arithmetic.
        DecodeRgbRows(jpg, w, h, [&](int y) {
            if (y == 0)
                pixels.resize(size_t(w) * h * 3);
            return pixels.data() + size_t(y) * w * 3;
        });
        tw = pow2(w);
        th = pow2(h);
        scaled.resize(size_t(tw) * th * 3);
        // The scaler is set up and freed in each iteration, so its setup counts as part of an
        // open.
        SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_RGB24, tw, th, AV_PIX_FMT_RGB24,
                                         SWS_BICUBIC, nullptr, nullptr, nullptr);
        const uint8_t* src[1] = {pixels.data()};
        const int srcStride[1] = {w * 3};
        uint8_t* dst[1] = {scaled.data()};
        const int dstStride[1] = {tw * 3};
        sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
        sws_freeContext(sws);
        // The renderer's own rule decides whether storage is reused, so both sides treat a given
        // texture size alike.
        const bool keep = swfkit::texture_recycler::worth_keeping(tw, th);
        // Rows are packed at tw * 3 bytes with no padding, matching the stride handed to the
        // scaler.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // Reuse needs the exact same size, because glTexSubImage2D fills existing storage and
        // can't resize it. The first iteration has nothing kept and allocates below.
        if (keep && kept && keptW == tw && keptH == th) {
            glBindTexture(GL_TEXTURE_2D, kept);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tw, th, GL_RGB, GL_UNSIGNED_BYTE,
                            scaled.data());
            glFinish();
            continue;
        }
        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, tw, th, 0, GL_RGB, GL_UNSIGNED_BYTE, scaled.data());
        glFinish();
        if (!keep) {
            glDeleteTextures(1, &tex);
            continue;
        }
        // A texture worth keeping takes over from the previous one, which is deleted here so that
        // at most one is held. The last is deleted after the loop.
        if (kept)
            glDeleteTextures(1, &kept);
        kept = tex;
        keptW = tw;
        keptH = th;
    }
    if (kept)
        glDeleteTextures(1, &kept);
    state.counters["texture_bytes"] = double(tw) * th * 3;
}
BENCHMARK(BM_JpegPeerDecodeScaleUpload)
    ->Args({1024, 768})
    ->Args({2480, 3508})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_JpegScanlinesBare(benchmark::State& state) {
    Bytes jpg = PageJpeg(int(state.range(0)), int(state.range(1)));
    // One row buffer serves the whole picture, each row overwriting the one before. After the
    // first row the resize changes nothing, so the loop stays close to pure decoding.
    std::vector<uint8_t> row;
    for (auto _ : state) {
        int w = 0, h = 0;
        DecodeRgbRows(jpg, w, h, [&](int) {
            row.resize(size_t(w) * 3);
            return row.data();
        });
    }
}
BENCHMARK(BM_JpegScanlinesBare)
    ->Args({1024, 768})
    ->Args({2480, 3508})
    ->Unit(benchmark::kMillisecond);

// A 1024 x 1024 format-5 lossless bitmap: the loader's inflate and conversion, MB/s of pixels.
void BM_LosslessLoad(benchmark::State& state) {
    InstallOpeners();
    swfkit::render_handler_null null_render;
    null_render.set_recording(false);
    swfkit::set_render_handler(&null_render);
    std::string pixels;
    for (int i = 0; i < 1024 * 1024; i++) {
        // Pixels are alpha, red, green, blue, with red and green counting up the index: pixel 300
        // is [255,44,1,7].
        pixels += (i ? "," : "") + std::string("[255,") + std::to_string(i & 255) + "," +
                  std::to_string((i >> 8) & 255) + ",7]";
    }
    Bytes swf =
        MakeSwf(PageOf({"{\"type\":\"lossless\",\"code\":36,\"id\":1,\"format\":5,\"width\":"
                        "1024,\"height\":1024,\"pixels\":[" +
                        pixels + "]}"},
                       100, 100));
    for (auto _ : state) {
        swfkit::movie_def_impl* m = swfkit::create_movie_mem(swf.data(), int(swf.size()));
        benchmark::DoNotOptimize(m->get_bitmap_count());
        m->drop_ref();
    }
    // The rate counts the decoded pixels at four bytes each, 4194304 per load, not the compressed
    // bytes read.
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 1024 * 4);
    swfkit::set_render_handler(nullptr);
}
BENCHMARK(BM_LosslessLoad)->Unit(benchmark::kMillisecond);

// zlib over the same compressed 1024 x 1024 ARGB rows two ways: the whole body handed to
// inflate in one block, as the lossless loaders do, and one input byte at a time, which
// keeps a stream's read position exact without knowing where the compressed data ends.
void BM_InflateFeed(benchmark::State& state) {
    const bool byte_at_a_time = state.range(0) == 1;
    std::vector<uint8_t> pixels(size_t(1024) * 1024 * 4);
    for (size_t i = 0; i < pixels.size() / 4; i++) {
        pixels[4 * i] = 255, pixels[4 * i + 1] = uint8_t(i), pixels[4 * i + 2] = uint8_t(i >> 8);
        pixels[4 * i + 3] = 7;
    }
    // packed_size goes in as the capacity and comes back as the real length, so the vector is
    // first made large enough for the worst case and then cut down.
    uLongf packed_size = compressBound(uLong(pixels.size()));
    std::vector<uint8_t> packed(packed_size);
    compress(packed.data(), &packed_size, pixels.data(), uLong(pixels.size()));
    packed.resize(packed_size);
    std::vector<uint8_t> out(pixels.size());
    for (auto _ : state) {
        // Zeroing the stream selects zlib's default allocators, which inflateInit reads before
        // anything else is set.
        z_stream z{};
        inflateInit(&z);
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        z.next_in = packed.data();
        int rc = Z_OK;
        if (byte_at_a_time) {
            // inflate moves next_in itself, so only avail_in is refilled. The loop ends when rc
            // leaves Z_OK, which is Z_STREAM_END for a complete stream.
            for (size_t i = 0; i < packed.size() && rc == Z_OK; i++) {
                z.avail_in = 1;
                rc = inflate(&z, Z_SYNC_FLUSH);
            }
        } else {
            z.avail_in = uInt(packed.size());
            // Z_FINISH can complete in this one call because all the input is present and the
            // output buffer has exactly the size of the unpacked pixels.
            rc = inflate(&z, Z_FINISH);
        }
        // The state is freed before the result is checked, so a failed iteration releases it too.
        inflateEnd(&z);
        if (rc != Z_STREAM_END) {
            state.SkipWithError("inflate did not end");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
    state.counters["compressed_bytes"] = double(packed.size());
}
BENCHMARK(BM_InflateFeed)->Arg(0)->Arg(1)->ArgName("byte_at_a_time")->Unit(benchmark::kMillisecond);

// The glyph cache: 200 DejaVu Sans glyphs rendered, shared and packed (null renderer: no
// upload), glyphs per second, beside cairo rasterising the same outlines into 96-pixel A8 images.
const Bytes& DejaVuFontPage() {
    static const Bytes page = [] {
        std::u32string chars;
        // The ranges give 94 and 95 characters. The third loop adds the 11 needed to reach 200,
        // from 0x391 to 0x39B.
        for (char32_t c = 33; c < 127; c++) chars += c;
        for (char32_t c = 161; c < 256; c++) chars += c;
        for (char32_t c = 0x391; chars.size() < 200; c++) {
            if (c != 0x3A2)
                chars += c;  // Greek capitals and on, skipping the unassigned one
        }
        std::string utf8;
        for (char32_t c : chars) {
            // The characters all lie below 0x800, so one and two byte forms are enough. 0x391
            // becomes the bytes 0xCE 0x91.
            if (c < 0x80) {
                utf8 += char(c);
            } else if (c < 0x800) {
                utf8 += char(0xC0 | (c >> 6));
                utf8 += char(0x80 | (c & 0x3F));
            }
        }
        // The text goes inside a JSON string, where only the quote and the backslash need
        // escaping, as the list starts at 33 and has no control characters. Going byte by byte
        // works because the bytes of a two-byte character are 0x80 or above.
        std::string esc;
        for (char c : utf8) {
            if (c == '"' || c == '\\')
                esc += '\\';
            esc += c;
        }
        return MakeSwf(PageOf({"{\"type\":\"font\",\"code\":48,\"id\":1,\"wide_offsets\":true,"
                               "\"wide_codes\":true,\"ttf\":\"/usr/share/fonts/truetype/dejavu/"
                               "DejaVuSans.ttf\",\"chars\":\"" +
                               esc + "\"}"},
                              100, 100));
    }();
    return page;
}

void BM_GenerateFontBitmaps(benchmark::State& state) {
    InstallOpeners();
    swfkit::render_handler_null null_render;
    null_render.set_recording(false);
    swfkit::set_render_handler(&null_render);
    const Bytes& page = DejaVuFontPage();
    swfkit::movie_def_impl* m =
        swfkit::create_movie_mem(const_cast<uint8_t*>(page.data()), int(page.size()));
    swfkit::font* f = m->get_font(1);
    // Both glyph benches require the full 200 glyphs, so a missing or incomplete font page skips
    // the run instead of reporting a rate for less work.
    if (!f || f->get_glyph_count() < 200) {
        state.SkipWithError("no DejaVu font page (fontTools under /usr/bin/python3?)");
        m->drop_ref();
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // The glyphs made by the last iteration are dropped outside the timing. Without this,
        // later iterations would find them present and measure almost nothing.
        f->wipe_texture_glyphs();
        state.ResumeTiming();
        swfkit::fontlib::generate_font_bitmaps({f}, m);
    }
    state.SetItemsProcessed(state.iterations() * f->get_glyph_count());
    m->drop_ref();
    swfkit::set_render_handler(nullptr);
}
BENCHMARK(BM_GenerateFontBitmaps)->Unit(benchmark::kMillisecond);

void BM_GlyphsCairo(benchmark::State& state) {
    InstallOpeners();
    swfkit::render_handler_null null_render;
    null_render.set_recording(false);
    swfkit::set_render_handler(&null_render);
    const Bytes& page = DejaVuFontPage();
    swfkit::movie_def_impl* m =
        swfkit::create_movie_mem(const_cast<uint8_t*>(page.data()), int(page.size()));
    swfkit::font* f = m->get_font(1);
    if (!f || f->get_glyph_count() < 200) {
        state.SkipWithError("no DejaVu font page");
        m->drop_ref();
        return;
    }
    for (auto _ : state) {
        for (int g = 0; g < f->get_glyph_count(); g++) {
            // A fresh surface and context for each glyph, so their creation and release are part
            // of the measured time.
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 96, 96);
            cairo_t* cr = cairo_create(s);
            // The same rendering box: 1536 glyph units onto 96 pixels, the baseline at its foot.
            cairo_scale(cr, 96.0 / 1536, 96.0 / 1536);
            // The translation follows the scale and so is in glyph units. Outlines rise towards
            // negative y: a point at y = -768 moves to 768 and lands on pixel row 48, while the
            // baseline lands on 96.
            cairo_translate(cr, 0, 1536);
            AddPath(cr, f->get_glyph(g));
            // No source is set, so cairo's default opaque black applies and the A8 image receives
            // plain coverage.
            cairo_fill(cr);
            cairo_surface_flush(s);
            benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
            cairo_destroy(cr);
            cairo_surface_destroy(s);
        }
    }
    state.SetItemsProcessed(state.iterations() * f->get_glyph_count());
    m->drop_ref();
    swfkit::set_render_handler(nullptr);
}
BENCHMARK(BM_GlyphsCairo)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
