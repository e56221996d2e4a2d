/*
 * Reads vector shapes from SWF shape tags, turns them into triangle and line strips, and draws or
 * measures them under a matrix. A loader parses a tag into paths of edges; when the shape is drawn
 * or its region is asked for, the paths go through the tesselator into a mesh set of 16-bit
 * coordinates. How fine a mesh is depends on the scale on screen, and finished mesh sets are
 * cached in the shape by their tolerance, in one list for drawing and another for regions. Styles
 * are not stored in the meshes, which hold style indices into the arrays passed at display.
 */
#include "pages/kit/shape/shape.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>

#include "pages/kit/base/log.h"
#include "pages/kit/bitmap/bitmaploaders.h"
#include "pages/kit/geom/stream.h"
#include "pages/kit/instance/character.h"
#include "pages/kit/movie/kit.h"
#include "pages/kit/movie/loaders.h"
#include "pages/kit/render/renderhandler.h"

namespace swfkit {

namespace {

// Meshes hold 16-bit twips: beyond that a coordinate saturates rather than wraps.
int16_t to_coord(float v, bool* saturated) {
    // A value from 32767 up to but not including 32768 would truncate to 32767 anyway, so it is
    // not reported as saturated. The range is tested before the cast because converting a float
    // that does not fit an int is undefined.
    if (v >= 32767.0f) {
        if (v >= 32768.0f)
            *saturated = true;
        return 32767;
    }
    // NaN fails v == v and ends up here as -32768. The inner test is written with a negation so
    // that NaN counts as saturated too, while exactly -32768 does not.
    if (v <= -32768.0f || !(v == v)) {
        if (!(v >= -32768.0f))
            *saturated = true;
        return -32768;
    }
    // Truncates towards zero: 12.9 gives 12 and -12.9 gives -12.
    return static_cast<int16_t>(static_cast<int>(v));
}

// Replaces what `out` held with x, y pairs. `saturated` is set but never cleared here, so one flag
// can gather the result of many calls.
void to_coords(const point pts[], int count, std::vector<int16_t>* out, bool* saturated) {
    out->resize(static_cast<size_t>(count) * 2);
    for (int i = 0; i < count; i++) {
        (*out)[2 * i] = to_coord(pts[i].m_x, saturated);
        (*out)[2 * i + 1] = to_coord(pts[i].m_y, saturated);
    }
}

// The id comes before the shape data in the tag, so it is read first. The definition is filled in
// completely before it is handed to the movie under that id.
void define_shape_loader(stream* in, int tag_type, movie_definition_sub* m) {
    int id = in->read_u16();
    shape_character_def* ch = new shape_character_def;
    ch->m_id = id;
    ch->read(in, tag_type, true, m);
    m->add_character(id, ch);
}

}  // namespace

// One loader serves DefineShape, DefineShape2 and DefineShape3; the tag number is passed on to
// read, which lets new style blocks appear in the middle of a shape from 22 on.
void register_shape_loaders() {
    register_tag_loader(2, define_shape_loader);
    register_tag_loader(22, define_shape_loader);
    register_tag_loader(32, define_shape_loader);
}

// A tenth of a screen pixel, in the shape's own twips: 2 at scale 1 and pixel scale 1, and 1 at
// scale 2, so larger drawing gets finer meshes. A scale of 0 makes it infinite, which
// find_or_build turns away.
float mesh_tolerance(const matrix& mat, float pixel_scale) {
    float s = mat.get_max_scale();
    float e = 20.0f / s / pixel_scale;
    return static_cast<float>(e * 0.1);
}

// path

void path::reset(float ax, float ay, int fill0, int fill1, int line) {
    m_ax = ax;
    m_ay = ay;
    m_fill0 = fill0;
    m_fill1 = fill1;
    m_line = line;
    m_edges.clear();
}

// Paths number styles from 1, with 0 for none; the tesselator counts from 0, so none becomes -1.
// Straight edges go in as curves too, with their control point halfway along.
void path::tesselate() const {
    tesselate::begin_path(m_fill0 - 1, m_fill1 - 1, m_line - 1, m_ax, m_ay);
    for (const edge& e : m_edges) tesselate::add_curve_segment(e.m_cx, e.m_cy, e.m_ax, e.m_ay);
    tesselate::end_path();
}

// mesh, line_strip

void mesh::set_tri_strip(const point pts[], int count, bool* saturated) {
    to_coords(pts, count, &m_triangle_strip, saturated);
}

// The style has to be applied before the draw, since the renderer draws with whatever style it was
// given last. Strips are stored as x, y pairs, so half the size is the vertex count.
void mesh::display(const base_fill_style& style, float ratio) const {
    style.apply(0, ratio);
    render::draw_mesh_strip(m_triangle_strip.data(), static_cast<int>(m_triangle_strip.size() / 2));
}

// The box around the strip in the shape's own coordinates, before any matrix. An empty mesh
// returns false and leaves the four outputs unset.
bool mesh::calc_my_layer_rgn(int16_t& x0, int16_t& y0, int16_t& x1, int16_t& y1) const {
    if (m_triangle_strip.size() < 2)
        return false;
    x0 = x1 = m_triangle_strip[0];
    y0 = y1 = m_triangle_strip[1];
    for (size_t i = 2; i + 1 < m_triangle_strip.size(); i += 2) {
        x0 = std::min(x0, m_triangle_strip[i]);
        x1 = std::max(x1, m_triangle_strip[i]);
        y0 = std::min(y0, m_triangle_strip[i + 1]);
        y1 = std::max(y1, m_triangle_strip[i + 1]);
    }
    return true;
}

line_strip::line_strip(int style, const point coords[], int coord_count, bool* saturated)
    : m_style(style) {
    to_coords(coords, coord_count, &m_coords, saturated);
}

void line_strip::display(const base_line_style& style, float ratio) const {
    style.apply(ratio);
    render::draw_line_strip(m_coords.data(), static_cast<int>(m_coords.size() / 2));
}

// mesh_set

namespace {
// Stands between the tesselator and a mesh_set. Trapezoids are gathered by fill style until flush,
// because setting a mesh's strip replaces the earlier one and a style's trapezoids may come
// interleaved with those of others. Line strips are complete as they come and go straight to the
// set.
class collect_traps : public tesselate::trapezoid_accepter {
public:
    explicit collect_traps(mesh_set* m) : m_set(m) {}
    void accept_trapezoid(int style, const tesselate::trapezoid& tr) override {
        // Top left, top right, bottom left, bottom right: the zigzag order in which four points of
        // a strip make two triangles.
        m_strips[style].add_trapezoid(point(tr.m_lx0, tr.m_y0), point(tr.m_rx0, tr.m_y0),
                                      point(tr.m_lx1, tr.m_y1), point(tr.m_rx1, tr.m_y1));
    }
    void accept_line_strip(int style, const point coords[], int count) override {
        m_set->add_line_strip(style, coords, count);
    }
    void flush() {
        for (auto& [style, stripper] : m_strips) stripper.flush(m_set, style);
        m_strips.clear();
    }

private:
    mesh_set* m_set;
    std::map<int, tri_stripper> m_strips;
};
}  // namespace

// The style limits are copied before tesselating, because set_tri_strip and add_line_strip check
// against them while the results come in. Without the final flush the set would have its lines but
// no fills.
mesh_set::mesh_set(const tesselate::tesselating_shape* sh, float error_tolerance)
    : m_error_tolerance(error_tolerance),
      m_fill_limit(sh->get_fill_style_limit()),
      m_line_limit(sh->get_line_style_limit()) {
    collect_traps collector(this);
    sh->tesselate(error_tolerance, &collector);
    collector.flush();
}

void mesh_set::set_tri_strip(int style, const point pts[], int count) {
    // Drops trapezoids of no style (-1) and of indices the shape does not have, which also bounds
    // the resize below.
    if (style < 0 || style >= m_fill_limit)
        return;
    // The position in m_meshes is the fill style's index. If style 2 comes first, 0 and 1 are
    // created empty, and display skips them as long as they stay so.
    if (m_meshes.size() < static_cast<size_t>(style) + 1)
        m_meshes.resize(style + 1);
    m_meshes[style].set_tri_strip(pts, count, &m_saturated);
}

void mesh_set::add_line_strip(int style, const point coords[], int coord_count) {
    if (style < 0 || style >= m_line_limit || coord_count < 2)
        return;
    m_line_strips.emplace_back(style, coords, coord_count, &m_saturated);
}

// Draws the fills in order of style index and then the lines on top, in the order they were added.
// The arrays may be shorter than the ones the set was built with; meshes and lines whose index
// lies past the end are skipped.
void mesh_set::display(const matrix& m, const cxform& cx, const std::vector<fill_style>& fills,
                       const std::vector<line_style>& lines) const {
    render::set_matrix(m);
    render::set_cxform(cx);
    for (size_t i = 0; i < m_meshes.size(); i++) {
        if (m_meshes[i].coords().empty() || i >= fills.size())
            continue;
        // A style that applies nothing would draw with the renderer's previous one.
        if (!fills[i].is_drawable())
            continue;
        m_meshes[i].display(fills[i], 1.0f);
    }
    for (const line_strip& ls : m_line_strips) {
        if (ls.get_style() < 0 || static_cast<size_t>(ls.get_style()) >= lines.size())
            continue;
        ls.display(lines[ls.get_style()], 1.0f);
    }
}

// The box around the fills under `m`; line strips do not take part in it.
bool mesh_set::calc_my_layer_rgn(const matrix& m, float& x0, float& y0, float& x1,
                                 float& y1) const {
    region_union u;
    for (const mesh& me : m_meshes) {
        int16_t bx0, by0, bx1, by1;
        if (!me.calc_my_layer_rgn(bx0, by0, bx1, by1))
            continue;
        // All four corners: a rotated or mirrored box is still bounded.
        const point corners[4] = {point(bx0, by0), point(bx1, by0), point(bx1, by1),
                                  point(bx0, by1)};
        for (const point& c : corners) {
            point p;
            m.transform(&p, c);
            u.add(p.m_x, p.m_y, p.m_x, p.m_y);
        }
    }
    return u.get(x0, y0, x1, y1);
}

// Counts the capacity of the coordinate arrays, not their size, since that is the memory they
// hold.
size_t mesh_set::byte_size() const {
    size_t n = sizeof(*this);
    for (const mesh& me : m_meshes) n += sizeof(me) + me.coords().capacity() * sizeof(int16_t);
    for (const line_strip& ls : m_line_strips) {
        n += sizeof(ls) + ls.coords().capacity() * sizeof(int16_t);
    }
    return n;
}

// shape_character_def

shape_character_def::shape_character_def() = default;

// Both caches own their mesh sets.
shape_character_def::~shape_character_def() {
    for (mesh_set* m : m_cached_meshes) delete m;
    for (mesh_set* m : m_rgn_meshes) delete m;
}

// Tests the bounding box and not the outline, so a point in a hole or an empty corner of the shape
// counts as inside.
bool shape_character_def::point_test_local(float x, float y) {
    return m_bound.point_test(x, y);
}

// Without styles of its own a shape has a single fill, index 0, and no lines: mesh_set then drops
// other fills and all line strips.
int shape_character_def::get_fill_style_limit() const {
    return m_with_style ? static_cast<int>(m_fill_styles.size()) : 1;
}
int shape_character_def::get_line_style_limit() const {
    return m_with_style ? static_cast<int>(m_line_styles.size()) : 0;
}

// Parses the shape into m_paths. The data is a bit stream without markers to find one's place
// again, so each field must be read in this order and at its exact width, even where its value is
// not used.
void shape_character_def::read(stream* in, int tag_type, bool with_style, movie_definition_sub* m) {
    m_with_style = with_style;
    if (with_style) {
        m_bound.read(in);
        read_fill_styles(&m_fill_styles, in, tag_type, m);
        read_line_styles(&m_line_styles, in, tag_type);
    }
    int num_fill_bits = in->read_uint(4);
    int num_line_bits = in->read_uint(4);
    log_msg("scr: nfb = %d, nlb = %d\n", num_fill_bits, num_line_bits);

    // Indices past the arrays read so far name nothing.
    auto fill_index = [&](unsigned v, int base) {
        // Indices count from 1 within the newest style block, while the arrays hold all blocks in
        // a row. If 3 fills were there before the block, base is 3 and the value 2 becomes 5,
        // which is m_fill_styles[4]. 0 stays 0, no style, in any block.
        int idx = v > 0 ? static_cast<int>(v) + base : 0;
        if (with_style && idx > static_cast<int>(m_fill_styles.size()))
            idx = 0;
        return idx;
    };
    auto line_index = [&](unsigned v, int base) {
        int idx = v > 0 ? static_cast<int>(v) + base : 0;
        if (with_style && idx > static_cast<int>(m_line_styles.size()))
            idx = 0;
        return idx;
    };

    path current;
    float x = 0, y = 0;
    int fill_base = 0, line_base = 0;
    // A path has one set of styles, so a change of style closes the edges gathered so far as a
    // path and goes on from the pen. Before a move there is no need for that, as the move sets the
    // start itself. With no edges yet it does nothing, so several changes in one record add no
    // empty paths.
    auto flush_path = [&](bool restart_at_pen) {
        if (current.m_edges.empty())
            return;
        m_paths.push_back(current);
        current.m_edges.clear();
        if (restart_at_pen) {
            current.m_ax = x;
            current.m_ay = y;
        }
    };
    for (;;) {
        if (in->read_uint(1) == 0) {
            // A first bit of 0 marks a change record; one with all five flags clear ends the
            // shape.
            int flags = in->read_uint(5);
            if (flags == 0)
                break;
            if (flags & 0x01) {
                flush_path(false);
                int move_bits = in->read_uint(5);
                x = static_cast<float>(in->read_sint(move_bits));
                y = static_cast<float>(in->read_sint(move_bits));
                current.m_ax = x;
                current.m_ay = y;
            }
            if ((flags & 0x02) && num_fill_bits > 0) {
                flush_path(true);
                current.m_fill0 = fill_index(in->read_uint(num_fill_bits), fill_base);
            }
            if ((flags & 0x04) && num_fill_bits > 0) {
                flush_path(true);
                current.m_fill1 = fill_index(in->read_uint(num_fill_bits), fill_base);
            }
            if ((flags & 0x08) && num_line_bits > 0) {
                flush_path(true);
                current.m_line = line_index(in->read_uint(num_line_bits), line_base);
            }
            if (flags & 0x10) {
                // New styles are DefineShape2/3 only: elsewhere the shape ends here.
                if (!with_style || tag_type < 22)
                    break;
                log_msg("scr: more fill styles\n");
                if (!current.m_edges.empty()) {
                    m_paths.push_back(current);
                    current.m_edges.clear();
                    current.m_fill0 = current.m_fill1 = current.m_line = -1;
                }
                // The marker has no edges. It tells tesselate to finish the paths before it as one
                // group and start another, since those after it use the new style block.
                path marker;
                marker.m_new_shape = true;
                m_paths.push_back(marker);
                // The old array sizes have to be taken before the new styles are appended. The
                // index widths are then read anew, as they belong to the new block.
                fill_base = static_cast<int>(m_fill_styles.size());
                line_base = static_cast<int>(m_line_styles.size());
                read_fill_styles(&m_fill_styles, in, tag_type, m);
                read_line_styles(&m_line_styles, in, tag_type);
                num_fill_bits = in->read_uint(4);
                num_line_bits = in->read_uint(4);
            }
        } else if (in->read_uint(1) == 1) {
            // The 4 bits give a width of 2 to 17 bits for the deltas that follow.
            int bits = in->read_uint(4) + 2;
            float dx = 0, dy = 0;
            // A set bit means both deltas are stored. Otherwise one more bit tells a vertical edge
            // from a horizontal one, and the other delta stays 0.
            if (in->read_uint(1)) {
                dx = static_cast<float>(in->read_sint(bits));
                dy = static_cast<float>(in->read_sint(bits));
            } else if (in->read_uint(1)) {
                dy = static_cast<float>(in->read_sint(bits));
            } else {
                dx = static_cast<float>(in->read_sint(bits));
            }
            // The control point is the midpoint, which makes the curve a straight line: from x =
            // 100 with dx = 40 it is 120 and the end 140.
            current.m_edges.emplace_back(x + dx * 0.5f, y + dy * 0.5f, x + dx, y + dy, false);
            x += dx;
            y += dy;
        } else {
            int bits = in->read_uint(4) + 2;
            // The control point is relative to the pen and the end point relative to the control
            // point: from 0, deltas of 10 and 10 put the control at 10 and the end at 20.
            float cx = x + in->read_sint(bits);
            float cy = y + in->read_sint(bits);
            float ax = cx + in->read_sint(bits);
            float ay = cy + in->read_sint(bits);
            current.m_edges.emplace_back(cx, cy, ax, ay, true);
            x = ax;
            y = ay;
        }
    }
    if (!current.m_edges.empty()) {
        if (get_replace_jpeg()) {
            // A JPEG page: the last path becomes the picture's rectangle (8 twips a pixel).
            const float w = static_cast<float>(get_replace_jpeg_Cx() / 2.5);
            const float h = static_cast<float>(get_replace_jpeg_Cy() / 2.5);
            current.m_edges = {edge(w / 2, 0, w, 0, false), edge(w, h / 2, w, h, false),
                               edge(w / 2, h, 0, h, false), edge(0, h / 2, 0, 0, false)};
        }
        m_paths.push_back(current);
    }
}

// Sends the paths to the tesselator in groups split at the markers, all to the same accepter.
// Styles of a later block have higher indices, so mesh_set::display draws its fills over those of
// the earlier groups.
void shape_character_def::tesselate(float error_tolerance,
                                    tesselate::trapezoid_accepter* accepter) const {
    tesselate::begin_shape(accepter, error_tolerance);
    for (const path& p : m_paths) {
        if (p.m_new_shape) {
            tesselate::end_shape();
            tesselate::begin_shape(accepter, error_tolerance);
        } else {
            p.tesselate();
        }
    }
    tesselate::end_shape();
}

mesh_set* shape_character_def::find_or_build(std::vector<mesh_set*>* cache, float e) {
    // A NaN or infinite tolerance (scale 0, NaN matrix) builds and draws nothing.
    if (!std::isfinite(e) || !(e > 0))
        return nullptr;
    // The cache runs from the coarsest set to the finest. A set made for tolerance t serves
    // requests above t and up to 3 * t; once e is more than 3 * t, the sets after it are finer
    // still and the search can stop.
    for (mesh_set* ms : *cache) {
        float t = ms->get_error_tolerance();
        if (e > 3 * t)
            break;
        if (e > t)
            return ms;
    }
    // Built a little finer than asked, so that the same request and nearby scales find it again:
    // for e = 2 the set has tolerance 1.5 and serves from just above 1.5 to 4.5.
    mesh_set* ms = new mesh_set(this, 0.75f * e);
    note_saturation(ms);
    cache->push_back(ms);
    // The early break in the search above relies on this order, coarsest first.
    std::sort(cache->begin(), cache->end(), [](const mesh_set* a, const mesh_set* b) {
        return a->get_error_tolerance() > b->get_error_tolerance();
    });
    return ms;
}

// Reports once per shape, however many of its mesh sets saturate.
void shape_character_def::note_saturation(const mesh_set* ms) {
    if (ms->saturated() && !m_saturation_logged) {
        m_saturation_logged = true;
        log_error("shape %d: coordinates beyond 16 bits saturated\n", m_id);
    }
}

// Builds the mesh set for this scale on first use, so the first draw at a new size costs a
// tesselation. The styles come from the caller and may differ from the shape's own.
void shape_character_def::display(const matrix& mat, const cxform& cx, float pixel_scale,
                                  const std::vector<fill_style>& fills,
                                  const std::vector<line_style>& lines) {
    mesh_set* ms = find_or_build(&m_cached_meshes, mesh_tolerance(mat, pixel_scale));
    if (ms)
        ms->display(mat, cx, fills, lines);
}

void shape_character_def::display(character* inst) {
    // Without a parent the pixel scale is taken as 1.
    float pixel_scale = inst->m_parent ? inst->m_parent->get_pixel_scale() : 1.0f;
    display(inst->get_world_matrix(), inst->get_world_cxform(), pixel_scale);
}

bool shape_character_def::calc_my_layer_rgn(character* inst, float& x0, float& y0, float& x1,
                                            float& y1) {
    float pixel_scale = inst->m_parent ? inst->m_parent->get_pixel_scale() : 1.0f;
    return calc_my_layer_rgn(inst->get_world_matrix(), pixel_scale, x0, y0, x1, y1);
}

// Does the costly part of calc_my_layer_rgn ahead of time. The result is left in m_rgn_meshes,
// apart from the sets used for drawing.
void shape_character_def::pre_calc_my_layer_rgn(const matrix& mat, float pixel_scale) {
    find_or_build(&m_rgn_meshes, mesh_tolerance(mat, pixel_scale));
}

bool shape_character_def::calc_my_layer_rgn(const matrix& mat, float pixel_scale, float& x0,
                                            float& y0, float& x1, float& y1) {
    float e = mesh_tolerance(mat, pixel_scale);
    // Tested here as well, because find_or_build just returns null for such a tolerance and the
    // sets already cached would still be measured with the unusable matrix.
    if (!std::isfinite(e) || !(e > 0))
        return false;
    pre_calc_my_layer_rgn(mat, pixel_scale);
    region_union u;
    // Joins the boxes of all the region sets cached so far, not just the one for this tolerance,
    // each under the matrix given now.
    for (const mesh_set* ms : m_rgn_meshes) {
        float a0, b0, a1, b1;
        if (ms->calc_my_layer_rgn(mat, a0, b0, a1, b1))
            u.add(a0, b0, a1, b1);
    }
    return u.get(x0, y0, x1, y1);
}

// Starts from an inverted box, so the first point sets all four sides; a shape without paths
// leaves it inverted. Start and end points go in, control points do not.
void shape_character_def::compute_bound(rect* r) const {
    r->x_min = r->y_min = FLT_MAX;
    r->x_max = r->y_max = -FLT_MAX;
    for (const path& p : m_paths) {
        r->expand_to_point(p.m_ax, p.m_ay);
        for (const edge& e : p.m_edges) r->expand_to_point(e.m_ax, e.m_ay);
    }
}

}  // namespace swfkit
