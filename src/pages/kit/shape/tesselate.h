// Cuts filled paths into trapezoids and joins them into triangle strips. Drawing thread only:
// the tesselator's state is process-wide and serves one shape at a time.
#pragma once

#include <vector>

#include "pages/kit/geom/types.h"

namespace swfkit {

class mesh_set;

namespace tesselate {

struct trapezoid {
    float m_y0, m_y1;
    float m_lx0, m_lx1;
    float m_rx0, m_rx1;
};

class trapezoid_accepter {
public:
    virtual void accept_trapezoid(int style, const trapezoid& tr) = 0;
    virtual void accept_line_strip(int style, const point coords[], int coord_count) = 0;
    virtual ~trapezoid_accepter() = default;
};

class tesselating_shape {
public:
    virtual ~tesselating_shape() = default;
    virtual void tesselate(float error_tolerance, trapezoid_accepter* accepter) const = 0;
    // Style indices the meshes may take: the shape's own counts (a glyph has one fill).
    virtual int get_fill_style_limit() const { return 1; }
    virtual int get_line_style_limit() const { return 0; }
};

// A tolerance that is not finite and above 0 tesselates nothing.
void begin_shape(trapezoid_accepter* accepter, float curve_error_tolerance);
void begin_path(int left_style, int right_style, int line_style, float ax, float ay);
void add_line_segment(float x, float y);
void add_curve_segment(float cx, float cy, float ax, float ay);
void end_path();
void end_shape();

}  // namespace tesselate

class tri_stripper {
public:
    void add_trapezoid(const point& l0, const point& r0, const point& l1, const point& r1);
    void flush(mesh_set* m, int style) const;

private:
    std::vector<std::vector<point>> m_strips;
    int m_last_strip_used = -1;
};

}  // namespace swfkit
