// Byte layouts of every PDU: encode against hand-written hex, decode back to the fields.
#include <gtest/gtest.h>

#include "tp/pdu/tppdu.h"
#include "tptestkit.h"

using namespace tptest;

namespace {

// Runs an encoder on an empty package with room for inSize bytes and returns the whole chain as
// one string. The size has to cover what is written: a connection request for "ab" needs 1 + 1 + 2
// = 4.
std::string Encoded(const std::function<void(CDataPackage&)>& inEncode, uint32_t inSize) {
    CDataPackage pkg(inSize, nullptr, 0, 0);
    inEncode(pkg);
    return pkg.FlattenPackage();
}

// A package positioned behind the type byte, as a receiver hands it to DecodeFixLength.
struct CBehindType {
    // The bytes are a member declared before the package, so they are there before it is built and
    // outlive it.
    explicit CBehindType(const std::string& inHex) : m_bytes(Unhex(inHex)) {
        m_pkg.reset(NewPackage(m_bytes));
        m_pkg->AdvancePackageReadPtr(1);
    }
    // The package is given back through DestroyPackage; release() keeps the unique_ptr from
    // deleting it as well.
    ~CBehindType() { m_pkg.release()->DestroyPackage(); }
    std::string m_bytes;
    std::unique_ptr<CDataPackage> m_pkg;
};

}  // namespace

TEST(TPPdu, FixedLengthTable) {
    // The index is the type byte and the length counts that byte: type 4 has 2 (type, one-byte
    // length) and type 15 has 12. The loop includes TP_PDU_TYPE_MAX, so a new type needs its entry
    // here.
    const uint32_t expected[] = {2, 5, 5, 1, 2, 5, 5, 5, 7, 11, 3, 7, 9, 9, 8, 12};
    for (int t = 0; t <= TP_PDU_TYPE_MAX; ++t)
        EXPECT_EQ(expected[t], g_tpPduFixLength[t]) << "type " << t;
}

TEST(TPPdu, EncodeMatchesHexAndDecodesBack) {
    struct CRow {
        const char* name;
        std::function<std::string()> encode;
        const char* hex;
    };
    std::string payload255(255, 'a');
    std::string payload256(256, 'b');
    std::vector<uint32_t> seqs300;
    for (uint32_t i = 0; i < 300; ++i) seqs300.push_back(i + 1);
    std::vector<uint32_t> seqs255(seqs300.begin(), seqs300.begin() + 255);
    // Numbers go out lowest byte first: 20004 is 0x4E24 and appears as 24 4E 00 00.
    const CRow rows[] = {
        {"empty group id",
         [] { return Encoded([](CDataPackage& p) { CTPPduConnReq("").Encode(p); }, 2); }, "00 00"},
        {"group id",
         [] { return Encoded([](CDataPackage& p) { CTPPduConnReq("ab").Encode(p); }, 4); },
         "00 02 61 62"},
        {"conn resp",
         [] { return Encoded([](CDataPackage& p) { CTPPduConnResp(0).Encode(p); }, 5); },
         "01 00 00 00 00"},
        {"disconn",
         [] { return Encoded([](CDataPackage& p) { CTPPduDisconnReq(20004).Encode(p); }, 5); },
         "02 24 4E 00 00"},
        {"keepalive",
         [] { return Encoded([](CDataPackage& p) { CTPPduKeepalive().Encode(p); }, 1); }, "03"},
        {"rtt request",
         [] { return Encoded([](CDataPackage& p) { CTPPduRTT(0x01020304u).Encode(p); }, 5); },
         "06 04 03 02 01"},
        {"rtt2 reply",
         [] {
             // The nine bytes are the type, four of tick (7) and four of byte count (0x10000, so
             // 00 00 01 00).
             return Encoded(
                 [](CDataPackage& p) { CTPPduRTT2(7, 0x10000, TP_PDU_RTT2_RESP).Encode(p); }, 9);
         },
         "0D 07 00 00 00 00 00 01 00"},
        {"ack flag 1",
         [] {
             // The 5 passed in comes out as 01, so the wire carries it as a yes or no and not as a
             // number.
             return Encoded([](CDataPackage& p) { CTPPduNACK(0x11223344u, 5, 1).Encode(p); }, 7);
         },
         "0B 01 44 33 22 11 01"},
        {"ack flag 0",
         [] { return Encoded([](CDataPackage& p) { CTPPduNACK(2, 0, 0).Encode(p); }, 7); },
         "0B 00 02 00 00 00 00"},
    };
    for (const CRow& row : rows) EXPECT_EQ(row.hex, Hex(row.encode())) << row.name;

    // Data: 255 bytes type 4, 256 bytes type 5 (payload chained, not copied into the header).
    CDataPackage p255(255, payload255.data(), CDataPackage::DONT_DELETE, 255);
    // 255 is the largest length that fits the single length byte of type 4; one byte more needs
    // type 5 with its four-byte length, where 256 reads 00 01 00 00.
    CTPPduData d255(&p255, 255);
    CDataPackage h255(2, nullptr, 0, 0);
    d255.Encode(h255);
    EXPECT_EQ("04 FF", Hex(h255.FlattenPackage().substr(0, 2)));
    // The package length covers the chain: 2 header bytes and 255 of payload.
    EXPECT_EQ(257u, h255.GetPackageLength());
    // Encode hung a package for the payload behind the header, and the test has to destroy that
    // one itself.
    h255.GetNext()->DestroyPackage();
    CDataPackage p256(256, payload256.data(), CDataPackage::DONT_DELETE, 256);
    CTPPduData d256(&p256, 256);
    CDataPackage h256(5, nullptr, 0, 0);
    d256.Encode(h256);
    EXPECT_EQ("05 00 01 00 00", Hex(h256.FlattenPackage().substr(0, 5)));
    EXPECT_EQ(payload256, h256.FlattenPackage().substr(5));
    h256.GetNext()->DestroyPackage();

    // NACK of 300 numbers keeps the last 255; of 255 keeps all.
    CTPPduNACK n300(seqs300, 0, 1);
    CDataPackage b300(n300.GetEncodedLength(), nullptr, 0, 0);
    n300.Encode(b300);
    std::string e300 = b300.FlattenPackage();
    // Type, flag and count take 3 bytes and each number 4, so 3 + 1020 = 1023.
    ASSERT_EQ(3u + 4 * 255, e300.size());
    EXPECT_EQ("0A 00 FF 2E 00 00 00", Hex(e300.substr(0, 7)));    // 46 = 300 - 255 + 1
    EXPECT_EQ("2C 01 00 00", Hex(e300.substr(e300.size() - 4)));  // 300
    // Exactly at the limit nothing is dropped: the first number is 1 and the last 255.
    CTPPduNACK n255(seqs255, 1, 0);
    CDataPackage b255(n255.GetEncodedLength(), nullptr, 0, 0);
    n255.Encode(b255);
    std::string e255 = b255.FlattenPackage();
    EXPECT_EQ("0A 01 FF 01 00 00 00", Hex(e255.substr(0, 7)));
    EXPECT_EQ("FF 00 00 00", Hex(e255.substr(e255.size() - 4)));
}

TEST(TPPdu, DecodeGivesTheFields) {
    {
        CBehindType in("00 00");
        CTPPduConnReq pdu;
        pdu.DecodeFixLength(*in.m_pkg);
        EXPECT_EQ(0, pdu.GetIdLength());
        // An empty id leaves nothing to read after the fixed part.
        EXPECT_EQ(0u, in.m_pkg->GetPackageLength());
    }
    {
        CBehindType in("05 00 01 00 00");
        // The type byte has been skipped already, so the constructor is told the type. It decides
        // the width of the length field: four bytes here, one for TP_PDU_DATA below.
        CTPPduData pdu(TP_PDU_LARGE_DATA);
        pdu.DecodeFixLength(*in.m_pkg);
        EXPECT_EQ(256u, pdu.GetLength());
    }
    {
        CBehindType in("04 FF");
        CTPPduData pdu(TP_PDU_DATA);
        pdu.DecodeFixLength(*in.m_pkg);
        EXPECT_EQ(255u, pdu.GetLength());
    }
    {
        // An RTT request decoded and re-encoded as the reply echoes the tick unchanged.
        CBehindType in("06 78 56 34 12");
        CTPPduRTT pdu(TP_PDU_RTT_REQ);
        pdu.DecodeFixLength(*in.m_pkg);
        // Only the type changes between request and reply, so 06 becomes 07 and the four tick
        // bytes must come back in the same order.
        pdu.SetType(TP_PDU_RTT_RESP);
        EXPECT_EQ("07 78 56 34 12", Hex(Encoded([&](CDataPackage& p) { pdu.Encode(p); }, 5)));
    }
    {
        CBehindType in("0B 01 44 33 22 11 01");
        CTPPduNACK pdu(TP_PDU_ACK);
        pdu.DecodeFixLength(*in.m_pkg);
        EXPECT_EQ(1, pdu.GetChannelFlag());
        EXPECT_EQ(0x11223344u, pdu.GetSeq());
        EXPECT_EQ(1, pdu.GetAckOnly());
    }
    {
        CBehindType in("0A 00 02 05 00 00 00 06 00 00 00");
        CTPPduNACK pdu(TP_PDU_NACK);
        // Decoding takes two steps: the fixed part gives the flag and the count, and DecodeOther
        // then reads that many four-byte numbers, here 5 and 6.
        pdu.DecodeFixLength(*in.m_pkg);
        ASSERT_EQ(2, pdu.GetCount());
        pdu.DecodeOther(*in.m_pkg);
        EXPECT_EQ((std::vector<uint32_t>{5, 6}), *pdu.GetSeqs());
    }
    {
        CBehindType in("0F 09 00 00 00 03 00 01 20 00 00 00 41 42 43");
        CTPPduRUDPChannelDataSplitFirst pdu;
        pdu.DecodeFixLength(*in.m_pkg);
        EXPECT_EQ(9u, pdu.GetSeq());
        EXPECT_EQ(3, pdu.GetPieceLength());
        EXPECT_EQ(1, pdu.GetChannel());
        EXPECT_EQ(32u, pdu.GetTotalLength());
        // Of the 14 bytes behind the type the fixed part takes 11 (sequence 4, piece length 2,
        // channel 1, total 4). The 3 bytes of the piece stay in the package for the caller.
        EXPECT_EQ(3u, in.m_pkg->GetPackageLength());
    }
    {
        CBehindType in("0D 07 00 00 00 00 00 01 00");
        CTPPduRTT2 pdu(TP_PDU_RTT2_RESP);
        pdu.DecodeFixLength(*in.m_pkg);
        EXPECT_EQ(7u, pdu.GetTick());
        EXPECT_EQ(0x10000u, pdu.GetBytes());
    }
}

TEST(TPPdu, PiecesCarryTheirFixedPartThenThePiece) {
    std::string bytes = "xyz";
    CDataPackage piece(3, bytes.data(), CDataPackage::DONT_DELETE, 3);
    CTPPduRUDPDataSplitFirst first(1361, 0x0A0B0C0D, piece);
    // The room is for the fixed part alone, 1 + 4 + 2 + 4 = 11 bytes, as the piece is chained
    // behind it. The total 1361 is 0x551, written 51 05 00 00.
    CDataPackage out(11, nullptr, 0, 0);
    first.Encode(out);
    EXPECT_EQ("09 0D 0C 0B 0A 03 00 51 05 00 00 78 79 7A", Hex(out.FlattenPackage()));
    out.GetNext()->DestroyPackage();
    // The same piece is encoded a second time, so the first Encode must have left it whole. This
    // header has a channel byte and no total, which makes 8 bytes.
    CTPPduRUDPChannelData channel(5, 1, piece, TP_PDU_CHANNEL_DATA);
    CDataPackage out2(8, nullptr, 0, 0);
    channel.Encode(out2);
    EXPECT_EQ("0E 05 00 00 00 03 00 01 78 79 7A", Hex(out2.FlattenPackage()));
    out2.GetNext()->DestroyPackage();
}
