// A soak under real loss, run by netns_soak.sh inside a network namespace whose nft rule drops
// 5% at random plus bursts: TP over UDP (the reliable stream) and over TCP, both ways, byte-exact,
// with the reliable send buffer's bytes staying bounded. Skipped outside the namespace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "loopback_support.h"

using namespace tptest;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr unsigned kSoakMs = 1;  // one round: long soaks run in the plain pass
#else
constexpr unsigned kSoakMs = 60000;
#endif
constexpr unsigned kRoundBudgetMs = 150000;

std::string UdpSnmp() {
    std::ifstream in("/proc/net/snmp");
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("Udp:", 0) == 0)
            out += line + "\n";
    return out;
}

class TPSoak : public CTPTest {
protected:
    void SetUp() override {
        if (!std::getenv("TP_NETNS"))
            GTEST_SKIP() << "run by netns_soak.sh inside a network namespace";
        CTPTest::SetUp();
        RegisterTransportProtocol();
    }
};

}  // namespace

namespace {

// One round: a fresh connection of each kind, a sized stream both ways, checked.
void SoakRound(unsigned inBudgetMs, uint32_t& ioMaxHeld) {
    struct CKind {
        uint32_t m_type;
        uint64_t m_bytes;
    };
    // Sized to end well within the round at the loss the rule gives.
    const CKind kinds[] = {{CT_TP_UDP, 6u << 20}, {CT_TP_TCP, 24u << 20}};
    std::vector<std::unique_ptr<CStreamPair>> pairs;
    for (const CKind& kind : kinds) {
        pairs.emplace_back(new CStreamPair(kind.m_type, 0, kind.m_bytes, kind.m_bytes));
        ASSERT_TRUE(pairs.back()->Connect("soak", 20000));
        pairs.back()->m_client.Pump();
        pairs.back()->m_server.Pump();
    }
    bool done = mxtest::PumpUntil(
        [&] {
            bool all = true;
            for (size_t i = 0; i < pairs.size(); ++i) {
                CStreamPair& p = *pairs[i];
                all = all && p.m_client.Received() == kinds[i].m_bytes &&
                      p.m_server.Received() == kinds[i].m_bytes;
                uint32_t held = 0;
                if (kinds[i].m_type == CT_TP_UDP && p.m_client.m_transport.Get() &&
                    p.m_client.m_transport->GetOption(TP_OPT_TRANSPORT_SND_BUF_LEN, &held) == RV_OK)
                    ioMaxHeld = std::max(ioMaxHeld, held);
            }
            return all;
        },
        inBudgetMs);
    std::printf("[ soak     ] %s[ soak     ] reliable send buffer at most %u bytes\n",
                UdpSnmp().c_str(), ioMaxHeld);
    EXPECT_TRUE(done);
    for (size_t i = 0; i < pairs.size(); ++i) {
        CStreamPair& p = *pairs[i];
        SCOPED_TRACE(kinds[i].m_type);
        std::printf("[ soak     ] type %#x: %llu and %llu bytes received\n", kinds[i].m_type,
                    static_cast<unsigned long long>(p.m_server.Received()),
                    static_cast<unsigned long long>(p.m_client.Received()));
        EXPECT_EQ(p.m_client.Digest(true), p.m_server.Digest(false));
        EXPECT_EQ(p.m_server.Digest(true), p.m_client.Digest(false));
        EXPECT_EQ(-1, p.m_client.m_reason);  // no 20016, no drop
        EXPECT_EQ(-1, p.m_server.m_reason);
        p.Close();
    }
    Settle(100);
}

}  // namespace

TEST_F(TPSoak, BothKindsBothWaysByteExactUnderLoss) {
    uint32_t maxHeld = 0;
    uint64_t start = TPNow();
    int rounds = 0;
    // Rounds until the soak's time is spent; each round ends byte-exact.
    while (TPNow() - start < kSoakMs && !HasFailure()) {
        SoakRound(kRoundBudgetMs, maxHeld);
        ++rounds;
    }
    std::printf("[ soak     ] %d rounds in %u ms\n", rounds,
                TPNow() - static_cast<uint32_t>(start));
    // Bounded over the whole soak: the window and one message in flight at most.
    EXPECT_LE(maxHeld, 0x40000u + (1u << 20) + 64 * 1024);
}
