// DejaVu Sans text through the kit (TrueType outlines read into a DefineFont2 by make_swf.py),
// drawn from outlines and from the glyph cache, against cairo (python3-cairo) filling the same
// outlines at the same pen positions: the ink agrees, which catches outline, scale, baseline
// and advance faults that box glyphs cannot show.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pages/gl_helpers.h"
#include "support/fixtures.h"
#include "support/glstand.h"
#include "support/peer.h"

namespace {

using namespace pagestest;

constexpr int kW = 512, kH = 64;  // pixels; the frame is 20 twips to the pixel
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kChars = "Hamburgefonstiv";  // each letter once: glyph i is letter i
constexpr int kHeight = 800;                       // twips: 40 px
constexpr int kX = 200, kY = 1000;                 // pen start and baseline, twips

// Debian's python (fontTools and cairo): the advances in twips on standard output, the A8
// coverage of the outlines filled by cairo at those pen positions into OUT.
constexpr const char* kCairoScript = R"PY(
import sys, cairo
from fontTools.ttLib import TTFont
from fontTools.pens.basePen import BasePen
ttf, chars, height, x, y, w, h, out = sys.argv[1:]
height, x, y, w, h = float(height), float(x), float(y), int(w), int(h)
font = TTFont(ttf)
upm = font['head'].unitsPerEm
cmap = font.getBestCmap()
glyphs = font.getGlyphSet()

class CairoPen(BasePen):
    def __init__(self, ctx):
        BasePen.__init__(self, glyphs)
        self.ctx = ctx
    def _moveTo(self, p):
        self.ctx.move_to(*p)
    def _lineTo(self, p):
        self.ctx.line_to(*p)
    def _curveToOne(self, a, b, c):
        self.ctx.curve_to(a[0], a[1], b[0], b[1], c[0], c[1])
    def _closePath(self):
        self.ctx.close_path()

surface = cairo.ImageSurface(cairo.FORMAT_A8, w, h)
ctx = cairo.Context(surface)
ctx.scale(1 / 20, 1 / 20)
pen_x, advances = x, []
for ch in chars:
    name = cmap[ord(ch)]
    ctx.save()
    ctx.translate(pen_x, y)
    ctx.scale(height / upm, -height / upm)
    glyphs[name].draw(CairoPen(ctx))
    ctx.restore()
    ctx.fill()
    adv = round(font['hmtx'][name][0] * height / upm)
    advances.append(adv)
    pen_x += adv
surface.flush()
data, stride = surface.get_data(), surface.get_stride()
with open(out, 'wb') as f:
    for row in range(h):
        f.write(bytes(data[row * stride:row * stride + w]))
print(' '.join(str(a) for a in advances))
)PY";

struct Ink {
    std::vector<bool> on;
    int x0 = kW, y0 = kH, x1 = -1, y1 = -1;
    void Set(int x, int y) {
        on[size_t(y) * kW + x] = true;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
};

double Overlap(const Ink& a, const Ink& b) {
    size_t both = 0, either = 0;
    for (size_t i = 0; i < a.on.size(); i++) {
        both += a.on[i] && b.on[i];
        either += a.on[i] || b.on[i];
    }
    return either ? double(both) / double(either) : 0;
}

class KitDejaVu : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        m_pb = std::make_unique<mxtest::Pbuffer>(kW, kH);
        ASSERT_TRUE(m_pb->Ok());
        m_gl.reset(swfkit::create_render_handler_ogl());
        swfkit::set_render_handler(m_gl.get());
    }
    void TearDown() override {
        swfkit::clear();
        KitTest::TearDown();
        m_gl.reset();
        m_pb.reset();
    }
    std::unique_ptr<mxtest::Pbuffer> m_pb;
    std::unique_ptr<swfkit::render_handler> m_gl;
};

TEST_F(KitDejaVu, TextInkAgreesWithCairo) {
    if (mxtest::RunShell("/usr/bin/python3 -c 'import fontTools, cairo' 2>/dev/null") != 0 ||
        !std::ifstream(kDejaVu)) {
        GTEST_SKIP() << "needs python3-fonttools, python3-cairo and fonts-dejavu-core";
    }
    const std::string dir = mxtest::TempDir("dejavu");
    { std::ofstream(dir + "/cairo_text.py") << kCairoScript; }
    const std::string advances = mxtest::ShellOutput(
        "/usr/bin/python3 '" + dir + "/cairo_text.py' " + kDejaVu + " " + kChars + " " +
        std::to_string(kHeight) + " " + std::to_string(kX) + " " + std::to_string(kY) + " " +
        std::to_string(kW) + " " + std::to_string(kH) + " '" + dir + "/cairo.a8'");
    std::istringstream in(advances);
    std::string glyphs;
    int adv = 0;
    for (int i = 0; in >> adv; i++) {
        glyphs += (glyphs.empty() ? "" : ",") + std::string("[") + std::to_string(i) + "," +
                  std::to_string(adv) + "]";
    }
    ASSERT_FALSE(glyphs.empty()) << advances;
    const std::string json =
        "{\"frame\":[0," + std::to_string(kW * 20) + ",0," + std::to_string(kH * 20) +
        "],\"tags\":[{\"type\":\"font\",\"code\":48,\"id\":1,\"ttf\":\"" + kDejaVu +
        "\",\"chars\":\"" + kChars + "\"},{\"type\":\"text\",\"id\":5,\"records\":[{\"font\":1," +
        "\"height\":" + std::to_string(kHeight) +
        ",\"color\":[255,255,255],\"x\":" + std::to_string(kX) + ",\"y\":" + std::to_string(kY) +
        ",\"glyphs\":[" + glyphs + "]}]}," + Place(5, 1) + "," + kShowFrame + "," + kEnd + "]}";
    { std::ofstream(dir + "/page.json") << json; }
    ASSERT_EQ(0, mxtest::RunShell("/usr/bin/python3 '" MORVEX_SOURCE_DIR "/tools/make_swf.py' '" +
                                  dir + "/page.json' '" + dir + "/page.swf'"));
    Bytes swf = ReadAll(dir + "/page.swf");
    const Bytes cov = ReadAll(dir + "/cairo.a8");
    ASSERT_EQ(cov.size(), size_t(kW) * kH);
    Ink want{std::vector<bool>(cov.size())};
    double want_sum = 0;  // summed coverage, 255 a pixel
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            want_sum += cov[size_t(y) * kW + x];
            if (cov[size_t(y) * kW + x] >= 128)
                want.Set(x, y);
        }
    }
    ASSERT_GT(want.x1, want.x0);
    for (bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "glyph cache" : "outlines");
        swfkit::enable_bitmap_font(cache);
        swfkit::movie_def_impl* def = swfkit::create_movie_mem(swf.data(), int(swf.size()));
        swfkit::enable_bitmap_font(false);
        ASSERT_NE(def, nullptr);
        const mxtest::Picture got = DrawRoot(def, *m_pb, kW, kH);
        def->drop_ref();
        swfkit::clear();
        Ink ink{std::vector<bool>(cov.size())};
        double sum = 0;
        for (int y = 0; y < kH; y++) {
            for (int x = 0; x < kW; x++) {
                sum += got.At(x, y)[0];
                if (got.At(x, y)[0] >= 128)
                    ink.Set(x, y);
            }
        }
        EXPECT_NEAR(ink.x0, want.x0, 1);
        EXPECT_NEAR(ink.y0, want.y0, 1);
        EXPECT_NEAR(ink.x1, want.x1, 1);
        EXPECT_NEAR(ink.y1, want.y1, 1);
        EXPECT_GT(Overlap(ink, want), 0.95);  // measured 0.99 from outlines, 0.97 from the cache
        // Summed ink: a glyph scaled or filled wrongly shifts it even where the boxes agree.
        EXPECT_NEAR(sum / want_sum, 1.0, 0.08);  // measured 1.02 from outlines, 1.00 from the cache
        if (HasFailure()) {
            mxtest::WritePng(mxtest::TestOutputDir() + (cache ? "/cache.png" : "/outlines.png"),
                             got);
        }
    }
}

}  // namespace
