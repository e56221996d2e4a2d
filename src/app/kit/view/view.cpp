#include "app/kit/view/view.h"

#include <algorithm>
#include <set>

#include "app/kit/log.h"
#include "app/kit/loop/runloop.h"

namespace mx {

namespace {

// Views waiting for the display pass; the pass runs as an observer of the main loop.
std::set<View*>& dirty() {
    static auto* views = new std::set<View*>();
    return *views;
}

void scheduleDisplay(View* view) {
    static bool installed = false;
    if (!installed) {
        installed = true;
        RunLoop::main().addObserver([] {
            std::set<View*> now;
            now.swap(dirty());
            for (View* v : now) v->display();
        });
    }
    dirty().insert(view);
}

}  // namespace

View::~View() {
    dirty().erase(this);
    removeFromSuperview();
    for (View* child : m_subviews) child->m_superview = nullptr;
}

void View::setFrame(const Rect& frame) {
    m_frame = frame;
    setNeedsDisplay();
}

void View::setHidden(bool hidden) {
    m_hidden = hidden;
    setNeedsDisplay();
}

void View::addSubview(View* view) {
    MXA_ASSERT_MAIN_RETURN();
    if (!view || view == this)
        return;
    view->removeFromSuperview();
    m_subviews.push_back(view);
    view->m_superview = this;
    setNeedsDisplay();
}

void View::removeFromSuperview() {
    if (!m_superview)
        return;
    auto& list = m_superview->m_subviews;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    m_superview->setNeedsDisplay();
    m_superview = nullptr;
}

void View::sendSubviewToBack(View* view) {
    auto it = std::find(m_subviews.begin(), m_subviews.end(), view);
    if (it == m_subviews.end())
        return;
    m_subviews.erase(it);
    m_subviews.insert(m_subviews.begin(), view);
    setNeedsDisplay();
}

void View::bringSubviewToFront(View* view) {
    auto it = std::find(m_subviews.begin(), m_subviews.end(), view);
    if (it == m_subviews.end())
        return;
    m_subviews.erase(it);
    m_subviews.push_back(view);
    setNeedsDisplay();
}

void View::setNeedsDisplay() {
    if (!RunLoop::isMainThread())
        return;
    m_needsDisplay = true;
    scheduleDisplay(this);
}

void View::draw(cairo_t*) {}

void View::drawTree(cairo_t* cr) {
    if (m_hidden)
        return;
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, m_frame.size.width, m_frame.size.height);
    cairo_clip(cr);
    // Each view draws on a layer of its own: clearing its rectangle clears only its content.
    cairo_push_group(cr);
    draw(cr);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    for (View* child : m_subviews) {
        cairo_save(cr);
        cairo_translate(cr, child->m_frame.origin.x, child->m_frame.origin.y);
        child->drawTree(cr);
        cairo_restore(cr);
    }
    cairo_restore(cr);
    m_needsDisplay = false;
}

Image View::snapshot() {
    MXA_ASSERT_MAIN_RETURN(Image());
    beginImageContext(m_frame.size, false, Screen::scale());
    drawTree(currentContext());
    return imageByEndingImageContext();
}

void ImageView::setImage(const Image& image) {
    m_image = image;
    setNeedsDisplay();
}

void ImageView::draw(cairo_t* cr) {
    m_image.drawInRect(cr, bounds());
}

}  // namespace mx
