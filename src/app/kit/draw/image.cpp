/*
 * Decodes PNG and JPEG bytes into Cairo surfaces, draws them scaled, and keeps a stack of
 * off-screen contexts. Surfaces enter an Image through adopt, which takes over one reference and
 * turns a null or failed surface into an empty image, so decoders can simply return null. The side
 * limit is checked before pixels are allocated. Each context pushed is later popped, its surface
 * either released or handed over to an Image.
 */
#include "app/kit/draw/image.h"

#include <jpeglib.h>
#include <setjmp.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/kit/log.h"
#include "app/kit/loop/runloop.h"
#include "app/kit/store/files.h"

namespace mx {

namespace {

constexpr size_t kMaxFileBytes = 64u << 20;  // a picture file, capped before reading

double g_screenScale = 1;

std::shared_ptr<cairo_surface_t> share(cairo_surface_t* s) {
    // Cairo reports failure with a non-null surface in an error state, so the status is tested as
    // well as the pointer. Such a surface is released here because the caller has already given up
    // its reference.
    if (!s || cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        if (s)
            cairo_surface_destroy(s);
        return nullptr;
    }
    return std::shared_ptr<cairo_surface_t>(s, &cairo_surface_destroy);
}

uint32_t be32(const unsigned char* p) {
    // Each byte is widened before shifting, so a high first byte can't overflow a signed int.
    // Bytes 00 00 01 00 give 256.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

struct PngReader {
    const std::string* bytes;
    size_t at;
    static cairo_status_t read(void* closure, unsigned char* data, unsigned int length) {
        PngReader* r = static_cast<PngReader*>(closure);
        // The position never passes the size, so the subtraction can't wrap; a short remainder is
        // an error, not a partial read.
        if (r->bytes->size() - r->at < length)
            return CAIRO_STATUS_READ_ERROR;
        memcpy(data, r->bytes->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
    }
};

cairo_surface_t* decodePng(const std::string& bytes) {
    // The size from the header (IHDR right after the signature) before any decoding.
    if (bytes.size() < 33 || memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const uint32_t w = be32(p + 16), h = be32(p + 20);
    if (w == 0 || h == 0 || w > Image::kMaxSide || h > Image::kMaxSide)
        return nullptr;
    PngReader r{&bytes, 0};
    return cairo_image_surface_create_from_png_stream(&PngReader::read, &r);
}

struct JpegError {
    // Must stay the first member: exit gets a pointer to mgr and casts it back to the whole
    // JpegError.
    jpeg_error_mgr mgr;
    jmp_buf jump;
    static void exit(j_common_ptr info) {
        // libjpeg requires that error_exit doesn't return, so control jumps back to the setjmp in
        // decodeJpeg.
        longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
    }
    static void quiet(j_common_ptr) {}
};

cairo_surface_t* decodeJpeg(const std::string& bytes) {
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = &JpegError::exit;
    err.mgr.output_message = &JpegError::quiet;
    // Volatile because it changes between setjmp and a possible longjmp; otherwise its value after
    // the jump would be indeterminate and the cleanup could miss the surface.
    cairo_surface_t* volatile surface = nullptr;
    // Set before the first libjpeg call that can fail, as the jump needs a live target.
    if (setjmp(err.jump)) {
        // libjpeg's errors come back here.
        jpeg_destroy_decompress(&info);
        if (surface)
            cairo_surface_destroy(surface);
        return nullptr;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    // Tables-only streams (an SWF's JPEG tables) come first: skip to the image.
    int rc = jpeg_read_header(&info, FALSE);
    // The first call passes FALSE so that a tables-only stream is reported instead of raised as an
    // error; the second passes TRUE, since an image must follow. The tables already read stay in
    // info.
    if (rc == JPEG_HEADER_TABLES_ONLY)
        rc = jpeg_read_header(&info, TRUE);
    if (rc != JPEG_HEADER_OK || info.image_width == 0 || info.image_height == 0 ||
        info.image_width > static_cast<unsigned>(Image::kMaxSide) ||
        info.image_height > static_cast<unsigned>(Image::kMaxSide)) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    // libjpeg-turbo writes Cairo's native ARGB32 (BGRA in memory) directly.
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    // RGB24 has the same four-byte pixels as ARGB32 but ignores the alpha byte, which suits JPEG's
    // opaque pictures. The surface is stored before any row is read, so an error midway releases
    // it.
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(info.output_width),
                                         static_cast<int>(info.output_height));
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    cairo_surface_flush(surface);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row =
            data + static_cast<size_t>(info.output_scanline) * static_cast<size_t>(stride);
        // Each call advances output_scanline, which both ends the loop and picks the next row.
        // Rows are placed by Cairo's stride, which may exceed width times 4.
        jpeg_read_scanlines(&info, &row, 1);
    }
    // Cairo must be told that the pixels were changed behind its back.
    cairo_surface_mark_dirty(surface);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return surface;
}

// An entry owns one reference to the surface and one to the cairo_t.
struct Context {
    cairo_surface_t* surface;
    cairo_t* cr;
    double scale;
};

std::vector<Context>& contexts() {
    static auto* list = new std::vector<Context>();
    return *list;
}

}  // namespace

Image Image::adopt(cairo_surface_t* surface, double scale) {
    Image img;
    img.m_surface = share(surface);
    img.m_scale = scale > 0 ? scale : 1;
    return img;
}

Image Image::blank(Size size, double scale) {
    if (scale <= 0)
        scale = 1;
    // Rounded up so that a partial pixel is still covered: 10.2 points at scale 2 are 20.4, hence
    // 21 pixels.
    const double w = std::ceil(size.width * scale), h = std::ceil(size.height * scale);
    // Written as a negated test so that NaN, which fails every comparison, is refused too. It has
    // to precede the casts to int.
    if (!(w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide))
        return Image();
    return adopt(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h)),
        scale);
}

Image Image::fromData(const std::string& bytes, double scale) {
    cairo_surface_t* s = nullptr;
    // The leading bytes decide the format, not a file name; anything else leaves s null and gives
    // an empty image.
    if (bytes.size() >= 8 && memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
        s = decodePng(bytes);
    else if (bytes.size() >= 3 && memcmp(bytes.data(), "\xFF\xD8\xFF", 3) == 0)
        s = decodeJpeg(bytes);
    return adopt(s, scale);
}

Image Image::fromFile(const std::string& path) {
    auto bytes = readFileCapped(path, kMaxFileBytes);
    if (!bytes)
        return Image();
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const bool twice = stem.size() > 3 && stem.compare(stem.size() - 3, 3, "@2x") == 0;
    return fromData(*bytes, twice ? 2 : 1);
}

int Image::pixelWidth() const {
    return m_surface ? cairo_image_surface_get_width(m_surface.get()) : 0;
}
int Image::pixelHeight() const {
    return m_surface ? cairo_image_surface_get_height(m_surface.get()) : 0;
}
Size Image::size() const {
    // 100 pixels at scale 2 are 50 points; an empty image gives 0 by 0.
    return {pixelWidth() / m_scale, pixelHeight() / m_scale};
}

bool Image::writePng(const std::string& path) const {
    return m_surface &&
           cairo_surface_write_to_png(m_surface.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

void Image::drawInRect(cairo_t* cr, const Rect& rect) const {
    // Zero sizes are turned away because a zero scale would put the cairo_t into an error state
    // that lasts beyond this call.
    if (!m_surface || !cr || pixelWidth() == 0 || pixelHeight() == 0 || rect.size.width == 0 ||
        rect.size.height == 0)
        return;
    cairo_save(cr);
    cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    // cairo_paint fills the whole clip and a padded source has no end, so without the clip the
    // edge pixels would smear over the rest of the target.
    cairo_clip(cr);
    cairo_translate(cr, rect.origin.x, rect.origin.y);
    // From here one source unit is one picture pixel: 100 pixels into a width of 50 give a factor
    // of 0.5.
    cairo_scale(cr, rect.size.width / pixelWidth(), rect.size.height / pixelHeight());
    cairo_set_source_surface(cr, m_surface.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    // Padding keeps scaled edges from fading; a picture drawn 1:1 needs none (and blits).
    const bool oneToOne = rect.size.width == pixelWidth() && rect.size.height == pixelHeight();
    cairo_pattern_set_extend(cairo_get_source(cr), oneToOne ? CAIRO_EXTEND_NONE : CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
}

void Image::drawAtPoint(cairo_t* cr, const Point& p) const {
    const Size s = size();
    // The size is in points, so a 100-pixel picture at scale 2 covers 50 units, which a context at
    // scale 2 maps back to 100 pixels.
    drawInRect(cr, {p, s});
}

double Screen::scale() {
    return g_screenScale;
}
void Screen::setScale(double scale) {
    if (scale > 0)
        g_screenScale = scale;
}

void beginImageContext(Size size, bool opaque, double scale) {
    MXA_ASSERT_MAIN_RETURN();
    if (scale <= 0)
        scale = Screen::scale();
    double w = std::ceil(size.width * scale), h = std::ceil(size.height * scale);
    // An unusable size still pushes a context, so the caller's matching end call doesn't pop an
    // outer one.
    if (!(w >= 1 && h >= 1 && w <= Image::kMaxSide && h <= Image::kMaxSide))
        w = h = 1;  // an empty context still draws (into nothing worth keeping)
    cairo_surface_t* s =
        cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                   static_cast<int>(w), static_cast<int>(h));
    cairo_t* cr = cairo_create(s);
    // Lets callers draw in points while the surface holds size times scale pixels.
    cairo_scale(cr, scale, scale);
    contexts().push_back({s, cr, scale});
}

cairo_t* currentContext() {
    MXA_ASSERT_MAIN_RETURN(nullptr);
    return contexts().empty() ? nullptr : contexts().back().cr;
}

Image imageFromCurrentImageContext() {
    MXA_ASSERT_MAIN_RETURN(Image());
    if (contexts().empty())
        return Image();
    const Context& c = contexts().back();
    cairo_surface_flush(c.surface);
    // A copy: the context may go on drawing.
    cairo_surface_t* copy = cairo_image_surface_create(cairo_image_surface_get_format(c.surface),
                                                       cairo_image_surface_get_width(c.surface),
                                                       cairo_image_surface_get_height(c.surface));
    cairo_t* cr = cairo_create(copy);
    // SOURCE copies pixels with their alpha instead of blending them. The new cairo_t has no
    // scale, so the copy is pixel for pixel.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, c.surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    return Image::adopt(copy, c.scale);
}

void endImageContext() {
    MXA_ASSERT_MAIN_RETURN();
    if (contexts().empty())
        return;
    // Once popped, the enclosing context, if there is one, is current again.
    Context c = contexts().back();
    contexts().pop_back();
    cairo_destroy(c.cr);
    cairo_surface_destroy(c.surface);
}

Image imageByEndingImageContext() {
    MXA_ASSERT_MAIN_RETURN(Image());
    if (contexts().empty())
        return Image();
    const Context c = contexts().back();
    contexts().pop_back();
    cairo_surface_flush(c.surface);
    cairo_destroy(c.cr);
    // Only the cairo_t is destroyed; the stack's surface reference passes to the image, so it must
    // not be released here.
    return Image::adopt(c.surface, c.scale);
}

void setSourceColor(cairo_t* cr, const Color& color) {
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
}

}  // namespace mx
