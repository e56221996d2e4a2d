// Loopback echo through the factory's TCP connections (thread-proxied and raw), connection rate
// and one-byte round trips, beside a plain epoll client and server doing the same work. Each
// plain echo makes the sends its pair makes for the same writes: the proxied echo's joins the
// writes of a turn into gathered sends of up to 64 KiB, as the proxy joins them; the raw echo's
// makes one send per write. The proxied round trip is also beside a plain one that makes the same
// two thread hops.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/buffer/datapackage.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "net/socket/netaddress.h"
#include "net/transport/tpmgr.h"

namespace {

constexpr size_t kTransferBytes = 8 * 1024 * 1024;  // echoed per iteration
// Bytes in flight at most (second argument, KiB; at least 4 writes): the thread hops make the
// proxied path latency-bound with a small window, so both sizes are measured.
constexpr int64_t kWindowsKiB[] = {1024, 4096};

void SetNoDelay(int inFd) {
    int one = 1;
    setsockopt(inFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// The buffers a factory TCP transport gives its socket once open: a write larger than them goes
// out in parts on both sides alike.
void SetTransportBuffers(int inFd) {
    int size = 0xFFFF;
    setsockopt(inFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    setsockopt(inFd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
}

// The plain echo server every variant talks to: one epoll thread, level-triggered.
class CEpollEcho {
public:
    CEpollEcho() {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        listen(m_listen, 1024);
        socklen_t len = sizeof(a);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        Watch(m_listen, EPOLLIN, EPOLL_CTL_ADD);
        m_thread = std::thread([this] { Run(); });
    }
    ~CEpollEcho() {
        m_stop = true;
        m_thread.join();
        for (auto& c : m_conns) close(c.first);
        close(m_listen);
        close(m_epoll);
    }
    int Port() const { return m_port; }

private:
    struct CConn {
        std::string m_pending;
    };
    void Watch(int inFd, uint32_t inEvents, int inOp) {
        epoll_event ev{};
        ev.events = inEvents;
        ev.data.fd = inFd;
        epoll_ctl(m_epoll, inOp, inFd, &ev);
    }
    void Drop(int inFd) {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, inFd, nullptr);
        close(inFd);
        m_conns.erase(inFd);
    }
    void Run() {
        std::vector<char> buf(256 * 1024);
        epoll_event events[64];
        while (!m_stop) {
            int n = epoll_wait(m_epoll, events, 64, 50);
            for (int i = 0; i < n; ++i) {
                int fd = events[i].data.fd;
                if (fd == m_listen) {
                    int c;
                    while ((c = accept4(m_listen, nullptr, nullptr,
                                        SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                        SetNoDelay(c);
                        m_conns[c];
                        Watch(c, EPOLLIN, EPOLL_CTL_ADD);
                    }
                    continue;
                }
                CConn& conn = m_conns[fd];
                if (events[i].events & EPOLLOUT) {
                    ssize_t w =
                        send(fd, conn.m_pending.data(), conn.m_pending.size(), MSG_NOSIGNAL);
                    if (w > 0)
                        conn.m_pending.erase(0, static_cast<size_t>(w));
                    if (conn.m_pending.empty())
                        Watch(fd, EPOLLIN, EPOLL_CTL_MOD);
                    continue;
                }
                ssize_t r = recv(fd, buf.data(), buf.size(), 0);
                if (r == 0 || (r < 0 && errno != EAGAIN)) {
                    Drop(fd);
                    continue;
                }
                if (r < 0)
                    continue;
                ssize_t w = send(fd, buf.data(), static_cast<size_t>(r), MSG_NOSIGNAL);
                if (w < 0)
                    w = 0;
                if (w < r) {
                    // Stop reading until the rest went out.
                    conn.m_pending.assign(buf.data() + w, static_cast<size_t>(r - w));
                    Watch(fd, EPOLLOUT, EPOLL_CTL_MOD);
                }
            }
        }
    }

    int m_listen = -1;
    int m_epoll = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::map<int, CConn> m_conns;  // server thread only
    std::thread m_thread;
};

CEpollEcho& Echo() {
    static CEpollEcho s_echo;
    return s_echo;
}

CThreadWrapper* MainThread() {
    return CThreadManager::Instance()->GetMainThread();
}

constexpr int64_t kHostWaitUs = 10000;  // the longest a host sleeps between beats here

// The main thread as a host runs it: asleep until a message is posted to it (or a beat is due),
// then the messages, then the beat for its timers. It never spins.
template <class Done>
void Pump(Done inDone) {
    CThreadWrapper* main = MainThread();
    CCondVariableMsgQueue* queue = dynamic_cast<CCondVariableMsgQueue*>(main->GetMsgQueue());
    const CTimeValueWrapper wait(0, kHostWaitUs);
    while (!inDone()) {
        MsgList msgs;
        if (queue && queue->PopOrWaitPendingMsgs(msgs, wait) == RV_OK)
            queue->ProcessMsgs(msgs);
        main->HeartBeat();
    }
}

// One echoing client over a factory connection; drives itself from its events.
class CEchoClient : public ITransportSink, public IAcceptorConnectorSink {
public:
    explicit CEchoClient(ThreadStrategy inStrategy) : m_strategy(inStrategy) {}

    bool Connect() {
        IConnector* raw = nullptr;
        if (CTPMgr::Instance()->Connect(CT_TCP, raw, m_strategy) != RV_OK)
            return false;
        m_connector = raw;
        raw->ReleaseReference();
        m_connector->AsyncConnect(
            this, CNetAddress("127.0.0.1", static_cast<unsigned short>(Echo().Port())), nullptr,
            std::string(), nullptr);
        Wait([this] { return m_connected.load() != 0; });
        return m_connected == 1;
    }
    void Close() {
        if (m_strategy == 0) {
            m_transport->Disconnect(0);
            m_transport = nullptr;
        } else {
            Drive([this] {
                m_transport->Disconnect(0);
                m_transport = nullptr;
            });
        }
    }

    // Echoes inTotal bytes in writes of inChunk with a bounded window.
    void Transfer(size_t inTotal, size_t inChunk, size_t inWindow) {
        if (m_chunk.size() != inChunk) {
            m_chunk.assign(inChunk, 'x');
            m_chunkData.reset(new CDataPackage(static_cast<uint32_t>(inChunk)));
            m_chunkData->Write(m_chunk.data(), static_cast<uint32_t>(inChunk));
        }
        m_total = inTotal;
        m_sent = 0;
        m_window = std::max(inWindow, 4 * inChunk);
        m_echoed = 0;
        Drive([this] { Push(); });
        Wait([this] { return m_echoed.load() >= m_total; });
    }

    void OnConnectIndication(int inResult, ITransport* inTransport,
                             IAcceptorConnectorId*) override {
        if (inResult == RV_OK) {
            m_transport = inTransport;
            inTransport->OpenWithSink(this);
        }
        m_connected = inResult == RV_OK ? 1 : 2;
    }
    void OnReceive(CDataPackage& inData, ITransport*) override {
        m_echoed += inData.GetPackageLength();
        if (m_strategy != 0 && m_echoed.load() >= m_total) {
            std::lock_guard<std::mutex> lock(m_doneLock);
            m_doneCv.notify_all();
        }
        Push();
    }
    void OnSend(ITransport*) override {
        m_blocked = false;
        Push();
    }
    void OnDisconnect(int, ITransport*) override {}

private:
    void Push() {
        while (!m_blocked && m_sent < m_total && m_sent - m_echoed.load() < m_window) {
            size_t n = std::min(m_chunk.size(), m_total - m_sent);
            // A whole write shares the chunk's own storage, as a caller's built packet would;
            // only a short last write wraps the bytes (and is copied by a thread proxy).
            CDataPackage* data =
                n == m_chunk.size()
                    ? m_chunkData->DuplicateTopLevel()
                    : CDataPackage(static_cast<uint32_t>(n), m_chunk.data(),
                                   CDataPackage::DONT_DELETE, static_cast<uint32_t>(n))
                          .DuplicateTopLevel();
            RvResult rv = m_transport->SendData(*data);
            const uint32_t left = data->GetPackageLength();
            data->DestroyPackage();
            if (rv == RV_OK) {
                m_sent += n;
            } else if (rv == RV_ERROR_PARTIAL_DATA) {
                // The raw transport took part of it; the proxy took nothing.
                m_sent += n - left;
                m_blocked = true;
            } else {
                return;
            }
        }
    }
    // Runs on the thread that owns the transport.
    template <class Fn>
    void Drive(Fn inFn) {
        if (m_strategy == 0) {
            inFn();
            return;
        }
        struct CMsg : IMsg {
            explicit CMsg(Fn fn) : m_fn(fn) {}
            RvResult OnMsgHandled() override {
                m_fn();
                return RV_OK;
            }
            Fn m_fn;
        };
        CThreadManager::Instance()->GetDefaultNetworkThread()->GetMsgQueue()->Send(new CMsg(inFn));
    }
    template <class Done>
    void Wait(Done inDone) {
        if (m_strategy == 0) {
            Pump(inDone);
        } else {
            // The work runs on the network thread, which wakes this one when the echo is in.
            std::unique_lock<std::mutex> lock(m_doneLock);
            while (!inDone()) m_doneCv.wait_for(lock, std::chrono::milliseconds(1));
        }
    }

    const ThreadStrategy m_strategy;
    CSmartPointer<IConnector> m_connector;
    CSmartPointer<ITransport> m_transport;
    std::atomic<int> m_connected{0};
    std::string m_chunk;
    std::unique_ptr<CDataPackage> m_chunkData;  // the chunk in storage of its own
    std::mutex m_doneLock;
    std::condition_variable m_doneCv;
    size_t m_total = 0;
    size_t m_sent = 0;
    size_t m_window = 0;
    bool m_blocked = false;
    std::atomic<size_t> m_echoed{0};
};

void BM_EchoThroughFactory(benchmark::State& state, ThreadStrategy inStrategy) {
    CEchoClient client(inStrategy);
    if (!client.Connect()) {
        state.SkipWithError("connect failed");
        return;
    }
    const size_t window = static_cast<size_t>(state.range(1)) * 1024;
    for (auto _ : state)
        client.Transfer(kTransferBytes, static_cast<size_t>(state.range(0)), window);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransferBytes));
    client.Close();
}

void BM_EchoProxied(benchmark::State& state) {
    BM_EchoThroughFactory(state, 0);
}
void BM_EchoRawTransport(benchmark::State& state) {
    BM_EchoThroughFactory(state, 1);
}

int ConnectPlain() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Echo().Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    SetTransportBuffers(s);
    SetNoDelay(s);
    return s;
}

// The writes of one turn join into gathered sends of up to this many bytes, as the thread proxy
// joins the sends made before its network thread takes them; a larger write goes alone.
constexpr size_t kBatchBytes = 64 * 1024;
constexpr size_t kMaxIov = 64;  // gathered per sendmsg call, as the transport does

// Sends the queued writes from `ioHead` on, one sendmsg per batch (a partly sent batch goes on
// before a new one starts). False when the socket's buffer is full.
bool FlushQueued(int inFd, std::vector<iovec>& ioQueued, size_t& ioHead, size_t& ioBatchEnd,
                 size_t inBatchBytes) {
    while (ioHead < ioQueued.size()) {
        if (ioBatchEnd <= ioHead) {
            ioBatchEnd = ioHead;
            size_t bytes = 0;
            while (ioBatchEnd < ioQueued.size() && ioBatchEnd - ioHead < kMaxIov &&
                   (ioBatchEnd == ioHead || bytes + ioQueued[ioBatchEnd].iov_len <= inBatchBytes))
                bytes += ioQueued[ioBatchEnd++].iov_len;
        }
        msghdr msg{};
        msg.msg_iov = &ioQueued[ioHead];
        msg.msg_iovlen = ioBatchEnd - ioHead;
        ssize_t w = sendmsg(inFd, &msg, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        size_t rest = static_cast<size_t>(w);
        while (ioHead < ioBatchEnd && rest >= ioQueued[ioHead].iov_len)
            rest -= ioQueued[ioHead++].iov_len;
        if (rest) {
            ioQueued[ioHead].iov_base = static_cast<char*>(ioQueued[ioHead].iov_base) + rest;
            ioQueued[ioHead].iov_len -= rest;
        }
    }
    ioQueued.clear();
    ioHead = ioBatchEnd = 0;
    return true;
}

// The floor: the same windowed echo from one plain epoll loop. The writes a turn makes wait in a
// queue and go out in batches of up to inBatchBytes (0: one send per write). Write readiness is
// watched only while the socket's buffer is full, as a transport does; a full window waits for
// the echo.
void EchoPlainEpoll(benchmark::State& state, size_t inBatchBytes) {
    const size_t chunk = static_cast<size_t>(state.range(0));
    const size_t window = std::max(static_cast<size_t>(state.range(1)) * 1024, 4 * chunk);
    int s = ConnectPlain();
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = s;
    epoll_ctl(ep, EPOLL_CTL_ADD, s, &ev);
    bool watchingOut = false;
    auto watchOut = [&](bool on) {
        if (on == watchingOut)
            return;
        watchingOut = on;
        ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
        epoll_ctl(ep, EPOLL_CTL_MOD, s, &ev);
    };
    std::string out(chunk, 'x');
    std::vector<char> in(256 * 1024);
    std::vector<iovec> queued;  // every write shares `out`, as the proxied writes share a chunk
    for (auto _ : state) {
        size_t sent = 0, echoed = 0, head = 0, batchEnd = 0;
        bool full = false;  // the last send found the socket's buffer full
        while (echoed < kTransferBytes) {
            while (!full && sent < kTransferBytes && sent - echoed < window) {
                size_t n = std::min(chunk, kTransferBytes - sent);
                queued.push_back(iovec{&out[0], n});
                sent += n;
            }
            if (!full)
                full = !FlushQueued(s, queued, head, batchEnd, inBatchBytes);
            watchOut(full);
            epoll_event events[1];
            if (epoll_wait(ep, events, 1, 100) <= 0)
                continue;
            if (events[0].events & EPOLLOUT)
                full = false;
            if (events[0].events & EPOLLIN) {
                ssize_t r = recv(s, in.data(), in.size(), 0);
                if (r > 0)
                    echoed += static_cast<size_t>(r);
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransferBytes));
    close(ep);
    close(s);
}

// The proxied echo's peer.
void BM_EchoPlainEpoll(benchmark::State& state) {
    EchoPlainEpoll(state, kBatchBytes);
}
// The raw echo's peer: one send per write, as the raw transport makes.
void BM_EchoPlainEpollPerWrite(benchmark::State& state) {
    EchoPlainEpoll(state, 0);
}

// Connect, open, close: one connection per iteration from the main thread.
void BM_ConnectProxied(benchmark::State& state) {
    for (auto _ : state) {
        CEchoClient client(0);
        if (!client.Connect()) {
            state.SkipWithError("connect failed");
            return;
        }
        client.Close();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_ConnectPlain(benchmark::State& state) {
    for (auto _ : state) close(ConnectPlain());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_RoundTripProxied(benchmark::State& state) {
    CEchoClient client(0);
    if (!client.Connect()) {
        state.SkipWithError("connect failed");
        return;
    }
    for (auto _ : state) client.Transfer(1, 1, 1);
    client.Close();
}

void BM_RoundTripRawTransport(benchmark::State& state) {
    CEchoClient client(1);
    if (!client.Connect()) {
        state.SkipWithError("connect failed");
        return;
    }
    for (auto _ : state) client.Transfer(1, 1, 1);
    client.Close();
}

// The plain round trip with the two hops ours makes by design: the main thread hands the byte to
// a thread that owns the socket, which sends it, reads the echo and wakes the main thread.
void BM_RoundTripPlainTwoHops(benchmark::State& state) {
    int s = ConnectPlain();
    std::mutex lock;
    std::condition_variable toWorker, toMain;
    int asked = 0, answered = 0;
    bool stop = false;
    std::thread worker([&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            toWorker.wait(hold, [&] { return stop || asked > answered; });
            if (stop)
                return;
            hold.unlock();
            char byte = 'x';
            send(s, &byte, 1, MSG_NOSIGNAL);
            while (recv(s, &byte, 1, 0) != 1) {
            }
            hold.lock();
            ++answered;
            toMain.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> hold(lock);
        ++asked;
        toWorker.notify_one();
        toMain.wait(hold, [&] { return answered == asked; });
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        stop = true;
    }
    toWorker.notify_one();
    worker.join();
    close(s);
}

void BM_RoundTripPlain(benchmark::State& state) {
    int s = ConnectPlain();
    char byte = 'x';
    for (auto _ : state) {
        send(s, &byte, 1, MSG_NOSIGNAL);
        while (recv(s, &byte, 1, 0) != 1) {
        }
    }
    close(s);
}

}  // namespace

void EchoArgs(benchmark::internal::Benchmark* inBench) {
    for (int64_t window : kWindowsKiB)
        for (int64_t chunk : {1 << 10, 16 << 10, 64 << 10, 256 << 10})
            inBench->Args({chunk, window});
    inBench->UseRealTime();
}
BENCHMARK(BM_EchoProxied)->Apply(EchoArgs);
BENCHMARK(BM_EchoRawTransport)->Apply(EchoArgs);
BENCHMARK(BM_EchoPlainEpoll)->Apply(EchoArgs);
BENCHMARK(BM_EchoPlainEpollPerWrite)->Apply(EchoArgs);
BENCHMARK(BM_ConnectProxied)->UseRealTime();
BENCHMARK(BM_ConnectPlain)->UseRealTime();
BENCHMARK(BM_RoundTripProxied)->UseRealTime();
BENCHMARK(BM_RoundTripRawTransport)->UseRealTime();
BENCHMARK(BM_RoundTripPlain)->UseRealTime();
BENCHMARK(BM_RoundTripPlainTwoHops)->UseRealTime();

int main(int argc, char** argv) {
    CThreadManager::Instance();  // this thread becomes the main thread
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CThreadManager::Destroy();
    return 0;
}
