/*
 * Supplies ticks and timers from the process clock or an installed ITPClock; a timer remembers in
 * m_clock the virtual clock it was armed on, so Cancel and Reset still reach it after a switch.
 */
#include "tp/connection/tpclock.h"

#include <atomic>

#include "base/util/util.h"

namespace {
std::atomic<ITPClock*> s_testClock{nullptr};
}  // namespace

uint32_t TPNow() {
    ITPClock* clock = s_testClock.load(std::memory_order_acquire);
    return clock ? clock->Now() : get_tick_count();
}

void SetTPClockForTest(ITPClock* inClock) {
    s_testClock.store(inClock, std::memory_order_release);
}

CTPTimer::~CTPTimer() {
    Cancel();
}

RvResult CTPTimer::Schedule(ITPTimerSink* inSink, uint32_t inIntervalMs, bool inRepeat) {
    Cancel();
    m_sink = inSink;
    m_repeat = inRepeat;
    m_armed = true;
    ITPClock* clock = s_testClock.load(std::memory_order_acquire);
    if (clock) {
        m_clock = clock;
        clock->Arm(this, inIntervalMs, inRepeat);
        return RV_OK;
    }
    // Whole seconds plus the remainder in microseconds: 2500 ms gives 2 and 500000.
    CTimeValueWrapper interval(inIntervalMs / 1000, static_cast<int>(inIntervalMs % 1000) * 1000);
    RvResult rv = m_timer.Schedule(this, interval, inRepeat ? 0 : 1);
    // RV_ERROR_FOUND still counts as armed; other failures clear the flag.
    if (rv != RV_OK && rv != RV_ERROR_FOUND) {
        m_armed = false;
        return rv;
    }
    return RV_OK;
}

void CTPTimer::Cancel() {
    if (m_clock) {
        m_clock->Disarm(this);
        m_clock = nullptr;
    }
    m_timer.Cancel();
    m_armed = false;
}

void CTPTimer::Reset() {
    if (m_clock) {
        m_clock->Disarm(this);
        m_clock = nullptr;
    }
    m_timer.Reset();
    m_armed = false;
}

void CTPTimer::Fire() {
    // A one-shot goes idle before the sink runs: the sink may call Schedule again, and clearing
    // afterwards would wipe that new arming.
    if (!m_repeat) {
        m_armed = false;
        m_clock = nullptr;
    }
    if (m_sink) {
        m_sink->OnTimer(this);
    }
}

void CTPTimer::OnTimer(CTimerWrapper*) {
    if (!m_repeat) {
        m_armed = false;
    }
    if (m_sink) {
        m_sink->OnTimer(this);
    }
}
