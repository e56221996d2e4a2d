// The page player's transition overlays and clip masks, through its exported functions on a
// 256 x 256 pbuffer: each kind at a few ticks against a reference computed here per pixel
// centre from the covered shapes (pixels within reach of an edge take what was drawn).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "pages/gl_helpers.h"
#include "pages/maskgeometry.h"
#include "pages/swfplayer.h"

namespace {

using namespace pagestest;

constexpr int kPx = 256;
constexpr float kTw = 5120;  // frame twips a side: 20 to the pixel
constexpr float kPi = 3.14159265f;

struct Sink : SwfPlayerSink {
    void OnBeginDraw(SwfPlayerBase*) override {}
    void OnEndDraw(SwfPlayerBase*) override {}
    void OnSetTimer(SwfPlayerBase*) override { running = true; }
    void OnKillTimer(SwfPlayerBase*) override { running = false; }
    void NeedDraw(SwfPlayerBase*) override {}
    void OnOpenComplete(SwfPlayerBase*, int) override {}
    bool running = false;
};

struct Box {
    float x0, y0, x1, y1;
    float W() const { return x1 - x0; }
    float H() const { return y1 - y0; }
    float Cx() const { return (x0 + x1) / 2; }
    float Cy() const { return (y0 + y1) / 2; }
};

// Where the dissolve entry of grid cell (col, row) stands in the table: its row; -1 off the grid
// (the reference samples around pixels at the area's edges too).
int DissolveRow(int col, int row) {
    static const std::vector<int> rows = [] {
        std::vector<int> r(pagemask::kDissolveCells);
        const int* t = pagemask::DissolveTable();
        for (int i = 0; i < pagemask::kDissolveCells; i++) r[t[i]] = i / 32;
        return r;
    }();
    return col >= 0 && col < 32 && row >= 0 && row < 32 ? rows[row * 32 + col] : -1;
}

// A path around the area, given as corners visited in turn from a start, cut into steps of
// equal length per edge; the point after n steps.
struct Walk {
    float sx, sy;
    std::vector<std::array<float, 3>> legs;  // dx, dy per step, steps
    std::pair<float, float> After(int n) const {
        float x = sx, y = sy;
        for (const auto& l : legs) {
            const int k = std::min(n, static_cast<int>(l[2]));
            x += l[0] * k;
            y += l[1] * k;
            n -= k;
        }
        return {x, y};
    }
};

// True when q lies in the fan from the centre swept along the path's first n steps: the sweep
// angle from the start, in the path's direction, is below that of the n-th point.
bool InFan(const Box& a, const Walk& w, int n, float qx, float qy) {
    if (n <= 0)
        return false;
    const float cx = a.Cx(), cy = a.Cy();
    auto angle = [&](float x, float y) { return std::atan2(y - cy, x - cx); };
    const auto [px, py] = w.After(1);
    const float start = angle(w.sx, w.sy);
    const float dir = (w.sx - cx) * (py - cy) - (w.sy - cy) * (px - cx) > 0 ? 1.f : -1.f;
    auto swept = [&](float x, float y) {
        float d = dir * (angle(x, y) - start);
        while (d < 0) d += 2 * kPi;
        while (d >= 2 * kPi) d -= 2 * kPi;
        return d;
    };
    const auto [ex, ey] = w.After(n);
    const float end = n >= 16 && std::hypot(ex - w.sx, ey - w.sy) < 1 ? 2 * kPi : swept(ex, ey);
    return swept(qx, qy) < end;
}

// Bars of width b from base i b with extents b (v + e), e = v / 2 on multiples of 7 or 10.
bool InBars(float u, float b, int count, float v) {
    const int i = static_cast<int>(std::floor(u / b));
    for (int j : {i, i - 1}) {
        if (j < 0 || j >= count)
            continue;
        const float e = (j % 7 == 0 || j % 10 == 0) ? v / 2 : 0;
        if (u - j * b < b * (v + e))
            return true;
    }
    return false;
}

// The transition tables: is (x, y) still covered at progress p and step s?
bool Covered(int kind, float p, int s, const Box& a, float x, float y) {
    const float W = a.W(), H = a.H(), q = 1 - p;
    const int n = static_cast<int>(std::floor(16 * q));
    const float u = x - a.x0, v = y - a.y0;
    const int j10 = static_cast<int>(u / (W / 10)), i10 = static_cast<int>(v / (H / 10));
    const float uj = u - j10 * W / 10, vi = v - i10 * H / 10;
    const int j16 = static_cast<int>(u / (W / 16)), i16 = static_cast<int>(v / (H / 16));
    const float cx = a.Cx(), cy = a.Cy();
    switch (kind) {
        case 1: {
            const float t = s * (H / 10) / 32;
            return vi > t && vi < H / 10 - t;
        }
        case 2: {
            const float t = s * (W / 10) / 32;
            return uj > t && uj < W / 10 - t;
        }
        case 3:
            return std::fabs(x - cx) < q * W / 2 && std::fabs(y - cy) < q * H / 2;
        case 4:
            return v < q * H / 2 || v > H - q * H / 2 || u < q * W / 2 || u > W - q * W / 2;
        case 5:
            return (i10 + j10) % 2 == 1 && uj > s * (W / 10) / 16;
        case 6:
            return (i10 + j10) % 2 == 1 && vi > s * (H / 10) / 16;
        case 7: {
            const float d = W * (16 - s) / 16;
            return static_cast<int>(v / (H / 20)) % 2 == 0 ? u < d : u > W - d;
        }
        case 8: {
            const float d = H * (16 - s) / 16;
            return static_cast<int>(u / (W / 20)) % 2 == 0 ? v < d : v > H - d;
        }
        case 9:
            return v > H - q * H;
        case 10:
            return u < W - p * W;
        case 11:
            return u < W - p * W && v > H - q * H;
        case 12:
            return u < W - p * W && v < q * H;
        case 13:
            return u > p * W;
        case 14:
            return u > p * W && v > H - q * H;
        case 15:
            return u > p * W && v < q * H;
        case 16:
            return v < q * H;
        case 17: {
            const int r = DissolveRow(static_cast<int>(std::floor(u / (W / 32))),
                                      static_cast<int>(std::floor(v / (H / 32))));
            return r >= 1 && r <= n;
        }
        case 21:
            return InBars(v, H / 128, 128, q);
        case 22:
            return InBars(u, W / 128, 128, q);
        case 23:
            return std::fabs(y - cy) < q * H / 2;
        case 24:
            return v < q * H / 2 || v > H - q * H / 2;
        case 25:
            return std::fabs(x - cx) < q * W / 2;
        case 26:
            return u < q * W / 2 || u > W - q * W / 2;
        case 27:
            return i16 - j16 > 12 - n;
        case 28:
            return i16 + j16 < n + 4;
        case 29:
            return i16 + j16 > 28 - n;
        case 30:
            return j16 - i16 > 12 - n;
        case 31:
            return InFan(a, {cx, a.y1, {{-W / 8, 0, 4}, {0, -H / 8, 8}, {W / 8, 0, 4}}}, n, x, y) ||
                   InFan(a, {cx, a.y1, {{W / 8, 0, 4}, {0, -H / 8, 8}, {-W / 8, 0, 4}}}, n, x, y);
        case 32:
            return InFan(
                a,
                {cx,
                 a.y0,
                 {{-W / 4, 0, 2}, {0, H / 4, 4}, {W / 4, 0, 4}, {0, -H / 4, 4}, {-W / 4, 0, 2}}},
                n, x, y);
        case 33:
        case 34:
        case 35:
        case 36:
            return InFan(a, {cx, a.y0, {{-W / 8, 0, 4}, {0, H / 8, 8}, {W / 8, 0, 4}}}, n, x, y) ||
                   InFan(a, {cx, a.y1, {{W / 8, 0, 4}, {0, -H / 8, 8}, {-W / 8, 0, 4}}}, n, x, y);
        default:
            return false;
    }
}

// The clip mask table: does the object show at (x, y) at progress p?
bool Shown(int kind, float p, const Box& a, float x, float y) {
    const float W = a.W(), H = a.H(), u = x - a.x0, v = y - a.y0;
    const int n = static_cast<int>(std::floor(16 * p));
    const int j10 = static_cast<int>(u / (W / 10)), i10 = static_cast<int>(v / (H / 10));
    const float uj = u - j10 * W / 10, vi = v - i10 * H / 10;
    const float cx = a.Cx(), cy = a.Cy();
    switch (kind) {
        case 11:
            return vi < p * H / 10;
        case 12:
            return uj < p * W / 10;
        case 13:
            return !(std::fabs(x - cx) < (1 - p) * W / 2 && std::fabs(y - cy) < (1 - p) * H / 2);
        case 14:
            return std::fabs(x - cx) < p * W / 2 && std::fabs(y - cy) < p * H / 2;
        case 15:
            return (i10 + j10) % 2 == 0 && vi < p * H / 10;
        case 16:
            return static_cast<int>(u / (W / 16)) + static_cast<int>(v / (H / 16)) > 16 - n;
        case 17:
            return v < p * H / 2 || v > H - p * H / 2;
        case 18:
            return std::fabs(y - cy) < p * H / 2;
        case 19: {
            const int col = static_cast<int>(std::floor(u / (W / 32)));
            const int row = static_cast<int>(std::floor(v / (H / 32)));
            const int r = DissolveRow(col, row);
            return col % 2 == row % 2 && r >= 1 && r <= n;
        }
        case 20:
            return InFan(a, {cx, a.y0, {{-W / 8, 0, 4}, {0, H / 8, 8}, {W / 8, 0, 4}}}, n + 1, x,
                         y) ||
                   InFan(a, {cx, a.y0, {{W / 8, 0, 4}, {0, H / 8, 8}, {-W / 8, 0, 4}}}, n + 1, x,
                         y);
        case 21:
            return std::fabs(x - cx) < p * W / 2 || std::fabs(y - cy) < p * H / 2;
        case 22:
            return InBars(u, W / 48, 48, p);
        default:
            return true;
    }
}

// Expected colours per pixel; centres whose neighbourhood (+-margin px) is not of one answer
// take what was drawn.
mxtest::Picture Expect(const mxtest::Picture& got, const std::function<int(float, float)>& colour,
                       float margin, int* decided) {
    mxtest::Picture want(kPx, kPx);
    const float tw = kTw / kPx;
    int sure = 0;
    for (int py = 0; py < kPx; py++) {
        for (int px = 0; px < kPx; px++) {
            const float x = (px + 0.5f) * tw, y = (py + 0.5f) * tw;
            const int c = colour(x, y);
            bool same = true;
            for (float dx : {-margin, 0.f, margin}) {
                for (float dy : {-margin, 0.f, margin})
                    same = same && colour(x + dx * tw, y + dy * tw) == c;
            }
            if (same) {
                want.Set(px, py, static_cast<uint32_t>(c));
                sure++;
            } else {
                std::copy_n(got.At(px, py), 4, want.At(px, py));
            }
        }
    }
    if (decided)
        *decided = sure;
    return want;
}

int Differing(const mxtest::Picture& a, const mxtest::Picture& b) {
    int bad = 0;
    for (int y = 0; y < kPx; y++) {
        for (int x = 0; x < kPx; x++) {
            for (int c = 0; c < 3; c++) {
                if (std::abs(a.At(x, y)[c] - b.At(x, y)[c]) > 2) {
                    bad++;
                    break;
                }
            }
        }
    }
    return bad;
}

constexpr uint32_t kPage = 0xE02010FF;  // the page's colour
constexpr uint32_t kBack = 0x1040C0FF;  // the player's background colour

class PageMasks : public testing::Test {
protected:
    void SetUp() override {
        m_pb = std::make_unique<mxtest::Pbuffer>(kPx, kPx);
        ASSERT_TRUE(m_pb->Ok());
        m_player = CreateSwfPlayer();
        m_player->SetSink(&m_sink);
        m_player->SetViewPort(0, 0, kPx, kPx);
        m_player->SetBkColor(0x10, 0x40, 0xC0);
    }
    void TearDown() override {
        DestorySwfPlayer(m_player);
        m_pb.reset();
    }
    void Open(const Bytes& page, const std::string& xml) {
        ASSERT_EQ(m_player->OpenFile(const_cast<unsigned char*>(page.data()), int(page.size()),
                                     const_cast<char*>(xml.data()), int(xml.size()), 1),
                  1);
    }
    mxtest::Picture Frame() {
        m_player->Draw(nullptr);
        EXPECT_TRUE(mxtest::GlClean());
        return m_pb->ReadBack();
    }
    // margin: how near an edge (px) a centre may lie and still be judged; GL fills a pixel
    // by its centre, so bars two pixels wide are judged closer in.
    void Check(const std::string& what, const std::function<int(float, float)>& colour,
               float margin = 0.75f) {
        mxtest::Picture got = Frame();
        int decided = 0;
        mxtest::Picture want = Expect(got, colour, margin, &decided);
        const int bad = Differing(got, want);
        EXPECT_EQ(bad, 0) << what;
        EXPECT_GT(decided, kPx * kPx / 2) << what << ": too few pixels away from edges";
        if (bad) {
            const std::string dir = mxtest::TestOutputDir();
            mxtest::WritePng(dir + "/" + what + "_got.png", got);
            mxtest::WritePng(dir + "/" + what + "_want.png", want);
        }
    }

    static std::string Colour(uint32_t c) {
        return "[" + std::to_string(c >> 24) + "," + std::to_string((c >> 16) & 0xFF) + "," +
               std::to_string((c >> 8) & 0xFF) + ",255]";
    }

    std::unique_ptr<mxtest::Pbuffer> m_pb;
    SwfPlayerBase* m_player = nullptr;
    Sink m_sink;
};

// One full-frame square in the page's colour.
Bytes FullPage() {
    static const Bytes page = MakeSwf("{\"frame\":[0,5120,0,5120],\"tags\":[" +
                                      Square(1, 0, 0, 5120, 5120, "[224,32,16,255]") + "," +
                                      Place(1, 1) + "," + kShowFrame + "," + kEnd + "]}");
    return page;
}

TEST(PageMaskGeometry, DissolveTableIsAPermutationWithItsFirstRow) {
    const int* t = pagemask::DissolveTable();
    std::set<int> seen(t, t + pagemask::kDissolveCells);
    EXPECT_EQ(seen.size(), 1024u);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), 1023);
    const int row1[32] = {123, 261, 293, 163, 507, 107, 226, 762, 670, 798, 891,
                          321, 986, 224, 764, 955, 197, 766, 272, 137, 617, 414,
                          604, 592, 444, 384, 968, 642, 429, 30,  573, 528};
    for (int i = 0; i < 32; i++) EXPECT_EQ(t[32 + i], row1[i]);
}

// Every transition at a few ticks: after tick k (the first at k = 0), p = k / 16 and s = k + 1.
TEST_F(PageMasks, TransitionsCoverAsTheirTablesSay) {
    const Box area{0, 0, kTw, kTw};
    for (int kind = 1; kind <= pagemask::kTransitionKinds; kind++) {
        const std::string name = pagemask::TransitionName(static_cast<pagemask::Transition>(kind));
        Open(FullPage(), "<slide type=\"" + name + "\"></slide>");
        Frame();
        int ticks = 0;
        for (int k : {1, 5, 11, 15}) {
            while (ticks <= k) {
                m_player->CallOnTimer();
                ticks++;
            }
            const float p = k / 16.f;
            const int s = k + 1;
            Check(
                name + "_tick" + std::to_string(k),
                [&](float x, float y) {
                    return static_cast<int>(Covered(kind, p, s, area, x, y) ? kBack : kPage);
                },
                kind == 21 || kind == 22 ? 0.1f : 0.75f);
        }
        // The last tick ends the transition: the page shows whole.
        while (m_sink.running && ticks < 40) {
            m_player->CallOnTimer();
            ticks++;
        }
        EXPECT_EQ(ticks, 17) << name;
        Check(name + "_end", [](float, float) { return int(kPage); });
    }
}

TEST_F(PageMasks, DissolveFirstDrawnTickCovers480Cells) {
    Open(FullPage(), "<slide type=\"Dissolve\"></slide>");
    Frame();
    m_player->CallOnTimer();
    m_player->CallOnTimer();
    mxtest::Picture got = Frame();
    int covered = 0;
    for (int row = 0; row < 32; row++) {
        for (int col = 0; col < 32; col++) {
            const uint8_t* px = got.At(col * 8 + 4, row * 8 + 4);
            covered += px[0] == 0x10 && px[1] == 0x40 && px[2] == 0xC0;
        }
    }
    EXPECT_EQ(covered, 480);
}

// A page with the sprite "s" over part of the frame and the plain shape "t" beside nothing.
Bytes SpritePage() {
    static const Bytes page =
        MakeSwf("{\"frame\":[0,5120,0,5120],\"tags\":[" +
                Square(1, 1000, 600, 4200, 4600, "[224,32,16,255]") + "," +
                Sprite(2, {Place(1, 1), kShowFrame}) + "," + Place(2, 1, ",\"name\":\"s\"") + "," +
                kShowFrame + "," + kEnd + "]}");
    return page;
}

std::string OneEffect(const std::string& clip, const std::string& type, const std::string& dir) {
    return "<slide><animations><Effect><MovieClip>" + clip + "</MovieClip><Type>" + type +
           "</Type><Direction>" + dir + "</Direction></Effect></animations></slide>";
}

TEST_F(PageMasks, ClipMasksShowTheObjectAsTheirTablesSay) {
    const Box area{1000, 600, 4200, 4600};
    const struct {
        const char* type;
        const char* dir;
        int kind;
    } effects[] = {{"Blinds", "Horizontal", 11},
                   {"Blinds", "Vertical", 12},
                   {"Box", "In", 13},
                   {"Box", "Out", 14},
                   {"Checkerboard", "Across", 15},
                   {"Strips", "RightDown", 16},
                   {"Split", "HorizontalIn", 17},
                   {"Split", "Out", 18},
                   {"Dissolve", "", 19},
                   {"Wedge", "", 20},
                   {"Plus", "", 21},
                   {"RandomBars", "Horizontal", 22}};
    for (const auto& e : effects) {
        Open(SpritePage(), OneEffect("s", e.type, e.dir));
        Frame();
        for (float p : {0.3f, 0.7f}) {
            m_player->GotoFrame(p);
            auto inside = [&](float x, float y) {
                return x > area.x0 && x < area.x1 && y > area.y0 && y < area.y1;
            };
            Check(std::string(e.type) + e.dir + "_" + std::to_string(int(p * 10)),
                  [&](float x, float y) {
                      return static_cast<int>(inside(x, y) && Shown(e.kind, p, area, x, y) ? kPage
                                                                                           : kBack);
                  });
        }
        // A whole step restores the object and removes its polygons.
        m_player->GotoFrame(1);
        Check(std::string(e.type) + "_whole", [&](float x, float y) {
            return static_cast<int>(
                x > area.x0 && x < area.x1 && y > area.y0 && y < area.y1 ? kPage : kBack);
        });
    }
}

TEST_F(PageMasks, ClipMaskEdgeCases) {
    const Box area{1000, 600, 4200, 4600};
    auto object = [&](float x, float y) {
        return static_cast<int>(x > area.x0 && x < area.x1 && y > area.y0 && y < area.y1 ? kPage
                                                                                         : kBack);
    };
    // An effect on an object the page lacks adds no polygons: the page draws as it is.
    Open(SpritePage(), OneEffect("missing", "Blinds", ""));
    Frame();
    m_player->GotoFrame(0.5f);
    Check("missing_object", object);
    // A checkerboard keeps the cells of the other parity hidden up to its last tick.
    Open(SpritePage(), OneEffect("s", "Checkerboard", ""));
    Frame();
    m_player->GotoFrame(15.f / 16);
    Check("checkerboard_last", [&](float x, float y) {
        return static_cast<int>(
            object(x, y) == int(kPage) && Shown(15, 15.f / 16, area, x, y) ? kPage : kBack);
    });
    m_player->GotoFrame(1);
    Check("checkerboard_restored", object);
    // Every shape of the object is masked alike: two halves, one mask.
    static const Bytes halves =
        MakeSwf("{\"frame\":[0,5120,0,5120],\"tags\":[" +
                Square(1, 1000, 600, 2600, 4600, "[224,32,16,255]") + "," +
                Square(2, 2600, 600, 4200, 4600, "[224,32,16,255]") + "," +
                Sprite(3, {Place(1, 1), Place(2, 2), kShowFrame}) + "," +
                Place(3, 1, ",\"name\":\"s\"") + "," + kShowFrame + "," + kEnd + "]}");
    Open(halves, OneEffect("s", "Box", "Out"));
    Frame();
    m_player->GotoFrame(0.5f);
    Check("two_shapes", [&](float x, float y) {
        return static_cast<int>(object(x, y) == int(kPage) && Shown(14, 0.5f, area, x, y) ? kPage
                                                                                          : kBack);
    });
    // A fade adds no polygons; the object shows whole at half its alpha.
    Open(SpritePage(), OneEffect("s", "Fade", ""));
    Frame();
    m_player->GotoFrame(0.5f);
    mxtest::Picture got = Frame();
    const uint8_t* mid = got.At(130, 130);
    EXPECT_NEAR(mid[0], (0xE0 + 0x10) / 2, 3);
    EXPECT_NEAR(mid[2], (0x10 + 0xC0) / 2, 3);
    const uint8_t* corner = got.At(51, 31);
    EXPECT_NEAR(corner[0], (0xE0 + 0x10) / 2, 3);
}

// The overlay belongs to positions between -1 and 0 only: a position within a step, reached
// while the transition ran, draws none.
TEST_F(PageMasks, PositionPastTheTransitionDrawsNoOverlay) {
    Open(FullPage(),
         "<slide type=\"Dissolve\"><animations><Effect><MovieClip>zz</MovieClip>"
         "<Type>Fly</Type></Effect></animations></slide>");
    Frame();
    for (int k = 0; k < 5; k++) m_player->CallOnTimer();
    m_player->GotoFrame(0.5f);
    Check("mid_step", [](float, float) { return static_cast<int>(kPage); });
}

// A host's own GotoFrame into the transition after a jump (the stepper at 17): the step-driven
// blinds have closed past their middle and cover nothing, rather than a band turned over.
TEST_F(PageMasks, TurnedOverBoxesCoverNothing) {
    Open(FullPage(),
         "<slide type=\"BlindsHorizontal\"><animations><Effect><MovieClip>zz"
         "</MovieClip></Effect></animations></slide>");
    Frame();
    for (int k = 0; k < 17; k++) m_player->CallOnTimer();
    m_player->GotoAnimation(1, false);  // back or not, a jump: the stepper stands at 17
    m_player->GotoFrame(-0.5f);
    Check("blinds_at_17", [](float, float) { return static_cast<int>(kPage); });
}

}  // namespace
