/*
 * Turns SWF data into a movie definition, and probes or counts tags without building one. Creation
 * clears the per-creation state, opens the data through a registered opener, registers the loaders
 * once, then reads tag by tag; each loader adds characters, fonts or actions to the definition,
 * and ShowFrame moves on to the next playlist. Compressed movies are read through an inflater,
 * which changes how positions relate to the header's length. Definitions and instances are
 * returned with one reference that belongs to the caller.
 */
#include "pages/kit/movie/moviedefimpl.h"

#include <cmath>
#include <memory>

#include "pages/kit/base/log.h"
#include "pages/kit/base/swffile.h"
#include "pages/kit/bitmap/bitmaploaders.h"
#include "pages/kit/bitmap/jpeg.h"
#include "pages/kit/geom/stream.h"
#include "pages/kit/instance/spriteinstance.h"
#include "pages/kit/movie/kit.h"
#include "pages/kit/movie/loaders.h"
#include "pages/kit/render/renderhandler.h"
#include "pages/kit/text/fontlib.h"

namespace swfkit {

namespace {

constexpr int kTagEnd = 0;
constexpr int kTagShowFrame = 1;
constexpr int kTagDefineBitsJpeg2 = 21;
// The first byte of the file is the lowest one here, so the letters read backwards in hex: 46 is
// F, 57 is W, 53 is S.
constexpr uint32_t kSignatureFws = 0x00535746;  // "FWS"
constexpr uint32_t kSignatureCws = 0x00535743;  // "CWS"
// An inflated movie is grown as it is produced, never sized from its header.
constexpr size_t kMaxInflated = size_t(1) << 28;
constexpr size_t kProbeInflated = 64;  // signature, RECT and two u16 fields fit

// Shared by all movies; emptied at the start of each creation, so it holds entries of the latest
// one only.
std::vector<int> s_map_character_id;

void end_loader(stream* in, int, movie_definition_sub*) {
    // A non-empty End is refused by the reader, which stops there.
    (void)in;
}

void null_loader(stream*, int, movie_definition_sub*) {}

bool s_loaders_registered = false;

void ensure_loaders() {
    if (s_loaders_registered)
        return;
    // Registration happens once per process. It overwrites a loader that was registered earlier
    // for the same tag type, so a replacement has to be registered after the first creation.
    s_loaders_registered = true;
    register_movie_loaders();
    register_shape_loaders();
    register_sprite_loaders();
    register_bitmap_loaders();
    register_font_loaders();
    register_text_loaders();
}

// The header of an opened movie: its signature, version, length, and the file to read the rest
// from (the input itself or an inflater owned by the caller).
struct swf_header {
    bool ok = false;
    bool compressed = false;
    int version = 0;
    uint32_t file_length = 0;
};

// Reads the 8 bytes that are never compressed and leaves the file just after them, where the body
// starts. The fields are little-endian: 46 57 53 06 00 01 00 00 gives FWS, version 6, length 256.
// Fewer than 8 bytes leave ok false and version 0.
swf_header read_header(swf_file* in) {
    swf_header h;
    uint8_t b[8];
    if (in->read_bytes(b, 8) < 8)
        return h;
    uint32_t sig = b[0] | (b[1] << 8) | (b[2] << 16);
    h.version = b[3];
    // The top byte is made unsigned before the shift, since a value of 128 or more would not fit a
    // signed int.
    h.file_length = b[4] | (b[5] << 8) | (b[6] << 16) | (static_cast<uint32_t>(b[7]) << 24);
    h.compressed = sig == kSignatureCws;
    h.ok = sig == kSignatureFws || sig == kSignatureCws;
    return h;
}

// The end of the tag stream as a position in the file read from.
int stream_end(const swf_header& h, int start) {
    // The header's length counts its own 8 bytes, but positions in an inflater start after them. A
    // length of 1000 ends at 992 when compressed, and at 1016 when uncompressed and starting at
    // 16. The sum is 64-bit so that a length below 8 goes negative and is clamped to 0, which
    // leaves no tags to read, instead of wrapping.
    int64_t end = h.compressed ? static_cast<int64_t>(h.file_length) - 8
                               : static_cast<int64_t>(start) + h.file_length;
    return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(end, INT32_MAX)));
}

size_t inflate_limit(const swf_header& h) {
    // A length of 8 or less gives 0 rather than wrapping round; a claimed 300,000,000 is cut to
    // 268,435,456.
    return std::min<size_t>(kMaxInflated, h.file_length > 8 ? h.file_length - 8 : 0);
}

}  // namespace

std::vector<int>& map_character_id() {
    return s_map_character_id;
}

void register_movie_loaders() {
    register_tag_loader(kTagEnd, end_loader);
    register_tag_loader(24, null_loader);  // Protect
}

movie_def_impl::movie_def_impl() = default;

movie_def_impl::~movie_def_impl() {
    // The playlists hold bare pointers that add_execute_tag took over, so they are deleted here;
    // the other tables release their own entries.
    for (auto& frame : m_playlist) {
        for (execute_tag* t : frame) delete t;
    }
}

int movie_def_impl::get_width() const {
    // Sizes are in twips, 20 to a pixel, and a part of a pixel counts as a whole one: 11001 twips
    // give 551. probe() rounds to the nearest instead and gives 550.
    return static_cast<int>(std::ceil(m_frame_size.width() / 20.0f));
}
int movie_def_impl::get_height() const {
    return static_cast<int>(std::ceil(m_frame_size.height() / 20.0f));
}

void movie_def_impl::add_character(int id, character_def* c) {
    // A repeated id replaces the earlier definition and drops this table's reference to it.
    m_characters[id] = c;
}

character_def* movie_def_impl::get_character_def(int id) {
    auto it = m_characters.find(id);
    return it == m_characters.end() ? nullptr : it->second.get_ptr();
}

void movie_def_impl::add_bitmap_character(int id, bitmap_character_def* c) {
    m_bitmap_characters[id] = c;
    // The picture also goes into m_bitmap_list, which keeps it even if a later character with the
    // same id replaces this one in the map.
    add_bitmap_info(c->get_bitmap_info());
}

void movie_def_impl::add_font(int id, font* f) {
    m_fonts[id] = f;
}

font* movie_def_impl::get_font(int id) {
    auto it = m_fonts.find(id);
    return it == m_fonts.end() ? nullptr : it->second.get_ptr();
}

void movie_def_impl::set_jpeg_loader(jpeg::input* in) {
    // Ownership passes in either case: the first reader is kept, and a later one is deleted so
    // that it does not leak.
    if (m_jpeg_in) {
        delete in;  // set at most once
        return;
    }
    m_jpeg_in.reset(in);
}

void movie_definition_sub::set_jpeg_loader(jpeg::input* in) {
    // The caller has given the reader away, so a definition that does not keep it has to delete
    // it.
    delete in;
}

bitmap_character_def* movie_def_impl::get_bitmap_character(int id) {
    auto it = m_bitmap_characters.find(id);
    return it == m_bitmap_characters.end() ? nullptr : it->second.get_ptr();
}

void movie_def_impl::add_bitmap_info(bitmap_info* bi) {
    if (bi)
        m_bitmap_list.emplace_back(bi);
}

void movie_def_impl::add_execute_tag(execute_tag* t) {
    // Frames past the header's count (ffmpeg declares 0) grow the playlists.
    if (static_cast<size_t>(m_loading_frame) >= m_playlist.size()) {
        m_playlist.resize(m_loading_frame + 1);
    }
    // Actions gather under the frame still being loaded; ShowFrame closes it. Those read before
    // the first ShowFrame land in playlist 0.
    m_playlist[m_loading_frame].push_back(t);
}

const std::vector<execute_tag*>& movie_def_impl::get_playlist(int frame) const {
    // Static, so the reference returned for a frame out of range stays valid. References to real
    // playlists do not survive a resize during loading.
    static const std::vector<execute_tag*> kEmpty;
    if (frame < 0 || static_cast<size_t>(frame) >= m_playlist.size())
        return kEmpty;
    return m_playlist[frame];
}

// Fills the definition from the file's current position. False means a bad header, no render
// handler or a truncated tag of unknown type; data that merely ends early still returns true with
// what was read.
bool movie_def_impl::read(swf_file* file) {
    int start = file->get_position();
    swf_header h = read_header(file);
    m_version = h.version;
    if (!h.ok) {
        log_error("swfkit::movie_def_impl::read() -- file does not start with a SWF header!\n");
        return false;
    }
    log_msg("version = %d, file_length = %d\n", h.version, static_cast<int>(h.file_length));
    // Declared before the stream that reads through it, so it is destroyed after it.
    std::unique_ptr<swf_file> inflater;
    swf_file* src = file;
    if (h.compressed) {
        log_msg("file is compressed.\n");
        inflater.reset(zlib_adapter::make_inflater(file, inflate_limit(h)));
        src = inflater.get();
    }
    const int end = stream_end(h, h.compressed ? 0 : start);
    stream in(src);
    m_frame_size.read(&in);
    // An 8.8 fixed-point number: 7680 gives 30 frames per second.
    m_frame_rate = in.read_u16() / 256.0f;
    m_frame_count = in.read_u16();
    // Each declared frame gets a playlist up front, even if no action is ever added to it.
    m_playlist.resize(m_frame_count);

    bool ok = true;
    // Data that ends before the header's length (a cut file, an inflate error) ends reading.
    while (in.get_position() < end && in.get_position() < src->size()) {
        // Checked before each tag, so reading also stops if the handler goes away halfway.
        if (!get_render_handler()) {
            log_error("tolvan Render not ready [ERROR] (parse)\n");
            ok = false;
            break;
        }
        int tag_type = in.open_tag();
        log_msg("tag_type = %d\n", tag_type);
        if (tag_type == kTagShowFrame) {
            // Gives a frame without actions its own empty playlist too, so that playlist indexes
            // keep matching frame numbers.
            if (static_cast<size_t>(m_loading_frame) >= m_playlist.size()) {
                m_playlist.resize(m_loading_frame + 1);
            }
            m_loading_frame++;
        } else if (tag_type == kTagDefineBitsJpeg2 && get_replace_jpeg()) {
            // While replacement is switched on, this takes precedence over a loader registered for
            // the same tag.
            define_replace_jpeg2_loader(&in, tag_type, this);
        } else if (loader_function lf = get_tag_loader(tag_type)) {
            lf(&in, tag_type, this);
        } else {
            log_msg("*** no tag loader for type %d\n", tag_type);
            // An unknown tag is no error in itself: close_tag below ends it and reading goes on.
            // Only one that is cut short fails the read.
            if (in.is_tag_truncated()) {
                log_error("dump_tag_bytes [ERROR]\n");
                in.close_tag();
                ok = false;
                break;
            }
        }
        // Has to be worked out before close_tag ends the tag: end_loader reads nothing, so a gap
        // between position and tag end means the End tag has a body.
        bool non_empty_end = tag_type == kTagEnd && in.get_tag_end_position() != in.get_position();
        in.close_tag();
        if (non_empty_end) {
            log_error("error: End tag is not empty; stopping\n");
            break;
        }
        // An End tag ahead of the computed end stops reading, but what was loaded stands and the
        // result is still true.
        if (tag_type == kTagEnd && in.get_position() != end) {
            log_msg(
                "warning: hit stream-end tag, but not at the end of the file yet; stopping for "
                "safety\n");
            break;
        }
    }
    // The tables reader serves the tags of this read, so it goes before the stream and inflater
    // leave scope.
    m_jpeg_in.reset();
    return ok;
}

// Each call builds a separate root with its own sprite and play position; the definition is shared
// between them.
movie_root* movie_def_impl::create_instance() {
    movie_root* root = new movie_root(this);
    sprite_instance* root_sprite = new sprite_instance(this, root, nullptr, -1);
    root_sprite->m_name = "_root";
    root->set_root_movie(root_sprite);
    // This reference is the caller's, who has to drop it to free the root.
    root->add_ref();
    return root;
}

void movie_def_impl::generate_font_bitmaps() {
    std::vector<font*> owned;
    for (auto& [id, f] : m_fonts) {
        // A font listed here can belong to another movie; only this movie's own fonts get bitmaps
        // made. The bare pointers are good for the call because m_fonts still holds the fonts.
        if (f->get_owning_movie() == this)
            owned.push_back(f.get_ptr());
    }
    fontlib::generate_font_bitmaps(owned, this);
}

void movie_def_impl::print_sum_imfo() const {
    // The summary goes through log_error although nothing has failed.
    log_error("    character count = (%d)\n", static_cast<int>(m_characters.size()));
    log_error("    font count = (%d)\n", static_cast<int>(m_fonts.size()));
    int i = 0;
    for (const auto& [id, f] : m_fonts) {
        log_error("    font[%d] glyphs count = (%d)  texture_glyphs count = (%d)\n", i++,
                  f->get_glyph_count(), f->get_texture_glyph_count());
    }
    log_error("    bitmap count = (%d)\n", static_cast<int>(m_bitmap_characters.size()));
    log_error("    texture count = (%d)\n", textures_count_get());
    for (size_t i = 0; i < m_playlist.size(); i++) {
        log_error("    frame[%d] tag count = (%d)\n", static_cast<int>(i),
                  static_cast<int>(m_playlist[i].size()));
    }
}

namespace {

movie_def_impl* create_from(swf_file* in) {
    ensure_loaders();
    movie_def_impl* m = new movie_def_impl;
    m->read(in);
    // Comes after the read because the font table is filled by the tag loaders.
    if (is_bitmap_font_enable())
        m->generate_font_bitmaps();
    m->add_ref();
    return m;
}

// Runs first in both create functions, so even a creation that fails to open its data clears the
// state of the one before.
void reset_creation_state() {
    s_map_character_id.clear();
    textures_count_set(0);
}

}  // namespace

// Returns null when no opener is registered or the file cannot be opened. The file is closed on
// return, so nothing in the definition may read from it later.
movie_def_impl* create_movie(const char* path) {
    reset_creation_state();
    file_opener_callback opener = get_file_opener();
    if (!opener) {
        log_error(
            "error: no file opener function; can't create movie.  See "
            "swfkit::register_file_opener_callback\n");
        return nullptr;
    }
    std::unique_ptr<swf_file> in(opener(path));
    if (!in) {
        log_error("failed to open '%s'; can't create movie.\n", path ? path : "");
        return nullptr;
    }
    if (in->get_error()) {
        log_error("error: file opener can't open '%s'\n", path ? path : "");
        return nullptr;
    }
    return create_from(in.get());
}

// Works like create_movie on a block of memory, except that a failed open is not logged.
movie_def_impl* create_movie_mem(void* data, int len) {
    reset_creation_state();
    file_opener_callback_mem opener = get_file_opener_mem();
    if (!opener) {
        log_error(
            "error: no file opener function; can't create movie.  See "
            "swfkit::register_file_opener_callback\n");
        return nullptr;
    }
    std::unique_ptr<swf_file> in(opener(len, data));
    if (!in || in->get_error())
        return nullptr;
    return create_from(in.get());
}

namespace {

// Reads just the header fields, without loaders or a render handler. Each output pointer may be
// null. A bad header sets only the version, to 0, and leaves the other outputs as they were, so
// callers should test the version first. A null path keeps the failure out of the log.
void probe(swf_file* in, const char* path, int* version, int* width, int* height, float* frame_rate,
           int* frame_count) {
    swf_header h = read_header(in);
    if (!h.ok) {
        if (path) {
            log_error("error: get_movie_info(): file '%s' does not start with a SWF header!\n",
                      path);
        }
        if (version)
            *version = 0;
        return;
    }
    std::unique_ptr<swf_file> inflater;
    swf_file* src = in;
    if (h.compressed) {
        // The fields wanted lie at the very start, so a small limit spares inflating the whole
        // movie.
        inflater.reset(zlib_adapter::make_inflater(in, kProbeInflated));
        src = inflater.get();
    }
    stream s(src);
    rect r;
    r.read(&s);
    float rate = s.read_u16() / 256.0f;
    int count = s.read_u16();
    if (version)
        *version = h.version;
    if (width)
        *width = static_cast<int>((r.x_max - r.x_min) / 20 + 0.5f);
    if (height)
        *height = static_cast<int>((r.y_max - r.y_min) / 20 + 0.5f);
    if (frame_rate)
        *frame_rate = rate;
    if (frame_count)
        *frame_count = count;
}

}  // namespace

void get_movie_info(const char* path, int* version, int* width, int* height, float* frame_rate,
                    int* frame_count) {
    file_opener_callback opener = get_file_opener();
    if (!opener) {
        log_error("error: get_movie_info(): no file opener function registered\n");
        if (version)
            *version = 0;
        return;
    }
    std::unique_ptr<swf_file> in(opener(path));
    if (!in || in->get_error()) {
        log_error("error: get_movie_info(): can't open '%s'\n", path ? path : "");
        if (version)
            *version = 0;
        return;
    }
    // A null path becomes an empty one here, because probe() takes null to mean that it should not
    // log.
    probe(in.get(), path ? path : "", version, width, height, frame_rate, frame_count);
}

void get_movie_info_mem(void* data, int len, int* version, int* width, int* height,
                        float* frame_rate, int* frame_count) {
    file_opener_callback_mem opener = get_file_opener_mem();
    if (!opener) {
        log_error("error: get_movie_info(): no file opener function registered\n");
        if (version)
            *version = 0;
        return;
    }
    std::unique_ptr<swf_file> in(opener(len, data));
    if (!in || in->get_error()) {
        if (version)
            *version = 0;
        return;
    }
    probe(in.get(), nullptr, version, width, height, frame_rate, frame_count);
}

// Counts the top-level tags, the End tag included: a background tag, a ShowFrame and an End that
// closes the data give 3. Gives -1 when the data cannot be opened, has no SWF header, holds a
// truncated tag or has an End tag before the computed end. No loader runs and no creation state
// changes.
int count_movie_mem_tag(void* data, int len) {
    file_opener_callback_mem opener = get_file_opener_mem();
    if (!opener)
        return -1;
    std::unique_ptr<swf_file> in(opener(len, data));
    if (!in || in->get_error())
        return -1;
    swf_header h = read_header(in.get());
    if (!h.ok)
        return -1;
    std::unique_ptr<swf_file> inflater;
    swf_file* src = in.get();
    if (h.compressed) {
        inflater.reset(zlib_adapter::make_inflater(in.get(), inflate_limit(h)));
        src = inflater.get();
    }
    const int end = stream_end(h, h.compressed ? 0 : 0);
    stream s(src);
    rect r;
    r.read(&s);
    // The frame rate and frame count are read only to bring the stream to the first tag.
    s.read_u16();
    s.read_u16();
    int count = 0;
    while (s.get_position() < end) {
        int tag_type = s.open_tag();
        count++;
        if (s.is_tag_truncated())
            return -1;
        s.close_tag();
        if (tag_type == kTagEnd && s.get_position() != end)
            return -1;
    }
    return count;
}

void clear() {
    // Only the font library is cleared; the registered loaders, openers and switches stay in
    // force.
    fontlib::clear();
}

}  // namespace swfkit
