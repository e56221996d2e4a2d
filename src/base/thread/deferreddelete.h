// Deferred deletion of thread-bound objects: by a message on the object's thread (CMsgDelT),
// or by a zero-delay timer on the releasing thread (CTimerDeleteT and the reference count
// built on it). Each is used on the thread that launches it.
#pragma once

#include "base/buffer/refctl.h"
#include "base/log/log.h"
#include "base/loop/timerqueueimp.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"

// Deletes an object on the thread it is launched towards. Allocated apart from the object;
// dropped unrun, it still deletes the object, on the dropping thread.
template <class T>
class CMsgDelT : public IMsg {
public:
    explicit CMsgDelT(T* inDelete) : m_deleteType(inDelete) {
        MX_ASSERT(m_deleteType);
        MX_ASSERT(static_cast<void*>(inDelete) != static_cast<void*>(this));
    }
    ~CMsgDelT() override {
        if (!m_haveDeleted) {
            m_haveDeleted = true;
            delete m_deleteType;
        }
    }

    RvResult Launch(CThreadWrapper* inThread) {
        MX_ASSERT_RETURN(inThread, RV_ERROR_INVALID_ARG);
        MX_ASSERT_RETURN(!m_haveLaunched, RV_ERROR_ALREADY_INITIALIZED);
        m_haveLaunched = true;
        IMsgQueue* queue = inThread->GetMsgQueue();
        RvResult rv = queue ? queue->Post(this, IMsgQueue::MP_NORMAL) : RV_ERROR_NULL_POINTER;
        if (RV_FAILED(rv))
            MX_WARNING_TRACE("CMsgDelT::Launch, PostEvent() failed! rv=" << rv);
        return rv;
    }

    RvResult OnMsgHandled() override {
        MX_ASSERT(m_haveLaunched);
        MX_ASSERT(!m_haveDeleted);
        if (!m_haveDeleted) {
            m_haveDeleted = true;
            delete m_deleteType;
        }
        return RV_OK;
    }

private:
    T* m_deleteType;
    bool m_haveLaunched = false;
    bool m_haveDeleted = false;
};

// Deletes its owner from a zero-delay timer of the launching thread.
template <class T>
class CTimerDeleteT : public ITimerHandler {
public:
    explicit CTimerDeleteT(T* inDelete) : m_deleteType(inDelete) {
        MX_ASSERT(m_deleteType);
        MX_ASSERT(static_cast<void*>(inDelete) != static_cast<void*>(this));
    }

    // RV_ERROR_NULL_POINTER on a thread without a timer queue: the owner is then never deleted.
    RvResult Launch() {
        MX_ASSERT_RETURN(!m_haveLaunched, RV_ERROR_ALREADY_INITIALIZED);
        m_haveLaunched = true;
        CThreadManager* mgr = CThreadManager::Instance();
        CThreadWrapper* thread = mgr ? mgr->GetCurrentThread() : nullptr;
        CTimerQueueBase* queue = thread ? thread->GetTimerQueue() : nullptr;
        // Scheduled as a delete, it still runs if the thread stops first.
        RvResult rv = queue ? queue->ScheduleDelete(this) : RV_ERROR_NULL_POINTER;
        if (rv == RV_OK || rv == RV_ERROR_FOUND)
            return RV_OK;
        MX_WARNING_TRACE("CTimerDeleteT::Launch, Schedule() failed! rv=" << rv);
        return rv;
    }

    // The queue has dropped the node already, so deleting this member with its owner is safe.
    void OnTimeout(const CTimeValueWrapper& now, void* arg) override {
        (void)now;
        (void)arg;
        MX_ASSERT(m_haveLaunched);
        delete m_deleteType;
    }

private:
    T* m_deleteType;
    bool m_haveLaunched = false;
};

// A reference count whose last release deletes the object from a zero-delay timer of the
// releasing thread, after the releasing call has returned. Release the last reference on the
// main thread or a network thread: task threads have no timers.
template <class M>
class CReferenceControlTimerDeleteT : public CReferenceControlT<M> {
public:
    CReferenceControlTimerDeleteT() : m_timerDelete(this) {}
    CReferenceControlTimerDeleteT(const CReferenceControlTimerDeleteT&)
        : CReferenceControlT<M>(), m_timerDelete(this) {}
    CReferenceControlTimerDeleteT& operator=(const CReferenceControlTimerDeleteT&) { return *this; }

    void OnReferenceDestory() override { m_timerDelete.Launch(); }

private:
    CTimerDeleteT<CReferenceControlTimerDeleteT<M>> m_timerDelete;
};
