// TP over UDP through the factory with a seeded real-time relay between the two ends: 5% loss
// and reordering both ways, both thread strategies, least-load and same-group placement, and a
// move to another network thread mid-stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "loopback_support.h"

using namespace tptest;

namespace {

class TPUdpRelay : public CTPTest {
protected:
    void SetUp() override {
        CTPTest::SetUp();
        RegisterTransportProtocol();
    }
};

}  // namespace

// MiB each way per row: 3 by default (at 5 % the stream moves about 0.4 MB/s in real time);
// MORVEX_TP_RELAY_MIB=64 runs the rows at full size by hand (about three minutes a row).
static uint64_t RelayBytes() {
    const char* mib = getenv("MORVEX_TP_RELAY_MIB");
    const uint64_t n = mib ? strtoull(mib, nullptr, 10) : 0;
    return (n ? n : 3) << 20;
}

TEST_F(TPUdpRelay, ByteExactThroughLossAndReordering) {
    const uint64_t kBytes = RelayBytes();
    const unsigned kTimeoutMs = 90000 * std::max<unsigned>(1, unsigned(kBytes / (3u << 20)));
    struct CRow {
        ThreadStrategy m_strategy;
        LBStrategy m_lb;
        bool m_move;
    };
    const CRow rows[] = {{0, LB_LEAST_LOAD, false}, {1, LB_SAME_GROUP, true}};
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_strategy);
        CImpairment imp;
        imp.m_loss = 0.05;
        imp.m_reorder = 0.05;
        imp.m_reorderDepth = 3;
        imp.m_delayMs = 1;
        CLoopbackRelay relay(31 + row.m_strategy, imp, imp);
        CStreamPair pair(CT_TP_UDP, row.m_strategy, kBytes, kBytes, row.m_lb);
        ASSERT_TRUE(pair.Connect("relay", 10000, &relay));
        CStreamer& client = pair.m_client;
        CStreamer& server = pair.m_server;
        CThreadWrapper* home = CThreadManager::Instance()->GetDefaultNetworkThread();
        std::vector<CThreadWrapper*> net;
        CThreadManager::Instance()->GetNetworkThreadList(net);
        CThreadWrapper* away = net[0] == home ? net[1] : net[0];
        // The server's thread is where the placement put it: its events say.
        CThreadWrapper* serverThread =
            CThreadManager::Instance()->GetNetworkThread(pair.m_accepts.m_threads[0]);
        CThreadWrapper* clientThread = home;
        auto on = [&](CThreadWrapper* inThread, std::function<void()> inFn) {
            if (row.m_strategy == 0)
                inFn();
            else
                RunOn(inThread, inFn);
        };
        on(clientThread, [&] { client.Pump(); });
        on(serverThread ? serverThread : home, [&] { server.Pump(); });
        if (row.m_move) {
            ASSERT_TRUE(mxtest::PumpUntil([&] { return server.Received() > (256u << 10); }, 30000));
            ITransport* tp = client.m_transport.Get();
            RunOn(home, [&] {
                std::lock_guard<std::recursive_mutex> lock(client.m_mutex);
                EXPECT_EQ(RV_OK, CTPMgr::Instance()->Rebind(*tp, away->GetId(), nullptr));
            });
            clientThread = away;
        }
        EXPECT_TRUE(mxtest::PumpUntil(
            [&] { return server.Received() == kBytes && client.Received() == kBytes; },
            kTimeoutMs));
        EXPECT_GT(relay.Dropped(), 0u);
        EXPECT_EQ(client.Digest(true), server.Digest(false));
        EXPECT_EQ(server.Digest(true), client.Digest(false));
        EXPECT_EQ(-1, client.m_reason);
        on(clientThread, [&] {
            client.Close();
            pair.m_connects.m_transports.clear();
        });
        on(serverThread ? serverThread : home, [&] {
            server.Close();
            pair.m_accepts.m_transports.clear();
            pair.m_ends.m_acceptor->StopListen(0);
        });
        relay.Stop();
        Settle(100);
    }
}
