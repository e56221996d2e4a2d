// Static text (DefineText, DefineText2): glyph runs of embedded fonts, drawn from the glyph cache
// when small on screen and from outlines when large, and measured as regions. Drawing thread
// only.
#pragma once

#include <vector>

#include "pages/kit/geom/types.h"
#include "pages/kit/movie/characterdef.h"

namespace swfkit {

class font;
class stream;

struct text_style {
    void resolve_font(movie_definition_sub* m) const;

    int m_font_id = -1;
    mutable font* m_font = nullptr;  // a cache filled by resolve_font
    rgba m_color;
    float m_x_offset = 0, m_y_offset = 0;
    float m_text_height = 1.0f;
    bool m_has_x_offset = false, m_has_y_offset = false;
};

struct text_glyph_record {
    struct glyph_entry {
        int m_glyph_index;
        float m_glyph_advance;
    };
    void read(stream* in, int glyph_count, int glyph_bits, int advance_bits);

    text_style m_style;
    std::vector<glyph_entry> m_glyphs;
};

class text_character_def : public character_def {
public:
    explicit text_character_def(movie_definition_sub* root_def) : m_root_def(root_def) {}

    const char* get_tag_name() const override { return "text_character"; }
    // False (logged) when the glyph or advance widths pass 32 bits: the tag is dropped.
    bool read(stream* in, int tag_type, movie_definition_sub* m);
    void display(character* inst) override;
    bool calc_my_layer_rgn(character* inst, float& x0, float& y0, float& x1, float& y1) override;

    const std::vector<text_glyph_record>& records() const { return m_text_glyph_records; }

private:
    movie_definition_sub* m_root_def;  // not owned
    rect m_rect;
    matrix m_matrix;
    std::vector<text_glyph_record> m_text_glyph_records;
};

}  // namespace swfkit
