// Vector shapes: SWF shape records read into paths, tesselated into meshes cached per scale,
// drawn through the renderer and measured as regions. Drawing thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pages/kit/geom/styles.h"
#include "pages/kit/geom/types.h"
#include "pages/kit/movie/characterdef.h"
#include "pages/kit/shape/tesselate.h"

namespace swfkit {

class stream;

// Holds where the edge ends, not where it starts: the start is the previous edge's anchor, or the
// path's m_ax, m_ay for the first edge, so removing or reordering edges also changes their
// neighbours.
struct edge {
    edge() = default;
    edge(float cx, float cy, float ax, float ay, bool curved)
        : m_cx(cx), m_cy(cy), m_ax(ax), m_ay(ay), m_curved(curved) {}
    float m_cx = 0, m_cy = 0, m_ax = 0, m_ay = 0;
    bool m_curved = false;
};

struct path {
    path() = default;
    void reset(float ax, float ay, int fill0, int fill1, int line);
    // Takes neither accepter nor tolerance, because the tesselator keeps both in process-wide
    // state: tesselate::begin_shape must have run before this, and end_shape must follow the last
    // path.
    void tesselate() const;

    // SWF records number styles from 1 and use 0 for none, which is the default here, while
    // tesselate::begin_path marks a missing style with -1; the two numberings must not be mixed.
    int m_fill0 = 0, m_fill1 = 0, m_line = 0;
    float m_ax = 0, m_ay = 0;
    std::vector<edge> m_edges;
    bool m_new_shape = false;
};

// Keeps no style index of its own, unlike line_strip, so display depends on its caller for the
// matching style.
class mesh {
public:
    // Coordinates are narrowed from float to 16 bits, -32768 to 32767. One such as 40000 cannot be
    // held, and saturated is how that reaches the owning set.
    void set_tri_strip(const point pts[], int count, bool* saturated);
    void display(const base_fill_style& style, float ratio) const;
    bool calc_my_layer_rgn(int16_t& x0, int16_t& y0, int16_t& x1, int16_t& y1) const;
    const std::vector<int16_t>& coords() const { return m_triangle_strip; }

private:
    std::vector<int16_t> m_triangle_strip;
};

class line_strip {
public:
    line_strip(int style, const point coords[], int coord_count, bool* saturated);
    void display(const base_line_style& style, float ratio) const;
    int get_style() const { return m_style; }
    const std::vector<int16_t>& coords() const { return m_coords; }

private:
    int m_style;
    std::vector<int16_t> m_coords;
};

class mesh_set {
public:
    // No member keeps sh, so a set cannot refine itself later: it serves the tolerance it was
    // built for, and a finer drawing takes another set.
    mesh_set(const tesselate::tesselating_shape* sh, float error_tolerance);
    mesh_set(const mesh_set&) = delete;
    mesh_set& operator=(const mesh_set&) = delete;

    float get_error_tolerance() const { return m_error_tolerance; }
    void display(const matrix& m, const cxform& cx, const std::vector<fill_style>& fills,
                 const std::vector<line_style>& lines) const;
    bool calc_my_layer_rgn(const matrix& m, float& x0, float& y0, float& x1, float& y1) const;
    void set_tri_strip(int style, const point pts[], int count);
    void add_line_strip(int style, const point coords[], int coord_count);
    const std::vector<mesh>& meshes() const { return m_meshes; }
    const std::vector<line_strip>& line_strips() const { return m_line_strips; }
    // Some coordinate passed 16 bits and was saturated.
    bool saturated() const { return m_saturated; }
    size_t byte_size() const;

private:
    float m_error_tolerance;
    int m_fill_limit;
    int m_line_limit;
    bool m_saturated = false;
    std::vector<mesh> m_meshes;
    std::vector<line_strip> m_line_strips;
};

class shape_character_def : public character_def, public tesselate::tesselating_shape {
public:
    shape_character_def();
    ~shape_character_def() override;

    const char* get_tag_name() const override { return "shape_character"; }
    bool point_test_local(float x, float y) override;

    // font::read passes with_style false for glyph outlines, with tag_type 2 or 22, and first puts
    // the stream at the record. It then checks the next glyph's offset against the position left
    // here, so reading past the record would make that glyph fail the check.
    void read(stream* in, int tag_type, bool with_style, movie_definition_sub* m);
    void display(character* inst) override;
    bool calc_my_layer_rgn(character* inst, float& x0, float& y0, float& x1, float& y1) override;
    // Styles are arguments so that a caller can draw this geometry with lists other than the
    // shape's own; the shorter overload passes the shape's.
    void display(const matrix& mat, const cxform& cx, float pixel_scale,
                 const std::vector<fill_style>& fills, const std::vector<line_style>& lines);
    void display(const matrix& mat, const cxform& cx, float pixel_scale) {
        display(mat, cx, pixel_scale, m_fill_styles, m_line_styles);
    }
    bool calc_my_layer_rgn(const matrix& mat, float pixel_scale, float& x0, float& y0, float& x1,
                           float& y1);
    void pre_calc_my_layer_rgn(const matrix& mat, float pixel_scale);
    void tesselate(float error_tolerance, tesselate::trapezoid_accepter* accepter) const override;
    int get_fill_style_limit() const override;
    int get_line_style_limit() const override;
    void compute_bound(rect* r) const;

    const rect& get_bound() const { return m_bound; }
    const std::vector<fill_style>& fill_styles() const { return m_fill_styles; }
    const std::vector<line_style>& line_styles() const { return m_line_styles; }
    const std::vector<path>& paths() const { return m_paths; }
    const std::vector<mesh_set*>& display_cache() const { return m_cached_meshes; }
    const std::vector<mesh_set*>& region_cache() const { return m_rgn_meshes; }

private:
    // The set of the cache for tolerance e (built and sorted in when none fits), or null when e
    // is unusable.
    mesh_set* find_or_build(std::vector<mesh_set*>* cache, float e);
    void note_saturation(const mesh_set* ms);

    rect m_bound;
    std::vector<fill_style> m_fill_styles;
    std::vector<line_style> m_line_styles;
    std::vector<path> m_paths;
    // find_or_build keeps this sorted, so other code that inserts must keep the order too. Holding
    // pointers means that an insertion moves no set, and a set already handed out stays where it
    // is.
    std::vector<mesh_set*> m_cached_meshes;
    std::vector<mesh_set*> m_rgn_meshes;
    bool m_with_style = false;
    bool m_saturation_logged = false;
};

// The tolerance in shape twips of a tenth of a pixel at this scale; NaN or infinite when the
// matrix or pixel scale cannot draw.
float mesh_tolerance(const matrix& mat, float pixel_scale);

}  // namespace swfkit
