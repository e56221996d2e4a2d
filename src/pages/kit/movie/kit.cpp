/*
 * Holds the kit's process-wide settings in file-local variables that the free functions read and
 * write. Movie creation and probing fetch the openers from here, and the tag reader looks up its
 * loaders in the map by tag type. Nothing is locked, so all calls belong on one thread, and an
 * opener has to be registered before a movie can be opened.
 */
#include "pages/kit/movie/kit.h"

#include <map>

namespace swfkit {

namespace {
file_opener_callback s_opener = nullptr;
file_opener_callback_mem s_opener_mem = nullptr;
std::map<int, loader_function> s_tag_loaders;
bool s_lock_aspect_ratio = false;
bool s_enable_bitmap_font = false;
bool s_enable_debug_rgn = false;
bool s_enable_debug_mask = false;
int s_textures_count = 0;
}  // namespace

void register_file_opener_callback(file_opener_callback opener) {
    s_opener = opener;
}
void register_file_opener_callback_mem(file_opener_callback_mem opener) {
    s_opener_mem = opener;
}
file_opener_callback get_file_opener() {
    return s_opener;
}
file_opener_callback_mem get_file_opener_mem() {
    return s_opener_mem;
}

void register_tag_loader(int tag_type, loader_function loader) {
    // A later registration for the same tag type replaces the earlier one.
    s_tag_loaders[tag_type] = loader;
}

loader_function get_tag_loader(int tag_type) {
    // Uses find because operator[] would insert a null entry for each unknown type asked for.
    auto it = s_tag_loaders.find(tag_type);
    return it == s_tag_loaders.end() ? nullptr : it->second;
}

void lock_aspect_ratio(bool lock) {
    s_lock_aspect_ratio = lock;
}
bool is_aspect_ratio_locked() {
    return s_lock_aspect_ratio;
}
void enable_bitmap_font(bool enable) {
    s_enable_bitmap_font = enable;
}
bool is_bitmap_font_enable() {
    return s_enable_bitmap_font;
}
void enable_debug_rgn(bool enable) {
    s_enable_debug_rgn = enable;
}
bool is_debug_rgn_enable() {
    return s_enable_debug_rgn;
}
void enable_debug_mask(bool enable) {
    s_enable_debug_mask = enable;
}
bool is_debug_mask_enable() {
    return s_enable_debug_mask;
}

void textures_count_inc() {
    ++s_textures_count;
}
int textures_count_get() {
    return s_textures_count;
}
void textures_count_set(int count) {
    s_textures_count = count;
}

}  // namespace swfkit
