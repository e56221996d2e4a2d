// Shapes drawn through the GL ES 1 renderer on a pbuffer, against pictures computed here from
// the pages' own numbers: per pixel centre, exactly, ignoring centres right at an edge.
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "pages/gl_helpers.h"
#include "pages/kit/base/image.h"
#include "pages/kit/movie/moviedefimpl.h"
#include "pages/kit/render/renderhandler.h"
#include "pages/kit/shape/shape.h"

namespace {

using namespace pagestest;

// Fill numbers count from 1 and 0 means no fill. With y pointing down, fill1 lies to the right of
// the direction of travel: {200, 300} to {800, 300} runs rightwards, so fill1 is below that edge,
// inside the rectangle. Coordinates are cut to whole twips, so a Poly used both here and as a
// reference needs whole numbers.
std::string PathJson(const Poly& p, int fill0, int fill1, bool close = true) {
    std::string s = "{\"path\":{\"fill0\":" + std::to_string(fill0) +
                    ",\"fill1\":" + std::to_string(fill1) +
                    ",\"close\":" + (close ? "true" : "false") + ",\"points\":[";
    for (size_t i = 0; i < p.size(); i++) {
        s += (i ? "," : "") + std::string("[") + std::to_string(int(p[i].m_x)) + "," +
             std::to_string(int(p[i].m_y)) + "]";
    }
    return s + "]}}";
}

// Joins the records into one shape tag. With the default fills, style 1 is red and style 2 blue.
// The bound is a fixed text and does not follow the points, some of which reach 1280.
std::string ShapeJson(const std::vector<std::string>& records,
                      const std::string& fills =
                          "[{\"solid\":[255,0,0,255]},{\"solid\":[0,0,255,"
                          "255]}]") {
    std::string r;
    for (const std::string& s : records) r += (r.empty() ? "" : ",") + s;
    return "{\"type\":\"shape\",\"code\":32,\"id\":1,\"bound\":[0,1000,0,1000],\"fills\":" + fills +
           ",\"records\":[" + r + "]}";
}

class KitPixels : public GlKitTest {
protected:
    // A frame of a square whose bitmap fill stretches the w x h picture across all of it.
    mxtest::Picture PictureFrame(swfkit::bitmap_info* bi, int w, int h) {
        // The shape's own red fill is only a placeholder: display gets the fills list built below,
        // whose first entry takes the place of style 1. That list is gone when this returns, so a
        // caller that sets its own pointer to null can expect the texture to be freed.
        swfkit::shape_character_def* sh =
            Load(ShapeJson({PathJson({{0, 0}, {1280, 0}, {1280, 1280}, {0, 1280}}, 0, 1)}));
        std::vector<swfkit::fill_style> fills(1);
        fills[0].m_type = 0x41;
        fills[0].m_bitmap_character = new swfkit::bitmap_character_def(bi);
        // The matrix goes from shape twips to texels, not the other way. For a picture 2048 wide,
        // twip 640 gives 640 * 2048 / 1280 = texel 1024, the middle.
        matrix bm;
        bm.m_[0][0] = float(w) / 1280;
        bm.m_[1][1] = float(h) / 1280;
        fills[0].m_bitmap_matrix = bm;
        return Frame([&] { sh->display(matrix(), swfkit::cxform::identity, 1.0f, fills, {}); });
    }
};

// The angle is in degrees and turned into radians here. An angle of 0 leaves a plain scale.
matrix Rotation(float deg, float sx = 1, float sy = 1) {
    matrix m;
    m.set_scale_rotation(sx, sy, deg * float(M_PI) / 180);
    return m;
}

TEST_F(KitPixels, StraightEdgedShapesUnderTransforms) {
    const Poly rect = {{200, 300}, {800, 300}, {800, 700}, {200, 700}};
    const Poly triangle = {{100, 100}, {900, 250}, {400, 900}};
    const Poly outer = {{100, 100}, {900, 100}, {900, 900}, {100, 900}};
    // The hole runs the opposite way round from outer, which puts its fill1 side on the ring. In
    // the even-odd reference (200, 500) lies in one polygon and is filled, while (500, 500) lies
    // in both and is not.
    const Poly hole = {{300, 300}, {300, 700}, {700, 700}, {700, 300}};
    // The records are what gets drawn and the polys what is expected, so both have to describe the
    // same outlines.
    struct ShapeCase {
        const char* name;
        std::vector<std::string> records;
        std::vector<Poly> polys;
    } shapes[] = {
        {"rectangle", {PathJson(rect, 0, 1)}, {rect}},
        {"triangle", {PathJson(triangle, 0, 1)}, {triangle}},
        {"holed square", {PathJson(outer, 0, 1), PathJson(hole, 0, 1)}, {outer, hole}},
    };
    matrix mirror;
    // Negating x also reverses the winding on screen, so this case shows that filling does not
    // depend on the direction of the outline.
    mirror.m_[0][0] = -1;
    struct Transform {
        const char* name;
        matrix m;
    } transforms[] = {
        {"identity", matrix()},
        {"scale", Rotation(0, 1.25f, 0.75f)},
        {"rotation", Rotation(30)},
        {"mirror", mirror},
    };
    for (const ShapeCase& sc : shapes) {
        swfkit::shape_character_def* sh = Load(ShapeJson(sc.records));
        ASSERT_NE(sh, nullptr) << sc.name;
        for (const Transform& t : transforms) {
            // The same matrix goes to display and to Reference, so the drawn and the computed
            // picture share one placement.
            matrix m = Centred(t.m);
            mxtest::Picture got = Frame([&] { sh->display(m, swfkit::cxform::identity, 1.0f); });
            // The point is in the shape's own twips, before the transform. No value means that the
            // background shows there.
            auto colour = [&](point p) -> std::optional<uint32_t> {
                if (InsideEvenOdd(sc.polys, p))
                    return kRed;
                return std::nullopt;
            };
            // Reference also receives the drawn picture: centres within 0.02 pixel of an edge take
            // their colour from it, as rounding may put them on either side. The zeros allow no
            // difference anywhere else.
            EXPECT_TRUE(
                mxtest::Compare(got, Reference(FullView(), m, got, colour, sc.polys, 0.02f), 0, 0))
                << sc.name << " " << t.name;
        }
    }
}

// Two overlapping squares as an editor writes them: the edges inside carry both styles.
TEST_F(KitPixels, OverlappingPathsFillAsTheirEdgesSay) {
    // These are open pieces that meet end to end, so their shared end points have to match
    // exactly. Pieces 1, 2 and 3 enclose the red L shape. Piece 4 and piece 2 walked backwards
    // enclose the blue square, which is why piece 2 has blue as fill0 and red as fill1.
    swfkit::shape_character_def* sh = Load(ShapeJson({
        PathJson({{0, 0}, {600, 0}, {600, 300}}, 0, 1, false),
        PathJson({{600, 300}, {300, 300}, {300, 600}}, 2, 1, false),
        PathJson({{300, 600}, {0, 600}, {0, 0}}, 0, 1, false),
        PathJson({{600, 300}, {900, 300}, {900, 900}, {300, 900}, {300, 600}}, 0, 2, false),
    }));
    ASSERT_NE(sh, nullptr);
    const Poly red = {{0, 0}, {600, 0}, {600, 600}, {0, 600}};
    const Poly blue = {{300, 300}, {900, 300}, {900, 900}, {300, 900}};
    for (float deg : {0.f, 45.f}) {
        matrix m = Centred(Rotation(deg));
        mxtest::Picture got = Frame([&] { sh->display(m, swfkit::cxform::identity, 1.0f); });
        auto colour = [&](point p) -> std::optional<uint32_t> {
            // Blue is asked first because the overlap belongs to it: (450, 450) lies in both
            // squares and has to come out blue.
            if (InsideEvenOdd({blue}, p))
                return kBlue;
            if (InsideEvenOdd({red}, p))
                return kRed;
            return std::nullopt;
        };
        EXPECT_TRUE(
            mxtest::Compare(got, Reference(FullView(), m, got, colour, {red, blue}, 0.02f), 0, 0))
            << deg;
    }
}

// A circle of eight quadratic arcs against a 0.001-pixel flattening of the same arcs.
TEST_F(KitPixels, CurvesWithinTheirTolerance) {
    const float r = 450, c = 500;
    std::string curves;
    Poly fine;
    point start(c + r, c);
    point prev = start;
    for (int i = 0; i < 8; i++) {
        float a1 = float(M_PI) / 4 * (i + 1), am = float(M_PI) / 4 * (i + 0.5f);
        point end(c + r * cosf(a1), c + r * sinf(a1));
        // The control point of an arc is where the tangents at its two ends meet, at half the
        // angle and at radius 450 / cos(22.5 degrees), about 487. The first arc gets control point
        // (950, 686) and end point (818, 818).
        float rc = r / cosf(float(M_PI) / 8);
        point ctrl(std::round(c + rc * cosf(am)), std::round(c + rc * sinf(am)));
        // Rounding comes before both the JSON and the flattening, so the two use identical points.
        // Otherwise the difference would look like a drawing error.
        end = point(std::round(end.m_x), std::round(end.m_y));
        curves += (i ? "," : "") + std::string("[") + std::to_string(int(ctrl.m_x)) + "," +
                  std::to_string(int(ctrl.m_y)) + "," + std::to_string(int(end.m_x)) + "," +
                  std::to_string(int(end.m_y)) + "]";
        // Samples the quadratic curve at 2000 steps. k starts at 1 because t = 0 is the previous
        // arc's end, already in the list; the very first point is supplied by the end of the last
        // arc.
        for (int k = 1; k <= 2000; k++) {
            float t = k / 2000.f;
            fine.push_back(
                point((1 - t) * (1 - t) * prev.m_x + 2 * t * (1 - t) * ctrl.m_x + t * t * end.m_x,
                      (1 - t) * (1 - t) * prev.m_y + 2 * t * (1 - t) * ctrl.m_y + t * t * end.m_y));
        }
        prev = end;
    }
    // The path starts at (950, 500), the same point as start above, and the eighth arc ends there
    // again, so the outline closes without the close flag.
    std::string rec = "{\"path\":{\"fill1\":1,\"close\":false,\"points\":[[950,500]],\"curves\":[" +
                      curves + "]}}";
    swfkit::shape_character_def* sh = Load(ShapeJson({rec}));
    ASSERT_NE(sh, nullptr);
    for (float scale : {1.0f, 0.3f}) {
        matrix m = Centred(Rotation(0, scale, scale));
        mxtest::Picture got = Frame([&] { sh->display(m, swfkit::cxform::identity, 1.0f); });
        // Drawing fills the cache, so it is read only after Frame. The check is fatal because
        // back() on an empty container is undefined.
        ASSERT_FALSE(sh->display_cache().empty());
        // The set's tolerance in pixels, and the edge margin.
        float tol_px = sh->display_cache().back()->get_error_tolerance() * scale / 20;
        // The cache may hold more than one mesh set, for instance after the round at the other
        // scale, and nothing here tells which one was drawn. The margin therefore takes the
        // largest tolerance. A tolerance of 2 twips at scale 0.3 would be 2 * 0.3 / 20 = 0.03
        // pixel.
        for (const swfkit::mesh_set* ms : sh->display_cache()) {
            if (ms->get_error_tolerance() * scale / 20 > tol_px) {
                tol_px = ms->get_error_tolerance() * scale / 20;
            }
        }
        auto colour = [&](point p) -> std::optional<uint32_t> {
            if (InsideEvenOdd({fine}, p))
                return kRed;
            return std::nullopt;
        };
        EXPECT_TRUE(mxtest::Compare(
            got, Reference(FullView(), m, got, colour, {fine}, tol_px + 0.02f), 0, 0))
            << scale;
    }
}

// A 256 x 192-twip frame in the square viewport: bars of 32 twips above and below when locked.
TEST_F(KitPixels, AspectLock) {
    swfkit::shape_character_def* sh =
        Load(ShapeJson({PathJson({{0, 0}, {256, 0}, {256, 192}, {0, 192}}, 0, 1)}));
    ASSERT_NE(sh, nullptr);
    const Poly full = {{0, 0}, {256, 0}, {256, 192}, {0, 192}};
    for (bool lock : {true, false}) {
        // The setting is made apart from the shape and the frame, so it has to come before Frame.
        // The order of the loop leaves it off at the end.
        swfkit::lock_aspect_ratio(lock);
        mxtest::Picture got =
            Frame([&] { sh->display(matrix(), swfkit::cxform::identity, 1.0f); }, 0, 256, 0, 192);
        // Locked, the 192 twips of height grow to the width's 256: the extra 64 are split into 32
        // on each side, giving -32 ... 224. Unlocked, the frame's own range is stretched over the
        // viewport.
        View v = lock ? View{0, 256, -32, 224, kSize, kSize} : View{0, 256, 0, 192, kSize, kSize};
        auto colour = [&](point p) -> std::optional<uint32_t> {
            if (InsideEvenOdd({full}, p))
                return kRed;
            return std::nullopt;
        };
        EXPECT_TRUE(mxtest::Compare(got, Reference(v, matrix(), got, colour, {full}, 0.02f), 0, 0))
            << lock;
        // Counting down the middle column checks the height without relying on View. Locked, a
        // pixel is 256 / 64 = 4 twips and 192 / 4 is 48 rows; unlocked it is 3 twips high and all
        // 64 rows are red.
        int red_rows = 0;
        for (int y = 0; y < kSize; y++) red_rows += got.At(kSize / 2, y)[0] == 255;
        EXPECT_EQ(red_rows, lock ? 48 : 64);  // 192 of 256 twips
    }
}

// Shapes submitted within one level add up; a second level narrows to the intersection.
TEST_F(KitPixels, StencilUnionAndIntersection) {
    const Poly a = {{100, 100}, {700, 100}, {700, 500}, {100, 500}};
    const Poly b = {{400, 300}, {1100, 300}, {1100, 1100}, {400, 1100}};
    const Poly full = {{0, 0}, {1280, 0}, {1280, 1280}, {0, 1280}};
    swfkit::shape_character_def* sa = Load(ShapeJson({PathJson(a, 0, 1)}));
    swfkit::shape_character_def* sb = Load(ShapeJson({PathJson(b, 0, 1)}));
    // The shape seen through the mask is blue while the mask shapes are red, so a mask shape that
    // reached the colour buffer would show.
    swfkit::shape_character_def* sf =
        Load(ShapeJson({PathJson(full, 0, 1)}, "[{\"solid\":[0,0,255,255]}]"));
    ASSERT_TRUE(sa && sb && sf);
    for (bool intersect : {false, true}) {
        // Shapes drawn between begin and end go into the mask, and what follows end is drawn
        // through it. The second begin opens a further level without an end in between, and a
        // single end closes the submission either way. disable_mask comes last so that the next
        // round's frame starts unmasked.
        mxtest::Picture got = Frame([&] {
            swfkit::render::begin_submit_mask();
            sa->display(matrix(), swfkit::cxform::identity, 1.0f);
            if (intersect)
                swfkit::render::begin_submit_mask();
            sb->display(matrix(), swfkit::cxform::identity, 1.0f);
            swfkit::render::end_submit_mask();
            sf->display(matrix(), swfkit::cxform::identity, 1.0f);
            swfkit::render::disable_mask();
        });
        auto colour = [&](point p) -> std::optional<uint32_t> {
            bool ia = InsideEvenOdd({a}, p), ib = InsideEvenOdd({b}, p);
            // The point (200, 200) lies only in a and is blue for the union alone. The point (500,
            // 400) lies in both and is blue in either case.
            if (intersect ? (ia && ib) : (ia || ib))
                return kBlue;
            return std::nullopt;
        };
        EXPECT_TRUE(
            mxtest::Compare(got, Reference(FullView(), matrix(), got, colour, {a, b}, 0.02f), 0, 0))
            << intersect;
    }
}

// Gradients: each pixel takes the texel its centre falls in, computed from the formulas.
TEST_F(KitPixels, Gradients) {
    const Poly sq = {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}};
    // The gradient square (-16384 ... 16384) onto the shape's 0 ... 1000.
    const float gs = 1000.f / 32768;
    const std::string gm = "{\"scale\":[" + std::to_string(gs) + "," + std::to_string(gs) +
                           "],\"translate\":[500,500]}";
    const std::string stops = "[[0,[0,0,0,255]],[255,[255,255,255,255]]]";
    struct Case {
        const char* name;
        const char* kind;
        int texels;  // a side
    } cases[] = {{"linear", "linear", 256}, {"radial", "radial", 64}};
    // Expected colours come from the kit's own sampling of the same stops, so this test checks
    // which ratio each pixel gets, not the blending between stops.
    swfkit::fill_style ramp;
    ramp.m_gradients = {{0, {0, 0, 0, 255}}, {255, {255, 255, 255, 255}}};
    for (const Case& c : cases) {
        swfkit::shape_character_def* sh = Load(ShapeJson(
            {PathJson(sq, 0, 1)},
            "[{\"" + std::string(c.kind) + "\":{\"matrix\":" + gm + ",\"stops\":" + stops + "}}]"));
        ASSERT_NE(sh, nullptr);
        matrix m = Centred(matrix());
        mxtest::Picture got = Frame([&] { sh->display(m, swfkit::cxform::identity, 1.0f); });
        matrix inv;
        inv.set_inverse(m);
        mxtest::Picture want(kSize, kSize, kBlack);
        const float q = gs;
        for (int y = 0; y < kSize; y++) {
            for (int x = 0; x < kSize; x++) {
                point s;
                inv.transform(&s, FullView().PixelCentre(x, y));
                if (!InsideEvenOdd({sq}, s))
                    continue;
                // Gradient square, then bitmap texels.
                float gx = (s.m_x - 500) / q, gy = (s.m_y - 500) / q;
                // Linear texels are 32768 / 256 = 128 units wide and radial ones 32768 / 64 = 512.
                // For a centre at twip 250, gx is about -8192, which gives bx = 64 for the linear
                // ramp and 16 for the radial one.
                float bx = c.texels == 256 ? (gx + 16384) / 128 : (gx + 16384) / 512;
                float by = (gy + 16384) / 512;
                // Within 0.05 texel of a border, rounding may select either neighbour, so such
                // pixels later take what was drawn. The vertical position counts only for the
                // radial picture, as the linear colour depends on x alone.
                bool boundary = std::fabs(bx - std::round(bx)) < 0.05f ||
                                (c.texels == 64 && std::fabs(by - std::round(by)) < 0.05f);
                // A centre at the far end of the square can give an index equal to the texel
                // count, so it is held to the last texel.
                int i = std::clamp(int(std::floor(bx)), 0, c.texels - 1);
                int j = std::clamp(int(std::floor(by)), 0, c.texels - 1);
                int ratio = i;
                if (c.texels == 64) {
                    // Texels 0 ... 63 map to -1 ... 1 and the distance from the middle gives the
                    // ratio. For i = j = 32, u and v are 0.0159, the distance is 0.0224 and the
                    // ratio floor(5.7) = 5. In the corners the distance is 1.41, so the ratio is
                    // capped at 255.
                    float u = (i - 31.5f) / 31.5f, v = (j - 31.5f) / 31.5f;
                    ratio = std::min(
                        255, int(std::floor(float(std::sqrt(double(u * u + v * v)) * 255.5))));
                }
                swfkit::rgba col = ramp.sample_gradient(ratio);
                if (boundary) {
                    std::copy_n(got.At(x, y), 4, want.At(x, y));
                } else {
                    want.Set(x, y, uint32_t(col.m_r) << 24 | col.m_g << 16 | col.m_b << 8 | 255);
                }
            }
        }
        Poly edge;
        for (const point& p : sq) edge.push_back(p);
        // With a colour function that never gives a colour, this picture is background everywhere
        // except at the square's edges, where it holds the drawn pixels.
        mxtest::Picture masked = Reference(
            FullView(), m, got, [&](point) { return std::nullopt; }, {edge}, 0.02f);
        // Edge pixels take what was drawn; the rest the gradient.
        for (int y = 0; y < kSize; y++) {
            for (int x = 0; x < kSize; x++) {
                if (std::equal(masked.At(x, y), masked.At(x, y) + 4, got.At(x, y)) &&
                    !std::equal(got.At(x, y), got.At(x, y) + 4, want.At(x, y))) {
                    point s;
                    inv.transform(&s, FullView().PixelCentre(x, y));
                    // Equality with masked also holds for a pixel wrongly left as background in
                    // the middle of the square. Only centres within 20 twips, one pixel, of an
                    // edge or beyond it are therefore excused.
                    bool near_edge = s.m_x < 20 || s.m_x > 980 || s.m_y < 20 || s.m_y > 980;
                    if (near_edge)
                        std::copy_n(got.At(x, y), 4, want.At(x, y));
                }
            }
        }
        // The 2 leaves room for small colour differences, unlike the exact comparisons of the flat
        // fills.
        EXPECT_TRUE(mxtest::Compare(got, want, 2, 0)) << c.name;
    }
}

// Width 1.0 is one pixel, 40 twips two, and the hairline 0 one (never glLineWidth(0)).
TEST_F(KitPixels, LineWidths) {
    // At 20 twips a pixel, y = 630 is 31.5, the centre of row 31, so a line one pixel wide lights
    // that row alone. The 40-twip line needs y = 640, the border between rows 31 and 32, to cover
    // exactly these two.
    for (int width : {1, 40, 0}) {
        std::string json =
            "{\"type\":\"shape\",\"code\":32,\"id\":1,\"bound\":[0,0,0,0],\"lines\":[[" +
            std::to_string(width) +
            ",[0,255,0,255]]],\"records\":[{\"path\":{\"line\":1,\"close\":false,"
            "\"points\":[[200,630],[1000,630]]}}]}";
        if (width == 40) {
            json =
                "{\"type\":\"shape\",\"code\":32,\"id\":1,\"bound\":[0,0,0,0],\"lines\":[[40,[0,"
                "255,0,255]]],\"records\":[{\"path\":{\"line\":1,\"close\":false,\"points\":[[200,"
                "640],[1000,640]]}}]}";
        }
        swfkit::shape_character_def* sh = Load(json);
        ASSERT_NE(sh, nullptr);
        mxtest::Picture got = Frame([&] { sh->display(matrix(), swfkit::cxform::identity, 1.0f); });
        std::vector<int> rows;
        // Column 30 is well inside the line, which runs from pixel 10 to pixel 50, so its ends
        // cannot affect the count of rows.
        for (int y = 0; y < kSize; y++) {
            if (got.At(30, y)[1] == 255)
                rows.push_back(y);
        }
        EXPECT_EQ(rows, width == 40 ? std::vector<int>({31, 32}) : std::vector<int>({31})) << width;
        int columns = 0;
        for (int x = 0; x < kSize; x++) columns += got.At(x, 31)[1] == 255;
        // The length is 800 twips, or 40 pixels. One more or less is accepted because the
        // rasteriser decides whether an end pixel is lit.
        EXPECT_NEAR(columns, 40, 1) << width;
    }
}

// A bitmap fill draws once: under its transparent texels lies the background, not texel (0, 0).
TEST_F(KitPixels, BitmapFillDrawsOnce) {
    // Only texel (0, 0) is opaque. If the area were also painted in that texel's colour, red would
    // show through the transparent ones.
    swfkit::image::rgba im(4, 4);
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) im.set_pixel(x, y, 0, 0, 0, 0);
    }
    im.set_pixel(0, 0, 255, 0, 0, 255);
    swfkit::smart_ptr<swfkit::bitmap_info> bi = swfkit::render::create_bitmap_info_rgba(&im);
    EXPECT_NE(bi->m_texture_id, 0u);
    EXPECT_EQ(bi->m_original_width, 4);
    swfkit::shape_character_def* sh =
        Load(ShapeJson({PathJson({{0, 0}, {640, 0}, {640, 640}, {0, 640}}, 0, 1)}));
    ASSERT_NE(sh, nullptr);
    std::vector<swfkit::fill_style> fills(1);
    fills[0].m_type = 0x41;
    fills[0].m_bitmap_character = new swfkit::bitmap_character_def(bi.get_ptr());
    // Twips to texels again: 640 twips become 4 texels, so each texel is 160 twips or 8 pixels
    // wide.
    fills[0].m_bitmap_matrix.concatenate_scale(4.f / 640);
    mxtest::Picture got =
        Frame([&] { sh->display(matrix(), swfkit::cxform::identity, 1.0f, fills, {}); }, 0, kFrame,
              0, kFrame, 0xFFFFFFFF);
    // Texel (2, 2) covers pixels 16 ... 23: its centre shows the white background.
    const uint8_t* p = got.At(20, 20);
    EXPECT_EQ(std::vector<int>(p, p + 3), std::vector<int>({255, 255, 255}));
    // Pixel (3, 3) lies in texel (0, 0). Its red proves that the fill was drawn at all, which the
    // white pixel alone would not.
    p = got.At(3, 3);
    EXPECT_EQ(std::vector<int>(p, p + 3), std::vector<int>({255, 0, 0}));
    fills.clear();
    bi = nullptr;
}

// Big pictures one after the other, each made after the last was freed: each shows its own
// texels whether it takes the storage the last one left or needs storage of another size, and a
// freed picture's name is no texture.
TEST_F(KitPixels, BigPicturesInTurn) {
    // The order of the cases matters. The second has the first one's size but other colours, so
    // texels left over from the first would show as green. The third reaches the same size only by
    // resizing, and the last needs larger storage.
    struct Case {
        int w, h;
        uint32_t top, bottom;  // 0xRRGGBB of the upper and lower half
    } cases[] = {
        {2048, 2048, 0x00FF00, 0x00FF00},
        {2048, 2048, 0xFF0000, 0x0000FF},
        {2000, 2000, 0xFFFF00, 0x0000FF},  // resized to 2048 x 2048
        {4096, 2048, 0xFF00FF, 0x00FFFF},
    };
    // Zero is never the name of a texture, so the check in the first round holds without a
    // previous picture.
    GLuint last = 0;
    for (const Case& c : cases) {
        swfkit::image::rgb im(c.w, c.h);
        for (int y = 0; y < c.h; y++) {
            const uint32_t rgb = y < c.h / 2 ? c.top : c.bottom;
            for (int x = 0; x < c.w; x++) {
                uint8_t* px = im.scanline(y) + 3 * x;
                px[0] = uint8_t(rgb >> 16), px[1] = uint8_t(rgb >> 8), px[2] = uint8_t(rgb);
            }
        }
        swfkit::smart_ptr<swfkit::bitmap_info> bi = swfkit::render::create_bitmap_info_rgb(&im);
        ASSERT_NE(bi->m_texture_id, 0u);
        // If GL gave the freed name to the new picture, glIsTexture would rightly be true for it,
        // so the check applies only when the names differ.
        if (last != bi->m_texture_id) {
            EXPECT_FALSE(glIsTexture(last)) << c.w;  // GL may hand the name out again
        }
        mxtest::Picture got = PictureFrame(bi.get_ptr(), c.w, c.h);
        EXPECT_TRUE(mxtest::GlClean()) << c.w;
        auto colour = [](const uint8_t* p) { return uint32_t(p[0]) << 16 | p[1] << 8 | p[2]; };
        // Rows 16 and 48 are the middles of the two halves, far from the seam at row 32 where
        // filtering could mix the colours.
        EXPECT_EQ(colour(got.At(kSize / 2, kSize / 4)), c.top) << c.w << "x" << c.h;
        EXPECT_EQ(colour(got.At(kSize / 2, 3 * kSize / 4)), c.bottom) << c.w << "x" << c.h;
        // The name is noted before the picture is released, as it cannot be read afterwards.
        // Releasing it here, before the next round creates its picture, is what makes the old
        // storage available.
        last = bi->m_texture_id;
        bi = nullptr;
    }
    EXPECT_FALSE(glIsTexture(last));
}

// Textures: RGB widths of 1 and 2 read right (unpack alignment 1), sizes are the source's.
TEST_F(KitPixels, PictureUploads) {
    // RGB rows of 1 and 2 pixels are 3 and 6 bytes long. With an alignment of 4, GL would step 4
    // and 8 bytes per row and read tightly packed rows shifted. Widths 3 and 300 are not powers of
    // two, yet the original width has to stay the source's.
    for (int w : {1, 2, 3, 300}) {
        // Rows blue, red, red, blue: four rows need no vertical resampling.
        swfkit::image::rgb im(w, 4);
        for (int y = 0; y < 4; y++) {
            for (int x = 0; x < w; x++) {
                uint8_t* px = im.scanline(y) + 3 * x;
                bool red = y == 1 || y == 2;
                px[0] = red ? 255 : 0;
                px[1] = 0;
                px[2] = red ? 0 : 255;
            }
        }
        swfkit::smart_ptr<swfkit::bitmap_info> bi = swfkit::render::create_bitmap_info_rgb(&im);
        EXPECT_EQ(bi->m_original_width, w);
        EXPECT_EQ(bi->m_original_height, 4);
        GLint align = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
        EXPECT_EQ(align, 4);  // the host's, restored
        mxtest::Picture got = PictureFrame(bi.get_ptr(), w, 4);
        // Each source row covers 16 pixel rows: blue 0 ... 15, red 16 ... 47, blue 48 ... 63. Row
        // 28 lies between the centres of the two red rows, and row 2 can mix only with blue even
        // if the texture wraps, so filtering leaves both samples pure.
        const uint8_t* mid = got.At(kSize / 2, kSize / 2 - 4);
        const uint8_t* top = got.At(kSize / 2, 2);
        EXPECT_EQ(std::vector<int>(mid, mid + 3), std::vector<int>({255, 0, 0})) << w;
        EXPECT_EQ(std::vector<int>(top, top + 3), std::vector<int>({0, 0, 255})) << w;
        bi = nullptr;
    }
}

}  // namespace

// A texture's name is deleted only by the renderer that made it: after a new renderer for a new
// context, an old picture's name no longer deletes the new context's texture of that name.
TEST(KitTextureOwner, OldNamesLeaveNewTextures) {
    // The picture is made by whichever handler is set at the time of the call, in the current
    // context. Its pixels do not matter here, only its texture name.
    auto picture = [] {
        swfkit::image::rgb im(4, 4);
        return swfkit::smart_ptr<swfkit::bitmap_info>(swfkit::render::create_bitmap_info_rgb(&im));
    };
    mxtest::Pbuffer first(8, 8), second(8, 8);
    ASSERT_TRUE(first.Ok() && second.Ok());
    std::unique_ptr<swfkit::render_handler> old_render(swfkit::create_render_handler_ogl());
    std::unique_ptr<swfkit::render_handler> new_render(swfkit::create_render_handler_ogl());
    // Context and handler are switched together, so each picture is made by the renderer that
    // belongs to the current context.
    first.MakeCurrent();
    swfkit::set_render_handler(old_render.get());
    swfkit::smart_ptr<swfkit::bitmap_info> old_pic = picture();
    second.MakeCurrent();
    swfkit::set_render_handler(new_render.get());
    swfkit::smart_ptr<swfkit::bitmap_info> new_pic = picture();
    ASSERT_NE(new_pic->m_texture_id, 0u);
    // The test depends on both contexts handing out the same name. With different names, the
    // release below could not hit the new texture and would prove nothing.
    ASSERT_EQ(old_pic->m_texture_id, new_pic->m_texture_id);  // names are per context
    // The old picture is released while the second context is current and the new handler is set.
    // Deleting by name alone would destroy new_pic's texture here.
    old_pic = nullptr;
    EXPECT_TRUE(glIsTexture(new_pic->m_texture_id));
    // Its own renderer still deletes it.
    const GLuint id = new_pic->m_texture_id;
    new_pic = nullptr;
    EXPECT_FALSE(glIsTexture(id));
    // The handlers belong to the unique_ptrs above, so the global pointer is cleared before they
    // are destroyed at the end of the test.
    swfkit::set_render_handler(nullptr);
}
