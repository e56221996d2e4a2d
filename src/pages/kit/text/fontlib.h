// The glyph cache: every glyph of a movie's fonts rendered in software, 4 x 4 supersampled,
// cropped, shared when identical and packed into 256 x 256 alpha textures. Drawing thread only.
#pragma once

#include <vector>

#include "pages/kit/geom/types.h"

namespace swfkit {

class font;
class movie_definition_sub;
class texture_glyph;

namespace fontlib {

constexpr int GLYPH_CACHE_TEXTURE_SIZE = 256;

void set_nominal_glyph_pixel_size(int size);
int get_nominal_glyph_pixel_size();
// Builds the texture glyphs of the fonts; the textures join owner's bitmap infos.
void generate_font_bitmaps(const std::vector<font*>& fonts, movie_definition_sub* owner);
void draw_glyph(const matrix& m, const texture_glyph& tg, rgba color, int nominal_glyph_height);
float get_texture_glyph_max_height(const font* f);

void clear();
void add_font(font* f);
int get_font_count();
font* get_font(int index);
font* get_font(const char* name);
const char* get_font_name(const font* f);

}  // namespace fontlib
}  // namespace swfkit
