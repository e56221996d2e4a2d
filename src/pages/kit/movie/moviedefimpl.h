// The parsed movie, its creation from bytes or a path, the header probes and the tag counter.
// Drawing thread only.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "pages/kit/geom/types.h"
#include "pages/kit/movie/characterdef.h"
#include "pages/kit/text/font.h"

namespace swfkit {

class movie_root;
class swf_file;

class movie_def_impl : public movie_definition_sub {
public:
    movie_def_impl();
    ~movie_def_impl() override;

    // False when the header is wrong, no renderer is installed or an unknown tag is cut short;
    // what was read stays.
    bool read(swf_file* in);
    void print_sum_imfo() const;
    // The glyph cache of the fonts this movie read.
    void generate_font_bitmaps();

    int get_version() const override { return m_version; }
    // The frames present: the header's count, or more when more frames were shown.
    int get_frame_count() const override { return static_cast<int>(m_playlist.size()); }
    int get_declared_frame_count() const { return m_frame_count; }
    float get_frame_rate() const override { return m_frame_rate; }
    const rect& get_frame_rect() const { return m_frame_size; }
    int get_width() const;
    int get_height() const;
    int get_loading_frame() const override { return m_loading_frame; }
    // The root over this movie, with one reference for the caller.
    movie_root* create_instance();

    void add_character(int id, character_def* c) override;
    character_def* get_character_def(int id) override;
    void add_bitmap_character(int id, bitmap_character_def* c) override;
    bitmap_character_def* get_bitmap_character(int id) override;
    void add_bitmap_info(bitmap_info* bi) override;
    void add_execute_tag(execute_tag* t) override;

    const std::vector<execute_tag*>& get_playlist(int frame) const override;
    size_t get_character_count() const { return m_characters.size(); }
    size_t get_bitmap_count() const { return m_bitmap_characters.size(); }
    const std::map<int, smart_ptr<character_def>>& characters() const { return m_characters; }
    void set_jpeg_loader(jpeg::input* in) override;
    void add_font(int id, font* f) override;
    font* get_font(int id) override;
    jpeg::input* get_jpeg_loader() override { return m_jpeg_in.get(); }
    // A JPEG page's frame follows its picture.
    void set_frame_rect(const rect& r) { m_frame_size = r; }

private:
    std::map<int, smart_ptr<character_def>> m_characters;
    std::map<int, smart_ptr<font>> m_fonts;
    std::map<int, smart_ptr<bitmap_character_def>> m_bitmap_characters;
    std::vector<std::vector<execute_tag*>> m_playlist;  // owned actions, one list per frame
    std::vector<smart_ptr<bitmap_info>> m_bitmap_list;
    rect m_frame_size;
    float m_frame_rate = 30.0f;
    int m_frame_count = 0;
    int m_version = 0;
    int m_loading_frame = 0;
    std::unique_ptr<jpeg::input> m_jpeg_in;  // only while reading
};

// Each returns a definition with one reference for the caller, or null.
movie_def_impl* create_movie(const char* path);
movie_def_impl* create_movie_mem(void* data, int len);
// Version 0 on failure; each output may be null.
void get_movie_info(const char* path, int* version, int* width, int* height, float* frame_rate,
                    int* frame_count);
void get_movie_info_mem(void* data, int len, int* version, int* width, int* height,
                        float* frame_rate, int* frame_count);
// Every tag, ShowFrame and End included, or -1.
int count_movie_mem_tag(void* data, int len);

// Lossless bitmap ids loaded by the current creation.
std::vector<int>& map_character_id();

// Clears the glyph cache.
void clear();

}  // namespace swfkit
