/*
 * Renders GL ES 1 frames off screen and judges them as pictures. A Pbuffer takes its surface and
 * context from the one process-wide display, the test draws, and ReadBack copies the frame into a
 * Picture. Compare checks that against a second Picture and, past the allowed share of bad pixels,
 * writes PNGs into the running test's folder. The Pbuffer constructor reports failure only through
 * Ok(), so check it before drawing or reading.
 */
#include "support/glstand.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES/gl.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace mxtest {

namespace {

// One display for the process, never terminated: Mesa's own allocations stay reachable.
EGLDisplay Display() {
    // Runs once, at the first call, and a failure is kept too: later calls get EGL_NO_DISPLAY
    // without another try. The variables must be set before EGL loads the driver that reads them;
    // the last argument 0 keeps a value already in the environment.
    static EGLDisplay display = [] {
        // llvmpipe renders on the calling thread: its worker threads synchronise in ways TSan
        // cannot see, and one thread keeps pictures and timings comparable with cairo's.
        setenv("LP_NUM_THREADS", "0", 0);
        // Nor a shader-cache thread: LeakSanitizer's scan at exit has crashed stopping it.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        // An extension function has to be looked up at run time. The surfaceless platform needs no
        // window system, so the tests run without an X or Wayland server.
        auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        EGLDisplay d = EGL_NO_DISPLAY;
        if (get_platform_display) {
            d = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        }
        if (d != EGL_NO_DISPLAY && !eglInitialize(d, nullptr, nullptr))
            d = EGL_NO_DISPLAY;
        return d;
    }();
    return display;
}

// Makes each prefix in turn, parents first: /a/b gives /a, then /a/b. Starting at 1 skips the
// empty prefix before a leading slash. Results are ignored because a folder that exists also makes
// mkdir fail.
void MakeDirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
    }
}

}  // namespace

Picture::Picture(int w, int h, uint32_t fill) : width(w), height(h), rgba(size_t(w) * h * 4) {
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) Set(x, y, fill);
    }
}

// Shifts rather than a memory copy keep the byte order R, G, B, A on any machine: 0xFF0000FF
// stores 255, 0, 0, 255.
void Picture::Set(int x, int y, uint32_t c) {
    uint8_t* p = At(x, y);
    p[0] = c >> 24;
    p[1] = (c >> 16) & 0xFF;
    p[2] = (c >> 8) & 0xFF;
    p[3] = c & 0xFF;
}

// The handles are stored only once both surface and context exist, so an early return leaves them
// null and the destructor has nothing to destroy. If only the last step fails, they are stored
// while Ok() is false, and the destructor still frees them.
Pbuffer::Pbuffer(int width, int height) : m_width(width), m_height(height) {
    EGLDisplay d = Display();
    if (d == EGL_NO_DISPLAY)
        return;
    const EGLint config_attribs[] = {EGL_SURFACE_TYPE,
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
    // The call succeeds even when no config matches, so the count has to be checked as well.
    if (!eglChooseConfig(d, config_attribs, &config, 1, &n) || n < 1)
        return;
    const EGLint surface_attribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface s = eglCreatePbufferSurface(d, config, surface_attribs);
    if (s == EGL_NO_SURFACE)
        return;
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 1, EGL_NONE};
    EGLContext c = eglCreateContext(d, config, EGL_NO_CONTEXT, context_attribs);
    if (c == EGL_NO_CONTEXT) {
        eglDestroySurface(d, s);
        return;
    }
    m_surface = s;
    m_context = c;
    m_ok = eglMakeCurrent(d, s, s, c) == EGL_TRUE;
}

Pbuffer::~Pbuffer() {
    EGLDisplay d = Display();
    if (m_context) {
        // EGL puts off destroying a context while it is current, so it is released first. Another
        // Pbuffer's current context is left alone.
        if (eglGetCurrentContext() == m_context) {
            eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        eglDestroyContext(d, m_context);
    }
    if (m_surface)
        eglDestroySurface(d, m_surface);
}

void Pbuffer::MakeCurrent() {
    if (m_ok)
        eglMakeCurrent(Display(), m_surface, m_surface, m_context);
}

// Reads from whichever context is current, so call MakeCurrent first when several Pbuffers are
// alive.
Picture Pbuffer::ReadBack() const {
    Picture pic(m_width, m_height);
    std::vector<uint8_t> rows(pic.rgba.size());
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    const size_t stride = size_t(m_width) * 4;
    for (int y = 0; y < m_height; y++) {
        // GL returns the bottom row first. With a height of 4, row 0 of the picture comes from row
        // 3 of the read data.
        std::copy_n(&rows[(m_height - 1 - y) * stride], stride, &pic.rgba[y * stride]);
    }
    return pic;
}

testing::AssertionResult GlClean() {
    // Read before the queries below, so that the error belongs to the frame. Reading also clears
    // it, so a second call does not report the same error again.
    GLenum err = glGetError();
    GLint modelview = 0, projection = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &modelview);
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &projection);
    if (err == GL_NO_ERROR && modelview == 1 && projection == 1) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "glGetError 0x" << std::hex << err << std::dec << ", modelview depth " << modelview
           << ", projection depth " << projection;
}

bool WritePng(const std::string& path, const Picture& pic) {
    FILE* fp = fopen(path.c_str(), "wb");
    if (!fp)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // With no error handlers given, libpng reports a failure by a longjmp to this point, where
    // setjmp then returns nonzero.
    bool ok = png && info && setjmp(png_jmpbuf(png)) == 0;
    if (ok) {
        png_init_io(png, fp);
        png_set_IHDR(png, info, pic.width, pic.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < pic.height; y++) {
            png_write_row(png, const_cast<png_bytep>(pic.At(0, y)));
        }
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    fclose(fp);
    return ok;
}

std::string TestOutputDir() {
    // Null outside a running test; the folder is then called "none". Parameterised tests have
    // slashes in their names, which would make nested folders, so Sizes/Draw.Case/0 becomes
    // Sizes_Draw.Case_0.
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "none";
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    std::string dir = std::string(MORVEX_TEST_BINARY_DIR) + "/test-output/" + name;
    MakeDirs(dir);
    return dir;
}

testing::AssertionResult Compare(const Picture& got, const Picture& want, int tol,
                                 double max_bad_fraction) {
    if (got.width != want.width || got.height != want.height) {
        return testing::AssertionFailure() << "size " << got.width << "x" << got.height << ", want "
                                           << want.width << "x" << want.height;
    }
    // Opaque black; bad pixels are painted red below.
    Picture diff(got.width, got.height, 0x000000FF);
    size_t bad = 0;
    int first_x = -1, first_y = -1;
    for (int y = 0; y < got.height; y++) {
        for (int x = 0; x < got.width; x++) {
            const uint8_t* a = got.At(x, y);
            const uint8_t* b = want.At(x, y);
            int worst = 0;
            // The worst channel decides, alpha included. With tol 2, a green of 10 against 13
            // makes the pixel bad even if the other channels agree.
            for (int c = 0; c < 4; c++) worst = std::max(worst, std::abs(a[c] - b[c]));
            if (worst > tol) {
                if (bad++ == 0)
                    first_x = x, first_y = y;
                diff.Set(x, y, 0xFF0000FF);
            }
        }
    }
    size_t total = size_t(got.width) * got.height;
    // A 100x100 picture at 0.001 may have 10 bad pixels; the eleventh fails it. Two empty pictures
    // pass with 0 of 0. Past this test at least one pixel is bad, given a fraction that is not
    // negative, so first_x and first_y are set.
    if (bad <= max_bad_fraction * total)
        return testing::AssertionSuccess();
    std::string dir = TestOutputDir();
    WritePng(dir + "/got.png", got);
    WritePng(dir + "/want.png", want);
    WritePng(dir + "/diff.png", diff);
    const uint8_t* a = got.At(first_x, first_y);
    const uint8_t* b = want.At(first_x, first_y);
    return testing::AssertionFailure()
           << bad << " of " << total << " pixels differ (first at " << first_x << "," << first_y
           << ": got " << int(a[0]) << "," << int(a[1]) << "," << int(a[2]) << "," << int(a[3])
           << " want " << int(b[0]) << "," << int(b[1]) << "," << int(b[2]) << "," << int(b[3])
           << "); pictures in " << dir;
}

}  // namespace mxtest
