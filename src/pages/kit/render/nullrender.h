// A renderer that draws nothing and records the calls it gets, for logic tests and fuzzing.
// Drawing thread only.
#pragma once

#include <string>
#include <vector>

#include "pages/kit/render/renderhandler.h"

namespace swfkit {

class render_handler_null : public render_handler {
public:
    struct call {
        std::string m_op;
        std::vector<float> m_args;  // the numbers passed; strips give their vertices
    };

    // Off: counts only (fuzzing keeps memory flat).
    void set_recording(bool on) { m_recording = on; }
    const std::vector<call>& calls() const { return m_calls; }
    void clear_calls() { m_calls.clear(); }
    // The calls' names, space-separated, for compact expectations.
    std::string ops() const;
    size_t call_count() const { return m_count; }
    // The pixels of the last picture handed in (RGB or RGBA rows), for loader tests.
    const std::vector<uint8_t>& last_pixels() const { return m_last_pixels; }

    bitmap_info* create_bitmap_info_empty() override;
    bitmap_info* create_bitmap_info_alpha(int width, int height, unsigned char* data) override;
    bitmap_info* create_bitmap_info_rgb(image::rgb* im) override;
    bitmap_info* create_bitmap_info_rgba(image::rgba* im) override;
    void delete_bitmap_info(bitmap_info* bi) override;
    void begin_display(rgba background, int viewport_x0, int viewport_y0, int viewport_width,
                       int viewport_height, float x0, float x1, float y0, float y1) override;
    void end_display() override;
    void draw_background(rgba color, float x0, float x1, float y0, float y1) override;
    void set_matrix(const matrix& m) override;
    void set_cxform(const cxform& cx) override;
    void draw_mesh_strip(const void* coords, int vertex_count) override;
    void draw_line_strip(const void* coords, int vertex_count) override;
    void fill_style_disable(int fill_side) override;
    void fill_style_color(int fill_side, rgba color) override;
    void fill_style_bitmap(int fill_side, const bitmap_info* bi, const matrix& m,
                           bitmap_wrap_mode wm) override;
    void line_style_disable() override;
    void line_style_color(rgba color) override;
    void line_style_width(float width) override;
    void draw_bitmap(const matrix& m, const bitmap_info* bi, const rect& coords,
                     const rect& uv_coords, rgba color) override;
    void begin_submit_mask() override;
    void end_submit_mask() override;
    void disable_mask() override;
    void free_texture(unsigned int texture_id) override;
    void print_opengl_param() override;
    void draw_vectors(const float* coords, int float_count) override;
    void draw_rect(float x0, float y0, float x1, float y1) override;
    void set_color(int r, int g, int b, int a) override;

private:
    void record(const char* op, std::vector<float> args = {});

    bool m_recording = true;
    size_t m_count = 0;
    std::vector<call> m_calls;
    std::vector<uint8_t> m_last_pixels;
};

}  // namespace swfkit
