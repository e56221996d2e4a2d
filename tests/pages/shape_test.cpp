// Shape records, mesh caches per scale band, regions and what a shape hands the renderer.
#include <gtest/gtest.h>

#include <cmath>

#include "pages/kit/movie/moviedefimpl.h"
#include "pages/kit/shape/shape.h"
#include "pages/kit_helpers.h"

namespace {

using namespace pagestest;

// Builds small movies in memory from tag text, takes the shape with id 1 out of each one, and
// checks its mesh and region caches, regions, bounds, parsed paths and the calls it makes on the
// null renderer. Load releases the previous movie before it makes the next, so a shape pointer
// must not be used after a later Load; TearDown releases the last movie. Load can return null, so
// its result is asserted before use. The renderer's record is cleared ahead of a display whose
// calls are compared, since it keeps adding to one list.
class KitShape : public KitTest {
protected:
    // The movie of these tags; its shape of id 1.
    swfkit::shape_character_def* Load(const std::vector<std::string>& tags) {
        Bytes d = MakeSwf(Page(tags));
        if (m_movie)
            m_movie->drop_ref();
        m_movie = swfkit::create_movie_mem(d.data(), int(d.size()));
        if (!m_movie)
            return nullptr;
        // The cast gives null when character 1 is missing or is not a shape, so a failed parse
        // shows up as a failed assertion in the test.
        return dynamic_cast<swfkit::shape_character_def*>(m_movie->get_character_def(1));
    }
    void TearDown() override {
        if (m_movie)
            m_movie->drop_ref();
        KitTest::TearDown();
    }
    static swfkit::matrix Scaled(float s) {
        swfkit::matrix m;
        m.concatenate_scale(s);
        return m;
    }
    // Holds one reference, given back by the next Load or by TearDown. It is null before the first
    // Load and after a failed one.
    swfkit::movie_def_impl* m_movie = nullptr;
};

// e = 2 gets a set of 1.5; e = 1 is too fine for it (a 0.75 set); e = 4 reuses 1.5.
TEST_F(KitShape, CacheBands) {
    // In this table e is 2 / scale, and a new set gets a tolerance of 0.75 e: scale 1 gives e = 2
    // and a set of 1.5. A set of tolerance t serves t < e <= 3t, so e = 4 still fits 1.5 (limit
    // 4.5), while e = 20 needs a new set of 15.
    swfkit::shape_character_def* sh = Load({Square(1, 0, 0, 100, 100)});
    ASSERT_NE(sh, nullptr);
    struct Step {
        float scale;
        std::vector<float> want_cache;
    } steps[] = {
        {1.0f, {1.5f}},
        {2.0f, {1.5f, 0.75f}},
        {0.5f, {1.5f, 0.75f}},
        {1.5f, {1.5f, 0.75f}},         // e = 1.333: the 0.75 set (0.75 < 1.333 <= 2.25)
        {0.1f, {15.0f, 1.5f, 0.75f}},  // e = 20: past 3 x 1.5
    };
    // The steps share one shape and its cache grows from step to step, so their order matters.
    // Each expected list runs from the coarsest set to the finest, wherever the new set was added.
    for (const Step& s : steps) {
        sh->display(Scaled(s.scale), swfkit::cxform::identity, 1.0f);
        std::vector<float> got;
        for (const swfkit::mesh_set* ms : sh->display_cache()) {
            got.push_back(ms->get_error_tolerance());
        }
        ASSERT_EQ(got.size(), s.want_cache.size()) << s.scale;
        for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], s.want_cache[i], 1e-5);
    }
    EXPECT_TRUE(sh->region_cache().empty());  // regions keep their own cache
}

// Scale 0 or a NaN matrix builds and draws nothing; the caches stay as they were.
TEST_F(KitShape, UnusableScalesDrawNothing) {
    swfkit::shape_character_def* sh = Load({Square(1, 0, 0, 100, 100)});
    ASSERT_NE(sh, nullptr);
    swfkit::matrix nan_matrix;
    // One NaN element is enough; the rest of the matrix keeps its default values.
    nan_matrix.m_[0][0] = NAN;
    struct Case {
        const char* name;
        swfkit::matrix m;
        float pixel_scale;
    } cases[] = {
        {"scale 0", Scaled(0), 1.0f},
        {"NaN matrix", nan_matrix, 1.0f},
        {"pixel scale 0", Scaled(1), 0.0f},
        {"negative pixel scale", Scaled(1), -1.0f},
    };
    for (const Case& c : cases) {
        m_null.clear_calls();
        sh->display(c.m, swfkit::cxform::identity, c.pixel_scale);
        EXPECT_EQ(m_null.ops(), "") << c.name;
        // The 7s are markers: a region call that returns false must not write its outputs.
        float x0 = 7, y0 = 7, x1 = 7, y1 = 7;
        EXPECT_FALSE(sh->calc_my_layer_rgn(c.m, c.pixel_scale, x0, y0, x1, y1)) << c.name;
        EXPECT_EQ(x0, 7);
    }
    EXPECT_TRUE(sh->display_cache().empty());
    EXPECT_TRUE(sh->region_cache().empty());
}

// Regions are the shape's box after the matrix, here for a 100 x 200 rectangle. Building them must
// leave the display cache empty.
TEST_F(KitShape, RegionsTable) {
    // The sine and cosine of 45 degrees. The corners (100, 0), (0, 200) and (100, 200) go to
    // (100s, 100s), (-200s, 200s) and (-100s, 300s), which gives a box of x from -200s to 100s and
    // y from 0 to 300s.
    const float s = std::sqrt(0.5f);
    swfkit::matrix rot;
    rot.set_scale_rotation(1, 1, float(M_PI / 4));
    swfkit::matrix mirror;
    // This maps x to 1000 - x, so 0..100 becomes 900..1000. The minimum must still come out below
    // the maximum although the axis is flipped.
    mirror.m_[0][0] = -1;
    mirror.m_[0][2] = 1000;
    struct Case {
        const char* name;
        swfkit::matrix m;
        float want[4];
    } cases[] = {
        {"identity", swfkit::matrix(), {0, 0, 100, 200}},
        {"scaled", Scaled(2), {0, 0, 200, 400}},
        {"rotated: the true box", rot, {-200 * s, 0, 100 * s, 300 * s}},
        {"mirrored", mirror, {900, 0, 1000, 200}},
    };
    swfkit::shape_character_def* sh = Load({Square(1, 0, 0, 100, 200)});
    ASSERT_NE(sh, nullptr);
    for (const Case& c : cases) {
        float r[4] = {0, 0, 0, 0};
        ASSERT_TRUE(sh->calc_my_layer_rgn(c.m, 1.0f, r[0], r[1], r[2], r[3])) << c.name;
        for (int i = 0; i < 4; i++) EXPECT_NEAR(r[i], c.want[i], 0.01) << c.name << " " << i;
    }
    EXPECT_TRUE(sh->display_cache().empty());

    // Lines alone have no region but draw.
    sh =
        Load({"{\"type\":\"shape\",\"code\":32,\"id\":1,\"bound\":[0,100,0,100],\"lines\":[[20,"
              "[0,0,255,255]]],\"records\":[{\"path\":{\"line\":1,\"points\":[[0,0],[100,100]],"
              "\"close\":false}}]}"});
    ASSERT_NE(sh, nullptr);
    float r[4];
    EXPECT_FALSE(sh->calc_my_layer_rgn(swfkit::matrix(), 1.0f, r[0], r[1], r[2], r[3]));
    m_null.clear_calls();
    sh->display(swfkit::matrix(), swfkit::cxform::identity, 1.0f);
    EXPECT_EQ(m_null.ops(),
              "set_matrix set_cxform line_style_color line_style_width draw_line_strip");
}

// Checks the style indices each parsed path ends up with. Indices are 1-based and 0 means no
// style.
TEST_F(KitShape, RecordsTable) {
    // Two fills here and three in the later list: after the new styles, a record's index 3 becomes
    // 2 + 3 = 5, while 0 is not shifted and still means none.
    const std::string fills2 = "\"fills\":[{\"solid\":[1,0,0,255]},{\"solid\":[2,0,0,255]}]";
    const std::string fills3 =
        "\"fills\":[{\"solid\":[3,0,0,255]},{\"solid\":[4,0,0,255]},{\"solid\":[5,0,0,255]}]";
    struct Case {
        const char* name;
        std::string shape;
        std::vector<std::array<int, 3>> want_styles;  // fill0, fill1, line of each drawn path
    } cases[] = {
        {"index past the arrays becomes none",
         "\"fills\":[{\"solid\":[1,0,0,255]}],\"records\":[{\"path\":{\"fill0\":3,\"fill1\":1,"
         "\"points\":[[0,0],[10,0],[10,10]]}}]",
         {{0, 1, 0}}},
        {"new styles rebase, 0 stays 0",
         fills2 +
             ",\"records\":[{\"path\":{\"fill1\":2,\"points\":[[0,0],[10,0],[10,10]]}},"
             "{\"style\":{\"new_styles\":{" +
             fills3 +
             "}}},"
             "{\"path\":{\"fill0\":0,\"fill1\":3,\"points\":[[0,0],[20,0],[20,20]]}}]",
         {{0, 2, 0}, {0, 0, 0}, {0, 5, -1}}},  // the line stays -1 until set
        {"fill bit with no fill bits reads nothing",
         "\"bits\":[0,0],\"records\":[{\"style\":{\"move\":[5,5],\"fill0\":1}},{\"l\":[10,0]}]",
         {{0, 0, 0}}},
    };
    for (const Case& c : cases) {
        swfkit::shape_character_def* sh =
            Load({"{\"type\":\"shape\",\"code\":32,\"id\":1,\"bound\":[0,0,0,0]," + c.shape + "}"});
        ASSERT_NE(sh, nullptr) << c.name;
        std::vector<std::array<int, 3>> got;
        for (const swfkit::path& p : sh->paths()) got.push_back({p.m_fill0, p.m_fill1, p.m_line});
        EXPECT_EQ(got, c.want_styles) << c.name;
    }
    // The move of the last case still happened: its edge starts at (5, 5).
    ASSERT_EQ(m_movie ? 1 : 0, 1);
    // The fixture still owns the last case's movie, so its shape is fetched again; the loop's
    // pointer is out of scope.
    swfkit::shape_character_def* sh =
        dynamic_cast<swfkit::shape_character_def*>(m_movie->get_character_def(1));
    ASSERT_EQ(sh->paths().size(), 1u);
    EXPECT_EQ(sh->paths()[0].m_ax, 5);
    // The record holds the step (10, 0), but edges store absolute positions: 5 + 10 = 15.
    EXPECT_EQ(sh->paths()[0].m_edges[0].m_ax, 15);
}

// The shape lies wholly at negative y and has a curve whose control point, at y = -900, is outside
// the box of its end points.
TEST_F(KitShape, BoundsAndPointTest) {
    swfkit::shape_character_def* sh = Load(
        {"{\"type\":\"shape\",\"code\":32,\"id\":1,\"bound\":[0,100,-700,-20],\"fills\":[{"
         "\"solid\":"
         "[1,2,3,255]}],\"records\":[{\"path\":{\"fill1\":1,\"points\":[[0,-700],[100,-700],[100,"
         "-20]],\"curves\":[[0,-900,0,-20]]}}]}"});
    ASSERT_NE(sh, nullptr);
    swfkit::rect r;
    sh->compute_bound(&r);
    EXPECT_EQ(r.y_max, -20);   // wholly above the baseline: negative
    EXPECT_EQ(r.y_min, -700);  // control points do not count
    // Points exactly on the bound count as inside; half a unit beyond it does not.
    EXPECT_TRUE(sh->point_test_local(100, -20));
    EXPECT_TRUE(sh->point_test_local(0, -700));
    EXPECT_FALSE(sh->point_test_local(100.5f, -20));
    swfkit::shape_character_def empty;
    // r still holds the earlier bound, so a negative width shows that a shape without paths
    // overwrites it with an inverted box.
    empty.compute_bound(&r);
    EXPECT_LT(r.x_max - r.x_min, 0);
}

// Coordinates past 16 bits saturate (logged once a shape); styles that apply nothing are not
// drawn with the renderer's previous style.
TEST_F(KitShape, SaturationAndUndrawnStyles) {
    swfkit::shape_character_def* sh = Load({Square(1, -40000, 0, 40000, 100)});
    ASSERT_NE(sh, nullptr);
    m_null.clear_calls();
    sh->display(swfkit::matrix(), swfkit::cxform::identity, 1.0f);
    // Scale 4 gives e = 0.5, too fine for the first set of 1.5, so a second mesh is built from the
    // same wide coordinates. The message must still appear only once.
    sh->display(Scaled(4), swfkit::cxform::identity, 1.0f);
    int logged = 0;
    for (const std::string& l : KitLog())
        logged += l == "E:shape 1: coordinates beyond 16 bits saturated\n";
    EXPECT_EQ(logged, 1);
    // The first display records set_matrix, set_cxform and fill_style_color before this strip, so
    // it has index 3. Its y values stay within 0..100, which leaves the extremes to x.
    const auto& strip = m_null.calls()[3];
    ASSERT_EQ(strip.m_op, "draw_mesh_strip");
    float lo = *std::min_element(strip.m_args.begin(), strip.m_args.end());
    float hi = *std::max_element(strip.m_args.begin(), strip.m_args.end());
    EXPECT_EQ(lo, -32768);
    EXPECT_EQ(hi, 32767);

    sh = Load(
        {"{\"type\":\"shape\",\"code\":32,\"id\":1,\"bound\":[0,0,0,0],\"fills\":[{\"linear\":{"
         "\"stops\":[]}},{\"bitmap\":{\"id\":9}},{\"kind\":51},{\"solid\":[0,9,0,255]}],"
         "\"records\":[{\"path\":{\"fill1\":1,\"points\":[[0,0],[10,0],[10,10]]}},{\"path\":{"
         "\"fill1\":2,\"points\":[[0,0],[10,0],[10,10]]}},{\"path\":{\"fill1\":3,\"points\":"
         "[[0,0],[10,0],[10,10]]}},{\"path\":{\"fill1\":4,\"points\":[[0,0],[10,0],[10,10]]}}]}"});
    ASSERT_NE(sh, nullptr);
    m_null.clear_calls();
    sh->display(swfkit::matrix(), swfkit::cxform::identity, 1.0f);
    // Only the fourth path draws. The gradient has no stops, no bitmap with id 9 is defined in the
    // page, and kind 51 applies nothing, so these three paths emit neither a style nor a strip.
    EXPECT_EQ(m_null.ops(), "set_matrix set_cxform fill_style_color draw_mesh_strip");
}

}  // namespace
