// Shared set-up of the page kit's pixel tests: a 64 x 64 pbuffer with the GL renderer installed,
// frames drawn and read back, and references computed per pixel centre. Test thread only.
#pragma once

#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pages/kit/instance/spriteinstance.h"
#include "pages/kit/movie/moviedefimpl.h"
#include "pages/kit/render/renderhandler.h"
#include "pages/kit/shape/shape.h"
#include "pages/kit_helpers.h"
#include "support/glstand.h"

namespace pagestest {

using swfkit::matrix;
using swfkit::point;
using Poly = std::vector<point>;

constexpr int kSize = 64;       // pixels a side
constexpr float kFrame = 1280;  // twips a side: 20 to the pixel
constexpr uint32_t kBlack = 0x000000FF;
constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kBlue = 0x0000FFFF;

// Where the frame lands: the projection the renderer sets, computed here.
struct View {
    float x0, x1, y0, y1;
    int w, h;
    point PixelCentre(int px, int py) const {
        return point(x0 + (px + 0.5f) * (x1 - x0) / w, y0 + (py + 0.5f) * (y1 - y0) / h);
    }
    float TwipsPerPixel() const { return (x1 - x0) / w; }
};

inline bool InsideEvenOdd(const std::vector<Poly>& polys, point p) {
    bool in = false;
    for (const Poly& poly : polys) {
        for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
            const point& a = poly[i];
            const point& b = poly[j];
            if ((a.m_y > p.m_y) != (b.m_y > p.m_y) &&
                p.m_x < (b.m_x - a.m_x) * (p.m_y - a.m_y) / (b.m_y - a.m_y) + a.m_x) {
                in = !in;
            }
        }
    }
    return in;
}

inline float SegmentDistance(point p, point a, point b) {
    float dx = b.m_x - a.m_x, dy = b.m_y - a.m_y;
    float len2 = dx * dx + dy * dy;
    float t =
        len2 > 0 ? std::clamp(((p.m_x - a.m_x) * dx + (p.m_y - a.m_y) * dy) / len2, 0.f, 1.f) : 0.f;
    return std::hypot(p.m_x - (a.m_x + t * dx), p.m_y - (a.m_y + t * dy));
}

// The expected picture: colour(shape point) or background; centres within margin_px of an
// edge (given in shape coordinates) take whatever was drawn.
inline mxtest::Picture Reference(const View& v, const matrix& m, const mxtest::Picture& got,
                                 const std::function<std::optional<uint32_t>(point)>& colour,
                                 const std::vector<Poly>& edges, float margin_px,
                                 uint32_t background = kBlack) {
    mxtest::Picture want(v.w, v.h, background);
    matrix inv;
    inv.set_inverse(m);
    std::vector<std::pair<point, point>> segs;
    for (const Poly& poly : edges) {
        for (size_t i = 0; i < poly.size(); i++) {
            point a, b;
            m.transform(&a, poly[i]);
            m.transform(&b, poly[(i + 1) % poly.size()]);
            segs.push_back({a, b});
        }
    }
    for (int y = 0; y < v.h; y++) {
        for (int x = 0; x < v.w; x++) {
            point f = v.PixelCentre(x, y);
            bool near = false;
            for (auto& [a, b] : segs) {
                if (SegmentDistance(f, a, b) < margin_px * v.TwipsPerPixel()) {
                    near = true;
                    break;
                }
            }
            if (near) {
                std::copy_n(got.At(x, y), 4, want.At(x, y));
                continue;
            }
            point s;
            inv.transform(&s, f);
            if (auto c = colour(s))
                want.Set(x, y, *c);
        }
    }
    return want;
}

class GlKitTest : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        m_pb = std::make_unique<mxtest::Pbuffer>(kSize, kSize);
        ASSERT_TRUE(m_pb->Ok());
        m_gl.reset(swfkit::create_render_handler_ogl());
        swfkit::set_render_handler(m_gl.get());
    }
    void TearDown() override {
        // Textures go while their renderer and context are current.
        for (auto* m : m_movies) m->drop_ref();
        m_movies.clear();
        swfkit::lock_aspect_ratio(false);
        KitTest::TearDown();
        m_gl.reset();
        m_pb.reset();
    }

    swfkit::shape_character_def* Load(const std::string& shape_json) {
        Bytes d = MakeSwf(Page({shape_json}));
        swfkit::movie_def_impl* m = swfkit::create_movie_mem(d.data(), int(d.size()));
        if (!m)
            return nullptr;
        m_movies.push_back(m);
        return dynamic_cast<swfkit::shape_character_def*>(m->get_character_def(1));
    }

    // One frame of the frame rect (x0, x1, y0, y1) over the whole pbuffer, cleared to black.
    mxtest::Picture Frame(const std::function<void()>& draw, float x0 = 0, float x1 = kFrame,
                          float y0 = 0, float y1 = kFrame, uint32_t clear = kBlack) {
        glClearColor((clear >> 24) / 255.f, ((clear >> 16) & 0xFF) / 255.f,
                     ((clear >> 8) & 0xFF) / 255.f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        swfkit::render::begin_display(swfkit::rgba(0, 0, 0, 255), 0, 0, kSize, kSize, x0, x1, y0,
                                      y1);
        draw();
        swfkit::render::end_display();
        EXPECT_TRUE(mxtest::GlClean());
        return m_pb->ReadBack();
    }

    static View FullView() { return {0, kFrame, 0, kFrame, kSize, kSize}; }

    // Around the frame's centre: translate(640, 640) x t x translate(-500, -500).
    static matrix Centred(const matrix& t) {
        matrix m;
        m.m_[0][2] = 640;
        m.m_[1][2] = 640;
        m.concatenate(t);
        m.concatenate_translation(-500, -500);
        return m;
    }

    std::unique_ptr<mxtest::Pbuffer> m_pb;
    std::unique_ptr<swfkit::render_handler> m_gl;
    std::vector<swfkit::movie_def_impl*> m_movies;
};

// One frame of the movie over black on the current pbuffer (w x h pixels), read back.
inline mxtest::Picture DrawRoot(swfkit::movie_def_impl* def, mxtest::Pbuffer& pb, int w = kSize,
                                int h = kSize) {
    swfkit::movie_root* root = def->create_instance();
    root->set_display_viewport(0, 0, w, h);
    root->set_background_color(swfkit::rgba(0, 0, 0, 255));
    root->advance(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    root->display();
    EXPECT_TRUE(mxtest::GlClean());
    mxtest::Picture got = pb.ReadBack();
    root->drop_ref();
    return got;
}

}  // namespace pagestest
