#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "net/http/httpapi.h"
#include "net/http/websockettransport.h"
#include "net_test_support.h"
#include "support/logcapture.h"
#include "ws_test_support.h"

namespace {
// The start of a one-shot peer on port argv[1]: the first request's connection `c` and the
// accept key `acc` its upgrade calls for.
constexpr const char* kUpgradedPeer = R"(import socket, sys, base64, hashlib
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(4)
while True:  # the first connection may be a readiness probe that sends nothing
    c, _ = s.accept(); req = b""
    while b"\r\n\r\n" not in req:
        d = c.recv(4096)
        if not d: break
        req += d
    if b"\r\n\r\n" in req: break
key = [l.split(b":", 1)[1].strip() for l in req.split(b"\r\n") if l.lower().startswith(b"sec-websocket-key:")][0]
acc = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
)";

using wstest::Bytes;
using wstest::CWrap;
using CClientSink = wstest::CRecSink;

class WebSocketClient : public nettest::CNetTest {
protected:
    void TearDown() override {
        ws = nullptr;
        CNetTest::TearDown();
    }
    RvResult Open(const std::string& url) {
        ITransport* t = nullptr;
        RvResult rv = CHttpManager::Instance()->WSClient(t, url, 0);
        if (RV_FAILED(rv))
            return rv;
        ws = t;
        t->ReleaseReference();
        ws->OpenWithSink(&sink);
        return RV_OK;
    }
    RvResult Send(const Bytes& text) {
        CWrap w(text);
        return ws->SendData(w.pkg);
    }
    // Sends and waits for the echo.
    void Echo(const Bytes& text) {
        const size_t before = sink.messages.size();
        ASSERT_EQ(RV_OK, Send(text));
        ASSERT_TRUE(mxtest::PumpUntil(
            [&] { return sink.messages.size() > before || sink.disconnects; }, 10000));
        ASSERT_EQ(0, sink.disconnects) << sink.reason;
        EXPECT_TRUE(sink.messages.back() == text) << sink.messages.back().size();
    }
    // Talks to the echo server at `url`: short and fragmented messages, then 5 s of its pings.
    void Converse(const std::string& url) {
        ASSERT_EQ(RV_OK, Open(url));
        EXPECT_EQ(RV_ERROR_PARTIAL_DATA, Send("early"));  // no channel before the handshake
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.sends || sink.disconnects; }, 10000));
        ASSERT_EQ(1, sink.sends) << sink.reason;
        Echo("hello");
        Echo(Bytes(40000, 'f'));
        mxtest::PumpUntil([&] { return sink.disconnects > 0; }, 5000);
        ASSERT_EQ(0, sink.disconnects) << sink.reason;
        Echo("after the pings");
        EXPECT_EQ(RV_OK, ws->Disconnect(1000));
        mxtest::PumpUntil([] { return false; }, 300);
        EXPECT_EQ(0, sink.disconnects);
        EXPECT_EQ(CWebSocketTransport::ST_CLOSED_REMOTE,
                  static_cast<CWebSocketTransport*>(ws.Get())->GetState());
    }

    CSmartPointer<ITransport> ws;
    CClientSink sink;
};
}  // namespace

TEST_F(WebSocketClient, PythonServerDirect) {
    wstest::CScriptPeer server;
    ASSERT_TRUE(server.StartServer(true));
    Converse("ws://127.0.0.1:" + std::to_string(server.Port()) + "/morvex_websocket");
}

TEST_F(WebSocketClient, NodeServerDirect) {
    wstest::CScriptPeer server;
    ASSERT_TRUE(server.StartServer(false));
    Converse("ws://127.0.0.1:" + std::to_string(server.Port()) + "/morvex_websocket");
}

TEST_F(WebSocketClient, PythonServerThroughNginx) {
    wstest::CScriptPeer server;
    ASSERT_TRUE(server.StartServer(true));
    mxtest::CNginx nginx;
    ASSERT_TRUE(nginx.Start(server.Dir(), wstest::NginxWsLocation(server.Port())));
    Converse("ws://127.0.0.1:" + std::to_string(nginx.Port()) + "/ws");
}

TEST_F(WebSocketClient, NodeServerThroughNginx) {
    wstest::CScriptPeer server;
    ASSERT_TRUE(server.StartServer(false));
    mxtest::CNginx nginx;
    ASSERT_TRUE(nginx.Start(server.Dir(), wstest::NginxWsLocation(server.Port())));
    Converse("ws://127.0.0.1:" + std::to_string(nginx.Port()) + "/ws");
}

TEST_F(WebSocketClient, RefusedUrls) {
    for (const char* url :
         {"http://127.0.0.1/x", "wss://127.0.0.1/x", "WS://127.0.0.1/x", "ws://"}) {
        EXPECT_EQ(RV_ERROR_FAILURE, Open(url)) << url;
        EXPECT_EQ(nullptr, ws.Get());
    }
}

// Answers that are not a proper upgrade fail the handshake with 10001; token case does not matter.
TEST_F(WebSocketClient, HandshakeAnswersTable) {
    struct {
        const char* name;
        Bytes head;  // the peer's answer, before its accept key
        bool opens;
    } cases[] = {
        {"proper",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n", true},
        {"tokens in other case",
         "HTTP/1.1 101 OK\r\nUpgrade: WebSocket\r\nConnection: keep-alive, upgrade\r\n", true},
        {"wrong accept",
         "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nX-Bad: 1\r\n", false},
        {"status 200",
         "HTTP/1.1 200 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nContent-Length: 0\r\n",
         false},
        {"no upgrade token", "HTTP/1.1 101 OK\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n", false},
        {"no connection token", "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: close\r\n",
         false},
    };
    // A one-shot peer: reads the request, answers with the computed accept key (unless the
    // case says X-Bad), then a text frame right behind the head.
    const std::string script = std::string(kUpgradedPeer) + R"(head = open(sys.argv[2], "rb").read()
if b"X-Bad" in head: acc = b"AAAA" + acc[4:]
c.sendall(head + b"Sec-WebSocket-Accept: " + acc + b"\r\n\r\n" + b"\x81\x02hi")
c.recv(4096)
)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wstest::CScriptPeer peer;
        const int port = mxtest::FreePort();
        const std::string dir = mxtest::TempDir("wshead");
        std::ofstream(dir + "/head") << c.head;
        ASSERT_TRUE(
            peer.Start("/usr/bin/python3", script.c_str(), {std::to_string(port), dir + "/head"}));
        ASSERT_TRUE(mxtest::WaitForPort(port, 10000));
        ws = nullptr;
        sink = CClientSink();
        ASSERT_EQ(RV_OK, Open("ws://127.0.0.1:" + std::to_string(port) + "/x"));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.sends || sink.disconnects; }, 10000));
        if (c.opens) {
            EXPECT_EQ(1, sink.sends);
            // The frame that came behind the 101 in the same piece is not lost.
            ASSERT_TRUE(mxtest::PumpUntil([&] { return !sink.messages.empty(); }, 5000));
            EXPECT_EQ("hi", sink.messages[0]);
        } else {
            EXPECT_EQ(1, sink.disconnects);
            EXPECT_EQ(10001, sink.reason);
        }
        std::system(("rm -rf '" + dir + "'").c_str());
    }
}

// A server that floods the channel (pings while it reads nothing, one-byte fragments of one
// message, short texts) gets only what the socket buffers and one pause's read-ahead take:
// frames are handled a bounded number per turn and reading waits meanwhile, so nothing piles
// up between the network thread and ours. The peer counts what it managed to send.
TEST_F(WebSocketClient, FloodsWaitInThePeersSocket) {
    const std::string script = std::string(kUpgradedPeer) + R"(import threading, time
mode, count = sys.argv[2], sys.argv[3]
c.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          b"Sec-WebSocket-Accept: " + acc + b"\r\n\r\n")
unit = {"pings": b"\x89\x00", "fragments": b"\x00\x01a", "texts": b"\x81\x02hi"}[mode]
chunk = unit * (65536 // len(unit))
sent = [0]
def note():
    while True:
        open(count + ".tmp", "w").write(str(sent[0])); __import__("os").replace(count + ".tmp", count)
        time.sleep(0.1)
threading.Thread(target=note, daemon=True).start()
if mode == "fragments": c.sendall(b"\x01\x01a")
try:
    while True:
        c.sendall(chunk); sent[0] += len(chunk)
except OSError:
    pass
time.sleep(30)
)";
    constexpr long long kMostHeld = 64ll << 20;  // socket buffers and a pause's read-ahead
    for (const char* mode : {"pings", "fragments", "texts"}) {
        SCOPED_TRACE(mode);
        wstest::CScriptPeer peer;
        const int port = mxtest::FreePort();
        const std::string count = mxtest::TempDir("wsflood") + "/sent";
        ASSERT_TRUE(
            peer.Start("/usr/bin/python3", script.c_str(), {std::to_string(port), mode, count}));
        ASSERT_TRUE(mxtest::WaitForPort(port, 10000));
        ws = nullptr;
        sink = CClientSink();
        ASSERT_EQ(RV_OK, Open("ws://127.0.0.1:" + std::to_string(port) + "/x"));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.sends || sink.disconnects; }, 10000));
        ASSERT_EQ(1, sink.sends);
        mxtest::PumpUntil([] { return false; }, 2000);
        const long long sent = std::atoll(wstest::ReadFile(count).c_str());
        EXPECT_GT(sent, 0);
        EXPECT_LT(sent, kMostHeld);
        EXPECT_EQ(0, sink.disconnects) << sink.reason;
        if (std::string(mode) == "texts") {
            EXPECT_FALSE(sink.messages.empty());  // still read, a turn at a time
        }
        ws->Disconnect(1000);
        ws = nullptr;
    }
}
