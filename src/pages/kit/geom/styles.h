// Fill and line styles of shapes, which hand themselves to the renderer. Drawing thread only.
#pragma once

#include <vector>

#include "pages/kit/base/refcounted.h"
#include "pages/kit/geom/types.h"

namespace swfkit {

class bitmap_info;
class bitmap_character_def;
class movie_definition_sub;
class stream;

struct gradient_record {
    void read(stream* in, int tag_type);
    uint8_t m_ratio = 0;
    rgba m_color;
};

class base_fill_style {
public:
    virtual ~base_fill_style() = default;
    virtual void apply(int fill_side, float ratio) const = 0;
};

class fill_style : public base_fill_style {
public:
    fill_style();
    fill_style(const fill_style&);
    fill_style& operator=(const fill_style&);
    ~fill_style() override;

    void apply(int fill_side, float ratio) const override;
    void read(stream* in, int tag_type, movie_definition_sub* m);
    bitmap_info* create_gradient_bitmap() const;
    rgba sample_gradient(int ratio) const;
    // Whether apply draws anything: a style that applies nothing leaves its mesh undrawn.
    bool is_drawable() const;
    void set_color(rgba c) {
        m_type = 0x00;
        m_color = c;
    }

    int m_type = 0x00;
    rgba m_color;
    matrix m_gradient_matrix;
    std::vector<gradient_record> m_gradients;
    smart_ptr<bitmap_info> m_gradient_bitmap_info;
    // Looked up again when drawn while missing: ffmpeg writes the shape before its bitmap.
    mutable smart_ptr<bitmap_character_def> m_bitmap_character;
    matrix m_bitmap_matrix;
    int m_bitmap_id = -1;
    movie_definition_sub* m_movie = nullptr;  // not owned: the movie owns the shape

private:
    bitmap_character_def* bitmap_character() const;
};

class base_line_style {
public:
    virtual ~base_line_style() = default;
    virtual void apply(float ratio) const = 0;
};

class line_style : public base_line_style {
public:
    void apply(float ratio) const override;
    void read(stream* in, int tag_type);

    uint16_t m_width = 0;
    rgba m_color;
};

void read_fill_styles(std::vector<fill_style>* styles, stream* in, int tag_type,
                      movie_definition_sub* m);
void read_line_styles(std::vector<line_style>* styles, stream* in, int tag_type);

}  // namespace swfkit
