// The page player's clip masks and transition overlays: the geometry of an effect's mask
// polygons and of the part of a page a transition still covers, in movie twips (y down).
// Pure functions: any thread.
#pragma once

#include <functional>

namespace pagemask {

constexpr int kDissolveCells = 1024;  // 32 rows of 32 entries

// A slide transition, by its name in the animation file; its value is its kind.
enum class Transition {
    None = 0,
    BlindsHorizontal,
    BlindsVertical,
    BoxIn,
    BoxOut,
    CheckerboardAcross,
    CheckerboardDown,
    CombHorizontal,
    CombVertical,
    CoverDown,
    CoverLeft,
    CoverLeftDown,
    CoverLeftUp,
    CoverRight,
    CoverRightDown,
    CoverRightUp,
    CoverUp,
    Dissolve,
    FadeIn,
    FadeOut,
    PlusOut,
    RandomBarsHorizontal,
    RandomBarsVertical,
    SplitHorizontalIn,
    SplitHorizontalOut,
    SplitVerticalIn,
    SplitVerticalOut,
    StripsLeftDown,
    StripsLeftUp,
    StripsRightDown,
    StripsRightUp,
    Wedge,
    Wheel1Spoke,
    Wheel2Spoke,
    Wheel3Spoke,
    Wheel4Spoke,
    Wheel8Spoke,
    WipeUp,
    Randmon,
};
constexpr int kTransitionKinds = static_cast<int>(Transition::Randmon);

// A transition's name in the animation file; "" for None and any value outside the list.
const char* TransitionName(Transition kind);
// The transition of a name in the animation file (matched exactly); None for any other.
Transition TransitionByName(const char* name);

// A fixed permutation of 0 .. 1023; entry v names the cell in column v % 32, row v / 32.
const int* DissolveTable();

struct Area {
    float x0, y0, x1, y1;
};

// Receives polygons as triangle-strip points (x, y pairs): count is the number of floats.
using PolygonOut = std::function<void(const float* points, int count)>;

// The polygons that show an effect's object at progress p (0 .. 1) for clip mask kind
// (11 .. 22); false for a kind that adds none (1 and the rest).
bool ClipMaskPolygons(int kind, float p, const Area& a, const PolygonOut& out);

// The covered part of a transition at progress p and stepper step s: boxes as
// (x1, y1, x2, y2) and fans as triangle strips of (x, y) points. None covers nothing.
struct OverlayOut {
    std::function<void(float x1, float y1, float x2, float y2)> box;
    std::function<void(const float* points, int count)> strip;  // count of points
};
void TransitionOverlay(Transition kind, float p, int s, const Area& a, const OverlayOut& out);

}  // namespace pagemask
