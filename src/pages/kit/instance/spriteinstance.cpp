/*
 * Plays sprites frame by frame and ties them to the root that owns the clock, the viewport and the
 * background. Time enters at movie_root::advance, goes to the root sprite, and from there through
 * each display list to nested sprites, which turn it into whole frames. A frame's tags call back
 * into the sprite, which creates instances from definitions and hands them to its display list.
 * Drawing starts at the root as well and runs down the same tree. The root movie must be set
 * before the root is advanced or drawn.
 */
#include "pages/kit/instance/spriteinstance.h"

#include <algorithm>
#include <cmath>

#include "pages/kit/base/log.h"
#include "pages/kit/movie/characterdef.h"
#include "pages/kit/movie/moviedefimpl.h"
#include "pages/kit/render/renderhandler.h"

namespace swfkit {

// character and generic_character

matrix character::get_world_matrix() const {
    // The parent's matrix comes first and the own one is concatenated onto it. The order matters,
    // since matrix products don't commute; a missing parent counts as identity.
    matrix m = m_parent ? m_parent->get_world_matrix() : matrix();
    m.concatenate(m_matrix);
    return m;
}

cxform character::get_world_cxform() const {
    // Built the same way down the chain, so a parent's colour change also reaches its descendants.
    cxform c = m_parent ? m_parent->get_world_cxform() : cxform();
    c.concatenate(m_color_transform);
    return c;
}

generic_character::generic_character(character_def* def, movie* parent, int id)
    : character(parent, id), m_def(def) {}

void generic_character::display() {
    m_def->display(this);
}

bool generic_character::calc_my_layer_rgn(float& x0, float& y0, float& x1, float& y1) {
    return m_def->calc_my_layer_rgn(this, x0, y0, x1, y1);
}

bool generic_character::point_test(float x, float y) {
    point local;
    // The point comes in world coordinates, while the definition tests in its own space, so it's
    // taken back through the inverse of the whole chain.
    get_world_matrix().transform_by_inverse(&local, point(x, y));
    return m_def->point_test_local(local.m_x, local.m_y);
}

// sprite_instance

sprite_instance::sprite_instance(movie_definition_sub* def, movie_root* root, movie* parent, int id)
    : character(parent, id), m_def(def), m_root(root) {}

sprite_instance::~sprite_instance() {
    // Releases the children while this object's members still exist, as the children point back to
    // it through an uncounted m_parent.
    m_display_list.clear();
}

// Leaves the display list and the play state alone. With m_update_frame set, the next advance
// plays frame 0 at once instead of waiting for a full frame time.
void sprite_instance::restart() {
    m_current_frame = 0;
    m_next_frame = 0;
    m_time_remainder = 0;
    m_update_frame = true;
    m_has_looped = false;
}

// Collects time and plays as many whole frames as fit, keeping the rest. At 25 frames per second a
// frame takes 0.04: a delta of 0.1 plays two frames and leaves 0.02 for the next call.
void sprite_instance::advance(float delta) {
    if (!m_visible)
        return;
    const int frame_count = m_def->get_frame_count();
    if (frame_count <= 0)
        return;  // nothing to play
    // While stopped no time is collected, so a pass runs only if m_update_frame asks for one, and
    // the children stand still too.
    if (m_play_state == PLAY)
        m_time_remainder += delta;
    const float frame_time = 1.0f / m_root->get_frame_rate();
    if (m_time_remainder >= frame_time) {
        m_time_remainder -= frame_time;
        m_update_frame = true;
    } else if (!m_update_frame) {
        return;
    }
    for (;;) {
        m_update_frame = false;
        m_current_frame = m_next_frame;
        m_next_frame++;
        // A one-frame sprite had its tags run when it was placed, so repeating them on each pass
        // is left out.
        if (frame_count != 1 && m_play_state == PLAY)
            execute_frame_tags(m_current_frame, false);
        // Erases what the tags removed, or didn't place again after a loop, before the children
        // advance.
        m_display_list.update();
        // Children get one frame time per pass, not the caller's delta, so they keep step with
        // this sprite when several frames are played in one call.
        m_display_list.advance(frame_time);
        if (m_next_frame >= frame_count) {
            m_next_frame = 0;
            m_has_looped = true;
            // At the end of the timeline the marks are cleared but the objects stay, so the last
            // frame remains visible. Frame 0's tags mark again what they place, and the next
            // update() drops the rest.
            if (frame_count != 1 && m_play_state == PLAY)
                m_display_list.reset();
        }
        if (m_time_remainder >= frame_time) {
            m_time_remainder -= frame_time;
        } else if (!m_update_frame) {
            return;
        }
    }
}

// Jumps to a frame by replaying tags, since a frame holds only changes to the list. The target is
// clamped, and the sprite is stopped even when it is already there, in which case no tags run.
void sprite_instance::goto_frame(int target) {
    const int frame_count = m_def->get_frame_count();
    if (frame_count <= 0)
        return;
    target = std::clamp(target, 0, frame_count - 1);
    if (target < m_current_frame) {
        // Going back from frame 5 to 2 first runs the remove tags of frames 4 and 3, then sweeps
        // and clears all marks. Frames 0 and 1 are replayed for their state and frame 2 in full,
        // and the final update() drops objects that weren't placed again.
        for (int f = m_current_frame - 1; f > target; f--) execute_remove_tags(f);
        m_display_list.update();
        m_display_list.reset();
        for (int f = 0; f < target; f++) execute_frame_tags(f, true);
        execute_frame_tags(target, false);
        m_display_list.update();
    } else if (target > m_current_frame) {
        // Going forward from frame 2 to 5 runs 2, 3 and 4 for their state and 5 in full. No reset
        // is needed, as the list already holds the result of the earlier frames.
        for (int f = m_current_frame; f < target; f++) execute_frame_tags(f, true);
        execute_frame_tags(target, false);
        m_display_list.update();
    }
    m_current_frame = target;
    // Stays on the last frame instead of wrapping: in a 10-frame sprite, target 9 gives next frame
    // 9, and target 4 gives 5.
    m_next_frame = std::clamp(target + 1, 0, frame_count - 1);
    m_play_state = STOP;
}

void sprite_instance::display() {
    if (m_visible)
        m_display_list.display();
}

bool sprite_instance::calc_my_layer_rgn(float& x0, float& y0, float& x1, float& y1) {
    return m_visible && m_display_list.calc_my_layer_rgn(x0, y0, x1, y1);
}

bool sprite_instance::get_my_layer_rgn(const char* name, float& x0, float& y0, float& x1,
                                       float& y1) {
    return m_display_list.get_my_layer_rgn(name, x0, y0, x1, y1);
}

void sprite_instance::set_play_state(play_state s) {
    // A real change of state drops the partial frame, so play starts with a full frame time.
    // Setting the same state again leaves the timing alone.
    if (s != m_play_state)
        m_time_remainder = 0;
    m_play_state = s;
}

void sprite_instance::set_background_color(const rgba& c) {
    // The background belongs to the root, so a call on a nested sprite changes it for the whole
    // movie.
    m_root->set_background_color(c);
}
float sprite_instance::get_background_alpha() const {
    return m_root->get_background_alpha();
}

const display_info* sprite_instance::get_my_layer_info(const char* name) {
    return m_display_list.get_my_layer_info(name);
}
void sprite_instance::set_my_layer_info(const char* name, const display_info* info) {
    m_display_list.set_my_layer_info(name, info);
}
void sprite_instance::offset_my_layer(const char* name, int dx, int dy) {
    m_display_list.offset_my_layer(name, dx, dy);
}
void sprite_instance::hide_my_layer(const char* name, bool visible) {
    m_display_list.hide_my_layer(name, visible);
}
int sprite_instance::get_my_layer_count() {
    return m_display_list.get_my_layer_count();
}
const char* sprite_instance::get_my_layer_name(int i) {
    return m_display_list.get_my_layer_name(i);
}
void sprite_instance::add_my_layer_mask(const char* name, float* points, int count) {
    m_display_list.add_my_layer_mask(name, points, count);
}
void sprite_instance::clear_my_layer_mask(const char* name) {
    m_display_list.clear_my_layer_mask(name);
}
void sprite_instance::gen_my_layer_mask(float* points, int count) {
    // The polygon masks this sprite's children; add_my_layer_mask on the parent's list ends up
    // here for a named sprite.
    m_display_list.add_mask_buffer(points, count);
}
void sprite_instance::del_my_layer_mask() {
    m_display_list.clear_mask_buffer();
}

movie_interface* sprite_instance::get_root_interface() {
    return m_root;
}
movie* sprite_instance::get_root_movie() {
    return m_root->get_root_movie();
}
float sprite_instance::get_pixel_scale() const {
    return m_root->get_pixel_scale();
}
float sprite_instance::get_timer() const {
    return m_root->get_timer();
}

// Runs a frame's tags in playlist order, either in full or just for their state, as goto_frame
// needs for the frames it passes over. A frame out of range does nothing.
void sprite_instance::execute_frame_tags(int frame, bool state_only) {
    if (frame < 0 || frame >= m_def->get_frame_count())
        return;
    // A copy: a placement may not change the list, but nothing here relies on it.
    const std::vector<execute_tag*>& playlist = m_def->get_playlist(frame);
    for (execute_tag* e : playlist) {
        if (state_only) {
            e->execute_state(this);
        } else {
            e->execute(this);
        }
    }
}

// The backward half of goto_frame: of the frames being left, just the remove tags are run.
void sprite_instance::execute_remove_tags(int frame) {
    if (frame < 0 || frame >= m_def->get_frame_count())
        return;
    for (execute_tag* e : m_def->get_playlist(frame)) {
        if (e->is_remove_tag())
            e->execute_state(this);
    }
}

// Looks up the definition for a placement and returns null, after logging, when it must not be
// placed. who is the calling method's name for the log.
character_def* sprite_instance::placeable(uint16_t character_id, const char* who) {
    character_def* cdef = m_def->get_character_def(character_id);
    if (!cdef) {
        log_error("sprite::%s(): unknown cid = %d\n", who, character_id);
        return nullptr;
    }
    if (dynamic_cast<movie_definition_sub*>(cdef)) {
        // A sprite placing itself or an ancestor would place itself again without end.
        int nesting = 0;
        // Walks from this sprite up to the root, comparing definitions and counting levels. For a
        // sprite two levels below the root sprite the count ends at 3, so it is refused if
        // kMaxNesting is 3 or less. Shapes and other plain definitions skip the walk, as they hold
        // no children.
        for (movie* p = this; p; nesting++) {
            if (p->get_movie_definition() == cdef) {
                log_error("sprite::%s(): cid = %d places itself or an ancestor; refused\n", who,
                          character_id);
                return nullptr;
            }
            character* ch = dynamic_cast<character*>(p);
            p = ch ? ch->m_parent : nullptr;
        }
        if (nesting >= kMaxNesting) {
            log_error("sprite::%s(): cid = %d nests deeper than %d; refused\n", who, character_id,
                      kMaxNesting);
            return nullptr;
        }
    }
    return cdef;
}

// Places a character, or moves the one already at this depth if id and name agree. Null is
// therefore not a sure sign of failure: it also comes back after such a move.
character* sprite_instance::add_display_object(uint16_t character_id, const char* name,
                                               uint16_t depth, const cxform& cx, const matrix& m,
                                               float ratio, uint16_t clip_depth) {
    character_def* cdef = placeable(character_id, "add_display_object");
    if (!cdef)
        return nullptr;
    // Also finds an object that is merely marked for removal. When a timeline loops, frame 0 thus
    // revives the same instance by the move, and a nested sprite plays on instead of starting
    // over.
    character* existing = m_display_list.get_character_at_depth(depth);
    if (existing && existing->m_id == character_id &&
        ((name == nullptr && existing->m_name.empty()) || (name && existing->m_name == name))) {
        move_display_object(depth, true, cx, true, m, ratio, clip_depth);
        return nullptr;
    }
    smart_ptr<character> ch = cdef->create_character_instance(this, character_id);
    if (!ch)
        return nullptr;
    // Set before the list takes the object, because adding it runs its first frame's tags at once.
    if (name && *name)
        ch->m_name = name;
    m_display_list.add_display_object(ch.get_ptr(), depth, cx, m, ratio, clip_depth);
    // The list now holds the reference, so the returned pointer is good as long as the object
    // stays listed.
    return ch.get_ptr();
}

void sprite_instance::move_display_object(uint16_t depth, bool use_cxform, const cxform& cx,
                                          bool use_matrix, const matrix& m, float ratio,
                                          uint16_t clip_depth) {
    m_display_list.move_display_object(depth, use_cxform, cx, use_matrix, m, ratio, clip_depth);
}

void sprite_instance::replace_display_object(uint16_t character_id, const char* name,
                                             uint16_t depth, bool use_cxform, const cxform& cx,
                                             bool use_matrix, const matrix& m, float ratio,
                                             uint16_t clip_depth) {
    character_def* cdef = placeable(character_id, "replace_display_object");
    if (!cdef)
        return;
    // Makes a fresh instance even when the old one has the same id, unlike add_display_object. If
    // the list doesn't take it, the references end here and it is released.
    smart_ptr<character> ch = cdef->create_character_instance(this, character_id);
    if (!ch)
        return;
    if (name && *name)
        ch->m_name = name;
    m_display_list.replace_display_object(ch.get_ptr(), depth, use_cxform, cx, use_matrix, m, ratio,
                                          clip_depth);
}

void sprite_instance::remove_display_object(uint16_t depth) {
    m_display_list.remove_display_object(depth);
}

void sprite_instance::remove_display_object(const std::string& name) {
    character* ch = m_display_list.get_character_by_name(name);
    // Depths on the list come from 16-bit values, so the cast back loses nothing. With duplicate
    // names the lowest depth is marked.
    if (ch)
        m_display_list.remove_display_object(static_cast<uint16_t>(ch->m_depth));
}

// movie_root

movie_root::movie_root(movie_def_impl* def) : m_def(def) {
    // Starts with the definition's own size at the origin, until the host sets another viewport.
    // It needs m_def, which the initializer list has already set.
    set_display_viewport(0, 0, def->get_width(), def->get_height());
}

movie_root::~movie_root() {
    // The movie is let go before the definition, since its characters refer to definitions they
    // don't own.
    m_movie = nullptr;
    m_def = nullptr;
}

void movie_root::set_root_movie(movie* root_movie) {
    m_movie = root_movie;
}
float movie_root::get_frame_rate() const {
    return m_def->get_frame_rate();
}
movie_definition_sub* movie_root::get_movie_definition() {
    return m_movie->get_movie_definition();
}

void movie_root::advance(float delta) {
    // The root sprite isn't on any display list, so nothing else runs its first frame; this does
    // it once, before time first moves.
    if (!m_on_event_load_called) {
        m_on_event_load_called = true;
        m_movie->execute_frame_tags(0, false);
    }
    // Counts all time passed in, also while the root movie is stopped or hidden.
    m_timer += delta;
    m_movie->advance(delta);
}

void movie_root::set_display_viewport(int x, int y, int w, int h) {
    m_viewport_x0 = x;
    m_viewport_y0 = y;
    m_viewport_width = w;
    m_viewport_height = h;
    const rect& fr = m_def->get_frame_rect();
    // The frame rectangle is in twips, 20 to a pixel, and the larger ratio wins. A frame of 11000
    // by 8000 twips is 550 by 400 pixels; in a viewport of 1100 by 600 the ratios are 2 and 1.5,
    // so the scale is 2.
    float sx = w / (fr.width() / 20.0f), sy = h / (fr.height() / 20.0f);
    m_pixel_scale = std::max(sx, sy);
}

void movie_root::set_background_alpha(float alpha) {
    // Rounds to the nearest step and clamps before the cast, which would be undefined for values
    // out of range: 0.5 gives 128, 1.0 gives 255, and a negative alpha gives 0. NaN fails both
    // comparisons and also ends at 0.
    float v = alpha * 255 + 0.5f;
    m_background_color.m_a = static_cast<uint8_t>(v >= 255 ? 255 : (v > 0 ? int(v) : 0));
}

// The shared condition of all three drawing steps. Visibility, frame and viewport should stay the
// same between draw_begin and draw_end, or one may run without the other.
bool movie_root::drawable() const {
    const rect& fr = m_def->get_frame_rect();
    return m_movie->get_visible() && fr.width() > 0 && fr.height() > 0 && m_viewport_width > 0 &&
           m_viewport_height > 0;
}

void movie_root::draw_begin() {
    if (!drawable())
        return;
    const rect& fr = m_def->get_frame_rect();
    render::begin_display(m_background_color, m_viewport_x0, m_viewport_y0, m_viewport_width,
                          m_viewport_height, fr.x_min, fr.x_max, fr.y_min, fr.y_max);
}

void movie_root::draw_loop() {
    if (!drawable())
        return;
    const rect& fr = m_def->get_frame_rect();
    // Painted here and not in draw_begin, so each draw_loop starts from the background before the
    // movie goes on top.
    render::draw_background(m_background_color, fr.x_min, fr.x_max, fr.y_min, fr.y_max);
    m_movie->display();
}

void movie_root::draw_end() {
    if (!drawable())
        return;
    render::end_display();
}

void movie_root::display() {
    draw_begin();
    draw_loop();
    draw_end();
}

// Reports the whole frame rectangle in twips, whatever the movie currently shows; the result is 1
// in each case.
int movie_root::get_my_layer_draw(float& x0, float& y0, float& x1, float& y1) {
    const rect& fr = m_def->get_frame_rect();
    x0 = fr.x_min;
    y0 = fr.y_min;
    x1 = fr.x_max;
    y1 = fr.y_max;
    return 1;
}

}  // namespace swfkit
