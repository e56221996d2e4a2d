// A view controller standing in for the platform's: it owns the root view that hosts place their
// views in and snapshot. Main loop thread only.
#pragma once

#include "app/kit/view/view.h"
#include "morvex/export.h"

namespace mx {

class MX_EXPORT ViewController {
public:
    explicit ViewController(const Rect& frame) : m_view(frame) {}
    View& view() { return m_view; }

private:
    View m_view;
};

}  // namespace mx
