// The reactor of network threads: registration, dispatch, draining and wake-ups.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "base/loop/acereactorselect.h"
#include "base/loop/acereactorthread.h"
#include "base/loop/timerwrapper.h"
#include "base/thread/deferreddelete.h"
#include "base/thread/threadmgr.h"
#include "base/util/util.h"
#include "support/testhost.h"
#include "threads_helpers.h"

namespace {

// Runs fn on the network thread and returns its result.
RvResult OnNet(CThreadWrapper* net, std::function<RvResult()> fn) {
    // The lambdas handed in here capture locals of the calling test by reference. They rely on
    // Send coming back only once fn has run, which it must do anyway to return fn's result.
    return net->GetMsgQueue()->Send(new CFnMsg(std::move(fn)));
}

CThreadWrapper* DefaultNet() {
    return CThreadManager::Instance()->GetDefaultNetworkThread();
}

// Owns both ends of a connected stream pair and closes them when the scope ends. The ends are
// non-blocking, so the read loop in CProbe::OnInput stops when the data runs out instead of
// holding up the network thread.
struct CSocketPair {
    CSocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds); }
    ~CSocketPair() {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    // The -1 values let the destructor skip descriptors that socketpair did not fill in.
    int fds[2] = {-1, -1};
};

// Records its calls; results are set by the test.
class CProbe : public IEventHandler {
public:
    // The probe borrows the descriptor, the log and the mutex and frees none of them. They have to
    // live for as long as the probe is registered, because callbacks on the network thread write
    // to the log.
    CProbe(int fd, std::vector<std::string>* log, std::mutex* lock)
        : m_fd(fd), m_log(log), m_lock(lock) {}
    int GetHandle() const override { return m_fd; }
    int OnInput(int) override {
        Note("in:" + std::to_string(m_fd));
        char buf[64];
        // Empties the socket so that the descriptor does not stay readable after the event. The
        // loop ends on 0, when the peer has closed, or on a negative result, when nothing is left.
        while (recv(m_fd, buf, sizeof buf, 0) > 0) {
        }
        return m_inResult;
    }
    int OnOutput(int) override {
        Note("out:" + std::to_string(m_fd));
        return m_outResult;
    }
    // Writes the mask as a decimal number, which is why the tests look for "/4" after a READ_MASK
    // registration and "/8" after a WRITE_MASK one.
    int OnClose(int, MASK mask) override {
        Note("close:" + std::to_string(m_fd) + "/" + std::to_string(mask));
        return 0;
    }
    // Takes the lock because callbacks append on the network thread while the test reads the log
    // on its own. A test must not hold the lock while it waits for a callback.
    void Note(const std::string& s) {
        std::lock_guard<std::mutex> g(*m_lock);
        m_log->push_back(s);
    }
    int m_fd;
    // What OnInput and OnOutput return to the reactor. With 0 the handler stays registered; tests
    // that want a single event set -1, which takes it out and brings one OnClose.
    int m_inResult = 0, m_outResult = 0;
    std::vector<std::string>* m_log;
    std::mutex* m_lock;
};

// The steps form one sequence, and each depends on the registration left by those before it.
// RV_ERROR_FOUND does not mean that nothing was done. Removing WRITE_MASK reports it because
// READ_MASK is still registered, and taking away that last bit then gives RV_OK. Moving a step
// changes the results expected after it.
TEST(Reactor, RegistrationRules) {
    CThreadWrapper* net = DefaultNet();
    IACEReactor* reactor = net->GetReactor();
    CSocketPair pair;
    std::vector<std::string> log;
    std::mutex lock;
    CProbe probe(pair.fds[0], &log, &lock);
    // Descriptor numbers just outside the accepted range at either end: kMaxDescriptors itself is
    // already refused, and so is -1.
    CProbe outside(CEventHandlerRepository::kMaxDescriptors, &log, &lock),
        negative(-1, &log, &lock);
    struct Step {
        const char* what;
        std::function<RvResult()> op;
        RvResult expected;
    } steps[] = {
        {"null mask", [&] { return reactor->RegisterHandler(&probe, 0); }, RV_ERROR_INVALID_ARG},
        {"new", [&] { return reactor->RegisterHandler(&probe, IEventHandler::READ_MASK); }, RV_OK},
        {"same again", [&] { return reactor->RegisterHandler(&probe, IEventHandler::READ_MASK); },
         RV_OK},
        {"replaced",
         [&] {
             return reactor->RegisterHandler(&probe,
                                             IEventHandler::READ_MASK | IEventHandler::WRITE_MASK);
         },
         RV_ERROR_FOUND},
        {"remove write", [&] { return reactor->RemoveHandler(&probe, IEventHandler::WRITE_MASK); },
         RV_ERROR_FOUND},
        {"remove read", [&] { return reactor->RemoveHandler(&probe, IEventHandler::READ_MASK); },
         RV_OK},
        {"remove again", [&] { return reactor->RemoveHandler(&probe, IEventHandler::READ_MASK); },
         RV_ERROR_NOT_FOUND},
        {"negative", [&] { return reactor->RegisterHandler(&negative, IEventHandler::READ_MASK); },
         RV_ERROR_INVALID_ARG},
        {"beyond table",
         [&] { return reactor->RegisterHandler(&outside, IEventHandler::READ_MASK); },
         RV_ERROR_INVALID_ARG},
        {"null handler",
         [&] { return reactor->RegisterHandler(nullptr, IEventHandler::READ_MASK); },
         RV_ERROR_INVALID_ARG},
    };
    // Each step is a message of its own, so the loop may serve the probe between two of them.
    // While WRITE_MASK is set the idle socket is writable and "out:" lines can appear, which is
    // why the log is searched for "close:" and not compared as a whole.
    for (const Step& s : steps) EXPECT_EQ(OnNet(net, s.op), s.expected) << s.what;
    std::lock_guard<std::mutex> g(lock);
    for (const std::string& line : log)
        EXPECT_EQ(line.find("close:"), std::string::npos);  // RemoveHandler never calls OnClose
}

// The ownership check logs and lets the call go on, so both calls still return their normal error
// for a null mask. One assertion line is expected from RegisterHandler and one from RemoveHandler.
TEST(Reactor, RegistrationOffItsThreadIsLogged) {
    IACEReactor* reactor = DefaultNet()->GetReactor();
    CSocketPair pair;
    std::vector<std::string> log;
    std::mutex lock;
    CProbe probe(pair.fds[0], &log, &lock);
    // A null mask returns before the reactor's state is touched from this foreign thread.
    testing::internal::CaptureStderr();
    EXPECT_EQ(reactor->RegisterHandler(&probe, 0), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(reactor->RemoveHandler(&probe, 0), RV_ERROR_INVALID_ARG);
    std::string out = testing::internal::GetCapturedStderr();
    size_t first = out.find("Assert failed: m_ownerThread.IsOwnerThread()");
    ASSERT_NE(first, std::string::npos) << out;
    // Starting one character past the first hit keeps the search from finding the same line twice.
    EXPECT_NE(out.find("Assert failed: m_ownerThread.IsOwnerThread()", first + 1),
              std::string::npos);
}

// Calls ProcessHandleEvent directly to see its return value, which the loop would keep to itself.
// A result of 0 or -2 keeps the handler, and -2 is passed on as RV_ERROR_WOULD_BLOCK. The other
// values tried, -1 and 7, give RV_ERROR_FAILURE, remove the handler and call OnClose once.
TEST(Reactor, HandlerResultsDecideTheRegistration) {
    CThreadWrapper* net = DefaultNet();
    auto* reactor = static_cast<CACEReactor*>(net->GetReactor());
    struct Case {
        int result;
        RvResult rv;
        bool stays;
    } cases[] = {{0, RV_OK, true},
                 {-2, RV_ERROR_WOULD_BLOCK, true},
                 {-1, RV_ERROR_FAILURE, false},
                 {7, RV_ERROR_FAILURE, false}};
    for (const Case& c : cases) {
        CSocketPair pair;
        std::vector<std::string> log;
        std::mutex lock;
        CProbe probe(pair.fds[0], &log, &lock);
        probe.m_inResult = c.result;
        EXPECT_EQ(OnNet(net,
                        [&] {
                            // Everything up to the removal happens in one message, so the loop
                            // cannot serve the descriptor in between. For the result 7 the event
                            // returns RV_ERROR_FAILURE and the new registration returns RV_OK,
                            // since the slot was empty. That matches stays == false, and the
                            // lambda returns 0.
                            reactor->RegisterHandler(&probe, IEventHandler::READ_MASK);
                            RvResult rv = reactor->ProcessHandleEvent(
                                pair.fds[0], IEventHandler::READ_MASK, RV_OK, false);
                            // Registering anew tells whether the slot was still held.
                            RvResult again = reactor->RegisterHandler(
                                &probe, IEventHandler::READ_MASK | IEventHandler::WRITE_MASK);
                            // The second registration succeeded in either case, so it has to be
                            // undone here. Otherwise the reactor would keep a pointer to a probe
                            // that dies at the end of this round.
                            reactor->RemoveHandler(&probe, IEventHandler::EVENTS_MASK);
                            return rv == c.rv && (again == RV_ERROR_FOUND) == c.stays ? 0u : 1u;
                        }),
                  0u)
            << c.result;
        // The log is read without the lock because OnNet has returned and the probe is out of the
        // reactor, so nothing else writes to it now.
        const std::string closeLine = "close:" + std::to_string(pair.fds[0]) + "/4";
        EXPECT_EQ(std::count(log.begin(), log.end(), closeLine), c.stays ? 0 : 1) << c.result;
    }
}

// A handler that leaves the reactor inside OnInput gets no OnOutput in the same event.
TEST(Reactor, NoOutputAfterTheHandlerLeftDuringInput) {
    CThreadWrapper* net = DefaultNet();
    auto* reactor = static_cast<CACEReactor*>(net->GetReactor());
    CSocketPair pair;
    std::vector<std::string> log;
    std::mutex lock;
    struct CLeaving : CProbe {
        using CProbe::CProbe;
        // Removes itself while the reactor is still in the middle of dispatching to it. The
        // reactor therefore has to look at the registration again before it goes on to the output
        // half of the event.
        int OnInput(int fd) override {
            CProbe::OnInput(fd);
            m_reactor->RemoveHandler(this, IEventHandler::EVENTS_MASK);
            return 0;
        }
        CACEReactor* m_reactor = nullptr;
    } probe(pair.fds[0], &log, &lock);
    probe.m_reactor = reactor;
    EXPECT_EQ(OnNet(net,
                    [&] {
                        reactor->RegisterHandler(
                            &probe, IEventHandler::READ_MASK | IEventHandler::CONNECT_MASK);
                        // The event carries input and connect together. Without a second look at
                        // the registration, OnOutput would follow and add an "out:" line. The log
                        // must hold the single "in:" line, which also shows that leaving this way
                        // brings no OnClose.
                        return reactor->ProcessHandleEvent(
                            pair.fds[0], IEventHandler::READ_MASK | IEventHandler::CONNECT_MASK,
                            RV_OK, true);
                    }),
              RV_OK);
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(log, std::vector<std::string>{"in:" + std::to_string(pair.fds[0])});
}

// The writable pair is created first to get the lower descriptors. If the reactor went by
// descriptor number alone, "out:" would come first, so the expected order shows that readable
// handlers are served ahead of writable ones.
TEST(Reactor, ServesReadableBeforeWritable) {
    CThreadWrapper* net = DefaultNet();
    IACEReactor* reactor = net->GetReactor();
    CSocketPair writable, readable;  // the writable one has the lower descriptors
    std::vector<std::string> log;
    std::mutex lock;
    CProbe out(writable.fds[0], &log, &lock), in(readable.fds[0], &log, &lock);
    // A socket with free buffer space stays writable, so a handler that returned 0 would be called
    // again and again and the log would grow past the four lines checked below.
    out.m_outResult = -1;  // once is enough
    in.m_inResult = -1;
    // The byte is sent before the registration, and both handlers are registered in one message,
    // so the next wait finds both descriptors ready together.
    ASSERT_EQ(send(readable.fds[1], "x", 1, 0), 1);
    OnNet(net, [&] {
        reactor->RegisterHandler(&out, IEventHandler::WRITE_MASK);
        reactor->RegisterHandler(&in, IEventHandler::READ_MASK);
        return 0u;
    });
    // Gives the lock back before it returns. The test locks the same non-recursive mutex again
    // right after the wait.
    auto count = [&] {
        std::lock_guard<std::mutex> g(lock);
        return log.size();
    };
    ASSERT_TRUE(mxtest::PumpUntil([&] { return count() >= 4; }));
    std::lock_guard<std::mutex> g(lock);
    const std::string inName = "in:" + std::to_string(readable.fds[0]);
    const std::string outName = "out:" + std::to_string(writable.fds[0]);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], inName);
    EXPECT_EQ(log[1], "close:" + std::to_string(readable.fds[0]) + "/4");
    EXPECT_EQ(log[2], outName);
    EXPECT_EQ(log[3], "close:" + std::to_string(writable.fds[0]) + "/8");
}

// A connected socket pair is writable at once, so no real connect is needed. The test waits for
// two lines, the "out:" line and the OnClose that follows from the result -1.
TEST(Reactor, ConnectMaskGetsOnOutputWhenWritable) {
    CThreadWrapper* net = DefaultNet();
    CSocketPair pair;
    std::vector<std::string> log;
    std::mutex lock;
    CProbe probe(pair.fds[0], &log, &lock);
    probe.m_outResult = -1;
    OnNet(net,
          [&] { return net->GetReactor()->RegisterHandler(&probe, IEventHandler::CONNECT_MASK); });
    ASSERT_TRUE(mxtest::PumpUntil([&] {
        std::lock_guard<std::mutex> g(lock);
        return log.size() >= 2;
    }));
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(log[0], "out:" + std::to_string(pair.fds[0]));
}

TEST(Reactor, DescriptorClosedBehindItsBackIsRemoved) {
    CThreadWrapper* net = DefaultNet();
    // Plain descriptors instead of CSocketPair, whose destructor would close fds[0] a second time
    // after the test has closed it.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::vector<std::string> log;
    std::mutex lock;
    CProbe probe(fds[0], &log, &lock);
    CStderrCapture capture;
    OnNet(net, [&] {
        // Registering and closing in the same message means that the loop's next wait already
        // meets a registration whose descriptor is gone.
        net->GetReactor()->RegisterHandler(&probe, IEventHandler::READ_MASK);
        close(fds[0]);  // and never told
        return 0u;
    });
    ASSERT_TRUE(mxtest::PumpUntil([&] {
        std::lock_guard<std::mutex> g(lock);
        return !log.empty();
    }));
    // The loop goes on serving messages, and the failure was logged once.
    EXPECT_EQ(OnNet(net, [] { return 9u; }), 9u);
    // Leaves the loop time for more turns. If the dead registration were still there, the message
    // would be logged again and the count below would exceed 1.
    Sleep(50);
    capture.Restore();
    close(fds[1]);
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(log, std::vector<std::string>{"close:" + std::to_string(fds[0]) + "/4"});
    }
    EXPECT_EQ(capture.Count("closed descriptors found registered"), 1);
    EXPECT_EQ(capture.Count("epoll_wait() failed!"), 0);
}

// Descriptors past select()'s set and past the table's first size are served like any other,
// in descriptor order, readable before writable.
TEST(Reactor, ServesDescriptorsPastTheSelectSet) {
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    // The limit belongs to the whole process, so the old value is kept and put back once the
    // events are served.
    const rlimit old = lim;
    // The first number lies past what an fd_set can hold and the second past the table's first
    // size. RLIMIT_NOFILE is one more than the highest descriptor allowed, hence the <= in the
    // check that follows.
    constexpr int kHigh[] = {FD_SETSIZE + 3, CEventHandlerRepository::kTableSize + 500};
    if (lim.rlim_max <= static_cast<rlim_t>(kHigh[1]))
        GTEST_SKIP() << "descriptor limit too low";
    lim.rlim_cur = lim.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    CThreadWrapper* net = DefaultNet();
    IACEReactor* reactor = net->GetReactor();
    CSocketPair a, b;
    int high[2];
    // F_DUPFD_CLOEXEC returns the lowest free descriptor that is not below the number asked for,
    // so the result may be higher. The checks use GE for that reason, and the expected log is
    // built from the real numbers.
    high[0] = fcntl(b.fds[0], F_DUPFD_CLOEXEC, kHigh[1]);  // the higher one is registered first
    high[1] = fcntl(a.fds[0], F_DUPFD_CLOEXEC, kHigh[0]);
    ASSERT_GE(high[0], kHigh[1]);
    ASSERT_GE(high[1], kHigh[0]);
    std::vector<std::string> log;
    std::mutex lock;
    CProbe in(high[0], &log, &lock), out(high[1], &log, &lock), low(a.fds[1], &log, &lock);
    in.m_inResult = -1;
    out.m_outResult = -1;
    low.m_inResult = -1;
    // The duplicates share their sockets with the originals: a byte sent into b.fds[1] makes
    // high[0] readable, and one sent into a.fds[0] makes a.fds[1] readable.
    ASSERT_EQ(send(b.fds[1], "x", 1, 0), 1);
    ASSERT_EQ(send(a.fds[0], "y", 1, 0), 1);
    OnNet(net, [&] {
        reactor->RegisterHandler(&in, IEventHandler::READ_MASK);
        reactor->RegisterHandler(&out, IEventHandler::WRITE_MASK);
        reactor->RegisterHandler(&low, IEventHandler::READ_MASK);
        return 0u;
    });
    auto count = [&] {
        std::lock_guard<std::mutex> g(lock);
        return log.size();
    };
    const bool served = mxtest::PumpUntil([&] { return count() >= 6; });
    // Cleaning up comes before ASSERT_TRUE, which leaves the function on failure and would
    // otherwise skip the closes and leave the limit raised.
    close(high[0]);
    close(high[1]);
    setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_TRUE(served);
    std::lock_guard<std::mutex> g(lock);
    // high[1] lies between the other two numbers but comes last, because it is the writable one.
    // The two readable descriptors come first, the lower before the higher, although the higher
    // was registered first.
    const std::vector<std::string> want = {
        "in:" + std::to_string(a.fds[1]), "close:" + std::to_string(a.fds[1]) + "/4",
        "in:" + std::to_string(high[0]),  "close:" + std::to_string(high[0]) + "/4",
        "out:" + std::to_string(high[1]), "close:" + std::to_string(high[1]) + "/8"};
    EXPECT_EQ(log, want);
}

// Counts wake-ups posted from other threads; can be told to lose them.
class CCountingReactor : public CACEReactorSelect {
public:
    // Calls made on the owner thread go straight through and are not counted. A lost wake-up is
    // still counted, but it returns an error without reaching the base class, so the loop is not
    // woken by it.
    RvResult NotifyHandler(IEventHandler* eh, IEventHandler::MASK mask) override {
        if (!m_est.IsOwnerThread()) {
            ++m_foreignNotifies;
            if (m_loseNotifies)
                return RV_ERROR_UNEXPECTED;
        }
        return CACEReactorSelect::NotifyHandler(eh, mask);
    }
    std::atomic<int> m_foreignNotifies{0};
    std::atomic<bool> m_loseNotifies{false};
};

// Runs a network thread on the given reactor for the length of a scope. The destructor waits for
// the loop to end before it calls Destory, since the loop still uses the thread object. Some tests
// call Stop, or Stop and Join, themselves, so both calls must put up with being repeated here. The
// tests do not delete the reactor they pass in.
struct CNetThreadOf {
    explicit CNetThreadOf(CCountingReactor* r) {
        CThreadManager::Instance();
        thread = new CReactorThread();
        thread->Initialize(r);
        EXPECT_EQ(thread->Create(CThreadManager::TT_NETWORK), RV_OK);
    }
    ~CNetThreadOf() {
        thread->Stop(nullptr);
        thread->Join();
        thread->Destory(RV_OK);
    }
    CReactorThread* thread;
};

// The gate holds the loop inside one message while 25 more pile up behind it. Each of these notes
// how many were still queued when it ran, which reveals the batches: 25 - 10 leaves 15, seen ten
// times, then 5, seen ten times, then 0 for the last five.
TEST(Reactor, DrainsInBatchesOfTenAndWakesOnlyWhenEmpty) {
    auto* reactor = new CCountingReactor();
    CNetThreadOf net(reactor);
    IMsgQueue* queue = net.thread->GetMsgQueue();
    CEventWrapper gate;
    queue->Post(new CFnMsg([&] {
        gate.Wait();
        return 0u;
    }));
    while (queue->GetPendingCount() != 0) Sleep(1);  // the blocker runs
    std::vector<uint32_t> seen;                      // network thread only until done
    std::atomic<int> done{0};
    for (int i = 0; i < 25; ++i)
        queue->Post(new CFnMsg([&] {
            // The count is stored before done goes up, so once the test thread reads 25 it also
            // sees the whole vector.
            seen.push_back(queue->GetPendingCount());
            ++done;
            return 0u;
        }));
    // A post wakes the loop just when it finds the queue empty. The other 24 find messages waiting
    // and add no wake-up.
    EXPECT_EQ(reactor->m_foreignNotifies, 2);  // the blocker's post and the first of the 25
    gate.Signal();
    ASSERT_TRUE(mxtest::PumpUntil([&] { return done == 25; }));
    std::vector<uint32_t> expected(10, 15);
    expected.insert(expected.end(), 10, 5);
    expected.insert(expected.end(), 5, 0);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(reactor->m_foreignNotifies, 2);
}

// With the wake-ups lost, the loop has to find the messages when its own wait runs out. That wait
// is bounded even without timers; see SelectWaitFollowsTheNextTimer.
TEST(Reactor, LostWakeUpsDoNotStallPostedMessages) {
    auto* reactor = new CCountingReactor();
    CNetThreadOf net(reactor);
    reactor->m_loseNotifies = true;
    std::atomic<int> done{0};
    for (int i = 0; i < 30; ++i)
        net.thread->GetMsgQueue()->Post(new CFnMsg([&] {
            ++done;
            return 0u;
        }));
    EXPECT_TRUE(mxtest::PumpUntil([&] { return done == 30; }));
}

// Thirty messages of 30 ms add up to at least 900 ms of work, enough for a drain to run over its
// budget. How many drains do so depends on timing, so one warning or more is accepted, but all
// thirty messages must run.
TEST(Reactor, DrainStopsAtItsBudgetAndResumes) {
    CThreadWrapper* net = DefaultNet();
    std::atomic<int> done{0};
    CStderrCapture capture;
    for (int i = 0; i < 30; ++i)
        net->GetMsgQueue()->Post(new CFnMsg([&] {
            Sleep(30);
            ++done;
            return 0u;
        }));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return done == 30; }, 10000));
    capture.Restore();
    EXPECT_GE(capture.Count("handle msg too long"), 1);
}

// Once a thread is told to stop, a foreign cancel gives up (10009) and the timer may be freed:
// the loop must never fire it again (run under ASan).
TEST(Reactor, StoppingThreadNeverFiresAFreedTimer) {
    struct CSink : CTimerWrapperSink {
        void OnTimer(CTimerWrapper*) override { ++fired; }
        std::atomic<int> fired{0};
    } sink;
    // The timer is due after 1 ms and the stop comes after about 2 ms, so firing and stopping fall
    // close together. Repeating this gives different interleavings a chance. The sink is declared
    // outside the loop because OnTimer may still run until the thread is joined.
    for (int round = 0; round < 20; ++round) {
        CNetThreadOf net(new CCountingReactor());
        auto* timer = new CTimerWrapper();
        ASSERT_EQ(OnNet(net.thread,
                        [&] { return timer->Schedule(&sink, CTimeValueWrapper(0, 1000), 0); }),
                  RV_OK);
        Sleep(2);
        net.thread->Stop(nullptr);
        // The refusal must not keep the caller from freeing the timer. The thread may still be
        // running at this point, as it is joined later, when net goes out of scope.
        EXPECT_EQ(timer->Cancel(), RV_ERROR_INVALID_OPERATION);
        delete timer;
    }
}

// Objects whose last reference went in the loop's last turn are still deleted when the thread
// stops, and so are those their destructors release in turn (run under ASan for the leak).
TEST(Reactor, AStoppingThreadStillRunsItsDeferredDeletes) {
    // Dropping the last reference does not delete the object on the spot but leaves that to the
    // timer pass. The destructor of outer releases inner, which asks for another deferred delete
    // while the first is being carried out, so a single pass over the pending deletes would miss
    // inner.
    struct CDeleted : CReferenceControlTimerDeleteT<CMutexWrapper> {
        CDeleted(std::atomic<int>* deleted, CDeleted* next) : m_deleted(deleted), m_next(next) {}
        ~CDeleted() override {
            ++*m_deleted;
            if (m_next)
                m_next->ReleaseReference();
        }
        std::atomic<int>* m_deleted;
        CDeleted* m_next;
    };
    std::atomic<int> deleted{0};
    auto* inner = new CDeleted(&deleted, nullptr);
    auto* outer = new CDeleted(&deleted, inner);
    inner->AddReference();
    outer->AddReference();
    {
        CNetThreadOf net(new CCountingReactor());
        CReactorThread* thread = net.thread;
        ASSERT_EQ(OnNet(thread,
                        [&] {
                            // The release and the stop share one message, which leaves both
                            // deletes to the thread's shutdown.
                            outer->ReleaseReference();
                            // The loop ends before its next timer pass.
                            return thread->Stop(nullptr);
                        }),
                  RV_OK);
    }
    // Checked after the inner scope, whose end has joined the thread.
    EXPECT_EQ(deleted, 2);
}

// After its loop ended a network thread's queue refuses posts; the message goes at once.
TEST(Reactor, EndedLoopRefusesPosts) {
    // After Join the loop is over, but the thread object and its queue still exist until the
    // destructor calls Destory, so the post below reaches a live queue.
    CNetThreadOf net(new CCountingReactor());
    net.thread->Stop(nullptr);
    net.thread->Join();
    std::atomic<int> destroyed{0};
    bool ran = false;
    // Post takes the message over even when it refuses it: destroyed is 1 without the function
    // having run. A caller must not delete the message after a failed post.
    EXPECT_EQ(net.thread->GetMsgQueue()->Post(new CFnMsg(
                  [&] {
                      ran = true;
                      return 0u;
                  },
                  &destroyed)),
              RV_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(ran);
}

// The microsecond part is raised to at least 40000, so 1.01 s becomes 1.04 s, and two seconds or
// more are cut to one, so that the loop looks around regularly. The poll value is rounded up:
// 40500 us gives 41 ms, as 40 ms would wake the loop before the timer is due.
TEST(Reactor, SelectWaitFollowsTheNextTimer) {
    struct Case {
        CTimeValueWrapper remain;
        long sec, usec;
        int pollMs;
    } cases[] = {
        {CTimeValueWrapper(0, 10000), 0, 40000, 40},
        {CTimeValueWrapper(0, 500000), 0, 500000, 500},
        {CTimeValueWrapper(1, 500000), 1, 500000, 1500},
        {CTimeValueWrapper(1, 10000), 1, 40000, 1040},
        {CTimeValueWrapper(3, 0), 1, 0, 1000},
        {CTimeValueWrapper(2, 0), 1, 0, 1000},
        {CTimeValueWrapper(0, 40500), 0, 40500, 41},
        {CTimeValueWrapper::s_max, 1, 0, 1000},
    };
    for (const Case& c : cases) {
        timeval tv = CACEReactorSelect::SelectTimeout(c.remain);
        EXPECT_EQ(tv.tv_sec, c.sec) << c.remain.GetSec() << "." << c.remain.GetUsec();
        EXPECT_EQ(tv.tv_usec, c.usec) << c.remain.GetSec() << "." << c.remain.GetUsec();
        EXPECT_EQ(CACEReactorSelect::PollTimeoutMs(tv), c.pollMs)
            << c.remain.GetSec() << "." << c.remain.GetUsec();
    }
}

}  // namespace
