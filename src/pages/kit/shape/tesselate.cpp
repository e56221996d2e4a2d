/*
 * Cuts filled shapes into trapezoids, one horizontal band at a time, and joins trapezoids into
 * long triangle strips. Callers run begin_shape, then begin_path, segments and end_path for each
 * path, then end_shape. Line strips go out at end_path, but fills wait for end_shape, because a
 * band can take its two sides from different paths. The s_ variables carry the shape between these
 * calls, so shapes cannot nest. tri_stripper stands apart from that state: it gathers trapezoids
 * and hands a mesh_set one joined strip for a style.
 */
#include "pages/kit/shape/tesselate.h"

#include <algorithm>
#include <cmath>

#include "pages/kit/shape/shape.h"

namespace swfkit {
namespace tesselate {

namespace {

constexpr int kMaxCurveDepth = 16;  // halvings of one curve; deeper adds nothing visible

// m_begin is the upper end, with the smaller y, so height() is not negative; add_line_segment
// turns segments round to keep this.
struct fill_segment {
    point m_begin;
    point m_end;
    int m_left_style, m_right_style, m_line_style;

    float height() const { return m_end.m_y - m_begin.m_y; }
};

trapezoid_accepter* s_accepter = nullptr;
float s_tolerance = 1.0f;
bool s_active = false;  // a usable tolerance was given
int s_left_style = -1, s_right_style = -1, s_line_style = -1;
bool s_shape_has_fill = false;
std::vector<fill_segment> s_current_segments;
std::vector<point> s_current_path;
point s_last_point;

bool top_then_height(const fill_segment& a, const fill_segment& b) {
    if (a.m_begin.m_y != b.m_begin.m_y)
        return a.m_begin.m_y < b.m_begin.m_y;
    return a.height() < b.height();
}

// Splits segments i0 to i1 - 1 at y1: the upper parts form the band emitted here, and the lower
// parts stay in s_current_segments for later bands. The segments must start at y0 and reach at
// least to y1. One from (0,0) to (10,20) cut at y1 = 5 has t = 0.25, so it is emitted down to
// (2.5,5) and goes on from there.
void peel_off_and_emit(int i0, int i1, float y0, float y1) {
    if (y0 == y1)
        return;
    std::vector<fill_segment> slab;
    slab.reserve(i1 - i0);
    for (int i = i0; i < i1; i++) {
        fill_segment& f = s_current_segments[i];
        float h = f.height();
        float t = h > 0 ? (y1 - f.m_begin.m_y) / h : 1.0f;
        // Takes y1 itself, not an interpolated y, so the remainders start at exactly equal heights
        // and output_current_segments groups them again.
        point cut(f.m_begin.m_x + t * (f.m_end.m_x - f.m_begin.m_x), y1);
        slab.push_back(f);
        slab.back().m_end = cut;
        f.m_begin = cut;
    }
    std::sort(slab.begin(), slab.end(), [](const fill_segment& a, const fill_segment& b) {
        if (a.m_begin.m_x != b.m_begin.m_x)
            return a.m_begin.m_x < b.m_begin.m_x;
        return a.m_end.m_x < b.m_end.m_x;
    });
    // The leftmost edge decides, for the whole band, which side's style names the area between an
    // edge and its right neighbour. With edges at x = 0 (left -1, right 0) and x = 10 (left 0,
    // right -1), right styles are used and style 0 fills from 0 to 10.
    const bool right_side = slab[0].m_left_style == -1 && slab[0].m_right_style >= 0;
    for (size_t j = 0; j + 1 < slab.size(); j++) {
        int style = right_side ? slab[j].m_right_style : slab[j].m_left_style;
        if (style < 0)
            continue;
        const fill_segment& l = slab[j];
        const fill_segment& r = slab[j + 1];
        trapezoid tr;
        tr.m_y0 = l.m_begin.m_y;
        tr.m_y1 = l.m_end.m_y;
        tr.m_lx0 = l.m_begin.m_x;
        tr.m_lx1 = l.m_end.m_x;
        tr.m_rx0 = r.m_begin.m_x;
        tr.m_rx1 = r.m_end.m_x;
        s_accepter->accept_trapezoid(style, tr);
    }
}

void output_current_segments() {
    if (!s_shape_has_fill)
        return;
    std::vector<fill_segment>& segs = s_current_segments;
    std::sort(segs.begin(), segs.end(), top_then_height);
    const int n = static_cast<int>(segs.size());
    int base = 0;
    while (base < n) {
        float ytop = segs[base].m_begin.m_y;
        int next = base + 1;
        while (next < n && segs[next].m_begin.m_y <= ytop) next++;
        // A remainder from y 5 to 20 may now share its top with a new segment from 5 to 8. The
        // shorter must come first, since segs[base] sets the bottom of the band.
        std::sort(segs.begin() + base, segs.begin() + next, top_then_height);
        // A segment that starts inside the band ends it early; base stays put, so the next round
        // takes the newcomer into the group.
        if (next < n && segs[next].m_begin.m_y < segs[base].m_end.m_y) {
            peel_off_and_emit(base, next, ytop, segs[next].m_begin.m_y);
            continue;
        }
        float ybottom = segs[base].m_end.m_y;
        peel_off_and_emit(base, next, ytop, ybottom);
        while (base < n && segs[base].m_end.m_y <= ybottom) base++;
    }
}

void flatten(const point& p0, const point& p1, const point& p2, int depth) {
    // Copied because p0 can be s_last_point itself, which add_line_segment overwrites as the
    // halves are added.
    point a = p0, c = p1;
    for (;;) {
        point m((a.m_x + p2.m_x) * 0.5f, (a.m_y + p2.m_y) * 0.5f);
        point q((m.m_x + c.m_x) * 0.5f, (m.m_y + c.m_y) * 0.5f);
        // m is the midpoint of the chord and q that of the curve. From (0,0) by control (10,20) to
        // (20,0), m = (10,0), q = (10,10) and d = 10. Halving divides d by 4, so tolerance 2 meets
        // 10, 2.5, then 0.625 and yields four lines.
        float d = fabsf(m.m_x - q.m_x) + fabsf(m.m_y - q.m_y);
        if (d < s_tolerance || depth >= kMaxCurveDepth) {
            add_line_segment(p2.m_x, p2.m_y);
            return;
        }
        depth++;
        flatten(a, point((a.m_x + c.m_x) * 0.5f, (a.m_y + c.m_y) * 0.5f), q, depth);
        // The second half by the loop: only the first half recurses.
        a = q;
        c = point((c.m_x + p2.m_x) * 0.5f, (c.m_y + p2.m_y) * 0.5f);
    }
}

}  // namespace

void begin_shape(trapezoid_accepter* accepter, float curve_error_tolerance) {
    s_accepter = accepter;
    s_active = accepter && std::isfinite(curve_error_tolerance) && curve_error_tolerance > 0;
    s_tolerance = curve_error_tolerance;
    s_left_style = s_right_style = s_line_style = -1;
    s_shape_has_fill = false;
    s_current_segments.clear();
    s_current_path.clear();
}

void begin_path(int left_style, int right_style, int line_style, float ax, float ay) {
    if (!s_active)
        return;
    s_left_style = left_style;
    s_right_style = right_style;
    s_line_style = line_style;
    s_last_point = point(ax, ay);
    s_current_path.clear();
    s_current_path.push_back(s_last_point);
    if (left_style != -1 || right_style != -1)
        s_shape_has_fill = true;
}

void add_line_segment(float x, float y) {
    if (!s_active)
        return;
    fill_segment seg{s_last_point, point(x, y), s_left_style, s_right_style, s_line_style};
    if (y < s_last_point.m_y) {
        std::swap(seg.m_begin, seg.m_end);
        // Reversing a segment exchanges its sides: (0,10) to (0,0) with left 0, right -1 is kept
        // as (0,0) to (0,10) with left -1, right 0.
        std::swap(seg.m_left_style, seg.m_right_style);
    }
    // The band sort needs ordered coordinates: a NaN or infinite end joins no band.
    if (std::isfinite(seg.m_begin.m_x) && std::isfinite(seg.m_begin.m_y) &&
        std::isfinite(seg.m_end.m_x) && std::isfinite(seg.m_end.m_y)) {
        s_current_segments.push_back(seg);
    }
    s_last_point = point(x, y);
    s_current_path.push_back(s_last_point);
}

void add_curve_segment(float cx, float cy, float ax, float ay) {
    if (!s_active)
        return;
    flatten(s_last_point, point(cx, cy), point(ax, ay), 0);
}

void end_path() {
    if (!s_active)
        return;
    if (s_line_style >= 0 && s_current_path.size() >= 2) {
        s_accepter->accept_line_strip(s_line_style, s_current_path.data(),
                                      static_cast<int>(s_current_path.size()));
    }
    s_current_path.clear();
}

void end_shape() {
    if (s_active)
        output_current_segments();
    s_current_segments.clear();
    s_current_path.clear();
    s_accepter = nullptr;
    s_active = false;
}

}  // namespace tesselate

void tri_stripper::add_trapezoid(const point& l0, const point& r0, const point& l1,
                                 const point& r1) {
    if (!l0.bitwise_equal(r0)) {
        const int n = static_cast<int>(m_strips.size());
        for (int k = 0; k < n; k++) {
            // Trapezoids come left to right within a band, so the strip after the last one
            // extended is the likeliest match and is tried first.
            int i = (m_last_strip_used + 1 + k) % n;
            std::vector<point>& s = m_strips[i];
            size_t c = s.size();
            if (c >= 2 && s[c - 2].bitwise_equal(l0) && s[c - 1].bitwise_equal(r0)) {
                s.push_back(l1);
                s.push_back(r1);
                m_last_strip_used = i;
                return;
            }
        }
    }
    m_strips.push_back({l0, r0, l1, r1});
}

void tri_stripper::flush(mesh_set* m, int style) const {
    if (m_strips.empty())
        return;
    std::vector<point> big = m_strips[0];
    for (size_t i = 1; i < m_strips.size(); i++) {
        const std::vector<point>& s = m_strips[i];
        point b1 = big[big.size() - 1], b2 = big[big.size() - 2];
        auto eq = [](const point& a, const point& b) { return a.m_x == b.m_x && a.m_y == b.m_y; };
        if (eq(b1, s[1]) && eq(b2, s[0])) {
            big.insert(big.end(), s.begin() + 2, s.end());
        } else if (eq(b1, s[0]) && eq(b2, s[1])) {
            big.push_back(b2);
            big.insert(big.end(), s.begin() + 2, s.end());
        } else {
            // Repeating b1 and s[0] bridges the gap with four triangles of no area, so two strips
            // of 4 points become one of 10.
            big.push_back(b1);
            big.push_back(s[0]);
            big.insert(big.end(), s.begin(), s.end());
        }
    }
    m->set_tri_strip(style, big.data(), static_cast<int>(big.size()));
}

}  // namespace swfkit
