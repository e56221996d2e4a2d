/*
 * Turns a kind number, a progress value and an area into triangle strips for object effects and
 * page transitions. ClipMaskPolygons emits shapes that grow with progress, while TransitionOverlay
 * emits the still hidden part of the page, which shrinks. Both hand their shapes to callbacks and
 * touch no GL or player state; they share the dissolve table and the path walker. The player
 * methods at the end fetch the area from the movie root, then store the mask polygons with the
 * object or draw the overlay at once. The two kind numberings are separate: 11 is blinds for a
 * mask but CoverLeftDown for a transition.
 */
#include "pages/swfplayermask.h"

#include <GLES/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pages/kit/instance/spriteinstance.h"
#include "pages/swfplayerimpl.h"

namespace pagemask {

namespace {

// Row 1 is fixed; the other 992 entries follow from a 32-bit LCG shuffle of the rest.
constexpr int kDissolveRow1[32] = {123, 261, 293, 163, 507, 107, 226, 762, 670, 798, 891,
                                   321, 986, 224, 764, 955, 197, 766, 272, 137, 617, 414,
                                   604, 592, 444, 384, 968, 642, 429, 30,  573, 528};
// The seed and the generator constants fix the cell order, so every run dissolves in the same
// pattern. Changing any of them changes the look of both dissolves.
constexpr uint32_t kDissolveSeed = 0x1F2E3D4Cu;

// Holds each cell number from 0 to 1023 once. This depends on kDissolveRow1 having no repeats: a
// repeated value would leave one entry too many in rest, and the last of them would never be
// placed.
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
        // A Fisher-Yates shuffle from the end: entry i swaps with one of 0 to i, itself included.
        // The state wraps at 32 bits by design of the generator, and the shift drops its low bits,
        // which repeat with short periods.
        for (size_t i = rest.size() - 1; i > 0; i--) {
            state = state * 1664525u + 1013904223u;
            std::swap(rest[i], rest[(state >> 8) % (i + 1)]);
        }
        size_t k = 0;
        // Entries 32 to 63 take the fixed row and the others take rest in order, so v[31] is
        // rest[31] and v[64] is rest[32].
        for (int i = 0; i < kDissolveCells; i++)
            v[i] = i / 32 == 1 ? kDissolveRow1[i % 32] : rest[k++];
    }
};

struct Pt {
    float x, y;
};

// The offsets are for one step, not for the whole leg: {-W / 8, 0, 4} moves half the width in four
// steps.
struct Leg {
    float dx, dy;
    int steps;
};

// A path walked in legs from a start: its points, and where the leg of each point began.
struct Path {
    std::vector<Pt> pts;  // pts[0] is the start
    // Runs parallel to pts. Entry 0 repeats the start only to keep the indexes aligned.
    std::vector<Pt> legStart;
};

// Each leg begins where the one before ended. Legs of 4, 8 and 4 steps give 17 points, indexes 0
// to 16, so step k joins pts[k - 1] to pts[k].
Path Walk(Pt start, std::initializer_list<Leg> legs) {
    Path p;
    p.pts.push_back(start);
    p.legStart.push_back(start);
    Pt at = start;
    for (const Leg& l : legs) {
        const Pt from = at;
        for (int i = 1; i <= l.steps; i++) {
            // Each point is measured from the start of its leg, so rounding errors do not add up
            // from step to step.
            at = {from.x + l.dx * i, from.y + l.dy * i};
            p.pts.push_back(at);
            p.legStart.push_back(from);
        }
    }
    return p;
}

// The corners go in zigzag order, as a triangle strip needs; going round the rectangle would leave
// a gap. The callback gets a count of floats, here 8, and must copy them before it returns,
// because the array is local.
void AddRect(const PolygonOut& out, float a, float b, float c, float d) {
    const float v[8] = {a, b, c, b, a, d, c, d};
    out(v, 8);
}

// The first n steps of a path as one strip: centre, the step's two ends, centre again.
void Fan(const OverlayOut& out, Pt c, const Path& path, int n) {
    // The clamp lets a caller ask for more steps than the path has. Zero or fewer draws nothing,
    // which is how a finished transition ends.
    n = std::min(n, static_cast<int>(path.pts.size()) - 1);
    if (n <= 0)
        return;
    std::vector<float> v;
    v.reserve(n * 8);
    for (int k = 1; k <= n; k++) {
        const Pt& a = path.pts[k - 1];
        const Pt& b = path.pts[k];
        // Starting and ending each step at the centre lets all wedges share one strip. The
        // triangles between c, a, b, c and the next c, a, b, c have two equal corners and so no
        // area.
        for (Pt q : {c, a, b, c}) {
            v.push_back(q.x);
            v.push_back(q.y);
        }
    }
    // Unlike PolygonOut, strip counts vertices: 16 steps make 128 floats but pass 64.
    out.strip(v.data(), n * 4);
}

// Picks the bars that are drawn half as wide again, to make the pattern uneven. Zero counts as a
// multiple, so bar 0 is one of them.
bool Multiple7or10(int i) {
    return i % 7 == 0 || i % 10 == 0;
}

// The position is the contract: entry kind - 1 names the kind that TransitionOverlay switches on.
// A name inserted in the middle shifts every later kind, and the case numbers must move with it.
constexpr const char* kTransitionNames[kTransitionKinds] = {"BlindsHorizontal",
                                                            "BlindsVertical",
                                                            "BoxIn",
                                                            "BoxOut",
                                                            "CheckerboardAcross",
                                                            "CheckerboardDown",
                                                            "CombHorizontal",
                                                            "CombVertical",
                                                            "CoverDown",
                                                            "CoverLeft",
                                                            "CoverLeftDown",
                                                            "CoverLeftUp",
                                                            "CoverRight",
                                                            "CoverRightDown",
                                                            "CoverRightUp",
                                                            "CoverUp",
                                                            "Dissolve",
                                                            "FadeIn",
                                                            "FadeOut",
                                                            "PlusOut",
                                                            "RandomBarsHorizontal",
                                                            "RandomBarsVertical",
                                                            "SplitHorizontalIn",
                                                            "SplitHorizontalOut",
                                                            "SplitVerticalIn",
                                                            "SplitVerticalOut",
                                                            "StripsLeftDown",
                                                            "StripsLeftUp",
                                                            "StripsRightDown",
                                                            "StripsRightUp",
                                                            "Wedge",
                                                            "Wheel1Spoke",
                                                            "Wheel2Spoke",
                                                            "Wheel3Spoke",
                                                            "Wheel4Spoke",
                                                            "Wheel8Spoke",
                                                            "WipeUp",
                                                            "Randmon"};

}  // namespace

// Kinds start at 1, so 0 and anything out of range give an empty string, never null.
const char* TransitionName(int kind) {
    return kind >= 1 && kind <= kTransitionKinds ? kTransitionNames[kind - 1] : "";
}

// Built on the first call and kept until the program ends, so callers may hold the pointer but
// must not free it.
const int* DissolveTable() {
    static const Dissolve table;
    return table.v;
}

// Returns false only for an unknown kind, so true does not promise a polygon: a dissolve with p
// below 1/16 emits none, and the caller then still clears the old mask. Progress p is expected in
// 0 to 1.
bool ClipMaskPolygons(int kind, float p, const Area& a, const PolygonOut& out) {
    const float x0 = a.x0, y0 = a.y0, x1 = a.x1, y1 = a.y1;
    const float W = x1 - x0, H = y1 - y0, cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    // Strips, dissolve and wedge move in sixteenths: p = 0.49 gives 7, and only p = 1 gives 16.
    const int n = static_cast<int>(std::floor(16 * p));
    switch (kind) {
        case 11:  // Blinds
            for (int i = 0; i < 10; i++)
                AddRect(out, x0, y0 + i * H / 10, x1, y0 + i * H / 10 + p * H / 10);
            return true;
        case 12:  // Blinds, vertical
            for (int j = 0; j < 10; j++)
                AddRect(out, x0 + j * W / 10, y0, x0 + j * W / 10 + p * W / 10, y1);
            return true;
        case 13: {  // Box in: the frame between the area and an inner rectangle
            // The strip alternates outer and inner corners and repeats the first pair to close the
            // ring. At p = 1 the inner corners meet in the centre and the frame fills the area.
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
                // Starting at j % 2 and stepping by two picks the cells of one checkerboard
                // colour, 50 of the 100.
                for (int i = j % 2; i < 10; i += 2) {
                    AddRect(out, x0 + j * W / 10, y0 + i * H / 10, x0 + (j + 1) * W / 10,
                            y0 + i * H / 10 + p * H / 10);
                }
            }
            return true;
        case 16:  // Strips
            for (int j = 0; j < 16; j++) {
                for (int i = 0; i < 16; i++) {
                    if (i + j > 16 - n)
                        AddRect(out, x0 + j * W / 16, y0 + i * H / 16, x0 + (j + 1) * W / 16,
                                y0 + (i + 1) * H / 16);
                }
            }
            return true;
        case 17:  // Split
            AddRect(out, x0, y0, x1, y0 + p * H / 2);
            AddRect(out, x0, y1 - p * H / 2, x1, y1);
            return true;
        case 18:  // Split out
            AddRect(out, x0, cy - p * H / 2, x1, cy);
            AddRect(out, x0, cy, x1, cy + p * H / 2);
            return true;
        case 19: {  // Dissolve
            const int* t = DissolveTable();
            // Table rows 1 to n are used and row 0 is skipped, so p = 0.5 reads entries 32 to 287.
            // The parity test then keeps only cells of one checkerboard colour.
            for (int r = 1; r <= n; r++) {
                for (int e = 0; e < 32; e++) {
                    const int v = t[r * 32 + e], col = v % 32, row = v / 32;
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
                // Each triangle runs from the start of its leg to the present point, so those of
                // one leg overlap: k = 6 on the left spans y0 to y0 + H / 4 along x0. The limit of
                // 16 matters at p = 1, where n + 1 would pass the last point.
                for (int k = 1; k <= std::min(n + 1, 16); k++) {
                    const Pt s = path->legStart[k], q = path->pts[k];
                    const float v[6] = {c.x, c.y, s.x, s.y, q.x, q.y};
                    out(v, 6);
                }
            }
            return true;
        }
        case 21:  // Plus
            AddRect(out, cx - p * W / 2, y0, cx + p * W / 2, y1);
            AddRect(out, x0, cy - p * H / 2, x1, cy + p * H / 2);
            return true;
        case 22: {  // Random bars
            // At p = 1 a chosen bar is 1.5 bars wide and runs into its neighbour. Bar 47 is not a
            // chosen one, so nothing passes x1.
            const float b = W / 48;
            for (int i = 0; i < 48; i++) {
                const float e = Multiple7or10(i) ? p / 2 : 0;
                AddRect(out, x0 + i * b, y0, x0 + i * b + b * (p + e), y1);
            }
            return true;
        }
        default:
            return false;
    }
}

// The counterpart of the mask shapes: what is emitted here is still hidden. Some kinds follow the
// progress p and others the step s, which closes them at 16, so the caller must keep the two in
// line.
void TransitionOverlay(int kind, float p, int s, const Area& a, const OverlayOut& out) {
    const float x0 = a.x0, y0 = a.y0, x1 = a.x1, y1 = a.y1;
    const float W = x1 - x0, H = y1 - y0, cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const float q = 1 - p;
    // Counts down as the transition runs: p = 0 gives 16, p = 0.25 gives 12 and p = 1 gives 0.
    const int n = static_cast<int>(std::floor(16 * q));
    const Pt c{cx, cy};
    auto box = [&](float a1, float b1, float a2, float b2) {
        // An extent that has turned over (a step past the end) covers nothing.
        if (a2 > a1 && b2 > b1)
            out.box(a1, b1, a2, b2);
    };
    auto xj = [&](int j) { return x0 + j * W / 10; };
    auto yi = [&](int i) { return y0 + i * H / 10; };
    switch (kind) {
        case 1: {  // BlindsHorizontal
            // Each band loses t at both edges, hence 32 and not 16. At s = 8, t is H / 40 and half
            // the band is left; at s = 16 the edges meet.
            const float t = s * (H / 10) / 32;
            for (int i = 0; i < 10; i++) {
                for (int j = 0; j < 10; j++) box(xj(j), yi(i) + t, xj(j + 1), yi(i) + H / 10 - t);
            }
            break;
        }
        case 2: {  // BlindsVertical
            const float t = s * (W / 10) / 32;
            for (int j = 0; j < 10; j++) {
                for (int i = 0; i < 10; i++) box(xj(j) + t, yi(i), xj(j) + W / 10 - t, yi(i + 1));
            }
            break;
        }
        case 3:  // BoxIn
            box(x0 + p * W / 2, y0 + p * H / 2, x1 - p * W / 2, y1 - p * H / 2);
            break;
        case 4:  // BoxOut
            // Four bars along the edges, meeting in the middle at p = 0. They overlap at the
            // corners, which does not show because the player draws them in one opaque colour.
            box(x0, y0, x1, y0 + q * H / 2);
            box(x0, y1 - q * H / 2, x1, y1);
            box(x0, y0, x0 + q * W / 2, y1);
            box(x1 - q * W / 2, y0, x1, y1);
            break;
        case 5:  // CheckerboardAcross
        case 6:  // CheckerboardDown
            for (int j = 0; j < 10; j++) {
                for (int i = 0; i < 10; i++) {
                    // Only cells of one checkerboard colour are ever covered. At s = 4 each of
                    // them keeps three quarters of its width or height.
                    if (i % 2 == j % 2)
                        continue;
                    if (kind == 5)
                        box(xj(j) + s * (W / 10) / 16, yi(i), xj(j) + W / 10, yi(i) + H / 10);
                    else
                        box(xj(j), yi(i) + s * (H / 10) / 16, xj(j) + W / 10, yi(i) + H / 10);
                }
            }
            break;
        case 7: {  // CombHorizontal
            // The length of every tooth: 0.75 W at s = 4. Even rows shrink towards x0 and odd rows
            // towards x1, and past s = 16 the length is negative, so box drops them.
            const float d = W * (16 - s) / 16;
            for (int i = 0; i < 20; i++) {
                const float b0 = y0 + i * H / 20, b1 = b0 + H / 20;
                if (i % 2 == 0)
                    box(x0, b0, x0 + d, b1);
                else
                    box(x1 - d, b0, x1, b1);
            }
            break;
        }
        case 8: {  // CombVertical
            const float d = H * (16 - s) / 16;
            for (int j = 0; j < 20; j++) {
                const float a0 = x0 + j * W / 20, a1 = a0 + W / 20;
                if (j % 2 == 0)
                    box(a0, y0, a1, y0 + d);
                else
                    box(a0, y1 - d, a1, y1);
            }
            break;
        }
        case 9:  // CoverDown
            box(x0, y1 - q * H, x1, y1);
            break;
        case 10:  // CoverLeft
            box(x0, y0, x1 - p * W, y1);
            break;
        case 11:  // CoverLeftDown
            // Both sides shrink at once towards the corner (x0, y1), so at p = 0.5 a quarter of
            // the area is left. The other diagonal covers do the same towards their own corners.
            box(x0, y1 - q * H, x1 - p * W, y1);
            break;
        case 12:  // CoverLeftUp
            box(x0, y0, x1 - p * W, y0 + q * H);
            break;
        case 13:  // CoverRight
            box(x0 + p * W, y0, x1, y1);
            break;
        case 14:  // CoverRightDown
            box(x0 + p * W, y1 - q * H, x1, y1);
            break;
        case 15:  // CoverRightUp
            box(x0 + p * W, y0, x1, y0 + q * H);
            break;
        case 16:  // CoverUp
            box(x0, y0, x1, y0 + q * H);
            break;
        case 17: {  // Dissolve
            const int* t = DissolveTable();
            // As n falls, the highest row drops out first and the rest stay, so a cell once
            // revealed is not covered again.
            for (int r = 1; r <= n; r++) {
                for (int e = 0; e < 32; e++) {
                    const int v = t[r * 32 + e], col = v % 32, row = v / 32;
                    box(x0 + col * W / 32, y0 + row * H / 32, x0 + (col + 1) * W / 32,
                        y0 + (row + 1) * H / 32);
                }
            }
            break;
        }
        case 21:    // RandomBarsHorizontal
        case 22: {  // RandomBarsVertical
            for (int j = 0; j < 128; j++) {
                // At the start, q = 1, the chosen bars reach half a bar into the next one. Bar 127
                // is not chosen, so the overlay stays within the area.
                const float e = Multiple7or10(j) ? q / 2 : 0;
                if (kind == 21) {
                    const float b = H / 128;
                    box(x0, y0 + j * b, x1, y0 + j * b + b * (q + e));
                } else {
                    const float b = W / 128;
                    box(x0 + j * b, y0, x0 + j * b + b * (q + e), y1);
                }
            }
            break;
        }
        case 23:  // SplitHorizontalIn
            box(x0, y0 + p * H / 2, x1, y1 - p * H / 2);
            break;
        case 24:  // SplitHorizontalOut
            box(x0, y0, x1, y0 + q * H / 2);
            box(x0, y1 - q * H / 2, x1, y1);
            break;
        case 25:  // SplitVerticalIn
            box(x0 + p * W / 2, y0, x1 - p * W / 2, y1);
            break;
        case 26:  // SplitVerticalOut
            box(x0, y0, x0 + q * W / 2, y1);
            box(x1 - q * W / 2, y0, x1, y1);
            break;
        case 27:  // StripsLeftDown
        case 28:  // StripsLeftUp
        case 29:  // StripsRightDown
        case 30:  // StripsRightUp
            for (int j = 0; j < 16; j++) {
                for (int i = 0; i < 16; i++) {
                    // The covered cells lie beyond a diagonal that retreats into one corner as n
                    // falls: (x0, y1) for 27, (x0, y0) for 28, (x1, y1) for 29 and (x1, y0) for
                    // 30. At n = 8, kind 27 covers i - j > 4, which is 66 cells.
                    const bool cover = kind == 27   ? i - j > 12 - n
                                       : kind == 28 ? i + j < n + 4
                                       : kind == 29 ? i + j > 28 - n
                                                    : j - i > 12 - n;
                    if (cover)
                        box(x0 + j * W / 16, y0 + i * H / 16, x0 + (j + 1) * W / 16,
                            y0 + (i + 1) * H / 16);
                }
            }
            break;
        case 31:  // Wedge: from the bottom centre up both sides
            // Each fan has 16 steps and sweeps one half of the area, so both together hide all of
            // it at p = 0. As n falls, the far end of each fan retreats towards the start of its
            // path.
            Fan(out, c, Walk({cx, y1}, {{-W / 8, 0, 4}, {0, -H / 8, 8}, {W / 8, 0, 4}}), n);
            Fan(out, c, Walk({cx, y1}, {{W / 8, 0, 4}, {0, -H / 8, 8}, {-W / 8, 0, 4}}), n);
            break;
        case 32:  // Wheel1Spoke: once around against the clock in quarter edges
            // The legs of 2, 4, 4, 4 and 2 steps close the loop at (cx, y0) after 16 steps, so n =
            // 16 hides the whole area and n = 12 three quarters of the path.
            Fan(out, c,
                Walk(
                    {cx, y0},
                    {{-W / 4, 0, 2}, {0, H / 4, 4}, {W / 4, 0, 4}, {0, -H / 4, 4}, {-W / 4, 0, 2}}),
                n);
            break;
        case 33:
        case 34:
        case 35:
        case 36:  // Wheel2Spoke .. Wheel8Spoke share one geometry
            // The first fan sweeps the x0 half from y0 to y1 and the second the x1 half from y1 to
            // y0, so the two edges turn the same way.
            Fan(out, c, Walk({cx, y0}, {{-W / 8, 0, 4}, {0, H / 8, 8}, {W / 8, 0, 4}}), n);
            Fan(out, c, Walk({cx, y1}, {{W / 8, 0, 4}, {0, -H / 8, 8}, {-W / 8, 0, 4}}), n);
            break;
        default:  // FadeIn, FadeOut, PlusOut, WipeUp, Randmon and no transition cover nothing
            break;
    }
}

}  // namespace pagemask

// The player's side: the polygons go to the object's display list, the overlay straight to GL
// under the projection the frame began with.

void SwfPlayerImpl::DrawClipMask() {
    if (!m_clipMaskArmed || !m_clipMaskName[0] || !m_movieRoot)
        return;
    pagemask::Area a;
    // The area comes from the named object; when the lookup fails, the mask is left untouched.
    if (!m_movieRoot->get_my_layer_rgn(m_clipMaskName, a.x0, a.y0, a.x1, a.y1))
        return;
    std::vector<std::vector<float>> polys;
    const bool adds = pagemask::ClipMaskPolygons(
        m_clipMaskKind, m_progress, a,
        [&](const float* v, int count) { polys.emplace_back(v, v + count); });
    if (!adds)
        return;
    // Clearing first keeps the shapes of the last frame from piling up under the new ones.
    m_movieRoot->clear_my_layer_mask(m_clipMaskName);
    for (std::vector<float>& poly : polys) {
        m_movieRoot->add_my_layer_mask(m_clipMaskName, poly.data(), static_cast<int>(poly.size()));
    }
}

void SwfPlayerImpl::DrawRootMask() {
    pagemask::Area a;
    // Runs on every call, before the phase test, so it does not depend on a transition. Draw has
    // already checked that m_movieRoot is not null.
    m_movieRoot->get_my_layer_draw(a.x0, a.y0, a.x1, a.y1);
    if (!m_transitionPhase)
        return;
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // With alpha at 255 the blend replaces the page's colour entirely. The channels are expected
    // in 0 to 255, since the cast wraps anything beyond.
    glColor4ub(static_cast<GLubyte>(m_bkR), static_cast<GLubyte>(m_bkG),
               static_cast<GLubyte>(m_bkB), 255);
    pagemask::OverlayOut out;
    out.box = DrawBox;
    out.strip = [](const float* v, int count) { DrawTriangle(const_cast<float*>(v), 2, count); };
    pagemask::TransitionOverlay(m_transitionKind, m_progress, m_step, a, out);
}

// The z of 0 lies within the -1 to 1 depth range that Draw sets up.
void SwfPlayerImpl::DrawBox(float x1, float y1, float x2, float y2) {
    const GLfloat v[12] = {x1, y1, 0, x2, y1, 0, x1, y2, 0, x2, y2, 0};
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, v);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void SwfPlayerImpl::DrawTriangle(float* v, int components, int count) {
    glEnableClientState(GL_VERTEX_ARRAY);
    // A stride of 0 means tightly packed vertices. GL reads the caller's memory during
    // glDrawArrays, so v must stay valid until that call returns.
    glVertexPointer(components, GL_FLOAT, 0, v);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, count);
    glDisableClientState(GL_VERTEX_ARRAY);
}
