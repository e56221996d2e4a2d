// The storage of a big picture texture, kept when its name is deleted for the next picture of the
// same size. Drawing thread only, with the renderer's context current.
#pragma once

#include <GLES/gl.h>

#include <map>

namespace swfkit {

// A fresh texture of tens of megabytes costs the GL an allocation that it zeroes page by page,
// and an unmap when it goes; page after page of one size pays that every time. The name is still
// deleted when its bitmap goes (it is no texture any more); its storage lives on in an EGL image
// until the next picture of that size and format takes it, or the renderer goes. Without an EGL
// context that has the image extensions, pictures get new storage as before.
class texture_recycler {
public:
    texture_recycler() = default;
    ~texture_recycler();
    texture_recycler(const texture_recycler&) = delete;
    texture_recycler& operator=(const texture_recycler&) = delete;

    // Whether pictures of w x h texels are big enough, and not too big, to keep.
    static bool worth_keeping(int w, int h);
    // Gives the texture bound to GL_TEXTURE_2D level-0 storage of w x h `format` texels, whose
    // contents are then undefined: the kept storage where it fits, otherwise new. `id` is its
    // name, remembered so that free_before_delete can keep it.
    void allocate(GLuint id, int w, int h, GLenum format);
    // Called just before the texture `id` is deleted.
    void free_before_delete(GLuint id);

private:
    struct picture {
        int w = 0, h = 0;
        GLenum format = 0;
    };
    void drop_kept();

    std::map<GLuint, picture> m_pictures;  // pictures allocated here, by name
    void* m_display = nullptr;             // EGLDisplay of the kept image
    void* m_image = nullptr;               // EGLImageKHR holding the kept storage
    picture m_kept;
};

}  // namespace swfkit
