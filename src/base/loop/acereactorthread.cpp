#include "base/loop/acereactorthread.h"

#include "base/log/log.h"
#include "base/loop/netthreadmgr.h"

CReactorThread::~CReactorThread() {
    if (m_eventQueue)
        m_eventQueue->SetStopped();
    delete m_eventQueue;
    m_eventQueue = nullptr;
    delete m_timerQueue;
    m_timerQueue = nullptr;
    delete m_reactor;
    m_reactor = nullptr;
}

RvResult CReactorThread::Initialize(IACEReactor* inReactor) {
    MX_ASSERT_RETURN(!m_reactor, RV_ERROR_ALREADY_INITIALIZED);
    MX_ASSERT_RETURN(inReactor, RV_ERROR_INVALID_ARG);
    m_reactor = inReactor;
    return RV_OK;
}

RvResult CReactorThread::Stop(CTimeValueWrapper* timeout) {
    (void)timeout;
    MX_ASSERT_RETURN(m_reactor, RV_ERROR_NOT_AVAILABLE);
    // The reactor stops first: once a foreign cancel sees this thread's flag, no timer of
    // the thread runs again, so a node left behind can never reach a freed handler.
    m_reactor->StopEventLoop();
    SetStopFlagSet();
    return RV_OK;
}

void CReactorThread::OnThreadInit() {
    MX_ASSERT(m_reactor);
    MX_ASSERT(!m_eventQueue);
    MX_ASSERT(!m_timerQueue);
    if (!m_reactor)
        return;
    if (!m_eventQueue)
        m_eventQueue = new CMsgQueueReactor(m_reactor);
    if (!m_timerQueue)
        m_timerQueue = new COrderedListTimerQueue();
    RvResult rv = m_reactor->Open(this);
    if (RV_FAILED(rv)) {
        MX_ERROR_TRACE("CReactorThread::OnThreadInit, m_reactor->Open() failed! rv="
                       << rv << " this=" << static_cast<const void*>(this));
        MX_ASSERT(FALSE);
    }
}

void CReactorThread::OnThreadRun() {
    MX_ASSERT_RETURN_VOID(m_reactor);
    MX_INFO_TRACE("CReactorThread::OnThreadRun, Begin."
                  << " this=" << static_cast<const void*>(this));
    m_reactor->RunEventLoop();
    // Refuse posts before the notify pair goes away.
    if (m_eventQueue)
        m_eventQueue->SetStopped();
    // Objects released in the last turns still go while the reactor is open (their sockets
    // unregister): dropped messages first, as they may release more, then the deferred deletes.
    if (m_eventQueue)
        m_eventQueue->DestoryPendingMsgs();
    if (m_timerQueue)
        m_timerQueue->RunStopDeletes();
    m_reactor->Close();
    OnRelease();
    MX_INFO_TRACE("CReactorThread::OnThreadRun, End."
                  << " this=" << static_cast<const void*>(this));
}

void CReactorThread::OnRelease() {
    if (m_eventQueue) {
        m_eventQueue->SetStopped();
        m_eventQueue->DestoryPendingMsgs();
    }
    delete m_timerQueue;
    m_timerQueue = nullptr;
}

RvResult CReactorThread::GetThreadLoad(uint32_t& outLoad) {
    return CSingletonT<CNetworkThreadManager>::Instance()->GetThreadLoad(GetId(), outLoad);
}
