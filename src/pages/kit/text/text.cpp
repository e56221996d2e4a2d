/*
 * Reads static text tags into glyph records and draws or measures them. The loader builds a
 * definition, lets it parse the tag and registers it only if that succeeds. Each record carries a
 * full copy of the style in force, so drawing needs no parser state. Display and region measuring
 * share walk_glyphs, which looks up fonts on first use and moves a pen from glyph to glyph, so
 * both see the same positions.
 */
#include "pages/kit/text/text.h"

#include <algorithm>

#include "pages/kit/base/log.h"
#include "pages/kit/geom/stream.h"
#include "pages/kit/geom/styles.h"
#include "pages/kit/instance/character.h"
#include "pages/kit/movie/kit.h"
#include "pages/kit/movie/loaders.h"
#include "pages/kit/render/renderhandler.h"
#include "pages/kit/shape/shape.h"
#include "pages/kit/text/font.h"
#include "pages/kit/text/fontlib.h"

namespace swfkit {

namespace {

constexpr float kEmSquare = 1024.0f;  // glyph outline units to the text height

void define_text_loader(stream* in, int tag_type, movie_definition_sub* m) {
    int id = in->read_u16();
    smart_ptr<text_character_def> ch = new text_character_def(m);
    log_msg("text_character, id = %d\n", id);
    // A rejected definition is never registered; the smart pointer gives up its reference on
    // return.
    if (!ch->read(in, tag_type, m))
        return;
    ch->m_id = id;
    m->add_character(id, ch.get_ptr());
}

}  // namespace

void register_text_loaders() {
    // Both tags share one loader; the tag number is passed on because it decides how colours are
    // read.
    register_tag_loader(11, define_text_loader);
    register_tag_loader(33, define_text_loader);
}

void text_style::resolve_font(movie_definition_sub* m) const {
    // A negative id means that no font was ever chosen, which is not logged. A failed lookup is
    // not remembered, so it is tried and logged again on the next walk.
    if (m_font || m_font_id < 0)
        return;
    m_font = m->get_font(m_font_id);
    if (!m_font)
        log_error("error: text style with undefined font; font_id = %d\n", m_font_id);
}

void text_glyph_record::read(stream* in, int glyph_count, int glyph_bits, int advance_bits) {
    m_glyphs.resize(glyph_count);
    for (glyph_entry& g : m_glyphs) {
        // Indices are unsigned but advances are signed, so a glyph can move the pen backwards.
        g.m_glyph_index = static_cast<int>(in->read_uint(glyph_bits));
        g.m_glyph_advance = static_cast<float>(in->read_sint(advance_bits));
    }
}

bool text_character_def::read(stream* in, int tag_type, movie_definition_sub*) {
    m_rect.read(in);
    m_matrix.read(in);
    int glyph_bits = in->read_u8();
    int advance_bits = in->read_u8();
    if (glyph_bits > 32 || advance_bits > 32) {
        log_error("text_character: GlyphBits %d or AdvanceBits %d above 32; dropped\n", glyph_bits,
                  advance_bits);
        return false;
    }
    log_msg("begin text records\n");
    // Lives across the whole loop: a style change replaces only the font, colour and height it
    // carries, and the rest stays in force.
    text_style style;
    const int end = in->get_tag_end_position();
    // Ends at a zero byte or at the end of the tag, whichever comes first.
    while (in->get_position() < end) {
        int b = in->read_u8();
        if (b == 0)
            break;
        // The high bit marks a style change; without it the byte is a glyph count from 1 to 127.
        if (b & 0x80) {
            log_msg("  text style change\n");
            if (b & 0x08) {
                style.m_font_id = in->read_u16();
                // Forgets the font found for the old id, which resolve_font would otherwise keep.
                style.m_font = nullptr;
                log_msg("  has_font: font id = %d\n", style.m_font_id);
            }
            if (b & 0x04) {
                style.m_color.read(in, tag_type == 33 ? 33 : 11);
                log_msg("  has_color\n");
            }
            // Unlike font and colour, offsets do not carry over: a change without one clears the
            // flag, and the pen goes on from where it stands.
            style.m_has_x_offset = b & 0x01;
            style.m_x_offset = style.m_has_x_offset ? in->read_s16() : 0;
            if (style.m_has_x_offset)
                log_msg("  has_x_offset = %g\n", style.m_x_offset);
            style.m_has_y_offset = b & 0x02;
            style.m_y_offset = style.m_has_y_offset ? in->read_s16() : 0;
            if (style.m_has_y_offset)
                log_msg("  has_y_offset = %g\n", style.m_y_offset);
            // The height shares the font's flag but comes after the offsets in the stream, so it
            // cannot be read together with the id.
            if (b & 0x08) {
                style.m_text_height = in->read_u16();
                log_msg("  text_height = %g\n", style.m_text_height);
            }
        } else {
            m_text_glyph_records.emplace_back();
            m_text_glyph_records.back().m_style = style;
            m_text_glyph_records.back().read(in, b, glyph_bits, advance_bits);
            // Glyph entries are packed in bits, while the next record starts on a whole byte.
            in->align();
            log_msg("  glyph_records: count = %d\n", b);
        }
    }
    log_msg("end text records\n");
    return true;
}

namespace {

// Walks the glyphs as drawing places them: (font, index, glyph matrix, record) for each.
template <class Visit>
void walk_glyphs(const std::vector<text_glyph_record>& records, movie_definition_sub* def,
                 const matrix& base, Visit visit) {
    // The pen runs on across records. An offset replaces its coordinate rather than adding to it.
    float x = 0, y = 0;
    for (const text_glyph_record& rec : records) {
        rec.m_style.resolve_font(def);
        const font* f = rec.m_style.m_font;
        // A record without a font is skipped whole: neither its offsets nor its advances move the
        // pen.
        if (!f)
            continue;
        const float scale = rec.m_style.m_text_height / kEmSquare;
        if (rec.m_style.m_has_x_offset)
            x = rec.m_style.m_x_offset;
        if (rec.m_style.m_has_y_offset)
            y = rec.m_style.m_y_offset;
        for (const text_glyph_record::glyph_entry& g : rec.m_glyphs) {
            matrix m = base;
            // Translating before scaling keeps the pen in text units; only the outline shrinks. A
            // text height of 256 gives a scale of 0.25.
            m.concatenate_translation(x, y);
            m.concatenate_scale(scale);
            visit(f, g.m_glyph_index, m, rec, scale);
            x += g.m_glyph_advance;
        }
    }
}

}  // namespace

void text_character_def::display(character* inst) {
    // Reused between calls to save an allocation, which works because drawing stays on one thread;
    // the colour is set before each use.
    static std::vector<fill_style> s_fill(1);
    static const std::vector<line_style> s_no_lines;
    matrix base = inst->get_world_matrix();
    base.concatenate(m_matrix);
    const cxform cx = inst->get_world_cxform();
    const float pixel_scale = inst->m_parent ? inst->m_parent->get_pixel_scale() : 1.0f;
    const float max_scale = base.get_max_scale();
    walk_glyphs(
        m_text_glyph_records, m_root_def, base,
        [&](const font* f, int index, const matrix& m, const text_glyph_record& rec, float scale) {
            // Text height on screen in pixels, at 20 twips to the pixel. A height of 240 at scale
            // 1 gives 12, well below the limit of 64 for a nominal size of 96, so the texture is
            // used.
            const float height = pixel_scale * (max_scale * scale * kEmSquare / 20);
            const bool use_textures = height <= fontlib::get_texture_glyph_max_height(f);
            const texture_glyph& tg = f->get_texture_glyph(index);
            shape_character_def* outline = f->get_glyph(index);
            // Large text prefers the outline, but a glyph that has none still uses its texture.
            // With neither, nothing is drawn and the pen moves on.
            if (tg.is_renderable() && (use_textures || !outline)) {
                // The colour is transformed here because draw_glyph takes it as final, while the
                // outline call below receives the transform itself.
                fontlib::draw_glyph(m, tg, cx.transform(rec.m_style.m_color),
                                    f->get_texture_glyph_nominal_size());
            } else if (outline) {
                s_fill[0].set_color(rec.m_style.m_color);
                outline->display(m, cx, pixel_scale, s_fill, s_no_lines);
            }
        });
}

bool text_character_def::calc_my_layer_rgn(character* inst, float& x0, float& y0, float& x1,
                                           float& y1) {
    matrix base = inst->get_world_matrix();
    base.concatenate(m_matrix);
    const float pixel_scale = inst->m_parent ? inst->m_parent->get_pixel_scale() : 1.0f;
    region_union u;
    walk_glyphs(m_text_glyph_records, m_root_def, base,
                [&](const font* f, int index, const matrix& m, const text_glyph_record&, float) {
                    // Regions come from the outlines even where drawing would use the texture;
                    // glyphs without an outline add nothing.
                    shape_character_def* outline = f->get_glyph(index);
                    float a, b, c, d;
                    if (!outline || !outline->calc_my_layer_rgn(m, pixel_scale, a, b, c, d))
                        return;
                    u.add(a, b, c, d);
                });
    return u.get(x0, y0, x1, y1);
}

}  // namespace swfkit
