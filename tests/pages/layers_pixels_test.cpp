// Placements, clip layers, host mask polygons and the named-layer operations drawn on a pbuffer,
// against pictures composed here from the page's own numbers.
#include <gtest/gtest.h>

#include "pages/gl_helpers.h"
#include "pages/kit/instance/spriteinstance.h"

namespace {

using namespace pagestest;

constexpr uint32_t kGreen = 0x00FF00FF;

struct Rect {
    float x0, y0, x1, y1;
    bool In(point p) const { return p.m_x > x0 && p.m_x < x1 && p.m_y > y0 && p.m_y < y1; }
    Poly AsPoly() const { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }
    Rect Moved(float dx, float dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
    // As draw_vectors takes it: one triangle strip.
    std::vector<float> Strip() const { return {x0, y0, x1, y0, x0, y1, x1, y1}; }
};

std::string RectShape(int id, const Rect& r, const std::string& rgba) {
    return Square(id, int(r.x0), int(r.y0), int(r.x1), int(r.y1), rgba);
}
const Rect kFull{0, 0, 1280, 1280};
const Rect kClip{200, 200, 800, 800};   // the clip layer's shape
const Rect kBand{0, 900, 1280, 1280};   // the unmasked object's shape
const Rect kHostA{100, 100, 600, 600};  // host polygons
const Rect kHostB{400, 400, 1100, 1100};

class KitLayers : public GlKitTest {
protected:
    void TearDown() override {
        if (m_root)
            m_root->drop_ref();
        if (m_def)
            m_def->drop_ref();
        GlKitTest::TearDown();
    }
    swfkit::movie_root* Open(const std::vector<std::string>& tags) {
        Bytes d = MakeSwf("{\"frame\":[0,1280,0,1280],\"tags\":[" + JoinTags(tags) + "]}");
        m_def = swfkit::create_movie_mem(d.data(), int(d.size()));
        m_root = m_def->create_instance();
        m_root->set_display_viewport(0, 0, kSize, kSize);
        m_root->set_background_color(swfkit::rgba(0, 0, 0, 255));
        m_root->advance(0);
        return m_root;
    }
    mxtest::Picture Draw() {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        m_root->display();
        EXPECT_TRUE(mxtest::GlClean());
        return m_pb->ReadBack();
    }
    // The picture colour(point) gives, edge pixels of the rects taking what was drawn.
    static mxtest::Picture Want(const mxtest::Picture& got,
                                const std::function<std::optional<uint32_t>(point)>& colour,
                                const std::vector<Rect>& edges) {
        std::vector<Poly> polys;
        for (const Rect& r : edges) polys.push_back(r.AsPoly());
        return Reference(FullView(), matrix(), got, colour, polys, 0.02f);
    }

    swfkit::movie_def_impl* m_def = nullptr;
    swfkit::movie_root* m_root = nullptr;
};

// A clip layer at depth 2 with clip depth 5 masks depth 5, not 6; the layer itself is not drawn
// unless the debug switch asks, and then drawn after the list, unmasked.
TEST_F(KitLayers, ClipLayerMasksUpToItsDepth) {
    ASSERT_TRUE(Open({RectShape(1, kClip, "[0,255,0,255]"), RectShape(2, kFull, "[255,0,0,255]"),
                      RectShape(3, kBand, "[0,0,255,255]"), Place(1, 2, ",\"clip_depth\":5"),
                      Place(2, 5), Place(3, 6), kShowFrame, kEnd}));
    for (bool debug : {false, true}) {
        swfkit::enable_debug_mask(debug);
        mxtest::Picture got = Draw();
        swfkit::enable_debug_mask(false);
        auto colour = [&](point p) -> std::optional<uint32_t> {
            if (debug && kClip.In(p))
                return kGreen;
            if (kBand.In(p))
                return kBlue;
            if (kClip.In(p))
                return kRed;
            return std::nullopt;
        };
        EXPECT_TRUE(mxtest::Compare(got, Want(got, colour, {kClip, kBand}), 0, 0)) << debug;
    }
}

// Host polygons of one list give their union; with a clip layer, the intersection.
TEST_F(KitLayers, HostPolygonsAndClipLayers) {
    ASSERT_TRUE(Open({RectShape(1, kClip, "[0,255,0,255]"), RectShape(2, kFull, "[255,0,0,255]"),
                      Sprite(10, {Place(2, 5), kShowFrame, kEnd}),
                      Sprite(11, {Place(1, 2, ",\"clip_depth\":5"), Place(2, 5), kShowFrame, kEnd}),
                      Place(10, 1, ",\"name\":\"plain\""), Place(11, 2, ",\"name\":\"clipped\""),
                      kShowFrame, kEnd}));
    std::vector<float> a = kHostA.Strip(), b = kHostB.Strip();
    m_root->add_my_layer_mask("plain", a.data(), int(a.size()));
    m_root->add_my_layer_mask("plain", b.data(), int(b.size()));
    m_root->hide_my_layer("clipped", false);
    mxtest::Picture got = Draw();
    auto unite = [&](point p) -> std::optional<uint32_t> {
        if (kHostA.In(p) || kHostB.In(p))
            return kRed;
        return std::nullopt;
    };
    EXPECT_TRUE(mxtest::Compare(got, Want(got, unite, {kHostA, kHostB}), 0, 0));

    m_root->hide_my_layer("plain", false);
    m_root->hide_my_layer("clipped", true);
    m_root->add_my_layer_mask("clipped", b.data(), int(b.size()));
    got = Draw();
    auto intersect = [&](point p) -> std::optional<uint32_t> {
        if (kHostB.In(p) && kClip.In(p))
            return kRed;
        return std::nullopt;
    };
    EXPECT_TRUE(mxtest::Compare(got, Want(got, intersect, {kHostB, kClip}), 0, 0));
}

// A clip layer inside a sprite drawn under host polygons: ending the inner mask keeps the outer
// one, so the later child stays inside the polygons. Then the named operations move the page.
TEST_F(KitLayers, NestedMasksAndLayerOperations) {
    ASSERT_TRUE(Open(
        {RectShape(1, kClip, "[0,255,0,255]"), RectShape(2, kFull, "[255,0,0,255]"),
         RectShape(3, kBand, "[0,0,255,255]"),
         Sprite(10, {Place(1, 2, ",\"clip_depth\":5"), Place(2, 5), Place(3, 6), kShowFrame, kEnd}),
         Sprite(20, {Place(10, 1, ",\"name\":\"inner\""), kShowFrame, kEnd}),
         Place(20, 1, ",\"name\":\"page\""), kShowFrame, kEnd}));
    const Rect host{100, 100, 1100, 1000};
    std::vector<float> poly = host.Strip();
    m_root->add_my_layer_mask("page", poly.data(), int(poly.size()));
    struct Step {
        const char* name;
        std::function<void()> op;
        float dx, dy;
        bool hidden;
    } steps[] = {
        {"as placed", [] {}, 0, 0, false},
        {"offset", [&] { m_root->offset_my_layer("page", 200, 0); }, 200, 0, false},
        {"layer info",
         [&] {
             swfkit::display_info info = *m_root->get_my_layer_info("page");
             info.m_matrix.m_[0][2] = 0;
             info.m_matrix.m_[1][2] = -100;
             m_root->set_my_layer_info("page", &info);
         },
         0, -100, false},
        {"hidden", [&] { m_root->hide_my_layer("page", false); }, 0, -100, true},
    };
    for (const Step& s : steps) {
        s.op();
        mxtest::Picture got = Draw();
        const Rect clip = kClip.Moved(s.dx, s.dy), band = kBand.Moved(s.dx, s.dy);
        auto colour = [&](point p) -> std::optional<uint32_t> {
            if (s.hidden || !host.In(p))
                return std::nullopt;
            if (band.In(p))
                return kBlue;
            if (clip.In(p))
                return kRed;
            return std::nullopt;
        };
        EXPECT_TRUE(mxtest::Compare(got, Want(got, colour, {host, clip, band}), 0, 0)) << s.name;
    }
}

}  // namespace

namespace {

// Past 255 levels nothing more is submitted (logged once), and the frame still ends clean.
TEST_F(KitLayers, MaskLevelsStopAt255) {
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    swfkit::render::begin_display(swfkit::rgba(), 0, 0, kSize, kSize, 0, kFrame, 0, kFrame);
    const Rect r{0, 0, 640, 1280};
    std::vector<float> strip = r.Strip();
    for (int i = 0; i < 300; i++) {
        swfkit::render::begin_submit_mask();
        swfkit::render::draw_vectors(strip.data(), int(strip.size()));
    }
    swfkit::render::end_submit_mask();
    swfkit::render::set_color(255, 0, 0, 255);
    std::vector<float> all = kFull.Strip();
    swfkit::render::draw_vectors(all.data(), int(all.size()));
    swfkit::render::disable_mask();
    swfkit::render::end_display();
    EXPECT_TRUE(mxtest::GlClean());
    int logged = 0;
    for (const std::string& l : KitLog())
        logged += l == "E:mask levels past 255; no more are submitted\n";
    EXPECT_EQ(logged, 1);
    mxtest::Picture got = m_pb->ReadBack();
    EXPECT_EQ(got.At(10, 32)[0], 255);  // inside every submitted level
    EXPECT_EQ(got.At(50, 32)[0], 0);
}

}  // namespace
