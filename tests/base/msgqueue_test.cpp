// Message queues, synchronous sends and the deleting message.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/thread/deferreddelete.h"
#include "base/thread/msgqueue.h"
#include "base/thread/taskwrapper.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"
#include "support/testhost.h"
#include "threads_helpers.h"

namespace {

CThreadWrapper* MainThread() {
    return CThreadManager::Instance()->GetMainThread();
}

TEST(MsgQueue, SendRunsOnTheOwnerAndReturnsItsResult) {
    CThreadWrapper* mainThread = MainThread();
    IMsgQueue* mainQueue = mainThread->GetMsgQueue();

    // From the owner: run at once, destroyed before Send returns.
    std::atomic<int> destroyed{0};
    bool ran = false;
    // The queue takes the message over: the test never deletes it, and the counter shows that it
    // was destroyed.
    EXPECT_EQ(mainQueue->Send(new CFnMsg(
                  [&] {
                      ran = true;
                      return 4242u;
                  },
                  &destroyed)),
              4242u);
    EXPECT_TRUE(ran);
    EXPECT_EQ(destroyed, 1);

    // From another thread: blocks until the owner's beat ran it, then hands back the result.
    std::atomic<bool> onMain{false};
    std::atomic<RvResult> result{0};
    std::atomic<bool> back{false};
    std::thread sender([&] {
        result = mainQueue->Send(new CFnMsg([&] {
            onMain = IsEqualCurrentThread(mainThread->GetId());
            return 777u;
        }));
        back = true;
    });
    // This thread owns the main queue, so it has to pump before it joins. Joining first would
    // hang: the sender waits for the message to run, and nobody would run it.
    EXPECT_TRUE(mxtest::PumpUntil([&] { return back.load(); }));
    sender.join();
    EXPECT_EQ(result.load(), 777u);
    EXPECT_TRUE(onMain);

    // A task thread answers a send from the main thread the same way.
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(CThreadManager::Instance()->CreateTaskThread(task), RV_OK);
    // A plain variable is enough, because Send returns only after the task thread has run the
    // message.
    MX_THREAD_ID ranOn{};
    EXPECT_EQ(task->GetMsgQueue()->Send(new CFnMsg([&] {
        ranOn = GetCurrentThreadId();
        return 5u;
    })),
              5u);
    EXPECT_TRUE(IsThreadEqual(ranOn, task->GetId()));
    // The order matters: Stop ends the thread's work, Join waits for it, and only then is the
    // wrapper given up.
    EXPECT_EQ(task->Stop(nullptr), RV_OK);
    EXPECT_EQ(task->Join(), RV_OK);
    task->Destory(RV_OK);
}

// Post and Send refuse with different codes, but both destroy the message before they return and
// never run it. A caller must therefore not touch or delete a message after a failed call.
TEST(MsgQueue, StoppedQueueDestroysAtOnce) {
    CCondVariableMsgQueue queue;
    EXPECT_EQ(queue.Post(nullptr), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(queue.Send(nullptr), RV_ERROR_INVALID_ARG);
    queue.SetStopped();
    std::atomic<int> destroyed{0};
    bool ran = false;
    EXPECT_EQ(queue.Post(new CFnMsg(
                  [&] {
                      ran = true;
                      return 0u;
                  },
                  &destroyed)),
              RV_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(queue.Send(new CFnMsg(
                  [&] {
                      ran = true;
                      return 0u;
                  },
                  &destroyed)),
              RV_ERROR_WRONG_STATUS);
    EXPECT_EQ(destroyed, 2);
    EXPECT_FALSE(ran);
    EXPECT_EQ(queue.GetPendingCount(), 0u);
}

// The sender woken by a dying queue must never touch it again (run under ASan).
TEST(MsgQueue, DestroyedQueueWakesSenderWith10009) {
    // Repeated because the outcome depends on how the two threads interleave; one round could miss
    // a bad order.
    for (int round = 0; round < 20; ++round) {
        auto* queue = new CCondVariableMsgQueue();
        // With this thread as owner, the sender's call comes from a foreign thread and blocks
        // instead of running the message at once.
        queue->SetThreadId(GetCurrentThreadId());
        std::atomic<int> destroyed{0};
        std::atomic<bool> ran{false};
        std::atomic<RvResult> result{0};
        std::thread sender([&] {
            result = queue->Send(new CFnMsg(
                [&] {
                    ran = true;
                    return 0u;
                },
                &destroyed));
        });
        while (queue->GetPendingCount() == 0) std::this_thread::yield();
        // The wait above makes sure that the message is queued before the queue goes; otherwise
        // Send could reach a deleted queue. Stopping comes first and deletion second, and it is
        // the deletion that has to release the sender.
        queue->SetStopped();
        delete queue;
        sender.join();
        // This differs from the code for a queue that was stopped before the send, which is
        // RV_ERROR_WRONG_STATUS.
        EXPECT_EQ(result.load(), RV_ERROR_INVALID_OPERATION);
        EXPECT_FALSE(ran);
        EXPECT_EQ(destroyed, 1);
    }
}

TEST(MsgQueue, PostOrderIgnoresPriority) {
    CCondVariableMsgQueue queue;
    std::vector<int> order;
    const IMsgQueue::MsgPriority priorities[] = {IMsgQueue::MP_LOW, IMsgQueue::MP_HIGH,
                                                 IMsgQueue::MP_NORMAL, IMsgQueue::MP_HIGH,
                                                 IMsgQueue::MP_LOW};
    // The message number is also its place in the posting order, so the result 0 to 4 shows that
    // low, high, normal, high, low were run just as they were posted.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(queue.Post(new CFnMsg([&order, i] {
                                 order.push_back(i);
                                 return 0u;
                             }),
                             priorities[i]),
                  RV_OK);
    MsgList msgs;
    ASSERT_EQ(queue.PopPendingMsgs(msgs), RV_OK);
    queue.ProcessMsgs(msgs);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(MsgQueue, PopPendingMsgsTakesOldestFirst) {
    // taken is the smaller of pending and max, and left is the rest: 25 pending with a limit of 10
    // gives 10 taken and 15 left. UINT32_MAX serves as no limit.
    struct Case {
        uint32_t pending, max, taken, left;
    } cases[] = {
        {25, 10, 10, 15}, {25, 25, 25, 0}, {25, 40, 25, 0}, {25, UINT32_MAX, 25, 0}, {1, 1, 1, 0}};
    for (const Case& c : cases) {
        CMsgQueueByMutex queue;
        std::vector<IMsg*> posted;
        for (uint32_t i = 0; i < c.pending; ++i) {
            posted.push_back(new CFnMsg(nullptr));
            queue.Post(posted.back());
        }
        MsgList msgs;
        // No case expects 99, so a call that fails to set the count is noticed.
        uint32_t left = 99;
        ASSERT_EQ(queue.PopPendingMsgs(msgs, c.max, &left), RV_OK);
        EXPECT_EQ(msgs.size(), c.taken) << c.pending << "/" << c.max;
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(queue.GetPendingCount(), c.left);
        // Compares the popped pointers with the first ones posted. It has to come before
        // ProcessMsgs, and it never looks inside the messages.
        EXPECT_TRUE(std::equal(msgs.begin(), msgs.end(), posted.begin()));
        queue.ProcessMsgs(msgs);
    }
    CMsgQueueByMutex empty;
    MsgList msgs;
    IMsg* one = nullptr;
    // An empty queue is reported as an error code, not as success with an empty list.
    EXPECT_EQ(empty.PopPendingMsgs(msgs, 10), RV_ERROR_NOT_FOUND);
    EXPECT_EQ(empty.PopOnePendingMsg(one), RV_ERROR_NOT_FOUND);
}

TEST(MsgQueue, PopsOffTheOwnerThreadAreLogged) {
    CMsgQueueByMutex queue;
    queue.Post(new CFnMsg(nullptr));
    // Makes a thread that has ended the owner, so the pop below comes from the wrong thread. The
    // check only logs: the pop still succeeds and hands over the message.
    std::thread other([&] { queue.SetThreadId(GetCurrentThreadId()); });
    other.join();
    testing::internal::CaptureStderr();
    MsgList msgs;
    ASSERT_EQ(queue.PopPendingMsgs(msgs), RV_OK);
    queue.ProcessMsgs(msgs);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Assert failed: IsOwnerThread()"), std::string::npos) << log;

    queue.SetThreadId(GetCurrentThreadId());
    queue.Post(new CFnMsg(nullptr));
    testing::internal::CaptureStderr();
    IMsg* one = nullptr;
    ASSERT_EQ(queue.PopOnePendingMsg(one), RV_OK);
    // A message popped by itself belongs to the caller, who must destroy it; ProcessMsgs is not
    // involved here.
    one->OnDestory();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(MsgQueue, LongQueueWarnedAtMostOncePer3s) {
    CMsgQueueByMutex queue;
    for (int i = 0; i < 150; ++i) queue.Post(new CFnMsg(nullptr));
    // Waits out the three seconds, so that a warning given while the queue was filling cannot hold
    // back the next one. The first post afterwards makes 151 pending and warns; the other 19
    // follow within the interval and stay silent.
    Sleep(3100);
    CStderrCapture log;
    for (int i = 0; i < 20; ++i) queue.Post(new CFnMsg(nullptr));
    log.Restore();
    EXPECT_EQ(log.Count("CMsgQueueBase::Post, m_pendingCount="), 1);
    EXPECT_EQ(log.Count("m_pendingCount=151,m_threadId=0x"), 1);
}

struct CCountedObject {
    // Without a second argument the deleting thread is not recorded.
    explicit CCountedObject(std::atomic<int>* deleted, MX_THREAD_ID* where = nullptr)
        : m_deleted(deleted), m_where(where) {}
    virtual ~CCountedObject() {
        if (m_where)
            *m_where = GetCurrentThreadId();
        ++*m_deleted;  // last: the test reads m_where once it sees the count
    }
    std::atomic<int>* m_deleted;
    MX_THREAD_ID* m_where;
};

TEST(MsgDel, DeletesOnTheTargetThreadAndLaunchesOnce) {
    CThreadWrapper* mainThread = MainThread();
    std::atomic<int> deleted{0};
    auto* del = new CMsgDelT<CCountedObject>(new CCountedObject(&deleted));
    // A refused null target leaves the message and its object alive, so the same message can be
    // launched next.
    EXPECT_EQ(del->Launch(nullptr), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(del->Launch(mainThread), RV_OK);
    const uint32_t pending = mainThread->GetMsgQueue()->GetPendingCount();
    // The message may still be used here only because this thread is its target and has not pumped
    // yet; once the pump below runs, it must not be touched. For the same reason deleted is still
    // 0.
    EXPECT_EQ(del->Launch(mainThread), RV_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(mainThread->GetMsgQueue()->GetPendingCount(), pending);  // nothing more posted
    EXPECT_EQ(deleted, 0);
    EXPECT_TRUE(mxtest::PumpUntil([&] { return deleted == 1; }));

    // Towards a network thread: deleted there.
    CThreadWrapper* net = CThreadManager::Instance()->GetDefaultNetworkThread();
    MX_THREAD_ID where{};
    EXPECT_EQ((new CMsgDelT<CCountedObject>(new CCountedObject(&deleted, &where)))->Launch(net),
              RV_OK);
    EXPECT_TRUE(mxtest::PumpUntil([&] { return deleted == 2; }));
    EXPECT_TRUE(IsThreadEqual(where, net->GetId()));

    // Refused by a stopped queue: the object goes at once, on the caller's thread.
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(CThreadManager::Instance()->CreateTaskThread(task), RV_OK);
    // Stopping makes the task's queue refuse the post, which leads to the third case: the count is
    // already 3 when Launch returns, with no pumping.
    task->Stop(nullptr);
    EXPECT_EQ((new CMsgDelT<CCountedObject>(new CCountedObject(&deleted, &where)))->Launch(task),
              RV_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(deleted, 3);
    EXPECT_TRUE(IsEqualCurrentThread(where));
    task->Join();
    task->Destory(RV_OK);
}

}  // namespace
