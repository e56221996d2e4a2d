// The tesselator's bands and trapezoids, curve flattening and strip joining.
#include <gtest/gtest.h>

#include <cmath>

#include "pages/kit/shape/shape.h"
#include "pages/kit/shape/tesselate.h"

namespace {

namespace tess = swfkit::tesselate;
using swfkit::point;

// Stands in for the consumer of the tesselator's output: each callback appends one entry, so the
// tests can count the pieces and measure them after end_shape.
struct Collect : tess::trapezoid_accepter {
    void accept_trapezoid(int style, const tess::trapezoid& tr) override {
        traps.push_back({style, tr});
    }
    void accept_line_strip(int style, const point coords[], int count) override {
        // The points are copied into a vector of their own, so the record doesn't depend on the
        // coords pointer after the callback returns.
        lines.push_back({style, std::vector<point>(coords, coords + count)});
    }
    // Sums the trapezoids of one style as half of the two parallel widths times the height. The
    // triangle below has widths 100 and 0 over a height of 100, giving 5000. The terms are signed,
    // so a trapezoid with crossed sides would lower the sum.
    double Area(int style) const {
        double a = 0;
        for (auto& [s, t] : traps) {
            if (s == style) {
                a += 0.5 * ((t.m_rx0 - t.m_lx0) + (t.m_rx1 - t.m_lx1)) * (t.m_y1 - t.m_y0);
            }
        }
        return a;
    }
    std::vector<std::pair<int, tess::trapezoid>> traps;
    std::vector<std::pair<int, std::vector<point>>> lines;
};

// A closed polygon as one path; styles as the tesselator takes them (0-based, -1 none).
void Polygon(const std::vector<point>& pts, int left, int right, int line) {
    tess::begin_path(left, right, line, pts[0].m_x, pts[0].m_y);
    // Runs one past the last index so that the modulo returns to pts[0]: n points give n segments,
    // the last one closing the outline. pts must not be empty.
    for (size_t i = 1; i <= pts.size(); i++) {
        const point& p = pts[i % pts.size()];
        tess::add_line_segment(p.m_x, p.m_y);
    }
    tess::end_path();
}

TEST(KitTesselate, SquareIsOneTrapezoidAndOneStrip) {
    Collect c;
    // The tesselator is driven by free functions without a handle, so c has to stay alive until
    // end_shape.
    tess::begin_shape(&c, 1.0f);
    Polygon({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, 0, -1, -1);
    tess::end_shape();
    ASSERT_EQ(c.traps.size(), 1u);
    const tess::trapezoid& t = c.traps[0].second;
    EXPECT_EQ(c.traps[0].first, 0);
    EXPECT_EQ(std::vector<float>({t.m_y0, t.m_y1, t.m_lx0, t.m_lx1, t.m_rx0, t.m_rx1}),
              std::vector<float>({0, 100, 0, 0, 100, 100}));
    EXPECT_TRUE(c.lines.empty());

    swfkit::tri_stripper ts;
    ts.add_trapezoid({0, 0}, {100, 0}, {0, 100}, {100, 100});
    Collect dummy;
    // Emits nothing, so the mesh checked below can only come from the stripper's flush.
    struct Shape : tess::tesselating_shape {
        void tesselate(float, tess::trapezoid_accepter*) const override {}
    } empty;
    swfkit::mesh_set ms(&empty, 1.0f);
    ts.flush(&ms, 0);
    ASSERT_EQ(ms.meshes().size(), 1u);
    // Flat x, y pairs in zigzag order: both corners at y 0, then both at y 100, left before right.
    EXPECT_EQ(ms.meshes()[0].coords(), std::vector<int16_t>({0, 0, 100, 0, 0, 100, 100, 100}));
}

TEST(KitTesselate, BandsTable) {
    struct Case {
        const char* name;
        std::vector<std::vector<point>> paths;
        int left, right, line;
        size_t want_traps;
        double want_area;
        // Rows count trapezoids per horizontal band. The holed square has one band above the hole,
        // two pieces beside it and one below: 2 x 100 x 25 + 2 x 25 x 50 = 7500. Its hole is wound
        // against the outer square, which keeps style 0 on the ring's side of both paths.
        size_t want_lines;
    } cases[] = {
        {"no fill styles: lines only", {{{0, 0}, {100, 0}, {100, 100}}}, -1, -1, 2, 0, 0, 1},
        {"triangle with a horizontal top", {{{0, 0}, {100, 0}, {50, 100}}}, 0, -1, -1, 1, 5000, 0},
        {"holed square",
         {{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {{25, 25}, {25, 75}, {75, 75}, {75, 25}}},
         0,
         -1,
         -1,
         4,
         10000 - 2500,
         0},
        {"split at a vertex",
         {{{0, 0}, {100, 0}, {100, 50}, {100, 100}, {0, 100}, {0, 50}}},
         0,
         -1,
         -1,
         2,
         10000,
         0},
    };
    for (const Case& c : cases) {
        Collect col;
        tess::begin_shape(&col, 1.0f);
        // The paths of a case share one shape, since the hole only counts when it is resolved
        // together with the outer square.
        for (const auto& p : c.paths) Polygon(p, c.left, c.right, c.line);
        tess::end_shape();
        EXPECT_EQ(col.traps.size(), c.want_traps) << c.name;
        EXPECT_NEAR(col.Area(0), c.want_area, 1e-3) << c.name;
        EXPECT_EQ(col.lines.size(), c.want_lines) << c.name;
    }
}

// Stacked trapezoids whose corners meet join into one strip of 6 points.
TEST(KitTesselate, StackedTrapezoidsJoin) {
    swfkit::tri_stripper ts;
    ts.add_trapezoid({0, 0}, {100, 0}, {0, 50}, {100, 50});
    ts.add_trapezoid({0, 50}, {100, 50}, {0, 100}, {100, 100});
    struct Shape : tess::tesselating_shape {
        void tesselate(float, tess::trapezoid_accepter*) const override {}
    } empty;
    swfkit::mesh_set ms(&empty, 1.0f);
    ts.flush(&ms, 0);
    ASSERT_EQ(ms.meshes().size(), 1u);
    // 12 numbers are 6 points: four from the first trapezoid and two from the second, whose upper
    // corners are already in the strip. Unjoined, they would take 8 points.
    EXPECT_EQ(ms.meshes()[0].coords().size(), 12u);
}

TEST(KitTesselate, CurvesAndDegenerateInput) {
    struct Case {
        const char* name;
        float tolerance;
        point p0, ctrl, p1;
        // For control point (2, 3) the curve's middle is (2, 1.5), 1.5 from the chord, so
        // tolerance 1.5 splits it once into 3 points; 2.9 gives 1.45 and stays one segment.
        // Sixteen levels of halving give 65536 segments, hence 65537 points.
        size_t want_points;  // of the path's line strip, 0 for none
    } cases[] = {
        {"flatness exactly the tolerance splits", 1.5f, {0, 0}, {2, 3}, {4, 0}, 3},
        {"flatness below the tolerance", 1.5f, {0, 0}, {2, 2.9f}, {4, 0}, 2},
        {"straight edge: one segment", 0.001f, {0, 0}, {50, 50}, {100, 100}, 2},
        {"a curve never flat stops halving at 16 levels",
         1.0f,
         {0, 0},
         {INFINITY, 0},
         {4, 0},
         65537},
        {"tolerance 0 tesselates nothing", 0.0f, {0, 0}, {2, 3}, {4, 0}, 0},
        {"NaN tolerance tesselates nothing", NAN, {0, 0}, {2, 3}, {4, 0}, 0},
        {"infinite tolerance tesselates nothing", INFINITY, {0, 0}, {2, 3}, {4, 0}, 0},
    };
    for (const Case& c : cases) {
        Collect col;
        tess::begin_shape(&col, c.tolerance);
        // The infinite control point gets no fill style, so that row exercises the line strip
        // alone.
        tess::begin_path(std::isfinite(c.ctrl.m_x) ? 0 : -1, -1, 0, c.p0.m_x, c.p0.m_y);
        tess::add_curve_segment(c.ctrl.m_x, c.ctrl.m_y, c.p1.m_x, c.p1.m_y);
        tess::add_line_segment(c.p0.m_x, c.p0.m_y);
        tess::end_path();
        tess::end_shape();
        // Testing for empty first avoids indexing a missing strip. The first row's strip is (0,
        // 0), (2, 1.5), (4, 0), (0, 0), and dropping the return to the start leaves 3.
        size_t got = col.lines.empty() ? 0 : col.lines[0].second.size() - 1;  // the closing edge
        EXPECT_EQ(got, c.want_points) << c.name;
        if (c.want_points == 0) {
            EXPECT_TRUE(col.traps.empty()) << c.name;
        }
    }
    // A path of one point (a move without edges) has no line strip.
    Collect col;
    tess::begin_shape(&col, 1.0f);
    // Fill and line styles are both set, so the empty results below come from the lack of edges
    // and not from the lack of a style.
    tess::begin_path(0, -1, 0, 5, 5);
    tess::end_path();
    tess::end_shape();
    EXPECT_TRUE(col.lines.empty());
    EXPECT_TRUE(col.traps.empty());
}

}  // namespace
