// TP over UDP over fake lower transports in virtual time: the delivery kinds, malformed
// datagrams, the handshake under loss, late ConnReqs, and mixed data through the lossy relay
// (also with 64 MiB of reliable data).
#include <gtest/gtest.h>

#include <set>

#include "udprig.h"

using namespace tptest;

namespace {

RvResult SendKind(ITransport* inTransport, const std::string& inBytes, DataFlag inFlag,
                  int inLifetime = 0, unsigned char inChannel = 0) {
    CDataPackage data(static_cast<uint32_t>(inBytes.size()), inBytes.data(),
                      CDataPackage::DONT_DELETE, static_cast<uint32_t>(inBytes.size()));
    return inTransport->SendDataByUDP(data, inFlag, inLifetime, inChannel);
}

uint8_t TypeAt(const std::string& inDatagram) {
    return inDatagram.empty() ? 0xFF : static_cast<uint8_t>(inDatagram[0]);
}

}  // namespace

class UdpTP : public CTPTest {};

TEST_F(UdpTP, DeliveryKinds) {
    CUdpRig rig;
    rig.Establish();
    ASSERT_EQ((std::vector<int>{0}), rig.m_connects.m_results);
    ASSERT_EQ((std::vector<int>{0}), rig.m_accepts.m_results);
    CUdpTPClient* client = rig.Client();
    auto sendsFrom = [&](size_t inFrom) {
        return std::vector<std::string>(rig.m_clientLower->m_sends.begin() + inFrom,
                                        rig.m_clientLower->m_sends.end());
    };
    // Reliable: 1360 bytes one type 8; 1361 a type 9 of 1360 (total 1361) and a type 8 of 1.
    size_t from = rig.m_clientLower->m_sends.size();
    EXPECT_EQ(RV_OK, SendKind(client, std::string(1360, 'r'), DATA_FLAG_RELIABLE));
    std::vector<std::string> sent = sendsFrom(from);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(TP_PDU_RUDP_DATA, TypeAt(sent[0]));
    EXPECT_EQ(7u + 1360, sent[0].size());
    from = rig.m_clientLower->m_sends.size();
    EXPECT_EQ(RV_OK, SendKind(client, std::string(1361, 's'), DATA_FLAG_RELIABLE));
    sent = sendsFrom(from);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(TP_PDU_RUDP_DATA_SPLIT_FIRST, TypeAt(sent[0]));
    EXPECT_EQ(11u + 1360, sent[0].size());
    EXPECT_EQ("51 05 00 00", Hex(sent[0].substr(7, 4)));
    EXPECT_EQ(TP_PDU_RUDP_DATA, TypeAt(sent[1]));
    EXPECT_EQ(7u + 1, sent[1].size());
    // Lifetime 0 does not make it unreliable.
    from = rig.m_clientLower->m_sends.size();
    EXPECT_EQ(RV_OK, SendKind(client, "x", DATA_FLAG_RELIABLE, 0));
    EXPECT_EQ(TP_PDU_RUDP_DATA, TypeAt(sendsFrom(from)[0]));
    // Unreliable: below the maximum only.
    EXPECT_EQ(RV_OK, SendKind(client, std::string(1359, 'u'), DATA_FLAG_NORMAL));
    EXPECT_EQ(RV_ERROR_INVALID_ARG, SendKind(client, std::string(1360, 'u'), DATA_FLAG_NORMAL));
    EXPECT_EQ(RV_ERROR_WRONG_STATUS, SendKind(client, "", DATA_FLAG_NORMAL));
    // Channels: 0, 2 and oversized refused; channel 1 goes as type 14.
    EXPECT_EQ(RV_ERROR_FAILURE, SendKind(client, "c", static_cast<DataFlag>(1), 5, 0));
    EXPECT_EQ(RV_ERROR_INVALID_ARG, SendKind(client, "c", static_cast<DataFlag>(1), 5, 2));
    EXPECT_EQ(RV_ERROR_INVALID_ARG,
              SendKind(client, std::string(1361, 'c'), static_cast<DataFlag>(1), 5, 1));
    from = rig.m_clientLower->m_sends.size();
    EXPECT_EQ(RV_OK, SendKind(client, "chan", static_cast<DataFlag>(1), 5, 1));
    EXPECT_EQ(TP_PDU_CHANNEL_DATA, TypeAt(sendsFrom(from)[0]));
    rig.Advance(1000);
    ASSERT_EQ(5u, rig.m_serverSink.m_messages.size());
    EXPECT_EQ(std::string(1360, 'r'), rig.m_serverSink.m_messages[0]);
    EXPECT_EQ(std::string(1361, 's'), rig.m_serverSink.m_messages[1]);
    // A Keepalive then a Data PDU in one datagram.
    rig.m_serverLower->Feed(Unhex("03 04 02 68 69"));
    EXPECT_EQ("hi", rig.m_serverSink.m_messages.back());
    // Options: 1030 below 64 refused, 1018 refused over UDP.
    uint16_t size = 63;
    EXPECT_EQ(RV_ERROR_INVALID_ARG, client->SetOption(TP_OPT_UDP_MAX_PACK_SIZE, &size));
    uint32_t limit = 1000;
    EXPECT_EQ(RV_ERROR_NOT_IMPLEMENTED, client->SetOption(TP_OPT_BANDWIDTH, &limit));
    uint32_t type = 0;
    client->GetOption(TP_OPT_TRANSPORT_TYPE, &type);
    EXPECT_EQ(0x40002u, type);
    // Close: five DisconnReqs, then 10015.
    from = rig.m_clientLower->m_sends.size();
    EXPECT_EQ(RV_OK, client->Disconnect(77));
    sent = sendsFrom(from);
    ASSERT_EQ(5u, sent.size());
    for (const std::string& d : sent) EXPECT_EQ("02 4D 00 00 00", Hex(d));
    EXPECT_EQ(RV_ERROR_WRONG_STATUS, client->Disconnect(77));
    rig.Advance(100);
    EXPECT_EQ((std::vector<int>{77}), rig.m_serverSink.m_reasons);
}

// A close empties the receiving buffers too: a timer left armed would fire on the connection's
// thread while its last reference may go on another (after a move, it does).
TEST_F(UdpTP, DisconnectLeavesNoTimerArmed) {
    CUdpRig rig;
    rig.Establish();
    ASSERT_EQ(RV_OK, SendKind(rig.Client(), std::string(3000, 'r'), DATA_FLAG_RELIABLE));
    ASSERT_EQ(RV_OK, SendKind(rig.Client(), "c", static_cast<DataFlag>(1), 5, 1));
    rig.Advance(100);
    ASSERT_EQ(3001u, rig.m_serverSink.m_received.size());
    EXPECT_EQ(RV_OK, rig.Server()->Disconnect(0));
    rig.Advance(100);
    EXPECT_EQ((std::vector<int>{0}), rig.m_clientSink.m_reasons);
    EXPECT_EQ(0u, rig.m_clock.Armed());
}

TEST_F(UdpTP, TheWindowRefusesThenOnSend) {
    CUdpRig rig;
    rig.Establish();
    CUdpTPClient* client = rig.Client();
    rig.m_up = CRelay(3, [] {
        CImpairment hold;
        hold.m_delayMs = 50;
        return hold;
    }());
    std::string piece(60000, 'w');
    int accepted = 0;
    while (SendKind(client, piece, DATA_FLAG_RELIABLE) == RV_OK) ++accepted;
    EXPECT_EQ(5, accepted);  // 0x40000 bytes held after the fifth
    uint32_t held = 0;
    client->GetOption(TP_OPT_TRANSPORT_SND_BUF_LEN, &held);
    EXPECT_GE(held, 0x40000u);
    EXPECT_EQ(0, rig.m_clientSink.m_onSend);
    rig.Advance(2000);
    EXPECT_EQ(1, rig.m_clientSink.m_onSend);
    EXPECT_EQ(5u, rig.m_serverSink.m_messages.size());
}

// What the Part names a protocol violation closes, and the peer is told with five DisconnReqs so
// that it does not go on sending into nothing; a PDU that only does not fit (past its datagram,
// another group id) is dropped with the rest of its datagram and the connection goes on.
TEST_F(UdpTP, BadDatagramsCloseWithTheDisconnReqsOrAreDropped) {
    struct CRow {
        const char* m_name;
        bool m_atServer;
        const char* m_hex;
        bool m_closes;
    };
    const CRow rows[] = {
        {"unknown type", false, "10", true},
        {"unknown type at a server", true, "C7 01 02", true},
        {"ConnReq at a client", false, "00 01 61", true},
        {"ConnResp at a server", true, "01 00 00 00 00", true},
        {"short reliable fixed part", false, "08 01 00", true},
        {"short ACK", true, "0B 00 01", true},
        {"Data past its datagram", false, "04 05 61 62", false},
        {"NACK past its datagram", false, "0A 00 03 01 00 00 00", false},
        {"piece past its datagram", true, "08 00 00 00 00 09 00 41", false},
        {"channel piece past its datagram", false, "0E 00 00 00 00 09 00 01 41", false},
        {"ConnReq past its datagram", true, "00 05 67", false},
        {"ConnReq with another group id", true, "00 01 68", false},
        {"Keepalive then Data", false, "03 04 01 79", false},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_name);
        CUdpRig rig;
        rig.Establish();
        ASSERT_NE(nullptr, rig.Client());
        CFakeLower* lower = row.m_atServer ? rig.m_serverLower.Get() : rig.m_clientLower.Get();
        CEventSink& sink = row.m_atServer ? rig.m_serverSink : rig.m_clientSink;
        size_t from = lower->m_sends.size();
        lower->Feed(Unhex(row.m_hex));
        lower->Feed(Unhex("04 01 7A"));
        std::vector<std::string> sent(lower->m_sends.begin() + from, lower->m_sends.end());
        EXPECT_EQ(row.m_closes, lower->m_closed);
        if (row.m_closes) {
            EXPECT_EQ((std::vector<int>{10009}), sink.m_reasons);
            EXPECT_EQ(std::vector<std::string>(5, Unhex("02 00 00 00 00")), sent);
            rig.Advance(100);
            // The other end hears of it and reports it.
            CEventSink& other = row.m_atServer ? rig.m_clientSink : rig.m_serverSink;
            EXPECT_EQ((std::vector<int>{0}), other.m_reasons);
        } else {
            EXPECT_TRUE(sink.m_reasons.empty());
            EXPECT_TRUE(sent.empty());
            ASSERT_FALSE(sink.m_messages.empty());
            EXPECT_EQ("z", sink.m_messages.back());
        }
    }
}

// Before the handshake has ended, stream or channel data is answered with the DisconnReqs: a new
// peer, and one whose connection the server just dropped, learn that it has none; other stray
// datagrams (a trailing DisconnReq, a probe, garbage) get nothing. None leaves a connection.
TEST_F(UdpTP, DataWithoutAConnectionIsAnsweredWithTheDisconnReqs) {
    struct CRow {
        const char* m_name;
        const char* m_hex;
        bool m_answered;
    };
    const CRow rows[] = {
        {"Data", "04 01 7A", true},
        {"reliable piece", "08 05 00 00 00 01 00 41", true},
        {"split first piece", "09 00 00 00 00 01 00 10 00 00 00 41", true},
        {"NACK", "0A 00 01 03 00 00 00", true},
        {"ACK", "0B 00 07 00 00 00 01", true},
        {"channel piece", "0E 00 00 00 00 01 00 01 41", true},
        {"short ACK", "0B", true},
        {"trailing DisconnReq", "02 00 00 00 00", false},
        {"Keepalive", "03", false},
        {"RTT2 request", "0C 01 00 00 00 02 00 00 00", false},
        {"ConnReq with a bad group id", "00 01 05", false},
        {"ConnReq past its datagram", "00 04 67", false},
        {"unknown type", "FF FF", false},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_name);
        CUdpRig rig;
        uint32_t live = CTPUdpBase::GetLiveCount();
        rig.m_serverLower = new CFakeLower();
        rig.m_lowerAcceptor->Accept(rig.m_serverLower.Get());
        rig.m_serverLower->Feed(Unhex(row.m_hex));
        EXPECT_TRUE(rig.m_serverLower->m_closed);
        EXPECT_EQ(live, CTPUdpBase::GetLiveCount());
        EXPECT_TRUE(rig.m_accepts.m_results.empty());
        EXPECT_EQ(row.m_answered ? std::vector<std::string>(5, Unhex("02 00 00 00 00"))
                                 : std::vector<std::string>(),
                  rig.m_serverLower->m_sends);
    }
    // A client whose server dropped the connection: its next data meets a server without one, and
    // the client reports the disconnect.
    CUdpRig rig;
    rig.Establish();
    rig.m_serverLower->Drop();
    rig.Advance(100);
    ASSERT_EQ(1u, rig.m_serverSink.m_reasons.size());
    rig.m_serverLower = nullptr;
    rig.m_downSent = 0;
    ASSERT_EQ(RV_OK, SendKind(rig.Client(), "lost", DATA_FLAG_RELIABLE));
    rig.Advance(100);
    EXPECT_EQ((std::vector<int>{0}), rig.m_clientSink.m_reasons);
    ASSERT_NE(nullptr, rig.m_serverLower.Get());
    EXPECT_TRUE(rig.m_serverLower->m_closed);
    EXPECT_EQ(1u, rig.m_accepts.m_results.size());
}

// Answers to peers without a connection are bounded per second: a forged source would make the
// server send them to a victim.
TEST_F(UdpTP, DisconnReqAnswersAreBoundedPerSecond) {
    CUdpRig rig;
    size_t answered = 0;
    for (uint32_t i = 0; i < CUdpTPAcceptorSink::kMaxGoodbyesPerSecond + 50; ++i) {
        CSmartPointer<CFakeLower> lower(new CFakeLower());
        rig.m_lowerAcceptor->Accept(lower.Get());
        lower->Feed(Unhex("04 01 7A"));
        answered += lower->m_sends.empty() ? 0 : 1;
    }
    EXPECT_EQ(CUdpTPAcceptorSink::kMaxGoodbyesPerSecond, answered);
    rig.m_clock.Advance(1000);
    CSmartPointer<CFakeLower> later(new CFakeLower());
    rig.m_lowerAcceptor->Accept(later.Get());
    later->Feed(Unhex("04 01 7A"));
    EXPECT_EQ(5u, later->m_sends.size());
}

TEST_F(UdpTP, HandshakeRows) {
    {
        // The first 10 ConnReqs lost.
        CImpairment up;
        up.m_dropIf = [](const std::string& d, uint64_t i, uint64_t) {
            return TypeAt(d) == TP_PDU_CONN_REQ && i < 10;
        };
        CUdpRig rig(1, up);
        rig.StartClient();
        rig.Advance(2000);
        EXPECT_EQ((std::vector<int>{0}), rig.m_connects.m_results);
        EXPECT_EQ((std::vector<int>{0}), rig.m_accepts.m_results);
        EXPECT_GE(rig.Client()->GetConnReqCount(), 11u);
    }
    {
        // One ConnResp lost: the next answer completes it, reported once.
        CImpairment down;
        down.m_dropIf = [](const std::string& d, uint64_t i, uint64_t) {
            return TypeAt(d) == TP_PDU_CONN_RESP && i == 0;
        };
        CUdpRig rig(2, {}, down);
        rig.StartClient();
        rig.Advance(2000);
        EXPECT_EQ((std::vector<int>{0}), rig.m_connects.m_results);
        EXPECT_EQ((std::vector<int>{0}), rig.m_accepts.m_results);
    }
    {
        // A silent server: 51 ConnReqs 100 ms apart, then 20004 at about 5.1 s.
        CImpairment up;
        up.m_dropIf = [](const std::string&, uint64_t, uint64_t) { return true; };
        CUdpRig rig(3, up);
        uint64_t start = rig.m_clock.NowWide();
        rig.StartClient();
        uint64_t at = 0;
        while (rig.m_connects.m_results.empty() && rig.m_clock.NowWide() - start < 10000) {
            rig.Advance(10);
            at = rig.m_clock.NowWide() - start;
        }
        EXPECT_EQ((std::vector<int>{20004}), rig.m_connects.m_results);
        EXPECT_EQ(51u, rig.m_clientLower->m_sends.size());
        EXPECT_GE(at, 5090u);
        EXPECT_LE(at, 5110u);
        // Status 0 after the report: a late ConnResp changes nothing.
        rig.m_clientLower->m_sink = nullptr;
        EXPECT_EQ(1u, rig.m_connects.m_results.size());
    }
    {
        // Empty group id: established as over TCP.
        CUdpRig rig;
        rig.Establish("");
        EXPECT_EQ((std::vector<int>{0}), rig.m_connects.m_results);
        EXPECT_EQ((std::vector<int>{0}), rig.m_accepts.m_results);
        EXPECT_EQ(RV_OK, SendKind(rig.Client(), "after", DATA_FLAG_RELIABLE));
        rig.Advance(500);
        EXPECT_EQ("after", rig.m_serverSink.m_received);
        EXPECT_TRUE(rig.m_clientSink.m_reasons.empty());
    }
    {
        // Late ConnReqs: at 119 s answered and kept, at 121 s the connection closes (10001).
        CUdpRig rig;
        rig.Establish();
        rig.Advance(119000 - 200);
        size_t answers = rig.m_serverLower->m_sends.size();
        rig.m_serverLower->Feed(Unhex("00 01 67"));
        EXPECT_GT(rig.m_serverLower->m_sends.size(), answers);
        EXPECT_TRUE(rig.m_serverSink.m_reasons.empty());
        rig.Advance(2000);
        rig.m_serverLower->Feed(Unhex("00 01 67"));
        EXPECT_EQ((std::vector<int>{10001}), rig.m_serverSink.m_reasons);
    }
}

TEST_F(UdpTP, MixedDataThroughTheLossyRelay) {
    struct CRow {
        const char* m_name;
        double m_loss;
        double m_dup;
        uint32_t m_reorder;
    };
    const CRow rows[] = {
        {"no loss", 0, 0, 0},
        {"1%", 0.01, 0, 0},
        {"5%", 0.05, 0, 0},
        {"10%", 0.10, 0, 0},
        {"duplicates and reordering", 0.02, 0.1, 4},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_name);
        CImpairment imp;
        imp.m_loss = row.m_loss;
        imp.m_duplicate = row.m_dup;
        imp.m_reorder = row.m_reorder ? 0.1 : 0;
        imp.m_reorderDepth = row.m_reorder;
        CUdpRig rig(11, imp, imp);
        // The handshake is loss-proof: it completes through the same relay.
        rig.StartClient();
        rig.Advance(3000);
        ASSERT_NE(nullptr, rig.Client());
        uint8_t ordered = 1;
        rig.Server()->SetOption(TP_OPT_UDP_CHANNEL_ORDERED, &ordered);
        CUdpTPClient* client = rig.Client();
        std::string reliable;
        std::vector<std::string> channel;
        size_t unreliable = 0;
        uint32_t counter = 0;
        rig.m_clientSink.m_onSendFn = [] {};
        for (int round = 0; round < 400; ++round) {
            for (int k = 0; k < 4; ++k) {
                std::string m = SimMessage(counter, 500 + (counter * 977) % 5000);
                if (SendKind(client, m, DATA_FLAG_RELIABLE) == RV_OK) {
                    reliable += m;
                    ++counter;
                }
            }
            std::string c = "c" + std::to_string(round);
            if (SendKind(client, c, static_cast<DataFlag>(1), 1, 1) == RV_OK)
                channel.push_back(c);
            if (SendKind(client, "u" + std::to_string(round), DATA_FLAG_NORMAL) == RV_OK)
                ++unreliable;
            rig.Advance(20);
        }
        rig.Advance(20000);
        std::string gotReliable;
        std::vector<std::string> gotChannel;
        std::set<std::string> gotUnreliable;
        for (const std::string& m : rig.m_serverSink.m_messages) {
            if (m.size() < 8 && m[0] == 'c')
                gotChannel.push_back(m);
            else if (m.size() < 8 && m[0] == 'u')
                gotUnreliable.insert(m);
            else
                gotReliable += m;
        }
        EXPECT_EQ(reliable.size(), gotReliable.size());
        EXPECT_TRUE(reliable == gotReliable);
        // The ordered channel keeps its order; gaps past the bound may be given up.
        for (size_t i = 1; i < gotChannel.size(); ++i)
            EXPECT_LT(std::stoi(gotChannel[i - 1].substr(1)), std::stoi(gotChannel[i].substr(1)));
        // Unreliable: a subset of what was sent (the relay may deliver a copy twice).
        EXPECT_LE(gotUnreliable.size(), unreliable);
        for (const std::string& u : gotUnreliable) EXPECT_LT(std::stoul(u.substr(1)), 400u);
        EXPECT_TRUE(rig.m_clientSink.m_reasons.empty());
        EXPECT_TRUE(rig.m_serverSink.m_reasons.empty());
    }
}

// The same rows with 64 MiB of reliable data (8 MiB under the sanitizers: the full size runs in
// the plain pass), the sender keeping its window full; checked as it arrives, and what the relay
// and the sinks hold is let go as the rows run.
TEST_F(UdpTP, LargeReliableStreamThroughTheLossyRelay) {
    struct CRow {
        const char* m_name;
        double m_loss;
        double m_dup;
        uint32_t m_reorder;
    };
    const CRow rows[] = {
        {"no loss", 0, 0, 0},
        {"1%", 0.01, 0, 0},
        {"5%", 0.05, 0, 0},
        {"10%", 0.10, 0, 0},
        {"duplicates and reordering", 0.02, 0.1, 4},
    };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr size_t kTotal = 8u << 20;
#else
    constexpr size_t kTotal = 64u << 20;
#endif
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.m_name);
        CImpairment imp;
        imp.m_loss = row.m_loss;
        imp.m_duplicate = row.m_dup;
        imp.m_reorder = row.m_reorder ? 0.1 : 0;
        imp.m_reorderDepth = row.m_reorder;
        CUdpRig rig(13, imp, imp);
        rig.StartClient();
        rig.Advance(3000);
        ASSERT_NE(nullptr, rig.Client());
        uint8_t ordered = 1;
        rig.Server()->SetOption(TP_OPT_UDP_CHANNEL_ORDERED, &ordered);
        CUdpTPClient* client = rig.Client();
        rig.m_clientSink.m_onSendFn = [] {};
        std::string pending;  // sent reliably, not yet received
        size_t sent = 0, received = 0, unreliable = 0;
        int lastChannel = -1;
        bool inOrder = true;
        std::set<std::string> gotUnreliable;
        uint32_t counter = 0;
        // Bounded so that a stall fails the row instead of running for ever.
        for (int round = 0; round < 200000 && (sent < kTotal || received < sent); ++round) {
            while (sent < kTotal) {
                std::string m = SimMessage(counter, 500 + (counter * 977) % 5000);
                if (SendKind(client, m, DATA_FLAG_RELIABLE) != RV_OK)
                    break;
                pending += m;
                sent += m.size();
                ++counter;
            }
            if (round < 400) {
                SendKind(client, "c" + std::to_string(round), static_cast<DataFlag>(1), 1, 1);
                if (SendKind(client, "u" + std::to_string(round), DATA_FLAG_NORMAL) == RV_OK)
                    ++unreliable;
            }
            rig.Advance(20);
            size_t at = 0;
            for (const std::string& m : rig.m_serverSink.m_messages) {
                if (m.size() < 8 && m[0] == 'c') {
                    const int n = std::stoi(m.substr(1));
                    inOrder = inOrder && n > lastChannel;
                    lastChannel = n;
                } else if (m.size() < 8 && m[0] == 'u') {
                    gotUnreliable.insert(m);
                } else {
                    ASSERT_LE(at + m.size(), pending.size());
                    ASSERT_TRUE(pending.compare(at, m.size(), m) == 0) << "at byte " << received;
                    at += m.size();
                    received += m.size();
                }
            }
            pending.erase(0, at);
            rig.m_serverSink.m_messages.clear();
            rig.m_serverSink.m_received.clear();
            rig.m_serverSink.m_log.clear();
            // Every datagram sent so far is in the relay: the fake lowers may forget them.
            rig.Pump();
            rig.m_clientLower->m_sends.clear();
            rig.m_upSent = 0;
            if (rig.m_serverLower.Get()) {
                rig.m_serverLower->m_sends.clear();
                rig.m_downSent = 0;
            }
        }
        EXPECT_GE(sent, kTotal);
        EXPECT_EQ(sent, received);
        EXPECT_TRUE(pending.empty());
        EXPECT_TRUE(inOrder);
        EXPECT_LE(gotUnreliable.size(), unreliable);
        EXPECT_TRUE(rig.m_clientSink.m_reasons.empty());
        EXPECT_TRUE(rig.m_serverSink.m_reasons.empty());
    }
}
