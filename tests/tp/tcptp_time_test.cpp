// Timers of TP over TCP in virtual time, also across the 32-bit tick wrap.
#include <gtest/gtest.h>

#include "support/logcapture.h"
#include "tcprig.h"

using namespace tptest;

namespace {

// Starts: an ordinary tick, and one 30 s before the 32-bit wrap.
const uint32_t kStarts[] = {1000, 0xFFFFFFFFu - 30000};

}  // namespace

class TcpTPTime : public CTPTest {};

TEST_F(TcpTPTime, KeepalivesAndSilence) {
    for (uint32_t start : kStarts) {
        SCOPED_TRACE(start);
        {
            // An idle pair lives 10 minutes on 10 s keepalives.
            CTcpRig rig(start);
            rig.Establish();
            rig.Advance(600000);
            EXPECT_EQ(TP_STATUS_ESTABLISHED, rig.Client()->GetStatus());
            EXPECT_EQ(TP_STATUS_ESTABLISHED, rig.Server()->GetStatus());
            EXPECT_TRUE(rig.m_clientSink.m_reasons.empty());
            EXPECT_TRUE(rig.m_serverSink.m_reasons.empty());
        }
        {
            // A silent server: the client gives up after 120 s without arrivals.
            CTcpRig rig(start);
            rig.Establish();
            rig.m_downOpen = false;
            uint64_t from = rig.m_clock.NowWide();
            uint64_t at = 0;
            rig.m_clientSink.m_log.clear();
            while (rig.m_clientSink.m_reasons.empty() && rig.m_clock.Elapsed(from) < 200000) {
                rig.Advance(1000);
                at = rig.m_clock.Elapsed(from);
            }
            EXPECT_EQ((std::vector<int>{20004}), rig.m_clientSink.m_reasons);
            EXPECT_GT(at, 120000u);
            EXPECT_LE(at, 130000u);
            EXPECT_EQ((std::vector<int>{20004}), rig.m_clientLower->m_disconnects);
        }
        {
            // A server that never answers the ConnReq: 20005 at 60 s.
            CTcpRig rig(start);
            rig.StartClient();
            rig.LowerConnected();
            rig.m_clock.Advance(59999);
            EXPECT_TRUE(rig.m_connects.m_results.empty());
            rig.m_clock.Advance(1);
            EXPECT_EQ((std::vector<int>{20005}), rig.m_connects.m_results);
            EXPECT_EQ((std::vector<int>{20005}), rig.m_clientLower->m_disconnects);
        }
        {
            // No ConnReq: the server is gone at 60 s and the acceptor never hears of it; a
            // lower drop before the deferred delete changes nothing.
            CTcpRig rig(start);
            rig.Accept();
            rig.m_clock.Advance(59999);
            EXPECT_FALSE(rig.m_serverLower->m_closed);
            rig.m_clock.Advance(1);
            EXPECT_TRUE(rig.m_serverLower->m_closed);
            rig.m_serverLower->m_sink = nullptr;
            EXPECT_TRUE(rig.m_accepts.m_results.empty());
        }
    }
}

TEST_F(TcpTPTime, AHalfOpenServerIsReleasedOnce) {
    CTcpRig rig;
    CSmartPointer<CFakeLower> lower(new CFakeLower());
    rig.m_lowerAcceptor->Accept(lower.Get());
    ITransportSink* server = lower->m_sink;
    rig.m_clock.Advance(60000);
    // The drop arrives before the zero-delay delete has run.
    server->OnDisconnect(20001, lower.Get());
    Settle(20);
    EXPECT_TRUE(rig.m_accepts.m_results.empty());
}

TEST_F(TcpTPTime, BandwidthSlicesASecondApart) {
    CTcpRig rig;
    rig.Establish();
    CTcpTPClient* client = rig.Client();
    uint32_t limit = 1000;
    ASSERT_EQ(RV_OK, client->SetOption(TP_OPT_BANDWIDTH, &limit));
    rig.m_clientLower->m_sends.clear();
    std::string message(3000, 'm');
    EXPECT_EQ(RV_OK, Send(client, message));
    std::vector<size_t> slices;
    for (const std::string& s : rig.m_clientLower->m_sends) slices.push_back(s.size());
    EXPECT_EQ((std::vector<size_t>{1000}), slices);
    for (int second = 1; second <= 3; ++second) {
        EXPECT_EQ(RV_ERROR_PARTIAL_DATA, Send(client, "x")) << second;
        rig.m_clock.Advance(999);
        EXPECT_EQ(static_cast<size_t>(second), rig.m_clientLower->m_sends.size());
        rig.m_clock.Advance(1);
    }
    slices.clear();
    for (const std::string& s : rig.m_clientLower->m_sends) slices.push_back(s.size());
    // The 3000 bytes and their 5-byte header.
    EXPECT_EQ((std::vector<size_t>{1000, 1000, 1000, 5}), slices);
    EXPECT_EQ(1, rig.m_clientSink.m_onSend);
    rig.Wire();
    EXPECT_EQ(message, rig.m_serverSink.m_received);
    // Unlimited again: a message goes at once.
    limit = kTPBandwidthUnlimited;
    client->SetOption(TP_OPT_BANDWIDTH, &limit);
    EXPECT_EQ(RV_OK, Send(client, message));
    EXPECT_EQ(0u, client->GetPendingLength());
}

TEST_F(TcpTPTime, AStatisticsLineAtMostEvery120s) {
    CTcpRig rig;
    rig.Establish();
    std::string log = mxtest::Logged([&] { rig.Advance(360000); });
    size_t lines = 0;
    for (size_t at = log.find("CTcpTPClient::OnTimer(),send="); at != std::string::npos;
         at = log.find("CTcpTPClient::OnTimer(),send=", at + 1))
        ++lines;
    EXPECT_GE(lines, 2u);
    EXPECT_LE(lines, 3u);
}
