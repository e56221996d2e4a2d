#include "app/kit/view/glview.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES/gl.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/kit/log.h"
#include "app/kit/loop/runloop.h"

namespace mx {

namespace {

// One display for the process, kept open (closing it at exit only makes leak reports).
EGLDisplay eglDisplayOnce() {
    static EGLDisplay d = [] {
        EGLDisplay dpy = EGL_NO_DISPLAY;
        auto getPlatform = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatform)
            dpy = getPlatform(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr)) {
            MXA_ERROR("GlView: no EGL display");
            return EGL_NO_DISPLAY;
        }
        eglBindAPI(EGL_OPENGL_ES_API);
        return dpy;
    }();
    return d;
}

EGLConfig config() {
    static EGLConfig c = [] {
        const EGLint attrs[] = {EGL_SURFACE_TYPE,
                                EGL_PBUFFER_BIT,
                                EGL_RENDERABLE_TYPE,
                                EGL_OPENGL_ES_BIT,
                                EGL_RED_SIZE,
                                8,
                                EGL_GREEN_SIZE,
                                8,
                                EGL_BLUE_SIZE,
                                8,
                                EGL_ALPHA_SIZE,
                                8,
                                EGL_DEPTH_SIZE,
                                16,
                                EGL_STENCIL_SIZE,
                                8,
                                EGL_NONE};
        EGLConfig chosen = nullptr;
        EGLint n = 0;
        if (eglDisplayOnce() == EGL_NO_DISPLAY ||
            !eglChooseConfig(eglDisplayOnce(), attrs, &chosen, 1, &n) || n < 1)
            return static_cast<EGLConfig>(nullptr);
        return chosen;
    }();
    return c;
}

}  // namespace

GlView::GlView(const Rect& frame) : View(frame) {
    if (!config())
        return;
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint ctx[] = {EGL_CONTEXT_CLIENT_VERSION, 1, EGL_NONE};
    m_context = eglCreateContext(eglDisplayOnce(), config(), EGL_NO_CONTEXT, ctx);
    if (m_context == EGL_NO_CONTEXT) {
        m_context = nullptr;
        MXA_ERROR("GlView: no GL ES 1 context");
        return;
    }
    makeSurface();
}

GlView::~GlView() {
    if (m_context) {
        eglMakeCurrent(eglDisplayOnce(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (m_surface)
            eglDestroySurface(eglDisplayOnce(), m_surface);
        eglDestroyContext(eglDisplayOnce(), m_context);
    }
}

void GlView::makeSurface() {
    const int w = std::max(1, static_cast<int>(std::ceil(frame().size.width * Screen::scale())));
    const int h = std::max(1, static_cast<int>(std::ceil(frame().size.height * Screen::scale())));
    if (m_surface && w == m_pixelWidth && h == m_pixelHeight)
        return;
    if (m_surface) {
        eglMakeCurrent(eglDisplayOnce(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroySurface(eglDisplayOnce(), m_surface);
    }
    const EGLint attrs[] = {EGL_WIDTH, std::min(w, Image::kMaxSide), EGL_HEIGHT,
                            std::min(h, Image::kMaxSide), EGL_NONE};
    m_surface = eglCreatePbufferSurface(eglDisplayOnce(), config(), attrs);
    m_pixelWidth = w;
    m_pixelHeight = h;
}

bool GlView::makeCurrent() {
    if (!m_context)
        return false;
    makeSurface();
    return eglMakeCurrent(eglDisplayOnce(), m_surface, m_surface, m_context) == EGL_TRUE;
}

void GlView::displayNow() {
    if (!makeCurrent())
        return;
    glViewport(0, 0, m_pixelWidth, m_pixelHeight);
    if (m_delegate)
        m_delegate->glkViewDrawInRect(*this, bounds());
    glFinish();
    // Read back bottom-up; the picture is top row first, Cairo's byte order.
    std::vector<unsigned char> rgba(static_cast<size_t>(m_pixelWidth) * m_pixelHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, m_pixelWidth, m_pixelHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    Image img = Image::blank(frame().size, Screen::scale());
    if (img.empty() || img.pixelWidth() != m_pixelWidth || img.pixelHeight() != m_pixelHeight)
        return;
    cairo_surface_flush(img.surface());
    unsigned char* out = cairo_image_surface_get_data(img.surface());
    const int stride = cairo_image_surface_get_stride(img.surface());
    for (int y = 0; y < m_pixelHeight; ++y) {
        const unsigned char* src =
            &rgba[static_cast<size_t>(m_pixelHeight - 1 - y) * m_pixelWidth * 4];
        uint32_t* dst = reinterpret_cast<uint32_t*>(out + static_cast<size_t>(y) * stride);
        for (int x = 0; x < m_pixelWidth; ++x) {
            const unsigned a = src[x * 4 + 3];
            // Premultiplied, as Cairo keeps it.
            const unsigned r = src[x * 4] * a / 255, g = src[x * 4 + 1] * a / 255,
                           b = src[x * 4 + 2] * a / 255;
            dst[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(img.surface());
    m_content = img;
}

void GlView::draw(cairo_t* cr) {
    if (m_background.alpha > 0) {
        setSourceColor(cr, m_background);
        cairo_paint(cr);
    }
    m_content.drawInRect(cr, bounds());
}

}  // namespace mx
