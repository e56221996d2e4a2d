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
    int paused = 0;  // reading paused by TP_OPT_TRANSPORT_RECV_PAUSE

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
    RvResult SetOption(unsigned int cmd, void* arg) override {
        if (cmd == TP_OPT_TRANSPORT_RECV_PAUSE)
            paused = *static_cast<int*>(arg);
        return RV_OK;
    }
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
    // On a fresh channel: what `wire` hands up, what goes back, and how the channel ends
    // (-1: still open).
    void RunCase(const Bytes& wire, const std::vector<Bytes>& messages,
                 const std::vector<CDecoded>& answer, int disconnect) {
        Reset();
        Feed(wire);
        EXPECT_EQ(messages, sink.messages);
        EXPECT_EQ(answer, Sent());
        EXPECT_EQ(disconnect == -1 ? 0 : 1, sink.disconnects);
        if (disconnect != -1) {
            EXPECT_EQ(disconnect, sink.reason);
        }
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
        RunCase(c.wire, c.messages, c.answer, c.disconnect);
    }
}

// What RFC 6455 asks a server to refuse: unmasked frames and reserved opcodes close with 1002,
// text that is not UTF-8 (whole, across fragments, or cut short at the end) with 1007.
TEST_F(WebSocketTransport, RefusedAsAServer) {
    const auto closes = [](int code) {
        return std::vector<CDecoded>{{8, true, false, CloseBody(code)}};
    };
    struct {
        const char* name;
        Bytes wire;
        std::vector<Bytes> messages;
        int disconnect;                     // -1: still open
        std::vector<CDecoded> answer = {};  // of a channel left open
    } cases[] = {
        {"unmasked text", Frame(1, "hi", true, false), {}, 1002},
        {"unmasked ping", Frame(9, "", true, false), {}, 1002},
        {"unmasked continuation", Frame(1, "a", false) + Frame(0, "b", true, false), {}, 1002},
        {"opcode 3", Frame(3, "x"), {}, 1002},
        {"opcode 7", Frame(7, ""), {}, 1002},
        {"opcode 0xB", Frame(0xB, "x"), {}, 1002},
        {"opcode 0xF", Frame(0xF, ""), {}, 1002},
        {"overlong slash", Frame(1, "\xC0\xAF"), {}, 1007},
        {"surrogate", Frame(1, "a\xED\xA0\x80"), {}, 1007},
        {"past U+10FFFF", Frame(1, "\xF4\x90\x80\x80"), {}, 1007},
        {"cut at the end", Frame(1, "\xE2\x82"), {}, 1007},
        {"cut at the end of fragments", Frame(1, "a", false) + Frame(0, "\xE2\x82"), {}, 1007},
        {"bad first fragment, before the rest", Frame(1, "\xFF", false), {}, 1007},
        {"character across fragments",
         Frame(1, "\xE2\x82", false) + Frame(9, "p") + Frame(0, "\xAC"),
         {"\xE2\x82\xAC"},
         -1,
         {{10, true, false, "p"}}},
        {"four-byte character", Frame(1, "\xF0\x9F\x98\x80"), {"\xF0\x9F\x98\x80"}, -1},
        {"binary is not text", Frame(2, "\xC0\xAF"), {"\xC0\xAF"}, -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunCase(c.wire, c.messages, c.disconnect == -1 ? c.answer : closes(c.disconnect),
                c.disconnect);
    }
}

// A client's channel keeps taking what servers send: unmasked frames, any opcode.
TEST_F(WebSocketTransport, ClientRoleKeepsItsRules) {
    CSmartPointer<CWebSocketTransport> client(new CWebSocketTransport());
    EXPECT_EQ(CWebSocketTransport::ST_CONNECTING, client->GetState());
    CFakeLower* raw = new CFakeLower();
    CSmartPointer<ITransport> keep(raw);
    CRecSink csink;
    client->OpenWithSink(&csink);
    client->OnUpgrade(RV_OK, raw);
    CWrap w(Frame(1, "\xC0\xAF", true, false) + Frame(3, "r", true, false));
    raw->sink->OnReceive(w.pkg, raw);
    EXPECT_EQ((std::vector<Bytes>{"\xC0\xAF", "r"}), csink.messages);
    EXPECT_EQ(0, csink.disconnects);
    client->Disconnect(1000);
}

// A message sent as 100,000 one-byte fragments is delivered once, joined in order, held in a
// few blocks rather than one per fragment; its frames are handled a bounded number per turn,
// the lower transport's reading paused meanwhile.
TEST_F(WebSocketTransport, ManySmallFragments) {
    struct CBlockSink : CRecSink {
        int blocks = 0;
        void OnReceive(CDataPackage& data, ITransport* t) override {
            for (const CDataPackage* b = &data; b; b = b->GetNext()) ++blocks;
            CRecSink::OnReceive(data, t);
        }
    } counted;
    ws->OpenWithSink(&counted);
    constexpr int kFragments = 100000;
    Bytes expect, wire;
    for (int i = 0; i < kFragments; ++i) {
        const Bytes c(1, static_cast<char>('a' + i % 26));
        expect += c;
        wire += Frame(i == 0 ? 2 : 0, c, i == kFragments - 1);
    }
    for (size_t at = 0; at < wire.size(); at += 65536) Feed(wire.substr(at, 65536));
    EXPECT_TRUE(counted.messages.empty());
    EXPECT_EQ(1, lower->paused);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !counted.messages.empty(); }, 10000));
    EXPECT_EQ(0, lower->paused);
    ASSERT_EQ(1u, counted.messages.size());
    EXPECT_EQ(expect, counted.messages[0]);
    EXPECT_LE(counted.blocks, kFragments / static_cast<int>(CPackageTail::kCopyBlock) + 2);
    EXPECT_EQ(0, counted.disconnects);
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

// A peer that pings while our sends wait (it does not read) gets one pong, for its latest ping,
// once they drained: its pings cannot grow the backlog.
TEST_F(WebSocketTransport, PingsWhileBlockedGetOnePong) {
    lower->room = 10;
    EXPECT_EQ(RV_OK, Send(Bytes(100, 'a')));
    Bytes pings;
    for (int i = 0; i < 1000; ++i) pings += Frame(9, "p" + std::to_string(i));
    Feed(pings);
    lower->Drain();
    EXPECT_EQ((std::vector<CDecoded>{{1, true, false, Bytes(100, 'a')}, {10, true, false, "p999"}}),
              Sent());
    Feed(Frame(9, "now"));  // nothing waits: answered at once
    EXPECT_EQ((std::vector<CDecoded>{{10, true, false, "now"}}), Sent());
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
