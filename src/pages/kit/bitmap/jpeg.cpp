// libjpeg's 6b interface: its default error_exit ends the process, so errors longjmp back here.
#include "pages/kit/bitmap/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "pages/kit/base/log.h"

namespace swfkit {
namespace jpeg {

namespace {

struct error_mgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void error_exit(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    log_error("jpeg: %s\n", text);
    longjmp(reinterpret_cast<error_mgr*>(cinfo->err)->jump, 1);
}

void output_message(j_common_ptr) {}  // warnings stay quiet

constexpr int kMaxTableStreams = 4;  // table-only streams accepted before the picture

bool size_ok(int64_t w, int64_t h) {
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
}

// Reads headers until a picture's (skipping table-only streams), then decodes it as RGB into
// *holder, which the caller frees when libjpeg jumps out (no destructor runs across longjmp).
image::rgb* decode(jpeg_decompress_struct* cinfo, int max_side, image::rgb** holder) {
    int header = JPEG_HEADER_TABLES_ONLY;
    for (int i = 0; i < kMaxTableStreams && header == JPEG_HEADER_TABLES_ONLY; i++) {
        header = jpeg_read_header(cinfo, FALSE);
    }
    if (header != JPEG_HEADER_OK) {
        log_error("jpeg: no picture in the data\n");
        return nullptr;
    }
    if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) {
        log_error("jpeg: CMYK pictures are not shown\n");
        return nullptr;
    }
    cinfo->out_color_space = JCS_RGB;
    if (max_side > 0) {
        unsigned side = std::max(cinfo->image_width, cinfo->image_height);
        cinfo->scale_num = 1;
        cinfo->scale_denom = 1;
        while (cinfo->scale_denom < 8 && (side + cinfo->scale_denom - 1) / cinfo->scale_denom >
                                             static_cast<unsigned>(max_side)) {
            cinfo->scale_denom *= 2;
        }
    }
    jpeg_calc_output_dimensions(cinfo);
    if (!size_ok(cinfo->output_width, cinfo->output_height)) {
        log_error("jpeg: picture of %u x %u refused\n", cinfo->output_width, cinfo->output_height);
        return nullptr;
    }
    jpeg_start_decompress(cinfo);
    *holder = image::create_rgb(static_cast<int>(cinfo->output_width),
                                static_cast<int>(cinfo->output_height));
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = (*holder)->scanline(static_cast<int>(cinfo->output_scanline));
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    image::rgb* im = *holder;
    *holder = nullptr;
    return im;
}

}  // namespace

struct input::impl {
    jpeg_decompress_struct cinfo;
    error_mgr err;
    image::rgb* holder = nullptr;
};

input::input() : m_impl(new impl) {}

input::~input() {
    jpeg_destroy_decompress(&m_impl->cinfo);
}

namespace {
// The tables of a JPEGTables tag into cinfo; false (logged) when there are none. No C++ object
// lives across the setjmp here.
bool read_tables(jpeg_decompress_struct* cinfo, error_mgr* err, const uint8_t* data, size_t len) {
    if (setjmp(err->jump))
        return false;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(len));
    if (jpeg_read_header(cinfo, FALSE) != JPEG_HEADER_TABLES_ONLY) {
        log_error("jpeg: JPEGTables holds no tables\n");
        return false;
    }
    return true;
}
}  // namespace

input* input::create_swf_jpeg2_header_only(const uint8_t* data, size_t len) {
    if (!data || len == 0) {
        log_error("jpeg: empty JPEGTables\n");
        return nullptr;
    }
    input* in = new input;
    impl* p = in->m_impl.get();
    p->cinfo.err = jpeg_std_error(&p->err.pub);
    p->err.pub.error_exit = error_exit;
    p->err.pub.output_message = output_message;
    jpeg_create_decompress(&p->cinfo);
    if (!read_tables(&p->cinfo, &p->err, data, len)) {
        delete in;
        return nullptr;
    }
    return in;
}

image::rgb* input::read_image(const uint8_t* data, size_t len) {
    impl* p = m_impl.get();
    if (!data || len == 0)
        return nullptr;
    if (setjmp(p->err.jump)) {
        delete p->holder;
        p->holder = nullptr;
        jpeg_abort_decompress(&p->cinfo);  // the tables stay for the next picture
        return nullptr;
    }
    jpeg_mem_src(&p->cinfo, data, static_cast<unsigned long>(len));
    image::rgb* im = decode(&p->cinfo, 0, &p->holder);
    if (!im)
        jpeg_abort_decompress(&p->cinfo);
    return im;
}

image::rgb* read_jpeg(const uint8_t* data, size_t len, int max_side) {
    if (!data || len == 0)
        return nullptr;
    jpeg_decompress_struct cinfo;
    error_mgr err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = error_exit;
    err.pub.output_message = output_message;
    jpeg_create_decompress(&cinfo);
    static image::rgb* s_holder = nullptr;  // drawing thread only, like the rest of the kit
    if (setjmp(err.jump)) {
        delete s_holder;
        s_holder = nullptr;
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(len));
    image::rgb* im = decode(&cinfo, max_side, &s_holder);
    jpeg_destroy_decompress(&cinfo);
    return im;
}

}  // namespace jpeg
}  // namespace swfkit
