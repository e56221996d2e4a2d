/*
 * Stands in for a real renderer by logging calls as an operation name plus a flat list of floats.
 * The drawing methods flatten their arguments and pass them to record, which counts the call and
 * stores it while recording is on. The bitmap creators also return texture-less bitmap_info
 * objects and, while recording, keep a copy of the pixels they were given. Calls pile up in
 * arrival order until they are cleared, so a test can compare sequence and numbers.
 */
#include "pages/kit/render/nullrender.h"

#include "pages/kit/base/image.h"

namespace swfkit {

namespace {
// Vertices are x, y pairs of 16-bit integers, so 3 vertices yield 6 floats. A null pointer or a
// count of 0 or less yields an empty list.
std::vector<float> strip_args(const void* coords, int vertex_count) {
    std::vector<float> v;
    const int16_t* c = static_cast<const int16_t*>(coords);
    if (vertex_count > 0 && c)
        v.assign(c, c + 2 * vertex_count);
    return v;
}
std::vector<float> color_args(rgba c) {
    return {float(c.m_r), float(c.m_g), float(c.m_b), float(c.m_a)};
}
// Row by row: the three entries of the first row, then those of the second.
std::vector<float> matrix_args(const matrix& m) {
    return {m.m_[0][0], m.m_[0][1], m.m_[0][2], m.m_[1][0], m.m_[1][1], m.m_[1][2]};
}
}  // namespace

// The counter moves even with recording off and isn't reset by clear_calls, so it can exceed the
// number of stored calls.
void render_handler_null::record(const char* op, std::vector<float> args) {
    m_count++;
    if (m_recording)
        m_calls.push_back({op, std::move(args)});
}

std::string render_handler_null::ops() const {
    std::string s;
    for (const call& c : m_calls) {
        if (!s.empty())
            s += ' ';
        s += c.m_op;
    }
    return s;
}

// Not passed to record, so it leaves no trace in the count or the list.
bitmap_info* render_handler_null::create_bitmap_info_empty() {
    return new bitmap_info;
}

bitmap_info* render_handler_null::create_bitmap_info_alpha(int width, int height,
                                                           unsigned char* data) {
    record("create_bitmap_info_alpha", {float(width), float(height)});
    // One byte per pixel. Widening to size_t before multiplying keeps a large width times height
    // from overflowing int.
    if (m_recording && data && width > 0 && height > 0) {
        m_last_pixels.assign(data, data + static_cast<size_t>(width) * height);
    }
    // The size is stored even when data is null or recording is off, as callers may compute
    // texture coordinates from it.
    bitmap_info* bi = new bitmap_info;
    bi->m_original_width = width;
    bi->m_original_height = height;
    return bi;
}

namespace {
// A texture-less bitmap of the picture's size.
bitmap_info* sized_bitmap(const image::image_base* im) {
    bitmap_info* bi = new bitmap_info;
    if (im) {
        bi->m_original_width = im->m_width;
        bi->m_original_height = im->m_height;
    }
    return bi;
}
}  // namespace

bitmap_info* render_handler_null::create_bitmap_info_rgb(image::rgb* im) {
    record("create_bitmap_info_rgb");
    // A null picture leaves the previous pixels in place and still returns a bitmap, with size 0
    // by 0.
    if (im && m_recording)
        m_last_pixels = im->m_pixels;
    return sized_bitmap(im);
}

bitmap_info* render_handler_null::create_bitmap_info_rgba(image::rgba* im) {
    record("create_bitmap_info_rgba");
    if (im && m_recording)
        m_last_pixels = im->m_pixels;
    return sized_bitmap(im);
}

// Deletes outright instead of dropping a reference, so no smart pointer may still hold bi. Not
// recorded.
void render_handler_null::delete_bitmap_info(bitmap_info* bi) {
    delete bi;
}

// The background colour is left out of the record; the eight numbers are the viewport, then the x
// and y ranges.
void render_handler_null::begin_display(rgba, int vx, int vy, int vw, int vh, float x0, float x1,
                                        float y0, float y1) {
    record("begin_display", {float(vx), float(vy), float(vw), float(vh), x0, x1, y0, y1});
}
void render_handler_null::end_display() {
    record("end_display");
}
// Eight numbers: red, green, blue, alpha, then x0, x1, y0, y1.
void render_handler_null::draw_background(rgba color, float x0, float x1, float y0, float y1) {
    std::vector<float> a = color_args(color);
    a.insert(a.end(), {x0, x1, y0, y1});
    record("draw_background", a);
}
void render_handler_null::set_matrix(const matrix& m) {
    record("set_matrix", matrix_args(m));
}
void render_handler_null::set_cxform(const cxform& cx) {
    std::vector<float> a;
    // Both entries of a row stay together, row after row.
    for (auto& c : cx.m_) a.insert(a.end(), {c[0], c[1]});
    record("set_cxform", a);
}
void render_handler_null::draw_mesh_strip(const void* coords, int n) {
    // With recording off the vertices aren't even converted, which spares an allocation per strip;
    // the call is still counted.
    record("draw_mesh_strip", m_recording ? strip_args(coords, n) : std::vector<float>{});
}
void render_handler_null::draw_line_strip(const void* coords, int n) {
    record("draw_line_strip", m_recording ? strip_args(coords, n) : std::vector<float>{});
}
void render_handler_null::fill_style_disable(int side) {
    record("fill_style_disable", {float(side)});
}
// The side isn't recorded, so left and right fills look alike here, whereas fill_style_disable
// does keep it.
void render_handler_null::fill_style_color(int, rgba color) {
    record("fill_style_color", color_args(color));
}
void render_handler_null::fill_style_bitmap(int, const bitmap_info*, const matrix& m,
                                            bitmap_wrap_mode wm) {
    std::vector<float> a = matrix_args(m);
    // The wrap mode comes seventh, after the six matrix numbers: 0 for repeat, 1 for clamp.
    a.push_back(float(wm));
    record("fill_style_bitmap", a);
}
void render_handler_null::line_style_disable() {
    record("line_style_disable");
}
void render_handler_null::line_style_color(rgba color) {
    record("line_style_color", color_args(color));
}
void render_handler_null::line_style_width(float width) {
    record("line_style_width", {width});
}
// Eighteen numbers: 6 for the matrix, 4 for the target rectangle, 4 for the texture rectangle and
// 4 for the colour. Both rectangles are given as x_min, x_max, y_min, y_max, and the bitmap itself
// isn't identified.
void render_handler_null::draw_bitmap(const matrix& m, const bitmap_info*, const rect& coords,
                                      const rect& uv, rgba color) {
    std::vector<float> a = matrix_args(m);
    a.insert(a.end(), {coords.x_min, coords.x_max, coords.y_min, coords.y_max, uv.x_min, uv.x_max,
                       uv.y_min, uv.y_max});
    std::vector<float> c = color_args(color);
    a.insert(a.end(), c.begin(), c.end());
    record("draw_bitmap", a);
}
void render_handler_null::begin_submit_mask() {
    record("begin_submit_mask");
}
void render_handler_null::end_submit_mask() {
    record("end_submit_mask");
}
void render_handler_null::disable_mask() {
    record("disable_mask");
}
void render_handler_null::free_texture(unsigned int id) {
    // A float holds whole numbers exactly up to 16777216; larger ids may be rounded in the record.
    record("free_texture", {float(id)});
}
// Neither counted nor recorded.
void render_handler_null::print_opengl_param() {}
// float_count counts single floats, not points, unlike the vertex counts of the strips.
void render_handler_null::draw_vectors(const float* coords, int float_count) {
    std::vector<float> a;
    if (m_recording && coords && float_count > 0)
        a.assign(coords, coords + float_count);
    record("draw_vectors", a);
}
void render_handler_null::draw_rect(float x0, float y0, float x1, float y1) {
    record("draw_rect", {x0, y0, x1, y1});
}
void render_handler_null::set_color(int r, int g, int b, int a) {
    // Keeps the low byte of each channel rather than clamping: 256 is recorded as 0 and -1 as 255.
    record("set_color", {float(r & 0xFF), float(g & 0xFF), float(b & 0xFF), float(a & 0xFF)});
}

}  // namespace swfkit
