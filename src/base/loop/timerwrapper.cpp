/*
 * Binds a timer to the first thread that arms it and lets that thread's timer queue drive it. The
 * sink travels through the queue as an untyped argument and comes back in OnTimeout, which counts
 * the firing and calls it. A cancel from another thread is sent as a message, so m_count and the
 * queue entry change on the owner thread, while the two atomics can be read anywhere.
 */
#include "base/loop/timerwrapper.h"

#include "base/log/log.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"

namespace {
const void* Hex(MX_THREAD_ID id) {
    return reinterpret_cast<const void*>(id);
}
}  // namespace

CTimerWrapper::~CTimerWrapper() {
    // The queue was given a raw pointer to this object, so the timer is disarmed before the memory
    // goes.
    Cancel();
}

RvResult CTimerWrapper::Schedule(CTimerWrapperSink* inSink, const CTimeValueWrapper& inInterval,
                                 uint32_t inCount) {
    // A timer without a sink would fire into nothing.
    MX_ASSERT_RETURN(inSink, RV_ERROR_INVALID_ARG);
    CThreadWrapper* owner = m_thread.load();
    if (!owner) {
        MX_ASSERT(!m_scheduled);
        CThreadManager* mgr = CThreadManager::Instance();
        owner = mgr ? mgr->GetCurrentThread() : nullptr;
        m_thread.store(owner);
    }
    CTimerQueueBase* queue = owner ? owner->GetTimerQueue() : nullptr;
    if (!queue) {
        MX_WARNING_TRACE("CTimerWrapper::Schedule, timerQueue is null!"
                         << " this=" << static_cast<const void*>(this));
        return RV_ERROR_NULL_POINTER;
    }
    // Arming again replaces the earlier schedule, interval and count included.
    if (m_scheduled) {
        RvResult rv = Cancel();
        if (RV_FAILED(rv)) {
            MX_WARNING_TRACE("CTimerWrapper::Schedule, Cancel() failed! rv="
                             << rv << " this=" << static_cast<const void*>(this));
            return rv;
        }
    }
    // Compares with the local owner, which stays valid for the check even when Cancel has just
    // cleared m_thread.
    if (!IsEqualCurrentThread(owner->GetId())) {
        MX_ERROR_TRACE("CTimerWrapper::Schedule, thread not match! open threadid="
                       << Hex(owner->GetId()) << " this=" << static_cast<const void*>(this));
        return RV_ERROR_FAILURE;
    }
    RvResult rv = queue->Schedule(this, inSink, inInterval, inCount);
    if (rv == RV_OK || rv == RV_ERROR_FOUND) {
        m_count = inCount;
        m_scheduled.store(true);
        return rv;
    }
    MX_ERROR_TRACE("CTimerWrapper::Schedule, can't schedule, rv="
                   << rv << " this=" << static_cast<const void*>(this));
    return rv;
}

RvResult CTimerWrapper::Cancel() {
    CThreadWrapper* owner = m_thread.load();
    if (!m_scheduled.load() || !owner)
        return RV_OK;
    if (IsEqualCurrentThread(owner->GetId())) {
        // State is cleared before the queue is asked, so IsScheduled is false whatever the queue
        // answers.
        m_scheduled.store(false);
        m_count = 0;
        CTimerQueueBase* queue = owner->GetTimerQueue();
        return queue ? queue->Cancel(this) : RV_ERROR_NOT_FOUND;
    }
    // The owner has been told to stop: it fires no more timers, and the node goes with its queue.
    if (owner->IsStopFlagSet())
        return RV_ERROR_INVALID_OPERATION;
    MX_ERROR_TRACE("CTimerWrapper::Cancel, thread not match! open threadid="
                   << Hex(owner->GetId()) << ", current thread=" << Hex(GetCurrentThreadId())
                   << " this=" << static_cast<const void*>(this));
    IMsgQueue* queue = owner->GetMsgQueue();
    if (!queue) {
        MX_ERROR_TRACE("CTimerWrapper::Cancel, no msg queue"
                       << " this=" << static_cast<const void*>(this));
        return RV_ERROR_NO_MSG_QUEUE;
    }
    // Send blocks until the event has run. The event finds the queue through m_thread, so the
    // owner may be cleared only afterwards.
    queue->Send(new CTimerCancelEvent(this));
    m_thread.store(nullptr);
    return RV_OK;
}

RvResult CTimerWrapper::Reset() {
    if (m_scheduled.load()) {
        RvResult rv = Cancel();
        // Without a message queue the timer is still armed on its owner, so the owner is kept for
        // a later attempt.
        if (rv == RV_ERROR_NO_MSG_QUEUE)
            return rv;
    }
    m_thread.store(nullptr);
    return RV_OK;
}

void CTimerWrapper::OnTimeout(const CTimeValueWrapper& now, void* arg) {
    (void)now;
    if (!m_scheduled.load()) {
        MX_ASSERT(m_scheduled);
        return;
    }
    // With a count of 3 the firings leave 2, 1 and 0, and the third clears the flag. This happens
    // before OnTimer, so the sink sees an unarmed timer on the last firing and may schedule it
    // again. A count of 0 is never decremented.
    if (m_count != 0 && --m_count == 0)
        m_scheduled.store(false);
    static_cast<CTimerWrapperSink*>(arg)->OnTimer(this);
}

RvResult CTimerWrapper::CTimerCancelEvent::OnMsgHandled() {
    m_timer->m_scheduled.store(false);
    m_timer->m_count = 0;
    CThreadWrapper* owner = m_timer->m_thread.load();
    CTimerQueueBase* queue = owner ? owner->GetTimerQueue() : nullptr;
    if (queue)
        queue->Cancel(m_timer);
    return RV_OK;
}
