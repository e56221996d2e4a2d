// Definitions held by a movie: the base of every character definition, bitmap characters,
// frame actions and the definition interface the tag loaders fill. Drawing thread only.
#pragma once

#include <vector>

#include "pages/kit/base/refcounted.h"

namespace swfkit {

class bitmap_info;
class font;
namespace jpeg {
class input;
}
class character;
class movie;

class character_def : public ref_counted {
public:
    virtual const char* get_tag_name() const { return "character_def"; }
    virtual bool calc_my_layer_rgn(character*, float&, float&, float&, float&) { return false; }
    virtual void display(character*) {}
    virtual bool point_test_local(float, float) { return false; }
    // A new instance (no reference held yet) under parent.
    virtual character* create_character_instance(movie* parent, int id);

    int m_id = -1;
};

// A picture of the movie that bitmap fills name by id.
class bitmap_character_def : public character_def {
public:
    explicit bitmap_character_def(bitmap_info* bi);
    ~bitmap_character_def() override;
    const char* get_tag_name() const override { return "bitmap_character"; }
    bitmap_info* get_bitmap_info() const { return m_bitmap_info.get_ptr(); }

private:
    smart_ptr<bitmap_info> m_bitmap_info;
};

// One action of a frame's playlist.
class execute_tag {
public:
    virtual ~execute_tag() = default;
    virtual void execute(movie* m) = 0;
    virtual void execute_state(movie* m) { execute(m); }
    virtual bool is_remove_tag() const { return false; }
    virtual const char* get_tag_name() const = 0;
};

// What loaders and instances see of a movie or sprite definition.
class movie_definition_sub : public character_def {
public:
    virtual int get_version() const = 0;
    virtual int get_frame_count() const = 0;
    virtual float get_frame_rate() const = 0;
    virtual int get_loading_frame() const = 0;
    virtual const std::vector<execute_tag*>& get_playlist(int frame) const = 0;
    virtual void add_character(int id, character_def* c) = 0;
    virtual character_def* get_character_def(int id) = 0;
    virtual void add_bitmap_character(int id, bitmap_character_def* c) = 0;
    virtual bitmap_character_def* get_bitmap_character(int id) = 0;
    virtual void add_bitmap_info(bitmap_info* bi) = 0;
    // Takes ownership.
    virtual void add_execute_tag(execute_tag* t) = 0;
    // The JPEGTables reader (owned; set at most once). A sprite keeps none.
    virtual void set_jpeg_loader(jpeg::input* in);
    virtual jpeg::input* get_jpeg_loader() { return nullptr; }
    // Fonts by id; a sprite refuses them (logged) and asks its owner.
    virtual void add_font(int id, font* f) = 0;
    virtual font* get_font(int id) = 0;
};

}  // namespace swfkit
