/*
 * Turns SWF control tags into frame actions and parses sprites that carry their own timeline. A
 * sprite's read looks loaders up by tag type, so register_sprite_loaders has to run before
 * parsing. A loader parses its tag and hands the result to the definition being read; a sprite
 * files actions under its current loading frame and owns them from then on. get_playlist serves
 * one frame's actions, and execute turns an action into a call on a movie. Reading is recursive: a
 * sprite's read calls the loaders, and the sprite loader calls read on a new sprite.
 */
#include "pages/kit/movie/spritedef.h"

#include "pages/kit/base/log.h"
#include "pages/kit/geom/stream.h"
#include "pages/kit/instance/character.h"
#include "pages/kit/instance/spriteinstance.h"
#include "pages/kit/movie/kit.h"
#include "pages/kit/movie/loaders.h"
#include "pages/kit/text/font.h"

namespace swfkit {

namespace {

constexpr int kTagShowFrame = 1;
constexpr int kMaxOpenTags = 8;  // DefineSprite recurses once per level

// The definition takes ownership of the action, and may delete it at once, so t must not be used
// after add_execute_tag.
void place_object_2_loader(stream* in, int tag_type, movie_definition_sub* m) {
    place_object_2* t = new place_object_2;
    t->read(in, tag_type, m->get_version());
    m->add_execute_tag(t);
}

void remove_object_2_loader(stream* in, int, movie_definition_sub* m) {
    int depth = in->read_u16();
    log_msg("remove_object_2(%d)\n", depth);
    m->add_execute_tag(new remove_object_2(static_cast<uint16_t>(depth)));
}

void set_background_color_loader(stream* in, int, movie_definition_sub* m) {
    rgba c;
    c.read_rgb(in);
    m->add_execute_tag(new set_background_color(c));
}

void sprite_loader(stream* in, int, movie_definition_sub* m) {
    log_msg("sprite\n");
    // The count includes the sprite tag being loaded: 8 open tags still load, 9 are refused.
    // Returning with the body unread is fine, because closing the tag moves past it.
    if (in->get_open_tag_count() > kMaxOpenTags) {
        log_error("sprite: nested deeper than %d tags; skipped\n", kMaxOpenTags);
        return;
    }
    int id = in->read_u16();
    // The smart pointer keeps the sprite alive through read and add_character. A sprite inside
    // another sprite is refused there, and is then freed when ch goes out of scope.
    smart_ptr<sprite_definition> ch = new sprite_definition(m);
    ch->m_id = id;
    ch->read(in);
    log_msg("sprite: char id = %d\n", id);
    m->add_character(id, ch.get_ptr());
}

}  // namespace

// Types 4 and 26 share a loader; place_object_2::read tells the two layouts apart by the tag type
// passed along.
void register_sprite_loaders() {
    register_tag_loader(4, place_object_2_loader);
    register_tag_loader(26, place_object_2_loader);
    register_tag_loader(28, remove_object_2_loader);
    register_tag_loader(9, set_background_color_loader);
    register_tag_loader(39, sprite_loader);
}

// The default for definitions without an instance class of their own; sprite_definition overrides
// it to give a sprite_instance.
character* character_def::create_character_instance(movie* parent, int id) {
    return new generic_character(this, parent, id);
}

// place_object_2

place_object_2::~place_object_2() {
    delete[] m_name;
}

void place_object_2::read(stream* in, int tag_type, int) {
    if (tag_type == 4) {
        m_character_id = in->read_u16();
        m_depth = in->read_u16();
        m_matrix.read(in);
        // The colour transform is optional in this layout and has no flag: bytes left before the
        // tag's end are the sign that it is there.
        if (in->get_position() < in->get_tag_end_position())
            m_color_transform.read_rgb(in);
        return;
    }
    // Eight flags come first, highest bit first, and the fields follow in a fixed order, so the
    // reads below can't be rearranged. Flags 0x26, for example, mean name, matrix and character
    // without move: a PLACE.
    in->align();
    in->read_uint(1);  // clip actions: not read, the tag's end skips them
    bool has_clip_depth = in->read_uint(1);
    bool has_name = in->read_uint(1);
    bool has_ratio = in->read_uint(1);
    bool has_cxform = in->read_uint(1);
    bool has_matrix = in->read_uint(1);
    bool has_char = in->read_uint(1);
    bool move = in->read_uint(1);
    m_depth = in->read_u16();
    if (has_char)
        m_character_id = in->read_u16();
    if (has_matrix) {
        m_has_matrix = true;
        m_matrix.read(in);
    }
    if (has_cxform) {
        m_has_cxform = true;
        m_color_transform.read_rgba(in);
    }
    // Scales 0..65535 to 0..1, so 65535 gives exactly 1.
    if (has_ratio)
        m_ratio = in->read_u16() / 65535.0f;
    if (has_name)
        m_name = in->read_string();
    if (has_clip_depth) {
        m_clip_depth = in->read_u16();
        log_msg("HAS CLIP BRACKET!\n");
    }
    // Both flags together must be tested first, or a replacement would be taken for a plain move.
    if (has_char && move) {
        m_place_type = REPLACE;
    } else if (move) {
        m_place_type = MOVE;
    } else if (has_char) {
        m_place_type = PLACE;
    }
    // Names from pages carry '%': always an argument, never a format.
    log_msg("po2r: name = %s\n", m_name ? m_name : "<null>");
    log_msg("po2r: char id = %d, mat:\n", m_character_id);
    if (log_msg_enabled())
        m_matrix.print();
}

void place_object_2::execute(movie* m) {
    switch (m_place_type) {
        case PLACE:
            m->add_display_object(m_character_id, m_name, m_depth, m_color_transform, m_matrix,
                                  m_ratio, m_clip_depth);
            break;
        // The has flags go along because a matrix or transform absent from the tag still holds its
        // default value here, which must be distinguishable from one that was read.
        case MOVE:
            m->move_display_object(m_depth, m_has_cxform, m_color_transform, m_has_matrix, m_matrix,
                                   m_ratio, m_clip_depth);
            break;
        case REPLACE:
            m->replace_display_object(m_character_id, m_name, m_depth, m_has_cxform,
                                      m_color_transform, m_has_matrix, m_matrix, m_ratio,
                                      m_clip_depth);
            break;
    }
}

void remove_object_2::execute(movie* m) {
    m->remove_display_object(m_depth);
}

void set_background_color::execute(movie* m) {
    rgba c = m_color;
    c.m_a = static_cast<uint8_t>(int(m->get_background_alpha() * 255 + 0.5f));
    m->set_background_color(c);
}

// sprite_definition

sprite_definition::sprite_definition(movie_definition_sub* owner) : m_movie_def(owner) {}

sprite_definition::~sprite_definition() {
    for (auto& frame : m_playlist) {
        for (execute_tag* t : frame) delete t;
    }
}

void sprite_definition::read(stream* in) {
    // Taken before the loop opens inner tags, while the sprite's own tag is still the innermost
    // one.
    const int end = in->get_tag_end_position();
    m_frame_count = in->read_u16();
    // One list per declared frame, at most 65535. With 2 frames, actions before the first
    // ShowFrame go to list 0, those before the second to list 1, and later ones are dropped.
    m_playlist.resize(m_frame_count);
    log_msg("sprite: frames = %d\n", m_frame_count);
    m_loading_frame = 0;
    while (in->get_position() < end) {
        int tag_type = in->open_tag();
        if (tag_type == kTagShowFrame) {
            m_loading_frame++;
        } else if (loader_function lf = get_tag_loader(tag_type)) {
            lf(in, tag_type, this);
        } else {
            log_msg("*** no tag loader for type %d\n", tag_type);
        }
        // Closing also skips whatever a loader left unread or an unknown tag contains, so the next
        // open_tag starts at a tag header.
        in->close_tag();
    }
}

character* sprite_definition::create_character_instance(movie* parent, int id) {
    return new sprite_instance(this, parent->get_root(), parent, id);
}

const std::vector<execute_tag*>& sprite_definition::get_playlist(int frame) const {
    // Static, so the reference returned for a frame out of range stays valid after the call.
    static const std::vector<execute_tag*> kEmpty;
    if (frame < 0 || frame >= static_cast<int>(m_playlist.size()))
        return kEmpty;
    return m_playlist[frame];
}

void sprite_definition::add_character(int, character_def* c) {
    log_error("add_character tag appears in sprite tags!\n");
    // Taking and dropping a reference frees a definition that nobody else holds; without it the
    // refused one would leak.
    smart_ptr<character_def> release(c);
}

void sprite_definition::add_font(int, font* f) {
    log_error("add_font tag appears in sprite tags!\n");
    smart_ptr<font> release(f);
}

void sprite_definition::add_bitmap_character(int, bitmap_character_def* c) {
    log_error("add_bc appears in sprite tags!\n");
    smart_ptr<bitmap_character_def> release(c);
}

void sprite_definition::add_execute_tag(execute_tag* t) {
    // Also covers a sprite that declares 0 frames, where there is no list to index.
    if (m_loading_frame >= m_frame_count) {
        delete t;
        return;
    }
    m_playlist[m_loading_frame].push_back(t);
}

}  // namespace swfkit
