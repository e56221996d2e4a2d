// A GL view standing in for the platform's: an off-screen EGL pbuffer (Mesa's surfaceless
// platform) of the view's size in device pixels with a GLES 1 context of its own (RGBA 8,
// depth 16, stencil 8). Its delegate draws when a redraw was asked for (the display pass after
// a loop turn); the frame is read back and shown as the view's content. Main loop thread only.
#pragma once

#include "app/kit/view/view.h"
#include "morvex/export.h"

namespace mx {

class GlView;

class MX_EXPORT GlViewDelegate {
public:
    virtual ~GlViewDelegate() = default;
    // The view's context is current and its framebuffer bound.
    virtual void glkViewDrawInRect(GlView& view, const Rect& rect) = 0;
};

class MX_EXPORT GlView : public View {
public:
    explicit GlView(const Rect& frame);
    ~GlView() override;

    bool valid() const { return m_context != nullptr; }
    void setDelegate(GlViewDelegate* delegate) { m_delegate = delegate; }
    // Makes this view's context current (before the page player is made or freed).
    bool makeCurrent();
    void setBackgroundColor(const Color& color) { m_background = color; }
    const Color& backgroundColor() const { return m_background; }
    // Draws now: context current, the delegate called, the frame read back.
    void displayNow();
    // The last frame read back, top row first, at the screen's scale.
    const Image& content() const { return m_content; }

    void display() override { displayNow(); }
    void draw(cairo_t* cr) override;

private:
    void makeSurface();

    GlViewDelegate* m_delegate = nullptr;
    void* m_context = nullptr;  // EGLContext
    void* m_surface = nullptr;  // EGLSurface
    int m_pixelWidth = 0, m_pixelHeight = 0;
    Color m_background{0, 0, 0, 0};
    Image m_content;
};

}  // namespace mx
