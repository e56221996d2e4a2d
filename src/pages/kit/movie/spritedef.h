// Frame actions (placing, removing, background colour) and sprite definitions with their own
// timeline. Drawing thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "pages/kit/geom/types.h"
#include "pages/kit/movie/characterdef.h"

namespace swfkit {

// Declares the actions a timeline frame can hold and the sprite that groups them by frame. An
// action is filled once while loading and then applied to a movie through execute, which leaves
// its fields unchanged and so can be repeated. A sprite keeps its own frames but asks its owner
// for version, frame rate, characters, fonts and bitmaps, so lookups from nested sprites climb
// outward through the owners.
class stream;

class place_object_2 : public execute_tag {
public:
    // Chosen from the tag's character and move flags: character alone places, move alone moves,
    // both together replace.
    enum place_type { PLACE = 0, MOVE = 1, REPLACE = 2 };

    place_object_2() = default;
    ~place_object_2() override;
    // Copying is barred because m_name is an owned array, which two copies would both delete.
    place_object_2(const place_object_2&) = delete;
    place_object_2& operator=(const place_object_2&) = delete;

    // The version is accepted but has no influence on parsing; the tag type selects the layout.
    void read(stream* in, int tag_type, int version);
    void execute(movie* m) override;
    const char* get_tag_name() const override { return "place_object_2"; }

    // Owned, freed with delete[]; null when the tag gives no name. execute passes this same
    // pointer to the movie.
    char* m_name = nullptr;
    float m_ratio = 0;
    cxform m_color_transform;
    matrix m_matrix;
    // Set only by the flagged layout; the older one always places, and placing doesn't consult
    // these two flags.
    bool m_has_matrix = false;
    bool m_has_cxform = false;
    uint16_t m_depth = 0;
    uint16_t m_character_id = 0;
    uint16_t m_clip_depth = 0;
    place_type m_place_type = PLACE;
};

class remove_object_2 : public execute_tag {
public:
    explicit remove_object_2(uint16_t depth) : m_depth(depth) {}
    void execute(movie* m) override;
    bool is_remove_tag() const override { return true; }
    const char* get_tag_name() const override { return "remove_object_2"; }

    uint16_t m_depth;
};

class set_background_color : public execute_tag {
public:
    explicit set_background_color(rgba c) : m_color(c) {}
    void execute(movie* m) override;
    const char* get_tag_name() const override { return "set_background_color"; }

    rgba m_color;
};

class sprite_definition : public movie_definition_sub {
public:
    explicit sprite_definition(movie_definition_sub* owner);
    ~sprite_definition() override;

    void read(stream* in);

    const char* get_tag_name() const override { return "sprite_character"; }
    character* create_character_instance(movie* parent, int id) override;
    int get_version() const override { return m_movie_def->get_version(); }
    int get_frame_count() const override { return m_frame_count; }
    float get_frame_rate() const override { return m_movie_def->get_frame_rate(); }
    int get_loading_frame() const override { return m_loading_frame; }
    const std::vector<execute_tag*>& get_playlist(int frame) const override;
    // Definitions inside a sprite are refused (logged) and released.
    void add_character(int id, character_def* c) override;
    character_def* get_character_def(int id) override { return m_movie_def->get_character_def(id); }
    void add_bitmap_character(int id, bitmap_character_def* c) override;
    bitmap_character_def* get_bitmap_character(int id) override {
        return m_movie_def->get_bitmap_character(id);
    }
    // Unlike characters and fonts, bitmap infos met inside a sprite are accepted and passed up to
    // the owner.
    void add_bitmap_info(bitmap_info* bi) override { m_movie_def->add_bitmap_info(bi); }
    void add_font(int id, font* f) override;
    font* get_font(int id) override { return m_movie_def->get_font(id); }
    // Actions past the declared frames are dropped (deleted).
    void add_execute_tag(execute_tag* t) override;

private:
    // Dereferenced by the getters above, so the owner must be alive whenever they are called.
    movie_definition_sub* m_movie_def;  // not owned
    // Owns the actions; the destructor deletes them.
    std::vector<std::vector<execute_tag*>> m_playlist;
    int m_frame_count = 0;
    // Counts the ShowFrame tags read so far and doubles as the index of the list being filled. It
    // can pass m_frame_count when the stream shows more frames than it declares.
    int m_loading_frame = 0;
};

}  // namespace swfkit
