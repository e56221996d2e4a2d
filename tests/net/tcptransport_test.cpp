// TCP connections through the factory against socat peers on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "base/util/sha1.h"
#include "net/proxy/proxyquery.h"
#include "net/socket/netinternal.h"
#include "net/transport/connectorimp.h"
#include "net/transport/tpmgr.h"
#include "net_test_support.h"

using namespace nettest;

class TcpTransport : public nettest::CNetTest {};

namespace {

// With strategy 0 the callbacks come on the thread that called AsyncConnect, through a proxy
// transport. Tests that pass 1 get the raw transport, called back on the network thread. The smart
// pointer takes its own reference, so the one handed out by Connect is released here.
CSmartPointer<IConnector> MakeConnector(ThreadStrategy inStrategy = 0) {
    IConnector* raw = nullptr;
    EXPECT_EQ(RV_OK, CTPMgr::Instance()->Connect(CT_TCP, raw, inStrategy));
    CSmartPointer<IConnector> connector(raw);
    raw->ReleaseReference();
    return connector;
}

// A listener whose accept queue is full, so further connects hang in SYN_SENT.
struct CFullBacklogListener {
    int m_listen = -1;
    std::vector<int> m_fillers;
    int m_port = 0;
    // Binding to port 0 lets the kernel choose, and getsockname reads the choice back into the
    // same address that the fillers then connect to. Nothing ever calls accept, so the fillers use
    // up the queue of a backlog of 0.
    CFullBacklogListener() {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        listen(m_listen, 0);
        socklen_t len = sizeof(a);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, because a connect that finds the queue full would otherwise hang this
            // constructor. The result of connect is ignored: in progress is the normal answer. The
            // sockets stay open until the destructor.
            int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
            m_fillers.push_back(s);
        }
        // Gives the loopback handshakes 100 ms to fill the queue before a test connects.
        usleep(100000);
    }
    ~CFullBacklogListener() {
        for (int s : m_fillers) close(s);
        close(m_listen);
    }
};

}  // namespace

TEST_F(TcpTransport, ProxiedEchoOf200KiBIsByteEqual) {
    CSocatPeer echo;
    ASSERT_TRUE(echo.StartTcp(",fork", "PIPE"));
    CSmartPointer<IConnector> connector = MakeConnector();
    CIndicationSink indications;
    CRecordingSink sink;
    // CIndicationSink calls this while holding its own mutex, so the callback must not call
    // Count() or lock m_mutex. Opening the sink here, before control returns to the message loop,
    // has it in place for the first event.
    indications.m_onIndication = [&](int inResult, ITransport* inTransport) {
        if (inResult == RV_OK)
            inTransport->OpenWithSink(&sink);
    };
    connector->AsyncConnect(&indications, echo.Address(), nullptr, std::string(), nullptr);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return indications.Count() == 1; }));
    ASSERT_EQ(RV_OK, indications.m_results[0]);
    ASSERT_EQ(connector.Get(), indications.m_ids[0]);
    ITransport* transport = indications.m_transports[0].Get();

    const std::string payload = Pattern(200 * 1024);
    // Pieces of 16 KiB, waiting for OnSend whenever the proxy says so.
    size_t offset = 0;
    // The offset moves only after a send was accepted. A piece refused with RV_ERROR_PARTIAL_DATA
    // is therefore built again from the same offset at the next OnSend. 200 KiB is 204800 bytes:
    // twelve pieces of 16384 and a last one of 8192.
    auto pushMore = [&] {
        while (offset < payload.size()) {
            size_t n = std::min<size_t>(16384, payload.size() - offset);
            CDataPackage piece(static_cast<uint32_t>(n), payload.data() + offset,
                               CDataPackage::DONT_DELETE, static_cast<uint32_t>(n));
            RvResult rv = transport->SendData(piece);
            if (rv == RV_ERROR_PARTIAL_DATA)
                return;
            ASSERT_EQ(RV_OK, rv);
            offset += n;
        }
    };
    // Set before the first push, since a refusal in that push is resumed only by this callback.
    // CRecordingSink calls it after letting go of its mutex, so pushMore may send from inside it.
    sink.m_onSendFn = pushMore;
    pushMore();
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.ReceivedSize() >= payload.size(); }, 10000));
    auto digest = [](const std::string& inBytes) {
        unsigned char out[20];
        sha1(reinterpret_cast<const unsigned char*>(inBytes.data()), inBytes.size(), out);
        return std::string(reinterpret_cast<char*>(out), sizeof(out));
    };
    EXPECT_EQ(digest(payload), digest(sink.Received()));
    EXPECT_EQ(payload.size(), sink.ReceivedSize());
    // Through the proxy each receive must have run on this thread, although the socket is served
    // by the network thread.
    for (MX_THREAD_ID id : sink.m_receiveThreads) EXPECT_TRUE(IsEqualCurrentThread(id));

    int type = 0;
    EXPECT_EQ(RV_OK, transport->GetOption(TP_OPT_TRANSPORT_TYPE, &type));
    EXPECT_EQ(TP_TRANSPORT_TYPE_TCP, type);
    int rcvbuf = 0;
    EXPECT_EQ(RV_OK, transport->GetOption(TP_OPT_TRANSPORT_RCV_BUF_LEN, &rcvbuf));
    EXPECT_GE(rcvbuf, 65535);  // Linux reports twice what was set
    bool alive = false;
    EXPECT_EQ(RV_OK, transport->GetOption(TP_OPT_TRANSPORT_SOCK_ALIVE, &alive));
    EXPECT_TRUE(alive);
    EXPECT_EQ(RV_ERROR_INVALID_ARG,
              transport->GetOption(9999, &type));  // from the bottom of the stack
    CNetAddress peer;
    EXPECT_EQ(RV_OK, transport->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &peer));
    EXPECT_EQ(echo.m_port, peer.GetPort());
    ITransport* lower = nullptr;
    EXPECT_EQ(RV_OK, transport->GetOption(TP_OPT_TRANSPORT_LOWER, &lower));
    EXPECT_NE(nullptr, lower);
    MX_THREAD_ID bound{};
    EXPECT_EQ(RV_OK, transport->GetOption(TP_OPT_BIND_THREAD, &bound));
    // The proxy reports the thread that serves the socket, not the thread that gets the callbacks.
    EXPECT_TRUE(IsThreadEqual(bound, NetworkThread()->GetId()));
    CBindThreadOptParam* none = nullptr;
    EXPECT_EQ(RV_ERROR_INVALID_ARG, transport->SetOption(TP_OPT_BIND_THREAD, &none));
    EXPECT_EQ(RV_OK, transport->Disconnect(0));
    EXPECT_TRUE(sink.Reasons().empty());
}

// A burst of writes of mixed sizes from the user thread, in caller memory (overwritten as soon as
// each send returns) and in storage of their own: the peer gets every byte in order.
TEST_F(TcpTransport, ProxiedBurstOfMixedWritesArrivesWholeAndInOrder) {
    std::string dir = mxtest::TempDir("tcp-burst");
    std::string out = dir + "/received";
    CSocatPeer sink;
    // Every connection gets its own child, the readiness probe included. Appending with >> keeps
    // one child from truncating what another has written.
    ASSERT_TRUE(sink.StartTcp(",fork", "SYSTEM:'cat >> " + out + "'"));
    CSmartPointer<IConnector> connector = MakeConnector();
    CIndicationSink indications;
    CRecordingSink events;
    indications.m_onIndication = [&](int inResult, ITransport* inTransport) {
        if (inResult == RV_OK)
            inTransport->OpenWithSink(&events);
    };
    connector->AsyncConnect(&indications, sink.Address(), nullptr, std::string(), nullptr);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return indications.Count() == 1; }));
    ASSERT_EQ(RV_OK, indications.m_results[0]);
    ITransport* transport = indications.m_transports[0].Get();

    // Around the sizes where short pieces are copied and long ones shared, and around a
    // gathered message's limit.
    const size_t sizes[] = {1, 700, 16383, 16384, 3, 40000, 65535, 65536, 65537, 200000, 2};
    const std::string payload = Pattern(2 * 1024 * 1024, 3);
    std::string scratch;
    size_t offset = 0, turn = 0;
    auto pushMore = [&] {
        while (offset < payload.size()) {
            const size_t n =
                std::min(sizes[turn % (sizeof sizes / sizeof sizes[0])], payload.size() - offset);
            // Odd turns send a package with storage of its own, and even turns one that points
            // into scratch.
            const bool owned = turn % 2 == 1;
            RvResult rv;
            uint32_t left;
            if (owned) {
                CDataPackage piece(static_cast<uint32_t>(n));
                piece.Write(payload.data() + offset, static_cast<uint32_t>(n));
                rv = transport->SendData(piece);
                left = piece.GetPackageLength();
            } else {
                scratch.assign(payload, offset, n);
                CDataPackage piece(static_cast<uint32_t>(n), scratch.data(),
                                   CDataPackage::DONT_DELETE, static_cast<uint32_t>(n));
                rv = transport->SendData(piece);
                left = piece.GetPackageLength();
                // If the transport still pointed into scratch after SendData returned, these marks
                // would reach the peer and the final comparison would fail.
                scratch.assign(n, '#');  // the caller's memory is the caller's again
            }
            // Neither offset nor turn moves on a refusal, so the retry from OnSend repeats the
            // same bytes with the same size and the same kind of storage.
            if (rv == RV_ERROR_PARTIAL_DATA) {
                ASSERT_EQ(n, left);  // the proxy takes all or nothing
                return;
            }
            ASSERT_EQ(RV_OK, rv);
            offset += n;
            ++turn;
        }
    };
    events.m_onSendFn = pushMore;
    pushMore();
    ASSERT_TRUE(mxtest::PumpUntil(
        [&] {
            // Opened at its end, the file gives its size through tellg. A file that does not exist
            // yet counts as not ready.
            std::ifstream f(out, std::ios::binary | std::ios::ate);
            return f && static_cast<size_t>(f.tellg()) >= payload.size();
        },
        10000))
        << "sent " << offset << " of " << payload.size() << ", OnSend " << events.OnSendCount();
    EXPECT_EQ(RV_OK, transport->Disconnect(0));
    sink.m_process.Stop();
    std::ifstream f(out, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The wait above accepts a file that is too long, so the exact size is checked here. Comparing
    // the contents as a bool keeps a mismatch from printing two strings of 2 MiB.
    EXPECT_EQ(payload.size(), got.size());
    EXPECT_TRUE(got == payload);
    EXPECT_TRUE(events.Reasons().empty());
}

// The raw transport on its network thread against a reader that waits before it drains.
TEST_F(TcpTransport, PartialSendsAdvanceByWhatWasTakenThenOnSend) {
    std::string dir = mxtest::TempDir("tcp-slow");
    std::string out = dir + "/received";
    CSocatPeer slow;
    // Forked: the readiness probe gets its own child, which appends nothing.
    ASSERT_TRUE(slow.StartTcp(",fork,rcvbuf=4096", "SYSTEM:'sleep 1; cat >> " + out + "'"));
    const std::string payload = Pattern(4 * 1024 * 1024, 7);

    // With strategy 1 the callbacks fill this state on the network thread. The main thread reads
    // the plain fields without a lock, which is sound only after it has seen m_done become true.
    struct CState : CRecordingSink {
        ITransport* m_transport = nullptr;
        std::string m_payload;
        CDataPackage* m_rest = nullptr;
        RvResult m_first = 0, m_second = 0;
        uint32_t m_restAfterFirst = 0, m_secondBefore = 0, m_secondAfter = 0;
        std::atomic<bool> m_done{false};
        // Runs from OnSend and continues with whatever m_rest still holds. After a partial send
        // the chain has already been advanced past the bytes taken, so returning is enough: the
        // next OnSend resumes at the right place. Once a send takes everything, the chain is
        // destroyed and the connection closed.
        void Drain() {
            while (m_rest) {
                uint32_t before = m_rest->GetPackageLength();
                RvResult rv = m_transport->SendData(*m_rest);
                if (rv == RV_ERROR_PARTIAL_DATA) {
                    // Adding 1 makes this "not longer than before": with 1000 bytes left, 1000 or
                    // fewer pass and 1001 fails. A send that takes nothing is allowed.
                    EXPECT_LT(m_rest->GetPackageLength(), before + 1);
                    return;
                }
                EXPECT_EQ(RV_OK, rv);
                m_rest->DestroyPackage();
                m_rest = nullptr;
            }
            m_transport->Disconnect(0);
            // Stored last, because the main thread goes on to read the other fields as soon as it
            // sees this flag.
            m_done = true;
        }
    };
    auto state = std::make_shared<CState>();
    state->m_payload = payload;
    CState* self = state.get();  // no cycle through the sink's own callback
    state->m_onSendFn = [self] { self->Drain(); };
    CIndicationSink indications;
    indications.m_onIndication = [state](int inResult, ITransport* inTransport) {
        ASSERT_EQ(RV_OK, inResult);
        state->m_transport = inTransport;
        // A hold of the state's own, since Drain uses the raw pointer long after this callback.
        // The ReleaseReference at the end of the test balances it.
        inTransport->AddReference();
        inTransport->OpenWithSink(state.get());
        CDataPackage whole(static_cast<uint32_t>(state->m_payload.size()), state->m_payload.data(),
                           CDataPackage::DONT_DELETE,
                           static_cast<uint32_t>(state->m_payload.size()));
        // 4 MiB is far more than the sleeping reader with its small receive buffer leaves room
        // for, so this send is expected to stop part way. What remains in the package afterwards
        // is the unsent tail.
        state->m_first = inTransport->SendData(whole);
        state->m_restAfterFirst = whole.GetPackageLength();
        // The local package ends with this callback, so the tail is kept as a duplicate chain for
        // Drain. The payload behind it lives in the state, which outlives the sending.
        state->m_rest = whole.DuplicatePackage();
        // Waiting for OnSend: a second chain is refused untouched.
        CDataPackage other(5, "extra", CDataPackage::DONT_DELETE, 5);
        state->m_secondBefore = other.GetPackageLength();
        state->m_second = inTransport->SendData(other);
        state->m_secondAfter = other.GetPackageLength();
    };
    CSmartPointer<IConnector> connector = MakeConnector(1);
    connector->AsyncConnect(&indications, slow.Address(), nullptr, std::string(), nullptr);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return state->m_done.load(); }, 20000));
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, state->m_first);
    // Strictly between 0 and 4194304: some bytes were taken and some were left, so the rest really
    // went through OnSend.
    EXPECT_GT(state->m_restAfterFirst, 0u);
    EXPECT_LT(state->m_restAfterFirst, payload.size());
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, state->m_second);
    // Equal lengths show that nothing of "extra" was consumed. Had any of it been sent, the
    // comparison of the file with the payload would fail as well.
    EXPECT_EQ(state->m_secondBefore, state->m_secondAfter);
    EXPECT_GE(state->OnSendCount(), 1);
    // Order kept: the peer holds exactly the payload.
    ASSERT_TRUE(mxtest::PumpUntil(
        [&] {
            std::ifstream f(out, std::ios::binary | std::ios::ate);
            return f && static_cast<size_t>(f.tellg()) >= payload.size();
        },
        20000));
    slow.m_process.Stop();
    std::ifstream f(out, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == payload);
    // RunOn waits for the message, so the captured reference to state stays valid while the
    // network thread drops the extra hold.
    RunOn(NetworkThread(), [&] { state->m_transport->ReleaseReference(); });
}

// The peer writes "hello" and closes. Left alone, the sink must get the bytes and then exactly one
// disconnect with a socket error. If the owner disconnects inside the indication, the sink must
// hear nothing at all, not even the bytes that may already be on their way.
TEST_F(TcpTransport, PeerCloseGivesOneDisconnectAndNoneAfterDisconnect) {
    CSocatPeer speaker;
    ASSERT_TRUE(speaker.StartTcp(",fork", "SYSTEM:'printf hello'"));
    struct CCase {
        bool m_disconnectAtOnce;
    } cases[] = {{false}, {true}};
    for (const CCase& c : cases) {
        CSmartPointer<IConnector> connector = MakeConnector();
        CIndicationSink indications;
        CRecordingSink sink;
        indications.m_onIndication = [&](int inResult, ITransport* inTransport) {
            ASSERT_EQ(RV_OK, inResult);
            inTransport->OpenWithSink(&sink);
            if (c.m_disconnectAtOnce)
                inTransport->Disconnect(0);
        };
        connector->AsyncConnect(&indications, speaker.Address(), nullptr, std::string(), nullptr);
        ASSERT_TRUE(mxtest::PumpUntil([&] { return indications.Count() == 1; }));
        if (c.m_disconnectAtOnce) {
            // The condition is never true, so this pumps for the full 300 ms and gives a stray
            // event time to arrive.
            mxtest::PumpUntil([] { return false; }, 300);
            std::lock_guard<std::mutex> lock(sink.m_mutex);
            EXPECT_TRUE(sink.m_events.empty());
            continue;
        }
        ASSERT_TRUE(mxtest::PumpUntil([&] { return !sink.Reasons().empty(); }));
        mxtest::PumpUntil([] { return false; }, 200);  // a second report would come now
        EXPECT_EQ("hello", sink.Received());
        EXPECT_EQ(std::vector<int>{static_cast<int>(RV_ERROR_NETWORK_SOCKET)}, sink.Reasons());
    }
}

// Failures that are known at once, or soon, still arrive later on the caller's thread.
TEST_F(TcpTransport, FailedConnectsAreReportedLaterOnTheCallersThread) {
    // The port was free a moment ago and nothing is started on it, so connecting to it is refused.
    int closedPort = mxtest::FreePort();
    struct CCase {
        const char* m_host;
        int m_port;
        int m_result;
    } cases[] = {
        {"127.0.0.1", closedPort, RV_ERROR_NETWORK_CONNECT},  // refused: not a success then a loss
        {"127.0.0.1", 0, RV_ERROR_NETWORK_CONNECT},
        {"0.0.0.0", 80, RV_ERROR_NETWORK_CONNECT},
        {"no-such-host.invalid", 80, RV_ERROR_NETWORK_CONNECT},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(std::string(c.m_host) + ":" + std::to_string(c.m_port));
        CSmartPointer<IConnector> connector = MakeConnector();
        CIndicationSink indications;
        connector->AsyncConnect(&indications,
                                CNetAddress(c.m_host, static_cast<unsigned short>(c.m_port)),
                                nullptr, std::string(), nullptr);
        // AsyncConnect must not call the sink before it returns, even for a target such as port 0.
        // A caller may therefore finish its own setup after the call.
        EXPECT_EQ(0u, indications.Count());
        ASSERT_TRUE(mxtest::PumpUntil([&] { return indications.Count() == 1; }));
        // A second indication for the same attempt would show up in this time and break the count
        // of 1.
        mxtest::PumpUntil([] { return false; }, 100);
        ASSERT_EQ(1u, indications.Count());
        EXPECT_EQ(c.m_result, indications.m_results[0]);
        // A failed attempt carries no transport, so a sink has to check the result before using
        // the pointer.
        EXPECT_EQ(nullptr, indications.m_transports[0].Get());
        EXPECT_TRUE(IsEqualCurrentThread(indications.m_threads[0]));
    }
}

TEST_F(TcpTransport, ConnectTimeoutIsReportedAfterTheRequestedTime) {
    CFullBacklogListener full;
    CSmartPointer<IConnector> connector = MakeConnector();
    CIndicationSink indications;
    // 0 seconds and 300000 microseconds, that is 300 ms. The check below accepts 290 ms or more,
    // which leaves 10 ms for timer rounding.
    CTimeValueWrapper timeout(0, 300000);
    // The clock starts before the request, so the measured time can only be longer than the
    // connector's own wait.
    auto start = std::chrono::steady_clock::now();
    connector->AsyncConnect(&indications,
                            CNetAddress("127.0.0.1", static_cast<unsigned short>(full.m_port)),
                            &timeout, std::string(), nullptr);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return indications.Count() == 1; }));
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_EQ(static_cast<int>(RV_ERROR_NETWORK_CONNECT_TIMEOUT), indications.m_results[0]);
    EXPECT_GE(elapsed.count(), 290);
    EXPECT_TRUE(IsEqualCurrentThread(indications.m_threads[0]));
}

TEST_F(TcpTransport, NothingIsReportedAfterCancelConnect) {
    CSocatPeer echo;
    ASSERT_TRUE(echo.StartTcp(",fork", "PIPE"));
    // One target that would connect and one that fails at once: the cancel has to hold back a
    // success as well as a failure that may already be queued.
    const CNetAddress targets[] = {echo.Address(), CNetAddress("127.0.0.1", 0)};
    for (const CNetAddress& target : targets) {
        CSmartPointer<IConnector> connector = MakeConnector();
        CIndicationSink indications;
        connector->AsyncConnect(&indications, target, nullptr, std::string(), nullptr);
        connector->CancelConnect();
        mxtest::PumpUntil([] { return false; }, 300);
        EXPECT_EQ(0u, indications.Count());
        // A cancelled proxy has no real connector left: a new attempt fails, later.
        connector->AsyncConnect(&indications, target, nullptr, std::string(), nullptr);
        EXPECT_EQ(0u, indications.Count());
        ASSERT_TRUE(mxtest::PumpUntil([&] { return indications.Count() == 1; }));
        // The error is the same for the reachable echo peer, so it comes from the state of the
        // connector and not from the target.
        EXPECT_EQ(static_cast<int>(RV_ERROR_INVALID_OPERATION), indications.m_results[0]);
    }
}

namespace {
// Redirects every connect to one place, or answers with a host that fills the whole buffer.
class CRedirect : public IProxyQuery {
public:
    // Returning 1 tells the connector to use the host and port written here. The question is
    // recorded first, so the test can check that the hook saw the address the caller asked for.
    int QueryTcpProxy(const char* inHost, unsigned short inPort, char* outHost,
                      unsigned short* outPort) override {
        m_asked = std::string(inHost) + ":" + std::to_string(inPort);
        if (m_unterminated) {
            // Fills the whole buffer and leaves no terminating zero. The connector has to notice
            // the missing end and fail the attempt instead of reading on.
            memset(outHost, 'a', kHostBufferSize);
        } else {
            strcpy(outHost, "127.0.0.1");
        }
        *outPort = m_port;
        return 1;
    }
    std::string m_asked;
    unsigned short m_port = 0;
    bool m_unterminated = false;
};
}  // namespace

TEST_F(TcpTransport, ApplicationRedirectHookIsAskedBeforeEveryConnect) {
    CSocatPeer echo;
    ASSERT_TRUE(echo.StartTcp(",fork", "PIPE"));
    CRedirect redirect;
    redirect.m_port = static_cast<unsigned short>(echo.m_port);
    struct CCase {
        bool m_unterminated;
        int m_result;
    } cases[] = {{false, RV_OK}, {true, RV_ERROR_NETWORK_CONNECT}};
    // The hook is a static pointer, so it outlasts this test unless reset, while the object it
    // points to is a local.
    IProxyQuery::s_tcp_proxy = &redirect;
    for (const CCase& c : cases) {
        redirect.m_unterminated = c.m_unterminated;
        CSmartPointer<IConnector> connector = MakeConnector();
        CIndicationSink indications;
        // Names under .invalid never resolve, so success in the first case proves that the address
        // from the hook was used.
        connector->AsyncConnect(&indications, CNetAddress("example.invalid", 1234), nullptr,
                                std::string(), nullptr);
        ASSERT_TRUE(mxtest::PumpUntil([&] { return indications.Count() == 1; }, 10000));
        EXPECT_EQ(c.m_result, indications.m_results[0]);
        EXPECT_EQ("example.invalid:1234", redirect.m_asked);
        if (indications.m_transports[0].Get())
            indications.m_transports[0]->Disconnect(0);
    }
    IProxyQuery::s_tcp_proxy = nullptr;
}

// Handing the socket away: out of the reactor and the thread's load, still open, no more events.
TEST_F(TcpTransport, ForgettingTheSocketReleasesReactorAndLoad) {
    CSocatPeer echo;
    ASSERT_TRUE(echo.StartTcp(",fork", "PIPE"));
    CSmartPointer<IConnector> connector = MakeConnector(1);
    CIndicationSink indications;
    auto sink = std::make_shared<CRecordingSink>();
    int fd = -1;
    RvResult refused = 0, forgot = 0;
    uint32_t loadBefore = 0, loadAfter = 0;
    // With strategy 1 this runs on the network thread, so the current thread id names the thread
    // whose load is measured. Both readings are taken inside one callback, and no other message of
    // that thread can change the load between them.
    indications.m_onIndication = [&](int, ITransport* inTransport) {
        inTransport->OpenWithSink(sink.get());
        CTPMgr::Instance()->GetThreadLoad(GetCurrentThreadId(), loadBefore);
        // The descriptor must be read before the transport forgets it, as the test needs it
        // afterwards to use and close the socket.
        inTransport->GetOption(TP_OPT_TRANSPORT_FD, &fd);
        // The option is for giving the socket up, not for swapping it: a descriptor such as 5 is
        // refused, and -1 is accepted.
        int other = 5;
        refused = inTransport->SetOption(TP_OPT_TRANSPORT_FD, &other);
        int none = -1;
        forgot = inTransport->SetOption(TP_OPT_TRANSPORT_FD, &none);
        CTPMgr::Instance()->GetThreadLoad(GetCurrentThreadId(), loadAfter);
    };
    connector->AsyncConnect(&indications, echo.Address(), nullptr, std::string(), nullptr);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return indications.Count() == 1; }));
    EXPECT_EQ(RV_ERROR_INVALID_ARG, refused);
    EXPECT_EQ(RV_OK, forgot);
    // Exactly one less: giving up the socket takes this connection out of the thread's count at
    // once, although the transport object still exists.
    EXPECT_EQ(loadBefore - 1, loadAfter);
    ASSERT_GE(fd, 0);
    // The socket is ours now: it still echoes, and the transport hears nothing of it.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ASSERT_EQ(4, send(fd, "mine", 4, MSG_NOSIGNAL));
    char buf[4];
    // The socket was made blocking again just above, so MSG_WAITALL can wait here until all four
    // bytes are back.
    ASSERT_EQ(4, recv(fd, buf, 4, MSG_WAITALL));
    close(fd);
    mxtest::PumpUntil([] { return false; }, 200);
    EXPECT_EQ(0u, sink->ReceivedSize());
    EXPECT_TRUE(sink->Reasons().empty());
    // The transport belongs to the network thread, so the hold kept by the indication sink is
    // dropped there. RunOn returns only after that, while indications still exists.
    RunOn(NetworkThread(), [&] {
        std::lock_guard<std::mutex> lock(indications.m_mutex);
        indications.m_transports.clear();
    });
}

// The user thread never waits unboundedly on a network thread that is busy (it may itself be
// waiting on the user thread): options give up after a bounded wait, and the late answer is safe.
TEST_F(TcpTransport, ProxyOptionsWaitABoundedTimeForABusyNetworkThread) {
    CSocatPeer echo;
    ASSERT_TRUE(echo.StartTcp(",fork", "PIPE"));
    CSmartPointer<IConnector> connector = MakeConnector();
    CIndicationSink indications;
    connector->AsyncConnect(&indications, echo.Address(), nullptr, std::string(), nullptr);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return indications.Count() == 1; }));
    ITransport* transport = indications.m_transports[0].Get();
    ASSERT_NE(nullptr, transport);
    struct CBusy : IMsg {
        RvResult OnMsgHandled() override {
            // The sleep has to outlast the proxy's own wait, or the first GetOption would get its
            // answer and not time out.
            usleep(3000000);
            return RV_OK;
        }
    };
    // Post returns at once, unlike the Send used by RunOn, which would keep this thread waiting
    // until the sleep is over.
    NetworkThread()->GetMsgQueue()->Post(new CBusy);
    int type = 0;
    EXPECT_EQ(RV_ERROR_TIMEOUT, transport->GetOption(TP_OPT_TRANSPORT_TYPE, &type));
    EXPECT_EQ(0, type);  // the late answer does not write into the abandoned value
    mxtest::PumpUntil([] { return false; }, 1500);
    EXPECT_EQ(0, type);
    // A timeout does not spoil the transport: the same request succeeds once the network thread is
    // free again.
    EXPECT_EQ(RV_OK, transport->GetOption(TP_OPT_TRANSPORT_TYPE, &type));
    EXPECT_EQ(TP_TRANSPORT_TYPE_TCP, type);
    transport->Disconnect(0);
}

// Reading paused holds the peer's bytes back until resumed; with half-close the peer's end is an
// empty receive, the connection still carries our answer, and turning the option off afterwards
// reports the disconnect.
TEST_F(TcpTransport, PausedReadingAndHalfClose) {
    const std::string dir = mxtest::TempDir("halfclose");
    // Sends "hello" 0.3 s after a connection, ends its sending side, and writes what it reads.
    std::ofstream(dir + "/peer.py") << R"(import socket, sys, time
l = socket.socket()
l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
l.bind(("127.0.0.1", int(sys.argv[1])))
l.listen(4)
while True:
    c, _ = l.accept()
    time.sleep(0.3)
    got = b""
    try:
        c.sendall(b"hello")
        c.shutdown(socket.SHUT_WR)
        while True:
            d = c.recv(100)
            if not d:
                break
            got += d
    except OSError:
        pass  # the readiness probe went away
    if got:
        open(sys.argv[2], "wb").write(got)
)";
    const int port = mxtest::FreePort();
    mxtest::CPeerProcess peer;
    ASSERT_TRUE(
        peer.Start({"/usr/bin/python3", dir + "/peer.py", std::to_string(port), dir + "/got"}));
    ASSERT_TRUE(mxtest::WaitForPort(port));
    // The script serves one connection at a time and sleeps 0.3 s for each, the probe included.
    // Without this wait the real connection would queue behind the probe, and the timing below
    // would shift.
    mxtest::PumpUntil([] { return false; }, 400);  // the probe's turn is over
    CSmartPointer<IConnector> connector = MakeConnector();
    CIndicationSink indications;
    CRecordingSink sink;
    // Both options are set inside the indication, well before the peer writes 0.3 s after
    // accepting. Set later, the pause could miss the first bytes, and the peer's end could be
    // reported as a disconnect.
    indications.m_onIndication = [&](int inResult, ITransport* inTransport) {
        if (inResult != RV_OK)
            return;
        inTransport->OpenWithSink(&sink);
        int on = 1;
        EXPECT_EQ(RV_OK, inTransport->SetOption(TP_OPT_TRANSPORT_HALF_CLOSE, &on));
        EXPECT_EQ(RV_OK, inTransport->SetOption(TP_OPT_TRANSPORT_RECV_PAUSE, &on));
    };
    connector->AsyncConnect(&indications,
                            CNetAddress("127.0.0.1", static_cast<unsigned short>(port)), nullptr,
                            std::string(), nullptr);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return indications.Count() == 1; }));
    ASSERT_EQ(RV_OK, indications.m_results[0]);
    ITransport* transport = indications.m_transports[0].Get();

    mxtest::PumpUntil([] { return false; }, 800);  // the peer sent and finished meanwhile
    // After 800 ms the peer has long sent its bytes and ended its side, so an empty sink shows
    // that the pause held them back.
    EXPECT_EQ(0u, sink.ReceivedSize());
    int off = 0;
    ASSERT_EQ(RV_OK, transport->SetOption(TP_OPT_TRANSPORT_RECV_PAUSE, &off));
    ASSERT_TRUE(mxtest::PumpUntil([&] {
        std::lock_guard<std::mutex> lock(sink.m_mutex);
        return sink.m_events.size() >= 2;
    })) << sink.Received()
        << " events=" << sink.m_events.size();
    EXPECT_EQ("hello", sink.Received());
    // The second receive is empty and adds nothing, which is why the text is still "hello" after
    // two events.
    EXPECT_EQ((std::vector<std::string>{"recv", "recv"}), sink.m_events);  // bytes, then the end
    EXPECT_TRUE(sink.Reasons().empty());

    // The peer has already ended its sending side, yet its receiving side is open, so the answer
    // must still be accepted.
    CDataPackage reply(5, "reply", CDataPackage::DONT_DELETE, 5);
    ASSERT_EQ(RV_OK, transport->SendData(reply));
    mxtest::PumpUntil([] { return false; }, 200);
    // The peer's end was already seen as an empty receive. Turning the option off makes the
    // transport treat it as the loss of the connection and report it.
    ASSERT_EQ(RV_OK, transport->SetOption(TP_OPT_TRANSPORT_HALF_CLOSE, &off));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !sink.Reasons().empty(); }));
    // The script writes its file only after its own recv sees the end, so the file can appear only
    // once our side has closed.
    EXPECT_TRUE(mxtest::PumpUntil([&] {
        std::ifstream in(dir + "/got");
        std::string got;
        std::getline(in, got);
        return got == "reply";
    }));
    std::system(("rm -rf '" + dir + "'").c_str());
}

// A connection whose last hold is a report still queued for the main thread when the thread
// model shuts down (a host that exits right after a failed start) is freed by the shutdown.
// What stays behind shows as a leak under LeakSanitizer.
TEST_F(TcpTransport, AReportQueuedForTheMainThreadAtShutdownFreesItsConnection) {
    CSocatPeer speaker;
    // The sleep keeps the peer's side open after "hello", so the queued report is about received
    // bytes and not about a close.
    ASSERT_TRUE(speaker.StartTcp(",fork", "SYSTEM:'printf hello; sleep 5'"));
    CSmartPointer<IConnector> connector = MakeConnector();
    CIndicationSink indications;
    CRecordingSink sink;
    indications.m_onIndication = [&](int, ITransport* inTransport) {
        inTransport->OpenWithSink(&sink);
    };
    connector->AsyncConnect(&indications, speaker.Address(), nullptr, std::string(), nullptr);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return indications.Count() == 1; }));
    ASSERT_EQ(RV_OK, indications.m_results[0]);
    // The bytes reach the main thread's queue, which is not run again.
    IMsgQueue* main = CThreadManager::Instance()->GetCurrentThread()->GetMsgQueue();
    // Sleeps instead of pumping, because PumpUntil would deliver the message that has to stay
    // queued. The loop gives up after 500 waits of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && main->GetPendingCount() == 0; ++i) usleep(10000);
    ASSERT_GT(main->GetPendingCount(), 0u);
    // The next three lines give up the test's own holds, the transport and then the connector, so
    // that the queued report is what still keeps the connection.
    indications.m_transports[0]->Disconnect(0);
    indications.m_transports.clear();
    connector = nullptr;
    usleep(100000);  // the disconnect runs on the network thread
    ASSERT_EQ(CThreadManager::Destroy(), RV_OK);
    // The shutdown dropped the report without delivering it: the sink never saw the "hello" that
    // was waiting.
    EXPECT_EQ("", sink.Received());
    // The fixture's TearDown pumps the main thread right after this, so the thread model has to
    // exist again.
    CThreadManager::Instance();  // as the other tests expect it
}
