// A timer that fires on the thread that armed it. Schedule belongs to that thread; Cancel
// (and so the destructor) is safe from any thread: from another one it blocks until the
// owner thread has disarmed the timer.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/loop/timerqueueimp.h"
#include "base/rvresult.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadctl.h"

class CThreadWrapper;
class CTimerWrapper;

class CTimerWrapperSink {
public:
    virtual void OnTimer(CTimerWrapper* inTimer) = 0;
    virtual ~CTimerWrapperSink() = default;
};

class CTimerWrapper : public ITimerHandler {
public:
    CTimerWrapper() = default;
    ~CTimerWrapper() override;
    CTimerWrapper(const CTimerWrapper&) = delete;
    CTimerWrapper& operator=(const CTimerWrapper&) = delete;

    // Fires first after one interval, then every interval, count times (0: without end).
    // 0 or RV_ERROR_FOUND when armed; RV_ERROR_NULL_POINTER on a thread without a timer queue.
    RvResult Schedule(CTimerWrapperSink* inSink, const CTimeValueWrapper& inInterval,
                      uint32_t inCount = 0);
    RvResult Cancel();
    // Disarms and forgets the owner thread, so the next Schedule may come from any thread.
    RvResult Reset();
    bool IsScheduled() const { return m_scheduled.load(); }

    void OnTimeout(const CTimeValueWrapper& now, void* arg) override;

    // Carries a cancel to the owner thread.
    class CTimerCancelEvent : public IMsg {
    public:
        explicit CTimerCancelEvent(CTimerWrapper* inTimer) : m_timer(inTimer) {}
        RvResult OnMsgHandled() override;

    private:
        CTimerWrapper* m_timer;
    };

private:
    std::atomic<bool> m_scheduled{false};
    std::atomic<CThreadWrapper*> m_thread{nullptr};  // owner; null until the first Schedule
    uint32_t m_count = 0;                            // owner thread only; 0 without end
};
