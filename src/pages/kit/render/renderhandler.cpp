/*
 * Holds the one installed renderer and routes the free drawing functions to it. Callers use the
 * render namespace without checking for a renderer: with none installed, drawing calls vanish and
 * the bitmap creators return an empty bitmap_info. Serial numbers tie a bitmap to the renderer
 * installed when it was made, which decides at destruction whether its texture may still be freed.
 */
#include "pages/kit/render/renderhandler.h"

namespace swfkit {

namespace {
// Not owned: whoever installs a renderer must uninstall it before destroying it, or the forwarders
// would call through a dangling pointer.
render_handler* s_render_handler = nullptr;
unsigned int s_render_serial = 0;
}  // namespace

// The increment comes first, so the first renderer gets 1 and 0 is left to mean no renderer. A new
// renderer at a reused address still differs from the old one by its serial.
render_handler::render_handler() : m_serial(++s_render_serial) {}

// Stamps the installed renderer, not necessarily the one whose method is creating the bitmap.
bitmap_info::bitmap_info() : m_render_serial(s_render_handler ? s_render_handler->serial() : 0) {}

bitmap_info::~bitmap_info() {
    // Example: a bitmap made under serial 1 and destroyed while serial 2 is installed skips the
    // call, since its texture id could now name another texture. With no renderer installed the id
    // is simply forgotten, and id 0 means there was never a texture.
    if (m_texture_id != 0 && s_render_handler && s_render_handler->serial() == m_render_serial) {
        render::free_texture(m_texture_id);
        m_texture_id = 0;
    }
}

// Existing bitmaps keep their old stamp, so installing the same renderer again lets them free
// their textures once more.
void set_render_handler(render_handler* r) {
    s_render_handler = r;
}
render_handler* get_render_handler() {
    return s_render_handler;
}

namespace render {

// The do/while wrapper makes the macro a single statement that takes a semicolon. The argument is
// a whole method call, and its commas are harmless because they sit inside that call's own
// parentheses.
#define MX_FORWARD(call)            \
    do {                            \
        if (s_render_handler)       \
            s_render_handler->call; \
    } while (0)

bitmap_info* create_bitmap_info_alpha(int width, int height, unsigned char* data) {
    if (s_render_handler)
        return s_render_handler->create_bitmap_info_alpha(width, height, data);
    // Never null, so callers can use the result, but its sizes stay 0: don't divide by them
    // unchecked.
    return new bitmap_info;
}
bitmap_info* create_bitmap_info_rgb(image::rgb* im) {
    if (s_render_handler)
        return s_render_handler->create_bitmap_info_rgb(im);
    return new bitmap_info;
}
bitmap_info* create_bitmap_info_rgba(image::rgba* im) {
    if (s_render_handler)
        return s_render_handler->create_bitmap_info_rgba(im);
    return new bitmap_info;
}
void delete_bitmap_info(bitmap_info* bi) {
    MX_FORWARD(delete_bitmap_info(bi));
}
void begin_display(rgba background, int viewport_x0, int viewport_y0, int viewport_width,
                   int viewport_height, float x0, float x1, float y0, float y1) {
    MX_FORWARD(begin_display(background, viewport_x0, viewport_y0, viewport_width, viewport_height,
                             x0, x1, y0, y1));
}
void end_display() {
    MX_FORWARD(end_display());
}
void draw_background(rgba color, float x0, float x1, float y0, float y1) {
    MX_FORWARD(draw_background(color, x0, x1, y0, y1));
}
void set_matrix(const matrix& m) {
    MX_FORWARD(set_matrix(m));
}
void set_cxform(const cxform& cx) {
    MX_FORWARD(set_cxform(cx));
}
// The typed pointer fixes the vertex format here, as the renderer's own method takes an untyped
// one and has to assume 16-bit pairs.
void draw_mesh_strip(const int16_t* coords, int vertex_count) {
    MX_FORWARD(draw_mesh_strip(coords, vertex_count));
}
void draw_line_strip(const int16_t* coords, int vertex_count) {
    MX_FORWARD(draw_line_strip(coords, vertex_count));
}
void fill_style_disable(int fill_side) {
    MX_FORWARD(fill_style_disable(fill_side));
}
void fill_style_color(int fill_side, rgba color) {
    MX_FORWARD(fill_style_color(fill_side, color));
}
void fill_style_bitmap(int fill_side, const bitmap_info* bi, const matrix& m,
                       render_handler::bitmap_wrap_mode wm) {
    MX_FORWARD(fill_style_bitmap(fill_side, bi, m, wm));
}
void line_style_disable() {
    MX_FORWARD(line_style_disable());
}
void line_style_color(rgba color) {
    MX_FORWARD(line_style_color(color));
}
void line_style_width(float width) {
    MX_FORWARD(line_style_width(width));
}
void begin_submit_mask() {
    MX_FORWARD(begin_submit_mask());
}
void end_submit_mask() {
    MX_FORWARD(end_submit_mask());
}
void disable_mask() {
    MX_FORWARD(disable_mask());
}
void draw_bitmap(const matrix& m, const bitmap_info* bi, const rect& coords, const rect& uv_coords,
                 rgba color) {
    MX_FORWARD(draw_bitmap(m, bi, coords, uv_coords, color));
}
void free_texture(unsigned int texture_id) {
    MX_FORWARD(free_texture(texture_id));
}
void print_opengl_param() {
    MX_FORWARD(print_opengl_param());
}
void draw_vectors(const float* coords, int float_count) {
    MX_FORWARD(draw_vectors(coords, float_count));
}
void draw_rect(float x0, float y0, float x1, float y1) {
    MX_FORWARD(draw_rect(x0, y0, x1, y1));
}
void set_color(int r, int g, int b, int a) {
    MX_FORWARD(set_color(r, g, b, a));
}

#undef MX_FORWARD

}  // namespace render
}  // namespace swfkit
