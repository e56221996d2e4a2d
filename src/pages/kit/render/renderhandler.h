// The renderer interface every kit drawing goes through, the installed renderer and its
// forwarding functions. Drawing thread only, with the host's GL context current.
#pragma once

#include <cstdint>

#include "pages/kit/base/refcounted.h"
#include "pages/kit/geom/types.h"

namespace swfkit {

namespace image {
struct rgb;
struct rgba;
}  // namespace image

// The renderer-side picture. Texture coordinates are computed against the source sizes.
class bitmap_info : public ref_counted {
public:
    bitmap_info();
    ~bitmap_info() override;

    unsigned int m_texture_id = 0;
    // The renderer that made the texture: only it deletes the name (after a new renderer for a
    // new context, the old names may belong to the new context's textures).
    unsigned int m_render_serial = 0;
    int m_original_width = 0;
    int m_original_height = 0;
};

class render_handler {
public:
    enum bitmap_wrap_mode { WRAP_REPEAT = 0, WRAP_CLAMP = 1 };

    render_handler();
    virtual ~render_handler() = default;
    unsigned int serial() const { return m_serial; }
    virtual bitmap_info* create_bitmap_info_empty() = 0;
    // Overwrites data (the mipmap chain is built in place).
    virtual bitmap_info* create_bitmap_info_alpha(int width, int height, unsigned char* data) = 0;
    virtual bitmap_info* create_bitmap_info_rgb(image::rgb* im) = 0;
    virtual bitmap_info* create_bitmap_info_rgba(image::rgba* im) = 0;
    virtual void delete_bitmap_info(bitmap_info* bi) = 0;
    virtual void begin_display(rgba background, int viewport_x0, int viewport_y0,
                               int viewport_width, int viewport_height, float x0, float x1,
                               float y0, float y1) = 0;
    virtual void end_display() = 0;
    virtual void draw_background(rgba color, float x0, float x1, float y0, float y1) = 0;
    virtual void set_matrix(const matrix& m) = 0;
    virtual void set_cxform(const cxform& cx) = 0;
    virtual void draw_mesh_strip(const void* coords, int vertex_count) = 0;
    virtual void draw_line_strip(const void* coords, int vertex_count) = 0;
    virtual void fill_style_disable(int fill_side) = 0;
    virtual void fill_style_color(int fill_side, rgba color) = 0;
    virtual void fill_style_bitmap(int fill_side, const bitmap_info* bi, const matrix& m,
                                   bitmap_wrap_mode wm) = 0;
    virtual void line_style_disable() = 0;
    virtual void line_style_color(rgba color) = 0;
    virtual void line_style_width(float width) = 0;
    virtual void draw_bitmap(const matrix& m, const bitmap_info* bi, const rect& coords,
                             const rect& uv_coords, rgba color) = 0;
    virtual void begin_submit_mask() = 0;
    virtual void end_submit_mask() = 0;
    virtual void disable_mask() = 0;
    virtual void free_texture(unsigned int texture_id) = 0;
    virtual void print_opengl_param() = 0;
    virtual void draw_vectors(const float* coords, int float_count) = 0;
    virtual void draw_rect(float x0, float y0, float x1, float y1) = 0;
    virtual void set_color(int r, int g, int b, int a) = 0;

private:
    unsigned int m_serial;
};

// Null uninstalls; the renderer is not owned.
void set_render_handler(render_handler* r);
render_handler* get_render_handler();
render_handler* create_render_handler_ogl();

namespace render {
// Each does nothing without an installed renderer; the creators then give a plain bitmap_info.
bitmap_info* create_bitmap_info_alpha(int width, int height, unsigned char* data);
bitmap_info* create_bitmap_info_rgb(image::rgb* im);
bitmap_info* create_bitmap_info_rgba(image::rgba* im);
void delete_bitmap_info(bitmap_info* bi);
void begin_display(rgba background, int viewport_x0, int viewport_y0, int viewport_width,
                   int viewport_height, float x0, float x1, float y0, float y1);
void end_display();
void draw_background(rgba color, float x0, float x1, float y0, float y1);
void set_matrix(const matrix& m);
void set_cxform(const cxform& cx);
void draw_mesh_strip(const int16_t* coords, int vertex_count);
void draw_line_strip(const int16_t* coords, int vertex_count);
void fill_style_disable(int fill_side);
void fill_style_color(int fill_side, rgba color);
void fill_style_bitmap(int fill_side, const bitmap_info* bi, const matrix& m,
                       render_handler::bitmap_wrap_mode wm);
void line_style_disable();
void line_style_color(rgba color);
void line_style_width(float width);
void begin_submit_mask();
void end_submit_mask();
void disable_mask();
void draw_bitmap(const matrix& m, const bitmap_info* bi, const rect& coords, const rect& uv_coords,
                 rgba color);
void free_texture(unsigned int texture_id);
void print_opengl_param();
void draw_vectors(const float* coords, int float_count);
void draw_rect(float x0, float y0, float x1, float y1);
void set_color(int r, int g, int b, int a);
}  // namespace render

}  // namespace swfkit
