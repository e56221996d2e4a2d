// Task threads (a message queue, no timers) and the main thread's wrapper (queue and timers,
// pumped by HeartBeat). Stop and HeartBeat belong to the owner; the queue is safe from any thread.
#pragma once

#include "base/log/log.h"
#include "base/loop/timerqueueimp.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadidentity.h"
#include "base/thread/threadwrapper.h"

// Stops a task thread from inside: the thread sets its own stop flag when it runs this.
template <class TaskType>
class CStopMsgT : public IMsg {
public:
    explicit CStopMsgT(TaskType* inTask) : m_queue(inTask) { MX_ASSERT(m_queue); }

    // Returns after the task thread ran the stop message (or at once with the send's failure).
    static RvResult PostStopMsg(TaskType* inTask) {
        IMsgQueue* queue = inTask ? inTask->GetMsgQueue() : nullptr;
        if (!queue)
            return RV_ERROR_NULL_POINTER;
        return queue->Send(new CStopMsgT(inTask));
    }

    RvResult OnMsgHandled() override {
        if (m_queue)
            m_queue->SetStopFlag();
        return RV_OK;
    }

private:
    TaskType* m_queue;
};

class CMsgQueueTask : public CThreadWrapper, public CStopFlag {
public:
    CMsgQueueTask() = default;
    ~CMsgQueueTask() override;

    RvResult Stop(CTimeValueWrapper* timeout = nullptr) override;
    void OnThreadInit() override;
    void OnThreadRun() override;
    void OnRelease() override {}
    IMsgQueue* GetMsgQueue() override { return &m_queue; }

protected:
    CCondVariableMsgQueue m_queue;
};

class CTaskWrapper : public CMsgQueueTask {
public:
    CTaskWrapper() = default;
    ~CTaskWrapper() override;

    void OnThreadInit() override;
    void OnThreadRun() override;
    // One pump on the owning thread: due timers, then every queued message. Never blocks.
    void HeartBeat() override;
    CTimerQueueBase* GetTimerQueue() override { return m_timerQueue; }

private:
    COrderedListTimerQueue* m_timerQueue = nullptr;
};
