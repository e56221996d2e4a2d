// The OpenGL ES 1.x renderer and its texture holder.
#include <GLES/gl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "pages/kit/base/image.h"
#include "pages/kit/base/log.h"
#include "pages/kit/movie/kit.h"
#include "pages/kit/render/renderhandler.h"
#include "pages/kit/render/texturerecycler.h"

namespace swfkit {

namespace {

constexpr int kRgbaTextureCap = 512;      // RGBA pictures (gradients) need no more
constexpr unsigned kMaxMaskLevels = 255;  // an 8-bit stencil
constexpr int kUploadBandRows = 32;       // 384 KiB of a 4096-wide RGB texture: within L2

// Smallest power of two not below n: 600 gives 1024, 512 stays 512, and 0 or less gives 1. The
// second test stops at 1 << 30, since one more doubling would overflow int.
int next_power_of_two(int n) {
    int p = 1;
    while (p < n && p < (1 << 30)) p <<= 1;
    return p;
}

// Asks GL at each call, so the context must be current. m stays 0 if the query writes nothing, and
// 2048 is used then.
int max_texture_size() {
    GLint m = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &m);
    return m > 0 ? m : 2048;
}

// Restores the host's unpack alignment and texture binding after an upload.
class upload_scope {
public:
    // Has to be built before begin_texture, which binds the new name: the binding read here is the
    // one the destructor puts back.
    upload_scope() {
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &m_alignment);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_binding);
        // Rows are tightly packed: RGB widths 1 and 2 and odd alpha levels misread at 4.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    ~upload_scope() {
        glPixelStorei(GL_UNPACK_ALIGNMENT, m_alignment);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_binding));
    }

private:
    GLint m_alignment = 4;
    GLint m_binding = 0;
};

// One texture and the size of the picture it was made from, both kept in fields of the base class.
// Construction makes no GL call; a make_ method creates the texture. Running one twice on the same
// object would overwrite the first name without deleting it.
class bitmap_info_ogl : public bitmap_info {
public:
    bitmap_info_ogl() = default;

    // Generates and binds a texture with the common parameters.
    void begin_texture(GLint min_filter) {
        glEnable(GL_TEXTURE_2D);
        GLuint id = 0;
        glGenTextures(1, &id);
        if (id == 0) {
            log_error("failed to gen textures[ERROR]\n");
        } else {
            textures_count_inc();
        }
        m_texture_id = id;
        glBindTexture(GL_TEXTURE_2D, id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    }

    // Uploads level 0 and then the smaller levels down to 1 x 1. The averaged texels are written
    // back into `data`, so the caller's pixels do not survive. The minifying filter reads mipmaps,
    // and GL treats such a texture as incomplete unless the whole chain down to 1 x 1 is there.
    void make_alpha(int width, int height, unsigned char* data) {
        upload_scope scope;
        begin_texture(GL_LINEAR_MIPMAP_LINEAR);
        m_original_width = width;
        m_original_height = height;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, width, height, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                     data);
        int level = 1, w = width, h = height;
        while (w > 1 || h > 1) {
            int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
            if (w == 2 * nw && h == 2 * nh) {
                for (int j = 0; j < nh; j++) {
                    for (int i = 0; i < nw; i++) {
                        // Averaging in place works because a result never lands on texels still to
                        // be read. With w = 4 and nw = 2, j = 0, i = 1 reads 2, 3, 6 and 7 and
                        // writes 1; j = 1, i = 0 reads 8, 9, 12 and 13 and writes 2. The sum is at
                        // most 1020, so the shift brings it back to 255 or less.
                        const unsigned char* p = data + 2 * j * w + 2 * i;
                        data[j * nw + i] =
                            static_cast<unsigned char>((p[0] + p[1] + p[w] + p[w + 1]) >> 2);
                    }
                }
            }
            w = nw;
            h = nh;
            // GL has copied the pixels when this returns, so the next turn may overwrite them.
            glTexImage2D(GL_TEXTURE_2D, level++, GL_ALPHA, w, h, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                         data);
        }
        glDisable(GL_TEXTURE_2D);
    }

    // A picture to resize goes up a band of rows at a time through `scratch`, kept between
    // uploads: the resized rows are still in cache when GL reads them, and no picture of the
    // texture's size is held.
    template <class Image>
    void make_picture(Image* im, GLenum format, int cap, std::unique_ptr<Image>& scratch,
                      texture_recycler* recycler) {
        upload_scope scope;
        // A filter without mipmaps: level 0 alone makes the texture complete.
        begin_texture(GL_NEAREST);
        // The size before any resizing. tex_coords divides by it, so it must not be replaced by
        // the texture's own w and h.
        m_original_width = im->m_width;
        m_original_height = im->m_height;
        const int limit = std::min(cap, max_texture_size());
        // Each side is rounded up and then cut to the limit on its own, so the proportions may
        // change: 600 x 300 becomes 512 x 512 under a cap of 512, and 1024 x 512 where the limit
        // is 4096. Texture coordinates run from 0 to 1 over the whole picture, which undoes the
        // stretch when drawing.
        int w = std::min(next_power_of_two(im->m_width), limit);
        int h = std::min(next_power_of_two(im->m_height), limit);
        // A texture worth keeping must get its storage from the recycler, which notes its name for
        // free_before_delete; the direct upload below would leave it unknown there. Under the RGBA
        // cap of 512 no picture reaches the recycler's lower bound of 2048 x 2048 texels.
        const bool keepable = texture_recycler::worth_keeping(w, h);
        if (w == im->m_width && h == im->m_height && !keepable) {
            glTexImage2D(GL_TEXTURE_2D, 0, format, w, h, 0, format, GL_UNSIGNED_BYTE, im->data());
        } else if (w == im->m_width && h == im->m_height) {
            // The storage may still hold an earlier picture, so the upload after it has to cover
            // all w x h texels.
            recycler->allocate(m_texture_id, w, h, format);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, GL_UNSIGNED_BYTE, im->data());
        } else {
            // A texture lower than a full band gets a band of its own height, 16 rows for h = 16.
            // The scratch picture is replaced when either side differs from the one kept.
            const int band = std::min(h, kUploadBandRows);
            if (!scratch || scratch->m_width != w || scratch->m_height != band)
                scratch = std::make_unique<Image>(w, band);
            recycler->allocate(m_texture_id, w, h, format);
            image::resample_bands(scratch.get(), w, h, im, 0, 0, float(im->m_width),
                                  float(im->m_height), [&](int y, int rows) {
                                      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, w, rows, format,
                                                      GL_UNSIGNED_BYTE, scratch->data());
                                  });
        }
        glDisable(GL_TEXTURE_2D);
    }
};

// One fill or line style as last set. The style calls fill it in and apply turns it into GL state
// just before a draw. The bitmap is borrowed, so it has to outlive the last draw made with the
// style.
struct gl_fill_style {
    enum mode { INVALID = 0, COLOR, BITMAP_WRAP, BITMAP_CLAMP };

    bool is_bitmap() const {
        return (m_mode == BITMAP_WRAP || m_mode == BITMAP_CLAMP) && m_bitmap_info;
    }

    void apply() const {
        // INVALID matches neither branch and leaves the colour and texture of the draw before in
        // force. A bitmap mode with a null bitmap falls back to the plain colour, which
        // fill_style_bitmap has set to opaque white.
        if (m_mode == COLOR ||
            ((m_mode == BITMAP_WRAP || m_mode == BITMAP_CLAMP) && !m_bitmap_info)) {
            glColor4ub(m_color.m_r, m_color.m_g, m_color.m_b, m_color.m_a);
            glDisable(GL_TEXTURE_2D);
        } else if (is_bitmap()) {
            glColor4ub(m_color.m_r, m_color.m_g, m_color.m_b, m_color.m_a);
            // The multipliers are the colour in force; bitmaps take no additive terms.
            glColor4f(m_bitmap_cxform.m_[0][0], m_bitmap_cxform.m_[1][0], m_bitmap_cxform.m_[2][0],
                      m_bitmap_cxform.m_[3][0]);
            glBindTexture(GL_TEXTURE_2D, m_bitmap_info->m_texture_id);
            glEnable(GL_TEXTURE_2D);
            // Wrapping is a property of the texture object, not of the style, so it is set at each
            // use: the same bitmap may repeat in one fill and clamp in the next.
            GLint wrap = m_mode == BITMAP_WRAP ? GL_REPEAT : GL_CLAMP_TO_EDGE;
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
        }
    }

    // Texture coordinates of the vertices, from the planes of the bitmap matrix.
    void tex_coords(const int16_t* coords, int n, std::vector<float>* out) const {
        // The matrix yields positions in pixels of the original picture, and dividing by its size
        // gives coordinates that hold for any texture size. For a picture 600 wide stored in 1024
        // texels, position 300 gives 0.5, the middle of both. The max keeps a zero size from
        // dividing.
        float w = static_cast<float>(std::max(1, m_bitmap_info->m_original_width));
        float h = static_cast<float>(std::max(1, m_bitmap_info->m_original_height));
        const matrix& m = m_bitmap_matrix;
        float sp0 = m.m_[0][0] / w, sp1 = m.m_[0][1] / w, sp3 = m.m_[0][2] / w;
        float tp0 = m.m_[1][0] / h, tp1 = m.m_[1][1] / h, tp3 = m.m_[1][2] / h;
        out->resize(static_cast<size_t>(n) * 2);
        for (int i = 0; i < n; i++) {
            float x = coords[2 * i], y = coords[2 * i + 1];
            (*out)[2 * i] = sp0 * x + sp1 * y + sp3;
            (*out)[2 * i + 1] = tp0 * x + tp1 * y + tp3;
        }
    }

    mode m_mode = INVALID;
    rgba m_color;
    const bitmap_info* m_bitmap_info = nullptr;
    matrix m_bitmap_matrix;
    cxform m_bitmap_cxform;
};

// Carries out the player's drawing as GL ES 1.x calls, between begin_display and end_display and
// with the context current. Styles take in the colour transform when they are set, so set_cxform
// has to come before them; the matrix is read at the draw itself. The masks count nesting levels
// in the stencil buffer.
class render_handler_ogl : public render_handler {
public:
    bitmap_info* create_bitmap_info_empty() override { return new bitmap_info_ogl; }

    bitmap_info* create_bitmap_info_alpha(int width, int height, unsigned char* data) override {
        bitmap_info_ogl* bi = new bitmap_info_ogl;
        // Input that fails the test still yields an object to delete, but no texture is made for
        // it.
        if (width >= 1 && height >= 1 && data && width <= max_texture_size() &&
            height <= max_texture_size()) {
            bi->make_alpha(width, height, data);
        }
        return bi;
    }

    bitmap_info* create_bitmap_info_rgb(image::rgb* im) override {
        bitmap_info_ogl* bi = new bitmap_info_ogl;
        if (im && im->m_width > 0 && im->m_height > 0)
            bi->make_picture(im, GL_RGB, 1 << 30, m_rgb_scratch, &m_recycler);
        return bi;
    }

    bitmap_info* create_bitmap_info_rgba(image::rgba* im) override {
        bitmap_info_ogl* bi = new bitmap_info_ogl;
        if (im && im->m_width > 0 && im->m_height > 0) {
            bi->make_picture(im, GL_RGBA, kRgbaTextureCap, m_rgba_scratch, &m_recycler);
        }
        return bi;
    }

    void delete_bitmap_info(bitmap_info* bi) override { delete bi; }

    // Saves both of the host's matrices for end_display to pop, so the two calls must come in
    // pairs. The modelview matrix is left at identity: whatever is drawn without push_shape_matrix
    // is placed in frame coordinates.
    void begin_display(rgba, int vx, int vy, int vw, int vh, float x0, float x1, float y0,
                       float y1) override {
        glViewport(vx, vy, vw, vh);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        if (is_aspect_ratio_locked() && vw > 0 && vh > 0) {
            float dx = x1 - x0, dy = y1 - y0;
            // Widens the frame on its shorter side, relative to the viewport, by equal strips. A
            // 400 x 400 frame in an 800 x 400 viewport compares 0.5 with 1, so x is padded by (800
            // / 400 * 400 - 400) / 2 = 200 on both sides and a unit covers one pixel each way.
            if (dx / vw > dy / vh) {
                float pad = static_cast<float>(static_cast<double>(vh) / vw * dx - dy) * 0.5f;
                y0 -= pad;
                y1 += pad;
            } else {
                float pad = static_cast<float>(static_cast<double>(vw) / vh * dy - dx) * 0.5f;
                x0 -= pad;
                x1 += pad;
            }
        }
        // y1 goes in as the bottom and y0 as the top, so y grows downwards.
        glOrthof(x0, x1, y1, y0, -1, 1);
        // Stored after the padding, so that the rectangle drawn in disable_mask covers the whole
        // viewport and not just the unpadded frame.
        m_frame[0] = x0;
        m_frame[1] = x1;
        m_frame[2] = y0;
        m_frame[3] = y1;
        m_mask_bases.clear();
        m_submitting = false;
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glDisable(GL_TEXTURE_2D);
        m_mask_level = 0;
    }

    // Pops what begin_display pushed and leaves modelview as the current matrix mode. Blending,
    // texturing and the stencil test are switched off, not returned to what the host had.
    void end_display() override {
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glDisable(GL_BLEND);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_STENCIL_TEST);
        glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }

    void draw_background(rgba c, float x0, float x1, float y0, float y1) override {
        if (c.m_a == 0)
            return;
        glColor4ub(c.m_r, c.m_g, c.m_b, c.m_a);
        const GLfloat v[] = {x0, y0, 0, x1, y0, 0, x0, y1, 0, x1, y1, 0};
        draw_float_array(GL_TRIANGLE_STRIP, v, 3, 4);
    }

    void set_matrix(const matrix& m) override { m_current_matrix = m; }
    void set_cxform(const cxform& cx) override { m_current_cxform = cx; }

    void draw_mesh_strip(const void* coords, int vertex_count) override {
        if (!coords || vertex_count <= 0)
            return;
        const gl_fill_style& style = m_current_styles[0];
        style.apply();
        push_shape_matrix();
        glEnableClientState(GL_VERTEX_ARRAY);
        // Vertices are pairs of 16-bit values, 4 bytes apart. GL reads client arrays during
        // glDrawArrays, so the coordinates, and uv below, need to live just until that call
        // returns.
        glVertexPointer(2, GL_SHORT, 4, coords);
        if (style.is_bitmap()) {
            // One pass with the computed coordinates: a first pass at the constant coordinate
            // would show texel (0, 0) under transparent texels.
            std::vector<float> uv;
            style.tex_coords(static_cast<const int16_t*>(coords), vertex_count, &uv);
            glTexCoordPointer(2, GL_FLOAT, 0, uv.data());
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, vertex_count);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        } else {
            glDrawArrays(GL_TRIANGLE_STRIP, 0, vertex_count);
        }
        glDisableClientState(GL_VERTEX_ARRAY);
        glPopMatrix();
    }

    void draw_line_strip(const void* coords, int vertex_count) override {
        if (!coords || vertex_count <= 0)
            return;
        m_current_styles[kLineStyle].apply();
        push_shape_matrix();
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(2, GL_SHORT, 4, coords);
        glDrawArrays(GL_LINE_STRIP, 0, vertex_count);
        glDisableClientState(GL_VERTEX_ARRAY);
        glPopMatrix();
    }

    void fill_style_disable(int side) override {
        if (side == 0 || side == 1)
            m_current_styles[side].m_mode = gl_fill_style::INVALID;
    }

    void fill_style_color(int side, rgba color) override {
        if (side != 0 && side != 1)
            return;
        m_current_styles[side].m_mode = gl_fill_style::COLOR;
        m_current_styles[side].m_color = m_current_cxform.transform(color);
    }

    // Keeps the pointer and copies the matrix and the colour transform, so a set_cxform after this
    // does not reach the style.
    void fill_style_bitmap(int side, const bitmap_info* bi, const matrix& m,
                           bitmap_wrap_mode wm) override {
        if (side != 0 && side != 1)
            return;
        gl_fill_style& s = m_current_styles[side];
        s.m_mode = wm == WRAP_REPEAT ? gl_fill_style::BITMAP_WRAP : gl_fill_style::BITMAP_CLAMP;
        s.m_color = rgba(255, 255, 255, 255);
        s.m_bitmap_info = bi;
        s.m_bitmap_matrix = m;
        s.m_bitmap_cxform = m_current_cxform;
    }

    void line_style_disable() override {
        m_current_styles[kLineStyle].m_mode = gl_fill_style::INVALID;
    }

    void line_style_color(rgba color) override {
        m_current_styles[kLineStyle].m_mode = gl_fill_style::COLOR;
        m_current_styles[kLineStyle].m_color = m_current_cxform.transform(color);
    }

    // Widths are in twips, 20 to a pixel: 40 gives a line of 2. The last test also sends negative
    // widths and NaN to 1. GL line widths are in pixels, so the shape's matrix does not scale
    // them.
    void line_style_width(float width) override {
        // Width 0 is SWF's hairline; glLineWidth(0) would be GL_INVALID_VALUE.
        if (width == 1.0f || width == 0.0f || !(width > 0)) {
            glLineWidth(1.0f);
        } else {
            glLineWidth(width / 20);
        }
    }

    void draw_bitmap(const matrix& m, const bitmap_info* bi, const rect& coords, const rect& uv,
                     rgba color) override {
        if (!bi)
            return;
        glColor4ub(color.m_r, color.m_g, color.m_b, color.m_a);
        point a, b, c;
        m.transform(&a, point(coords.x_min, coords.y_min));
        m.transform(&b, point(coords.x_max, coords.y_min));
        m.transform(&c, point(coords.x_min, coords.y_max));
        // An affine map keeps a rectangle a parallelogram, so the fourth corner follows from the
        // other three: with a = (0, 0), b = (10, 0) and c = (0, 20), d is (10, 20). The corners
        // are already transformed, so no matrix is pushed.
        point d(b.m_x + c.m_x - a.m_x, b.m_y + c.m_y - a.m_y);
        glBindTexture(GL_TEXTURE_2D, bi->m_texture_id);
        glEnable(GL_TEXTURE_2D);
        const GLfloat tc[] = {uv.x_min, uv.y_min, uv.x_max, uv.y_min,
                              uv.x_min, uv.y_max, uv.x_max, uv.y_max};
        const GLfloat v[] = {a.m_x, a.m_y, 0, b.m_x, b.m_y, 0, c.m_x, c.m_y, 0, d.m_x, d.m_y, 0};
        glTexCoordPointer(2, GL_FLOAT, 0, tc);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        draw_float_array(GL_TRIANGLE_STRIP, v, 3, 4);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }

    // Masks nest: an object drawn under a mask may submit its own. Each object's submission
    // remembers the level it started from, and ending it returns there.
    void begin_submit_mask() override {
        // A second begin before end_submit_mask counts as the same object's mask: no new base is
        // pushed, but the level rises again, so just the pixels covered by both submissions reach
        // it.
        if (!m_submitting) {
            m_mask_bases.push_back(m_mask_level);
            m_submitting = true;
        }
        glEnable(GL_STENCIL_TEST);
        // At level 0 no mask is in force and the stencil may be cleared. Deeper down, a clear
        // would wipe out the outer masks.
        if (m_mask_level == 0) {
            glClearStencil(0);
            glClear(GL_STENCIL_BUFFER_BIT);
        }
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        if (m_mask_level >= kMaxMaskLevels) {
            if (!m_mask_overflow_logged) {
                m_mask_overflow_logged = true;
                log_error("mask levels past %u; no more are submitted\n", kMaxMaskLevels);
            }
            // The test never passes, so the mask's shapes leave no mark. The level stays at 255,
            // and after end_submit_mask the object is drawn under the outer masks alone.
            glStencilFunc(GL_NEVER, 0, 0xFF);
            glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
            return;
        }
        // Mask shapes raise the stencil by one where it equals the old level, that is, inside the
        // outer masks. From level 1, covered pixels go from 1 to 2 while those at 0 stay. Where
        // shapes of one submission overlap, the pixel no longer equals 1 and is not counted twice.
        glStencilFunc(GL_EQUAL, m_mask_level, 0xFF);
        m_mask_level++;
        glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
    }

    void end_submit_mask() override {
        m_submitting = false;
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // Pixels inside all the masks now hold m_mask_level and the rest hold less, so what
        // follows is drawn just there and leaves the stencil as it is.
        glStencilFunc(GL_EQUAL, m_mask_level, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    }

    void disable_mask() override {
        m_submitting = false;
        unsigned base = 0;
        if (!m_mask_bases.empty()) {
            base = m_mask_bases.back();
            m_mask_bases.pop_back();
        }
        // This was the outermost mask, or none was open. The stencil may keep its values, because
        // the next submission starts at level 0 and clears it.
        if (base == 0) {
            m_mask_level = 0;
            m_mask_bases.clear();
            glDisable(GL_STENCIL_TEST);
            return;
        }
        // Only this object's levels go: its pixels above the outer level return to it, and the
        // outer object's test holds again.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        // GL_LESS passes where the reference is below the stored value. With base 1, pixels at 2
        // or more are set back to 1, and those at 0, outside the outer mask, are untouched.
        glStencilFunc(GL_LESS, base, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        glDisable(GL_TEXTURE_2D);
        const GLfloat v[] = {m_frame[0], m_frame[2], m_frame[1], m_frame[2],
                             m_frame[0], m_frame[3], m_frame[1], m_frame[3]};
        draw_float_array(GL_TRIANGLE_STRIP, v, 2, 4);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glStencilFunc(GL_EQUAL, base, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        m_mask_level = base;
    }

    // The recycler makes its EGL image from the texture's name, so it has to run while the name
    // still exists.
    void free_texture(unsigned int id) override {
        m_recycler.free_before_delete(id);
        glDeleteTextures(1, &id);
    }
    void print_opengl_param() override {}

    void draw_vectors(const float* coords, int float_count) override {
        if (!coords || float_count < 2)
            return;
        glDisable(GL_TEXTURE_2D);
        // Two floats a vertex; an odd one at the end is dropped, so 7 floats draw 3 vertices.
        draw_float_array(GL_TRIANGLE_STRIP, coords, 2, float_count / 2);
    }

    void draw_rect(float x0, float y0, float x1, float y1) override {
        glDisable(GL_TEXTURE_2D);
        // The first corner comes again at the end to close the outline.
        const GLfloat v[] = {x0, y0, x1, y0, x1, y1, x0, y1, x0, y0};
        draw_float_array(GL_LINE_STRIP, v, 2, 5);
    }

    void set_color(int r, int g, int b, int a) override {
        // Keeps the low 8 bits and does not clamp: 256 becomes 0 and -1 becomes 255.
        glColor4ub(r & 0xFF, g & 0xFF, b & 0xFF, a & 0xFF);
    }

private:
    static constexpr int kLineStyle = 2;

    static void draw_float_array(GLenum mode, const GLfloat* v, int components, int count) {
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(components, GL_FLOAT, 0, v);
        glDrawArrays(mode, 0, count);
        glDisableClientState(GL_VERTEX_ARRAY);
    }

    // Multiplies the current 2 x 3 matrix, written out in GL's column order, onto the modelview
    // matrix. That stack stays current, so the glPopMatrix each caller owes after its draw takes
    // off the right matrix.
    void push_shape_matrix() {
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        const matrix& m = m_current_matrix;
        const GLfloat mat[16] = {m.m_[0][0], m.m_[1][0], 0, 0, m.m_[0][1], m.m_[1][1], 0, 0,
                                 0,          0,          1, 0, m.m_[0][2], m.m_[1][2], 0, 1};
        glMultMatrixf(mat);
    }

    matrix m_current_matrix;
    cxform m_current_cxform;
    unsigned int m_mask_level = 0;
    std::vector<unsigned> m_mask_bases;  // the level each open object's mask started from
    bool m_submitting = false;
    bool m_mask_overflow_logged = false;
    float m_frame[4] = {0, 0, 0, 0};  // the projection's x0, x1, y0, y1
    // Slots 0 and 1 are the two fill sides, slot kLineStyle the line.
    gl_fill_style m_current_styles[3];
    // The band of resized rows between uploads: a page of the width before reuses it.
    std::unique_ptr<image::rgb> m_rgb_scratch;
    std::unique_ptr<image::rgba> m_rgba_scratch;
    texture_recycler m_recycler;
};

}  // namespace

render_handler* create_render_handler_ogl() {
    return new render_handler_ogl;
}

}  // namespace swfkit
