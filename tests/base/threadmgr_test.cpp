// The thread manager: the main thread's beat, task threads and the shutdown.
#include <dirent.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/loop/timerwrapper.h"
#include "base/thread/deferreddelete.h"
#include "base/thread/taskwrapper.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"
#include "support/testhost.h"
#include "threads_helpers.h"

namespace {

// Counts the process's live threads by the entries of /proc/self/task, where the kernel keeps one
// directory per thread. Names starting with a dot are skipped, so "." and ".." do not add two. If
// the directory cannot be opened the answer is 0.
int ThreadCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count;
}

// The test body has to run on the thread the manager takes for its main thread, since the identity
// checks compare against the calling thread.
TEST(ThreadManager, MainThreadAndDefaultNetworkThread) {
    CThreadManager* mgr = CThreadManager::Instance();
    ASSERT_NE(mgr, nullptr);
    CThreadWrapper* mainThread = mgr->GetMainThread();
    ASSERT_NE(mainThread, nullptr);
    EXPECT_TRUE(IsEqualCurrentThread(mainThread->GetId()));
    EXPECT_EQ(mainThread->GetType(), CThreadManager::TT_MAIN);
    EXPECT_EQ(mgr->GetCurrentThread(), mainThread);
    // The main thread is the caller here, so a join would have it wait for itself; the manager
    // must refuse instead.
    EXPECT_EQ(mainThread->Join(), RV_ERROR_FAILURE);

    CThreadWrapper* net = mgr->GetDefaultNetworkThread();
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->GetType(), CThreadManager::TT_NETWORK);
    std::vector<CThreadWrapper*> list;
    mgr->GetNetworkThreadList(list);
    // Comparing the whole vector checks two things at once: the default network thread is listed,
    // and no second one exists.
    EXPECT_EQ(list, std::vector<CThreadWrapper*>{net});
    EXPECT_EQ(mgr->GetNetworkThread(net->GetId()), net);
    EXPECT_EQ(mgr->GetNetworkThread(mainThread->GetId()), nullptr);
    // Send waits for the message and hands back the handler's own result, so 1 means the lookup
    // made on the network thread found that thread, and 2 means it found something else.
    EXPECT_EQ(net->GetMsgQueue()->Send(new CFnMsg(
                  [&] { return CThreadManager::Instance()->GetCurrentThread() == net ? 1u : 2u; })),
              1u);

    // Starts from a non-null value, so the null seen below can only have been written by the
    // foreign thread. The join orders that write before the check.
    CThreadWrapper* foreign = reinterpret_cast<CThreadWrapper*>(1);
    std::thread([&] { foreign = CThreadManager::Instance()->GetCurrentThread(); }).join();
    EXPECT_EQ(foreign, nullptr);
    EXPECT_EQ(CThreadManager::SetNetThreadNum(0), RV_ERROR_INVALID_ARG);
}

TEST(ThreadManager, HeartBeatFiresTimersThenRunsMessages) {
    CThreadWrapper* mainThread = CThreadManager::Instance()->GetMainThread();
    std::vector<std::string> order;
    struct CSink : CTimerWrapperSink {
        std::vector<std::string>* order;
        void OnTimer(CTimerWrapper*) override { order->push_back("timer"); }
    } sink;
    sink.order = &order;
    CTimerWrapper timer;
    // One firing after 1 ms. The 5 ms sleep below makes it due before the first beat, so that beat
    // has both a timer and a message to deal with and their order shows.
    ASSERT_EQ(timer.Schedule(&sink, CTimeValueWrapper(0, 1000), 1), RV_OK);
    mainThread->GetMsgQueue()->Post(new CFnMsg([&] {
        order.push_back("msg");
        // Posted while the batch runs: waits for the next beat.
        mainThread->GetMsgQueue()->Post(new CFnMsg([&] {
            order.push_back("later");
            return 0u;
        }));
        return 0u;
    }));
    Sleep(5);
    mainThread->HeartBeat();
    EXPECT_EQ(order, (std::vector<std::string>{"timer", "msg"}));
    // The message posted from inside the first batch runs only now. A beat works on what was
    // queued when its batch began, so a handler that keeps posting cannot hold the beat for ever.
    mainThread->HeartBeat();
    EXPECT_EQ(order, (std::vector<std::string>{"timer", "msg", "later"}));
    mainThread->HeartBeat();  // nothing due, nothing queued: returns at once
    EXPECT_EQ(order.size(), 3u);

    // A message from a network thread runs on the next beat, on the host's thread.
    std::atomic<bool> onMain{false};
    CThreadWrapper* net = CThreadManager::Instance()->GetDefaultNetworkThread();
    // Two hops: the network thread runs the outer message and posts the inner one back to the main
    // thread. The main queue is run only by beats, so the test has to pump until the flag is set,
    // which also keeps the captured locals alive long enough.
    net->GetMsgQueue()->Post(new CFnMsg([&] {
        mainThread->GetMsgQueue()->Post(new CFnMsg([&] {
            onMain = IsEqualCurrentThread(mainThread->GetId());
            return 0u;
        }));
        return 0u;
    }));
    EXPECT_TRUE(mxtest::PumpUntil([&] { return onMain.load(); }));
}

TEST(ThreadManager, HostBeatWarnsOfLateAndSlowBeats) {
    CThreadWrapper* mainThread = CThreadManager::Instance()->GetMainThread();
    // Sets the time the next beat is measured from. It comes before the capture, so a long gap
    // since an earlier test is not counted among the warnings below.
    CThreadManager::HeartBeat();
    CStderrCapture log;
    CThreadManager::HeartBeat();  // on time
    Sleep(150);
    CThreadManager::HeartBeat();  // late
    mainThread->GetMsgQueue()->Post(new CFnMsg([] {
        // Keeps the beat itself busy for more than half a second. The beat started promptly after
        // the previous one, so it adds a "spend too many time" line but no second interval
        // warning.
        Sleep(520);
        return 0u;
    }));
    CThreadManager::HeartBeat();  // slow
    log.Restore();
    EXPECT_EQ(log.Count("CAUTION1: heart interval "), 1);
    EXPECT_EQ(log.Count("OPHeartBeat spend too many time:"), 1);
}

TEST(ThreadManager, TaskThreadRunsWhatWasQueuedBeforeStop) {
    CThreadManager* mgr = CThreadManager::Instance();
    CThreadWrapper* task = nullptr;
    // A made-up non-null address that is only compared and not followed. It shows that a non-null
    // out parameter is complained about in the log, yet still overwritten with the new thread.
    CThreadWrapper* notNull = reinterpret_cast<CThreadWrapper*>(8);
    {
        CStderrCapture log;
        CThreadWrapper* extra = notNull;
        EXPECT_EQ(mgr->CreateTaskThread(extra), RV_OK);  // logged, still created
        log.Restore();
        EXPECT_EQ(log.Count("Assert failed: !outThread"), 1);
        ASSERT_NE(extra, notNull);
        // Stop, join, then destroy: the thread object may go only after its thread has ended.
        extra->Stop(nullptr);
        extra->Join();
        extra->Destory(RV_OK);
    }
    ASSERT_EQ(mgr->CreateTaskThread(task), RV_OK);
    EXPECT_EQ(task->GetType(), CThreadManager::TT_TASK);
    // A task thread has messages but no timer queue, so timers cannot be armed on it.
    EXPECT_EQ(task->GetTimerQueue(), nullptr);
    EXPECT_EQ(task->GetMsgQueue()->Send(new CFnMsg([&] {
        return CThreadManager::Instance()->GetCurrentThread() == task ? 1u : 2u;
    })),
              1u);

    // The first message blocks the task thread on this gate, so the five counting messages are
    // still waiting in the queue when Stop is called.
    CEventWrapper gate;
    std::atomic<int> ran{0};
    task->GetMsgQueue()->Post(new CFnMsg([&] {
        gate.Wait();
        return 0u;
    }));
    for (int i = 0; i < 5; ++i)
        task->GetMsgQueue()->Post(new CFnMsg([&] {
            ++ran;
            return 0u;
        }));
    // The gate has to be opened from a third thread, because this one is inside Stop while the
    // queue drains. The count of 5 is checked straight after Stop, before the join.
    std::thread opener([&] {
        Sleep(20);
        gate.Signal();
    });
    EXPECT_EQ(task->Stop(nullptr), RV_OK);
    EXPECT_EQ(ran, 5);
    std::atomic<int> destroyed{0};
    // Posting hands the message over even when it is refused: the queue destroys it once without
    // running it, so the caller must not delete it. The count of runs stays at 5 to the end.
    EXPECT_EQ(task->GetMsgQueue()->Post(new CFnMsg(
                  [&] {
                      ++ran;
                      return 0u;
                  },
                  &destroyed)),
              RV_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(task->Join(), RV_OK);
    opener.join();
    task->Destory(RV_OK);
    EXPECT_EQ(ran, 5);
}

TEST(ThreadManager, DestroyOffTheMainThreadIsRefusedThenShutsDownFully) {
    CThreadManager* mgr = CThreadManager::Instance();
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(mgr->CreateTaskThread(task), RV_OK);  // left for the shutdown
    // Taken while the task thread and the network thread both live, so a full shutdown must bring
    // the number down by exactly two.
    const int during = ThreadCount();

    RvResult refused = 0;
    std::thread([&] { refused = CThreadManager::Destroy(); }).join();
    EXPECT_EQ(refused, RV_ERROR_FAILURE);
    EXPECT_EQ(CThreadManager::Instance(), mgr);
    // Still running: both threads answer.
    EXPECT_EQ(task->GetMsgQueue()->Send(new CFnMsg([] { return 3u; })), 3u);
    EXPECT_EQ(mgr->GetDefaultNetworkThread()->GetMsgQueue()->Send(new CFnMsg([] { return 4u; })),
              4u);

    CStderrCapture log;
    EXPECT_EQ(CThreadManager::Destroy(), RV_OK);
    EXPECT_EQ(CThreadManager::Destroy(), RV_OK);  // nothing left: only logs
    log.Restore();
    // Both calls log the opening line, but only the first has anything to shut down, hence two of
    // one and one of the other.
    EXPECT_EQ(log.Count("program exit, clear resource"), 2);
    EXPECT_EQ(log.Count("begin shut down end"), 1);
    // The task and the network thread were joined; the kernel may take a moment to reap them.
    for (int i = 0; i < 200 && ThreadCount() != during - 2; ++i) Sleep(10);
    EXPECT_EQ(ThreadCount(), during - 2);

    // A later use starts afresh.
    CThreadManager* again = CThreadManager::Instance();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->GetDefaultNetworkThread(), nullptr);
    EXPECT_EQ(again->GetDefaultNetworkThread()->GetMsgQueue()->Send(new CFnMsg([] { return 6u; })),
              6u);
}

}  // namespace

// An object the main thread released just before the shutdown is deleted by it, before the
// singletons go (its destructor may still use them).
TEST(ThreadManager, ShutdownDeletesWhatTheMainThreadReleasedBeforeTheSingletons) {
    // Nobody keeps a pointer to this object. It is freed along with the singletons, and its flag
    // marks the moment that clean-up has happened.
    struct CNode : CCleanBase {
        explicit CNode(bool* gone) : m_gone(gone) {}
        ~CNode() override { *m_gone = true; }
        bool* m_gone;
    };
    // Its destructor copies the node's flag at the time of its own deletion, which turns the order
    // of the two deletions into a value the test can check afterwards.
    struct CReleased : CReferenceControlTimerDeleteT<CMutexWrapper> {
        CReleased(bool* deleted, bool* nodeGone, bool* sawNodeGone)
            : m_deleted(deleted), m_nodeGone(nodeGone), m_sawNodeGone(sawNodeGone) {}
        ~CReleased() override {
            *m_deleted = true;
            *m_sawNodeGone = *m_nodeGone;
        }
        bool *m_deleted, *m_nodeGone, *m_sawNodeGone;
    };
    CThreadManager::Instance();
    bool nodeGone = false, deleted = false, sawNodeGone = false;
    new CNode(&nodeGone);  // freed by the shutdown's clean-up
    auto* obj = new CReleased(&deleted, &nodeGone, &sawNodeGone);
    obj->AddReference();
    // Takes the count from 1 to 0, which only arms the deletion. No beat follows, so the shutdown
    // is what has to carry it out.
    obj->ReleaseReference();
    ASSERT_FALSE(deleted);
    ASSERT_EQ(CThreadManager::Destroy(), RV_OK);
    EXPECT_TRUE(nodeGone);
    EXPECT_TRUE(deleted);
    // False means the node was still there when the released object was deleted.
    EXPECT_FALSE(sawNodeGone);
    CThreadManager::Instance();  // as the other tests expect it
}
