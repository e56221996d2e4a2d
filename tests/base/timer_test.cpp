// Timer queues, timers and deletion from a zero-delay timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "base/loop/timerqueueimp.h"
#include "base/loop/timerwrapper.h"
#include "base/thread/deferreddelete.h"
#include "base/thread/taskwrapper.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"
#include "support/testhost.h"
#include "threads_helpers.h"

namespace {

// Splits milliseconds into seconds and microseconds: 5000 gives 5 s and 0 us, 30 gives 0 s and
// 30000 us. Division truncates towards zero, so -5 gives 0 s and -5000 us, with both parts on the
// same side of zero.
CTimeValueWrapper Ms(int64_t ms) {
    return CTimeValueWrapper(ms / 1000, (ms % 1000) * 1000);
}

// Lets a test place nodes at chosen expiries.
class CTestQueue : public COrderedListTimerQueue {
public:
    // Goes round Schedule, which takes a delay from now, so a node can be given an expiry that
    // already lies in the past.
    void Push(ITimerHandler* h, const CTimeValueWrapper& expiry, const CTimeValueWrapper& interval,
              int32_t count) {
        CNode node;
        node.m_handler = h;
        node.m_expiry = expiry;
        node.m_interval = interval;
        node.m_count = count;
        PushNode_l(node);
    }
};

class CRecordingHandler : public ITimerHandler {
public:
    CRecordingHandler(int id, std::vector<int>* log) : m_id(id), m_log(log) {}
    void OnTimeout(const CTimeValueWrapper&, void*) override { m_log->push_back(m_id); }
    int m_id;
    std::vector<int>* m_log;
};

TEST(TimerQueue, FiresInExpiryOrderLastArmedFirstOnTies) {
    CTestQueue queue;
    std::vector<int> fired;
    CRecordingHandler h1(1, &fired), h2(2, &fired), h3(3, &fired), h4(4, &fired);
    // All four expiries lie 70 to 90 ms in the past, so a single check fires them all. Sorted they
    // are h2 at +10, h4 and h3 at +20, h1 at +30, which gives 2, 4, 3, 1.
    const CTimeValueWrapper base = CTimeValueWrapper::GetTimeOfDay() - Ms(100);
    queue.Push(&h1, base + Ms(30), Ms(0), 1);
    queue.Push(&h2, base + Ms(10), Ms(0), 1);
    queue.Push(&h3, base + Ms(20), Ms(0), 1);
    queue.Push(&h4, base + Ms(20), Ms(0), 1);  // same expiry as h3, armed later: fires first
    CTimeValueWrapper remain;
    EXPECT_EQ(queue.CheckExpire(&remain), 4);
    EXPECT_EQ(fired, (std::vector<int>{2, 4, 3, 1}));
    // The largest time value stands for "nothing armed", so a caller using it as a wait has no
    // deadline.
    EXPECT_EQ(remain, CTimeValueWrapper::s_max);
    EXPECT_EQ(queue.CheckExpire(&remain), 0);
    EXPECT_EQ(remain, CTimeValueWrapper::s_max);
}

// Thousands due together are fired over several checks of bounded length, in order, and a
// check that leaves some due says so with a zero remaining time.
TEST(TimerQueue, ManyDueTogetherFireOverSeveralBoundedChecks) {
    struct CSlowHandler : ITimerHandler {
        void OnTimeout(const CTimeValueWrapper&, void*) override {
            order->push_back(id);
            const CTimeValueWrapper until =
                CTimeValueWrapper::GetTimeOfDay() + CTimeValueWrapper(0, 20);
            // Spins rather than sleeps, because a sleep of 20 us would overshoot by an amount the
            // scheduler decides and upset the totals checked below.
            while (CTimeValueWrapper::GetTimeOfDay() < until) {
            }
        }
        int id = 0;
        std::vector<int>* order = nullptr;
    };
    constexpr int kTimers = 4000;  // 20 us each: 80 ms in all
    std::vector<CSlowHandler> handlers(kTimers);
    std::vector<int> order;
    CTestQueue queue;
    const CTimeValueWrapper base = CTimeValueWrapper::GetTimeOfDay() - Ms(1000);
    for (int i = 0; i < kTimers; ++i) {
        handlers[i].id = i;
        handlers[i].order = &order;
        // Expiries are 1 us apart, so there are no ties to turn the order round, and the last is
        // still almost a second overdue.
        queue.Push(&handlers[i], base + CTimeValueWrapper(0, i), Ms(0), 1);
    }
    int checks = 0, fired = 0;
    int64_t longestUs = 0;
    CTimeValueWrapper remain;
    do {
        const CTimeValueWrapper t0 = CTimeValueWrapper::GetTimeOfDay();
        const int n = queue.CheckExpire(&remain);
        const CTimeValueWrapper spent = CTimeValueWrapper::GetTimeOfDay() - t0;
        longestUs = std::max<int64_t>(longestUs, spent.GetSec() * 1000000 + spent.GetUsec());
        // Each check must make progress until all have fired; otherwise a caller that loops while
        // the remaining time is zero would spin without end.
        EXPECT_TRUE(n > 0 || fired == kTimers);
        // Zero must appear exactly when due timers are left over. After the last one the queue is
        // empty and the remaining time is the maximum instead.
        EXPECT_EQ(remain == CTimeValueWrapper::s_zero, fired + n < kTimers);
        fired += n;
        ++checks;
    } while (remain == CTimeValueWrapper::s_zero && checks < 1000);
    EXPECT_EQ(kTimers, fired);
    // Follows from the bound below: at least 80 ms of handler work, in checks shorter than 40 ms,
    // needs more than two of them.
    EXPECT_GE(checks, 3);
    EXPECT_LT(longestUs, 40000);
    ASSERT_EQ(order.size(), static_cast<size_t>(kTimers));
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(TimerQueue, ScheduleRulesAndResults) {
    COrderedListTimerQueue queue;
    std::vector<int> fired;
    CRecordingHandler h(1, &fired);
    EXPECT_EQ(queue.Schedule(nullptr, nullptr, Ms(10), 1), RV_ERROR_INVALID_ARG);
    // A zero delay is refused with a count of 2, since the repeats would all be due at once, but
    // is accepted further down with a count of 1.
    EXPECT_EQ(queue.Schedule(&h, nullptr, CTimeValueWrapper::s_zero, 2), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(queue.Schedule(&h, nullptr, Ms(-5), 0), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(queue.Schedule(&h, nullptr, Ms(30), 1), RV_OK);
    // Re-arming replaces the first node.
    EXPECT_EQ(queue.Schedule(&h, nullptr, Ms(5000), 1), RV_ERROR_FOUND);
    EXPECT_EQ(queue.GetCount(), 1u);
    CTimeValueWrapper remain;
    EXPECT_EQ(queue.CheckExpire(&remain), 0);
    EXPECT_GT(remain, Ms(4000));
    EXPECT_EQ(queue.Cancel(&h), RV_OK);
    EXPECT_EQ(queue.Cancel(&h), RV_ERROR_NOT_FOUND);
    EXPECT_EQ(queue.Schedule(&h, nullptr, CTimeValueWrapper::s_zero, 1),
              RV_OK);  // zero delay: due now
    EXPECT_EQ(queue.CheckExpire(), 1);
}

TEST(TimerQueue, BlockedRepeatingTimerFiresOnceAndKeepsItsGrid) {
    CTestQueue queue;
    std::vector<int> fired;
    CRecordingHandler h(1, &fired);
    // Armed 280 ms ago with a 50 ms period: first due 230 ms ago, the thread was blocked since.
    const CTimeValueWrapper firstExpiry = CTimeValueWrapper::GetTimeOfDay() - Ms(230);
    queue.Push(&h, firstExpiry, Ms(50), -1);
    const CTimeValueWrapper before = CTimeValueWrapper::GetTimeOfDay();
    // Expiries at -230, -180, -130, -80 and -30 ms have all passed, yet the handler runs once, not
    // five times.
    EXPECT_EQ(queue.CheckExpire(), 1);
    const CTimeValueWrapper next = queue.GetEarliestTime();
    const int64_t sinceFirstUs =
        (next - firstExpiry).GetSec() * 1000000 + (next - firstExpiry).GetUsec();
    // The next expiry stays a whole number of periods after the first. Here that is -230 + 5 * 50
    // = +20 ms, or 250000 us after the first, and not 50 ms from the moment of the late check.
    EXPECT_EQ(sinceFirstUs % 50000, 0);
    EXPECT_GT(next, before);
    EXPECT_LE(next - before, Ms(50));
}

// Counts firings in an atomic, because the same sink is used with timers on the main thread and on
// a network thread. The optional hook runs first and receives the timer.
struct CCountingSink : public CTimerWrapperSink {
    void OnTimer(CTimerWrapper* t) override {
        if (onTimer)
            onTimer(t);
        ++fired;  // last: the test may end once it sees the count
    }
    std::atomic<int> fired{0};
    std::function<void(CTimerWrapper*)> onTimer;
};

TEST(TimerWrapper, CountedTimerFiresThenDisarms) {
    CCountingSink sink;
    CTimerWrapper timer;
    EXPECT_EQ(timer.Schedule(&sink, Ms(1), 3), RV_OK);
    EXPECT_TRUE(mxtest::PumpUntil([&] { return sink.fired == 3; }));
    EXPECT_FALSE(timer.IsScheduled());
    // The condition is never true, so this just keeps the beats going for a while to give an
    // unwanted fourth firing its chance.
    mxtest::PumpUntil([] { return false; }, 30);
    EXPECT_EQ(sink.fired, 3);
    EXPECT_EQ(timer.Cancel(), RV_OK);
}

TEST(TimerWrapper, CancelInsideItsOwnHandler) {
    CCountingSink sink;
    CTimerWrapper timer;
    // The cancel arrives while the queue is in the middle of firing this very timer. It must hold
    // after the handler returns, so the queue may not put the node back for another round.
    sink.onTimer = [](CTimerWrapper* t) { EXPECT_EQ(t->Cancel(), RV_OK); };
    EXPECT_EQ(timer.Schedule(&sink, Ms(1), 0), RV_OK);
    EXPECT_TRUE(mxtest::PumpUntil([&] { return sink.fired == 1; }));
    mxtest::PumpUntil([] { return false; }, 30);
    EXPECT_EQ(sink.fired, 1);
    EXPECT_FALSE(timer.IsScheduled());
}

TEST(TimerWrapper, CancelFromAnotherThreadWaitsForTheOwner) {
    CCountingSink sink;
    CTimerWrapper timer;
    // A minute is far longer than the test, so the timer cannot fire and the outcome depends on
    // the cancel alone.
    ASSERT_EQ(timer.Schedule(&sink, Ms(60000), 0), RV_OK);
    std::atomic<bool> back{false};
    std::atomic<RvResult> rv{99};
    std::thread other([&] {
        // Blocks until the main thread, which armed the timer, has run the cancel in a beat.
        // Joining this thread before pumping would therefore leave both waiting for each other.
        rv = timer.Cancel();
        back = true;
    });
    // The owner has not beaten yet: the cancel is still on its way.
    Sleep(20);
    EXPECT_FALSE(back);
    EXPECT_TRUE(mxtest::PumpUntil([&] { return back.load(); }));
    other.join();
    EXPECT_EQ(rv.load(), RV_OK);
    EXPECT_FALSE(timer.IsScheduled());
    // The owner was forgotten: a network thread may arm it now.
    CThreadWrapper* net = CThreadManager::Instance()->GetDefaultNetworkThread();
    // Scheduling binds a timer to the thread that calls it, so the call is sent to the network
    // thread. It succeeds only because the cancel released the earlier owner.
    EXPECT_EQ(net->GetMsgQueue()->Send(new CFnMsg([&] { return timer.Schedule(&sink, Ms(1), 1); })),
              RV_OK);
    EXPECT_TRUE(mxtest::PumpUntil([&] { return sink.fired == 1; }));
}

TEST(TimerWrapper, RefusedOnTaskThreadsAndForeignThreads) {
    CThreadManager::Instance();
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(CThreadManager::Instance()->CreateTaskThread(task), RV_OK);
    CCountingSink sink;
    CTimerWrapper timer;
    // Tried twice so that the first refusal is shown to leave nothing behind in the timer that
    // would change the second answer.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(
            task->GetMsgQueue()->Send(new CFnMsg([&] { return timer.Schedule(&sink, Ms(10), 1); })),
            RV_ERROR_NULL_POINTER);
    EXPECT_FALSE(timer.IsScheduled());
    task->Stop(nullptr);
    task->Join();
    task->Destory(RV_OK);

    CTimerWrapper outside;
    RvResult rv = 0;
    std::thread([&] { rv = outside.Schedule(&sink, Ms(10), 1); }).join();
    EXPECT_EQ(rv, RV_ERROR_NULL_POINTER);
}

class CTimerDeleted : public CReferenceControlTimerDeleteT<CMutexWrapper> {
public:
    explicit CTimerDeleted(std::atomic<int>* deleted) : m_deleted(deleted) {}
    ~CTimerDeleted() override { ++*m_deleted; }
    std::atomic<int>* m_deleted;
};

TEST(TimerDelete, LastReleaseDeletesFromTheNextTimerPass) {
    CThreadManager::Instance();
    std::atomic<int> deleted{0};
    auto* obj = new CTimerDeleted(&deleted);
    obj->AddReference();
    // The count returned is already 0, but the object is only queued for deletion. The caller's
    // thread must still reach its timers before the destructor runs.
    EXPECT_EQ(obj->ReleaseReference(), 0u);
    EXPECT_EQ(deleted, 0);  // still usable until the main thread's timers run
    EXPECT_TRUE(mxtest::PumpUntil([&] { return deleted == 1; }));

    // On a network thread: deleted there, not inside the release.
    CThreadWrapper* net = CThreadManager::Instance()->GetDefaultNetworkThread();
    auto* netObj = new CTimerDeleted(&deleted);
    netObj->AddReference();
    // The handler reads the counter straight after the release, on the same thread. The first
    // object already accounts for 1, so a result of 1 means the second is still alive at that
    // point.
    EXPECT_EQ(net->GetMsgQueue()->Send(new CFnMsg([&] {
        netObj->ReleaseReference();
        return static_cast<RvResult>(deleted.load());
    })),
              1u);
    EXPECT_TRUE(mxtest::PumpUntil([&] { return deleted == 2; }));
}

TEST(TimerDelete, LaunchedOnceOnly) {
    CThreadManager::Instance();
    std::atomic<int> deleted{0};
    auto* obj = new CTimerDeleted(&deleted);
    // Lives on the stack and is itself the timer handler, so the queue holds a pointer to it from
    // the launch on.
    CTimerDeleteT<CTimerDeleted> del(obj);
    EXPECT_EQ(del.Launch(), RV_OK);
    EXPECT_EQ(del.Launch(), RV_ERROR_ALREADY_INITIALIZED);
    // Must come before the delete and the end of the scope. A timer left armed would call a
    // handler that no longer exists and delete the object a second time.
    CThreadManager::Instance()->GetMainThread()->GetTimerQueue()->Cancel(&del);
    delete obj;
}

}  // namespace
