// Each module adds its tag loaders here; the first movie creation calls them all.
#pragma once

namespace swfkit {

void register_movie_loaders();
void register_shape_loaders();
void register_sprite_loaders();
void register_bitmap_loaders();
void register_font_loaders();
void register_text_loaders();

}  // namespace swfkit
