// A sprite playing its timeline of frames into its display list, and the movie root that holds
// the root sprite, the viewport and the background. Drawing thread only.
#pragma once

#include "pages/kit/instance/character.h"
#include "pages/kit/instance/displaylist.h"

namespace swfkit {

class movie_def_impl;

// Serves both as root timeline and as nested sprite: movie_def_impl::create_instance makes the
// root one with a null parent and id -1. The sprite counts a reference to its definition but not
// to its movie_root, so the root has to stay alive for as long as the sprite may use it.
class sprite_instance : public character {
public:
    // Instances nest at most this deep: deeper placements are refused.
    static constexpr int kMaxNesting = 32;

    sprite_instance(movie_definition_sub* def, movie_root* root, movie* parent, int id);
    ~sprite_instance() override;

    // Lends the definition without adding a reference; a caller that keeps it past the sprite's
    // life needs a reference of its own.
    movie_definition_sub* get_movie_definition() override { return m_def.get_ptr(); }
    int get_current_frame() const override { return m_current_frame; }
    bool has_looped() const override { return m_has_looped; }
    void restart() override;
    void advance(float delta) override;
    void goto_frame(int target) override;
    void display() override;
    bool calc_my_layer_rgn(float& x0, float& y0, float& x1, float& y1) override;
    bool get_my_layer_rgn(const char* name, float& x0, float& y0, float& x1, float& y1) override;
    void set_play_state(play_state s) override;
    play_state get_play_state() const override { return m_play_state; }
    void set_background_color(const rgba& c) override;
    float get_background_alpha() const override;
    const display_info* get_my_layer_info(const char* name) override;
    void set_my_layer_info(const char* name, const display_info* info) override;
    void offset_my_layer(const char* name, int dx, int dy) override;
    void hide_my_layer(const char* name, bool visible) override;
    int get_my_layer_count() override;
    const char* get_my_layer_name(int i) override;
    void add_my_layer_mask(const char* name, float* points, int count) override;
    void clear_my_layer_mask(const char* name) override;
    void gen_my_layer_mask(float* points, int count) override;
    void del_my_layer_mask() override;
    // Hands out the sprite's own list, not a copy: changes made through the pointer act on this
    // sprite, and the pointer is dead once the sprite is.
    display_list* get_my_layer_dlist() override { return &m_display_list; }

    movie_root* get_root() override { return m_root; }
    movie_interface* get_root_interface() override;
    movie* get_root_movie() override;
    float get_pixel_scale() const override;
    void execute_frame_tags(int frame, bool state_only) override;
    character* add_display_object(uint16_t character_id, const char* name, uint16_t depth,
                                  const cxform& cx, const matrix& m, float ratio,
                                  uint16_t clip_depth) override;
    void move_display_object(uint16_t depth, bool use_cxform, const cxform& cx, bool use_matrix,
                             const matrix& m, float ratio, uint16_t clip_depth) override;
    void replace_display_object(uint16_t character_id, const char* name, uint16_t depth,
                                bool use_cxform, const cxform& cx, bool use_matrix, const matrix& m,
                                float ratio, uint16_t clip_depth) override;
    void remove_display_object(uint16_t depth) override;
    float get_timer() const override;
    void remove_display_object(const std::string& name) override;
    bool get_accept_anim_moves() const override { return m_accept_anim_moves; }

    void execute_remove_tags(int frame);
    float get_time_remainder() const { return m_time_remainder; }

private:
    // The definition of the id, or null (logged) when unknown or when instancing it would place
    // this sprite or an ancestor again, or nest too deep.
    character_def* placeable(uint16_t character_id, const char* who);

    // Counted, so the definition and the playlists and characters it owns stay alive while this
    // sprite refers to them.
    smart_ptr<movie_definition_sub> m_def;
    // Not counted on purpose of ownership: movie_root holds the root sprite through a smart_ptr,
    // and a counted pointer back would form a cycle that keeps both alive for good.
    movie_root* m_root;
    // Declared after m_def, so it is destroyed first, while the definition is still referenced.
    // Keep that order.
    display_list m_display_list;
    play_state m_play_state = PLAY;
    // Counts from 0, as the index of get_playlist does: a movie of 10 frames has frames 0 to 9.
    int m_current_frame = 0;
    int m_next_frame = 0;
    float m_time_remainder = 0;
    bool m_update_frame = true;
    bool m_has_looped = false;
    bool m_accept_anim_moves = true;
};

// Passes most calls straight to the root sprite in m_movie and keeps for itself what belongs to
// the whole movie: viewport, background, timer and user data. The forwarding methods use m_movie
// without a null check, so set_root_movie has to come before any of them.
class movie_root : public movie_interface {
public:
    // Creation takes two steps because the root sprite's constructor needs the movie_root pointer:
    // first this object, then the sprite, then set_root_movie. create_instance does all three
    // before it returns the root.
    explicit movie_root(movie_def_impl* def);
    ~movie_root() override;

    void set_root_movie(movie* root_movie);
    // A borrowed pointer with no reference added; it is null until a root movie is set.
    movie* get_root_movie() const { return m_movie.get_ptr(); }
    float get_frame_rate() const;
    float get_pixel_scale() const { return m_pixel_scale; }
    float get_timer() const { return m_timer; }

    movie_definition_sub* get_movie_definition() override;
    int get_current_frame() const override { return m_movie->get_current_frame(); }
    bool has_looped() const override { return m_movie->has_looped(); }
    void restart() override { m_movie->restart(); }
    void advance(float delta) override;
    void goto_frame(int frame) override { m_movie->goto_frame(frame); }
    void display() override;
    bool calc_my_layer_rgn(float& x0, float& y0, float& x1, float& y1) override {
        return m_movie->calc_my_layer_rgn(x0, y0, x1, y1);
    }
    bool get_my_layer_rgn(const char* name, float& x0, float& y0, float& x1, float& y1) override {
        return m_movie->get_my_layer_rgn(name, x0, y0, x1, y1);
    }
    void draw_begin() override;
    void draw_loop() override;
    void draw_end() override;
    int get_my_layer_draw(float& x0, float& y0, float& x1, float& y1) override;
    void set_play_state(play_state s) override { m_movie->set_play_state(s); }
    play_state get_play_state() const override { return m_movie->get_play_state(); }
    // Replaces the alpha along with the colour, so a background alpha set earlier does not survive
    // this call.
    void set_background_color(const rgba& c) override { m_background_color = c; }
    void set_background_alpha(float alpha) override;
    // Scales the 0 to 255 channel to 0 to 1: 255 gives 1.0 and 51 gives 0.2.
    float get_background_alpha() const override { return m_background_color.m_a / 255.0f; }
    void set_display_viewport(int x, int y, int w, int h) override;
    void set_visible(bool visible) override { m_movie->set_visible(visible); }
    bool get_visible() const override { return m_movie->get_visible(); }
    void* get_userdata() override { return m_userdata; }
    // Keeps the bare pointer, not a copy of what it points at; the target has to stay valid for as
    // long as callers read it back.
    void set_userdata(void* ud) override { m_userdata = ud; }
    const display_info* get_my_layer_info(const char* name) override {
        return m_movie->get_my_layer_info(name);
    }
    void set_my_layer_info(const char* name, const display_info* info) override {
        m_movie->set_my_layer_info(name, info);
    }
    void offset_my_layer(const char* name, int dx, int dy) override {
        m_movie->offset_my_layer(name, dx, dy);
    }
    void hide_my_layer(const char* name, bool visible) override {
        m_movie->hide_my_layer(name, visible);
    }
    int get_my_layer_count() override { return m_movie->get_my_layer_count(); }
    const char* get_my_layer_name(int i) override { return m_movie->get_my_layer_name(i); }
    void add_my_layer_mask(const char* name, float* points, int count) override {
        m_movie->add_my_layer_mask(name, points, count);
    }
    void clear_my_layer_mask(const char* name) override { m_movie->clear_my_layer_mask(name); }
    void gen_my_layer_mask(float* points, int count) override {
        m_movie->gen_my_layer_mask(points, count);
    }
    void del_my_layer_mask() override { m_movie->del_my_layer_mask(); }
    display_list* get_my_layer_dlist() override { return m_movie->get_my_layer_dlist(); }

    // The size starts at 1 by 1, not 0, so that scaling by it is defined before
    // set_display_viewport is called.
    int m_viewport_x0 = 0, m_viewport_y0 = 0, m_viewport_width = 1, m_viewport_height = 1;
    // Opaque black until set, so get_background_alpha starts at 1.0.
    rgba m_background_color{0, 0, 0, 255};

private:
    // An empty frame or viewport cannot be mapped: nothing is drawn.
    bool drawable() const;

    // Lets the holder of a root drop its own reference to the definition while the root is still
    // in use.
    smart_ptr<movie_def_impl> m_def;
    // Holds the root sprite's reference: create_instance adds none for the sprite, so it lives
    // only as long as some smart_ptr such as this one keeps it. Declared after m_def, it is
    // released before the definition.
    smart_ptr<movie> m_movie;
    float m_pixel_scale = 1.0f;
    float m_timer = 0;
    void* m_userdata = nullptr;
    bool m_on_event_load_called = false;
};

}  // namespace swfkit
