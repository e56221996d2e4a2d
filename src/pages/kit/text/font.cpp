/*
 * Reads SWF font tags into glyph shapes, a table from character code to glyph and, for DefineFont2
 * with layout, metrics and kerning. DefineFont and DefineFont2 tags create a font and add it to
 * the movie; a DefineFontInfo tag then gives name, flags and codes to a font already there. The
 * glyph index ties the parts together: get_glyph_index finds it from a code, and the glyph,
 * texture and advance lookups take it. Glyphs must be read before codes, because the code table
 * has one entry per glyph slot.
 */
#include "pages/kit/text/font.h"

#include <cstring>

#include "pages/kit/base/log.h"
#include "pages/kit/geom/stream.h"
#include "pages/kit/movie/kit.h"
#include "pages/kit/movie/loaders.h"
#include "pages/kit/render/renderhandler.h"
#include "pages/kit/shape/shape.h"

namespace swfkit {

texture_glyph::texture_glyph() = default;
// The base is built afresh with ref_counted(), so a copy does not take over the source's reference
// count.
texture_glyph::texture_glyph(const texture_glyph& o)
    : ref_counted(),
      m_bitmap_info(o.m_bitmap_info),
      m_uv_bounds(o.m_uv_bounds),
      m_uv_origin(o.m_uv_origin) {}
texture_glyph& texture_glyph::operator=(const texture_glyph& o) {
    m_bitmap_info = o.m_bitmap_info;
    m_uv_bounds = o.m_uv_bounds;
    m_uv_origin = o.m_uv_origin;
    return *this;
}
texture_glyph::~texture_glyph() = default;

font::font() = default;

font::~font() {
    clear_glyphs();
    delete[] m_name;
}

void font::clear_glyphs() {
    for (shape_character_def* g : m_glyphs) {
        if (g)
            g->drop_ref();
    }
    m_glyphs.clear();
    m_texture_glyphs.clear();
}

namespace {

// The name: a length byte and that many bytes, as a new string.
char* read_name(stream* in) {
    // At most 255, so the buffer needs up to 256 bytes with its closing zero. The caller owns it
    // and frees it with delete[].
    int len = in->read_u8();
    char* name = new char[len + 1];
    in->read_bytes(name, len);
    name[len] = 0;
    return name;
}

}  // namespace

void font::read(stream* in, int tag_type, movie_definition_sub* m) {
    m_owning_movie = m;
    const int tag_end = in->get_tag_end_position();
    std::vector<uint32_t> offsets;
    uint32_t code_table_offset = 0;
    int table_base = 0;
    int shape_tag = 2;
    if (tag_type == 48) {
        log_msg("reading DefineFont2\n");
        m_has_layout = in->read_uint(1);
        m_shift_jis_chars = in->read_uint(1);
        m_unicode_chars = in->read_uint(1);
        m_ansi_chars = in->read_uint(1);
        bool wide_offsets = in->read_uint(1);
        m_wide_codes = in->read_uint(1);
        m_is_italic = in->read_uint(1);
        m_is_bold = in->read_uint(1);
        in->read_u8();  // language code
        delete[] m_name;
        m_name = read_name(in);
        int count = in->read_u16();
        // Offsets count from here, the start of the offset table, not from the start of the tag.
        table_base = in->get_position();
        offsets.resize(count);
        for (uint32_t& o : offsets) o = wide_offsets ? in->read_u32() : in->read_u16();
        code_table_offset = wide_offsets ? in->read_u32() : in->read_u16();
        shape_tag = 22;
    } else {
        log_msg("reading DefineFont\n");
        table_base = in->get_position();
        uint32_t first = in->read_u16();
        log_msg("offset[0] = %d\n", static_cast<int>(first));
        // DefineFont stores no glyph count. Its first offset points just past a table of 2-byte
        // entries, so 20 means 10 glyphs, and 0 means none.
        offsets.resize(first / 2);
        if (!offsets.empty())
            offsets[0] = first;
        for (size_t i = 1; i < offsets.size(); i++) {
            offsets[i] = in->read_u16();
            log_msg("offset[%d] = %d\n", static_cast<int>(i), static_cast<int>(offsets[i]));
        }
    }
    clear_glyphs();
    m_glyphs.assign(offsets.size(), nullptr);
    m_texture_glyphs.resize(offsets.size());
    for (size_t i = 0; i < offsets.size(); i++) {
        // Summed in 64 bits because a wide offset can be near 4 billion, which an int cannot hold.
        int64_t pos = int64_t(table_base) + offsets[i];
        // Offsets past the tag, or back into what was read, end the glyphs (those read stay).
        if (pos > tag_end || pos < in->get_position()) {
            log_error("font: glyph %d's offset %u leaves the tag; %d glyphs kept\n",
                      static_cast<int>(i), offsets[i], static_cast<int>(i));
            // The remaining slots stay null while the vectors keep their full length, so indices
            // from the code table still fit and get_glyph returns null for the unread glyphs.
            break;
        }
        in->set_position(static_cast<int>(pos));
        shape_character_def* g = new shape_character_def;
        // This reference belongs to m_glyphs; clear_glyphs gives it back.
        g->add_ref();
        g->read(in, shape_tag, false, m);
        m_glyphs[i] = g;
    }
    if (tag_type != 48)
        return;
    // Codes and layout follow only when the glyphs ended exactly where the header puts the code
    // table; otherwise this call leaves both as they were.
    if (int64_t(table_base) + code_table_offset != in->get_position())
        return;
    read_code_table(in);
    if (!m_has_layout)
        return;
    m_ascent = in->read_s16();
    m_descent = in->read_s16();
    m_leading = in->read_s16();
    m_advance_table.resize(offsets.size());
    for (float& a : m_advance_table) a = in->read_s16();
    // Glyph bounds are not kept, but reading them brings the stream to the kerning count.
    for (size_t i = 0; i < offsets.size(); i++) {
        rect dropped;
        dropped.read(in);
    }
    int kerning_count = in->read_u16();
    for (int k = 0; k < kerning_count && in->get_position() < tag_end; k++) {
        uint16_t a = m_wide_codes ? in->read_u16() : in->read_u8();
        uint16_t b = m_wide_codes ? in->read_u16() : in->read_u8();
        m_kerning_pairs[{a, b}] = in->read_s16();
    }
}

void font::read_font_info(stream* in) {
    delete[] m_name;
    m_name = read_name(in);
    int flags = in->read_u8();
    m_unicode_chars = flags & 0x20;
    m_shift_jis_chars = flags & 0x10;
    m_ansi_chars = flags & 0x08;
    m_is_italic = flags & 0x04;
    m_is_bold = flags & 0x02;
    m_wide_codes = flags & 0x01;
    // Must come after the flags, because m_wide_codes decides whether a code takes one byte or
    // two.
    read_code_table(in);
}

void font::read_code_table(stream* in) {
    log_msg("reading code table at offset %d\n", in->get_position());
    m_code_table.clear();  // a second table replaces the first
    for (size_t i = 0; i < m_glyphs.size(); i++) {
        uint16_t code = m_wide_codes ? in->read_u16() : in->read_u8();
        // When two glyphs share a code, the later one wins.
        m_code_table[code] = static_cast<int>(i);
    }
}

shape_character_def* font::get_glyph(int index) const {
    if (index < 0 || index >= static_cast<int>(m_glyphs.size()))
        return nullptr;
    return m_glyphs[index];
}

const texture_glyph& font::get_texture_glyph(int index) const {
    static const texture_glyph s_dummy;
    if (index < 0 || index >= static_cast<int>(m_texture_glyphs.size()))
        return s_dummy;
    return m_texture_glyphs[index];
}

int font::get_texture_glyph_count() const {
    return static_cast<int>(m_texture_glyphs.size());
}

// Once a slot has a renderable texture it keeps it, and later ones are ignored.
void font::add_texture_glyph(int index, const texture_glyph& tg) {
    if (index < 0 || index >= static_cast<int>(m_texture_glyphs.size()) || !tg.is_renderable() ||
        m_texture_glyphs[index].is_renderable()) {
        return;
    }
    m_texture_glyphs[index] = tg;
}

// Drops the bitmaps but keeps the slots, so the count and the indices do not change.
void font::wipe_texture_glyphs() {
    for (texture_glyph& tg : m_texture_glyphs) tg.m_bitmap_info = nullptr;
}

// Gives -1 for an unmapped code, which get_glyph answers with null, get_texture_glyph with the
// shared dummy and get_advance with 0.
int font::get_glyph_index(uint16_t code) const {
    auto it = m_code_table.find(code);
    return it == m_code_table.end() ? -1 : it->second;
}

float font::get_advance(int index) const {
    if (m_advance_table.empty()) {
        log_error("error: empty advance table in font\n");
        return 0;
    }
    if (index < 0 || index >= static_cast<int>(m_advance_table.size()))
        return 0;
    return m_advance_table[index];
}

float font::get_kerning_adjustment(int last_code, int code) const {
    // Codes are cut to 16 bits, so a last_code of -1 looks up 65535.
    auto it = m_kerning_pairs.find({static_cast<uint16_t>(last_code), static_cast<uint16_t>(code)});
    return it == m_kerning_pairs.end() ? 0 : it->second;
}

}  // namespace swfkit

namespace swfkit {

namespace {

void define_font_loader(stream* in, int tag_type, movie_definition_sub* m) {
    int id = in->read_u16();
    // Holds a reference through read and add_font, and releases it on return.
    smart_ptr<font> f = new font;
    f->read(in, tag_type, m);
    m->add_font(id, f.get_ptr());
}

void define_font_info_loader(stream* in, int, movie_definition_sub* m) {
    int id = in->read_u16();
    font* f = m->get_font(id);
    // The font has to be defined earlier in the stream than its info; without it the tag is logged
    // and nothing more of it is read.
    if (!f) {
        log_error("define_font_info_loader: can't find font w/ id %d\n", id);
        return;
    }
    f->read_font_info(in);
}

}  // namespace

void register_font_loaders() {
    // Both tags share one loader, and font::read tells them apart by tag_type.
    register_tag_loader(10, define_font_loader);
    register_tag_loader(48, define_font_loader);
    register_tag_loader(13, define_font_info_loader);
}

}  // namespace swfkit
