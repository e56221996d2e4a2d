// The application's main loop: posted work, timers and after-turn observers on one thread, the
// one that drives the engine. A host runs it (run, runFor, runUntil) or embeds it in a loop of
// its own (wakeFd, nextTimeoutMs, runDue). `post` is safe from any thread; everything else
// belongs to the loop's thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "morvex/export.h"

namespace mx {

class MX_EXPORT RunLoop {
public:
    using Clock = std::chrono::steady_clock;
    using TimerId = uint64_t;
    using ObserverId = uint64_t;

    // The process's main loop, bound to the thread of its first call.
    static RunLoop& main();
    // Whether the calling thread is the main loop's. Safe from any thread.
    static bool isMainThread();

    // Queues fn for the loop's thread, first in first out. Safe from any thread.
    void post(std::function<void()> fn);

    // A timer firing fn after intervalMs, once or repeating; 0 when refused. A repeating timer
    // keeps its grid: after a stall it fires once, then at the next point of the grid.
    TimerId addTimer(uint32_t intervalMs, bool repeats, std::function<void()> fn);
    // Harmless for a timer that is gone.
    void cancelTimer(TimerId id);
    bool isTimerValid(TimerId id) const;
    size_t timerCount() const;

    // Called after every turn (the display pass).
    ObserverId addObserver(std::function<void()> fn);
    void removeObserver(ObserverId id);

    // Runs until stop().
    void run();
    // Asks run to return after the current turn. Safe from any thread.
    void stop();
    // Runs for ms milliseconds.
    void runFor(uint32_t ms);
    // Runs until pred() holds (checked after every turn, and at least every 5 ms) or ms pass;
    // returns pred().
    bool runUntil(const std::function<bool()>& pred, uint32_t ms);

    // For a host's own loop: readable when posted work waits; poll it with nextTimeoutMs().
    int wakeFd() const { return m_wakeFd; }
    // Milliseconds until the next timer is due (0 when work waits), -1 with nothing scheduled.
    int nextTimeoutMs() const;
    // One turn without blocking: posted work, due timers, then the observers.
    void runDue();

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

private:
    RunLoop();
    ~RunLoop();

    struct Timer {
        Clock::time_point due;
        uint32_t intervalMs;
        bool repeats;
        std::shared_ptr<std::function<void()>> fn;
    };

    void turn(int waitMs);
    void drainWake();

    int m_wakeFd = -1;
    std::thread::id m_thread;
    std::atomic<bool> m_stop{false};

    std::mutex m_postMutex;
    std::deque<std::function<void()>> m_posted;  // guarded by m_postMutex
    bool m_wakePending = false;                  // guarded by m_postMutex

    // loop thread only
    std::map<TimerId, Timer> m_timers;
    TimerId m_nextTimer = 1;
    std::vector<std::pair<ObserverId, std::shared_ptr<std::function<void()>>>> m_observers;
    ObserverId m_nextObserver = 1;
};

}  // namespace mx
