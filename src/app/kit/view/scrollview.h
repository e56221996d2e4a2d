// A scroll view standing in for the platform's (clips its content; content size and offset;
// zoom scale with its limits; a scrolling switch) and a pinch recognizer that the host or a test
// feeds (scale, touches, state). Main loop thread only.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "app/kit/view/view.h"
#include "morvex/export.h"

namespace mx {

class MX_EXPORT ScrollView : public View {
public:
    using View::View;
    Size contentSize() const { return m_contentSize; }
    void setContentSize(Size size) { m_contentSize = size; }
    Point contentOffset() const { return m_contentOffset; }
    void setContentOffset(Point offset) {
        m_contentOffset = offset;
        setNeedsDisplay();
    }
    double zoomScale() const { return m_zoomScale; }
    void setZoomScale(double scale) {
        m_zoomScale = std::max(m_minimumZoomScale, std::min(m_maximumZoomScale, scale));
    }
    double minimumZoomScale() const { return m_minimumZoomScale; }
    double maximumZoomScale() const { return m_maximumZoomScale; }
    void setMinimumZoomScale(double s) { m_minimumZoomScale = s; }
    void setMaximumZoomScale(double s) { m_maximumZoomScale = s; }
    bool scrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool on) { m_scrollEnabled = on; }

private:
    Size m_contentSize;
    Point m_contentOffset;
    double m_zoomScale = 1, m_minimumZoomScale = 1, m_maximumZoomScale = 1;
    bool m_scrollEnabled = true;
};

class MX_EXPORT PinchRecognizer {
public:
    enum State { Began, Changed, Ended };
    using Action = std::function<void(PinchRecognizer&)>;

    explicit PinchRecognizer(Action action) : m_action(std::move(action)) {}
    double scale() const { return m_scale; }
    void setScale(double s) { m_scale = s; }
    State state() const { return m_state; }
    // Touch locations in the view the recognizer is attached to.
    const std::vector<Point>& touches() const { return m_touches; }
    size_t numberOfTouches() const { return m_touches.size(); }
    // One event of the gesture, as the host or a test reports it.
    void feed(State state, double scale, std::vector<Point> touches) {
        m_state = state;
        m_scale = scale;
        m_touches = std::move(touches);
        if (m_action)
            m_action(*this);
    }

private:
    Action m_action;
    double m_scale = 1;
    State m_state = Began;
    std::vector<Point> m_touches;
};

}  // namespace mx
