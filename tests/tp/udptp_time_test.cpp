// Timers of TP over UDP in virtual time: idle probes and the 120 s silence rule.
#include <gtest/gtest.h>

#include "udprig.h"

using namespace tptest;

class UdpTPTime : public CTPTest {};

TEST_F(UdpTPTime, IdleProbesAndSilence) {
    CUdpRig rig;
    rig.Establish();
    ASSERT_NE(nullptr, rig.Client());
    auto probes = [](CFakeLower* inLower, size_t inFrom) {
        size_t n = 0;
        for (size_t i = inFrom; i < inLower->m_sends.size(); ++i) {
            uint8_t t = static_cast<uint8_t>(inLower->m_sends[i][0]);
            n += t == TP_PDU_RTT_REQ || t == TP_PDU_RTT2_REQ || t == TP_PDU_KEEPALIVE;
        }
        return n;
    };
    // Idle for a minute: the client probes every 5 s, the server every 10 s.
    size_t clientFrom = rig.m_clientLower->m_sends.size();
    size_t serverFrom = rig.m_serverLower->m_sends.size();
    rig.Advance(60000);
    EXPECT_NEAR(12.0, static_cast<double>(probes(rig.m_clientLower.Get(), clientFrom)), 1.0);
    EXPECT_NEAR(6.0, static_cast<double>(probes(rig.m_serverLower.Get(), serverFrom)), 1.0);
    EXPECT_TRUE(rig.m_clientSink.m_reasons.empty());
    // The server falls silent: after 120 s the client sends five DisconnReqs (10014) and
    // reports 20004.
    rig.m_down = CRelay(9, [] {
        CImpairment silent;
        silent.m_dropIf = [](const std::string&, uint64_t, uint64_t) { return true; };
        return silent;
    }());
    size_t from = rig.m_clientLower->m_sends.size();
    rig.Advance(115000);
    EXPECT_TRUE(rig.m_clientSink.m_reasons.empty());
    rig.Advance(10000);
    EXPECT_EQ((std::vector<int>{20004}), rig.m_clientSink.m_reasons);
    size_t goodbyes = 0;
    for (size_t i = from; i < rig.m_clientLower->m_sends.size(); ++i)
        goodbyes += Hex(rig.m_clientLower->m_sends[i]) == "02 1E 27 00 00";
    EXPECT_EQ(5u, goodbyes);
}
