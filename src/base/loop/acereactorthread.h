// A network thread: a reactor loop with its message queue and timer queue. Stop is called by
// the thread manager on the main thread; the getters are safe from any thread.
#pragma once

#include "base/loop/acereactor.h"
#include "base/loop/timerqueueimp.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadwrapper.h"

class CReactorThread : public CThreadWrapper {
public:
    CReactorThread() = default;
    ~CReactorThread() override;

    // Before Create: the reactor to run (owned from here on).
    RvResult Initialize(IACEReactor* inReactor);
    RvResult Stop(CTimeValueWrapper* timeout = nullptr) override;
    void OnThreadInit() override;
    void OnThreadRun() override;
    void OnRelease() override;
    RvResult GetThreadLoad(uint32_t& outLoad) override;
    IMsgQueue* GetMsgQueue() override { return m_eventQueue; }
    IACEReactor* GetReactor() override { return m_reactor; }
    CTimerQueueBase* GetTimerQueue() override { return m_timerQueue; }

private:
    IACEReactor* m_reactor = nullptr;
    // Made on the thread before Create returns. The queue outlives the loop (stopped, so late
    // posts are refused rather than landing in freed memory) and goes with the wrapper.
    CMsgQueueReactor* m_eventQueue = nullptr;
    COrderedListTimerQueue* m_timerQueue = nullptr;
};
