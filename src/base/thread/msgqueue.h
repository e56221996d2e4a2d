// Messages and the message queues of framework threads. Post and Send are safe from any
// thread; pops, runs and drops belong to the queue's owning thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/rvresult.h"
#include "base/thread/threadctl.h"
#include "base/thread/threadidentity.h"

class IACEReactor;

// A unit of work run on the owning thread of a queue: OnMsgHandled once, then OnDestory once.
// A message dropped unrun gets only OnDestory, on whatever thread drops it.
class IMsg {
public:
    virtual RvResult OnMsgHandled() = 0;
    virtual void OnDestory() { delete this; }
    virtual ~IMsg() = default;
};

// The queue of one thread.
class IMsgQueue {
public:
    // Accepted and ignored: messages always run in posting order.
    enum MsgPriority { MP_LOW = 0, MP_NORMAL = 1, MP_HIGH = 2 };

    virtual RvResult Post(IMsg* msg, MsgPriority priority = MP_NORMAL) = 0;
    // Runs msg on the owning thread and returns its result; blocks a foreign caller until then.
    virtual RvResult Send(IMsg* msg) = 0;
    virtual uint32_t GetPendingCount() = 0;
    virtual ~IMsgQueue() = default;
};

typedef std::vector<IMsg*> MsgList;

// The first-in-first-out list shared by the three locked kinds below. Post is not locked here.
class CMsgQueueBase : public IMsgQueue {
public:
    CMsgQueueBase();
    ~CMsgQueueBase() override;
    CMsgQueueBase(const CMsgQueueBase&) = delete;
    CMsgQueueBase& operator=(const CMsgQueueBase&) = delete;

    RvResult Post(IMsg* msg, MsgPriority priority = MP_NORMAL) override;
    RvResult Send(IMsg* msg) override;
    uint32_t GetPendingCount() override { return m_pendingCount.load(); }

    // Owner thread only, under the queue's lock where the kind has one.
    RvResult PopPendingMsgs(MsgList& outMsgs, uint32_t maxCount = UINT32_MAX,
                            uint32_t* outLeft = nullptr);
    RvResult PopOnePendingMsg(IMsg*& outMsg, uint32_t* outLeft = nullptr);
    // Owner thread only, no lock held: runs a popped batch.
    void ProcessMsgs(MsgList& msgs);
    void DestoryPendingMsgs();

    // Set by the owner when its thread starts, before anyone can post to it.
    void SetThreadId(MX_THREAD_ID id) { m_threadId.store(id, std::memory_order_release); }
    MX_THREAD_ID GetThreadId() const { return m_threadId.load(std::memory_order_acquire); }
    // True on the owning thread, and on any thread while no owner is set yet.
    bool IsOwnerThread() const;
    // From now on posts and sends are refused and their messages destroyed at once. Taken
    // under the kind's lock, so no post is half-way in when it returns.
    void SetStopped();
    bool IsStopped() const { return m_stopped.load(std::memory_order_acquire); }

protected:
    // The kind's lock; CMsgQueueBase itself has none.
    virtual void LockQueue() {}
    virtual void UnlockQueue() {}
    // With the kind's lock held: appends, or RV_ERROR_NOT_AVAILABLE when stopped (the
    // caller destroys the message once the lock is released).
    // now: the time of day, read before the lock is taken.
    RvResult Append_l(IMsg* msg, const CTimeValueWrapper& now);
    // Without any lock: the refusal's log line and the message's OnDestory.
    static RvResult Refuse(IMsg* msg, RvResult rv);

    std::deque<IMsg*> m_pendingMsgs;
    // Changed only under the kind's lock; read without it by the owner (the heartbeat, the
    // reactor before it waits: sequentially consistent for that check).
    std::atomic<uint32_t> m_pendingCount{0};
    std::atomic<MX_THREAD_ID> m_threadId{};
    std::atomic<bool> m_stopped{false};
    CTimeValueWrapper m_lastLengthCheck;  // guarded like the list
};

// A queue whose posts hold a mutex.
class CMsgQueueByMutex : public CMsgQueueBase {
public:
    ~CMsgQueueByMutex() override { DestoryPendingMsgs(); }
    RvResult Post(IMsg* msg, MsgPriority priority = MP_NORMAL) override;
    // Held by the owner around a pop.
    CMutexWrapper& GetMutex() { return m_mutex; }

protected:
    void LockQueue() override { m_mutex.Lock(); }
    void UnlockQueue() override { m_mutex.Unlock(); }

    CMutexWrapper m_mutex;
};

// The queue of a network thread: a post that finds it empty wakes the reactor.
class CMsgQueueReactor : public CMsgQueueByMutex {
public:
    explicit CMsgQueueReactor(IACEReactor* reactor);
    RvResult Post(IMsg* msg, MsgPriority priority = MP_NORMAL) override;

private:
    IACEReactor* m_reactor;
};

// The queue of task threads and the main thread: a post signals the waiting owner.
class CCondVariableMsgQueue : public CMsgQueueBase {
public:
    CCondVariableMsgQueue();
    ~CCondVariableMsgQueue() override;
    RvResult Post(IMsg* msg, MsgPriority priority = MP_NORMAL) override;
    // Owner thread: waits while empty (timeout s_max waits without limit), then pops.
    RvResult PopOrWaitPendingMsgs(MsgList& outMsgs, const CTimeValueWrapper& timeout,
                                  uint32_t maxCount = UINT32_MAX);

protected:
    void LockQueue() override { m_mutex.Lock(); }
    void UnlockQueue() override { m_mutex.Unlock(); }

    CMutexWrapper m_mutex;
    CConditionVarWrapper m_cond;
    std::atomic<uint32_t> m_signalling{0};  // posts between their unlock and their signal
};

// Carries a synchronous send. Owned twice, by the sender and by the queue; whoever lets go
// last frees it, so a sender woken by a dying queue never touches that queue again.
class CSendMsg : public IMsg {
public:
    explicit CSendMsg(IMsg* msg);
    ~CSendMsg() override;

    RvResult OnMsgHandled() override;
    void OnDestory() override;
    // Sender's thread: waits for the run (or the drop), lets go of its share, returns the result.
    RvResult WaitResultAndDeleteThis();

private:
    void Release();

    IMsg* m_msg;
    CEventWrapper m_event;
    std::atomic<bool> m_done{false};
    RvResult m_result = RV_ERROR_INVALID_OPERATION;  // kept when the message never runs
    std::atomic<int> m_owners{2};
};
