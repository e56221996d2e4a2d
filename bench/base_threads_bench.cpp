// The thread model's costs: post-to-run latency across threads, queue throughput, timer
// arming and one reactor turn; beside them a plain mutex+condition-variable queue and a
// socketpair ping-pong between two plain threads, as the floor.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/loop/acereactorselect.h"
#include "base/loop/acereactorthread.h"
#include "base/loop/timerwrapper.h"
#include "base/thread/msgqueue.h"
#include "base/thread/taskwrapper.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"

namespace {

// Times closures posted to message queues, timers being re-armed and bytes echoed through a
// reactor. Work travels as a message from MakeMsg, and a benchmark learns that it has run through
// a flag or counter captured by reference, so it must wait for that signal before those locals go
// away. RunProducers drives the throughput benchmarks, whichever queue they use. Threads, sockets
// and handlers are set up and torn down outside the timed loops, except the producer threads,
// which each iteration starts and joins.
constexpr int kMessagesPerProducer = 20000;

// The static's initialiser runs once, at the first call, and sets the thread count before it asks
// for the instance. Benchmarks reach the manager through here to keep that order.
CThreadManager* Manager() {
    static CThreadManager* mgr = [] {
        CThreadManager::SetNetThreadNum(2);  // two network threads for the network-to-network hop
        return CThreadManager::Instance();
    }();
    return mgr;
}

// The index wraps, so the list must not be empty. Indexes 0 and 1 give different threads only when
// the list holds at least two.
CThreadWrapper* NetThread(size_t i) {
    std::vector<CThreadWrapper*> list;
    Manager()->GetNetworkThreadList(list);
    return list[i % list.size()];
}

// Carries any callable as a message. The callable is moved in, but what it captured by reference
// must live until the message has run.
template <class F>
class CLambdaMsg : public IMsg {
public:
    explicit CLambdaMsg(F f) : m_f(std::move(f)) {}
    RvResult OnMsgHandled() override {
        m_f();
        return RV_OK;
    }

private:
    F m_f;
};
template <class F>
IMsg* MakeMsg(F f) {
    return new CLambdaMsg<F>(std::move(f));
}

// main -> network thread -> main, the main thread beating until the answer has run.
void BM_PostLatencyMainNetMain(benchmark::State& state) {
    CThreadWrapper* mainThread = Manager()->GetMainThread();
    IMsgQueue* mainQueue = mainThread->GetMsgQueue();
    IMsgQueue* netQueue = NetThread(0)->GetMsgQueue();
    // A plain bool is enough: the inner message runs from the main queue, which this same thread
    // drains through HeartBeat.
    bool back = false;
    for (auto _ : state) {
        back = false;
        netQueue->Post(MakeMsg([&] { mainQueue->Post(MakeMsg([&] { back = true; })); }));
        while (!back) mainThread->HeartBeat();
    }
}
BENCHMARK(BM_PostLatencyMainNetMain)->UseRealTime();

// Two network threads passing one message back and forth; the counter gives one round trip.
constexpr int kRoundTrips = 100;

void BM_PostLatencyNetNet(benchmark::State& state) {
    IMsgQueue* a = NetThread(0)->GetMsgQueue();
    IMsgQueue* b = NetThread(1)->GetMsgQueue();
    std::atomic<bool> done{false};
    int left = 0;  // touched by the two network threads in turn
    std::function<void()> onA = [&] {
        if (--left == 0) {
            // Pairs with the acquire load in the waiting loop, so the main thread sees what was
            // written before the flag once it sees the flag.
            done.store(true, std::memory_order_release);
            return;
        }
        b->Post(MakeMsg([&] { a->Post(MakeMsg([&] { onA(); })); }));
    };
    for (auto _ : state) {
        done.store(false);
        a->Post(MakeMsg([&] {
            // One more than the trips wanted, because onA counts down before it posts: 101 becomes
            // 100 and starts the first trip, and the 101st call reaches 0 and stops after 100
            // trips.
            left = kRoundTrips + 1;
            onA();
        }));
        while (!done.load(std::memory_order_acquire)) {
        }
    }
    // The inverted rate is seconds per round trip: 10 iterations make 1000 trips, so 0.01 s in all
    // would show as 10 microseconds.
    state.counters["round_trip"] =
        benchmark::Counter(double(state.iterations()) * kRoundTrips,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PostLatencyNetNet)->UseRealTime();

// Floor: the same round trip through a mutex+condition-variable queue per thread.
class CPlainQueue {
public:
    // The lock is released before the notify, so the woken thread need not wait for this one to
    // let go of it.
    void Push(std::function<void()> f) {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_items.push_back(std::move(f));
        }
        m_cond.notify_one();
    }
    // Runs items until one returns the stop mark (an empty function).
    void Run() {
        for (;;) {
            std::deque<std::function<void()>> batch;
            {
                std::unique_lock<std::mutex> g(m_mutex);
                m_cond.wait(g, [&] { return !m_items.empty(); });
                // Takes the whole backlog under one short lock. The items then run unlocked, so
                // producers aren't held up and an item may itself push to this queue.
                batch.swap(m_items);
            }
            for (auto& f : batch) {
                // Returning here drops whatever follows the stop mark in the batch, so the mark
                // must be pushed after all the work that has to run.
                if (!f)
                    return;
                f();
            }
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<std::function<void()>> m_items;
};

// Two plain threads passing one item back and forth through their queues, as above.
void BM_FloorCondvarQueueRoundTrip(benchmark::State& state) {
    CPlainQueue qa, qb;
    std::thread ta([&] { qa.Run(); }), tb([&] { qb.Run(); });
    std::atomic<bool> done{false};
    // Needs no lock: onA is called only from items of qa, so ta alone touches this.
    int left = 0;
    std::function<void()> onA = [&] {
        if (--left == 0) {
            done.store(true, std::memory_order_release);
            return;
        }
        qb.Push([&] { qa.Push([&] { onA(); }); });
    };
    for (auto _ : state) {
        done.store(false);
        qa.Push([&] {
            left = kRoundTrips + 1;
            onA();
        });
        // Spins instead of sleeping, so that waking the main thread adds nothing to the time.
        while (!done.load(std::memory_order_acquire)) {
        }
    }
    state.counters["round_trip"] =
        benchmark::Counter(double(state.iterations()) * kRoundTrips,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // A null pointer makes an empty function, Run's stop mark. By now the last trip has ended, so
    // neither queue holds work that would be lost.
    qa.Push(nullptr);
    qb.Push(nullptr);
    ta.join();
    tb.join();
}
BENCHMARK(BM_FloorCondvarQueueRoundTrip)->UseRealTime();

void BM_FloorSocketpairPingPong(benchmark::State& state) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    // Sends back each non-zero byte; a zero byte ends the thread without an answer, which is how
    // the benchmark stops it before the join.
    std::thread echo([&] {
        char c;
        while (recv(fds[1], &c, 1, 0) == 1 && c) send(fds[1], &c, 1, MSG_NOSIGNAL);
    });
    char c = 1;
    for (auto _ : state) {
        send(fds[0], &c, 1, MSG_NOSIGNAL);
        recv(fds[0], &c, 1, 0);
    }
    c = 0;
    send(fds[0], &c, 1, MSG_NOSIGNAL);
    echo.join();
    close(fds[0]);
    close(fds[1]);
}
BENCHMARK(BM_FloorSocketpairPingPong)->UseRealTime();

// `producers` threads each hand kMessagesPerProducer items to post(); returns once all ran.
template <class Post>
void RunProducers(benchmark::State& state, int producers, Post post) {
    for (auto _ : state) {
        // The posted items hold a reference to this counter, so the iteration may not end until
        // they have all run.
        std::atomic<int> ran{0};
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&] {
                for (int i = 0; i < kMessagesPerProducer; ++i) post(ran);
            });
        for (auto& t : threads) t.join();
        // Joining the producers only proves that everything was posted. With 4 producers this
        // waits for 80000 items to run; relaxed order will do, as only the count matters.
        while (ran.load(std::memory_order_relaxed) != producers * kMessagesPerProducer)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * producers * kMessagesPerProducer);
}

// Producers posting messages to one network thread.
void BM_QueueThroughputNetThread(benchmark::State& state) {
    IMsgQueue* queue = NetThread(0)->GetMsgQueue();
    RunProducers(state, int(state.range(0)), [queue](std::atomic<int>& ran) {
        queue->Post(MakeMsg([&ran] { ran.fetch_add(1, std::memory_order_relaxed); }));
    });
}
BENCHMARK(BM_QueueThroughputNetThread)
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same through a task thread's condition-variable queue.
void BM_QueueThroughputTaskThread(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count, so
    // each call makes its own task thread and ends it with Stop, Join and Destory, in that order.
    CThreadWrapper* task = nullptr;
    Manager()->CreateTaskThread(task);
    IMsgQueue* queue = task->GetMsgQueue();
    RunProducers(state, int(state.range(0)), [queue](std::atomic<int>& ran) {
        queue->Post(MakeMsg([&ran] { ran.fetch_add(1, std::memory_order_relaxed); }));
    });
    task->Stop(nullptr);
    task->Join();
    task->Destory(RV_OK);
}
BENCHMARK(BM_QueueThroughputTaskThread)
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_FloorCondvarQueueThroughput(benchmark::State& state) {
    CPlainQueue q;
    std::thread worker([&] { q.Run(); });
    RunProducers(state, int(state.range(0)), [&q](std::atomic<int>& ran) {
        q.Push([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
    });
    // RunProducers has already seen every item run, so the stop mark cuts nothing off.
    q.Push(nullptr);
    worker.join();
}
BENCHMARK(BM_FloorCondvarQueueThroughput)
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

struct CNullSink : CTimerWrapperSink {
    void OnTimer(CTimerWrapper*) override {}
};

// Re-arming one timer on the main thread while N others are armed.
void BM_TimerSchedule(benchmark::State& state) {
    // Called only so that the manager exists before the timers are used, even when this benchmark
    // is run alone.
    Manager();
    // Declared ahead of the timers that point to it, so it is destroyed after them.
    CNullSink sink;
    std::vector<CTimerWrapper> armed(size_t(state.range(0)));
    for (size_t i = 0; i < armed.size(); ++i)
        armed[i].Schedule(&sink, CTimeValueWrapper(3600 + int64_t(i), 0), 1);
    CTimerWrapper timer;
    int64_t i = 0;
    // The value cycles through 1800 to 5399, while 1000 armed timers stand at 3600 to 4599, so the
    // re-armed one lands before, among and after them.
    for (auto _ : state) timer.Schedule(&sink, CTimeValueWrapper(1800 + (++i % 3600), 0), 1);
    timer.Cancel();
}
BENCHMARK(BM_TimerSchedule)->Arg(10)->Arg(100)->Arg(1000);

// One reactor turn with N idle registered handles: a byte written to the ping socket is
// read by its handler on the network thread and echoed back.
class CEchoHandler : public IEventHandler {
public:
    explicit CEchoHandler(int fd) : m_fd(fd) {}
    int GetHandle() const override { return m_fd; }
    // Reads until nothing is left; MSG_DONTWAIT makes the last recv fail instead of blocking the
    // reactor's thread.
    int OnInput(int) override {
        char c;
        while (recv(m_fd, &c, 1, MSG_DONTWAIT) == 1) send(m_fd, &c, 1, MSG_NOSIGNAL);
        return 0;
    }

private:
    int m_fd;
};

// Only adds to the number of handles the reactor watches; nothing is ever sent to its socket.
class CIdleHandler : public IEventHandler {
public:
    explicit CIdleHandler(int fd) : m_fd(fd) {}
    int GetHandle() const override { return m_fd; }
    int OnInput(int) override { return 0; }

private:
    int m_fd;
};

void BM_ReactorTurn(benchmark::State& state) {
    rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    // Raises the soft limit for the run with 1000 handles, and only where the hard limit allows
    // it.
    if (lim.rlim_cur < 4096 && lim.rlim_max >= 4096) {
        lim.rlim_cur = 4096;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    // The echo handler is one of the handles counted: an argument of 100 gives 99 idle ones and
    // the echo.
    const int idle = int(state.range(0)) - 1;
    auto* reactor = new CACEReactorSelect();
    CReactorThread* net = new CReactorThread();
    Manager();
    net->Initialize(reactor);
    net->Create(CThreadManager::TT_NETWORK);
    int ping[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ping);
    std::vector<int> idleFds;
    for (int i = 0; i < idle; ++i) idleFds.push_back(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    CEchoHandler echo(ping[1]);
    std::vector<CIdleHandler> idlers;
    // The reactor is given the addresses of these elements, so the vector must not grow once they
    // are registered.
    idlers.reserve(idleFds.size());
    for (int fd : idleFds) idlers.emplace_back(fd);
    int registered = 0;
    // Registers on the network thread itself. The check below reads the count straight away, so
    // this relies on Send returning only after the message has run.
    net->GetMsgQueue()->Send(MakeMsg([&] {
        for (auto& h : idlers)
            if (reactor->RegisterHandler(&h, IEventHandler::READ_MASK) == RV_OK)
                ++registered;
        if (reactor->RegisterHandler(&echo, IEventHandler::READ_MASK) == RV_OK)
            ++registered;
    }));
    // Skipping makes the timed loop run zero times, but the function goes on, so the teardown
    // below still happens.
    if (registered != idle + 1)
        state.SkipWithError("could not register every handle below FD_SETSIZE");
    char c = 1;
    for (auto _ : state) {
        send(ping[0], &c, 1, MSG_NOSIGNAL);
        recv(ping[0], &c, 1, 0);
    }
    // The handlers are locals and their sockets are closed below, so they are taken out of the
    // reactor first, on its own thread and while it still runs messages.
    net->GetMsgQueue()->Send(MakeMsg([&] {
        for (auto& h : idlers) reactor->RemoveHandler(&h, IEventHandler::EVENTS_MASK);
        reactor->RemoveHandler(&echo, IEventHandler::EVENTS_MASK);
    }));
    net->Stop(nullptr);
    net->Join();
    net->Destory(RV_OK);
    for (int fd : idleFds) close(fd);
    close(ping[0]);
    close(ping[1]);
}
BENCHMARK(BM_ReactorTurn)->Arg(1)->Arg(100)->Arg(1000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
