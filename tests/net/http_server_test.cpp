#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/loop/acereactorselect.h"
#include "base/util/util.h"
#include "net/http/httpacceptor.h"
#include "net/http/httpapi.h"
#include "net/http/httpsvr.h"
#include "net/http/websockettransport.h"
#include "net_test_support.h"
#include "support/logcapture.h"
#include "ws_test_support.h"

namespace {
using wstest::Bytes;
using wstest::ReadFile;
using wstest::RunPumping;

// Sends the bytes of argv[2] to 127.0.0.1:argv[1] (then shuts its sending side when argv[3] is
// "shut") and prints what comes back, then "\n--closed" when the server closed, or "\n--open"
// when it stayed silent for a second.
const char* const kRawClient = R"(import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
try:
    s.sendall(open(sys.argv[2], "rb").read())
    if sys.argv[3:] == ["shut"]:
        s.shutdown(socket.SHUT_WR)
except OSError:
    pass  # refused half way: what was answered still counts
s.settimeout(1.0)
out = b""
try:
    while True:
        d = s.recv(65536)
        if not d:
            out += b"\n--closed"; break
        out += d
except socket.timeout:
    out += b"\n--open"
except OSError:
    out += b"\n--closed"
sys.stdout.buffer.write(out)
)";

// The application: a few routes over HTTP, and an echo over WebSocket.
struct CApp : IHttpAcceptorSink, ITransportSink, CTimerWrapperSink {
    // "/stream": ten bytes streamed one every 0.1 s after a head that announces them.
    CSmartPointer<IHttpServer> streaming;
    int streamed = 0;
    CTimerWrapper streamTimer;
    void OnTimer(CTimerWrapper*) override {
        if (streaming.Get())
            Reply(streaming.Get(), "x");
        if (++streamed == 10) {
            streamTimer.Cancel();
            streaming = nullptr;
        }
    }
    std::set<CSmartPointer<IHttpServer>> servers;
    std::vector<CSmartPointer<ITransport>> channels;
    int requests = 0, wsConnects = 0;
    std::vector<std::string> uploads;  // "rv name size" per upload
    Bytes big = Bytes(64 * 1024, 'B');

    void OnHttpServerConnect(IHttpServer* server, CDataPackage* first) override {
        servers.insert(server);
        server->OpenWithSink(this);
        if (first)
            OnReceive(*first, server);
    }
    void OnWebSocketConnect(ITransport* transport) override {
        ++wsConnects;
        channels.push_back(transport);
        transport->OpenWithSink(this);
    }
    void Reply(IHttpServer* server, const Bytes& body) {
        CDataPackage pkg(static_cast<uint32_t>(body.size()), body.data(), CDataPackage::DONT_DELETE,
                         static_cast<uint32_t>(body.size()));
        server->SendData(pkg);
    }
    void OnReceive(CDataPackage& data, ITransport* transport) override {
        auto server = dynamic_cast<IHttpServer*>(transport);
        if (!server) {  // a WebSocket message: echo it
            transport->SendData(data);
            return;
        }
        ++requests;
        std::string method, path;
        server->GetRequestMethod(method);
        server->GetRequestPath(path);
        if (path == "/hello")
            return Reply(server, "Hello, world!");
        if (path == "/missing") {
            server->SetResponseStatus(404, "Not Found");
            return Reply(server, "none");
        }
        if (path == "/big")
            return Reply(server, big);
        if (path == "/stream") {
            uint8_t on = 1;
            server->SetOption(HTTP_OPT_NO_LENGTH, &on);
            server->SetOption(HTTP_OPT_HEAD_ONCE, &on);
            server->SetOrAddResponseHeader("Content-Length", "10");
            CDataPackage none(0, nullptr, 0, 0);
            server->SendData(none);
            streaming = server;
            streamed = 0;
            streamTimer.Schedule(this, CTimeValueWrapper(0, 100000));
            return;
        }
        if (path == "/upload") {
            std::string name, file;
            RvResult rv = server->GetUploadFileInfo(data, "file", name, file);
            uploads.push_back(std::to_string(rv) + " " + name + " " + std::to_string(file.size()));
            return Reply(server, uploads.back());
        }
        if (path == "/peer") {
            CNetAddress peer;
            uint8_t claimed = 0;
            server->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &peer);
            server->GetOption(HTTP_OPT_REAL_IP, &claimed);
            return Reply(server, peer.GetIpDisplayName() + " " + std::to_string(claimed));
        }
        Reply(server, method + " " + path + " " + std::to_string(data.GetPackageLength()) + "\n");
    }
    void OnSend(ITransport*) override {}
    void OnDisconnect(int, ITransport* transport) override {
        if (auto server = dynamic_cast<IHttpServer*>(transport))
            servers.erase(server);
    }
};

class HttpServer : public nettest::CNetTest {
protected:
    void SetUp() override {
        CNetTest::SetUp();
        dir = mxtest::TempDir("httpsvr");
    }
    void TearDown() override {
        if (acceptor.Get())
            acceptor->StopListen(0);
        acceptor = nullptr;
        app.servers.clear();
        app.channels.clear();
        CNetTest::TearDown();
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    void Listen(uint32_t flags = CHttpAcceptor::HOLD_FIRST_REQUEST) {
        IHttpAcceptor* a = nullptr;
        ASSERT_EQ(RV_OK, CHttpManager::Instance()->Server(a, flags, 0));
        acceptor = a;
        a->ReleaseReference();
        port = mxtest::FreePort();
        ASSERT_EQ(RV_OK, acceptor->StartListen(
                             &app, CNetAddress("127.0.0.1", static_cast<unsigned short>(port))));
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    // Runs a tool and gives its output.
    std::string Run(std::vector<std::string> argv, int* status = nullptr) {
        const std::string out = dir + "/out";
        int rc = RunPumping(argv, out);
        if (status)
            *status = rc;
        return ReadFile(out);
    }
    std::string Raw(const Bytes& request, bool shut = false) {
        std::ofstream(dir + "/req", std::ios::binary) << request;
        std::ofstream(dir + "/raw.py") << kRawClient;
        return Run({"/usr/bin/python3", dir + "/raw.py", std::to_string(port), dir + "/req",
                    shut ? "shut" : "keep"});
    }
    // Runs one of the peers below with the port and `args`.
    std::string Peer(const char* script, std::vector<std::string> args) {
        std::ofstream(dir + "/peer.py") << script;
        args.insert(args.begin(), {"/usr/bin/python3", dir + "/peer.py", std::to_string(port)});
        return Run(args);
    }
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }

    CApp app;
    CSmartPointer<IHttpAcceptor> acceptor;
    int port = 0;
    std::string dir;
};
}  // namespace

TEST_F(HttpServer, CurlGetPostAndPipelined) {
    Listen();
    EXPECT_EQ("Hello, world!", Run({"curl", "-s", Url("/hello")}));
    EXPECT_EQ("POST /echo 5\n", Run({"curl", "-s", "--data-binary", "abcde", Url("/echo")}));
    // A chunked body is counted decoded, not refused for lacking a length.
    EXPECT_EQ("POST /echo 7\n", Run({"curl", "-s", "-H", "Transfer-Encoding: chunked",
                                     "--data-binary", "chunked", Url("/echo")}));
    // Several requests on one connection, the second and third sent before the first answer.
    const std::string three = Raw(
        "GET /a HTTP/1.1\r\nHost: x\r\n\r\nPOST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\n"
        "xyzGET /c HTTP/1.1\r\nHost: x\r\n\r\n");
    const size_t a = three.find("GET /a 0"), b = three.find("POST /b 3"),
                 c = three.find("GET /c 0");
    ASSERT_NE(std::string::npos, a) << three;
    ASSERT_NE(std::string::npos, b) << three;
    ASSERT_NE(std::string::npos, c) << three;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_NE(std::string::npos, three.find("\n--open"));
    // A status set for one response does not stay for the next one on the connection.
    const std::string two = Raw("GET /missing HTTP/1.1\r\n\r\nGET /hello HTTP/1.1\r\n\r\n");
    EXPECT_EQ(0u, two.find("HTTP/1.1 404 Not Found\r\n")) << two;
    EXPECT_NE(std::string::npos, two.find("HTTP/1.1 200 OK\r\n")) << two;
    // curl reusing its connection for a list of URLs.
    EXPECT_EQ("GET /1 0\nGET /2 0\nGET /3 0\n",
              Run({"curl", "-s", Url("/1"), Url("/2"), Url("/3")}));
}

namespace {
// argv[2] "drip": sends a request head one byte every 0.1 s; "idle": one whole request, then
// nothing. Prints "closed SECONDS BYTES" once the server closes, or "open BYTES" after 3 s.
const char* const kSlowClient = R"(import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
head = b"GET /hello HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"y" * 100
start = time.time()
if sys.argv[2] == "idle":
    s.sendall(b"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n")
if sys.argv[2] == "steady":  # busy for longer than the time-out, never idle that long
    for n in range(20):
        s.sendall(b"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n")
        time.sleep(0.05)
s.settimeout(0.1)
i, got = 0, b""
while time.time() - start < 3:
    try:
        if sys.argv[2] == "drip" and i < len(head):
            s.send(head[i:i + 1])
            i += 1
        d = s.recv(65536)
        if not d:
            break
        got += d
    except socket.timeout:
        continue
    except OSError:
        break
else:
    print("open %d" % len(got)); sys.exit(0)
print("closed %.2f %d" % (time.time() - start, len(got)))
)";

// Pipelines GETs of a 64 KiB answer without reading any (small socket buffers), until its sends
// make no progress for 2 s; prints the bytes it got to send, then how many seconds a second
// client waits for /hello meanwhile.
const char* const kNonReadingClient = R"(import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
s.connect(("127.0.0.1", int(sys.argv[1])))
s.settimeout(2)
burst = b"GET /big HTTP/1.1\r\nHost: x\r\n\r\n" * 2000
sent = 0
try:
    while sent < 40 << 20:
        sent += s.send(burst)
except OSError:
    pass
start = time.time()
t = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
t.sendall(b"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n")
t.settimeout(10)
answer = t.recv(65536)
print(sent, "%.2f" % (time.time() - start), answer.startswith(b"HTTP/1.1 200"))
)";
}  // namespace

// Framing that a proxy and this server could read apart is refused and ends the connection:
// a length beside chunked coding (the smuggled request behind it is never served), codings not
// ending in one chunked; a coding the server does not decode is 501.
TEST_F(HttpServer, RequestFramingTable) {
    Listen();
    const Bytes smuggled = "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
    struct {
        const char* name;
        Bytes request;
        const char* status;
    } cases[] = {
        {"length and chunked",
         "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
         "0\r\n\r\n" +
             smuggled,
         "HTTP/1.1 400 Bad Request"},
        {"chunked not last",
         "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n" +
             smuggled,
         "HTTP/1.1 400 Bad Request"},
        {"chunked twice",
         "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
         "0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"no chunked at all", "POST /a HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nxyz",
         "HTTP/1.1 400 Bad Request"},
        {"a coding not decoded",
         "POST /a HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" +
             smuggled,
         "HTTP/1.1 501 Not Implemented"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = app.requests;
        const std::string got = Raw(c.request);
        EXPECT_EQ(0u, got.find(std::string(c.status) + "\r\n")) << got;
        EXPECT_EQ(1, Count(got, "HTTP/1.1 ")) << got;
        EXPECT_NE(std::string::npos, got.find("Connection: close\r\n")) << got;
        EXPECT_NE(std::string::npos, got.find("\n--closed")) << got;
        EXPECT_EQ(before, app.requests);  // the application never saw it
    }
    // Chunked alone, in any case, is read as before.
    EXPECT_EQ(0u, Raw("POST /a HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n")
                      .find("HTTP/1.1 200 OK\r\n"));
}

// A client that shuts its sending side after its requests gets every answer, then the close; a
// request left unfinished is not answered.
TEST_F(HttpServer, HalfClosedClientIsAnswered) {
    for (uint32_t flags : {uint32_t(CHttpAcceptor::HOLD_FIRST_REQUEST), uint32_t(0)}) {
        SCOPED_TRACE(flags);
        if (acceptor.Get())
            acceptor->StopListen(0);
        Listen(flags);
        std::string got = Raw("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n", true);
        EXPECT_EQ(0u, got.find("HTTP/1.1 200 OK\r\n")) << got;
        EXPECT_NE(std::string::npos, got.find("Hello, world!\n--closed")) << got;
        got = Raw("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\nGET /c HTTP/1.1\r\nHo", true);
        EXPECT_EQ(2, Count(got, "HTTP/1.1 200")) << got;
        EXPECT_NE(std::string::npos, got.find("GET /b 0\n\n--closed")) << got;
        EXPECT_EQ("\n--closed", Raw("GET /a HTTP/1.1\r\nHo", true));
    }
}

// A connection that does not complete a request head within the time-out is closed, with or
// without holding the first request, and so is a kept connection left idle, also after being
// busy for longer than the time-out (test clock: 300 ms).
TEST_F(HttpServer, SlowHeadsAndIdleConnectionsClose) {
    CHttpServer::SetRequestHeadTimeoutForTest(300);
    for (uint32_t flags : {uint32_t(CHttpAcceptor::HOLD_FIRST_REQUEST), uint32_t(0)}) {
        SCOPED_TRACE(flags);
        if (acceptor.Get())
            acceptor->StopListen(0);
        Listen(flags);
        int answer = 0;  // the bytes of one answer, from the idle run
        for (const char* mode : {"drip", "idle", "steady"}) {
            SCOPED_TRACE(mode);
            const std::string got = Peer(kSlowClient, {mode});
            double seconds = 0;
            int bytes = 0;
            ASSERT_EQ(2, sscanf(got.c_str(), "closed %lf %d", &seconds, &bytes)) << got;
            const std::string m = mode;
            EXPECT_LT(seconds, m == "steady" ? 3.0 : 2.0);
            // A connection kept busy past the time-out closes only once it has been idle for it.
            EXPECT_GE(seconds, m == "steady" ? 1.25 : 0.25);
            if (m == "idle")
                answer = bytes;
            EXPECT_EQ(m == "drip" ? 0 : m == "idle" ? answer : 20 * answer, bytes);
        }
        EXPECT_GT(answer, 0);  // the idle one was answered first
        // A response streamed for longer than the time-out is no idle connection.
        const std::string got = Raw("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_NE(std::string::npos, got.find("\r\n\r\nxxxxxxxxxx")) << got;
    }
    CHttpServer::SetRequestHeadTimeoutForTest(0);
}

// Pipelined requests from a client that reads nothing are held back: once unsent answers pass
// their bound the server stops reading, so the client cannot push its 40 MB, and a second client
// is served meanwhile.
TEST_F(HttpServer, ClientThatNeverReadsIsHeldBack) {
    Listen();
    const std::string got = Peer(kNonReadingClient, {});
    long sent = 0;
    double wait = 0;
    char ok[8] = {};
    ASSERT_EQ(3, sscanf(got.c_str(), "%ld %lf %7s", &sent, &wait, ok)) << got;
    EXPECT_LT(sent, 8L << 20) << got;
    EXPECT_LT(wait, 2.0) << got;
    EXPECT_STREQ("True", ok) << got;
    EXPECT_LT(app.requests, 200) << got;
}

TEST_F(HttpServer, ConnectionEndingTable) {
    Listen();
    struct {
        const char* request;
        bool closes;
        const char* connectionHeader;  // in the response; "" for none
    } cases[] = {
        {"GET /x HTTP/1.1\r\nHost: h\r\n\r\n", false, ""},
        {"GET /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", true, "Connection: close"},
        {"GET /x HTTP/1.0\r\n\r\n", true, "Connection: close"},
        {"GET /x HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", false, "Connection: keep-alive"},
    };
    for (const auto& c : cases) {
        const std::string got = Raw(c.request);
        SCOPED_TRACE(c.request);
        EXPECT_EQ(0u, got.find("HTTP/1.1 200 OK\r\n")) << got;
        EXPECT_EQ(c.closes, got.find("\n--closed") != std::string::npos) << got;
        if (*c.connectionHeader) {
            EXPECT_NE(std::string::npos, got.find(std::string(c.connectionHeader) + "\r\n")) << got;
        } else {
            EXPECT_EQ(std::string::npos, got.find("Connection:")) << got;
        }
    }
    // Nothing behind a closing exchange is answered.
    const std::string two =
        Raw("GET /x HTTP/1.1\r\nConnection: close\r\n\r\nGET /y HTTP/1.1\r\n\r\n");
    EXPECT_EQ(1, Count(two, "HTTP/1.1 200"));
}

TEST_F(HttpServer, BodyLimitOnEveryBody) {
    Listen();
    struct {
        const char* name;
        Bytes request;
        bool served;
    } cases[] = {
        {"announced too long", "PUT /x HTTP/1.1\r\nContent-Length: 3000000\r\n\r\nabc", false},
        {"chunked too long",
         "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n" + Bytes(0x200000, 'c') +
             "\r\n1\r\nc\r\n0\r\n\r\n",
         false},
        {"chunked at the limit",
         "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n" + Bytes(0x200000, 'c') +
             "\r\n0\r\n\r\n",
         true},
    };
    for (const auto& c : cases) {
        const std::string got = Raw(c.request);
        EXPECT_EQ(c.served, got.find("HTTP/1.1 200") == 0) << c.name << ": " << got.substr(0, 200);
        EXPECT_EQ(!c.served, got == "\n--closed") << c.name;
    }
}

TEST_F(HttpServer, UploadsAndRefusedNames) {
    Listen();
    std::ofstream(dir + "/f.bin", std::ios::binary) << Bytes(5000, 'u');
    EXPECT_EQ("0 f.bin 5000", Run({"curl", "-s", "-F", "note=hi", "-F", "file=@" + dir + "/f.bin",
                                   Url("/upload")}));
    struct {
        Bytes filename;
        const char* answer;
    } cases[] = {
        {"report.pdf", "0 report.pdf 4"},
        {"C:\\docs\\win.txt", "0 win.txt 4"},
        {"/etc/passwd", "0 passwd 4"},
        {"..", "10001  0"},
        {".", "10001  0"},
        {"", "10001  0"},
        {"dir\\", "10001  0"},
        {"a\\b/..", "10001  0"},
        {Bytes("a\0b", 3), "10001  0"},
    };
    for (const auto& c : cases) {
        const Bytes body =
            "--BOUND\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n"
            "--BOUND\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
            c.filename +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\nDATA\r\n--BOUND--\r\n";
        const std::string got =
            Raw("POST /upload HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
                "Content-Type: multipart/form-data; boundary=BOUND\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
        const size_t at = got.find("\r\n\r\n");
        ASSERT_NE(std::string::npos, at) << got;
        EXPECT_EQ(std::string(c.answer) + "\n--closed", got.substr(at + 4)) << c.filename;
    }
}

TEST_F(HttpServer, ForwardedForIsOnlyAClaim) {
    Listen();
    std::string log;
    std::string got;
    log = mxtest::Logged([&] {
        got = Run({"curl", "-s", "-H", "X-Forwarded-For: 10.9.8.7, 10.0.0.1", Url("/peer")});
    });
    EXPECT_EQ("127.0.0.1 1", got);
    EXPECT_NE(std::string::npos, log.find("claims to forward for 10.9.8.7, 10.0.0.1")) << log;
    EXPECT_EQ("127.0.0.1 0", Run({"curl", "-s", Url("/peer")}));
}

TEST_F(HttpServer, WithoutHoldingTheApplicationOpens) {
    Listen(0);
    EXPECT_EQ("Hello, world!", Run({"curl", "-s", Url("/hello")}));
    EXPECT_EQ(1, app.requests);
}

// The upgrade answers of the old and new forms; only a 101 makes a channel.
TEST_F(HttpServer, WebSocketHandshakeTable) {
    Listen();
    struct {
        const char* name;
        Bytes request;
        const char* expect;  // a fragment of the answer
        int channels;
    } cases[] = {
        {"published key, upgrade token in any case",
         "GET /chat HTTP/1.1\r\nHost: server.example.com\r\nUpgrade: WebSocket\r\nConnection: "
         "Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
         "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n", 1},
        {"version 9",
         "GET /chat HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 9\r\n\r\n",
         "HTTP/1.1 426 Upgrade Required\r\n", 0},
        {"old form with the published keys",
         "GET /demo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\nUpgrade: WebSocket\r\n"
         "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\nSec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
         "Origin: http://example.com\r\nContent-Length: 8\r\n\r\n^n:ds[4U",
         "8jKS'y:G*Co,Wxa-", 1},
        {"old form, key of more than 15 digits",
         "GET /demo HTTP/1.1\r\nHost: example.com\r\nUpgrade: websocket\r\n"
         "Sec-WebSocket-Key2: 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6\r\nSec-WebSocket-Key1: 4 @1  "
         "46546xW%0l 1 5\r\n"
         "Content-Length: 8\r\n\r\n^n:ds[4U",
         "HTTP/1.1 400 Bad Request\r\n", 0},
    };
    for (const auto& c : cases) {
        const std::string got = Raw(c.request);
        EXPECT_NE(std::string::npos, got.find(c.expect)) << c.name << ": " << got;
        EXPECT_EQ(c.channels, app.wsConnects) << c.name;
        app.wsConnects = 0;
    }
}

TEST_F(HttpServer, RealWebSocketClients) {
    Listen();
    mxtest::CNginx nginx;  // in front of us it sends "Connection: upgrade"
    ASSERT_TRUE(nginx.Start(dir, wstest::NginxWsLocation(port)));
    struct {
        const char* interpreter;
        const char* script;
    } clients[] = {{"/usr/bin/python3", wstest::kPythonClient}, {"node", wstest::kNodeClient}};
    const std::string urls[] = {"ws://127.0.0.1:" + std::to_string(port) + "/ws",
                                "ws://127.0.0.1:" + std::to_string(nginx.Port()) + "/ws"};
    for (const auto& url : urls) {
        for (const auto& c : clients) {
            std::ofstream(dir + "/client") << c.script;
            const std::string out = dir + "/result";
            int rc = RunPumping({c.interpreter, dir + "/client", url, out}, dir + "/stdout");
            const std::string got = ReadFile(out);
            EXPECT_EQ(0, rc) << c.interpreter << " " << url << ReadFile(dir + "/stdout");
            // Binary messages come back as text: the channel sends text unless told otherwise.
            const Bytes want = "str 5 hello\nstr 40000 xxxxxxxxxxxxxxxx\nstr 8 " +
                               Bytes("\0\1binary", 8) + "\nclosed 1000\n";
            EXPECT_TRUE(want == got) << c.interpreter << " " << url << ": " << got;
        }
    }
    EXPECT_EQ(4u, app.channels.size());
}

TEST_F(HttpServer, WrkAndAbWithoutErrors) {
    Listen();
    const std::string wrk = Run({"wrk", "-t1", "-c8", "-d1s", Url("/hello")});
    EXPECT_NE(std::string::npos, wrk.find("Requests/sec")) << wrk;
    EXPECT_EQ(std::string::npos, wrk.find("Socket errors")) << wrk;
    EXPECT_EQ(std::string::npos, wrk.find("Non-2xx")) << wrk;
    const std::string ab = Run({"ab", "-k", "-n", "2000", "-c", "8", Url("/big")});
    EXPECT_NE(std::string::npos, ab.find("Failed requests:        0")) << ab;
    EXPECT_NE(std::string::npos, ab.find("Keep-Alive requests:    2000")) << ab;
    EXPECT_NE(std::string::npos, ab.find("Document Length:        65536")) << ab;
}

// Thousands of idle connections (their descriptors far past select()'s set) shut nobody out:
// a new client is answered at once and the idle ones stay open.
TEST_F(HttpServer, ThousandsOfIdleConnectionsDoNotShutOutANewClient) {
    constexpr size_t kIdle = 2000;
    mxtest::CIdleClients idle;
    Listen();
    auto* held = static_cast<CHttpAcceptor*>(acceptor.Get());
    if (!idle.Open(port, kIdle, [] { mxtest::PumpUntil([] { return true; }); }))
        GTEST_SKIP() << "descriptor limit too low for " << kIdle << " connections";
    EXPECT_TRUE(mxtest::PumpUntil([&] { return held->PendingCount() == kIdle; }, 20000))
        << held->PendingCount();
    const uint32_t start = get_tick_count();
    EXPECT_EQ("Hello, world!", Run({"curl", "-s", "-m", "5", Url("/hello")}));
    EXPECT_LT(get_tick_count() - start, 1000u);
    EXPECT_EQ(0, idle.ClosedByServer());
    idle.CloseAll();
    EXPECT_TRUE(mxtest::PumpUntil([&] { return held->PendingCount() == 0; }, 20000));
}

// With a thread strategy other than 0 connections live on the network thread: the application
// answers there, and its connections go when they close there.
TEST_F(HttpServer, EventsOnTheNetworkThread) {
    struct CThreadedApp : IHttpAcceptorSink, ITransportSink {
        std::mutex lock;
        std::set<CSmartPointer<IHttpServer>> servers;  // guarded by lock
        std::atomic<int> requests{0};
        void OnHttpServerConnect(IHttpServer* server, CDataPackage* first) override {
            {
                std::lock_guard<std::mutex> g(lock);
                servers.insert(server);
            }
            server->OpenWithSink(this);
            if (first)
                OnReceive(*first, server);
        }
        void OnWebSocketConnect(ITransport*) override {}
        void OnReceive(CDataPackage&, ITransport* transport) override {
            ++requests;
            CDataPackage pkg(13, "Hello, world!", CDataPackage::DONT_DELETE, 13);
            static_cast<IHttpServer*>(transport)->SendData(pkg);
        }
        void OnSend(ITransport*) override {}
        void OnDisconnect(int, ITransport* transport) override {
            std::lock_guard<std::mutex> g(lock);
            servers.erase(static_cast<IHttpServer*>(transport));
        }
        size_t Open() {
            std::lock_guard<std::mutex> g(lock);
            return servers.size();
        }
    };
    for (uint32_t flags : {0u, static_cast<uint32_t>(CHttpAcceptor::HOLD_FIRST_REQUEST)}) {
        CThreadedApp threaded;
        IHttpAcceptor* a = nullptr;
        ASSERT_EQ(RV_OK, CHttpManager::Instance()->Server(a, flags, 1));
        port = mxtest::FreePort();
        ASSERT_EQ(RV_OK, a->StartListen(&threaded, CNetAddress("127.0.0.1",
                                                               static_cast<unsigned short>(port))));
        EXPECT_EQ("Hello, world!", Run({"curl", "-s", Url("/hello")}));
        const std::string ab = Run({"ab", "-k", "-n", "400", "-c", "4", Url("/hello")});
        EXPECT_NE(std::string::npos, ab.find("Failed requests:        0")) << ab;
        EXPECT_EQ(401, threaded.requests.load());
        EXPECT_TRUE(mxtest::PumpUntil([&] { return threaded.Open() == 0; }, 5000));
        a->StopListen(0);
        a->ReleaseReference();
    }
}

// Holds argv[2] connections to 127.0.0.1:argv[1] without sending a byte, prints "ready", then
// waits until the server has closed them all (or 60 s) and prints how many it closed.
const char* const kIdleHolder = R"(import resource, selectors, socket, sys, time
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
n = int(sys.argv[2])
socks = []
for i in range(n):
    socks.append(socket.create_connection(("127.0.0.1", int(sys.argv[1]))))
print("ready", flush=True)
sel = selectors.DefaultSelector()
for s in socks:
    sel.register(s, selectors.EVENT_READ)
closed, end = 0, time.time() + 60
while closed < n and time.time() < end:
    for key, _ in sel.select(1):
        sel.unregister(key.fileobj)
        closed += 1
print("closed", closed, flush=True)
)";

// Thousands of held connections whose time runs out together are closed in bounded work per
// turn: no turn of a network thread stalls. (This thread's longest beat is shown beside it: its
// option calls wait for the network thread's queue.)
TEST_F(HttpServer, ThousandsExpiringTogetherStallNoTurn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr uint32_t kTurnBoundMs = 200;  // the bound is a plain build's
#else
    constexpr uint32_t kTurnBoundMs = 50;
#endif
    constexpr int idle = 3000;
    constexpr uint32_t holdMs = 2500;  // all are held before the first sweep
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_max < static_cast<rlim_t>(idle) + 1024)
        GTEST_SKIP() << "descriptor limit too low";
    const rlimit old = lim;
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    CHttpAcceptor::SetHoldForTest(holdMs);
    Listen();
    CHttpAcceptor::SetHoldForTest(0);
    auto* held = static_cast<CHttpAcceptor*>(acceptor.Get());
    std::ofstream(dir + "/holder.py") << kIdleHolder;
    mxtest::CPeerProcess holder;
    ASSERT_TRUE(holder.Start(
        {"/usr/bin/python3", dir + "/holder.py", std::to_string(port), std::to_string(idle)},
        dir + "/holder.out"));
    // The longest turn of every network thread's loop.
    std::vector<CThreadWrapper*> nets;
    CThreadManager::Instance()->GetNetworkThreadList(nets);
    auto longestNetTurn = [&] {
        uint32_t worst = 0;
        for (CThreadWrapper* net : nets)
            worst = std::max(
                worst, static_cast<CACEReactorSelect*>(net->GetReactor())->TakeLongestTurnMs());
        return worst;
    };
    uint32_t worstMain = 0, last = get_tick_count();
    auto beat = [&] {
        const uint32_t now = get_tick_count();
        worstMain = std::max(worstMain, now - last);
        last = now;
    };
    const bool allHeld = mxtest::PumpUntil(
        [&] {
            beat();
            return held->PendingCount() == static_cast<size_t>(idle);
        },
        holdMs);
    longestNetTurn();
    worstMain = 0;
    const uint32_t start = get_tick_count();
    EXPECT_TRUE(mxtest::PumpUntil(
        [&] {
            beat();
            return held->PendingCount() == 0;
        },
        30000));
    // The closes themselves run on the network threads; this thread only waits.
    EXPECT_TRUE(mxtest::PumpUntil([&] { return holder.WaitExit(0) >= 0; }, 30000));
    const uint32_t spent = get_tick_count() - start;
    const uint32_t worstNet = longestNetTurn();
    std::fprintf(stderr,
                 "%d expired in %u ms: longest turn %u ms on a network thread, %u ms here\n", idle,
                 spent, worstNet, worstMain);
    EXPECT_TRUE(allHeld) << "accepting was slower than the hold time";
    EXPECT_NE(std::string::npos,
              ReadFile(dir + "/holder.out").find("closed " + std::to_string(idle)))
        << ReadFile(dir + "/holder.out");
    EXPECT_LT(worstNet, kTurnBoundMs);
    setrlimit(RLIMIT_NOFILE, &old);
}

namespace {
// argv[2] connections that pipeline GETs of a 64 KiB answer and never read (small socket
// buffers), each until its sends make no progress for 2 s; then all close together. Prints the
// bytes they got to send.
const char* const kNonReadingCrowd = R"(import socket, sys, threading
sent = [0] * int(sys.argv[2])
def flood(i, s):
    burst = b"GET /big HTTP/1.1\r\nHost: x\r\n\r\n" * 2000
    try:
        while sent[i] < 40 << 20:
            sent[i] += s.send(burst)
    except OSError:
        pass
socks = []
for i in range(len(sent)):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
    s.connect(("127.0.0.1", int(sys.argv[1])))
    s.settimeout(2)
    socks.append(s)
threads = [threading.Thread(target=flood, args=(i, s)) for i, s in enumerate(socks)]
for t in threads: t.start()
for t in threads: t.join()
for s in socks: s.close()
print(sum(sent))
)";
}  // namespace

// Sixteen clients that pipeline requests and never read hold the server's unparsed input and
// unsent answers under the total bound (test figure: 4 MiB, which their own bounds alone would
// pass), the thread proxies between hold little beside it, and once they close, the server holds
// nothing and the memory is given back.
TEST_F(HttpServer, NonReadingCrowdStaysUnderTheTotalBound) {
    constexpr uint32_t kBound = 4 << 20;
    constexpr int kClients = 16;
    CHttpServer::SetTotalHeldBoundForTest(kBound);
    Listen();
    const long before = mxtest::ResidentKiB();
    std::atomic<bool> done{false};
    std::atomic<long> peak{before};
    std::atomic<uint64_t> peakHeld{0};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), mxtest::ResidentKiB());
            peakHeld = std::max(peakHeld.load(), CHttpServer::TotalHeld());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const std::string got = Peer(kNonReadingCrowd, {std::to_string(kClients)});
    done = true;
    sampler.join();
    EXPECT_TRUE(mxtest::PumpUntil([&] { return app.servers.empty(); }, 5000));
    long after = 0;
    mxtest::PumpUntil(
        [&] {
            after = mxtest::ResidentKiB();
            return after - before < 2 * 1024;
        },
        2000);
    CHttpServer::SetTotalHeldBoundForTest(0);
    fprintf(stderr,
            "RSS %ld KiB before, %ld KiB at the peak (held %llu KiB), %ld KiB after the close; "
            "%s bytes sent\n",
            before, peak.load(), static_cast<unsigned long long>(peakHeld.load() >> 10), after,
            got.c_str());
    EXPECT_GT(atol(got.c_str()), 0) << got;
    EXPECT_GT(app.requests, kClients);
    // Past the bound, each connection stops within its share, one read and one answer.
    EXPECT_LT(peakHeld.load(), kBound + kClients * (CHttpServer::kTotalShare + (256u << 10)));
    EXPECT_EQ(0u, CHttpServer::TotalHeld());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers keep freed memory in quarantine: the figures hold in the plain pass only.
    EXPECT_LT(peak - before, 24 * 1024);
    // What stays is the allocator's free lists (malloc_trim gives it back), not held bytes.
    EXPECT_LT(after - before, 8 * 1024);
#endif
}
