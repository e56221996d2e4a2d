// The glyph cache against glyph geometry: coverage levels of boxes on quarter-pixel edges, glyphs
// left of the origin, identical images shared with their own origins, overflow into a second
// texture, and the nominal size's clamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pages/kit/movie/moviedefimpl.h"
#include "pages/kit/text/font.h"
#include "pages/kit/text/fontlib.h"
#include "pages/kit_helpers.h"

namespace {

using namespace pagestest;

constexpr int kNominal = 96;                         // pixels; the render buffer is 4 times it
constexpr int kBox = 1536;                           // glyph units of the rendering box
constexpr int kUnitsPerSub = kBox / (4 * kNominal);  // 4 units to a render pixel
constexpr int kTex = 256, kPad = 3;

// A glyph box in glyph units (y down, the baseline at 0); edges on render-pixel steps.
struct Box {
    int x0, y0, x1, y1;
};

std::string BoxFont(const std::vector<Box>& boxes) {
    std::string g;
    for (const Box& b : boxes) {
        g += (g.empty() ? "" : ",") + std::string("[[[") + std::to_string(b.x0) + "," +
             std::to_string(b.y0) + "],[" + std::to_string(b.x1) + "," + std::to_string(b.y0) +
             "],[" + std::to_string(b.x1) + "," + std::to_string(b.y1) + "],[" +
             std::to_string(b.x0) + "," + std::to_string(b.y1) + "]]]";
    }
    return "{\"type\":\"font\",\"code\":48,\"id\":1,\"glyphs\":[" + g + "]}";
}

// The cached image a box gives: each pixel is the count of its 16 quarter-pixel cells the box
// covers, times 255, shifted down by 4; cropped to its ink. origin_x/y: the glyph's origin in it.
struct Expected {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    float origin_x = 0, origin_y = 0;
};

Expected FromGeometry(const Box& b) {
    const int off_x = b.x0 < 0 ? -b.x0 : 0;
    const int off_y = b.y1 > 0 ? kBox - b.y1 : kBox;
    const int sx0 = (b.x0 + off_x) / kUnitsPerSub, sx1 = (b.x1 + off_x) / kUnitsPerSub;
    const int sy0 = (b.y0 + off_y) / kUnitsPerSub, sy1 = (b.y1 + off_y) / kUnitsPerSub;
    std::vector<int> full(size_t(kNominal) * kNominal);
    int minx = kNominal, miny = kNominal, maxx = -1, maxy = -1;
    for (int y = 0; y < kNominal; y++) {
        for (int x = 0; x < kNominal; x++) {
            const int cx = std::max(0, std::min(4 * x + 4, sx1) - std::max(4 * x, sx0));
            const int cy = std::max(0, std::min(4 * y + 4, sy1) - std::max(4 * y, sy0));
            const int v = (cx * cy * 255) >> 4;
            full[size_t(y) * kNominal + x] = v;
            if (v) {
                minx = std::min(minx, x), maxx = std::max(maxx, x);
                miny = std::min(miny, y), maxy = std::max(maxy, y);
            }
        }
    }
    Expected e;
    e.w = maxx - minx + 1, e.h = maxy - miny + 1;
    for (int y = miny; y <= maxy; y++) {
        for (int x = minx; x <= maxx; x++) e.px.push_back(uint8_t(full[size_t(y) * kNominal + x]));
    }
    e.origin_x = float(off_x) / kBox * kNominal - minx;
    e.origin_y = float(off_y) / kBox * kNominal - miny;
    return e;
}

class KitGlyphCache : public KitTest {
protected:
    void TearDown() override {
        if (m_def)
            m_def->drop_ref();
        swfkit::clear();
        KitTest::TearDown();
    }
    swfkit::font* Load(const std::vector<Box>& boxes) {
        Bytes d = MakeSwf("{\"frame\":[0,1280,0,1280],\"tags\":[" + BoxFont(boxes) + "," +
                          kShowFrame + "," + kEnd + "]}");
        swfkit::enable_bitmap_font(true);
        m_def = swfkit::create_movie_mem(d.data(), int(d.size()));
        swfkit::enable_bitmap_font(false);
        return m_def ? m_def->get_font(1) : nullptr;
    }
    swfkit::movie_def_impl* m_def = nullptr;
};

// Each glyph's cell in the one texture: 3 pixels of 0 around the image the geometry gives, and
// the uv origin where the glyph's origin falls. A box wholly left of 0 is moved right into the
// rendering box (offset 300); two boxes with identical images share one cell, each with its own
// origin, though the first was still waiting for its texture.
TEST_F(KitGlyphCache, CellsFollowGeometry) {
    const std::vector<Box> boxes = {
        {-300, -512, -100, 0},  // left of 0: 12.5 pixels wide, the last column half covered
        {4, -100, 172, -4},     // every edge a quarter pixel in: 16 coverage levels at work
        {0, -512, 512, 0},      // these two render to the same 32 x 32 image ...
        {64, -512, 576, 0},     // ... 4 pixels apart from their origins
        {-8, -300, 200, 36},    // ink below the baseline
    };
    swfkit::font* f = Load(boxes);
    ASSERT_NE(f, nullptr);
    const Bytes& cache = m_null.last_pixels();  // the movie's only cache texture
    ASSERT_EQ(cache.size(), size_t(kTex) * kTex);
    for (size_t i = 0; i < boxes.size(); i++) {
        SCOPED_TRACE("glyph " + std::to_string(i));
        const swfkit::texture_glyph& tg = f->get_texture_glyph(int(i));
        ASSERT_TRUE(tg.is_renderable());
        EXPECT_EQ(tg.m_bitmap_info.get_ptr(), f->get_texture_glyph(0).m_bitmap_info.get_ptr());
        const Expected e = FromGeometry(boxes[i]);
        const int cx = int(tg.m_uv_bounds.x_min * kTex), cy = int(tg.m_uv_bounds.y_min * kTex);
        EXPECT_EQ(tg.m_uv_bounds.x_max * kTex, float(cx + e.w + 2 * kPad));
        EXPECT_EQ(tg.m_uv_bounds.y_max * kTex, float(cy + e.h + 2 * kPad));
        EXPECT_FLOAT_EQ(tg.m_uv_origin.m_x * kTex, cx + kPad + e.origin_x);
        EXPECT_FLOAT_EQ(tg.m_uv_origin.m_y * kTex, cy + kPad + e.origin_y);
        int wrong = 0;
        for (int y = 0; y < e.h + 2 * kPad; y++) {
            for (int x = 0; x < e.w + 2 * kPad; x++) {
                const bool in = x >= kPad && x < kPad + e.w && y >= kPad && y < kPad + e.h;
                const uint8_t want = in ? e.px[size_t(y - kPad) * e.w + x - kPad] : 0;
                wrong += cache[size_t(cy + y) * kTex + cx + x] != want;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    // The shared image is stored once.
    EXPECT_EQ(f->get_texture_glyph(2).m_uv_bounds.x_min, f->get_texture_glyph(3).m_uv_bounds.x_min);
    EXPECT_EQ(f->get_texture_glyph(2).m_uv_bounds.y_min, f->get_texture_glyph(3).m_uv_bounds.y_min);
    EXPECT_EQ(
        (f->get_texture_glyph(2).m_uv_origin.m_x - f->get_texture_glyph(3).m_uv_origin.m_x) * kTex,
        4);
    EXPECT_FALSE(f->get_texture_glyph(-1).is_renderable());
}

// Six squares of 96 down to 91 pixels: four fill the first texture, which is finished, and the
// largest still unpacked starts the second at (0, 0).
TEST_F(KitGlyphCache, OverflowStartsAFreshTexture) {
    std::vector<Box> boxes;
    for (int i = 0; i < 6; i++) {
        const int side = kBox - 16 * i;  // 96 - i pixels
        boxes.push_back({0, -side, side, 0});
    }
    swfkit::font* f = Load(boxes);
    ASSERT_NE(f, nullptr);
    std::vector<const swfkit::bitmap_info*> textures;
    for (int i = 0; i < 6; i++) {
        const swfkit::texture_glyph& tg = f->get_texture_glyph(i);
        ASSERT_TRUE(tg.is_renderable()) << i;
        textures.push_back(tg.m_bitmap_info.get_ptr());
        EXPECT_LE(tg.m_uv_bounds.x_max, 1.0f) << i;
        EXPECT_LE(tg.m_uv_bounds.y_max, 1.0f) << i;
    }
    EXPECT_EQ(std::count(textures.begin(), textures.end(), textures[0]), 4);
    EXPECT_NE(textures[4], textures[0]);
    EXPECT_EQ(textures[5], textures[4]);
    EXPECT_EQ(f->get_texture_glyph(4).m_uv_bounds.x_min, 0);
    EXPECT_EQ(f->get_texture_glyph(4).m_uv_bounds.y_min, 0);
    int made = 0;
    for (const auto& c : m_null.calls()) made += c.m_op == "create_bitmap_info_alpha";
    EXPECT_EQ(made, 2);
}

TEST_F(KitGlyphCache, NominalSizeClamps) {
    struct Case {
        int asked, got;
        const char* log;
    } cases[] = {
        {2, 4, "E:set_nominal_glyph_pixel_size(2) too small, clamping to 4\n"},
        {200, 128, "E:set_nominal_glyph_pixel_size(200) too large, clamping to 128\n"},
        {4, 4, nullptr},
        {128, 128, nullptr},
    };
    for (const Case& c : cases) {
        KitLog().clear();
        swfkit::fontlib::set_nominal_glyph_pixel_size(c.asked);
        EXPECT_EQ(swfkit::fontlib::get_nominal_glyph_pixel_size(), c.got) << c.asked;
        if (c.log) {
            EXPECT_TRUE(KitLogHas(c.log)) << c.asked;
        } else {
            EXPECT_TRUE(KitLog().empty()) << c.asked;
        }
    }
    swfkit::fontlib::set_nominal_glyph_pixel_size(kNominal);
}

}  // namespace
