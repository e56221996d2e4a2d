// Timer queues: the armed timers of one thread in order of expiry. Used by its thread only.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/rvresult.h"
#include "base/thread/threadctl.h"

// Called on the queue's thread; now is the time the queue began its check.
class ITimerHandler {
public:
    virtual void OnTimeout(const CTimeValueWrapper& now, void* arg) = 0;
    virtual ~ITimerHandler() = default;
};

// A handler is armed at most once in a queue: it is the key of its timer.
class ITimerQueue {
public:
    virtual RvResult Schedule(ITimerHandler* inTh, void* arg, const CTimeValueWrapper& inInterval,
                              uint32_t inCount) = 0;
    virtual RvResult Cancel(ITimerHandler* inTh) = 0;
    virtual ~ITimerQueue() = default;
};

class CTimerQueueBase : public ITimerQueue {
public:
    struct CNode {
        ITimerHandler* m_handler = nullptr;
        void* m_arg = nullptr;
        CTimeValueWrapper m_expiry;    // absolute, on the monotonic clock
        CTimeValueWrapper m_interval;  // first delay and period
        int32_t m_count = 0;           // fires still to come; -1 without end
    };

    // 0 when newly armed, RV_ERROR_FOUND when an earlier arming of the handler was replaced.
    RvResult Schedule(ITimerHandler* inTh, void* arg, const CTimeValueWrapper& inInterval,
                      uint32_t inCount) override;
    RvResult Cancel(ITimerHandler* inTh) override;
    // A one-shot zero-delay timer that deletes an object no one owns any more: it still fires
    // at the thread's stop (RunStopDeletes), where other timers are dropped unfired.
    RvResult ScheduleDelete(ITimerHandler* inTh);
    // At the thread's stop: fires the pending deletes and those they schedule. Returns how many.
    int RunStopDeletes();
    // Fires the due timers, in order, for about 10 ms at most; returns how many fired.
    // outRemain: time to the next one, s_max if none, zero when due ones were left.
    int CheckExpire(CTimeValueWrapper* outRemain = nullptr);
    CTimeValueWrapper GetEarliestTime();

protected:
    virtual int PushNode_l(const CNode& node) = 0;     // 1 when an old node of the handler went
    virtual int EraseNode_l(ITimerHandler* inTh) = 0;  // 0, or 1 when not armed
    virtual int PopFirstNode_l(CNode& out) = 0;
    virtual int PeekFirstNode_l(CNode& out) = 0;
    // The earliest node takes `node`'s expiry and count in place: a repeating timer's firing.
    virtual int RescheduleFirstNode_l(const CNode& node) = 0;
    virtual int GetEarliestTime_l(CTimeValueWrapper& out) = 0;

private:
    std::unordered_set<ITimerHandler*> m_deletes;  // armed by ScheduleDelete, not yet fired
};

// Kept in expiry order; among equal expiries the node armed last stands first. Arming,
// cancelling and popping are logarithmic.
class COrderedListTimerQueue : public CTimerQueueBase {
public:
    COrderedListTimerQueue() = default;
    COrderedListTimerQueue(const COrderedListTimerQueue&) = delete;
    COrderedListTimerQueue& operator=(const COrderedListTimerQueue&) = delete;

    size_t GetCount() const { return m_nodes.size(); }

protected:
    int PushNode_l(const CNode& node) override;
    int EraseNode_l(ITimerHandler* inTh) override;
    int PopFirstNode_l(CNode& out) override;
    int PeekFirstNode_l(CNode& out) override;
    int RescheduleFirstNode_l(const CNode& node) override;
    int GetEarliestTime_l(CTimeValueWrapper& out) override;

private:
    typedef std::multimap<CTimeValueWrapper, CNode> NodeMap;
    void Insert(const CNode& node);

    NodeMap m_nodes;
    std::unordered_map<ITimerHandler*, NodeMap::iterator> m_byHandler;
};
