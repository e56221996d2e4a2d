#include "pages/kit/base/refcounted.h"

#include <cassert>

namespace swfkit {

void weak_proxy::drop_ref() {
    assert(m_count > 0);
    if (--m_count == 0)
        delete this;
}

ref_counted::~ref_counted() {
    assert(m_ref_count == 0);
    if (m_weak_proxy) {
        m_weak_proxy->notify_object_died();
        m_weak_proxy->drop_ref();
    }
}

void ref_counted::add_ref() const {
    assert(m_ref_count >= 0);
    ++m_ref_count;
}

void ref_counted::drop_ref() const {
    assert(m_ref_count > 0);
    if (--m_ref_count == 0)
        delete this;
}

weak_proxy* ref_counted::get_weak_proxy() const {
    assert(m_ref_count > 0);
    if (!m_weak_proxy) {
        m_weak_proxy = new weak_proxy;
        m_weak_proxy->add_ref();
    }
    return m_weak_proxy;
}

}  // namespace swfkit
