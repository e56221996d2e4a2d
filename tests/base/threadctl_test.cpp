/*
 * Checks the time value, locks, semaphore, condition variable, event, tick count, thread identity
 * and bounded memory block that the threading code builds on. Blocking behaviour is tested with
 * real threads. Where something must not happen, a short timed wait or sleep gives it the chance
 * to show. Tests that need a thread to be blocked first go through Waiters, which asks the kernel
 * for the state of each thread.
 */
#include "base/thread/threadctl.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/thread/threadidentity.h"
#include "base/util/util.h"

namespace {

// After construction the microseconds stay below one million in size and do not differ in sign
// from the seconds. {1, -1} is 999999 us in all, hence 0 and 999999; {-2, -3000001} carries three
// whole seconds over and gives -5 and -1.
TEST(CTimeValueWrapper, NormalizeTable) {
    struct Case {
        int64_t sec, usec, wantSec, wantUsec;
    } cases[] = {
        {0, 30000, 0, 30000},       {1, -1, 0, 999999},  {2, 2500000, 4, 500000},
        {0, -1500000, -1, -500000}, {-1, 1, 0, -999999}, {-2, -3000001, -5, -1},
        {0, 1000000, 1, 0},         {5, -5000000, 0, 0}, {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CTimeValueWrapper t(c.sec, c.usec);
        EXPECT_EQ(t.GetSec(), c.wantSec) << c.sec << "s " << c.usec << "us";
        EXPECT_EQ(t.GetUsec(), c.wantUsec) << c.sec << "s " << c.usec << "us";
    }
}

TEST(CTimeValueWrapper, ArithmeticCompareAndMilliseconds) {
    CTimeValueWrapper a(1, 700000), b(0, 400000);
    EXPECT_EQ(a + b, CTimeValueWrapper(2, 100000));
    // 400000 - 1700000 is -1300000 us, which is split into -1 s and -300000 us.
    EXPECT_EQ(b - a, CTimeValueWrapper(-1, -300000));
    EXPECT_TRUE(b < a);
    EXPECT_TRUE(a > CTimeValueWrapper::s_zero);
    EXPECT_TRUE(a < CTimeValueWrapper::s_max);
    // The rest below a millisecond is cut off, not rounded: 3999.999 ms gives 3999.
    EXPECT_EQ(CTimeValueWrapper(3, 999999).GetTotalInMsec(), 3999);
    // Forever stays forever when a "now" is added to it.
    EXPECT_EQ(CTimeValueWrapper::s_max + CTimeValueWrapper(100, 900000), CTimeValueWrapper::s_max);
}

TEST(CRecursiveMutexWrapper, ReleasedOnlyAfterLastUnlock) {
    CRecursiveMutexWrapper m;
    ASSERT_EQ(m.Lock(), 0);
    ASSERT_EQ(m.Lock(), 0);
    ASSERT_TRUE(m.TryLock());
    // The attempt has to come from another thread, since the owner of a recursive mutex would get
    // it again. Three locks were taken, so it succeeds only after the third unlock.
    auto otherTry = [&m] {
        bool got = false;
        std::thread t([&] {
            got = m.TryLock();
            if (got)
                m.Unlock();
        });
        t.join();
        return got;
    };
    EXPECT_EQ(m.Unlock(), 0);
    EXPECT_FALSE(otherTry());
    EXPECT_EQ(m.Unlock(), 0);
    EXPECT_FALSE(otherTry());
    EXPECT_EQ(m.Unlock(), 0);
    EXPECT_TRUE(otherTry());
}

TEST(CMutexWrapper, TryLockAndScopedLock) {
    CMutexWrapper m;
    {
        CLockObjT<CMutexWrapper> guard(&m);
        EXPECT_FALSE(m.TryLock());
    }
    EXPECT_TRUE(m.TryLock());
    m.Unlock();
    CSingleThreadMutexWrapper none;
    CLockObjT<CSingleThreadMutexWrapper> guard(none);
}

// The first Wait uses up the initial 1. Post(3) then lets the thread through three times, and its
// fourth Lock blocks until Unlock adds one more.
TEST(CSemaphoreWrapper, PostCountsWaits) {
    CSemaphoreWrapper sem(1);
    EXPECT_EQ(sem.Wait(), RV_OK);
    EXPECT_EQ(sem.Post(3), RV_OK);
    std::atomic<int> taken{0};
    std::thread t([&] {
        for (int i = 0; i < 4; ++i) {
            sem.Lock();
            ++taken;
        }
    });
    while (taken.load() < 3) std::this_thread::yield();
    EXPECT_EQ(sem.Unlock(), RV_OK);
    t.join();
    EXPECT_EQ(taken.load(), 4);
}

TEST(CConditionVarWrapper, TimedWaitExpiresAndSignalWakes) {
    CMutexWrapper m;
    CConditionVarWrapper cv(m);
    m.Lock();
    CTimeValueWrapper shortWait(0, 20000);
    EXPECT_EQ(cv.Wait(&shortWait), RV_ERROR_TIMEOUT);
    bool ready = false;
    // The test holds the mutex until Wait gives it up, so the signal cannot come before the wait.
    // The loop on ready copes with a wake-up that has no signal behind it.
    std::thread t([&] {
        CLockObjT<CMutexWrapper> g(m);
        ready = true;
        cv.Signal();
    });
    CTimeValueWrapper longWait(30, 0);
    while (!ready) ASSERT_EQ(cv.Wait(&longWait), RV_OK);
    m.Unlock();
    t.join();
}

// A signal that finds no waiter is kept, but for one wait only: the second one times out.
TEST(CEventWrapper, AutoResetSignalWithoutWaiterLetsOneWaitThrough) {
    CEventWrapper ev;
    EXPECT_EQ(ev.Signal(), RV_OK);
    EXPECT_EQ(ev.Wait(), RV_OK);
    EXPECT_EQ(ev.TimedWait(CTimeValueWrapper(0, 30000)), RV_ERROR_TIMEOUT);
}

TEST(CEventWrapper, PulseWithoutWaiterIsLost) {
    CEventWrapper autoEv, manualEv(true);
    autoEv.Pulse();
    manualEv.Pulse();
    EXPECT_EQ(autoEv.TimedWait(CTimeValueWrapper(0, 20000)), RV_ERROR_TIMEOUT);
    EXPECT_EQ(manualEv.TimedWait(CTimeValueWrapper(0, 20000)), RV_ERROR_TIMEOUT);
    manualEv.Signal();  // manual reset stays signalled for every waiter
    EXPECT_EQ(manualEv.Wait(), RV_OK);
    EXPECT_EQ(manualEv.Wait(), RV_OK);
}

// True when the kernel has thread tid of this process asleep.
bool ThreadSleeps(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name = line.rfind(')');  // the state follows the name in parentheses
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S';
}

// Starts n waiters; returns once all of them are inside the wait. A pulse is lost on a waiter
// that has not blocked yet, so the test would hang: wait for the kernel to have them asleep
// (nothing else in the waiter sleeps, and the event's lock is free while they wait).
struct Waiters {
    CEventWrapper& ev;
    std::atomic<int> started{0}, done{0};
    std::vector<std::atomic<pid_t>> tids;
    std::vector<std::thread> threads;
    // The vector of atomics gets its size here because its elements cannot be moved later. The
    // threads keep a pointer to this object, so it must stay in place until Join.
    Waiters(CEventWrapper& e, int n) : ev(e), tids(n) {
        for (int i = 0; i < n; ++i) {
            threads.emplace_back([this, i] {
                // The directories under /proc/self/task are named by the kernel's thread id, which
                // std::thread does not give.
                tids[i] = static_cast<pid_t>(syscall(SYS_gettid));
                ++started;
                EXPECT_EQ(ev.Wait(), RV_OK);
                ++done;
            });
        }
        while (started.load() < n) std::this_thread::yield();
        // Gives up after 5000 rounds of 1 ms and goes on, so a waiter that is not seen asleep
        // cannot hold up the constructor for ever.
        for (int i = 0; i < 5000; ++i) {
            bool asleep = true;
            for (const auto& tid : tids) asleep = asleep && ThreadSleeps(tid);
            if (asleep)
                break;
            Sleep(1);
        }
    }
    // Has to be called before the object goes away, because destroying a std::thread that can
    // still be joined ends the process.
    void Join() {
        for (auto& t : threads) t.join();
    }
};

TEST(CEventWrapper, AutoResetSignalReleasesExactlyOneOfTwo) {
    CEventWrapper ev;
    Waiters w(ev, 2);
    ev.Signal();
    while (w.done.load() < 1) std::this_thread::yield();
    // Gives the second waiter time to come out if the signal had wrongly released both.
    Sleep(50);
    EXPECT_EQ(w.done.load(), 1);
    // The signal was consumed by the waiter, not left set.
    ev.Signal();
    w.Join();
    EXPECT_EQ(ev.TimedWait(CTimeValueWrapper(0, 20000)), RV_ERROR_TIMEOUT);
}

TEST(CEventWrapper, ReleasesAllWaiters) {
    struct Case {
        bool manual;
        bool pulse;
    } cases[] = {{true, false}, {true, true}};
    for (const Case& c : cases) {
        CEventWrapper ev(c.manual);
        Waiters w(ev, 3);
        c.pulse ? ev.Pulse() : ev.Signal();
        w.Join();
        EXPECT_EQ(w.done.load(), 3);
        // After Pulse the event is clear; after a manual Signal it stays set.
        EXPECT_EQ(ev.TimedWait(CTimeValueWrapper(0, 10000)), c.pulse ? RV_ERROR_TIMEOUT : RV_OK);
    }
}

TEST(CEventWrapper, AutoResetPulseReleasesOneWaiter) {
    CEventWrapper ev;
    Waiters w(ev, 2);
    ev.Pulse();
    while (w.done.load() < 1) std::this_thread::yield();
    // The first pulse released one waiter and the other is still blocked, so this one has somebody
    // to release and is not lost.
    ev.Pulse();
    w.Join();
    EXPECT_EQ(w.done.load(), 2);
}

TEST(TickCount, SleepAndWrap) {
    uint32_t before = get_tick_count();
    EXPECT_EQ(Sleep(100), 0);
    EXPECT_GE(static_cast<uint32_t>(get_tick_count() - before), 100u);
    // Readings on both sides of the 32-bit wrap still subtract to the elapsed time.
    const int64_t base = 1000;
    // The first reading is 2^32 - 11 and the second, 50 ms later, wraps round to 39. Subtracted as
    // unsigned 32-bit values they still give 50, which is why elapsed time must be computed in
    // uint32_t.
    const int64_t beforeWrap = base + 0xFFFFFFFFll - 10;
    uint32_t a = TickCountAt(beforeWrap, base);
    uint32_t b = TickCountAt(beforeWrap + 50, base);
    EXPECT_GT(a, b);
    EXPECT_EQ(static_cast<uint32_t>(b - a), 50u);
    ResetTickCountBase();
    EXPECT_LT(get_tick_count(), 10000u);
}

TEST(ThreadIdentity, OwnersAndStopFlag) {
    CEnsureSingleThread owner;
    EXPECT_TRUE(owner.IsOwnerThread());
    MX_THREAD_ID other{};
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_FALSE(IsThreadEqual(other, GetCurrentThreadId()));
    owner.Reset2ThreadId(other);
    EXPECT_FALSE(owner.IsOwnerThread());
    // Returns the new owner, not the one it replaces.
    EXPECT_TRUE(IsThreadEqual(owner.Reset2CurrentThreadId(), GetCurrentThreadId()));

    CStopFlag flag;
    // A new flag counts as stopped, so a start is expected before the first stop.
    EXPECT_TRUE(flag.m_stoppedFlag);
    flag.SetStartFlag();
    EXPECT_FALSE(flag.m_stoppedFlag);
    testing::internal::CaptureStderr();
    flag.SetStartFlag();  // already started: logged, and the flag stays clear
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Assert failed: m_stoppedFlag"), std::string::npos) << err;
    EXPECT_FALSE(flag.m_stoppedFlag);
    flag.SetStopFlag();
    EXPECT_TRUE(flag.m_stoppedFlag);
}

// Of the 10 bytes the first write takes 4 and the second gets the remaining 6 of its 16. A full or
// used-up block still answers RV_ERROR_PARTIAL_DATA, with a count of 0, so callers must look at
// the count. Reading has its own cursor and starts at the first byte.
TEST(CNoMallocDataBlock, CursorsAreBounded) {
    char mem[10];
    CNoMallocDataBlock block(mem, sizeof(mem));
    const char src[16] = "0123456789abcde";
    uint32_t n = 99;
    EXPECT_EQ(block.Write(src, 4, &n), RV_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(block.Write(src + 4, 16, &n), RV_ERROR_PARTIAL_DATA);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(block.Write(src, 1, &n), RV_ERROR_PARTIAL_DATA);
    EXPECT_EQ(n, 0u);
    char dst[16] = {};
    EXPECT_EQ(block.Read(dst, 16, &n), RV_ERROR_PARTIAL_DATA);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(std::string(dst, 10), "0123456789");
    EXPECT_EQ(block.Read(dst, 1, &n), RV_ERROR_PARTIAL_DATA);
    EXPECT_EQ(n, 0u);

    testing::internal::CaptureStderr();
    EXPECT_EQ(block.Read(nullptr, 1), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(block.Write(nullptr, 1), RV_ERROR_INVALID_ARG);
    // A block without memory can be constructed, with an assertion logged, and reading from it is
    // refused even though its stated size is 4.
    CNoMallocDataBlock empty(nullptr, 4);
    EXPECT_EQ(empty.Read(dst, 1), RV_ERROR_NOT_AVAILABLE);
    std::string err = testing::internal::GetCapturedStderr();
    for (const char* expr : {"aDst", "aSrc", "m_begin", "m_currentRead"}) {
        EXPECT_NE(err.find(std::string("Assert failed: ") + expr + "\n"), std::string::npos)
            << expr;
    }
}

}  // namespace
