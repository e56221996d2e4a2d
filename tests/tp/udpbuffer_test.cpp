// The reliable stream and channel buffers against hostile and edge-case input, fed directly.
#include <gtest/gtest.h>

#include "simlink.h"
#include "support/testhost.h"

using namespace tptest;

namespace {

std::string NackBytes(const std::vector<uint32_t>& inSeqs, uint8_t inChannel) {
    CTPPduNACK nack(inSeqs, inChannel, 0);
    CDataPackage pkg(nack.GetEncodedLength(), nullptr, 0, 0);
    nack.Encode(pkg);
    return pkg.FlattenPackage();
}

std::string AckBytes(uint32_t inSeq, uint8_t inAckOnly, uint8_t inChannel = 0) {
    CTPPduNACK ack(inSeq, inAckOnly, inChannel);
    CDataPackage pkg(ack.GetEncodedLength(), nullptr, 0, 0);
    ack.Encode(pkg);
    return pkg.FlattenPackage();
}

std::string PieceBytes(uint8_t inType, uint32_t inSeq, const std::string& inPiece,
                       uint32_t inTotal = 0) {
    CDataPackage piece(static_cast<uint32_t>(inPiece.size()), inPiece.data(),
                       CDataPackage::DONT_DELETE, static_cast<uint32_t>(inPiece.size()));
    CDataPackage out(16, nullptr, 0, 0);
    if (inType == TP_PDU_RUDP_DATA_SPLIT_FIRST) {
        CTPPduRUDPDataSplitFirst pdu(inTotal, inSeq, piece);
        pdu.Encode(out);
    } else if (inType == TP_PDU_CHANNEL_DATA) {
        CTPPduRUDPChannelData pdu(inSeq, static_cast<uint8_t>(inTotal ? inTotal : 1), piece,
                                  TP_PDU_CHANNEL_DATA);
        pdu.Encode(out);
    } else {
        CTPPduRUDPData pdu(inSeq, piece, inType);
        pdu.Encode(out);
    }
    std::string bytes = out.FlattenPackage();
    if (out.GetNext())
        out.GetNext()->DestroyPackage();
    return bytes;
}

// A sender holding ten sent pieces, its datagrams recorded.
struct CSender {
    CSender() {
        m_end.m_out = [this](const std::string& d) { m_sent.push_back(d); };
        m_end.Queue(std::vector<uint32_t>(10, 100));
        m_end.Pump();
    }
    CVirtualClock m_clock;
    CSimEnd m_end{0};
    std::vector<std::string> m_sent;
};

}  // namespace

class UdpBuffers : public ::testing::Test {
protected:
    void SetUp() override {
        mxtest::PumpUntil([] { return true; });
    }
};

TEST_F(UdpBuffers, HostileAcknowledgementsLeaveHonestDataAlone) {
    struct CRow {
        const char* m_name;
        std::string m_datagram;
        uint32_t m_bufferedAfter;  // in pieces of 107 bytes
        size_t m_resent;
    };
    const CRow rows[] = {
        {"NACK with count 0", Unhex("0A 00 00"), 10, 0},
        {"ACK 0 drops nothing", AckBytes(0, 1), 10, 0},
        {"ACK beyond what was sent", AckBytes(11, 1), 10, 0},
        {"ACK far beyond", AckBytes(0x80000000u, 1), 10, 0},
        {"NACK beyond what was sent", NackBytes({10, 11}, 0), 10, 0},
        {"ACK 10: everything", AckBytes(10, 1), 0, 0},
        {"ACK 4, resend from it", AckBytes(4, 0), 6, 6},
        {"NACK 3 and 7", NackBytes({3, 7}, 0), 7, 2},
    };
    for (const CRow& row : rows) {
        CSender s;
        s.m_clock.Advance(200);
        size_t before = s.m_sent.size();
        s.m_end.OnDatagram(row.m_datagram);
        EXPECT_EQ(row.m_bufferedAfter * 107, s.m_end.m_send.GetBufferedBytes()) << row.m_name;
        EXPECT_EQ(row.m_resent, s.m_sent.size() - before) << row.m_name;
    }
    // A repeated request within 100 ms pulls a piece once.
    CSender s;
    s.m_clock.Advance(200);
    size_t before = s.m_sent.size();
    for (int i = 0; i < 20; ++i) s.m_end.OnDatagram(NackBytes({2}, 0));
    EXPECT_EQ(1u, s.m_sent.size() - before);
    s.m_clock.Advance(100);
    s.m_end.OnDatagram(NackBytes({2}, 0));
    EXPECT_EQ(2u, s.m_sent.size() - before);
}

TEST_F(UdpBuffers, HostilePiecesCloseOrAreDropped) {
    struct CRow {
        const char* m_name;
        std::vector<std::string> m_datagrams;
        int m_reason;  // 0: stays open
        uint64_t m_delivered;
        uint32_t m_saved;
    };
    std::string k1360(1360, 'k');
    const CRow rows[] = {
        {"total of 4 GiB", {PieceBytes(9, 0, k1360, 0xFFFFFFFFu)}, 10009, 0, 0},
        {"total above 16 MiB", {PieceBytes(9, 0, k1360, (16u << 20) + 1)}, 10009, 0, 0},
        {"piece past the total",
         {PieceBytes(9, 0, k1360, 2000), PieceBytes(8, 1, k1360)},
         10009,
         0,
         0},
        {"type 9 while a message is open",
         {PieceBytes(9, 0, k1360, 4000), PieceBytes(9, 1, k1360, 4000)},
         10009,
         0,
         0},
        {"first piece completes the message", {PieceBytes(9, 0, "whole", 5)}, 0, 1, 0},
        {"a piece 2^31 ahead", {PieceBytes(8, 0x80000000u, "x")}, 0, 0, 0},
        {"a piece 65537 ahead", {PieceBytes(8, 65537, "x")}, 0, 0, 0},
        {"a piece 65536 ahead is kept", {PieceBytes(8, 65536, "x")}, 0, 0, 1},
    };
    for (const CRow& row : rows) {
        CVirtualClock clock;
        CSimEnd end(0);
        end.m_checkOrder = false;
        for (const std::string& d : row.m_datagrams) end.OnDatagram(d);
        EXPECT_EQ(row.m_reason, end.m_reason) << row.m_name;
        EXPECT_EQ(row.m_delivered, end.m_delivered) << row.m_name;
        EXPECT_EQ(row.m_saved, end.m_recv.GetSavedCount()) << row.m_name;
    }
    // Pieces far ahead are bounded in bytes too: 32 MiB.
    CVirtualClock clock;
    CSimEnd end(0);
    std::string piece(1400, 'p');
    for (uint32_t seq = 1; seq <= 30000; ++seq) end.OnDatagram(PieceBytes(8, seq, piece));
    EXPECT_LE(end.m_recv.GetSavedBytes(), 32u << 20);
    EXPECT_LT(end.m_recv.GetSavedCount(), 30000u);
}

TEST_F(UdpBuffers, RequestsAcksAndTheAdaptiveInterval) {
    CVirtualClock clock;
    CSimEnd end(0);
    std::vector<std::string> out;
    end.m_out = [&](const std::string& d) { out.push_back(d); };
    end.m_checkOrder = false;
    // One gap: asked for at the first check 300 ms after the piece behind it.
    end.OnDatagram(PieceBytes(8, 0, "a"));
    end.OnDatagram(PieceBytes(8, 2, "c"));
    EXPECT_TRUE(out.empty());
    clock.Advance(400);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(Hex(NackBytes({1}, 0)), Hex(out.back()));
    // At most 17 numbers a NACK.
    out.clear();
    end.OnDatagram(PieceBytes(8, 100, "z"));
    clock.Advance(400);
    clock.Advance(400);
    bool sawNack = false;
    for (const std::string& d : out)
        if (d[0] == TP_PDU_NACK) {
            sawNack = true;
            EXPECT_LE(static_cast<uint8_t>(d[2]), 17);
        }
    EXPECT_TRUE(sawNack);
    // 8192 bytes delivered with nothing held: an ACK with flag 1.
    CSimEnd clean(0);
    std::vector<std::string> cleanOut;
    clean.m_out = [&](const std::string& d) { cleanOut.push_back(d); };
    clean.m_checkOrder = false;
    std::string piece(1360, 'q');
    for (uint32_t seq = 0; seq < 7; ++seq) clean.OnDatagram(PieceBytes(8, seq, piece));
    ASSERT_EQ(1u, cleanOut.size());
    EXPECT_EQ(Hex(AckBytes(7, 1)), Hex(cleanOut[0]));
    // The request interval: up under 10% duplicates, back to 300 ms when quiet.
    CSimEnd dup(0);
    dup.m_checkOrder = false;
    uint32_t seq = 0;
    for (int ms = 0; ms < 6000; ms += 10) {
        clock.Advance(10);
        dup.OnDatagram(PieceBytes(8, seq, "d"));
        if (seq % 10 == 5)
            dup.OnDatagram(PieceBytes(8, seq, "d"));
        ++seq;
    }
    EXPECT_GT(dup.m_recv.GetRequestInterval(), 300u);
    for (int ms = 0; ms < 60000; ms += 10) {
        clock.Advance(10);
        dup.OnDatagram(PieceBytes(8, seq++, "d"));
    }
    EXPECT_EQ(300u, dup.m_recv.GetRequestInterval());
}

TEST_F(UdpBuffers, ChannelDelivery) {
    CVirtualClock clock;
    // Ordered, bound 1000 ms: behind one gap near 500 ms, behind two near 1000 ms.
    {
        CSimEnd end(0);
        end.m_checkOrder = false;
        end.m_chRecv.SetOrdered(true);
        std::vector<uint64_t> at;
        end.m_onDeliver = [&](const std::string&) { at.push_back(clock.NowWide()); };
        end.OnDatagram(PieceBytes(14, 0, "a"));
        ASSERT_EQ(1u, at.size());
        uint64_t t0 = clock.NowWide();
        end.OnDatagram(PieceBytes(14, 2, "c"));
        clock.Advance(2000);
        ASSERT_EQ(2u, at.size());
        EXPECT_GE(at[1] - t0, 500u);
        EXPECT_LE(at[1] - t0, 800u);
        uint64_t t1 = clock.NowWide();
        end.OnDatagram(PieceBytes(14, 5, "f"));
        clock.Advance(2000);
        ASSERT_EQ(3u, at.size());
        EXPECT_GE(at[2] - t1, 1000u);
        EXPECT_LE(at[2] - t1, 1300u);
        EXPECT_EQ(3u, end.m_chRecv.GetMissNum());
        // Pieces of another channel are not mixed in.
        end.OnDatagram(PieceBytes(14, 6, "x", 2));
        clock.Advance(2000);
        EXPECT_EQ(3u, at.size());
        // Switched off with pieces held: they go first, in order.
        std::vector<std::string> got;
        end.m_onDeliver = [&](const std::string& m) { got.push_back(m); };
        end.OnDatagram(PieceBytes(14, 9, "j"));
        end.OnDatagram(PieceBytes(14, 8, "i"));
        end.m_chRecv.SetOrdered(false);
        EXPECT_EQ((std::vector<std::string>{"i", "j"}), got);
    }
    // Unordered: at once, a duplicate dropped, a gap no longer asked for after 10 s.
    {
        CSimEnd end(0);
        end.m_checkOrder = false;
        std::vector<std::string> out;
        end.m_out = [&](const std::string& d) { out.push_back(d); };
        end.OnDatagram(PieceBytes(14, 0, "a"));
        end.OnDatagram(PieceBytes(14, 2, "c"));
        end.OnDatagram(PieceBytes(14, 2, "c"));
        EXPECT_EQ(2u, end.m_delivered);
        EXPECT_EQ(1u, end.m_chRecv.GetRepeatNum());
        clock.Advance(400);
        end.OnDatagram(PieceBytes(14, 3, "d"));
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(Hex(NackBytes({1}, 1)), Hex(out.back()));
        clock.Advance(10000);
        out.clear();
        end.OnDatagram(PieceBytes(14, 4, "e"));
        for (const std::string& d : out) EXPECT_NE(TP_PDU_NACK, static_cast<uint8_t>(d[0]));
        EXPECT_EQ(5u, end.m_chRecv.GetCallbackSeq());
    }
    // The send table: a NACK older than 512 numbers sends nothing.
    {
        CSimEnd end(0);
        std::vector<std::string> out;
        end.m_out = [&](const std::string& d) { out.push_back(d); };
        for (int i = 0; i < 600; ++i) {
            std::string p = "p" + std::to_string(i);
            CDataPackage pkg(static_cast<uint32_t>(p.size()), p.data(), CDataPackage::DONT_DELETE,
                             static_cast<uint32_t>(p.size()));
            end.m_chSend.SendPiece(pkg, 0, 1);
        }
        clock.Advance(200);
        out.clear();
        end.OnDatagram(NackBytes({10}, 1));
        EXPECT_TRUE(out.empty());
        end.OnDatagram(NackBytes({590}, 1));
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ(PieceBytes(14, 590, "p590"), out[0]);
    }
}
