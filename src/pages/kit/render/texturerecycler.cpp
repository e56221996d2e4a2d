#include "pages/kit/render/texturerecycler.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES/glext.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstring>

namespace swfkit {

namespace {

// 2048 x 2048 and up: below that the allocator's own free lists serve; 4096 x 4096 at most, so
// that no more than 64 MB is ever kept.
constexpr int64_t kMinKeptTexels = int64_t(2048) * 2048;
constexpr int64_t kMaxKeptTexels = int64_t(4096) * 4096;

// EGL as the host has loaded it: the engine does not link it (the host brings the context), so
// where no EGL is in the process every call is missing and pictures get new storage.
struct egl_calls {
    PFNEGLGETCURRENTDISPLAYPROC current_display = nullptr;
    PFNEGLGETCURRENTCONTEXTPROC current_context = nullptr;
    PFNEGLQUERYSTRINGPROC query_string = nullptr;
    PFNEGLCREATEIMAGEKHRPROC create = nullptr;
    PFNEGLDESTROYIMAGEKHRPROC destroy = nullptr;
    PFNGLEGLIMAGETARGETTEXTURE2DOESPROC target = nullptr;
    bool ok() const {
        return current_display && current_context && query_string && create && destroy && target;
    }
};

const egl_calls& calls() {
    static const egl_calls c = [] {
        egl_calls e;
        auto proc =
            reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(RTLD_DEFAULT, "eglGetProcAddress"));
        if (!proc)
            return e;
        e.current_display = reinterpret_cast<PFNEGLGETCURRENTDISPLAYPROC>(
            dlsym(RTLD_DEFAULT, "eglGetCurrentDisplay"));
        e.current_context = reinterpret_cast<PFNEGLGETCURRENTCONTEXTPROC>(
            dlsym(RTLD_DEFAULT, "eglGetCurrentContext"));
        e.query_string =
            reinterpret_cast<PFNEGLQUERYSTRINGPROC>(dlsym(RTLD_DEFAULT, "eglQueryString"));
        e.create = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(proc("eglCreateImageKHR"));
        e.destroy = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(proc("eglDestroyImageKHR"));
        e.target = reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(
            proc("glEGLImageTargetTexture2DOES"));
        return e;
    }();
    return c;
}

bool has_word(const char* list, const char* word) {
    if (!list)
        return false;
    const size_t n = strlen(word);
    for (const char* p = strstr(list, word); p; p = strstr(p + n, word)) {
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0'))
            return true;
    }
    return false;
}

// The current display when the current context is EGL's and can turn textures into images and
// back; null otherwise.
EGLDisplay usable_display() {
    const egl_calls& c = calls();
    if (!c.ok())
        return EGL_NO_DISPLAY;
    EGLDisplay d = c.current_display();
    if (d == EGL_NO_DISPLAY || c.current_context() == EGL_NO_CONTEXT)
        return EGL_NO_DISPLAY;
    if (!has_word(c.query_string(d, EGL_EXTENSIONS), "EGL_KHR_gl_texture_2D_image") ||
        !has_word(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)), "GL_OES_EGL_image"))
        return EGL_NO_DISPLAY;
    return d;
}

}  // namespace

texture_recycler::~texture_recycler() {
    drop_kept();
}

bool texture_recycler::worth_keeping(int w, int h) {
    const int64_t texels = int64_t(w) * h;
    return texels >= kMinKeptTexels && texels <= kMaxKeptTexels;
}

void texture_recycler::drop_kept() {
    if (m_image)
        calls().destroy(static_cast<EGLDisplay>(m_display), static_cast<EGLImageKHR>(m_image));
    m_image = nullptr;
    m_display = nullptr;
}

void texture_recycler::allocate(GLuint id, int w, int h, GLenum format) {
    const bool fits = m_image && m_kept.w == w && m_kept.h == h && m_kept.format == format &&
                      usable_display() == static_cast<EGLDisplay>(m_display);
    if (fits) {
        calls().target(GL_TEXTURE_2D, static_cast<GLeglImageOES>(m_image));
        drop_kept();  // the texture holds the storage now
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), w, h, 0, format,
                     GL_UNSIGNED_BYTE, nullptr);
    }
    if (id != 0 && worth_keeping(w, h))
        m_pictures[id] = picture{w, h, format};
}

void texture_recycler::free_before_delete(GLuint id) {
    auto it = m_pictures.find(id);
    if (it == m_pictures.end())
        return;
    const picture p = it->second;
    m_pictures.erase(it);
    EGLDisplay d = usable_display();
    if (d == EGL_NO_DISPLAY)
        return;
    drop_kept();  // one kept at most
    EGLImageKHR image =
        calls().create(d, calls().current_context(), EGL_GL_TEXTURE_2D_KHR,
                       reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(id)), nullptr);
    if (image == EGL_NO_IMAGE_KHR)
        return;
    m_display = d;
    m_image = image;
    m_kept = p;
}

}  // namespace swfkit
