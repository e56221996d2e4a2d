/*
 * Exercises the process-wide main run loop and the serial queue with real threads and the steady
 * clock. Callbacks run only while a test drives the loop, through runUntil, runFor or its own poll
 * and runDue, so plain locals can be shared with them without locks. The tests use the same loop
 * and their callbacks hold references to locals, so a timer or observer has to be finished or
 * removed before its test returns. One test also expects a loop with no timers left at its end.
 */
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/kit/loop/runloop.h"
#include "app/kit/loop/serialqueue.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(RunLoop, PostsFromFourThreadsKeepEachThreadsOrder) {
    mx::RunLoop& loop = mx::RunLoop::main();
    constexpr int kThreads = 4, kPosts = 2000;
    // Needs no lock although four threads post: the closures that fill it run on the thread inside
    // runUntil, not on the posting threads.
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                loop.post([&, t, i] {
                    seen[t].push_back(i);
                    done.fetch_add(1);
                });
        });
    }
    EXPECT_TRUE(loop.runUntil([&] { return done.load() == kThreads * kPosts; }, 10000));
    // Joined before the ASSERTs below, which return from the test at once: destroying a
    // std::thread that is still joinable ends the process.
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(kPosts, static_cast<int>(seen[t].size()));
        for (int i = 0; i < kPosts; ++i) ASSERT_EQ(i, seen[t][i]) << "thread " << t;
    }
}

// One run of a 10 ms repeating timer whose second call stalls the loop for 230 ms; empty when
// the calls after the stall behave, else what went wrong.
std::string StallRun() {
    mx::RunLoop& loop = mx::RunLoop::main();
    std::vector<double> fired;
    const Clock::time_point start = Clock::now();
    // The calls come at about 10 and 20 ms; the second holds the loop until about 250 ms, so the
    // grid points from 30 to 240 ms pass unserved.
    const auto id = loop.addTimer(10, true, [&] {
        fired.push_back(MsSince(start));
        if (fired.size() == 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(230));
    });
    if (id == 0)
        return "no timer";
    loop.runUntil([&] { return fired.size() >= 5; }, 3000);
    // The callback refers to fired and start, so the timer must be gone before any return below
    // this line.
    loop.cancelTimer(id);
    if (loop.isTimerValid(id))
        return "timer still valid after cancel";
    if (fired.size() < 5)
        return "fewer than 5 calls";
    // The stall (from about 20 ms to 250 ms) is followed by exactly one call...
    if (fired[2] < 245.0)
        return "third call at " + std::to_string(fired[2]);
    // ...and the next lands on the 10 ms grid, not 10 ms after the late call.
    const double next = fired[3];
    // A call just before or just after a grid point passes: 259.8 gives 9.8 and 260.3 gives 0.3.
    // If the late call came at 256 ms, a timer counting from it would fire at 266, and the offset
    // 6 is refused.
    const double gridOffset = std::fmod(next, 10.0);
    if (!(next > fired[2] && next - fired[2] < 10.5 && (gridOffset < 4.0 || gridOffset > 9.5)))
        return "calls at " + std::to_string(fired[2]) + " and " + std::to_string(next);
    return "";
}

TEST(RunLoop, RepeatingTimerFiresOnceAfterAStallThenKeepsItsGrid) {
    // Wake-ups run late on a loaded machine: a run whose lateness hides the grid is tried again.
    std::string failure;
    // One good run out of four is enough; if none is good, the reason of the last one is reported.
    for (int attempt = 0; attempt < 4; ++attempt) {
        failure = StallRun();
        if (failure.empty())
            break;
    }
    EXPECT_EQ("", failure);
}

TEST(RunLoop, OneShotTimersObserversAndCancel) {
    mx::RunLoop& loop = mx::RunLoop::main();
    int once = 0, cancelled = 0, turns = 0;
    loop.addTimer(5, false, [&] { ++once; });
    const auto gone = loop.addTimer(5, false, [&] { ++cancelled; });
    loop.cancelTimer(gone);
    const auto obs = loop.addObserver([&] { ++turns; });
    // Eight times the 5 ms delay, so a one-shot timer that repeated would be counted more than
    // once.
    loop.runFor(40);
    loop.removeObserver(obs);
    EXPECT_EQ(1, once);
    EXPECT_EQ(0, cancelled);
    EXPECT_GT(turns, 0);
    const int seen = turns;
    // Gives the loop something to do after the observer is removed, so that an unchanged count
    // means something.
    loop.post([] {});
    loop.runFor(5);
    EXPECT_EQ(seen, turns);
}

// A host with its own poll loop drives the main loop through wakeFd and nextTimeoutMs.
TEST(RunLoop, DrivenByPollOnTheWakeDescriptor) {
    mx::RunLoop& loop = mx::RunLoop::main();
    int timerCalls = 0;
    std::atomic<int> posted{0};
    const auto id = loop.addTimer(15, false, [&] { ++timerCalls; });
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        loop.post([&] { posted.fetch_add(1); });
    });
    const Clock::time_point start = Clock::now();
    while ((timerCalls == 0 || posted.load() == 0) && MsSince(start) < 2000) {
        // The result of poll is not looked at: a post wakes it through the descriptor, the 15 ms
        // timer through the timeout, and runDue follows in both cases.
        pollfd p{loop.wakeFd(), POLLIN, 0};
        ::poll(&p, 1, loop.nextTimeoutMs());
        loop.runDue();
    }
    poster.join();
    EXPECT_EQ(1, timerCalls);
    EXPECT_EQ(1, posted.load());
    // With the one-shot timer fired nothing is due, and -1 makes poll wait without limit.
    EXPECT_EQ(-1, loop.nextTimeoutMs());
    loop.cancelTimer(id);
}

TEST(RunLoop, CallsFromAnotherThreadAreRefused) {
    mx::RunLoop& loop = mx::RunLoop::main();
    // Both start at the opposite of what is expected, so the 0 and the false must have come from
    // the other thread.
    mx::RunLoop::TimerId id = 1;
    bool mainThere = true;
    testing::internal::CaptureStderr();
    std::thread other([&] {
        mainThere = mx::RunLoop::isMainThread();
        id = loop.addTimer(1, false, [] {});
    });
    other.join();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(mainThere);
    EXPECT_EQ(0u, id);
    EXPECT_NE(std::string::npos, log.find("Assert failed: mx::RunLoop::isMainThread()"));
    EXPECT_TRUE(mx::RunLoop::isMainThread());
}

TEST(SerialQueue, RunsInOrderAndItsDestructorCancelsWhatWaits) {
    std::vector<int> ran;
    std::atomic<bool> started{false}, release{false};
    std::shared_ptr<mx::Operation> waiting;
    std::shared_ptr<mx::Operation> first;
    // Declared outside the block because it has to run on while the queue's destructor waits for
    // the first operation.
    std::thread releaser;
    {
        mx::SerialQueue queue;
        first = queue.add([&](const mx::Operation&) {
            started.store(true);
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ran.push_back(1);
        });
        queue.add([&](const mx::Operation&) { ran.push_back(2); });
        waiting = queue.add([&](const mx::Operation&) { ran.push_back(3); });
        while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Started only once operation 1 is running; before that, the destructor could cancel it as
        // well.
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            release.store(true);
        });
        // Leaving the scope cancels 2 and 3 while 1 runs, and joins the worker.
    }
    releaser.join();
    EXPECT_EQ(std::vector<int>{1}, ran);
    EXPECT_TRUE(waiting->isCancelled());
    EXPECT_TRUE(waiting->isFinished());
    EXPECT_TRUE(first->isFinished());

    mx::SerialQueue queue;
    for (int i = 0; i < 100; ++i) queue.add([&, i](const mx::Operation&) { ran.push_back(i); });
    queue.waitUntilAllFinished();
    // The 1 from the first half is still at the front, so value i is found at index 1 + i.
    ASSERT_EQ(101u, ran.size());
    for (int i = 0; i < 100; ++i) EXPECT_EQ(i, ran[1 + i]);
}

}  // namespace
