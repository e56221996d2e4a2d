// TP connections through the connection factory on loopback: TCP with both thread strategies,
// placement by group id and a move under a bandwidth limit; the UDP reliable stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "base/thread/msgqueue.h"
#include "base/thread/threadwrapper.h"
#include "base/util/sha1.h"
#include "net/net_test_support.h"
#include "net/transport/tpmgr.h"
#include "support/peer.h"
#include "tcprig.h"
#include "tp/connection/tpmakers.h"

using namespace tptest;

namespace {

constexpr uint32_t kPatternSpan = 1u << 20;
const std::string& Pattern() {
    static const std::string s_pattern = [] {
        std::string p(kPatternSpan * 2, '\0');
        uint32_t x = 12345;
        for (char& c : p) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 16);
        }
        return p;
    }();
    return s_pattern;
}

using nettest::RunOn;

// Sends a counted stream of messages of mixed sizes and digests what arrives; its events come
// on whichever thread the strategy gives, one at a time.
class CStreamer : public ITransportSink {
public:
    explicit CStreamer(uint64_t inTarget) : m_target(inTarget) {
        sha1_starts(&m_tx);
        sha1_starts(&m_rx);
    }
    void Attach(ITransport* inTransport) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_transport = inTransport;
        inTransport->OpenWithSink(this);
    }
    void Pump() {
        static const uint32_t kSizes[] = {1, 7, 255, 256, 1000, 4096, 65536, 1u << 20, 3, 100000};
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        while (m_transport.Get() && m_sent < m_target && !m_failed) {
            uint32_t n = kSizes[m_index % (sizeof kSizes / sizeof kSizes[0])];
            n = static_cast<uint32_t>(std::min<uint64_t>(n, m_target - m_sent));
            const char* bytes = Pattern().data() + (m_sent % kPatternSpan);
            CDataPackage pkg(n, bytes, CDataPackage::DONT_DELETE, n);
            RvResult rv = m_reliable ? m_transport->SendDataByUDP(pkg, DATA_FLAG_RELIABLE, 0, 0)
                                     : m_transport->SendData(pkg);
            if (rv == RV_ERROR_PARTIAL_DATA)
                return;
            if (rv != RV_OK) {
                m_failed = rv;
                return;
            }
            sha1_update(&m_tx, reinterpret_cast<const unsigned char*>(bytes), n);
            m_sent += n;
            ++m_index;
        }
    }
    void OnReceive(CDataPackage& inData, ITransport*) override {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (CDataPackage* p = &inData; p; p = p->GetNext()) {
            sha1_update(&m_rx, reinterpret_cast<const unsigned char*>(p->GetTopLevelReadPtr()),
                        p->GetTopLevelLength());
            m_received += p->GetTopLevelLength();
        }
        m_receiveThread = GetCurrentThreadId();
    }
    void OnSend(ITransport*) override { Pump(); }
    void OnDisconnect(int inReason, ITransport*) override {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_reason = inReason;
    }
    uint64_t Received() {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_received;
    }
    std::string Digest(bool inSent) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        sha1_context copy = inSent ? m_tx : m_rx;
        unsigned char out[20];
        sha1_finish(&copy, out);
        return Hex(std::string(reinterpret_cast<char*>(out), 20));
    }
    void Close() {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_transport.Get())
            m_transport->Disconnect(0);
        m_transport = nullptr;
    }

    std::recursive_mutex m_mutex;
    CSmartPointer<ITransport> m_transport;
    uint64_t m_target;
    uint64_t m_sent = 0;
    uint64_t m_received = 0;
    uint32_t m_index = 0;
    bool m_reliable = false;  // the reliable stream of a datagram connection
    RvResult m_failed = RV_OK;
    int m_reason = -1;
    MX_THREAD_ID m_receiveThread{};
    sha1_context m_tx;
    sha1_context m_rx;
};

// Connect and accept indications from any thread.
class CLockedIndications : public IAcceptorConnectorSink {
public:
    void OnConnectIndication(int inResult, ITransport* inTransport,
                             IAcceptorConnectorId*) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results.push_back(inResult);
        m_transports.push_back(CSmartPointer<ITransport>(inTransport));
        m_threads.push_back(GetCurrentThreadId());
        std::string group;
        uint32_t lb = 0;
        if (inTransport) {
            inTransport->GetOption(TP_OPT_TRANSPORT_GROUP_ID, &group);
            inTransport->GetOption(TP_OPT_TRANSPORT_LB_STRATEGY, &lb);
        }
        m_groups.push_back(group);
        m_lbs.push_back(lb);
        if (m_onIndication)
            m_onIndication(inResult, inTransport);
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results.size();
    }
    std::mutex m_mutex;
    std::vector<int> m_results;
    std::vector<CSmartPointer<ITransport>> m_transports;
    std::vector<MX_THREAD_ID> m_threads;
    std::vector<std::string> m_groups;
    std::vector<uint32_t> m_lbs;
    std::function<void(int, ITransport*)> m_onIndication;
};

CNetAddress LoopbackAddress(int inPort) {
    return CNetAddress("127.0.0.1", static_cast<unsigned short>(inPort));
}

// A listening acceptor and a connector of one type through the factory.
struct CFactoryEnds {
    CFactoryEnds(uint32_t inType, ThreadStrategy inStrategy, LBStrategy inLB = LB_CALLING_THREAD) {
        IAcceptor* rawAcceptor = nullptr;
        EXPECT_EQ(RV_OK, CTPMgr::Instance()->Listen(inType, rawAcceptor, inStrategy, inLB));
        m_acceptor = rawAcceptor;
        rawAcceptor->ReleaseReference();
        IConnector* rawConnector = nullptr;
        EXPECT_EQ(RV_OK, CTPMgr::Instance()->Connect(inType, rawConnector, inStrategy));
        m_connector = rawConnector;
        rawConnector->ReleaseReference();
    }
    CSmartPointer<IAcceptor> m_acceptor;
    CSmartPointer<IConnector> m_connector;
};

// A stream of inBytes from the client (and back when inBothWays) through the factory, checked
// by SHA-1; the events come on the thread the strategy gives.
void StreamThroughFactory(uint32_t inType, ThreadStrategy inStrategy, uint64_t inBytes,
                          bool inBothWays) {
    CFactoryEnds ends(inType, inStrategy);
    CStreamer client(inBytes), server(inBothWays ? inBytes : 0);
    client.m_reliable = server.m_reliable = inType == CT_TP_UDP;
    CLockedIndications accepts, connects;
    accepts.m_onIndication = [&](int r, ITransport* t) {
        if (r == 0)
            server.Attach(t);
    };
    connects.m_onIndication = [&](int r, ITransport* t) {
        if (r == 0)
            client.Attach(t);
    };
    int port = mxtest::FreePort();
    ASSERT_EQ(RV_OK, ends.m_acceptor->StartListen(&accepts, LoopbackAddress(port)));
    CTimeValueWrapper timeout(5, 0);
    ends.m_connector->AsyncConnect(&connects, LoopbackAddress(port), &timeout, "group-a");
    ASSERT_TRUE(mxtest::PumpUntil([&] { return connects.Count() && accepts.Count(); }));
    ASSERT_EQ((std::vector<int>{0}), connects.m_results);
    ASSERT_EQ((std::vector<int>{0}), accepts.m_results);
    // Strategy 0 brings the events to this thread; otherwise they stay on the network thread.
    auto onEventThread = [&](std::function<void()> inFn) {
        if (inStrategy == 0)
            inFn();
        else
            RunOn(CThreadManager::Instance()->GetDefaultNetworkThread(), inFn);
    };
    onEventThread([&] {
        client.Pump();
        server.Pump();
    });
    uint64_t back = inBothWays ? inBytes : 0;
    EXPECT_TRUE(mxtest::PumpUntil(
        [&] { return server.Received() == inBytes && client.Received() == back; }, 120000));
    EXPECT_EQ(RV_OK, client.m_failed);
    EXPECT_EQ(RV_OK, server.m_failed);
    EXPECT_EQ(client.Digest(true), server.Digest(false));
    EXPECT_EQ(server.Digest(true), client.Digest(false));
    onEventThread([&] {
        client.Close();
        server.Close();
        accepts.m_transports.clear();
        connects.m_transports.clear();
        ends.m_acceptor->StopListen(0);
    });
    Settle(100);
}

class TPLoopback : public CTPTest {
protected:
    void SetUp() override {
        CTPTest::SetUp();
        RegisterTransportProtocol();
    }
};

}  // namespace

TEST_F(TPLoopback, SixtyFourMebibytesEachWayByteExact) {
    for (ThreadStrategy strategy : {0u, 1u}) {
        SCOPED_TRACE(strategy);
        StreamThroughFactory(CT_TP_TCP, strategy, 64ull << 20, true);
    }
}

TEST_F(TPLoopback, SameGroupServersShareAThread) {
    IAcceptor* rawAcceptor = nullptr;
    ASSERT_EQ(RV_OK, CTPMgr::Instance()->Listen(CT_TP_TCP, rawAcceptor, 1, LB_SAME_GROUP));
    CSmartPointer<IAcceptor> acceptor(rawAcceptor);
    rawAcceptor->ReleaseReference();
    CLockedIndications accepts;
    int port = mxtest::FreePort();
    ASSERT_EQ(RV_OK, acceptor->StartListen(&accepts, LoopbackAddress(port)));
    const char* groups[] = {"alpha", "beta", "alpha", "beta", "alpha"};
    std::vector<CSmartPointer<IConnector>> connectors;
    std::vector<std::unique_ptr<CLockedIndications>> connects;
    for (const char* group : groups) {
        IConnector* raw = nullptr;
        ASSERT_EQ(RV_OK, CTPMgr::Instance()->Connect(CT_TP_TCP, raw, 0));
        connectors.emplace_back(raw);
        raw->ReleaseReference();
        connects.emplace_back(new CLockedIndications());
        size_t before = accepts.Count();
        connectors.back()->AsyncConnect(connects.back().get(), LoopbackAddress(port), nullptr,
                                        group);
        ASSERT_TRUE(mxtest::PumpUntil([&] { return accepts.Count() == before + 1; }));
    }
    std::map<std::string, std::set<pthread_t>> threads;
    {
        std::lock_guard<std::mutex> lock(accepts.m_mutex);
        for (size_t i = 0; i < accepts.m_groups.size(); ++i) {
            EXPECT_EQ(static_cast<uint32_t>(LB_SAME_GROUP), accepts.m_lbs[i]);
            threads[accepts.m_groups[i]].insert(accepts.m_threads[i]);
        }
    }
    EXPECT_EQ(1u, threads["alpha"].size());
    EXPECT_EQ(1u, threads["beta"].size());
    for (auto& c : connects)
        for (auto& t : c->m_transports)
            if (t.Get())
                t->Disconnect(0);
    connects.clear();
    // Each server is closed on the thread it was placed on.
    for (size_t i = 0; i < accepts.m_transports.size(); ++i) {
        RunOn(CThreadManager::Instance()->GetNetworkThread(accepts.m_threads[i]), [&, i] {
            accepts.m_transports[i]->Disconnect(0);
            accepts.m_transports[i] = nullptr;
        });
    }
    acceptor->StopListen(0);
    Settle(100);
}

TEST_F(TPLoopback, AMoveUnderABandwidthLimitKeepsPacing) {
    constexpr uint64_t kBytes = 600000;
    std::vector<CThreadWrapper*> net;
    CThreadManager::Instance()->GetNetworkThreadList(net);
    ASSERT_EQ(2u, net.size());
    CThreadWrapper* home = CThreadManager::Instance()->GetDefaultNetworkThread();
    CThreadWrapper* away = net[0] == home ? net[1] : net[0];
    CFactoryEnds ends(CT_TP_TCP, 1);
    CSmartPointer<IAcceptor> acceptor = ends.m_acceptor;
    CSmartPointer<IConnector> connector = ends.m_connector;
    CStreamer client(kBytes), server(0);
    CLockedIndications accepts, connects;
    accepts.m_onIndication = [&](int r, ITransport* t) {
        if (r == 0)
            server.Attach(t);
    };
    connects.m_onIndication = [&](int r, ITransport* t) {
        if (r == 0)
            client.Attach(t);
    };
    int port = mxtest::FreePort();
    ASSERT_EQ(RV_OK, acceptor->StartListen(&accepts, LoopbackAddress(port)));
    connector->AsyncConnect(&connects, LoopbackAddress(port), nullptr, "");
    ASSERT_TRUE(mxtest::PumpUntil([&] { return connects.Count() && accepts.Count(); }));
    ITransport* tp = client.m_transport.Get();
    uint32_t limit = 200000;
    // From another thread: carried to the connection's own.
    ASSERT_EQ(RV_OK, tp->SetOption(TP_OPT_BANDWIDTH, &limit));
    RunOn(home, [&] { client.Pump(); });
    mxtest::PumpUntil([] { return false; }, 1200);
    uint64_t beforeMove = server.Received();
    EXPECT_LT(beforeMove, kBytes);
    RunOn(home, [&] {
        std::lock_guard<std::recursive_mutex> lock(client.m_mutex);
        EXPECT_EQ(RV_OK, CTPMgr::Instance()->Rebind(*tp, away->GetId(), nullptr));
    });
    EXPECT_TRUE(mxtest::PumpUntil([&] { return server.Received() == kBytes; }, 10000));
    EXPECT_EQ(client.Digest(true), server.Digest(false));
    pthread_t bound{};
    RunOn(away, [&] { tp->GetOption(TP_OPT_BIND_THREAD, &bound); });
    EXPECT_TRUE(pthread_equal(bound, away->GetId()));
    RunOn(away, [&] { client.Close(); });
    RunOn(home, [&] {
        server.Close();
        accepts.m_transports.clear();
        acceptor->StopListen(0);
    });
    RunOn(away, [&] { connects.m_transports.clear(); });
    Settle(100);
}

TEST_F(TPLoopback, UdpReliableStreamThroughTheFactory) {
    for (ThreadStrategy strategy : {0u, 1u}) {
        SCOPED_TRACE(strategy);
        StreamThroughFactory(CT_TP_UDP, strategy, 8ull << 20, true);
    }
}
