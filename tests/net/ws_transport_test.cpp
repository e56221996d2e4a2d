#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/util/util.h"
#include "net/http/websocketframe.h"
#include "net/http/websockettransport.h"
#include "net_test_support.h"
#include "support/logcapture.h"
#include "ws_test_support.h"

namespace {
using wstest::Bytes;
using wstest::CRecSink;
using wstest::CWrap;
using wstest::Hex;

// A lower transport in memory: records what goes down, takes at most `room` bytes per send
// (then 10013 until the test calls Drain).
struct CFakeLower : ITransport, CReferenceControlT<CSingleThreadMutexWrapper> {
    ITransportSink* sink = nullptr;
    Bytes sent;
    uint32_t room = UINT32_MAX;
    bool blocked = false;
    int disconnects = 0;

    uint32_t AddReference() override { return CReferenceControlT::AddReference(); }
    uint32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }
    RvResult OpenWithSink(ITransportSink* s) override {
        sink = s;
        return RV_OK;
    }
    ITransportSink* GetSink() const override { return sink; }
    RvResult SendData(CDataPackage& data) override {
        if (blocked)
            return RV_ERROR_PARTIAL_DATA;
        const uint32_t len = data.GetPackageLength();
        const uint32_t n = std::min(len, room);
        Bytes piece(n, '\0');
        data.Read(&piece[0], n);
        sent += piece;
        if (n == len)
            return RV_OK;
        blocked = true;
        return RV_ERROR_PARTIAL_DATA;
    }
    RvResult SetOption(unsigned int, void*) override { return RV_OK; }
    RvResult GetOption(unsigned int, void*) override { return RV_ERROR_INVALID_ARG; }
    RvResult Disconnect(int) override {
        ++disconnects;
        return RV_OK;
    }
    void Drain() {
        blocked = false;
        room = UINT32_MAX;
        sink->OnSend(this);
    }
};

// Frames as a peer client sends them (masked) or a peer server (unmasked).
Bytes Frame(unsigned char op, const Bytes& payload, bool fin = true, bool mask = true) {
    CWrap w(payload);
    CWebSocketFrame f(op, mask ? 1 : 0, payload.empty() ? nullptr : &w.pkg, fin ? 1 : 0);
    CDataPackage* out = nullptr;
    f.Encode(out);
    Bytes s = out->FlattenPackage();
    out->DestroyPackage();
    return s;
}

struct CDecoded {
    int op;
    bool fin, mask;
    Bytes payload;
    bool operator==(const CDecoded& o) const {
        return op == o.op && fin == o.fin && mask == o.mask && payload == o.payload;
    }
};
std::ostream& operator<<(std::ostream& os, const CDecoded& d) {
    return os << "{op=" << d.op << " fin=" << d.fin << " mask=" << d.mask
              << " len=" << d.payload.size() << "}";
}

std::vector<CDecoded> Decode(const Bytes& wire) {
    std::vector<CDecoded> out;
    CWebSocketFrame f;
    CWrap w(wire);
    for (RvResult rv = f.Decode(w.pkg); rv == RV_OK; rv = f.Continue())
        out.push_back({f.GetOpcode(), f.IsFin(), f.IsMask(),
                       f.GetPayload() ? f.GetPayload()->FlattenPackage() : ""});
    return out;
}

Bytes CloseBody(int code) {
    return Hex({code >> 8, code & 0xFF});
}

class WebSocketTransport : public nettest::CNetTest {
protected:
    void SetUp() override {
        CNetTest::SetUp();
        Reset();
    }
    void TearDown() override {
        ws = nullptr;
        keepLower = nullptr;
        CNetTest::TearDown();
    }
    // A fresh server channel over a fresh lower transport (the old ones go at the tear-down).
    void Reset() {
        lower = new CFakeLower();
        keepLower = lower;
        ws = new CWebSocketTransport(lower, "c=1", "");
        sink = CRecSink();
        ws->OpenWithSink(&sink);
    }
    void Feed(const Bytes& wire) {
        CWrap w(wire);
        lower->sink->OnReceive(w.pkg, lower);
    }
    RvResult Send(const Bytes& text) {
        CWrap w(text);
        return ws->SendData(w.pkg);
    }
    std::vector<CDecoded> Sent() {
        auto d = Decode(lower->sent);
        lower->sent.clear();
        return d;
    }

    CFakeLower* lower = nullptr;
    CSmartPointer<ITransport> keepLower;
    CSmartPointer<CWebSocketTransport> ws;
    CRecSink sink;
};
}  // namespace

// What arrives from the peer and what goes back, one case per row.
TEST_F(WebSocketTransport, ReceivedFramesTable) {
    const Bytes big(70000, 'b');
    struct {
        const char* name;
        Bytes wire;
        std::vector<Bytes> messages;
        std::vector<CDecoded> answer;
        int disconnect;  // -1: still open
    } cases[] = {
        {"text", Frame(1, "hi"), {"hi"}, {}, -1},
        {"binary 64-bit length", Frame(2, big), {big}, {}, -1},
        {"three fragments in one piece",
         Frame(1, "a", false) + Frame(0, "b", false) + Frame(0, "c"),
         {"abc"},
         {},
         -1},
        {"empty last fragment", Frame(1, "ab", false) + Frame(0, ""), {"ab"}, {}, -1},
        {"ping answered with its payload",
         Frame(9, "k1") + Frame(1, "x"),
         {"x"},
         {{10, true, false, "k1"}},
         -1},
        {"pong not handed up", Frame(10, "zz"), {}, {}, -1},
        {"peer close echoed",
         Frame(8, CloseBody(1001)),
         {},
         {{8, true, false, CloseBody(1001)}},
         0},
        {"peer close with a reserved code",
         Frame(8, CloseBody(1005)),
         {},
         {{8, true, false, CloseBody(1002)}},
         0},
        {"text between fragments",
         Frame(1, "a", false) + Frame(1, "b"),
         {},
         {{8, true, false, CloseBody(1002)}},
         1002},
        {"continuation without a start",
         Frame(0, "a"),
         {},
         {{8, true, false, CloseBody(1002)}},
         1002},
        {"rsv bit", Hex({0xC1, 0x00}), {}, {{8, true, false, CloseBody(1002)}}, 1002},
        {"frame over the cap",
         Hex({0x82, 0x7F, 0, 0, 0, 0, 0x01, 0, 0, 1}),
         {},
         {{8, true, false, CloseBody(1009)}},
         1009},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Feed(c.wire);
        EXPECT_EQ(c.messages, sink.messages);
        EXPECT_EQ(c.answer, Sent());
        EXPECT_EQ(c.disconnect == -1 ? 0 : 1, sink.disconnects);
        if (c.disconnect != -1) {
            EXPECT_EQ(c.disconnect, sink.reason);
        }
    }
}

// Fragments adding up past the cap close with 1009 before the message is whole.
TEST_F(WebSocketTransport, FragmentedMessageOverTheCap) {
    const Bytes piece(4 * 1024 * 1024, 'p');
    Feed(Frame(2, piece, false, true));
    for (int i = 0; i < 3; ++i) Feed(Frame(0, piece, false, true));
    EXPECT_EQ(0, sink.disconnects);
    Feed(Frame(0, "x", false, true));
    EXPECT_EQ(1, sink.disconnects);
    EXPECT_EQ(1009, sink.reason);
    EXPECT_TRUE(sink.messages.empty());
}

// A server never masks; a long message goes out as full pieces and the rest.
TEST_F(WebSocketTransport, SendsPiecesUnmasked) {
    EXPECT_EQ(RV_OK, Send(Bytes(40000, 't')));
    auto frames = Sent();
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ((CDecoded{1, false, false, Bytes(16364, 't')}), frames[0]);
    EXPECT_EQ((CDecoded{0, false, false, Bytes(16364, 't')}), frames[1]);
    EXPECT_EQ((CDecoded{0, true, false, Bytes(7272, 't')}), frames[2]);

    EXPECT_EQ(RV_OK, Send(Bytes(2 * 16364, 'u')));
    frames = Sent();
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ((CDecoded{0, true, false, ""}), frames[2]);

    uint8_t binary = 1;
    EXPECT_EQ(RV_OK, ws->SetOption(WS_OPT_BINARY, &binary));
    EXPECT_EQ(RV_OK, Send("b"));
    EXPECT_EQ((std::vector<CDecoded>{{2, true, false, "b"}}), Sent());

    uint8_t mask = 1;
    EXPECT_EQ(RV_ERROR_INVALID_ARG, ws->SetOption(WS_OPT_MASK, &mask));
}

// 0 when the message was taken, 10013 when nothing was, then OnSend once the backlog drained.
TEST_F(WebSocketTransport, SendBacklogAndOnSend) {
    lower->room = 10;
    EXPECT_EQ(RV_OK, Send(Bytes(100, 'a')));
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, Send("second"));
    EXPECT_EQ(0, sink.sends);
    lower->Drain();
    EXPECT_EQ(1, sink.sends);
    EXPECT_EQ((std::vector<CDecoded>{{1, true, false, Bytes(100, 'a')}}), Sent());
    EXPECT_EQ(RV_OK, Send("third"));
    EXPECT_EQ((std::vector<CDecoded>{{1, true, false, "third"}}), Sent());
    lower->Drain();
    EXPECT_EQ(1, sink.sends);  // nothing was refused, so nothing is owed
}

// Disconnect sends one close frame (1000 for a code no peer may receive) and reports nothing.
TEST_F(WebSocketTransport, DisconnectSendsOneClose) {
    struct {
        int reason;
        int code;
    } cases[] = {{1000, 1000}, {1001, 1001}, {4000, 4000}, {0, 1000},
                 {1005, 1000}, {1006, 1000}, {20001, 1000}};
    for (const auto& c : cases) {
        Reset();
        EXPECT_EQ(RV_OK, ws->Disconnect(c.reason));
        EXPECT_EQ((std::vector<CDecoded>{{8, true, false, CloseBody(c.code)}}), Sent()) << c.reason;
        EXPECT_EQ(RV_OK, ws->Disconnect(c.reason));
        EXPECT_TRUE(Sent().empty());
        Feed(Frame(8, CloseBody(1000)));  // the peer's answer lets the connection go
        EXPECT_EQ(1, lower->disconnects);
        EXPECT_EQ(0, sink.disconnects);
        EXPECT_EQ(RV_ERROR_INVALID_OPERATION, Send("late"));
    }
}

TEST_F(WebSocketTransport, LowerLossReportedOnce) {
    lower->sink->OnDisconnect(20001, lower);
    lower->sink->OnDisconnect(20001, lower);
    EXPECT_EQ(1, sink.disconnects);
    EXPECT_EQ(20001, sink.reason);
}

TEST(WebSocketHandshake, AcceptKeyOfThePublishedExample) {
    EXPECT_EQ("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", CHttpUpgrade::AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="));
}

namespace {
std::atomic<uint32_t> g_fakeTicks{0};
uint32_t FakeTicks() {
    return g_fakeTicks.load();
}
}  // namespace

// The keep-alive check pings a quiet channel and drops a silent peer with 1001 (on a test clock).
TEST_F(WebSocketTransport, KeepAlivePingsThenDropsASilentPeer) {
    g_fakeTicks = 5000;
    SetTickSourceForTest(&FakeTicks);
    Reset();
    uint32_t everySecond = 1;
    ASSERT_EQ(RV_OK, ws->SetOption(WS_OPT_KEEPALIVE, &everySecond));
    mxtest::PumpUntil([&] { return !lower->sent.empty(); }, 1500);
    EXPECT_TRUE(Sent().empty());  // nothing is due yet

    g_fakeTicks += CWebSocketTransport::kPingAfterSendMs;
    EXPECT_TRUE(mxtest::PumpUntil([&] { return !lower->sent.empty(); }, 3000));
    EXPECT_EQ((std::vector<CDecoded>{{9, true, false, ""}}), Sent());
    Feed(Frame(10, ""));  // the peer answers: heard from again

    g_fakeTicks += CWebSocketTransport::kDropAfterRecvMs;
    EXPECT_TRUE(mxtest::PumpUntil([&] { return sink.disconnects > 0; }, 3000));
    EXPECT_EQ(1001, sink.reason);
    EXPECT_EQ((std::vector<CDecoded>{{8, true, false, CloseBody(1001)}}), Sent());
    SetTickSourceForTest(nullptr);
}
