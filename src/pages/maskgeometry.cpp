/*
 * Computes the shapes of page transitions and passes them to callbacks supplied by the caller;
 * nothing is painted here. ClipMaskPolygons works by kind number and emits polygons that mostly
 * grow with the progress p. TransitionOverlay works the other way round: it finds the transition's
 * row in a table, builds a short-lived Cover and emits what is still covered. Both use the same
 * shuffled cell table for the dissolve, and the wedge and wheel shapes come from paths walked
 * along the edge of the area.
 */
#include "pages/maskgeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pagemask {

namespace {

// Row 1 is fixed; the other 992 entries follow from a 32-bit LCG shuffle of the rest.
constexpr int kDissolveRow1[32] = {123, 261, 293, 163, 507, 107, 226, 762, 670, 798, 891,
                                   321, 986, 224, 764, 955, 197, 766, 272, 137, 617, 414,
                                   604, 592, 444, 384, 968, 642, 429, 30,  573, 528};
// The shuffle depends on nothing but this seed and the constants in the loop, so the pattern is
// the same on each run.
constexpr uint32_t kDissolveSeed = 0x1F2E3D4Cu;

// A permutation of the cell numbers. A value v stands for column v % 32 and row v / 32 of the
// grid, and the order of the values is the order in which cells are used.
struct Dissolve {
    int v[kDissolveCells];
    Dissolve() {
        bool used[kDissolveCells] = {};
        for (int x : kDissolveRow1) used[x] = true;
        std::vector<int> rest;
        for (int i = 0; i < kDissolveCells; i++) {
            if (!used[i])
                rest.push_back(i);
        }
        uint32_t state = kDissolveSeed;
        // Fisher-Yates from the back: each position swaps with one at or before it. The shift by 8
        // drops the low bits, which repeat after short periods in a generator of this type.
        for (size_t i = rest.size() - 1; i > 0; i--) {
            state = state * 1664525u + 1013904223u;
            std::swap(rest[i], rest[(state >> 8) % (i + 1)]);
        }
        // Positions 32 to 63 take the fixed row and the others draw from rest in turn. This uses
        // up rest exactly, because the fixed values were left out of it.
        size_t k = 0;
        for (int i = 0; i < kDissolveCells; i++)
            v[i] = i / 32 == 1 ? kDissolveRow1[i % 32] : rest[k++];
    }
};

struct Pt {
    float x, y;
};

// One step's offset and the number of steps; a leg covers dx * steps by dy * steps.
struct Leg {
    float dx, dy;
    int steps;
};

// A path walked in legs from a start: its points, and where the leg of each point began.
struct Path {
    std::vector<Pt> pts;  // pts[0] is the start
    // Runs parallel to pts; entry 0 is the start itself.
    std::vector<Pt> legStart;
};

Path Walk(Pt start, std::initializer_list<Leg> legs) {
    Path p;
    p.pts.push_back(start);
    p.legStart.push_back(start);
    Pt at = start;
    for (const Leg& l : legs) {
        const Pt from = at;
        for (int i = 1; i <= l.steps; i++) {
            // Computed from the start of the leg rather than from the previous point, so rounding
            // errors do not add up along a leg. Four steps of -W / 8 from cx end on the left edge.
            at = {from.x + l.dx * i, from.y + l.dy * i};
            p.pts.push_back(at);
            p.legStart.push_back(from);
        }
    }
    return p;
}

void AddRect(const PolygonOut& out, float a, float b, float c, float d) {
    // Corner order top left, top right, bottom left, bottom right, as a strip needs it. The count
    // given to the callback is of floats, not of points.
    const float v[8] = {a, b, c, b, a, d, c, d};
    out(v, 8);
}

// The first n steps of a path as one strip: centre, the step's two ends, centre again.
void Fan(const OverlayOut& out, Pt c, const Path& path, int n) {
    // A path of 16 steps has 17 points, so n is cut to 16 at most.
    n = std::min(n, static_cast<int>(path.pts.size()) - 1);
    if (n <= 0)
        return;
    std::vector<float> v;
    v.reserve(n * 8);
    for (int k = 1; k <= n; k++) {
        const Pt& a = path.pts[k - 1];
        const Pt& b = path.pts[k];
        // Each step starts and ends at the centre, so the joint between two steps has no area and
        // the whole fan goes out as one strip.
        for (Pt q : {c, a, b, c}) {
            v.push_back(q.x);
            v.push_back(q.y);
        }
    }
    // Counted in points, four per step, unlike the float count that AddRect passes.
    out.strip(v.data(), n * 4);
}

bool Multiple7or10(int i) {
    // Zero counts as a multiple, so the first bar is among the selected ones.
    return i % 7 == 0 || i % 10 == 0;
}

}  // namespace

const int* DissolveTable() {
    // Built on the first call and kept for the life of the process, so callers may hold on to the
    // pointer.
    static const Dissolve table;
    return table.v;
}

bool ClipMaskPolygons(int kind, float p, const Area& a, const PolygonOut& out) {
    const float x0 = a.x0, y0 = a.y0, x1 = a.x1, y1 = a.y1;
    const float W = x1 - x0, H = y1 - y0, cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    // Whole sixteenths of progress for the shapes that move in steps: p = 0.5 gives 8.
    const int n = static_cast<int>(std::floor(16 * p));
    switch (kind) {
        case 11:  // Blinds
            // Ten bands, each opening down from its own top edge. With H = 100 and p = 0.3, each
            // band of 10 shows 3.
            for (int i = 0; i < 10; i++)
                AddRect(out, x0, y0 + i * H / 10, x1, y0 + i * H / 10 + p * H / 10);
            return true;
        case 12:  // Blinds, vertical
            for (int j = 0; j < 10; j++)
                AddRect(out, x0 + j * W / 10, y0, x0 + j * W / 10 + p * W / 10, y1);
            return true;
        case 13: {  // Box in: the frame between the area and an inner rectangle
            // The strip alternates outer and inner corners around the area and repeats the first
            // pair to close the frame. At p = 1 the inner rectangle has shrunk to the centre and
            // the frame fills the area.
            const float dx = p * W / 2, dy = p * H / 2;
            const float v[20] = {x0,      y0,      x0 + dx, y0 + dy, x0,      y1,     x0 + dx,
                                 y1 - dy, x1,      y1,      x1 - dx, y1 - dy, x1,     y0,
                                 x1 - dx, y0 + dy, x0,      y0,      x0 + dx, y0 + dy};
            out(v, 20);
            return true;
        }
        case 14:  // Box out
            AddRect(out, cx - p * W / 2, cy - p * H / 2, cx + p * W / 2, cy + p * H / 2);
            return true;
        case 15:  // Checkerboard
            for (int j = 0; j < 10; j++) {
                // Starting at j % 2 and stepping by 2 picks the cells whose row and column agree
                // in parity; each opens downwards.
                for (int i = j % 2; i < 10; i += 2) {
                    AddRect(out, x0 + j * W / 10, y0 + i * H / 10, x0 + (j + 1) * W / 10,
                            y0 + i * H / 10 + p * H / 10);
                }
            }
            return true;
        case 16:  // Strips
            for (int j = 0; j < 16; j++) {
                for (int i = 0; i < 16; i++) {
                    // The boundary is a diagonal that moves towards the top left as n grows: n = 8
                    // emits the cells whose row and column add up to 9 or more.
                    if (i + j > 16 - n)
                        AddRect(out, x0 + j * W / 16, y0 + i * H / 16, x0 + (j + 1) * W / 16,
                                y0 + (i + 1) * H / 16);
                }
            }
            return true;
        case 17:  // Split
            // Two bands grow from the top and bottom edges and meet in the middle at p = 1.
            AddRect(out, x0, y0, x1, y0 + p * H / 2);
            AddRect(out, x0, y1 - p * H / 2, x1, y1);
            return true;
        case 18:  // Split out
            AddRect(out, x0, cy - p * H / 2, x1, cy);
            AddRect(out, x0, cy, x1, cy + p * H / 2);
            return true;
        case 19: {  // Dissolve
            const int* t = DissolveTable();
            // Reading starts at table row 1, so row 0 is never used. For p up to 1 the last row
            // read is 16; the table has 32 rows, which n must not run past.
            for (int r = 1; r <= n; r++) {
                for (int e = 0; e < 32; e++) {
                    const int v = t[r * 32 + e], col = v % 32, row = v / 32;
                    // Only cells of one checkerboard colour are emitted, so fewer than 32 polygons
                    // come from a table row.
                    if (col % 2 == row % 2)
                        AddRect(out, x0 + col * W / 32, y0 + row * H / 32, x0 + (col + 1) * W / 32,
                                y0 + (row + 1) * H / 32);
                }
            }
            return true;
        }
        case 20: {  // Wedge: fans from the top centre down both sides
            const Pt c{cx, cy};
            const Path left = Walk({cx, y0}, {{-W / 8, 0, 4}, {0, H / 8, 8}, {W / 8, 0, 4}});
            const Path right = Walk({cx, y0}, {{W / 8, 0, 4}, {0, H / 8, 8}, {-W / 8, 0, 4}});
            for (const Path* path : {&left, &right}) {
                // Each triangle spans from the start of its leg to point k, so those of one leg
                // overlap and together cover the leg so far. The limit of 16 is the last point of
                // the path.
                for (int k = 1; k <= std::min(n + 1, 16); k++) {
                    const Pt s = path->legStart[k], q = path->pts[k];
                    const float v[6] = {c.x, c.y, s.x, s.y, q.x, q.y};
                    out(v, 6);
                }
            }
            return true;
        }
        case 21:  // Plus
            // A vertical and a horizontal bar, both centred; their crossing is emitted twice.
            AddRect(out, cx - p * W / 2, y0, cx + p * W / 2, y1);
            AddRect(out, x0, cy - p * H / 2, x1, cy + p * H / 2);
            return true;
        case 22: {  // Random bars
            const float b = W / 48;
            for (int i = 0; i < 48; i++) {
                // Selected bars are half as wide again: at p = 0.5 an ordinary bar fills 0.5 of
                // its slot and a selected one 0.75. At p = 1 the latter reach half way into the
                // next slot.
                const float e = Multiple7or10(i) ? p / 2 : 0;
                AddRect(out, x0 + i * b, y0, x0 + i * b + b * (p + e), y1);
            }
            return true;
        }
        default:
            // An unknown kind emits nothing, and the result lets the caller tell this from a mask
            // that is merely empty.
            return false;
    }
}

namespace {

// One overlay draw: the area, progress p (q = 1 - p, n = floor(16 q)) and stepper step s; one
// member per transition kind draws what it still covers.
class Cover {
public:
    // Here n counts the sixteenths that remain, so it falls as p rises, the reverse of n in
    // ClipMaskPolygons. Shapes driven by s ignore p, and s = 16 is their end.
    Cover(float p, int s, const Area& a, const OverlayOut& out)
        : x0(a.x0),
          y0(a.y0),
          x1(a.x1),
          y1(a.y1),
          W(x1 - x0),
          H(y1 - y0),
          cx((x0 + x1) / 2),
          cy((y0 + y1) / 2),
          p(p),
          q(1 - p),
          n(static_cast<int>(std::floor(16 * q))),
          s(s),
          c{cx, cy},
          out(out) {}

    void BlindsHorizontal() const {
        // Taken off both the top and the bottom of each band. At s = 8 it is a quarter of the
        // band, leaving half; at s = 16 the two edges meet and nothing is left to draw.
        const float t = s * (H / 10) / 32;
        for (int i = 0; i < 10; i++) {
            for (int j = 0; j < 10; j++) Box(Xj(j), Yi(i) + t, Xj(j + 1), Yi(i) + H / 10 - t);
        }
    }
    void BlindsVertical() const {
        const float t = s * (W / 10) / 32;
        for (int j = 0; j < 10; j++) {
            for (int i = 0; i < 10; i++) Box(Xj(j) + t, Yi(i), Xj(j) + W / 10 - t, Yi(i + 1));
        }
    }
    void BoxIn() const { Box(x0 + p * W / 2, y0 + p * H / 2, x1 - p * W / 2, y1 - p * H / 2); }
    // The frame as four boxes: two across the full width and two down the full height, so they
    // overlap in the corners.
    void BoxOut() const {
        Box(x0, y0, x1, y0 + q * H / 2);
        Box(x0, y1 - q * H / 2, x1, y1);
        Box(x0, y0, x0 + q * W / 2, y1);
        Box(x1 - q * W / 2, y0, x1, y1);
    }
    void CheckerboardAcross() const { Checkerboard(true); }
    void CheckerboardDown() const { Checkerboard(false); }
    void CombHorizontal() const {
        // Length of the teeth that are left: at s = 4 it is three quarters of W. Even bands hold
        // on to the left edge and odd ones to the right, so they withdraw in opposite directions.
        const float d = W * (16 - s) / 16;
        for (int i = 0; i < 20; i++) {
            const float b0 = y0 + i * H / 20, b1 = b0 + H / 20;
            if (i % 2 == 0)
                Box(x0, b0, x0 + d, b1);
            else
                Box(x1 - d, b0, x1, b1);
        }
    }
    void CombVertical() const {
        const float d = H * (16 - s) / 16;
        for (int j = 0; j < 20; j++) {
            const float a0 = x0 + j * W / 20, a1 = a0 + W / 20;
            if (j % 2 == 0)
                Box(a0, y0, a1, y0 + d);
            else
                Box(a0, y1 - d, a1, y1);
        }
    }
    // The eight Cover shapes each keep one rectangle that shrinks towards the edge or corner in
    // their name. At p = 0.25, CoverDown keeps the lower three quarters, and CoverLeftDown keeps
    // 0.75 of both width and height at the bottom left.
    void CoverDown() const { Box(x0, y1 - q * H, x1, y1); }
    void CoverLeft() const { Box(x0, y0, x1 - p * W, y1); }
    void CoverLeftDown() const { Box(x0, y1 - q * H, x1 - p * W, y1); }
    void CoverLeftUp() const { Box(x0, y0, x1 - p * W, y0 + q * H); }
    void CoverRight() const { Box(x0 + p * W, y0, x1, y1); }
    void CoverRightDown() const { Box(x0 + p * W, y1 - q * H, x1, y1); }
    void CoverRightUp() const { Box(x0 + p * W, y0, x1, y0 + q * H); }
    void CoverUp() const { Box(x0, y0, x1, y0 + q * H); }
    void Dissolve() const {
        const int* t = DissolveTable();
        // As n falls, the cells of the highest remaining table row disappear first. At p = 0.5, n
        // is 8 and 256 cells are drawn. There is no parity test here, unlike in the clip mask.
        for (int r = 1; r <= n; r++) {
            for (int e = 0; e < 32; e++) {
                const int v = t[r * 32 + e], col = v % 32, row = v / 32;
                Box(x0 + col * W / 32, y0 + row * H / 32, x0 + (col + 1) * W / 32,
                    y0 + (row + 1) * H / 32);
            }
        }
    }
    void RandomBarsHorizontal() const { RandomBars(true); }
    void RandomBarsVertical() const { RandomBars(false); }
    void SplitHorizontalIn() const { Box(x0, y0 + p * H / 2, x1, y1 - p * H / 2); }
    void SplitHorizontalOut() const {
        Box(x0, y0, x1, y0 + q * H / 2);
        Box(x0, y1 - q * H / 2, x1, y1);
    }
    void SplitVerticalIn() const { Box(x0 + p * W / 2, y0, x1 - p * W / 2, y1); }
    void SplitVerticalOut() const {
        Box(x0, y0, x0 + q * W / 2, y1);
        Box(x1 - q * W / 2, y0, x1, y1);
    }
    // The four Strips tests each keep the cells on one side of a diagonal, which withdraws to the
    // named corner as n falls. At n = 8 this one keeps cells whose row exceeds the column by 5 or
    // more, and StripsLeftUp those whose row and column add up to 11 or less.
    void StripsLeftDown() const {
        Strips([](int i, int j, int n) { return i - j > 12 - n; });
    }
    void StripsLeftUp() const {
        Strips([](int i, int j, int n) { return i + j < n + 4; });
    }
    void StripsRightDown() const {
        Strips([](int i, int j, int n) { return i + j > 28 - n; });
    }
    void StripsRightUp() const {
        Strips([](int i, int j, int n) { return j - i > 12 - n; });
    }
    // From the bottom centre up both sides.
    void Wedge() const {
        // Each path has 4 + 8 + 4 = 16 steps and runs along half of the edge to the top centre, so
        // n = 16 covers everything. A smaller n shortens both fans from their far ends, and the
        // last cover is at the bottom centre.
        Fan(out, c, Walk({cx, y1}, {{-W / 8, 0, 4}, {0, -H / 8, 8}, {W / 8, 0, 4}}), n);
        Fan(out, c, Walk({cx, y1}, {{W / 8, 0, 4}, {0, -H / 8, 8}, {-W / 8, 0, 4}}), n);
    }
    // Once around against the clock in quarter edges.
    void Wheel1Spoke() const {
        Fan(out, c,
            Walk({cx, y0},
                 {{-W / 4, 0, 2}, {0, H / 4, 4}, {W / 4, 0, 4}, {0, -H / 4, 4}, {-W / 4, 0, 2}}),
            n);
    }
    // Wheel2Spoke .. Wheel8Spoke share one geometry: from the top centre and the bottom centre.
    void WheelTopAndBottom() const {
        // The first path runs down the left half and the second up the right half, so both turn
        // the same way and together close the full circle at n = 16.
        Fan(out, c, Walk({cx, y0}, {{-W / 8, 0, 4}, {0, H / 8, 8}, {W / 8, 0, 4}}), n);
        Fan(out, c, Walk({cx, y1}, {{W / 8, 0, 4}, {0, -H / 8, 8}, {-W / 8, 0, 4}}), n);
    }
    // Stands in for transitions without overlay shapes, so a table row always has a function to
    // call.
    void Nothing() const {}

private:
    // An extent that has turned over (a step past the end) covers nothing.
    void Box(float a1, float b1, float a2, float b2) const {
        // The comparison is strict, so a box that has shrunk to zero width or height is dropped
        // too.
        if (a2 > a1 && b2 > b1)
            out.box(a1, b1, a2, b2);
    }
    // Also called with j + 1, up to 10 for the right edge; neighbouring cells compute their common
    // edge by the same expression and so agree exactly.
    float Xj(int j) const { return x0 + j * W / 10; }
    float Yi(int i) const { return y0 + i * H / 10; }
    // The cells of W/10 by H/10 whose column and row differ in parity, opening across or down.
    void Checkerboard(bool across) const {
        for (int j = 0; j < 10; j++) {
            for (int i = 0; i < 10; i++) {
                // Skips cells of equal parity, so this draws the other half of the board from clip
                // mask 15. At s = 4 a quarter of each cell has opened.
                if (i % 2 == j % 2)
                    continue;
                if (across)
                    Box(Xj(j) + s * (W / 10) / 16, Yi(i), Xj(j) + W / 10, Yi(i) + H / 10);
                else
                    Box(Xj(j), Yi(i) + s * (H / 10) / 16, Xj(j) + W / 10, Yi(i) + H / 10);
            }
        }
    }
    // 128 bars, as bands across (horizontal) or columns down.
    void RandomBars(bool horizontal) const {
        for (int j = 0; j < 128; j++) {
            // Selected bars keep half as much again. At q = 1 they reach half way into the next
            // bar; the last bar, 127, is not a selected one, so none leaves the area.
            const float e = Multiple7or10(j) ? q / 2 : 0;
            if (horizontal) {
                const float b = H / 128;
                Box(x0, y0 + j * b, x1, y0 + j * b + b * (q + e));
            } else {
                const float b = W / 128;
                Box(x0 + j * b, y0, x0 + j * b + b * (q + e), y1);
            }
        }
    }
    // The cells of a 16 by 16 grid that cover(row i, column j, n) keeps.
    void Strips(bool (*cover)(int i, int j, int n)) const {
        // The tests are lambdas without captures, which is what lets them convert to a plain
        // function pointer; n has to be passed in for the same reason.
        for (int j = 0; j < 16; j++) {
            for (int i = 0; i < 16; i++) {
                if (cover(i, j, n))
                    Box(x0 + j * W / 16, y0 + i * H / 16, x0 + (j + 1) * W / 16,
                        y0 + (i + 1) * H / 16);
            }
        }
    }

    // Members are initialised in the order declared here: W and H need the corners, n needs q, and
    // c needs cx and cy. Moving a line can make one of them read an unset value.
    const float x0, y0, x1, y1, W, H, cx, cy, p, q;
    const int n, s;
    const Pt c;
    // Held by reference, so a Cover must not outlive the call that supplied the callbacks.
    const OverlayOut& out;
};

// Row order is the numeric order of the transitions, starting at 1, since Row indexes the table
// directly. A new transition needs its enum value, the raised count and a row in the same
// position; the two assertions below catch a mismatch at compile time.
constexpr struct {
    Transition kind;
    const char* name;
    void (Cover::*draw)() const;
} kTransitions[] = {
    {Transition::BlindsHorizontal, "BlindsHorizontal", &Cover::BlindsHorizontal},
    {Transition::BlindsVertical, "BlindsVertical", &Cover::BlindsVertical},
    {Transition::BoxIn, "BoxIn", &Cover::BoxIn},
    {Transition::BoxOut, "BoxOut", &Cover::BoxOut},
    {Transition::CheckerboardAcross, "CheckerboardAcross", &Cover::CheckerboardAcross},
    {Transition::CheckerboardDown, "CheckerboardDown", &Cover::CheckerboardDown},
    {Transition::CombHorizontal, "CombHorizontal", &Cover::CombHorizontal},
    {Transition::CombVertical, "CombVertical", &Cover::CombVertical},
    {Transition::CoverDown, "CoverDown", &Cover::CoverDown},
    {Transition::CoverLeft, "CoverLeft", &Cover::CoverLeft},
    {Transition::CoverLeftDown, "CoverLeftDown", &Cover::CoverLeftDown},
    {Transition::CoverLeftUp, "CoverLeftUp", &Cover::CoverLeftUp},
    {Transition::CoverRight, "CoverRight", &Cover::CoverRight},
    {Transition::CoverRightDown, "CoverRightDown", &Cover::CoverRightDown},
    {Transition::CoverRightUp, "CoverRightUp", &Cover::CoverRightUp},
    {Transition::CoverUp, "CoverUp", &Cover::CoverUp},
    {Transition::Dissolve, "Dissolve", &Cover::Dissolve},
    {Transition::FadeIn, "FadeIn", &Cover::Nothing},
    {Transition::FadeOut, "FadeOut", &Cover::Nothing},
    {Transition::PlusOut, "PlusOut", &Cover::Nothing},
    {Transition::RandomBarsHorizontal, "RandomBarsHorizontal", &Cover::RandomBarsHorizontal},
    {Transition::RandomBarsVertical, "RandomBarsVertical", &Cover::RandomBarsVertical},
    {Transition::SplitHorizontalIn, "SplitHorizontalIn", &Cover::SplitHorizontalIn},
    {Transition::SplitHorizontalOut, "SplitHorizontalOut", &Cover::SplitHorizontalOut},
    {Transition::SplitVerticalIn, "SplitVerticalIn", &Cover::SplitVerticalIn},
    {Transition::SplitVerticalOut, "SplitVerticalOut", &Cover::SplitVerticalOut},
    {Transition::StripsLeftDown, "StripsLeftDown", &Cover::StripsLeftDown},
    {Transition::StripsLeftUp, "StripsLeftUp", &Cover::StripsLeftUp},
    {Transition::StripsRightDown, "StripsRightDown", &Cover::StripsRightDown},
    {Transition::StripsRightUp, "StripsRightUp", &Cover::StripsRightUp},
    {Transition::Wedge, "Wedge", &Cover::Wedge},
    {Transition::Wheel1Spoke, "Wheel1Spoke", &Cover::Wheel1Spoke},
    {Transition::Wheel2Spoke, "Wheel2Spoke", &Cover::WheelTopAndBottom},
    {Transition::Wheel3Spoke, "Wheel3Spoke", &Cover::WheelTopAndBottom},
    {Transition::Wheel4Spoke, "Wheel4Spoke", &Cover::WheelTopAndBottom},
    {Transition::Wheel8Spoke, "Wheel8Spoke", &Cover::WheelTopAndBottom},
    {Transition::WipeUp, "WipeUp", &Cover::Nothing},
    {Transition::Randmon, "Randmon", &Cover::Nothing},
};
// The array takes its size from its rows, so a forgotten or surplus row shows up here.
static_assert(sizeof kTransitions / sizeof kTransitions[0] == kTransitionKinds,
              "one row per transition");

constexpr bool RowsInKindOrder() {
    for (int i = 0; i < kTransitionKinds; i++) {
        if (static_cast<int>(kTransitions[i].kind) != i + 1)
            return false;
    }
    return true;
}
static_assert(RowsInKindOrder(), "row k - 1 holds kind k");

// The row of a transition; null for None and any value outside the list.
const auto* Row(Transition kind) {
    // The range check comes before the index, so a number cast to Transition from outside is
    // harmless to look up.
    const int i = static_cast<int>(kind);
    return i >= 1 && i <= kTransitionKinds ? &kTransitions[i - 1] : nullptr;
}

}  // namespace

const char* TransitionName(Transition kind) {
    const auto* row = Row(kind);
    // Gives an empty string rather than null, so the result can be used as text without a check.
    return row ? row->name : "";
}

// The inverse of TransitionName for the listed kinds. The match is exact, including case, and name
// must not be null because strcmp reads it; an unknown name gives None.
Transition TransitionByName(const char* name) {
    for (const auto& row : kTransitions) {
        if (strcmp(name, row.name) == 0)
            return row.kind;
    }
    return Transition::None;
}

void TransitionOverlay(Transition kind, float p, int s, const Area& a, const OverlayOut& out) {
    // Emits nothing for None or an unlisted value. The temporary Cover lives until the member call
    // is done, and the outer parentheses are needed because a call binds tighter than the member
    // pointer operator.
    if (const auto* row = Row(kind))
        (Cover(p, s, a, out).*row->draw)();
}

}  // namespace pagemask
