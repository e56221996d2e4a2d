// The run-time objects of a movie: the instance interface the page player drives, the movie and
// character bases with their defaults, and instances of shapes and other plain definitions.
// Drawing thread only.
#pragma once

#include <cstdint>
#include <string>

#include "pages/kit/base/refcounted.h"
#include "pages/kit/geom/types.h"

namespace swfkit {

// Declared without definition because the headers here use them just as pointers, which keeps this
// header from pulling in the definition, list and root headers.
class character;
class character_def;
class display_list;
class movie_definition_sub;
class movie_root;
struct display_info;

class movie_interface : public ref_counted {
public:
    // A switch between the two states throws away the part of a frame collected so far, see
    // sprite_instance::set_play_state.
    enum play_state { PLAY = 0, STOP = 1 };

    virtual movie_definition_sub* get_movie_definition() = 0;
    virtual int get_current_frame() const = 0;
    virtual bool has_looped() const = 0;
    // For a sprite this rewinds the frame counters and leaves the play state and the placed
    // objects as they are.
    virtual void restart() = 0;
    virtual void advance(float delta) = 0;
    // A sprite clamps the frame into its range and stops there, so playing on needs
    // set_play_state(PLAY) afterwards.
    virtual void goto_frame(int frame) = 0;
    virtual void display() = 0;
    // The four outputs count only after a true result; hidden objects add nothing to the region.
    virtual bool calc_my_layer_rgn(float& x0, float& y0, float& x1, float& y1) = 0;
    virtual bool get_my_layer_rgn(const char* name, float& x0, float& y0, float& x1, float& y1) = 0;
    // The three drawing steps go in this order, with draw_loop between the other two; display() of
    // the root runs all of them in one call.
    virtual void draw_begin() = 0;
    virtual void draw_loop() = 0;
    virtual void draw_end() = 0;
    virtual int get_my_layer_draw(float& x0, float& y0, float& x1, float& y1) = 0;
    virtual void set_play_state(play_state s) = 0;
    virtual play_state get_play_state() const = 0;
    virtual void set_background_color(const rgba& c) = 0;
    virtual void set_background_alpha(float alpha) = 0;
    virtual float get_background_alpha() const = 0;
    virtual void set_display_viewport(int x, int y, int w, int h) = 0;
    virtual void set_visible(bool visible) = 0;
    virtual bool get_visible() const = 0;
    virtual void* get_userdata() = 0;
    virtual void set_userdata(void* ud) = 0;
    // One process-wide record, overwritten by every call: copy it at once.
    virtual const display_info* get_my_layer_info(const char* name) = 0;
    virtual void set_my_layer_info(const char* name, const display_info* info) = 0;
    // The offsets are added to the layer's matrix as they are, so they are in matrix units and add
    // up over repeated calls.
    virtual void offset_my_layer(const char* name, int dx, int dy) = 0;
    // The flag is the new visibility: true shows the layer, false hides it.
    virtual void hide_my_layer(const char* name, bool visible) = 0;
    virtual int get_my_layer_count() = 0;
    // Indices run from 0 to get_my_layer_count() - 1 in ascending depth; others give null. The
    // text belongs to the layer, so copy it before the layer can go away or be renamed.
    virtual const char* get_my_layer_name(int i) = 0;
    // Here count is the number of floats behind points, not of coordinate pairs. The call reaches
    // the named child's gen_my_layer_mask, so a child that inherits the empty default ignores it.
    virtual void add_my_layer_mask(const char* name, float* points, int count) = 0;
    virtual void clear_my_layer_mask(const char* name) = 0;
    // Adds one polygon to the mask of this object's own children, while add_my_layer_mask does it
    // for a named child; repeated calls collect polygons until del_my_layer_mask.
    virtual void gen_my_layer_mask(float* points, int count) = 0;
    virtual void del_my_layer_mask() = 0;
    virtual display_list* get_my_layer_dlist() = 0;
};

// Defaults of the operations a plain object does not have.
class movie : public movie_interface {
public:
    movie_definition_sub* get_movie_definition() override { return nullptr; }
    int get_current_frame() const override { return 0; }
    // An object without frames counts as having played through, so a caller that waits for the end
    // of a loop isn't held up by it.
    bool has_looped() const override { return true; }
    void restart() override {}
    void advance(float) override {}
    void goto_frame(int) override {}
    void display() override {}
    bool calc_my_layer_rgn(float&, float&, float&, float&) override { return false; }
    bool get_my_layer_rgn(const char*, float&, float&, float&, float&) override { return false; }
    void draw_begin() override {}
    void draw_loop() override {}
    void draw_end() override {}
    int get_my_layer_draw(float&, float&, float&, float&) override { return 1; }
    void set_play_state(play_state) override {}
    play_state get_play_state() const override { return STOP; }
    void set_background_color(const rgba&) override {}
    void set_background_alpha(float) override {}
    float get_background_alpha() const override { return 1.0f; }
    void set_display_viewport(int, int, int, int) override {}
    void set_visible(bool) override {}
    bool get_visible() const override { return true; }
    void* get_userdata() override { return nullptr; }
    void set_userdata(void*) override {}
    const display_info* get_my_layer_info(const char*) override { return nullptr; }
    void set_my_layer_info(const char*, const display_info*) override {}
    void offset_my_layer(const char*, int, int) override {}
    void hide_my_layer(const char*, bool) override {}
    int get_my_layer_count() override { return 0; }
    const char* get_my_layer_name(int) override { return nullptr; }
    void add_my_layer_mask(const char*, float*, int) override {}
    void clear_my_layer_mask(const char*) override {}
    void gen_my_layer_mask(float*, int) override {}
    void del_my_layer_mask() override {}
    display_list* get_my_layer_dlist() override { return nullptr; }

    virtual movie_root* get_root() { return nullptr; }
    virtual movie_interface* get_root_interface() { return nullptr; }
    virtual movie* get_root_movie() { return nullptr; }
    virtual float get_pixel_scale() const { return 1.0f; }
    virtual character* get_character(int) { return nullptr; }
    // Identity here ends the climb in character::get_world_matrix at a parent that has no
    // placement of its own.
    virtual matrix get_world_matrix() const { return matrix(); }
    virtual cxform get_world_cxform() const { return cxform(); }
    virtual void execute_frame_tags(int, bool) {}
    // Null tells the caller that no new object came of the call; sprites also return it when they
    // reuse the object already placed.
    virtual character* add_display_object(uint16_t, const char*, uint16_t, const cxform&,
                                          const matrix&, float, uint16_t) {
        return nullptr;
    }
    virtual void move_display_object(uint16_t, bool, const cxform&, bool, const matrix&, float,
                                     uint16_t) {}
    virtual void replace_display_object(uint16_t, const char*, uint16_t, bool, const cxform&, bool,
                                        const matrix&, float, uint16_t) {}
    virtual void remove_display_object(uint16_t) {}
    virtual float get_timer() const { return 0; }
    virtual void remove_display_object(const std::string&) {}
};

// A display object placed in a sprite's display list.
class character : public movie {
public:
    character(movie* parent, int id) : m_id(id), m_parent(parent) {}

    void set_visible(bool visible) override { m_visible = visible; }
    bool get_visible() const override { return m_visible; }
    // Climbs the parent chain until a class with its own answer is reached; a sprite asks its
    // movie_root instead of climbing further.
    movie* get_root_movie() override { return m_parent ? m_parent->get_root_movie() : nullptr; }
    matrix get_world_matrix() const override;
    cxform get_world_cxform() const override;

    virtual std::string get_text_name() const { return std::string(); }
    virtual void set_text_value(const char*) {}
    virtual bool point_test(float, float) { return false; }
    // When false, a move tag still keeps the object on the list but leaves its matrix, colour and
    // ratio alone.
    virtual bool get_accept_anim_moves() const { return true; }

    // The character id it was created from; a sprite compares it, with the name, to decide whether
    // a repeated placement can reuse this object.
    int m_id;
    movie* m_parent;  // not owned; null only for the root sprite
    std::string m_name;
    // The sort key of the display list, -1 until the object is placed. Changing it while the
    // object is listed would break the binary search by depth.
    int m_depth = -1;
    cxform m_color_transform;
    matrix m_matrix;
    float m_ratio = 0;
    // Zero for an ordinary object. Otherwise the object is a mask for the objects above it up to
    // and including this depth, and isn't drawn itself in the normal pass.
    uint16_t m_clip_depth = 0;
    // A hidden object is neither drawn nor advanced by its list, and is left out of the list's
    // region.
    bool m_visible = true;
};

// An instance of a shape, text or bitmap definition (kept alive by the movie's character map).
class generic_character : public character {
public:
    generic_character(character_def* def, movie* parent, int id);

    void display() override;
    bool calc_my_layer_rgn(float& x0, float& y0, float& x1, float& y1) override;
    bool point_test(float x, float y) override;

    character_def* m_def;
};

}  // namespace swfkit
