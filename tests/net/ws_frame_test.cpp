#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "net/http/websocketframe.h"
#include "support/logcapture.h"
#include "ws_test_support.h"

namespace {
using wstest::Bytes;
using wstest::CWrap;
using wstest::Hex;

Bytes Payload(size_t n) {
    Bytes s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return s;
}

Bytes EncodeFrame(unsigned char opcode, bool mask, const Bytes& payload, bool fin) {
    CWrap w(payload);
    CWebSocketFrame f(opcode, mask ? 1 : 0, payload.empty() ? nullptr : &w.pkg, fin ? 1 : 0);
    CDataPackage* out = nullptr;
    EXPECT_EQ(RV_OK, f.Encode(out));
    EXPECT_EQ(nullptr, f.GetPayload());
    Bytes s = out->FlattenPackage();
    out->DestroyPackage();
    return s;
}

Bytes PayloadOf(const CWebSocketFrame& f) {
    return f.GetPayload() ? f.GetPayload()->FlattenPackage() : Bytes();
}
}  // namespace

// The examples of the protocol's own text decode to what it says they hold.
TEST(WebSocketFrame, DecodesPublishedExamples) {
    const Bytes p256 = Payload(256), p64k = Payload(65536);
    Bytes len16 = Hex({0x82, 0x7E, 0x01, 0x00}) + p256;
    Bytes len64 = Hex({0x82, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}) + p64k;
    struct {
        Bytes wire;
        unsigned char opcode;
        bool fin, mask;
        Bytes payload;
    } cases[] = {
        {Hex({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}), 1, true, false, "Hello"},
        {Hex({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}), 1, true, true,
         "Hello"},
        {Hex({0x01, 0x03, 0x48, 0x65, 0x6c}), 1, false, false, "Hel"},
        {Hex({0x80, 0x02, 0x6c, 0x6f}), 0, true, false, "lo"},
        {Hex({0x89, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}), 9, true, false, "Hello"},
        {Hex({0x8a, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}), 10, true, true,
         "Hello"},
        {Hex({0x88, 0x00}), 8, true, false, ""},
        {len16, 2, true, false, p256},
        {len64, 2, true, false, p64k},
    };
    for (const auto& c : cases) {
        CWebSocketFrame f;
        CWrap w(c.wire);
        ASSERT_EQ(RV_OK, f.Decode(w.pkg)) << int(c.opcode);
        EXPECT_EQ(c.opcode, f.GetOpcode());
        EXPECT_EQ(c.fin, f.IsFin());
        EXPECT_EQ(c.mask, f.IsMask());
        EXPECT_EQ(c.payload.size(), f.GetPayloadLen());
        EXPECT_EQ(c.payload, PayloadOf(f));
        EXPECT_EQ(RV_ERROR_PARTIAL_DATA, f.Continue());
    }
}

// Length forms at their edges, masked and not; the output decodes back to the same frame.
TEST(WebSocketFrame, EncodesEveryLengthFormAndRoundTrips) {
    struct {
        size_t len;
        size_t headerLen;  // without the key
        int len7;
    } cases[] = {{0, 2, 0},       {1, 2, 1},        {125, 2, 125},   {126, 4, 126},
                 {65535, 4, 126}, {65536, 10, 127}, {70001, 10, 127}};
    for (const auto& c : cases) {
        for (bool mask : {false, true}) {
            SCOPED_TRACE(testing::Message() << "len=" << c.len << " mask=" << mask);
            const Bytes payload = Payload(c.len);
            const Bytes wire = EncodeFrame(CWebSocketFrame::OP_BINARY, mask, payload, true);
            const size_t head = c.headerLen + (mask ? 4 : 0);
            ASSERT_EQ(head + c.len, wire.size());
            EXPECT_EQ(0x82, static_cast<unsigned char>(wire[0]));
            EXPECT_EQ((mask ? 0x80 : 0) | c.len7, static_cast<unsigned char>(wire[1]));
            if (c.len7 == 127) {  // the upper four length bytes are written as 0
                EXPECT_EQ(Bytes(4, '\0'), wire.substr(2, 4));
            }
            if (!mask) {
                EXPECT_EQ(payload, wire.substr(head));
            } else if (c.len >= 4) {
                EXPECT_NE(payload.substr(0, 4), wire.substr(head, 4));
            }

            CWebSocketFrame f;
            CWrap w(wire);
            ASSERT_EQ(RV_OK, f.Decode(w.pkg));
            EXPECT_EQ(mask, f.IsMask());
            EXPECT_EQ(payload, PayloadOf(f));
        }
    }
}

TEST(WebSocketFrame, MaskingKeysAreFreshPerFrame) {
    std::set<Bytes> keys;
    for (int i = 0; i < 8; ++i) {
        const Bytes wire = EncodeFrame(CWebSocketFrame::OP_TEXT, true, "x", true);
        keys.insert(wire.substr(2, 4));
    }
    EXPECT_GT(keys.size(), 1u);
    const Bytes empty = EncodeFrame(CWebSocketFrame::OP_PING, true, "", true);
    EXPECT_EQ(6u, empty.size());
    EXPECT_EQ(Hex({0x89, 0x80}), empty.substr(0, 2));
}

// Frames cut at every byte wait for their rest; several in one piece come out one by one.
TEST(WebSocketFrame, DecodesAcrossPiecesAndSeveralInOnePiece) {
    const Bytes a = EncodeFrame(CWebSocketFrame::OP_TEXT, true, Payload(300), true);
    const Bytes b = EncodeFrame(CWebSocketFrame::OP_PING, false, "", true);
    const Bytes c = EncodeFrame(CWebSocketFrame::OP_BINARY, false, "abc", true);
    const Bytes all = a + b + c;

    // Byte by byte: only the last byte of each frame completes it.
    CWebSocketFrame f;
    std::vector<std::pair<int, Bytes>> got;
    for (size_t i = 0; i < all.size(); ++i) {
        CWrap w(all.substr(i, 1));
        RvResult rv = f.Decode(w.pkg);
        while (rv == RV_OK) {
            got.emplace_back(f.GetOpcode(), PayloadOf(f));
            EXPECT_TRUE(i + 1 == a.size() || i + 1 == a.size() + b.size() || i + 1 == all.size())
                << i;
            rv = f.Continue();
        }
        ASSERT_EQ(RV_ERROR_PARTIAL_DATA, rv);
    }
    const std::vector<std::pair<int, Bytes>> want = {{1, Payload(300)}, {9, ""}, {2, "abc"}};
    EXPECT_EQ(want, got);

    // All in one piece, taken one after another through Continue.
    CWebSocketFrame g;
    CWrap w(all);
    got.clear();
    for (RvResult rv = g.Decode(w.pkg); rv == RV_OK; rv = g.Continue())
        got.emplace_back(g.GetOpcode(), PayloadOf(g));
    EXPECT_EQ(want, got);

    // A whole frame left without Continue (its user stopped inside its handling): the next
    // Decode starts with the next frame, the first one's payload freed, not read again.
    CWebSocketFrame h;
    CWrap first(a), rest(b + c);
    ASSERT_EQ(RV_OK, h.Decode(first.pkg));
    ASSERT_EQ(RV_OK, h.Decode(rest.pkg));
    EXPECT_EQ(CWebSocketFrame::OP_PING, h.GetOpcode());
    ASSERT_EQ(RV_OK, h.Continue());
    EXPECT_EQ("abc", PayloadOf(h));
}

TEST(WebSocketFrame, ProtocolErrors) {
    struct {
        Bytes wire;
        RvResult rv;
        const char* log;
    } cases[] = {
        {Hex({0xC1, 0x01, 'x'}), 1002, nullptr},  // RSV1
        {Hex({0xA1, 0x01, 'x'}), 1002, nullptr},  // RSV2
        {Hex({0x91, 0x01, 'x'}), 1002, nullptr},  // RSV3
        {Hex({0x89, 0x7E, 0x00, 0x7E}) + Payload(126), 1002,
         "illegal control frame longer than 125 bytes"},
        {Hex({0x09, 0x00}), 1002, "Control frames must not be fragmented."},
        {Hex({0x08, 0x00}), 1002, "Control frames must not be fragmented."},
        // Above the cap: refused at the length, before any payload arrives.
        {Hex({0x82, 0x7F, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x01}), 1009, "payload too big"},
        {Hex({0x82, 0x7F, 0, 0, 0, 0x01, 0, 0, 0, 0}), 1009, "payload too big"},
        {Hex({0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0}), 1002, "payload too big"},
    };
    for (const auto& c : cases) {
        CWebSocketFrame f;
        CWrap w(c.wire);
        RvResult rv = 0;
        const std::string log = mxtest::Logged([&] { rv = f.Decode(w.pkg); });
        EXPECT_EQ(c.rv, rv);
        if (c.log) {
            EXPECT_NE(std::string::npos, log.find(c.log)) << log;
        }
    }
    // Exactly at the cap the frame is accepted and waits for its bytes.
    CWebSocketFrame f;
    CWrap w(Hex({0x82, 0x7F, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, f.Decode(w.pkg));
}

// A 40,000-byte message cut into three frames, sent in arbitrary pieces, joins back whole.
TEST(WebSocketFrame, FragmentedMessageReassembles) {
    const Bytes msg = Payload(40000);
    const size_t kPiece = 16364;
    Bytes wire;
    for (size_t off = 0; off < msg.size(); off += kPiece) {
        const bool last = off + kPiece >= msg.size();
        wire += EncodeFrame(off == 0 ? CWebSocketFrame::OP_TEXT : CWebSocketFrame::OP_CONTINUATION,
                            true, msg.substr(off, kPiece), last);
    }
    std::mt19937 rng(7);
    CWebSocketFrame f;
    Bytes joined;
    std::vector<int> ops;
    bool fin = false;
    for (size_t off = 0; off < wire.size();) {
        const size_t n = std::min<size_t>(wire.size() - off, 1 + rng() % 5000);
        CWrap w(wire.substr(off, n));
        off += n;
        for (RvResult rv = f.Decode(w.pkg); rv == RV_OK; rv = f.Continue()) {
            ops.push_back(f.GetOpcode() | (f.IsFin() ? 0x80 : 0));
            joined += PayloadOf(f);
            fin = f.IsFin();
        }
    }
    EXPECT_TRUE(fin);
    EXPECT_EQ((std::vector<int>{0x01, 0x00, 0x80}), ops);
    EXPECT_TRUE(msg == joined) << joined.size();
}

TEST(WebSocketFrame, CloseFramesAndReasons) {
    CWebSocketFrame f(CWebSocketFrame::OP_TEXT, 0, nullptr, 1);
    f.SetClose(1001, "bye");
    CDataPackage* out = nullptr;
    ASSERT_EQ(RV_OK, f.Encode(out));
    EXPECT_EQ(Hex({0x88, 0x05, 0x03, 0xE9}) + "bye", out->FlattenPackage());
    out->DestroyPackage();

    EXPECT_STREQ("Normal connection closure", CWebSocketFrame::GetReason(1000));
    EXPECT_STREQ("Message too big", CWebSocketFrame::GetReason(1009));
    EXPECT_STREQ("TLS Handshake Failed", CWebSocketFrame::GetReason(1015));
    for (int code : {1012, 1013, 1014, 999}) {
        const char* text = nullptr;
        const std::string log = mxtest::Logged([&] { text = CWebSocketFrame::GetReason(code); });
        EXPECT_STREQ("", text);
        EXPECT_TRUE(mxtest::HasAssert(log, "FALSE")) << code;
    }
}

// A frame arriving one byte per segment decodes once, whole, and is held in a few blocks rather
// than one per byte (masked as a client sends it, and unmasked as a server does).
TEST(WebSocketFrame, OneBytePerSegment) {
    const Bytes payload = Payload(70000);
    for (bool mask : {true, false}) {
        SCOPED_TRACE(mask);
        const Bytes wire = EncodeFrame(2, mask, payload, true) + EncodeFrame(1, mask, "next", true);
        CWebSocketFrame f;
        size_t i = 0;
        RvResult rv = RV_ERROR_PARTIAL_DATA;
        for (; i < wire.size() && rv == RV_ERROR_PARTIAL_DATA; ++i) {
            CWrap w(wire.substr(i, 1));
            rv = f.Decode(w.pkg);
        }
        ASSERT_EQ(RV_OK, rv);
        EXPECT_EQ(wire.size() - (mask ? 10 : 6), i);  // the frame's last byte completed it
        EXPECT_EQ(payload, PayloadOf(f));
        int blocks = 0;
        for (const CDataPackage* b = f.GetPayload(); b; b = b->GetNext()) ++blocks;
        EXPECT_LE(blocks, 70000 / static_cast<int>(CPackageTail::kCopyBlock) + 2);
        EXPECT_EQ(RV_ERROR_PARTIAL_DATA, f.Continue());
        for (; i < wire.size(); ++i) {
            CWrap w(wire.substr(i, 1));
            rv = f.Decode(w.pkg);
        }
        ASSERT_EQ(RV_OK, rv);
        EXPECT_EQ("next", PayloadOf(f));
    }
}
