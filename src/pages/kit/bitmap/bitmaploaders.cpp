#include "pages/kit/bitmap/bitmaploaders.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "pages/kit/base/image.h"
#include "pages/kit/base/log.h"
#include "pages/kit/bitmap/jpeg.h"
#include "pages/kit/geom/stream.h"
#include "pages/kit/movie/characterdef.h"
#include "pages/kit/movie/kit.h"
#include "pages/kit/movie/loaders.h"
#include "pages/kit/movie/moviedefimpl.h"
#include "pages/kit/render/renderhandler.h"

namespace swfkit {

#include "pages/kit/bitmap/blankswf.inc"
const int g_BlankSwfSize = sizeof(g_BlankSwf);

namespace {

void* s_replace_jpeg = nullptr;
int s_replace_jpeg_len = 0;
int s_replace_jpeg_cx = 0;
int s_replace_jpeg_cy = 0;

// The rest of the current tag.
std::vector<uint8_t> rest_of_tag(stream* in) {
    int n = std::max(0, in->get_tag_end_position() - in->get_position());
    std::vector<uint8_t> b(static_cast<size_t>(n));
    in->read_bytes(b.data(), n);
    return b;
}

void add_bitmap(movie_definition_sub* m, int id, bitmap_info* bi) {
    m->add_bitmap_character(id, new bitmap_character_def(bi));
}

void add_rgb(movie_definition_sub* m, int id, image::rgb* im) {
    std::unique_ptr<image::rgb> keep(im);
    add_bitmap(m, id, render::create_bitmap_info_rgb(im));
}

void add_rgba(movie_definition_sub* m, int id, image::rgba* im) {
    std::unique_ptr<image::rgba> keep(im);
    add_bitmap(m, id, render::create_bitmap_info_rgba(im));
}

bool lossless_size_ok(int w, int h) {
    return w > 0 && h > 0 && w <= jpeg::kMaxSide && h <= jpeg::kMaxSide &&
           int64_t(w) * h <= jpeg::kMaxPixels;
}

// SWF stores DefineBitsLossless2 colours premultiplied by alpha.
uint8_t unpremultiply(uint8_t c, uint8_t a) {
    if (a == 0)
        return 0;
    return static_cast<uint8_t>(std::min(255, c * 255 / a));
}

void jpeg_tables_loader(stream* in, int, movie_definition_sub* m) {
    std::vector<uint8_t> b = rest_of_tag(in);
    m->set_jpeg_loader(jpeg::input::create_swf_jpeg2_header_only(b.data(), b.size()));
}

void define_bits_jpeg_loader(stream* in, int, movie_definition_sub* m) {
    int id = in->read_u16();
    jpeg::input* tables = m->get_jpeg_loader();
    if (!tables) {
        log_error("define_bits_jpeg_loader: charid = %d has no JPEGTables; skipped\n", id);
        return;
    }
    std::vector<uint8_t> b = rest_of_tag(in);
    image::rgb* im = tables->read_image(b.data(), b.size());
    if (!im) {
        log_error("define_bits_jpeg_loader: charid = %d cannot be decoded; skipped\n", id);
        return;
    }
    add_rgb(m, id, im);
}

void define_bits_jpeg2_loader(stream* in, int, movie_definition_sub* m) {
    int id = in->read_u16();
    log_msg("define_bits_jpeg2_loader: charid = %d pos = 0x%x\n", id, in->get_position());
    std::vector<uint8_t> b = rest_of_tag(in);
    image::rgb* im = jpeg::read_jpeg(b.data(), b.size());
    if (!im) {
        log_error("define_bits_jpeg2_loader: charid = %d cannot be decoded; skipped\n", id);
        return;
    }
    add_rgb(m, id, im);
}

void define_bits_jpeg3_loader(stream* in, int, movie_definition_sub* m) {
    int id = in->read_u16();
    log_msg("define_bits_jpeg3_loader: charid = %d pos = 0x%x\n", id, in->get_position());
    uint32_t jpeg_len = in->read_u32();
    int64_t left = int64_t(in->get_tag_end_position()) - in->get_position();
    if (jpeg_len > left) {
        log_error("define_bits_jpeg3_loader: charid = %d JPEG length %u passes the tag; skipped\n",
                  id, jpeg_len);
        return;
    }
    std::vector<uint8_t> jpeg_bytes(jpeg_len);
    in->read_bytes(jpeg_bytes.data(), static_cast<int>(jpeg_len));
    std::unique_ptr<image::rgb> rgb(jpeg::read_jpeg(jpeg_bytes.data(), jpeg_bytes.size()));
    if (!rgb) {
        log_error("define_bits_jpeg3_loader: charid = %d cannot be decoded; skipped\n", id);
        return;
    }
    const int w = rgb->m_width, h = rgb->m_height;
    std::vector<uint8_t> alpha(static_cast<size_t>(w) * h);
    if (!inflate_wrapper(in, alpha.data(), static_cast<int>(alpha.size()))) {
        log_error("define_bits_jpeg3_loader: charid = %d alpha does not fit %d x %d; skipped\n", id,
                  w, h);
        return;
    }
    image::rgba* im = image::create_rgba(w, h);
    for (int y = 0; y < h; y++) {
        const uint8_t* src = rgb->scanline(y);
        for (int x = 0; x < w; x++) {
            im->set_pixel(x, y, src[3 * x], src[3 * x + 1], src[3 * x + 2],
                          alpha[static_cast<size_t>(y) * w + x]);
        }
    }
    add_rgba(m, id, im);
}

void define_bits_lossless_2_loader(stream* in, int tag_type, movie_definition_sub* m) {
    int id = in->read_u16();
    std::vector<int>& seen = map_character_id();
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) {
        log_error("error: define_bits_lossless_2_loader character_id repeat !!!\n");
    } else {
        seen.push_back(id);
    }
    int format = in->read_u8();
    int w = in->read_u16();
    int h = in->read_u16();
    log_msg("dbl2l: tag_type = %d, id = %d, fmt = %d, w = %d, h = %d\n", tag_type, id, format, w,
            h);
    const bool alpha = tag_type == 36;
    if (!lossless_size_ok(w, h)) {
        log_error("dbl2l: id = %d, %d x %d refused\n", id, w, h);
        return;
    }
    if (!(format == 3 || format == 5 || (format == 4 && !alpha))) {
        log_error("dbl2l: id = %d, format %d not shown\n", id, format);
        return;
    }
    const int bpp = format == 3 ? 1 : (format == 4 ? 2 : 4);
    const int colours = format == 3 ? in->read_u8() + 1 : 0;
    const int table_bytes = colours * (alpha ? 4 : 3);
    const size_t pitch = (static_cast<size_t>(w) * bpp + 3) & ~size_t(3);
    const size_t need = table_bytes + pitch * h;
    std::vector<uint8_t> data(need);
    if (!inflate_wrapper(in, data.data(), static_cast<int>(need))) {
        log_error("dbl2l: id = %d, compressed data short or corrupt; skipped\n", id);
        return;
    }
    std::unique_ptr<image::rgba> rgba(alpha ? image::create_rgba(w, h) : nullptr);
    std::unique_ptr<image::rgb> rgb(alpha ? nullptr : image::create_rgb(w, h));
    auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        if (alpha) {
            rgba->set_pixel(x, y, r, g, b, a);
        } else {
            uint8_t* p = rgb->scanline(y) + 3 * x;
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    };
    const uint8_t* rows = data.data() + table_bytes;
    for (int y = 0; y < h; y++) {
        const uint8_t* row = rows + pitch * y;
        for (int x = 0; x < w; x++) {
            if (format == 3) {
                int i = row[x];
                if (i >= colours) {
                    put(x, y, 0, 0, 0, alpha ? 0 : 255);  // past the table: (transparent) black
                } else if (alpha) {
                    const uint8_t* c = data.data() + 4 * i;
                    put(x, y, unpremultiply(c[0], c[3]), unpremultiply(c[1], c[3]),
                        unpremultiply(c[2], c[3]), c[3]);
                } else {
                    const uint8_t* c = data.data() + 3 * i;
                    put(x, y, c[0], c[1], c[2], 255);
                }
            } else if (format == 4) {
                int v = row[2 * x] | (row[2 * x + 1] << 8);
                put(x, y, uint8_t((v >> 11) << 3), uint8_t(((v >> 5) & 0x3F) << 2),
                    uint8_t((v & 0x1F) << 3), 255);
            } else {
                const uint8_t* p = row + 4 * x;
                if (alpha) {
                    put(x, y, unpremultiply(p[1], p[0]), unpremultiply(p[2], p[0]),
                        unpremultiply(p[3], p[0]), p[0]);
                } else {
                    put(x, y, p[1], p[2], p[3], 255);
                }
            }
        }
    }
    if (alpha) {
        add_rgba(m, id, rgba.release());
    } else {
        add_rgb(m, id, rgb.release());
    }
}

}  // namespace

void register_bitmap_loaders() {
    register_tag_loader(8, jpeg_tables_loader);
    register_tag_loader(6, define_bits_jpeg_loader);
    register_tag_loader(21, define_bits_jpeg2_loader);
    register_tag_loader(35, define_bits_jpeg3_loader);
    register_tag_loader(20, define_bits_lossless_2_loader);
    register_tag_loader(36, define_bits_lossless_2_loader);
}

void set_replace_jpeg(void* data, int len) {
    s_replace_jpeg = len > 0 ? data : nullptr;
    s_replace_jpeg_len = s_replace_jpeg ? len : 0;
    if (!s_replace_jpeg)
        s_replace_jpeg_cx = s_replace_jpeg_cy = 0;
}
void* get_replace_jpeg() {
    return s_replace_jpeg;
}
int get_replace_jpeg_len() {
    return s_replace_jpeg_len;
}
int get_replace_jpeg_Cx() {
    return s_replace_jpeg_cx;
}
int get_replace_jpeg_Cy() {
    return s_replace_jpeg_cy;
}
void get_replace_jpeg_size(int cx, int cy) {
    s_replace_jpeg_cx = cx;
    s_replace_jpeg_cy = cy;
}

bool inflate_wrapper(stream* in, void* buffer, int bytes) {
    const int start = in->get_position();
    std::vector<uint8_t> src = rest_of_tag(in);
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    // inflateInit of the installed zlib (the old call named version "1.2.5").
    int rc = inflateInit(&zs);
    if (rc != Z_OK) {
        log_error("error: inflate_wrapper() inflateInit() returned %d\n", rc);
        in->set_position(start);
        return false;
    }
    zs.next_in = src.data();
    zs.avail_in = static_cast<uInt>(src.size());
    zs.next_out = static_cast<Bytef*>(buffer);
    zs.avail_out = static_cast<uInt>(std::max(bytes, 0));
    rc = inflate(&zs, Z_FINISH);
    bool ok = zs.avail_out == 0 && (rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR);
    if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) {
        log_error("error: inflate_wrapper() inflate() returned %d\n", rc);
    }
    // The reader stands right after what zlib consumed.
    in->set_position(start + static_cast<int>(zs.total_in));
    int end_rc = inflateEnd(&zs);
    if (end_rc != Z_OK) {
        log_error("error: inflate_wrapper() inflateEnd() return %d\n", end_rc);
        return false;
    }
    return ok;
}

void define_replace_jpeg2_loader(stream* in, int, movie_definition_sub* m) {
    int id = in->read_u16();
    log_msg("define_bits_jpeg2_loader: charid = %d pos = 0x%x\n", id, in->get_position());
    // The tag's own picture is never shown: the tag's end moves past it.
    const uint8_t* data = static_cast<const uint8_t*>(get_replace_jpeg());
    image::rgb* im =
        jpeg::read_jpeg(data, static_cast<size_t>(get_replace_jpeg_len()), kMaxPageSide);
    if (!im) {
        log_error("define_replace_jpeg2_loader: the page's JPEG cannot be decoded\n");
        return;
    }
    const int w = im->m_width, h = im->m_height;
    if (movie_def_impl* def = dynamic_cast<movie_def_impl*>(m)) {
        rect r;
        r.x_max = static_cast<float>(w * 20 / 2.5);
        r.y_max = static_cast<float>(h * 20 / 2.5);
        def->set_frame_rect(r);
    }
    get_replace_jpeg_size(w * 20, h * 20);
    add_rgb(m, id, im);
}

}  // namespace swfkit
