// The kit's process-wide callbacks, switches and texture counter. Drawing thread only.
#pragma once

namespace swfkit {

class swf_file;
class stream;
class movie_definition_sub;

using file_opener_callback = swf_file* (*)(const char* path);
using file_opener_callback_mem = swf_file* (*)(int len, void* data);
using loader_function = void (*)(stream* in, int tag_type, movie_definition_sub* m);

// The opener returns a swf_file that the caller then owns and deletes; null or a set error counts
// as a failed open.
void register_file_opener_callback(file_opener_callback opener);
// Takes the length before the data, the reverse of create_movie_mem's parameters.
void register_file_opener_callback_mem(file_opener_callback_mem opener);
file_opener_callback get_file_opener();
file_opener_callback_mem get_file_opener_mem();
void register_tag_loader(int tag_type, loader_function loader);
// Null when the code has no loader.
loader_function get_tag_loader(int tag_type);

void lock_aspect_ratio(bool lock);
bool is_aspect_ratio_locked();
void enable_bitmap_font(bool enable);
bool is_bitmap_font_enable();
void enable_debug_rgn(bool enable);
bool is_debug_rgn_enable();
void enable_debug_mask(bool enable);
bool is_debug_mask_enable();

void textures_count_inc();
int textures_count_get();
// Movie creation sets this to 0 as it starts, so the count does not add up across creations.
void textures_count_set(int count);

}  // namespace swfkit
