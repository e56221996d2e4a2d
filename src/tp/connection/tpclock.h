// The time of the transport protocol: 32-bit millisecond ticks and timers, from get_tick_count
// and CTimerWrapper, or from a test's virtual clock. A timer fires on the thread that armed it;
// Schedule, Cancel and Reset belong to that thread (Cancel and the destructor are also safe
// from another one).
#pragma once

#include <cstdint>

#include "base/loop/timerwrapper.h"
#include "base/rvresult.h"

class CTPTimer;

class ITPTimerSink {
public:
    virtual void OnTimer(CTPTimer* inTimer) = 0;
    virtual ~ITPTimerSink() = default;
};

// A source of time other than the process clock (tests).
class ITPClock {
public:
    virtual uint32_t Now() = 0;
    virtual void Arm(CTPTimer* inTimer, uint32_t inIntervalMs, bool inRepeat) = 0;
    virtual void Disarm(CTPTimer* inTimer) = 0;
    virtual ~ITPClock() = default;
};

// The current tick; elapsed times are unsigned differences of two ticks.
uint32_t TPNow();
// Whether tick a is at or after tick b, across the wrap.
inline bool TPTickReached(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) >= 0;
}
// Tests only: every TP tick and timer runs on inClock from now on (null: the process clock).
void SetTPClockForTest(ITPClock* inClock);

class CTPTimer : private CTimerWrapperSink {
public:
    CTPTimer() = default;
    ~CTPTimer() override;
    CTPTimer(const CTPTimer&) = delete;
    CTPTimer& operator=(const CTPTimer&) = delete;

    // Fires after inIntervalMs, then every inIntervalMs when inRepeat; re-arming replaces.
    RvResult Schedule(ITPTimerSink* inSink, uint32_t inIntervalMs, bool inRepeat = true);
    void Cancel();
    // Disarms and forgets the thread, so that another thread may arm it next.
    void Reset();
    bool IsScheduled() const { return m_armed; }

    // Called by the clock that was armed.
    void Fire();
    // The virtual clock it was armed on is going away.
    void OnClockGone() {
        m_clock = nullptr;
        m_armed = false;
    }

private:
    void OnTimer(CTimerWrapper* inTimer) override;

    CTimerWrapper m_timer;
    ITPTimerSink* m_sink = nullptr;
    ITPClock* m_clock = nullptr;  // the virtual clock it is armed on, if any
    bool m_armed = false;
    bool m_repeat = false;
};
