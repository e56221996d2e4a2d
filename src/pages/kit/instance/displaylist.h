// A sprite's display objects in ascending depth, their frame operations, the drawing pass with
// clip layers and host mask polygons, and the named-layer operations. Drawing thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pages/kit/base/refcounted.h"
#include "pages/kit/geom/types.h"

namespace swfkit {

class character;
class movie;

struct display_object_info {
    display_object_info();
    display_object_info(const display_object_info&);
    display_object_info& operator=(const display_object_info&);
    ~display_object_info();
    static int compare(const void* a, const void* b);

    // Set while the frame tags still want the object. remove_display_object() and reset() clear
    // it, and update() erases the entries left without it.
    bool m_ref = false;
    // The list's own reference to the object. The list's methods use it without a null check, so
    // an entry must hold a character.
    smart_ptr<character> m_character;
};

struct display_info {
    // A plain pointer that holds no reference. Like m_depth it is for reading only:
    // set_my_layer_info ignores both.
    movie* m_parent = nullptr;
    int m_depth = 0;
    cxform m_color_transform;
    matrix m_matrix;
    float m_ratio = 0;
    uint16_t m_clip_depth = 0;
};

class display_list {
public:
    display_list();
    ~display_list();
    display_list(const display_list&) = delete;
    display_list& operator=(const display_list&) = delete;

    // The insertion point for a depth, from 0 to size(); get_display_index gives -1 instead when
    // the depth is free.
    int find_display_index(int depth) const;
    int get_display_index(int depth) const;
    character* get_character_at_depth(int depth) const;
    character* get_character_by_name(const std::string& name) const;

    void add_display_object(character* ch, uint16_t depth, const cxform& cx, const matrix& m,
                            float ratio, uint16_t clip_depth);
    void move_display_object(uint16_t depth, bool use_cxform, const cxform& cx, bool use_matrix,
                             const matrix& m, float ratio, uint16_t clip_depth);
    void replace_display_object(character* ch, uint16_t depth, bool use_cxform, const cxform& cx,
                                bool use_matrix, const matrix& m, float ratio, uint16_t clip_depth);
    void remove_display_object(uint16_t depth);
    void clear();
    // The first half of a rebuild: reset(), run the frame tags, then update(), which erases what
    // the tags didn't place again.
    void reset();
    void update();
    void advance(float delta);
    void display();

    const display_info* get_my_layer_info(const char* name);
    void set_my_layer_info(const char* name, const display_info* info);
    void offset_my_layer(const char* name, int dx, int dy);
    void hide_my_layer(const char* name, bool visible);
    bool get_my_layer_rgn(const char* name, float& x0, float& y0, float& x1, float& y1);
    bool calc_my_layer_rgn(float& x0, float& y0, float& x1, float& y1);
    void add_my_layer_mask(const char* name, float* points, int count);
    void clear_my_layer_mask(const char* name);
    int get_my_layer_count() const;
    const char* get_my_layer_name(int i) const;
    void add_mask_buffer(const float* points, int count);
    void clear_mask_buffer();

    size_t size() const { return m_display_object_array.size(); }
    // The index isn't checked and must be below size(); the reference lasts until the list next
    // changes.
    const display_object_info& entry(size_t i) const { return m_display_object_array[i]; }
    size_t mask_polygon_count() const { return m_mask_buffer.size(); }

private:
    character* by_name(const char* name) const;

    // Ascending by depth with no depth twice; the binary search relies on both.
    std::vector<display_object_info> m_display_object_array;
    // One inner vector per mask polygon, as a flat run of floats; together they mask the drawing
    // of the children.
    std::vector<std::vector<float>> m_mask_buffer;
};

}  // namespace swfkit
