// The reliable stream through a seeded lossy relay in virtual time: every row ends byte-exact,
// in order, each message once (the give-up row excepted). A failing row names its seed.
#include <gtest/gtest.h>

#include <cstdio>

#include "simlink.h"
#include "support/testhost.h"

using namespace tptest;

namespace {

std::vector<uint32_t> MixedSizes(uint64_t inTotal) {
    static const uint32_t kSizes[] = {1, 100, 1360, 1361, 3000, 20000, 65536, 8, 2721};
    std::vector<uint32_t> out;
    uint64_t sum = 0;
    for (size_t i = 0; sum < inTotal; ++i) {
        uint32_t s = kSizes[i % (sizeof kSizes / sizeof kSizes[0])];
        out.push_back(s < 8 ? 8 : s);
        sum += out.back();
    }
    return out;
}

uint8_t TypeOf(const std::string& inDatagram) {
    return inDatagram.empty() ? 0xFF : static_cast<uint8_t>(inDatagram[0]);
}

uint32_t SeqOf(const std::string& inDatagram) {
    uint32_t seq = 0;
    for (int i = 4; i >= 1; --i) seq = seq << 8 | static_cast<unsigned char>(inDatagram[i]);
    return seq;
}

CImpairment Loss(double inRate) {
    CImpairment i;
    i.m_loss = inRate;
    return i;
}

struct CRow {
    const char* m_name;
    uint64_t m_seed;
    CImpairment m_ab;
    CImpairment m_ba;
    std::vector<uint32_t> m_sizes;
    uint32_t m_firstSeq = 0;
    bool m_giveUp = false;
    uint64_t m_maxMs = 600000;
};

}  // namespace

class UdpStreamSim : public ::testing::Test {
protected:
    void SetUp() override {
        mxtest::PumpUntil([] { return true; });
    }
};

TEST_F(UdpStreamSim, RelayScenarios) {
    const std::vector<uint32_t> data = MixedSizes(2u << 20);
    CImpairment bursts;
    bursts.m_burstEnter = 0.01;
    bursts.m_burstLeave = 1.0 / 8;
    CImpairment dupReorder;
    dupReorder.m_duplicate = 0.2;
    dupReorder.m_reorder = 0.2;
    dupReorder.m_reorderDepth = 5;
    CImpairment noAcksFor5s;
    noAcksFor5s.m_dropIf = [](const std::string& d, uint64_t, uint64_t now) {
        return TypeOf(d) == TP_PDU_ACK && now >= 1000 && now < 6000;
    };
    CImpairment pieceZero;
    pieceZero.m_dropIf = [](const std::string&, uint64_t index, uint64_t) { return index == 0; };
    CImpairment lostForGood;
    lostForGood.m_dropIf = [](const std::string& d, uint64_t, uint64_t) {
        return (TypeOf(d) == TP_PDU_RUDP_DATA || TypeOf(d) == TP_PDU_RUDP_DATA_SPLIT_FIRST) &&
               SeqOf(d) == 5;
    };
    CImpairment queue;
    queue.m_rateBytesPerSec = 100000000 / 8;
    queue.m_queueBytes = 256 * 1024;
    queue.m_delayMs = 20;
    const CRow rows[] = {
        {"no loss", 1, {}, {}, data},
        {"1% both ways", 2, Loss(0.01), Loss(0.01), data},
        {"5% both ways", 3, Loss(0.05), Loss(0.05), data},
        {"10% both ways", 4, Loss(0.10), Loss(0.10), data},
        {"bursts of mean 8", 5, bursts, bursts, data},
        {"20% duplicates, reordering depth 5", 6, dupReorder, dupReorder, data},
        {"every ACK lost for 5 s", 7, {}, noAcksFor5s, data},
        {"piece 0 lost while data flows", 8, pieceZero, {}, data},
        {"one piece lost for good", 9, lostForGood, {}, data, 0, true},
        {"first number 0xFFFFFF00", 10, Loss(0.02), Loss(0.02), data, 0xFFFFFF00u},
        {"10 MiB through a 256 KiB drop-tail queue", 11, queue, {}, {10u << 20}},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(std::string(row.m_name) + ", seed " + std::to_string(row.m_seed));
        CSimLink link(row.m_seed, row.m_ab, row.m_ba, row.m_firstSeq);
        link.m_a->Queue(row.m_sizes);
        uint64_t start = link.Now();
        link.m_a->Pump();
        CSimEnd& a = *link.m_a;
        CSimEnd& b = *link.m_b;
        bool done = link.Run(row.m_maxMs, [&] {
            return b.m_closed || a.m_closed ||
                   (a.m_queue.empty() && b.m_rxBytes == a.m_txBytes && a.m_txBytes > 0);
        });
        std::printf(
            "[ row      ] %-42s seed %2llu: %7.2f s, resent %8llu bytes (%llu pieces), "
            "datagrams %llu/%llu dropped\n",
            row.m_name, static_cast<unsigned long long>(row.m_seed), (link.Now() - start) / 1000.0,
            static_cast<unsigned long long>(a.m_send.GetResentBytes()),
            static_cast<unsigned long long>(a.m_send.GetResentPieces()),
            static_cast<unsigned long long>(link.m_ab.m_dropped),
            static_cast<unsigned long long>(link.m_ab.m_offered));
        ASSERT_TRUE(done);
        if (row.m_giveUp) {
            EXPECT_EQ(static_cast<int>(RV_ERROR_NETWORK_RESEND_TIMEOUT), b.m_reason);
            // The head gap is first asked for about 300 ms after the piece behind it arrived.
            EXPECT_GE(b.m_giveUpAt - start, 120000u);
            EXPECT_LE(b.m_giveUpAt - start, 123000u);
            // Messages 0 to 3 lie before piece 5.
            EXPECT_EQ(4u, b.m_deliveredMessages.size());
            continue;
        }
        EXPECT_FALSE(b.m_closed);
        EXPECT_EQ(a.m_txBytes, b.m_rxBytes);
        EXPECT_EQ(a.Digest(a.m_txSha), b.Digest(b.m_rxSha));
        EXPECT_EQ(0u, b.m_orderFaults);
        EXPECT_EQ(row.m_sizes.size(), b.m_delivered);
        // Nothing is left waiting once the last acknowledgement is in.
        link.Run(5000, [] { return false; });
        EXPECT_EQ(0u, a.m_send.GetBufferedBytes());
        EXPECT_EQ(0u, b.m_recv.GetSavedCount());
    }
}

TEST_F(UdpStreamSim, ThreePiecesArrivingThirdFirstThenFirstThenSecond) {
    CVirtualClock clock;
    CSimEnd sender(0), receiver(0);
    std::vector<std::string> datagrams;
    sender.m_out = [&](const std::string& d) { datagrams.push_back(d); };
    sender.Queue({3000});
    sender.Pump();
    ASSERT_EQ(3u, datagrams.size());
    EXPECT_EQ(TP_PDU_RUDP_DATA_SPLIT_FIRST, TypeOf(datagrams[0]));
    receiver.OnDatagram(datagrams[2]);
    receiver.OnDatagram(datagrams[0]);
    EXPECT_EQ(0u, receiver.m_delivered);
    receiver.OnDatagram(datagrams[1]);
    EXPECT_EQ(1u, receiver.m_delivered);
    EXPECT_EQ(3000u, receiver.m_rxBytes);
    EXPECT_EQ(sender.Digest(sender.m_txSha), receiver.Digest(receiver.m_rxSha));
    receiver.OnDatagram(datagrams[1]);  // a repeat is delivered once
    EXPECT_EQ(1u, receiver.m_delivered);
    EXPECT_EQ(1u, receiver.m_recv.GetDuplicates());
}
