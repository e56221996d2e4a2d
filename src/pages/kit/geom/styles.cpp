/*
 * Reads the fill and line styles of a shape and passes them to the renderer. Reading a fill
 * prepares what drawing needs: a colour, a small bitmap sampled from the gradient records, or a
 * bitmap character with its matrix. Both kinds of bitmap fill keep a matrix that leads from shape
 * coordinates to bitmap coordinates, the inverse of the direction stored in the data. Drawing goes
 * through apply, and is_drawable tells beforehand whether apply would set a fill, so the two must
 * test the same conditions.
 */
#include "pages/kit/geom/styles.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "pages/kit/base/image.h"
#include "pages/kit/base/log.h"
#include "pages/kit/geom/stream.h"
#include "pages/kit/movie/characterdef.h"
#include "pages/kit/render/renderhandler.h"

namespace swfkit {

// The tag type decides whether the colour takes three or four bytes, so a wrong one would shift
// all later reads.
void gradient_record::read(stream* in, int tag_type) {
    m_ratio = in->read_u8();
    m_color.read(in, tag_type);
}

// The header only forward declares the classes behind the smart_ptr members, so the functions that
// copy and release them are defined here, after the includes.
fill_style::fill_style() = default;
fill_style::fill_style(const fill_style&) = default;
fill_style& fill_style::operator=(const fill_style&) = default;
fill_style::~fill_style() = default;

void fill_style::read(stream* in, int tag_type, movie_definition_sub* m) {
    m_type = in->read_u8();
    log_msg("fsr type = 0x%X\n", m_type);
    if (m_type == 0x00) {
        m_color.read(in, tag_type);
        if (log_msg_enabled()) {
            log_msg("fsr color: ");
            m_color.print();
        }
    } else if (m_type == 0x10 || m_type == 0x12) {
        matrix g;
        g.read(in);
        m_gradient_matrix.set_identity();
        // Each concatenated step acts before the earlier ones, so a point first goes through the
        // inverse of g, then the scale, then the translation. The linear gradient's x range of
        // -16384 to 16384 becomes -128 to 128 and then 0 to 256, the width of its bitmap. For the
        // radial one, 16384 / 512 = 32 gives 0 to 64 on both axes.
        if (m_type == 0x10) {
            m_gradient_matrix.concatenate_translation(128, 0);
            m_gradient_matrix.concatenate_scale(1.0f / 128);
        } else {
            m_gradient_matrix.concatenate_translation(32, 32);
            m_gradient_matrix.concatenate_scale(1.0f / 512);
        }
        matrix inv;
        inv.set_inverse(g);
        m_gradient_matrix.concatenate(inv);
        int count = in->read_u8();
        log_msg("fsr: num_gradients = %d\n", count);
        m_gradients.resize(count);
        for (auto& g_rec : m_gradients) g_rec.read(in, tag_type);
        if (!m_gradients.empty())
            m_color = m_gradients[0].m_color;
        // A gradient without records cannot be sampled: it stays without a bitmap, undrawn.
        if (!m_gradients.empty()) {
            // The records must be complete by now, because the bitmap is sampled from them once
            // and not updated later.
            m_gradient_bitmap_info = create_gradient_bitmap();
            if (m)
                m->add_bitmap_info(m_gradient_bitmap_info.get_ptr());
        }
    } else if (m_type == 0x40 || m_type == 0x41) {
        int id = in->read_u16();
        log_msg("fsr: bitmap_char = %d\n", id);
        // The id and the movie are kept even when the lookup finds nothing, since bitmap_character
        // needs both to try again.
        m_bitmap_id = id;
        m_movie = m;
        m_bitmap_character = m ? m->get_bitmap_character(id) : nullptr;
        matrix b;
        b.read(in);
        // A stored scale of 20 units per bitmap pixel becomes 0.05 here.
        m_bitmap_matrix.set_inverse(b);
        if (log_msg_enabled())
            m_bitmap_matrix.print();
    }
}

// Expects ratios in rising order. Below the first record and above the last, the end colours hold.
rgba fill_style::sample_gradient(int ratio) const {
    if (m_gradients.empty())
        return m_color;
    if (ratio < m_gradients[0].m_ratio)
        return m_gradients[0].m_color;
    for (size_t k = 1; k < m_gradients.size(); k++) {
        const gradient_record& a = m_gradients[k - 1];
        const gradient_record& b = m_gradients[k];
        // The first record at or above the ratio closes the interval, which keeps t within 0 to 1.
        // With records at 0 and 200, ratio 50 gives t = 0.25. Equal ratios would divide by zero,
        // so they take the earlier colour.
        if (b.m_ratio >= ratio) {
            float t = b.m_ratio == a.m_ratio
                          ? 0.0f
                          : static_cast<float>(ratio - a.m_ratio) / (b.m_ratio - a.m_ratio);
            rgba c;
            c.set_lerp(a.m_color, b.m_color, t);
            return c;
        }
    }
    return m_gradients.back().m_color;
}

bitmap_info* fill_style::create_gradient_bitmap() const {
    std::unique_ptr<image::rgba> im;
    if (m_type == 0x10) {
        im.reset(image::create_rgba(256, 1));
        for (int i = 0; i < 256; i++) {
            rgba c = sample_gradient(i);
            im->set_pixel(i, 0, c.m_r, c.m_g, c.m_b, c.m_a);
        }
    } else {
        constexpr int kRadialSize = 64;
        im.reset(image::create_rgba(kRadialSize, kRadialSize));
        const float c = (kRadialSize - 1) * 0.5f;
        for (int j = 0; j < kRadialSize; j++) {
            for (int i = 0; i < kRadialSize; i++) {
                float u = (i - c) / c, v = (j - c) / c;
                // The distance from the centre is 1 at the middle of an edge, which gives index
                // 255. Corners reach about 361, so the index is capped and they take the outermost
                // colour.
                float d = static_cast<float>(std::sqrt(static_cast<double>(u * u + v * v)) * 255.5);
                int r = static_cast<int>(std::floor(d));
                rgba s = sample_gradient(std::min(r, 255));
                im->set_pixel(i, j, s.m_r, s.m_g, s.m_b, s.m_a);
            }
        }
    }
    return render::create_bitmap_info_rgba(im.get());
}

// A character once found is kept, while a missing one is looked up again on each call, even from
// const methods, as the member is mutable.
bitmap_character_def* fill_style::bitmap_character() const {
    if (!m_bitmap_character && m_movie && m_bitmap_id >= 0) {
        m_bitmap_character = m_movie->get_bitmap_character(m_bitmap_id);
    }
    return m_bitmap_character.get_ptr();
}

bool fill_style::is_drawable() const {
    switch (m_type) {
        case 0x00:
            return true;
        case 0x10:
        case 0x12:
            return m_gradient_bitmap_info != nullptr;
        case 0x40:
        case 0x41:
            return bitmap_character() && bitmap_character()->get_bitmap_info();
        default:
            return false;
    }
}

// The ratio is not used. When a bitmap is missing nothing is set, so the renderer gets no call for
// this side.
void fill_style::apply(int fill_side, float) const {
    switch (m_type) {
        case 0x00:
            render::fill_style_color(fill_side, m_color);
            break;
        case 0x10:
        case 0x12:
            if (m_gradient_bitmap_info) {
                render::fill_style_bitmap(fill_side, m_gradient_bitmap_info.get_ptr(),
                                          m_gradient_matrix, render_handler::WRAP_CLAMP);
            }
            break;
        case 0x40:
        case 0x41:
            if (bitmap_character() && bitmap_character()->get_bitmap_info()) {
                // Type 0x41 stretches the edge pixels outwards, and 0x40 tiles the picture.
                render::fill_style_bitmap(
                    fill_side, bitmap_character()->get_bitmap_info(), m_bitmap_matrix,
                    m_type == 0x41 ? render_handler::WRAP_CLAMP : render_handler::WRAP_REPEAT);
            }
            break;
        default:
            break;
    }
}

void line_style::read(stream* in, int tag_type) {
    m_width = in->read_u16();
    m_color.read(in, tag_type);
}

void line_style::apply(float) const {
    render::line_style_color(m_color);
    render::line_style_width(m_width);
}

void read_fill_styles(std::vector<fill_style>* styles, stream* in, int tag_type,
                      movie_definition_sub* m) {
    int count = in->read_u8();
    // For tag type 2, a count of 255 is taken literally; for later types it announces a 16-bit
    // count.
    if (tag_type > 2 && count == 0xFF)
        count = in->read_u16();
    log_msg("rfs: fsc = %d\n", count);
    for (int i = 0; i < count; i++) {
        // Styles are appended after those already in the list. Growing the vector may move them,
        // so pointers to earlier elements do not survive this call.
        styles->emplace_back();
        styles->back().read(in, tag_type, m);
    }
}

void read_line_styles(std::vector<line_style>* styles, stream* in, int tag_type) {
    int count = in->read_u8();
    log_msg("rls: lsc = %d\n", count);
    // Unlike in the fill list, 255 announces a 16-bit count here whatever the tag type.
    if (count == 0xFF) {
        count = in->read_u16();
        log_msg("rls: lsc2 = %d\n", count);
    }
    for (int i = 0; i < count; i++) {
        styles->emplace_back();
        styles->back().read(in, tag_type);
    }
}

}  // namespace swfkit
