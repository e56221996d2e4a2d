/*
 * Holds the arithmetic for points, 2 x 3 matrices, colours, colour transforms and rectangles,
 * along with their readers from the stream. Matrices and colour transforms combine in the same
 * order: after a.concatenate(b), a value goes through b first and then through the old a. Matrix
 * cells are indexed by row and then column, with the translation in column 2. The bit-packed
 * readers align first and then take their fields strictly in stream order, so reordering the reads
 * would change what each field receives.
 */
#include "pages/kit/geom/types.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pages/kit/base/log.h"
#include "pages/kit/geom/stream.h"

namespace swfkit {

// Compares representations, not values: 0 and -0 differ, while two NaNs with the same bits are
// equal.
bool point::bitwise_equal(const point& p) const {
    return memcmp(&m_x, &p.m_x, sizeof m_x) == 0 && memcmp(&m_y, &p.m_y, sizeof m_y) == 0;
}

const matrix matrix::identity;

void matrix::set_identity() {
    m_[0][0] = 1;
    m_[0][1] = 0;
    m_[0][2] = 0;
    m_[1][0] = 0;
    m_[1][1] = 1;
    m_[1][2] = 0;
}

void matrix::read(stream* in) {
    in->align();
    set_identity();
    int has_scale = in->read_uint(1);
    if (has_scale) {
        // Five bits give a width of at most 31, which read_sint accepts. The values are 16.16
        // fixed point: 98304 is 1.5 and needs 18 bits with its sign. Width 0 gives scale 0, not 1.
        int n = in->read_uint(5);
        m_[0][0] = in->read_sint(n) / 65536.0f;
        m_[1][1] = in->read_sint(n) / 65536.0f;
    }
    int has_rotate = in->read_uint(1);
    if (has_rotate) {
        int n = in->read_uint(5);
        // The y-from-x term comes first in the data, then the x-from-y term.
        m_[1][0] = in->read_sint(n) / 65536.0f;
        m_[0][1] = in->read_sint(n) / 65536.0f;
    }
    int n = in->read_uint(5);
    if (n > 0) {
        m_[0][2] = static_cast<float>(in->read_sint(n));
        m_[1][2] = static_cast<float>(in->read_sint(n));
    }
    if (log_msg_enabled())
        log_msg("has_scale = %d, has_rotate = %d\n", has_scale, has_rotate);
}

void matrix::concatenate(const matrix& m) {
    // Built in a temporary because the later cells still need the old ones, and m may be this same
    // matrix.
    matrix t;
    t.m_[0][0] = m_[0][0] * m.m_[0][0] + m_[0][1] * m.m_[1][0];
    t.m_[1][0] = m_[1][0] * m.m_[0][0] + m_[1][1] * m.m_[1][0];
    t.m_[0][1] = m_[0][0] * m.m_[0][1] + m_[0][1] * m.m_[1][1];
    t.m_[1][1] = m_[1][0] * m.m_[0][1] + m_[1][1] * m.m_[1][1];
    t.m_[0][2] = m_[0][0] * m.m_[0][2] + m_[0][1] * m.m_[1][2] + m_[0][2];
    t.m_[1][2] = m_[1][0] * m.m_[0][2] + m_[1][1] * m.m_[1][2] + m_[1][2];
    *this = t;
}

void matrix::concatenate_translation(float tx, float ty) {
    // The shift passes through the existing scale and rotation: with scale 2 and translation 10,
    // adding 5 gives 20.
    m_[0][2] += m_[0][0] * tx + m_[0][1] * ty;
    m_[1][2] += m_[1][0] * tx + m_[1][1] * ty;
}

// Scales the input side, so the translation stays as it is.
void matrix::concatenate_scale(float s) {
    m_[0][0] *= s;
    m_[0][1] *= s;
    m_[1][0] *= s;
    m_[1][1] *= s;
}

void matrix::concatenate_scales(float sx, float sy) {
    // Only the diagonal is set, so a new matrix must start with its other cells at 0.
    matrix m;
    m.m_[0][0] = sx;
    m.m_[1][1] = sy;
    concatenate(m);
}

// The angle is in radians. The translation is left alone, so earlier values there survive.
void matrix::set_scale_rotation(float x_scale, float y_scale, float angle) {
    float c = cosf(angle), s = sinf(angle);
    m_[0][0] = x_scale * c;
    m_[0][1] = -y_scale * s;
    m_[1][0] = x_scale * s;
    m_[1][1] = y_scale * c;
}

void matrix::transform(point* result, const point& p) const {
    // Both results are computed before either is stored, so result may point to p itself.
    float x = m_[0][0] * p.m_x + m_[0][1] * p.m_y + m_[0][2];
    float y = m_[1][0] * p.m_x + m_[1][1] * p.m_y + m_[1][2];
    result->m_x = x;
    result->m_y = y;
}

// Leaves out the translation, as suits directions and distances.
void matrix::transform_vector(point* result, const point& p) const {
    float x = m_[0][0] * p.m_x + m_[0][1] * p.m_y;
    float y = m_[1][0] * p.m_x + m_[1][1] * p.m_y;
    result->m_x = x;
    result->m_y = y;
}

void matrix::transform_by_inverse(point* result, const point& p) const {
    // The inverse is worked out anew on each call; for many points, keep one from set_inverse.
    matrix inv;
    inv.set_inverse(*this);
    inv.transform(result, p);
}

void matrix::set_inverse(const matrix& m) {
    float d = m.m_[0][0] * m.m_[1][1] - m.m_[0][1] * m.m_[1][0];
    // A matrix that flattens the plane has no inverse. The fallback only undoes the translation,
    // which avoids dividing by zero.
    if (d == 0) {
        set_identity();
        m_[0][2] = -m.m_[0][2];
        m_[1][2] = -m.m_[1][2];
        return;
    }
    float inv = 1.0f / d;
    float a = m.m_[1][1] * inv, b = -m.m_[0][1] * inv, c = -m.m_[1][0] * inv, e = m.m_[0][0] * inv;
    float tx = m.m_[0][2], ty = m.m_[1][2];
    m_[0][0] = a;
    m_[0][1] = b;
    m_[1][0] = c;
    m_[1][1] = e;
    // The old translation has to pass through the inverted cells: scale 2 with translation 10
    // inverts to scale 0.5 with translation -5.
    m_[0][2] = -(a * tx + b * ty);
    m_[1][2] = -(c * tx + e * ty);
}

float matrix::get_determinant() const {
    return m_[0][0] * m_[1][1] - m_[1][0] * m_[0][1];
}

float matrix::get_x_scale() const {
    // This is the length of the first row. A mirrored matrix has a negative determinant, and the
    // minus sign is put on x alone, so get_y_scale is never negative.
    float s = sqrtf(m_[0][0] * m_[0][0] + m_[0][1] * m_[0][1]);
    return get_determinant() < 0 ? -s : s;
}

float matrix::get_y_scale() const {
    return sqrtf(m_[1][0] * m_[1][0] + m_[1][1] * m_[1][1]);
}

float matrix::get_max_scale() const {
    // Takes the longer of the two rows and ignores mirroring, so the result is never negative.
    return std::max(sqrtf(m_[0][0] * m_[0][0] + m_[0][1] * m_[0][1]),
                    sqrtf(m_[1][0] * m_[1][0] + m_[1][1] * m_[1][1]));
}

float matrix::get_rotation() const {
    // Undoes the mirroring that get_x_scale reports as a negative x scale, so that a plain x flip
    // gives angle 0 and not half a turn.
    float a = get_determinant() < 0 ? -m_[0][0] : m_[0][0];
    return atan2f(m_[1][0], a);
}

void matrix::print() const {
    // Translations are printed in pixels, at 20 twips each.
    log_msg("| %4.4f %4.4f %4.4f |\n", m_[0][0], m_[0][1], m_[0][2] / 20);
    log_msg("| %4.4f %4.4f %4.4f |\n", m_[1][0], m_[1][1], m_[1][2] / 20);
}

void rgba::read(stream* in, int tag_type) {
    // Shape tags 2 and 22 store three bytes per colour, while tag 32 adds alpha.
    if (tag_type <= 22) {
        read_rgb(in);
    } else {
        read_rgba(in);
    }
}

void rgba::read_rgb(stream* in) {
    m_r = in->read_u8();
    m_g = in->read_u8();
    m_b = in->read_u8();
    m_a = 255;
}

void rgba::read_rgba(stream* in) {
    read_rgb(in);
    m_a = in->read_u8();
}

void rgba::set_lerp(const rgba& a, const rgba& b, float t) {
    // The difference is taken as int, so falling channels work: 200 to 100 at t = 0.25 gives
    // 175.5, stored as 175. t must stay within 0 to 1, or the result may not fit a byte.
    auto lerp = [t](uint8_t x, uint8_t y) { return static_cast<uint8_t>(x + (y - x) * t + 0.5f); };
    m_r = lerp(a.m_r, b.m_r);
    m_g = lerp(a.m_g, b.m_g);
    m_b = lerp(a.m_b, b.m_b);
    m_a = lerp(a.m_a, b.m_a);
}

void rgba::print() const {
    log_msg("rgba: %d %d %d %d\n", m_r, m_g, m_b, m_a);
}

const cxform cxform::identity;

cxform::cxform() {
    for (auto& c : m_) {
        c[0] = 1;
        c[1] = 0;
    }
}

void cxform::concatenate(const cxform& c) {
    for (int i = 0; i < 4; i++) {
        // The added term needs the old multiplier, so it goes first. With (0.5, 10) here and (2,
        // 20) in c, the result is (1, 20): 50 becomes 70, as it does in two steps.
        m_[i][1] += m_[i][0] * c.m_[i][1];
        m_[i][0] *= c.m_[i][0];
    }
}

namespace {
uint8_t apply_channel(const float* term, uint8_t v) {
    float f = v * term[0] + term[1];
    // NaN and out-of-range terms stay within a byte.
    if (!(f > 0))
        return 0;
    if (f >= 255)
        return 255;
    // The fraction is dropped: 255 * 0.5 gives 127.
    return static_cast<uint8_t>(f);
}
}  // namespace

rgba cxform::transform(const rgba& in) const {
    rgba out = in;
    transform(out.m_r, out.m_g, out.m_b, out.m_a);
    return out;
}

void cxform::transform(uint8_t& r, uint8_t& g, uint8_t& b, uint8_t& a) const {
    r = apply_channel(m_[0], r);
    g = apply_channel(m_[1], g);
    b = apply_channel(m_[2], b);
    a = apply_channel(m_[3], a);
}

namespace {
void read_cxform(cxform* cx, stream* in, bool with_alpha) {
    in->align();
    int has_add = in->read_uint(1);
    int has_mult = in->read_uint(1);
    int n = in->read_uint(4);
    const int channels = with_alpha ? 4 : 3;
    // Resets earlier contents, so terms absent from the data stay neutral; without alpha, the
    // fourth channel stays at 1 and 0.
    for (int i = 0; i < 4; i++) {
        cx->m_[i][0] = 1;
        cx->m_[i][1] = 0;
    }
    // The flag for the added terms comes first in the data, but the multipliers come before the
    // added terms.
    if (has_mult) {
        for (int i = 0; i < channels; i++) cx->m_[i][0] = in->read_sint(n) / 255.0f;
    }
    if (has_add) {
        for (int i = 0; i < channels; i++) cx->m_[i][1] = static_cast<float>(in->read_sint(n));
    }
}
}  // namespace

void cxform::read_rgb(stream* in) {
    read_cxform(this, in, false);
}
void cxform::read_rgba(stream* in) {
    read_cxform(this, in, true);
}

bool cxform::is_identity() const {
    for (int i = 0; i < 4; i++) {
        // The comparison is exact, so a multiplier that is merely close to 1 counts as a change.
        if (m_[i][0] != identity.m_[i][0] || m_[i][1] != identity.m_[i][1])
            return false;
    }
    return true;
}

void rect::read(stream* in) {
    in->align();
    int n = in->read_uint(5);
    // The order is both x bounds, then both y bounds, all with the same width. They are stored as
    // read, without swapping reversed ones.
    x_min = static_cast<float>(in->read_sint(n));
    x_max = static_cast<float>(in->read_sint(n));
    y_min = static_cast<float>(in->read_sint(n));
    y_max = static_cast<float>(in->read_sint(n));
}

bool rect::point_test(float x, float y) const {
    // Edges count as inside, and a rectangle with reversed bounds contains no point.
    return x >= x_min && x <= x_max && y >= y_min && y <= y_max;
}

void rect::expand_to_point(float x, float y) {
    // The present bounds take part, so they must already be meaningful before the first point is
    // added.
    x_min = std::min(x_min, x);
    y_min = std::min(y_min, y);
    x_max = std::max(x_max, x);
    y_max = std::max(y_max, y);
}

point rect::get_corner(int i) const {
    // Corners run around the outline from the minimum one. Other indices wrap: 5 is corner 1, and
    // -1 is corner 3.
    switch (i & 3) {
        case 0:
            return point(x_min, y_min);
        case 1:
            return point(x_max, y_min);
        case 2:
            return point(x_max, y_max);
        default:
            return point(x_min, y_max);
    }
}

void region_union::add(float x0, float y0, float x1, float y1) {
    // The first box is copied, not merged, so what m_ held before cannot widen the result. Later
    // boxes only enlarge it, and each must come with its smaller coordinates first.
    if (!m_any) {
        m_[0] = x0, m_[1] = y0, m_[2] = x1, m_[3] = y1;
        m_any = true;
        return;
    }
    m_[0] = std::min(m_[0], x0);
    m_[1] = std::min(m_[1], y0);
    m_[2] = std::max(m_[2], x1);
    m_[3] = std::max(m_[3], y1);
}

bool region_union::get(float& x0, float& y0, float& x1, float& y1) const {
    // With nothing added, the outputs are left untouched, so the caller has to look at the result
    // first.
    if (!m_any)
        return false;
    x0 = m_[0], y0 = m_[1], x1 = m_[2], y1 = m_[3];
    return true;
}

}  // namespace swfkit
