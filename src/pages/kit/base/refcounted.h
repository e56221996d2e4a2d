// Intrusive reference counting of kit objects. Drawing thread only.
#pragma once

namespace swfkit {

class weak_proxy {
public:
    weak_proxy() = default;
    weak_proxy(const weak_proxy&) = delete;
    weak_proxy& operator=(const weak_proxy&) = delete;
    void add_ref() { ++m_count; }
    void drop_ref();
    bool is_alive() const { return m_alive; }
    void notify_object_died() { m_alive = false; }

private:
    int m_count = 0;
    bool m_alive = true;
};

class ref_counted {
public:
    ref_counted() = default;
    ref_counted(const ref_counted&) = delete;
    ref_counted& operator=(const ref_counted&) = delete;
    virtual ~ref_counted();

    void add_ref() const;
    void drop_ref() const;
    int get_ref_count() const { return m_ref_count; }
    weak_proxy* get_weak_proxy() const;

private:
    mutable int m_ref_count = 0;
    mutable weak_proxy* m_weak_proxy = nullptr;
};

// Holds one reference to a ref_counted object (or null).
template <class T>
class smart_ptr {
public:
    smart_ptr() = default;
    smart_ptr(T* p) : m_ptr(p) {  // NOLINT: implicit, as raw pointers are handed in everywhere
        if (m_ptr)
            m_ptr->add_ref();
    }
    smart_ptr(const smart_ptr& s) : smart_ptr(s.m_ptr) {}
    smart_ptr(smart_ptr&& s) noexcept : m_ptr(s.m_ptr) { s.m_ptr = nullptr; }
    ~smart_ptr() {
        if (m_ptr)
            m_ptr->drop_ref();
    }
    smart_ptr& operator=(const smart_ptr& s) {
        set_ref(s.m_ptr);
        return *this;
    }
    smart_ptr& operator=(smart_ptr&& s) noexcept {
        if (this != &s) {
            if (m_ptr)
                m_ptr->drop_ref();
            m_ptr = s.m_ptr;
            s.m_ptr = nullptr;
        }
        return *this;
    }
    smart_ptr& operator=(T* p) {
        set_ref(p);
        return *this;
    }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    T* get_ptr() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    bool operator==(const T* p) const { return m_ptr == p; }
    bool operator!=(const T* p) const { return m_ptr != p; }

private:
    void set_ref(T* p) {
        if (p == m_ptr)
            return;
        if (p)
            p->add_ref();
        if (m_ptr)
            m_ptr->drop_ref();
        m_ptr = p;
    }
    T* m_ptr = nullptr;
};

}  // namespace swfkit
