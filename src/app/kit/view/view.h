// Off-screen views standing in for the platform's: a tree of rectangles drawn back to front with
// Cairo, snapshot into an image; an image view that scales its picture to fill. A display pass
// after each main-loop turn clears what asked to be redrawn. Main loop thread only.
#pragma once

#include <cairo.h>

#include <memory>
#include <vector>

#include "app/kit/draw/geometry.h"
#include "app/kit/draw/image.h"
#include "morvex/export.h"

namespace mx {

class MX_EXPORT View {
public:
    View() = default;
    explicit View(const Rect& frame) : m_frame(frame) {}
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    const Rect& frame() const { return m_frame; }
    void setFrame(const Rect& frame);
    Rect bounds() const { return {{0, 0}, m_frame.size}; }
    bool hidden() const { return m_hidden; }
    void setHidden(bool hidden);
    View* superview() const { return m_superview; }
    // Back to front; not owned.
    const std::vector<View*>& subviews() const { return m_subviews; }
    void addSubview(View* view);
    void removeFromSuperview();
    void sendSubviewToBack(View* view);
    void bringSubviewToFront(View* view);
    void setNeedsDisplay();
    bool needsDisplay() const { return m_needsDisplay; }

    // The view's own content, in its bounds' coordinates.
    virtual void draw(cairo_t* cr);
    // The view and its visible subviews, clipped to their frames.
    void drawTree(cairo_t* cr);
    // The tree drawn into a picture of the view's size at the screen's scale.
    Image snapshot();

    // Called by the display pass for a view that asked to be redrawn.
    virtual void display() {}

private:
    Rect m_frame;
    bool m_hidden = false;
    bool m_needsDisplay = false;
    View* m_superview = nullptr;
    std::vector<View*> m_subviews;
};

class MX_EXPORT ImageView : public View {
public:
    using View::View;
    const Image& image() const { return m_image; }
    void setImage(const Image& image);
    void draw(cairo_t* cr) override;

private:
    Image m_image;
};

}  // namespace mx
