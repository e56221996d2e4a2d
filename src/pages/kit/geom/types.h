// The kit's value types with their SWF readers: points, matrices, colour transforms, colours
// and rectangles, in twips. Plain data, used on the drawing thread.
#pragma once

#include <cstdint>

namespace swfkit {

class stream;

struct point {
    point() = default;
    point(float x, float y) : m_x(x), m_y(y) {}
    bool bitwise_equal(const point& p) const;
    float m_x = 0;
    float m_y = 0;
};

struct matrix {
    static const matrix identity;

    matrix() { set_identity(); }
    void set_identity();
    void read(stream* in);
    void concatenate(const matrix& m);
    void concatenate_translation(float tx, float ty);
    void concatenate_scale(float s);
    void concatenate_scales(float sx, float sy);
    void set_scale_rotation(float x_scale, float y_scale, float angle);
    void transform(point* result, const point& p) const;
    void transform_vector(point* result, const point& p) const;
    void transform_by_inverse(point* result, const point& p) const;
    void set_inverse(const matrix& m);
    float get_determinant() const;
    bool does_flip() const { return get_determinant() < 0; }
    float get_x_scale() const;
    float get_y_scale() const;
    float get_max_scale() const;
    float get_rotation() const;
    void print() const;

    float m_[2][3];
};

struct rgba {
    rgba() = default;
    rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) : m_r(r), m_g(g), m_b(b), m_a(a) {}
    void read(stream* in, int tag_type);
    void read_rgb(stream* in);
    void read_rgba(stream* in);
    void set_lerp(const rgba& a, const rgba& b, float t);
    void print() const;
    bool operator==(const rgba& o) const {
        return m_r == o.m_r && m_g == o.m_g && m_b == o.m_b && m_a == o.m_a;
    }

    uint8_t m_r = 255;
    uint8_t m_g = 255;
    uint8_t m_b = 255;
    uint8_t m_a = 255;
};

struct cxform {
    static const cxform identity;

    cxform();
    void concatenate(const cxform& c);
    rgba transform(const rgba& in) const;
    void transform(uint8_t& r, uint8_t& g, uint8_t& b, uint8_t& a) const;
    void read_rgb(stream* in);
    void read_rgba(stream* in);
    bool is_identity() const;

    float m_[4][2];  // per channel r, g, b, a: multiplier, additive term
};

struct rect {
    void read(stream* in);
    bool point_test(float x, float y) const;
    void expand_to_point(float x, float y);
    point get_corner(int i) const;
    float width() const { return x_max - x_min; }
    float height() const { return y_max - y_min; }

    float x_min = 0;
    float x_max = 0;
    float y_min = 0;
    float y_max = 0;
};

// The union of regions (x min, y min, x max, y max) as they come.
struct region_union {
    void add(float x0, float y0, float x1, float y1);
    // The union into the outputs when any region came; false leaves them as they were.
    bool get(float& x0, float& y0, float& x1, float& y1) const;

    bool m_any = false;
    float m_[4] = {0, 0, 0, 0};
};

}  // namespace swfkit
