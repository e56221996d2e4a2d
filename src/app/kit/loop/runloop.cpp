/*
 * Runs callbacks on one thread by repeating a turn: wait, run posted work, fire due timers, call
 * the observers. Other threads hand work over through a mutex-guarded queue and an eventfd that
 * ends the wait. Timers and observers have no lock and rely on the thread assertion. The first
 * call of main() binds the loop to its thread and must come before calls that assert it.
 */
#include "app/kit/loop/runloop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "app/kit/log.h"

namespace mx {

namespace {
std::atomic<RunLoop*> g_main{nullptr};
}

RunLoop& RunLoop::main() {
    // Never destroyed: work posted late at exit must find it.
    static RunLoop* loop = [] {
        RunLoop* made = new RunLoop();
        g_main.store(made, std::memory_order_release);
        return made;
    }();
    return *loop;
}

bool RunLoop::isMainThread() {
    // Reads the pointer instead of calling main(), which would bind the loop to whichever thread
    // asked first. Until main() has run, the answer is false everywhere.
    RunLoop* loop = g_main.load(std::memory_order_acquire);
    return loop && loop->m_thread == std::this_thread::get_id();
}

RunLoop::RunLoop() : m_thread(std::this_thread::get_id()) {
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0)
        MXA_ERROR("RunLoop: eventfd failed");
}

RunLoop::~RunLoop() {
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

void RunLoop::post(std::function<void()> fn) {
    if (!fn)
        return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_postMutex);
        m_posted.push_back(std::move(fn));
        // Only the first post since the last drain writes to the eventfd; later ones find the wake
        // pending and skip the system call.
        wake = !m_wakePending;
        m_wakePending = true;
    }
    if (wake) {
        uint64_t one = 1;
        ssize_t n = write(m_wakeFd, &one, sizeof(one));
        (void)n;  // a full counter is still readable
    }
}

RunLoop::TimerId RunLoop::addTimer(uint32_t intervalMs, bool repeats, std::function<void()> fn) {
    MXA_ASSERT_MAIN_RETURN(0);
    if (!fn)
        return 0;
    // Ids start at 1 and aren't reused, so 0 can mean refused and a stale id can't hit a newer
    // timer.
    TimerId id = m_nextTimer++;
    Timer t{Clock::now() + std::chrono::milliseconds(intervalMs), intervalMs, repeats,
            std::make_shared<std::function<void()>>(std::move(fn))};
    m_timers.emplace(id, std::move(t));
    return id;
}

void RunLoop::cancelTimer(TimerId id) {
    MXA_ASSERT_MAIN_RETURN();
    m_timers.erase(id);
}

bool RunLoop::isTimerValid(TimerId id) const {
    MXA_ASSERT_MAIN_RETURN(false);
    return m_timers.count(id) != 0;
}

size_t RunLoop::timerCount() const {
    MXA_ASSERT_MAIN_RETURN(0);
    return m_timers.size();
}

RunLoop::ObserverId RunLoop::addObserver(std::function<void()> fn) {
    MXA_ASSERT_MAIN_RETURN(0);
    if (!fn)
        return 0;
    ObserverId id = m_nextObserver++;
    m_observers.emplace_back(id, std::make_shared<std::function<void()>>(std::move(fn)));
    return id;
}

void RunLoop::removeObserver(ObserverId id) {
    MXA_ASSERT_MAIN_RETURN();
    m_observers.erase(std::remove_if(m_observers.begin(), m_observers.end(),
                                     [id](const auto& o) { return o.first == id; }),
                      m_observers.end());
}

int RunLoop::nextTimeoutMs() const {
    {
        std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(m_postMutex));
        if (!m_posted.empty())
            return 0;
    }
    if (m_timers.empty())
        return -1;
    Clock::time_point first = Clock::time_point::max();
    for (const auto& t : m_timers) first = std::min(first, t.second.due);
    // Rounded up: 0.4 ms left becomes 1. Rounding down would give 0 and make the loop spin until
    // the timer is due.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

void RunLoop::drainWake() {
    uint64_t count = 0;
    ssize_t n = read(m_wakeFd, &count, sizeof(count));
    (void)n;  // nothing to read is the common case
    // The flag is cleared after the read and before turn takes the queue. A post landing between
    // read and clear writes no wake, but its work is already queued and this same turn picks it
    // up.
    std::lock_guard<std::mutex> lock(m_postMutex);
    m_wakePending = false;
}

void RunLoop::turn(int waitMs) {
    if (waitMs != 0) {
        pollfd p{m_wakeFd, POLLIN, 0};
        poll(&p, 1, waitMs);
    }
    drainWake();

    std::deque<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(m_postMutex);
        // The swap lets callbacks run without the lock, so they can post; what they post waits for
        // the next turn.
        work.swap(m_posted);
    }
    for (auto& fn : work) fn();

    // Timers due now, earliest first; each may cancel others or add new ones.
    const Clock::time_point now = Clock::now();
    // Holds ids rather than iterators, as a callback may change the map; each id is looked up
    // again before firing. Timers added by a callback wait for a later turn, and equal due times
    // fire in order of id.
    std::vector<std::pair<Clock::time_point, TimerId>> due;
    for (const auto& t : m_timers)
        if (t.second.due <= now)
            due.emplace_back(t.second.due, t.first);
    std::sort(due.begin(), due.end());
    for (const auto& d : due) {
        auto it = m_timers.find(d.second);
        if (it == m_timers.end())
            continue;
        // The shared pointer keeps the function alive while it runs, even if it cancels its own
        // timer.
        std::shared_ptr<std::function<void()>> fn = it->second.fn;
        if (it->second.repeats && it->second.intervalMs > 0) {
            // The next point of the grid after now: a stall gives one call, not a burst.
            const auto step = std::chrono::milliseconds(it->second.intervalMs);
            const auto late = now - it->second.due;
            // With interval 100, due 1000 and now 1250, late is 250, 250 / 100 is 2, and three
            // steps give 1300.
            it->second.due += step * (late / step + 1);
        } else if (it->second.repeats) {
            // A repeating timer with interval 0 has no grid; it stays due and fires once each
            // turn.
            it->second.due = now;
        } else {
            m_timers.erase(it);
        }
        (*fn)();
    }

    // A copy, so observers may add or remove others; one removed during this pass is still called.
    auto observers = m_observers;
    for (auto& o : observers) (*o.second)();
}

void RunLoop::runDue() {
    MXA_ASSERT_MAIN_RETURN();
    turn(0);
}

void RunLoop::run() {
    MXA_ASSERT_MAIN_RETURN();
    m_stop.store(false);
    while (!m_stop.load()) turn(nextTimeoutMs());
}

void RunLoop::stop() {
    // Set before the post, so the turn it wakes is followed by a check that sees the flag. The
    // empty function is there only to end a blocking wait.
    m_stop.store(true);
    post([] {});
}

void RunLoop::runFor(uint32_t ms) {
    // The predicate never holds, so the deadline or stop() ends the run.
    runUntil([] { return false; }, ms);
}

bool RunLoop::runUntil(const std::function<bool()>& pred, uint32_t ms) {
    MXA_ASSERT_MAIN_RETURN(pred());
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    m_stop.store(false);
    while (!pred()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline || m_stop.load())
            return pred();
        int left =
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        // The predicate may watch state outside the loop: look again at least this often.
        constexpr int kPredicatePollMs = 5;
        int next = nextTimeoutMs();
        // The wait is the least of 5 ms, the time left and the next timer; with nothing scheduled,
        // next is -1 and would otherwise win the minimum.
        turn(std::min(kPredicatePollMs, next < 0 ? left : std::min(next, left)));
    }
    return true;
}

}  // namespace mx
