/*
 * Draws one SWF page into an off-screen EGL pbuffer with GL ES 1 and keeps the last picture in
 * memory as RGBA rows, top row first. The constructor prepares config and context; Open then
 * builds the page on a 1 x 1 surface, learns its size and moves the context to a surface of that
 * size. GotoStep and Run advance the page, and each redraw goes through Frame, which refills the
 * pixels that WritePng saves. Set-up and opening report failure through a text in m_error. The EGL
 * display is shared by all objects of the process.
 */
#include "swfshot/pageshot.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "hostoutput.h"

namespace {

constexpr int kPageId = 1;
constexpr int kMaxTicks = 10000;  // a page that never stops its timer still ends
// Bounds the memory of a picture: at 8192 x 8192 each of the two buffers in Frame takes 256 MiB.
constexpr int kMaxSide = 8192;

// One display for the process, never terminated (Mesa keeps its allocations reachable).
EGLDisplay Display() {
    // The initializer runs once, at the first call, and a failure is kept as well: later calls get
    // the same EGL_NO_DISPLAY. The variable below is set without overwriting, so a value from the
    // environment wins.
    static EGLDisplay display = [] {
        // llvmpipe on the calling thread: pictures are the same from run to run and program
        // to program.
        setenv("LP_NUM_THREADS", "0", 0);
        // The surfaceless platform needs no window system. Its entry point is an EGL extension, so
        // it is looked up at run time.
        auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        EGLDisplay d = EGL_NO_DISPLAY;
        if (get_platform_display)
            d = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d != EGL_NO_DISPLAY && !eglInitialize(d, nullptr, nullptr))
            d = EGL_NO_DISPLAY;
        return d;
    }();
    return display;
}

}  // namespace

// Does not throw: on failure m_context stays unset and m_error says why, and Open then returns
// false.
PageShot::PageShot() {
    EGLDisplay d = Display();
    if (d == EGL_NO_DISPLAY) {
        m_error = "no EGL display";
        return;
    }
    const EGLint attribs[] = {EGL_SURFACE_TYPE,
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
    EGLConfig config;
    EGLint n = 0;
    // The call can succeed and still find no matching config, so the count is tested too.
    if (!eglChooseConfig(d, attribs, &config, 1, &n) || n < 1) {
        m_error = "no EGL config with a pbuffer, GL ES 1 and a stencil";
        return;
    }
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 1, EGL_NONE};
    EGLContext c = eglCreateContext(d, config, EGL_NO_CONTEXT, context_attribs);
    if (c == EGL_NO_CONTEXT) {
        m_error = "no GL ES 1 context";
        return;
    }
    // Stored once everything has worked, so a set m_context means that the config is valid as
    // well.
    m_config = config;
    m_context = c;
}

// The order matters: the player goes first, while its context is current. The context is then
// released, because EGL puts off destroying one that is still current, and the surface follows
// when nothing draws to it.
PageShot::~PageShot() {
    EGLDisplay d = Display();
    if (m_player) {
        MakeCurrent();  // the page's textures go with the context that made them
        DestorySwfPlayer(m_player);
    }
    if (m_context) {
        eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(d, static_cast<EGLContext>(m_context));
    }
    if (m_surface)
        eglDestroySurface(d, static_cast<EGLSurface>(m_surface));
}

// A pbuffer's size is fixed when it is made, so a new size needs a new surface. The old one is
// destroyed after the switch has worked; on failure it stays in place with its width and height.
bool PageShot::MakeSurface(int width, int height) {
    EGLDisplay d = Display();
    const EGLint attribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface s = eglCreatePbufferSurface(d, static_cast<EGLConfig>(m_config), attribs);
    if (s == EGL_NO_SURFACE) {
        m_error = "no pbuffer of " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    // The context (and the page's textures) move to the new surface.
    if (!eglMakeCurrent(d, s, s, static_cast<EGLContext>(m_context))) {
        eglDestroySurface(d, s);
        m_error = "cannot make the context current";
        return false;
    }
    if (m_surface)
        eglDestroySurface(d, static_cast<EGLSurface>(m_surface));
    m_surface = s;
    m_width = width;
    m_height = height;
    return true;
}

// GL calls go to whatever context is current on the thread, so with several PageShot objects each
// must select its own before its player draws. Does nothing before the first surface exists.
void PageShot::MakeCurrent() {
    if (m_surface) {
        eglMakeCurrent(Display(), static_cast<EGLSurface>(m_surface),
                       static_cast<EGLSurface>(m_surface), static_cast<EGLContext>(m_context));
    }
}

// An object opens one page in its life. A width or height of 0 or less stands for the page's own.
bool PageShot::Open(const std::string& page, const std::string& xml, int width, int height) {
    if (!m_context)
        return false;
    if (m_player || page.empty()) {
        m_error = m_player ? "a page is open already" : "an empty page";
        return false;
    }
    // A first surface to build the page in: its own size is known only once it is built.
    if (!MakeSurface(1, 1))
        return false;
    m_player = CreateSwfPlayer();
    m_player->SetSink(&m_sink);
    m_player->SetViewPort(0, 0, 1, 1);
    if (!m_player->OpenFile(const_cast<char*>(page.data()), static_cast<int>(page.size()),
                            xml.empty() ? nullptr : const_cast<char*>(xml.data()),
                            static_cast<int>(xml.size()), kPageId)) {
        m_error = "the page player refused the page";
        return false;
    }
    m_player->GotoAnimation(0, true);
    // This first draw completes the page, so it must come before the size is asked for.
    m_player->Draw(nullptr);
    // Each side is chosen on its own: width 800 and height 0 with a page 600 high give 800 x 600.
    const int w = width > 0 ? width : m_player->GetOrgWidth();
    const int h = height > 0 ? height : m_player->GetOrgHeight();
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
        m_error = "the page has no size to draw at";
        return false;
    }
    if (!MakeSurface(w, h))
        return false;
    m_player->SetViewPort(0, 0, static_cast<float>(w), static_cast<float>(h));
    Frame();
    return true;
}

// Jumps to the step and draws it without running the page's timer; Run does that.
void PageShot::GotoStep(int step) {
    if (!m_player)
        return;
    MakeCurrent();
    m_player->GotoAnimation(step, true);
    Frame();
}

int PageShot::Run(int maxTicks, const std::string& framesDir) {
    if (!m_player)
        return 0;
    MakeCurrent();
    int ticks = 0;
    // A negative maxTicks runs until the sink's timer flag is off, at most 10000 ticks. Otherwise
    // the count is exact: 5 gives five ticks even if the timer is off, and 0 gives none.
    const int limit = maxTicks < 0 ? kMaxTicks : maxTicks;
    while (ticks < limit && (maxTicks >= 0 || m_sink.timer)) {
        m_player->CallOnTimer();
        ticks++;
        Frame();
        if (!framesDir.empty()) {
            char name[32];
            // The number is kept between calls: if the first Run wrote 0001 to 0003, the next
            // begins with 0004.png.
            snprintf(name, sizeof(name), "/%04d.png", ++m_frames);
            WritePng(framesDir + name);
        }
    }
    return ticks;
}

void PageShot::Frame() {
    m_player->Draw(nullptr);
    glFinish();
    m_rgba.resize(static_cast<size_t>(m_width) * m_height * 4);
    std::vector<unsigned char> rows(m_rgba.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    const size_t stride = static_cast<size_t>(m_width) * 4;
    // GL returns the bottom row first and a PNG starts at the top, so the rows are turned over:
    // with a height of 3, row 0 comes from row 2.
    for (int y = 0; y < m_height; y++) {
        std::copy_n(&rows[(m_height - 1 - y) * stride], stride, &m_rgba[y * stride]);
    }
}

bool PageShot::WritePng(const std::string& path) const {
    // Empty until Frame has run once, so there is no picture before Open has succeeded.
    if (m_rgba.empty())
        return false;
    return hostoutput::WriteRgbPng(path, m_width, m_height, [&](int y, unsigned char* rgb) {
        const unsigned char* rgba = &m_rgba[static_cast<size_t>(y) * m_width * 4];
        for (int x = 0; x < m_width; ++x)  // the alpha byte of each pixel is dropped
            std::copy_n(rgba + x * 4, 3, rgb + x * 3);
    });
}
