/*
 * Runs a thread's messages in batches until a stop message sets its flag, with timers added by the
 * derived wrapper. Leftover messages are destroyed unrun when the loop ends.
 */
#include "base/thread/taskwrapper.h"

CMsgQueueTask::~CMsgQueueTask() {
    // Refusing posts first means nothing can be appended behind the drain.
    m_queue.SetStopped();
    m_queue.DestoryPendingMsgs();
}

RvResult CMsgQueueTask::Stop(CTimeValueWrapper* timeout) {
    (void)timeout;
    // The stop message must go first, since a stopped queue would refuse it. It runs after
    // everything queued earlier.
    RvResult rv = CStopMsgT<CMsgQueueTask>::PostStopMsg(this);
    m_queue.SetStopped();
    SetStopFlagSet();
    return rv;
}

void CMsgQueueTask::OnThreadInit() {
    m_queue.SetThreadId(GetCurrentThreadId());
    m_est.Reset2CurrentThreadId();
    SetStartFlag();
}

void CMsgQueueTask::OnThreadRun() {
    while (!m_stoppedFlag) {
        MsgList msgs;
        if (m_queue.PopOrWaitPendingMsgs(msgs, CTimeValueWrapper::s_max) == RV_OK)
            m_queue.ProcessMsgs(msgs);
    }
    m_queue.DestoryPendingMsgs();
}

CTaskWrapper::~CTaskWrapper() {
    m_queue.SetStopped();
    m_queue.DestoryPendingMsgs();
    delete m_timerQueue;
    m_timerQueue = nullptr;
}

void CTaskWrapper::OnThreadInit() {
    MX_ASSERT(!m_timerQueue);
    // Created before the base call raises the start flag, so whoever sees that flag finds the
    // timer queue in place.
    if (!m_timerQueue)
        m_timerQueue = new COrderedListTimerQueue();
    CMsgQueueTask::OnThreadInit();
}

void CTaskWrapper::OnThreadRun() {
    MX_INFO_TRACE("CTaskWrapper::OnThreadRun, Begin.");
    while (!m_stoppedFlag) {
        CTimeValueWrapper remain = CTimeValueWrapper::s_max;
        m_timerQueue->CheckExpire(&remain);
        MsgList msgs;
        if (m_queue.PopOrWaitPendingMsgs(msgs, remain) == RV_OK)
            m_queue.ProcessMsgs(msgs);
    }
    m_queue.DestoryPendingMsgs();
    // Comes after the drain, because destroying a message can still schedule a deferred delete
    // here.
    m_timerQueue->RunStopDeletes();
    MX_INFO_TRACE("CTaskWrapper::OnThreadRun, End.");
}

void CTaskWrapper::HeartBeat() {
    if (m_timerQueue)
        m_timerQueue->CheckExpire(nullptr);
    if (m_queue.GetPendingCount() == 0)
        return;
    // Only this thread removes messages, so the count above means the pop never waits.
    MsgList msgs;
    // One batch per call: messages posted while it runs wait for the next HeartBeat.
    if (m_queue.PopOrWaitPendingMsgs(msgs, CTimeValueWrapper::s_zero) == RV_OK)
        m_queue.ProcessMsgs(msgs);
}
