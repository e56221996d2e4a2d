// Intrusive reference counts, the smart pointer that holds one count, and process singletons.
// A count may change on any thread under CMutexWrapper, on one thread only under
// CSingleThreadMutexWrapper; CSingletonT::Instance() is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/log/log.h"
#include "base/thread/threadctl.h"
#include "base/util/processwide.h"

// The interface of a counted object; implementers forward to a CReferenceControlT.
class IReferenceControl {
public:
    virtual uint32_t AddReference() = 0;
    virtual uint32_t ReleaseReference() = 0;
    virtual ~IReferenceControl() {}
};

// The count itself, over a lock policy M: CMutexWrapper for objects whose count changes on
// several threads, CSingleThreadMutexWrapper for objects of one thread. The count is one
// atomic word changed by single atomic operations, which is what the policy's lock would
// give, at less than half the cost on the data path; M stays as the statement of intent.
// A new object has count 0; the last release hands it to OnReferenceDestory, which deletes it.
template <class M>
class CReferenceControlT {
public:
    CReferenceControlT() : m_count(0) {}
    // A copy is a new object: it starts with no references of its own.
    CReferenceControlT(const CReferenceControlT&) : m_count(0) {}
    CReferenceControlT& operator=(const CReferenceControlT&) { return *this; }
    virtual ~CReferenceControlT() {}

    // Returns the count after the change.
    uint32_t AddReference() { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }

    // Returns the count after the change; 0 when the object went to OnReferenceDestory.
    uint32_t ReleaseReference() {
        uint32_t count = m_count.load(std::memory_order_relaxed);
        do {
            if (count == 0) {
                MX_WARNING_TRACE("ReleaseReference,wrong value=" << 0 << " this="
                                                                 << static_cast<const void*>(this));
                return 0;
            }
            // acq_rel: the deleting thread sees every write made before other threads' releases.
        } while (!m_count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                                std::memory_order_relaxed));
        if (count != 1)
            return count - 1;
        OnReferenceDestory();
        return 0;
    }

    // The count now; acquire, so that a holder's last use of the object comes before what the
    // caller does after seeing it alone (a count of 1 it holds itself stays 1 on other threads).
    uint32_t GetReferenceCount() const { return m_count.load(std::memory_order_acquire); }

    // Called once, on the thread that dropped the last reference.
    virtual void OnReferenceDestory() { delete this; }

private:
    std::atomic<uint32_t> m_count;
};

// Holds one reference of a counted object; used on the thread(s) its count allows.
template <class T>
class CSmartPointer {
public:
    CSmartPointer() : m_rawPtr(nullptr) {}
    CSmartPointer(T* ptr) : m_rawPtr(ptr) {
        if (m_rawPtr)
            m_rawPtr->AddReference();
    }
    CSmartPointer(const CSmartPointer& other) : CSmartPointer(other.m_rawPtr) {}
    template <class U>
    CSmartPointer(const CSmartPointer<U>& other) : CSmartPointer(other.Get()) {}
    // Moves hand the reference over without touching the count.
    CSmartPointer(CSmartPointer&& other) noexcept : m_rawPtr(other.m_rawPtr) {
        other.m_rawPtr = nullptr;
    }
    ~CSmartPointer() {
        if (m_rawPtr)
            m_rawPtr->ReleaseReference();
    }

    // The new object gains its reference before the old one loses its own, so an object that
    // only the old one keeps alive survives.
    CSmartPointer& operator=(T* ptr) {
        if (ptr == m_rawPtr)
            return *this;
        if (ptr)
            ptr->AddReference();
        T* old = m_rawPtr;
        m_rawPtr = ptr;  // stored first: the old object's destructor may look at its owner
        if (old)
            old->ReleaseReference();
        return *this;
    }
    CSmartPointer& operator=(const CSmartPointer& other) { return *this = other.m_rawPtr; }
    template <class U>
    CSmartPointer& operator=(const CSmartPointer<U>& other) {
        return *this = other.Get();
    }
    CSmartPointer& operator=(CSmartPointer&& other) noexcept {
        if (this == &other)
            return *this;
        T* old = m_rawPtr;
        m_rawPtr = other.m_rawPtr;
        other.m_rawPtr = nullptr;
        if (old)
            old->ReleaseReference();  // also when both held the same object: one reference too many
        return *this;
    }

    T* operator->() const {
        MX_ASSERT(m_rawPtr);
        return m_rawPtr;
    }
    T* Get() const { return m_rawPtr; }
    operator T*() const { return m_rawPtr; }

private:
    T* m_rawPtr;
};

// A node of the process-wide clean-up list, which CleanAll destroys newest first.
class CCleanBase {
public:
    CCleanBase();
    virtual ~CCleanBase();
    CCleanBase(const CCleanBase&) = delete;
    CCleanBase& operator=(const CCleanBase&) = delete;

    // Deletes this node (its destructor destroys the singleton's object first).
    virtual void Clean();

    // Deletes every node, newest first. Runs at shutdown on the main thread, after the
    // other threads have ended.
    static void CleanAll();

    // Guards the list and every singleton creation. Recursive, so a singleton's constructor
    // may create another singleton. It is the program-wide lock of base/globals.h, ready at
    // load and never destroyed; code that may run while the program loads calls
    // CleanBaseMutex() instead.
    static CRecursiveMutexWrapper& s_mutex;

private:
    CCleanBase* m_pNext;
    static CCleanBase* s_header;  // the newest node; guarded by s_mutex
};

// The one X of the process, created by the first Instance() and destroyed by CleanAll.
template <class X>
class CSingletonT : public CCleanBase {
public:
    // Never returns null. Takes the lock only while nothing has been created yet.
    static X* Instance() {
        CSingletonT* node = s_pInstance.load(std::memory_order_acquire);
        if (node)
            return &node->m_instance;
        CLockObjT<CRecursiveMutexWrapper> guard(CleanBaseMutex());
        node = s_pInstance.load(std::memory_order_relaxed);
        if (!node) {
            node = new CSingletonT();
            s_pInstance.store(node, std::memory_order_release);
        }
        return &node->m_instance;
    }

private:
    CSingletonT() {}

    // Declared before the object so that it runs after the object's destructor: the next
    // Instance() creates a fresh object.
    struct CReset {
        ~CReset() { s_pInstance.store(nullptr, std::memory_order_release); }
    };

    inline static std::atomic<CSingletonT*> s_pInstance{nullptr};
    CReset m_reset;
    X m_instance;
};
