// TP connections through the connection factory on loopback: TCP with both thread strategies,
// placement by group id and a move under a bandwidth limit; the UDP reliable stream.
#include <gtest/gtest.h>

#include "base/util/util.h"
#include "loopback_support.h"

using namespace tptest;

namespace {

// A stream of inBytes from the client (and back when inBothWays) through the factory, checked
// by SHA-1; the events come on the thread the strategy gives.
void StreamThroughFactory(uint32_t inType, ThreadStrategy inStrategy, uint64_t inBytes,
                          bool inBothWays) {
    // With inBothWays false the server's target is 0: its Pump sends nothing, and the client is
    // expected to receive 0 bytes.
    CStreamPair pair(inType, inStrategy, inBytes, inBothWays ? inBytes : 0);
    ASSERT_TRUE(pair.Connect("group-a"));
    // Strategy 0 brings the events to this thread; otherwise they stay on the network thread.
    auto onEventThread = [&](std::function<void()> inFn) {
        // The transports must be driven from the thread their events come on, so pumping and
        // closing both go through this helper.
        if (inStrategy == 0)
            inFn();
        else
            RunOn(CThreadManager::Instance()->GetDefaultNetworkThread(), inFn);
    };
    // This only starts the streams. Pump returns when a send reports partial data, and OnSend
    // calls it again later, so the rest goes out while the wait below runs.
    onEventThread([&] {
        pair.m_client.Pump();
        pair.m_server.Pump();
    });
    uint64_t back = inBothWays ? inBytes : 0;
    EXPECT_TRUE(mxtest::PumpUntil(
        [&] { return pair.m_server.Received() == inBytes && pair.m_client.Received() == back; },
        120000));
    EXPECT_EQ(RV_OK, pair.m_client.m_failed);
    EXPECT_EQ(RV_OK, pair.m_server.m_failed);
    // Each side's digest of what it sent is held against the other's digest of what arrived. In a
    // one-way run the second comparison is between two digests of nothing, which are equal.
    EXPECT_EQ(pair.m_client.Digest(true), pair.m_server.Digest(false));
    EXPECT_EQ(pair.m_server.Digest(true), pair.m_client.Digest(false));
    // The streamers are the transports' sinks and live inside pair, so the transports are
    // disconnected before pair goes out of scope.
    onEventThread([&] { pair.Close(); });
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
        // 64 MiB is 67,108,864 bytes. One round of Pump's ten sizes is 1,219,730 bytes, so 55
        // rounds and six more messages go out whole, and the last is cut from 65,536 to 18,099
        // bytes to meet the target exactly.
        StreamThroughFactory(CT_TP_TCP, strategy, 64ull << 20, true);
    }
}

TEST_F(TPLoopback, SameGroupServersShareAThread) {
    IAcceptor* rawAcceptor = nullptr;
    ASSERT_EQ(RV_OK, CTPMgr::Instance()->Listen(CT_TP_TCP, rawAcceptor, 1, LB_SAME_GROUP));
    CSmartPointer<IAcceptor> acceptor(rawAcceptor);
    // The smart pointer has taken its own reference by now, so dropping the raw one leaves it the
    // owner.
    rawAcceptor->ReleaseReference();
    CLockedIndications accepts;
    std::vector<std::string> seenGroups;  // under accepts.m_mutex
    std::vector<uint32_t> lbs;
    accepts.m_onIndication = [&](int, ITransport* inTransport) {
        std::string group;
        uint32_t lb = 0;
        inTransport->GetOption(TP_OPT_TRANSPORT_GROUP_ID, &group);
        inTransport->GetOption(TP_OPT_TRANSPORT_LB_STRATEGY, &lb);
        // One entry is added per indication, so index i here belongs with m_threads[i] and
        // m_transports[i] of the sink.
        seenGroups.push_back(group);
        lbs.push_back(lb);
    };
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
        // AsyncConnect is given the sink's address, so each sink is allocated on its own: growth
        // of the vector moves the pointers and not the sinks.
        connects.emplace_back(new CLockedIndications());
        // Connections are made one at a time, each waiting for the accept count to rise by one.
        size_t before = accepts.Count();
        connectors.back()->AsyncConnect(connects.back().get(), LoopbackAddress(port), nullptr,
                                        group);
        // Both ends: the client's indication still on its way would reach a freed sink below.
        CLockedIndications& mine = *connects.back();
        ASSERT_TRUE(
            mxtest::PumpUntil([&] { return accepts.Count() == before + 1 && mine.Count() == 1; }));
        ASSERT_EQ((std::vector<int>{0}), mine.m_results);
    }
    // Threads are gathered into a set per group, so three "alpha" servers on one thread leave one
    // element. The groups may share a thread; nothing here demands that they differ.
    std::map<std::string, std::set<pthread_t>> threads;
    {
        std::lock_guard<std::mutex> lock(accepts.m_mutex);
        for (size_t i = 0; i < seenGroups.size(); ++i) {
            EXPECT_EQ(static_cast<uint32_t>(LB_SAME_GROUP), lbs[i]);
            threads[seenGroups[i]].insert(accepts.m_threads[i]);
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
        // The index is captured by value and the slot is set to null, not erased, so later indexes
        // still match m_threads. The reference is dropped on the server's thread too.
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
    // With exactly two network threads, whichever is not the default one is the target of the
    // move.
    ASSERT_EQ(2u, net.size());
    CThreadWrapper* home = CThreadManager::Instance()->GetDefaultNetworkThread();
    CThreadWrapper* away = net[0] == home ? net[1] : net[0];
    CStreamPair pair(CT_TP_TCP, 1, kBytes, 0);
    ASSERT_TRUE(pair.Connect(""));
    CStreamer& client = pair.m_client;
    CStreamer& server = pair.m_server;
    ITransport* tp = client.m_transport.Get();
    uint32_t limit = 200000;
    // From another thread: carried to the connection's own.
    ASSERT_EQ(RV_OK, tp->SetOption(TP_OPT_BANDWIDTH, &limit));
    // Strategy 1 keeps the events on the network thread, so the first pump is run there too.
    RunOn(home, [&] { client.Pump(); });
    // The condition never holds, so this is a plain wait of 1200 ms with the main thread still
    // beating.
    mxtest::PumpUntil([] { return false; }, 1200);
    uint64_t beforeMove = server.Received();
    // Bytes must still be outstanding here, or the move would be tried on a stream that had
    // already finished.
    EXPECT_LT(beforeMove, kBytes);
    RunOn(home, [&] {
        // Holding the streamer's mutex keeps Pump and the sink's callbacks on other threads out
        // during the rebind. It is recursive, so a callback made on this thread can still enter.
        std::lock_guard<std::recursive_mutex> lock(client.m_mutex);
        EXPECT_EQ(RV_OK, CTPMgr::Instance()->Rebind(*tp, away->GetId(), nullptr));
    });
    EXPECT_TRUE(mxtest::PumpUntil([&] { return server.Received() == kBytes; }, 10000));
    EXPECT_EQ(client.Digest(true), server.Digest(false));
    pthread_t bound{};
    RunOn(away, [&] { tp->GetOption(TP_OPT_BIND_THREAD, &bound); });
    EXPECT_TRUE(pthread_equal(bound, away->GetId()));
    // The client now belongs to the other thread while the server stayed at home, so each is
    // closed on its own thread. CStreamPair::Close would close both on one.
    RunOn(away, [&] { client.Close(); });
    RunOn(home, [&] {
        server.Close();
        pair.m_accepts.m_transports.clear();
        pair.m_ends.m_acceptor->StopListen(0);
    });
    // The indication sink holds a reference to the client's transport as well, and it is dropped
    // on the thread the transport moved to.
    RunOn(away, [&] { pair.m_connects.m_transports.clear(); });
    Settle(100);
}

TEST_F(TPLoopback, UdpReliableStreamThroughTheFactory) {
    for (ThreadStrategy strategy : {0u, 1u}) {
        SCOPED_TRACE(strategy);
        // For CT_TP_UDP the pair sets m_reliable, which makes Pump send with DATA_FLAG_RELIABLE,
        // so the byte-exact check applies here as it does to TCP.
        StreamThroughFactory(CT_TP_UDP, strategy, 8ull << 20, true);
    }
}

TEST_F(TPLoopback, UdpConnectionMovedMidStream) {
    constexpr uint64_t kBytes = 16ull << 20;
    std::vector<CThreadWrapper*> net;
    CThreadManager::Instance()->GetNetworkThreadList(net);
    ASSERT_EQ(2u, net.size());
    CThreadWrapper* home = CThreadManager::Instance()->GetDefaultNetworkThread();
    CThreadWrapper* away = net[0] == home ? net[1] : net[0];
    CStreamPair pair(CT_TP_UDP, 1, kBytes, 0);
    ASSERT_TRUE(pair.Connect("move"));
    CStreamer& client = pair.m_client;
    CStreamer& server = pair.m_server;
    ITransport* tp = client.m_transport.Get();
    RunOn(home, [&] { client.Pump(); });
    // Waiting for more than 1,048,576 of the 16,777,216 bytes makes sure data has flowed on the
    // first thread before the rebind.
    ASSERT_TRUE(mxtest::PumpUntil([&] { return server.Received() > (1u << 20); }, 20000));
    RunOn(home, [&] {
        std::lock_guard<std::recursive_mutex> lock(client.m_mutex);
        EXPECT_EQ(RV_OK, CTPMgr::Instance()->Rebind(*tp, away->GetId(), nullptr));
    });
    EXPECT_TRUE(mxtest::PumpUntil([&] { return server.Received() == kBytes; }, 30000));
    EXPECT_EQ(client.Digest(true), server.Digest(false));
    RunOn(away, [&] {
        client.Close();
        pair.m_connects.m_transports.clear();
    });
    RunOn(home, [&] {
        server.Close();
        pair.m_accepts.m_transports.clear();
        pair.m_ends.m_acceptor->StopListen(0);
    });
    Settle(100);
}

// Thousands of TCP connections that never send a connection request (their descriptors far past
// select()'s set) shut no TP client out: it connects at once and its stream arrives whole.
TEST_F(TPLoopback, ThousandsOfIdleConnectionsDoNotShutOutANewClient) {
    constexpr int kIdle = 2000;
    mxtest::CIdleClients idle;
    CStreamPair pair(CT_TP_TCP, 0, 1 << 20, 1 << 20);
    const int port = mxtest::FreePort();
    // The listening and connecting are done by hand, not through pair.Connect, because the idle
    // clients have to get in between the two.
    ASSERT_EQ(RV_OK, pair.m_ends.m_acceptor->StartListen(&pair.m_accepts, LoopbackAddress(port)));
    // The callback's condition holds at once, so each call gives the main thread one beat and
    // returns.
    if (!idle.Open(port, kIdle, [] { mxtest::PumpUntil([] { return true; }); }))
        GTEST_SKIP() << "descriptor limit too low for " << kIdle << " connections";
    Settle(200);
    const uint32_t start = get_tick_count();
    pair.m_ends.m_connector->AsyncConnect(&pair.m_connects, LoopbackAddress(port), nullptr, "");
    ASSERT_TRUE(
        mxtest::PumpUntil([&] { return pair.m_connects.Count() && pair.m_accepts.Count(); }, 5000));
    // The wait above allows 5 s so that a slow connect is reported here as slow, and not as a
    // connection that never came.
    EXPECT_LT(get_tick_count() - start, 1000u);
    EXPECT_EQ(pair.m_connects.m_results, std::vector<int>{0});
    // Strategy 0 brings the events to this thread, so Pump and Close are called directly.
    pair.m_client.Pump();
    pair.m_server.Pump();
    EXPECT_TRUE(mxtest::PumpUntil(
        [&] { return pair.m_server.Received() == 1 << 20 && pair.m_client.Received() == 1 << 20; },
        20000));
    EXPECT_EQ(pair.m_client.Digest(true), pair.m_server.Digest(false));
    // The server must have let the silent connections stand, not made room by closing them.
    EXPECT_EQ(0, idle.ClosedByServer());
    pair.Close();
    idle.CloseAll();
    Settle(300);
}
