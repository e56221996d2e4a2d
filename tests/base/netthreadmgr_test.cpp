// Placement of work over two network threads. The thread count is fixed before the thread
// manager starts, so each case runs in a fresh child process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/buffer/refctl.h"
#include "base/loop/netthreadmgr.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"

namespace {

// Used in the child process, where a failed check must end the run at once: _exit(1) skips exit
// handlers and static destructors, and its code differs from the 0 that the parent expects.
#define CHILD_CHECK(cond)                                                     \
    do {                                                                      \
        if (!(cond)) {                                                        \
            fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
            _exit(1);                                                         \
        }                                                                     \
    } while (0)

struct CTwoThreads {
    CTwoThreads() {
        // Has to come before the first Instance() call, which starts the manager with this count.
        CThreadManager::SetNetThreadNum(2);
        CThreadManager* mgr = CThreadManager::Instance();
        CHILD_CHECK(mgr);
        mgr->GetNetworkThreadList(threads);
        CHILD_CHECK(threads.size() == 2);
        // Sorted by id, so threads[0] is the one that wins a tie.
        std::sort(threads.begin(), threads.end(),
                  [](CThreadWrapper* a, CThreadWrapper* b) { return a->GetId() < b->GetId(); });
        lb = CSingletonT<CNetworkThreadManager>::Instance();
    }
    // Does not return. It is the only way out with code 0, so a scenario has to end here to pass;
    // a failed shutdown of the manager counts as a failed check too.
    void Done() {
        CHILD_CHECK(CThreadManager::Destroy() == RV_OK);
        _exit(0);
    }
    std::vector<CThreadWrapper*> threads;
    CNetworkThreadManager* lb;
};

void LeastLoaded() {
    CTwoThreads t;
    CThreadWrapper *low = t.threads[0], *high = t.threads[1];
    // Brings both threads to a load of 3, so the first choice is a tie. One more on low makes it 4
    // against 3, and the choice moves to high.
    for (int i = 0; i < 3; ++i) {
        CHILD_CHECK(t.lb->IncreaseThreadLoad(low->GetId(), LB_LEAST_LOAD, "") == RV_OK);
        CHILD_CHECK(t.lb->IncreaseThreadLoad(high->GetId(), LB_LEAST_LOAD, "") == RV_OK);
    }
    CThreadWrapper* picked = nullptr;
    CHILD_CHECK(t.lb->LoadBalance(picked, LB_LEAST_LOAD, "") == RV_OK &&
                picked == low);  // ties: smaller id
    CHILD_CHECK(t.lb->IncreaseThreadLoad(low->GetId(), LB_LEAST_LOAD, "") == RV_OK);
    CHILD_CHECK(t.lb->LoadBalance(picked, LB_LEAST_LOAD, "") == RV_OK && picked == high);
    MX_THREAD_ID least{};
    uint32_t load = 0;
    CHILD_CHECK(t.lb->GetThreadOfLeastLoad(least, &load) == RV_OK && least == high->GetId() &&
                load == 3);
    CHILD_CHECK(t.lb->GetThreadLoad(low->GetId(), load) == RV_OK && load == 4);
    CHILD_CHECK(t.lb->GetThreadLoad(GetCurrentThreadId(), load) ==
                RV_ERROR_NOT_FOUND);  // the main thread
    // This strategy takes the caller's own thread, here the main thread, although it is not a
    // network thread and has no load entry.
    CHILD_CHECK(t.lb->LoadBalance(picked, LB_CALLING_THREAD, "") == RV_OK &&
                picked == CThreadManager::Instance()->GetMainThread());
    CHILD_CHECK(t.lb->LoadBalance(picked, static_cast<LBStrategy>(7), "") == RV_ERROR_FAILURE);
    // Each network thread has a receive buffer of its own, and a thread outside the set gets none.
    CHILD_CHECK(t.lb->GetRecvBuffer(low->GetId()) && t.lb->GetRecvBuffer(high->GetId()) &&
                t.lb->GetRecvBuffer(low->GetId()) != t.lb->GetRecvBuffer(high->GetId()));
    CHILD_CHECK(!t.lb->GetRecvBuffer(GetCurrentThreadId()));
    uint32_t viaThread = 0;
    // The thread's own wrapper reports the same load as the manager.
    CHILD_CHECK(high->GetThreadLoad(viaThread) == RV_OK && viaThread == 3);
    t.Done();
}

void SameGroup() {
    CTwoThreads t;
    CThreadWrapper *low = t.threads[0], *high = t.threads[1];
    t.lb->IncreaseThreadLoad(low->GetId(), LB_LEAST_LOAD,
                             "");  // low is busier: the group goes high
    CThreadWrapper* picked = nullptr;
    CHILD_CHECK(t.lb->LoadBalance(picked, LB_SAME_GROUP, "room") == RV_OK && picked == high);
    // Counts two users into the group, which the decreases further down rely on.
    for (int i = 0; i < 2; ++i)
        CHILD_CHECK(t.lb->IncreaseThreadLoad(high->GetId(), LB_SAME_GROUP, "room") == RV_OK);
    // Load on high is now at least 3 against 1 on low, so choosing by load alone would pick low.
    for (int i = 0; i < 3; ++i) t.lb->IncreaseThreadLoad(high->GetId(), LB_LEAST_LOAD, "");
    // Now the busiest, and still the group's thread.
    CHILD_CHECK(t.lb->LoadBalance(picked, LB_SAME_GROUP, "room") == RV_OK && picked == high);
    MX_THREAD_ID id{};
    CHILD_CHECK(t.lb->GetThreadOfLeastLeadWithGroupID("room", id, false) == RV_OK &&
                id == high->GetId());
    // An empty group id cannot be placed and is an error, unlike with the other strategies, which
    // are given "" throughout.
    CHILD_CHECK(t.lb->LoadBalance(picked, LB_SAME_GROUP, "") == RV_ERROR_FAILURE);
    // Two users were counted in, so two decreases succeed. The second one empties the group and
    // removes it, and the third finds nothing.
    CHILD_CHECK(t.lb->DecreaseThreadLoad(high->GetId(), LB_SAME_GROUP, "room") == RV_OK);
    CHILD_CHECK(t.lb->DecreaseThreadLoad(high->GetId(), LB_SAME_GROUP, "room") ==
                RV_OK);  // "now load is 0!"
    CHILD_CHECK(t.lb->DecreaseThreadLoad(high->GetId(), LB_SAME_GROUP, "room") ==
                RV_ERROR_NOT_FOUND);
    // A group saved at zero comes back on its thread.
    CHILD_CHECK(t.lb->IncreaseThreadLoad(low->GetId(), LB_SAME_GROUP, "kept") == RV_OK);
    // The last argument keeps the group once its only user has left; "room", counted out without
    // it, was gone at zero.
    CHILD_CHECK(t.lb->DecreaseThreadLoad(low->GetId(), LB_SAME_GROUP, "kept", false, true) ==
                RV_OK);
    CHILD_CHECK(t.lb->LoadBalance(picked, LB_SAME_GROUP, "kept") == RV_OK && picked == low);
    // Counted in on the wrong thread: asserted, and still counted.
    CHILD_CHECK(t.lb->IncreaseThreadLoad(high->GetId(), LB_SAME_GROUP, "kept") == RV_OK);
    t.lb->ResetGroupIDWithThread("kept");  // counts the one user out: the group goes
    CHILD_CHECK(t.lb->DecreaseThreadLoad(low->GetId(), LB_SAME_GROUP, "kept") ==
                RV_ERROR_NOT_FOUND);
    t.Done();
}

TEST(NetThreadMgr, LeastLoadedOverTwoThreads) {
    // In this style the child runs the test program afresh instead of continuing from a bare fork,
    // so no thread manager exists yet and the count of two can still be set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LeastLoaded(), ::testing::ExitedWithCode(0), "");
}

TEST(NetThreadMgr, SameGroupStaysOnItsThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Returning from the scenario or exiting with another code both fail; the details are in the
    // child's stderr, which the empty pattern accepts whatever it holds.
    EXPECT_EXIT(SameGroup(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
