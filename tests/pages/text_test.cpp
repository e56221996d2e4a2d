// Embedded fonts and static text: records read as tables, box glyphs drawn from their outlines
// against exact pictures, regions, and the faults of glyph offsets and bit widths.
#include <gtest/gtest.h>

#include "pages/gl_helpers.h"
#include "pages/kit/instance/spriteinstance.h"
#include "pages/kit/text/font.h"
#include "pages/kit/text/text.h"

namespace {

using namespace pagestest;

// Box glyphs: glyph i is a square of 512 units standing on the baseline, i x 64 units wide more.
std::string BoxGlyphs(int n) {
    std::string g;
    for (int i = 0; i < n; i++) {
        int w = 512 + 64 * i;
        g += (i ? "," : "") + std::string("[[[0,-512],[") + std::to_string(w) + ",-512],[" +
             std::to_string(w) + ",0],[0,0]]]";
    }
    return "[" + g + "]";
}

std::string Font(int id, const std::string& extra = "", int code = 48, int glyphs = 3) {
    return "{\"type\":\"font\",\"code\":" + std::to_string(code) + ",\"id\":" + std::to_string(id) +
           ",\"glyphs\":" + BoxGlyphs(glyphs) + extra + "}";
}

class KitText : public KitTest {
protected:
    void TearDown() override {
        if (m_root)
            m_root->drop_ref();
        if (m_def)
            m_def->drop_ref();
        KitTest::TearDown();
    }
    swfkit::movie_def_impl* Load(const std::vector<std::string>& tags) {
        if (m_root)
            m_root->drop_ref();
        if (m_def)
            m_def->drop_ref();
        m_root = nullptr;
        Bytes d = MakeSwf("{\"frame\":[0,1280,0,1280],\"tags\":[" + JoinTags(tags) + "]}");
        m_def = swfkit::create_movie_mem(d.data(), int(d.size()));
        return m_def;
    }
    swfkit::movie_def_impl* m_def = nullptr;
    swfkit::movie_root* m_root = nullptr;
};

TEST_F(KitText, FontsTable) {
    struct Case {
        const char* name;
        std::vector<std::string> tags;
        int want_glyphs;              // shapes read
        std::vector<int> want_index;  // of codes 65, 66, 67, 300
        float want_advance1;
        float want_kerning;  // of (65, 66)
        const char* want_log;
        bool want_unicode = false;
    } cases[] = {
        {"DefineFont2 with layout",
         {Font(
             1,
             ",\"layout\":{\"ascent\":900,\"advances\":[600,700,800],\"kerning\":[[65,66,-40]]}")},
         3,
         {0, 1, 2, -1},
         700,
         -40,
         nullptr},
        {"wide offsets and codes",
         {Font(1,
               ",\"wide_offsets\":true,\"wide_codes\":true,\"codes\":[65,66,300],\"layout\":{"
               "\"advances\":[1,2,3],\"kerning\":[[65,66,7]]}")},
         3,
         {0, 1, -1, 2},
         2,
         7,
         nullptr},
        {"an offset back into the table keeps the glyphs read",
         {Font(1, ",\"bad_offset\":2")},
         2,
         {},
         0,
         0,
         "E:font: glyph 2's offset 0 leaves the tag; 2 glyphs kept\n"},
        {"an offset past the tag",
         {Font(1, ",\"bad_offset\":1,\"bad_offset_value\":60000")},
         1,
         {},
         0,
         0,
         "E:font: glyph 1's offset 60000 leaves the tag; 1 glyphs kept\n"},
        {"a code table offset that does not match: no table",
         {Font(1, ",\"code_offset_delta\":1")},
         3,
         {-1, -1, -1, -1},
         0,
         0,
         nullptr},
        {"DefineFont and DefineFontInfo, a second table replacing the first",
         {Font(1, "", 10), "{\"type\":\"fontinfo\",\"id\":1,\"codes\":[70,71,72]}",
          "{\"type\":\"fontinfo\",\"id\":1,\"codes\":[65,66,67]}"},
         3,
         {0, 1, 2, -1},
         0,
         0,
         nullptr},
        {"DefineFont whose first offset is 10: five glyphs",
         {Font(1, "", 10, 5)},
         5,
         {},
         0,
         0,
         "offset[0] = 10\n"},
        {"DefineFontInfo flags 0x21: unicode and u16 codes",
         {Font(1, "", 10), "{\"type\":\"fontinfo\",\"id\":1,\"flags\":33,\"codes\":[65,66,300]}"},
         3,
         {0, 1, -1, 2},
         0,
         0,
         nullptr,
         true},
        {"DefineFontInfo of no font",
         {"{\"type\":\"fontinfo\",\"id\":9,\"codes\":[65]}"},
         -1,
         {},
         0,
         0,
         "E:define_font_info_loader: can't find font w/ id 9\n"},
    };
    for (const Case& c : cases) {
        KitLog().clear();
        std::vector<std::string> tags = c.tags;
        tags.push_back(kShowFrame);
        tags.push_back(kEnd);
        ASSERT_TRUE(Load(tags)) << c.name;
        if (c.want_log) {
            EXPECT_TRUE(KitLogHas(c.want_log)) << c.name;
        }
        swfkit::font* f = m_def->get_font(1);
        if (c.want_glyphs < 0) {
            EXPECT_EQ(f, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(f, nullptr) << c.name;
        int read = 0;
        for (int i = 0; i < f->get_glyph_count(); i++) read += f->get_glyph(i) != nullptr;
        EXPECT_EQ(read, c.want_glyphs) << c.name;
        if (!c.want_index.empty()) {
            std::vector<int> got;
            for (int code : {65, 66, 67, 300}) got.push_back(f->get_glyph_index(uint16_t(code)));
            EXPECT_EQ(got, c.want_index) << c.name;
        }
        if (c.want_advance1 != 0) {
            EXPECT_EQ(f->get_advance(1), c.want_advance1) << c.name;
            EXPECT_EQ(f->get_kerning_adjustment(65, 66), c.want_kerning) << c.name;
        }
        EXPECT_EQ(f->m_unicode_chars, c.want_unicode) << c.name;
        EXPECT_FALSE(f->get_texture_glyph(99).is_renderable());
    }
}

TEST_F(KitText, TextRecordsTable) {
    const std::string text =
        "{\"type\":\"text\",\"id\":5,\"records\":[{\"font\":1,\"height\":400,\"color\":[255,0,0],"
        "\"x\":100,\"y\":600,\"glyphs\":[[0,600],[1,700]]},{\"glyphs\":[[2,0]]},{\"color\":[0,0,"
        "255],\"glyphs\":[[0,10]]}]}";
    ASSERT_TRUE(Load({Font(1), text, kShowFrame, kEnd}));
    auto* t = dynamic_cast<swfkit::text_character_def*>(m_def->get_character_def(5));
    ASSERT_NE(t, nullptr);
    const auto& r = t->records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].m_style.m_font_id, 1);
    EXPECT_EQ(r[0].m_style.m_text_height, 400);
    EXPECT_TRUE(r[0].m_style.m_has_x_offset);
    EXPECT_EQ(r[0].m_style.m_x_offset, 100);
    EXPECT_EQ(r[0].m_glyphs.size(), 2u);
    EXPECT_EQ(r[0].m_glyphs[1].m_glyph_advance, 700);
    // A record whose style byte sets nothing keeps font and colour and clears the offsets, so
    // the pen carries on; so does a colour change.
    EXPECT_FALSE(r[1].m_style.m_has_x_offset);
    EXPECT_EQ(r[1].m_style.m_font_id, 1);
    EXPECT_FALSE(r[2].m_style.m_has_x_offset);
    EXPECT_EQ(r[2].m_style.m_color, swfkit::rgba(0, 0, 255, 255));
    EXPECT_EQ(r[2].m_style.m_font_id, 1);

    // GlyphBits above 32 drops the tag; records before any font read and draw nothing.
    KitLog().clear();
    ASSERT_TRUE(Load({Font(1),
                      "{\"type\":\"text\",\"id\":5,\"glyph_bits\":40,\"records\":[{\"font\":1,"
                      "\"glyphs\":[[0,1]]}]}",
                      "{\"type\":\"text\",\"id\":6,\"records\":[{\"glyphs\":[[0,100],[1,100]]}]}",
                      Place(6, 1), kShowFrame, kEnd}));
    EXPECT_EQ(m_def->get_character_def(5), nullptr);
    EXPECT_TRUE(KitLogHas("E:text_character: GlyphBits 40 or AdvanceBits 2 above 32; dropped\n"));
    auto* t6 = dynamic_cast<swfkit::text_character_def*>(m_def->get_character_def(6));
    ASSERT_NE(t6, nullptr);
    EXPECT_EQ(t6->records().size(), 1u);
    m_root = m_def->create_instance();
    m_root->advance(0);
    m_null.clear_calls();
    m_root->display();
    EXPECT_EQ(m_null.ops(), "begin_display draw_background end_display");
    float x0 = -1, y0, x1, y1;
    EXPECT_FALSE(m_root->get_my_layer_rgn(nullptr, x0, y0, x1, y1));
    EXPECT_EQ(x0, -1);
}

// Which way each glyph draws: from the cache up to two thirds of the nominal 96 pixels on
// screen, from outlines above; a glyph with neither draws nothing but moves the pen. The region
// comes from the outlines either way.
TEST_F(KitText, CacheOrOutlinesBySize) {
    struct Case {
        int height;   // twips; 20 to the pixel at scale 1
        float scale;  // of the placement
        bool cache;
    } cases[] = {
        {240, 1, true},    // 12 pixels
        {240, 6, false},   // 72 pixels
        {1280, 1, true},   // 64 pixels: at the limit
        {1300, 1, false},  // 65 pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " twips at scale " + std::to_string(c.scale));
        const std::string text =
            "{\"type\":\"text\",\"id\":5,\"records\":[{\"font\":1,"
            "\"height\":" +
            std::to_string(c.height) + ",\"x\":100,\"y\":600,\"glyphs\":[[7,300],[0,0]]}]}";
        const std::string scale = std::to_string(c.scale);
        swfkit::enable_bitmap_font(true);
        ASSERT_TRUE(Load(
            {Font(1), text,
             Place(5, 1, ",\"name\":\"t\",\"matrix\":{\"scale\":[" + scale + "," + scale + "]}"),
             kShowFrame, kEnd}));
        swfkit::enable_bitmap_font(false);
        m_root = m_def->create_instance();
        m_root->set_display_viewport(0, 0, 64, 64);
        m_root->advance(0);
        m_null.clear_calls();
        m_root->display();
        int bitmaps = 0, strips = 0;
        for (const auto& call : m_null.calls()) {
            bitmaps += call.m_op == "draw_bitmap";
            strips += call.m_op == "draw_mesh_strip";
        }
        EXPECT_EQ(bitmaps, c.cache ? 1 : 0);
        EXPECT_EQ(strips > 0, !c.cache);
        // Glyph 0 is a 512-unit box: height / 2 twips a side, after glyph 7's advance.
        float r[4];
        ASSERT_TRUE(m_root->get_my_layer_rgn("t", r[0], r[1], r[2], r[3]));
        const float half = c.height / 2.0f;
        EXPECT_NEAR(r[0], c.scale * 400, 0.5);
        EXPECT_NEAR(r[1], c.scale * (600 - half), 0.5);
        EXPECT_NEAR(r[2], c.scale * (400 + half), 0.5);
        EXPECT_NEAR(r[3], c.scale * 600, 0.5);
        swfkit::clear();
    }
}

class KitTextPixels : public GlKitTest {};

// Box glyphs at height 400 (a 512-unit box is 200 twips), the pen carried across records: exact
// pictures drawn from outlines and the region of the outlines.
TEST_F(KitTextPixels, BoxGlyphsFromOutlines) {
    const std::string text =
        "{\"type\":\"text\",\"id\":5,\"records\":[{\"font\":1,\"height\":400,\"color\":[255,0,0],"
        "\"x\":100,\"y\":600,\"glyphs\":[[0,300],[1,300]]},{\"glyphs\":[[2,0]]}]}";
    Bytes d = MakeSwf("{\"frame\":[0,1280,0,1280],\"tags\":[" + Font(1) + "," + text + "," +
                      Place(5, 1, ",\"name\":\"t\"") + "," + kShowFrame + "," + kEnd + "]}");
    // Glyph i spans (512 + 64 i) x 512 units at 400 / 1024 twips a unit.
    const float u = 400.0f / 1024;
    std::vector<Poly> boxes;
    for (int i = 0; i < 3; i++) {
        float x = 100 + 300 * i, w = (512 + 64 * i) * u;
        boxes.push_back({{x, 600 - 512 * u}, {x + w, 600 - 512 * u}, {x + w, 600}, {x, 600}});
    }
    for (bool bitmap_fonts : {false}) {  // the glyph cache's picture: CacheAgreesWithOutlines
        swfkit::enable_bitmap_font(bitmap_fonts);
        swfkit::movie_def_impl* def = swfkit::create_movie_mem(d.data(), int(d.size()));
        swfkit::enable_bitmap_font(false);
        swfkit::movie_root* root = def->create_instance();
        root->set_display_viewport(0, 0, kSize, kSize);
        root->set_background_color(swfkit::rgba(0, 0, 0, 255));
        root->advance(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        root->display();
        EXPECT_TRUE(mxtest::GlClean());
        mxtest::Picture got = m_pb->ReadBack();
        auto colour = [&](point p) -> std::optional<uint32_t> {
            // Boxes overlap where the advance is below the width: one colour either way.
            if (InsideEvenOdd({boxes[0]}, p) || InsideEvenOdd({boxes[1]}, p) ||
                InsideEvenOdd({boxes[2]}, p)) {
                return kRed;
            }
            return std::nullopt;
        };
        EXPECT_TRUE(
            mxtest::Compare(got, Reference(FullView(), matrix(), got, colour, boxes, 0.02f), 0, 0))
            << bitmap_fonts;
        float r[4];
        ASSERT_TRUE(root->get_my_layer_rgn("t", r[0], r[1], r[2], r[3]));
        EXPECT_NEAR(r[0], 100, 0.5);
        EXPECT_NEAR(r[1], 600 - 512 * u, 0.5);
        EXPECT_NEAR(r[2], 700 + 640 * u, 0.5);
        EXPECT_NEAR(r[3], 600, 0.5);
        root->drop_ref();
        def->drop_ref();
    }
}

}  // namespace

namespace {

// The glyph cache's cell of a box glyph follows from its geometry: a 640 x 512-unit box at the
// nominal 96 pixels is 40 x 32 pixels of 255, 3 pixels into its cell, its origin on the baseline.
TEST_F(KitText, GlyphCacheCells) {
    swfkit::enable_bitmap_font(true);
    ASSERT_TRUE(Load({Font(1), kShowFrame, kEnd}));
    swfkit::enable_bitmap_font(false);
    swfkit::font* f = m_def->get_font(1);
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(f->get_texture_glyph(i).is_renderable()) << i;
    // The largest glyph (index 2) is packed first, at (0, 0).
    const swfkit::texture_glyph& tg = f->get_texture_glyph(2);
    EXPECT_EQ(tg.m_uv_bounds.x_min, 0);
    EXPECT_EQ(tg.m_uv_bounds.x_max, 46.f / 256);
    EXPECT_EQ(tg.m_uv_bounds.y_max, 38.f / 256);
    EXPECT_EQ(tg.m_uv_origin.m_x, 3.f / 256);
    EXPECT_EQ(tg.m_uv_origin.m_y, 35.f / 256);
    const Bytes& cache = m_null.last_pixels();
    ASSERT_EQ(cache.size(), 256u * 256u);
    for (int y = 0; y < 38; y++) {
        for (int x = 0; x < 46; x++) {
            bool ink = x >= 3 && x < 43 && y >= 3 && y < 35;
            ASSERT_EQ(cache[size_t(y) * 256 + x], ink ? 255 : 0) << x << "," << y;
        }
    }
}

// The same text from the glyph cache and from outlines: ink boxes within a pixel.
TEST_F(KitTextPixels, CacheAgreesWithOutlines) {
    const std::string text =
        "{\"type\":\"text\",\"id\":5,\"records\":[{\"font\":1,\"height\":800,\"color\":[255,0,0],"
        "\"x\":60,\"y\":900,\"glyphs\":[[0,450],[1,450],[2,0]]}]}";
    Bytes d = MakeSwf("{\"frame\":[0,1280,0,1280],\"tags\":[" + Font(1) + "," + text + "," +
                      Place(5, 1) + "," + kShowFrame + "," + kEnd + "]}");
    int box[2][4];
    for (int pass = 0; pass < 2; pass++) {
        swfkit::enable_bitmap_font(pass == 1);
        swfkit::movie_def_impl* def = swfkit::create_movie_mem(d.data(), int(d.size()));
        swfkit::enable_bitmap_font(false);
        mxtest::Picture got = DrawRoot(def, *m_pb);
        int* b = box[pass];
        b[0] = kSize, b[1] = kSize, b[2] = -1, b[3] = -1;
        for (int y = 0; y < kSize; y++) {
            for (int x = 0; x < kSize; x++) {
                if (got.At(x, y)[0] < 128)
                    continue;
                b[0] = std::min(b[0], x), b[1] = std::min(b[1], y);
                b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
            }
        }
        def->drop_ref();
    }
    ASSERT_GE(box[0][2], 0);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(box[1][i], box[0][i], 1) << i;
}

}  // namespace
