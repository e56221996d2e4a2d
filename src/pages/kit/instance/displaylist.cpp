/*
 * Keeps a sprite's children sorted by depth, with at most one entry per depth, and finds them by
 * binary search. Frame tags add, move, replace or remove entries; removal only clears the entry's
 * m_ref mark, and update() later erases what is unmarked. A looping or rewinding sprite uses this
 * with reset(): all marks are cleared, the tags run again and set them on what they still place,
 * and update() drops the rest. The drawing pass walks the same order, collecting clip layers on
 * the way so that they mask the objects above them. The named operations change the placed
 * characters directly, so a later tag for the same depth can overwrite their effect.
 */
#include "pages/kit/instance/displaylist.h"

#include <algorithm>

#include "pages/kit/base/log.h"
#include "pages/kit/instance/character.h"
#include "pages/kit/movie/kit.h"
#include "pages/kit/render/renderhandler.h"

namespace swfkit {

// Defined here, where character is a complete type; the header merely declares it, and these
// functions copy and release a smart_ptr to it.
display_object_info::display_object_info() = default;
display_object_info::display_object_info(const display_object_info&) = default;
display_object_info& display_object_info::operator=(const display_object_info&) = default;
display_object_info::~display_object_info() = default;

// Three-way order by depth in the form qsort expects. It compares instead of subtracting, so
// distant depths can't overflow; both entries must hold a character.
int display_object_info::compare(const void* a, const void* b) {
    int da = static_cast<const display_object_info*>(a)->m_character->m_depth;
    int db = static_cast<const display_object_info*>(b)->m_character->m_depth;
    return da < db ? -1 : (da > db ? 1 : 0);
}

display_list::display_list() = default;
display_list::~display_list() {
    clear();
}

// Gives the place of the first entry at or above the depth, which is also where a new entry
// belongs. With depths 1, 5 and 9, depth 5 gives 1, depth 6 gives 2 and depth 10 gives 3, the size
// of the list.
int display_list::find_display_index(int depth) const {
    auto it = std::lower_bound(
        m_display_object_array.begin(), m_display_object_array.end(), depth,
        [](const display_object_info& e, int d) { return e.m_character->m_depth < d; });
    return static_cast<int>(it - m_display_object_array.begin());
}

// The exact match to go with find_display_index: with depths 1, 5 and 9, depth 6 lands on the
// entry of 9, whose depth differs, so the result is -1.
int display_list::get_display_index(int depth) const {
    int i = find_display_index(depth);
    if (i >= static_cast<int>(m_display_object_array.size()))
        return -1;
    return m_display_object_array[i].m_character->m_depth == depth ? i : -1;
}

character* display_list::get_character_at_depth(int depth) const {
    int i = get_display_index(depth);
    return i < 0 ? nullptr : m_display_object_array[i].m_character.get_ptr();
}

// With duplicate names the lowest depth wins. Entries already marked for removal are still found
// until update() runs.
character* display_list::get_character_by_name(const std::string& name) const {
    for (const display_object_info& e : m_display_object_array) {
        if (e.m_character->m_name == name)
            return e.m_character.get_ptr();
    }
    return nullptr;
}

character* display_list::by_name(const char* name) const {
    if (!name)
        return nullptr;
    character* ch = get_character_by_name(name);
    // Found again by its depth, as every named operation does.
    return ch ? get_character_at_depth(ch->m_depth) : nullptr;
}

// Places ch at the depth and takes the place of whatever is there, marked or not, so depths stay
// unique.
void display_list::add_display_object(character* ch, uint16_t depth, const cxform& cx,
                                      const matrix& m, float ratio, uint16_t clip_depth) {
    // Holds ch across the erase below, which could otherwise drop its last reference if ch is
    // itself the old entry.
    smart_ptr<character> keep(ch);
    int old = get_display_index(depth);
    if (old >= 0)
        m_display_object_array.erase(m_display_object_array.begin() + old);
    ch->m_depth = depth;
    ch->m_color_transform = cx;
    ch->m_matrix = m;
    ch->m_ratio = ratio;
    ch->m_clip_depth = clip_depth;
    display_object_info di;
    di.m_ref = true;
    di.m_character = ch;
    // The index is searched anew because the erase above may have shifted the entries; inserting
    // at it keeps the order ascending.
    m_display_object_array.insert(m_display_object_array.begin() + find_display_index(depth), di);
    // Runs the new object's first frame at once, so a nested sprite has its children before its
    // first advance. It comes after the insert, when depth and matrix are already set. A one-frame
    // sprite depends on it, as its advance doesn't run tags.
    ch->execute_frame_tags(0, false);
}

void display_list::move_display_object(uint16_t depth, bool use_cxform, const cxform& cx,
                                       bool use_matrix, const matrix& m, float ratio, uint16_t) {
    if (m_display_object_array.empty()) {
        log_error("error: move_display_object() -- no objects on display list\n");
        return;
    }
    int i = find_display_index(depth);
    if (i >= static_cast<int>(m_display_object_array.size())) {
        log_error("error: move_display_object() -- can't find object at depth %d\n", depth);
        return;
    }
    display_object_info& e = m_display_object_array[i];
    if (e.m_character->m_depth != depth) {
        log_error("error: move_display_object() -- no object at depth %d\n", depth);
        return;
    }
    // Marked before the check below, so an object that refuses animated moves still survives the
    // next update().
    e.m_ref = true;
    character* ch = e.m_character.get_ptr();
    if (!ch->get_accept_anim_moves())
        return;
    if (use_cxform)
        ch->m_color_transform = cx;
    if (use_matrix)
        ch->m_matrix = m;
    ch->m_ratio = ratio;
}

// Swaps the object at an occupied depth. With entries at depths 1 and 5, depth 5 is replaced,
// depth 9 lies past the end and becomes an add, and depth 3 changes nothing.
void display_list::replace_display_object(character* ch, uint16_t depth, bool use_cxform,
                                          const cxform& cx, bool use_matrix, const matrix& m,
                                          float ratio, uint16_t clip_depth) {
    smart_ptr<character> keep_new(ch);  // released here when the list refuses it
    int i = find_display_index(depth);
    if (i >= static_cast<int>(m_display_object_array.size())) {
        add_display_object(ch, depth, cx, m, ratio, clip_depth);
        return;
    }
    display_object_info& e = m_display_object_array[i];
    if (e.m_character->m_depth != depth)
        return;
    // Keeps the old object alive after its entry is overwritten, since its colour and matrix are
    // read below when the tag brings none.
    smart_ptr<character> old = e.m_character;
    ch->m_depth = depth;
    ch->restart();
    e.m_ref = true;
    e.m_character = ch;
    ch->m_color_transform = use_cxform ? cx : old->m_color_transform;
    ch->m_matrix = use_matrix ? m : old->m_matrix;
    ch->m_ratio = ratio;
    ch->m_clip_depth = clip_depth;
}

void display_list::remove_display_object(uint16_t depth) {
    if (m_display_object_array.empty()) {
        log_error("remove_display_object: no characters in display list\n");
        return;
    }
    int i = get_display_index(depth);
    if (i < 0) {
        log_error("remove_display_object: no character at depth %d\n", depth);
        return;
    }
    // The entry stays, and is still drawn, until update(). A placement of the same character at
    // this depth before then revives it with its state intact.
    m_display_object_array[i].m_ref = false;
}

void display_list::clear() {
    m_display_object_array.clear();
}

void display_list::reset() {
    // Clears the marks without removing anything; an update() straight after this, with no tags
    // run between, would empty the list.
    for (display_object_info& e : m_display_object_array) e.m_ref = false;
}

void display_list::update() {
    // remove_if keeps the remaining entries in their relative order, so the list needs no new
    // sort.
    m_display_object_array.erase(
        std::remove_if(m_display_object_array.begin(), m_display_object_array.end(),
                       [](const display_object_info& e) { return !e.m_ref; }),
        m_display_object_array.end());
}

void display_list::advance(float delta) {
    // A copy: a child's frame may change this list.
    std::vector<display_object_info> entries = m_display_object_array;
    // The copied entries also hold references, so a child taken off the list by an earlier sibling
    // stays alive until the loop ends. The mark tested is the one from before the loop.
    for (const display_object_info& e : entries) {
        if (e.m_ref && e.m_character->get_visible())
            e.m_character->advance(delta);
    }
}

// Draws in ascending depth. Visible clip layers are set aside in clips, and each later object is
// drawn under the mask polygons plus the clips that reach its depth.
void display_list::display() {
    bool any_clip = false;
    // Looks ahead for a visible clip layer, since the choice between one shared mask and a mask
    // per object must be made before the first object is drawn.
    for (const display_object_info& e : m_display_object_array) {
        if (e.m_character->get_visible() && e.m_character->m_clip_depth != 0) {
            any_clip = true;
            break;
        }
    }
    std::vector<character*> clips;
    // Without clip layers the mask polygons hold for every object alike: submitted once for
    // all of them, not once per object (an effect's 256 cells under 50 shapes).
    const bool shared_mask = !m_mask_buffer.empty() && !any_clip;
    auto submit_polygons = [this] {
        render::begin_submit_mask();
        for (const std::vector<float>& poly : m_mask_buffer) {
            render::draw_vectors(poly.data(), static_cast<int>(poly.size()));
        }
    };
    if (shared_mask) {
        submit_polygons();
        render::end_submit_mask();
    }
    for (const display_object_info& e : m_display_object_array) {
        character* c = e.m_character.get_ptr();
        if (!c->get_visible())
            continue;
        if (c->m_clip_depth != 0) {
            clips.push_back(c);
            continue;
        }
        if (shared_mask) {
            c->display();
            continue;
        }
        // Tracks whether a mask was begun for this object, so that end_submit_mask and
        // disable_mask run exactly when there is one to close.
        bool submitted = false;
        if (!m_mask_buffer.empty()) {
            submit_polygons();
            submitted = true;
        }
        if (any_clip) {
            for (character* clip : clips) {
                // A clip reaches up to its clip depth inclusive. One at depth 2 with clip depth 5
                // masks objects at 3, 4 and 5 but not at 6; objects below it were drawn before it
                // entered clips.
                if (clip->m_clip_depth < c->m_depth)
                    continue;
                render::begin_submit_mask();
                clip->display();
                submitted = true;
            }
        }
        if (submitted)
            render::end_submit_mask();
        c->display();
        if (submitted)
            render::disable_mask();
    }
    if (shared_mask)
        render::disable_mask();
    // Debug aid: draws the clip layers visibly on top of the finished picture.
    if (is_debug_mask_enable()) {
        for (character* clip : clips) clip->display();
    }
    if (is_debug_rgn_enable()) {
        for (const display_object_info& e : m_display_object_array) {
            character* c = e.m_character.get_ptr();
            if (!c->get_visible())
                continue;
            float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            c->calc_my_layer_rgn(x0, y0, x1, y1);
            render::set_color(255, 0, 0, 255);
            render::draw_rect(x0, y0, x1, y1);
        }
    }
}

// Copies the layer's placement into the shared static record; the result is null, and the record
// untouched, when no layer has the name.
const display_info* display_list::get_my_layer_info(const char* name) {
    static display_info s_info;
    character* ch = by_name(name);
    if (!ch)
        return nullptr;
    s_info.m_parent = ch->m_parent;
    s_info.m_depth = ch->m_depth;
    s_info.m_color_transform = ch->m_color_transform;
    s_info.m_matrix = ch->m_matrix;
    s_info.m_ratio = ch->m_ratio;
    s_info.m_clip_depth = ch->m_clip_depth;
    return &s_info;
}

void display_list::set_my_layer_info(const char* name, const display_info* info) {
    character* ch = by_name(name);
    if (!ch || !info)
        return;
    // The entry keeps its own depth: another would break the list's order.
    ch->m_color_transform = info->m_color_transform;
    ch->m_matrix = info->m_matrix;
    ch->m_ratio = info->m_ratio;
    ch->m_clip_depth = info->m_clip_depth;
}

void display_list::offset_my_layer(const char* name, int dx, int dy) {
    character* ch = by_name(name);
    if (!ch)
        return;
    // Adds to the translation column, which is in twips: dx = 40 shifts by 2 pixels at 20 twips
    // each, before any scale of the parents. A later move tag with a matrix replaces the shifted
    // one.
    ch->m_matrix.m_[0][2] += dx;
    ch->m_matrix.m_[1][2] += dy;
}

void display_list::hide_my_layer(const char* name, bool visible) {
    character* ch = by_name(name);
    if (ch)
        ch->set_visible(visible);
}

bool display_list::get_my_layer_rgn(const char* name, float& x0, float& y0, float& x1, float& y1) {
    if (!name)
        return calc_my_layer_rgn(x0, y0, x1, y1);
    character* ch = by_name(name);
    return ch && ch->calc_my_layer_rgn(x0, y0, x1, y1);
}

// Joins the regions of the visible children. When none has a region the result is false and the
// outputs keep their former values.
bool display_list::calc_my_layer_rgn(float& x0, float& y0, float& x1, float& y1) {
    region_union u;
    for (const display_object_info& e : m_display_object_array) {
        character* c = e.m_character.get_ptr();
        if (!c->get_visible())
            continue;
        float a = 0, b = 0, cc = 0, d = 0;
        if (c->calc_my_layer_rgn(a, b, cc, d))
            u.add(a, b, cc, d);
    }
    return u.get(x0, y0, x1, y1);
}

// Goes through the virtual call, so a sprite stores the polygon for its own children, while a
// generic_character inherits the empty default and stays unmasked.
void display_list::add_my_layer_mask(const char* name, float* points, int count) {
    character* ch = by_name(name);
    if (ch)
        ch->gen_my_layer_mask(points, count);
}

void display_list::clear_my_layer_mask(const char* name) {
    character* ch = by_name(name);
    if (ch)
        ch->del_my_layer_mask();
}

int display_list::get_my_layer_count() const {
    int n = 0;
    for (const display_object_info& e : m_display_object_array) {
        character* c = e.m_character.get_ptr();
        // Counts direct children of the root movie, so a list inside a nested sprite gives 0.
        // get_my_layer_name must use the same test for its indices to agree with this count.
        if (c->m_parent && c->m_parent == c->get_root_movie())
            n++;
    }
    return n;
}

const char* display_list::get_my_layer_name(int i) const {
    if (i < 0)
        return nullptr;
    for (const display_object_info& e : m_display_object_array) {
        character* c = e.m_character.get_ptr();
        // The decrement comes last in the condition, so only matching children use up an index.
        // With i = 1 the first match lowers it to 0 and the second is returned.
        if (c->m_parent && c->m_parent == c->get_root_movie() && i-- == 0) {
            return c->m_name.c_str();
        }
    }
    return nullptr;
}

// Copies the floats, so the caller may free or reuse its array afterwards. A null pointer or a
// count of zero or less adds nothing.
void display_list::add_mask_buffer(const float* points, int count) {
    if (!points || count <= 0)
        return;
    m_mask_buffer.emplace_back(points, points + count);
}

void display_list::clear_mask_buffer() {
    m_mask_buffer.clear();
}

}  // namespace swfkit
