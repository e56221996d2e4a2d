// Embedded fonts (DefineFont, DefineFont2, DefineFontInfo): one outline shape per glyph, the code
// table and the layout, and each glyph's place in the glyph cache. Drawing thread only.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "pages/kit/base/refcounted.h"
#include "pages/kit/geom/types.h"
#include "pages/kit/movie/characterdef.h"

namespace swfkit {

// Holds what text drawing needs to know about one embedded font, with the glyph index as the
// common key. The glyph cache reads an outline through get_glyph, renders it and hands the
// finished cell back through add_texture_glyph; text drawing then asks for both under the same
// index and picks one. The nominal size kept beside the cells tells how large they were rendered.
class bitmap_info;
class shape_character_def;
class stream;

// A glyph's cell in a glyph-cache texture; renderable once it has a bitmap.
class texture_glyph : public ref_counted {
public:
    texture_glyph();
    texture_glyph(const texture_glyph& o);
    texture_glyph& operator=(const texture_glyph& o);
    ~texture_glyph() override;
    bool is_renderable() const { return m_bitmap_info != nullptr; }

    // Shared by the glyphs packed into one texture; stays null while a glyph still waits for that
    // texture to be built.
    smart_ptr<bitmap_info> m_bitmap_info;
    // This and the origin are fractions of the texture, so 64 pixels of 256 is 0.25. The bounds
    // take in the padding around the image.
    rect m_uv_bounds;
    // Where the glyph's own (0, 0) point falls. It may lie outside the bounds, because the image
    // is cropped to its ink.
    point m_uv_origin;
};

class font : public ref_counted {
public:
    font();
    ~font() override;

    void read(stream* in, int tag_type, movie_definition_sub* m);
    void read_font_info(stream* in);
    void read_code_table(stream* in);

    shape_character_def* get_glyph(int index) const;
    const texture_glyph& get_texture_glyph(int index) const;
    void add_texture_glyph(int index, const texture_glyph& tg);
    void wipe_texture_glyphs();
    int get_glyph_index(uint16_t code) const;
    float get_advance(int index) const;
    float get_kerning_adjustment(int last_code, int code) const;
    int get_glyph_count() const { return static_cast<int>(m_glyphs.size()); }
    int get_texture_glyph_count() const;
    const char* get_name() const { return m_name; }
    movie_definition_sub* get_owning_movie() const { return m_owning_movie; }
    int get_texture_glyph_nominal_size() const { return m_texture_glyph_nominal_size; }
    void set_texture_glyph_nominal_size(int n) { m_texture_glyph_nominal_size = n; }

    bool m_has_layout = false;
    bool m_unicode_chars = false;
    bool m_shift_jis_chars = false;
    bool m_ansi_chars = true;
    bool m_is_italic = false;
    bool m_is_bold = false;
    bool m_wide_codes = false;
    float m_ascent = 0, m_descent = 0, m_leading = 0;

private:
    void clear_glyphs();

    std::vector<shape_character_def*> m_glyphs;  // owned
    std::vector<texture_glyph> m_texture_glyphs;
    int m_texture_glyph_nominal_size = 96;
    char* m_name = nullptr;
    movie_definition_sub* m_owning_movie = nullptr;
    std::map<uint16_t, int> m_code_table;
    std::vector<float> m_advance_table;
    std::map<std::pair<uint16_t, uint16_t>, float> m_kerning_pairs;
};

}  // namespace swfkit
