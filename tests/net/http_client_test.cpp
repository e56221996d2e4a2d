/*
 * Drives the HTTP client against local servers: nginx for ordinary transfers, socat for a slow
 * reader and a small Python server for stalls and large bodies. A typical test opens a URL through
 * a CClientSink, pumps events until the sink has counted a delivery or a disconnect, then checks
 * status, body and counters. Options, methods and headers are set in the sink's onConnect hook,
 * before it calls Send. The inactivity and body-size limits are static settings of the client, so
 * the fixture that changes them also resets them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "base/buffer/datapackage.h"
#include "httpclientsink.h"
#include "net/http/httpapi.h"
#include "net/http/httpclient.h"
#include "support/fixtures.h"
#include "support/httppeers.h"
#include "support/peer.h"
#include "support/testhost.h"

namespace {

// Runs nginx on a directory of known files; tests read the same files from m_root to learn what
// should arrive.
class HttpClientNginx : public CHttpSettledTest {
protected:
    void SetUp() override {
        m_root = mxtest::HttpWebRoot();
        // A fatal failure in SetUp keeps the test body from running, so no test works against a
        // server that did not start.
        ASSERT_FALSE(m_root.empty());
        ASSERT_TRUE(m_nginx.Start(m_root));
    }
    mxtest::CNginx m_nginx;
    std::string m_root;
};

class HttpClient : public CHttpSettledTest {};

}  // namespace

TEST_F(HttpClientNginx, LargeFileByteExactThenKeepAlive) {
    CClientSink s;
    s.Open(m_nginx.Url("/files/big.bin"));
    // Waiting for a disconnect as well ends the wait early when the transfer fails; the checks
    // below then report it.
    ASSERT_TRUE(mxtest::PumpUntil([&] { return s.receives == 1 || s.disconnects; }, 20000));
    EXPECT_EQ(s.Status(), 200);
    // Compared as a bool, so that a mismatch does not print the whole file.
    EXPECT_TRUE(s.body == mxtest::ReadWholeFile(m_root + "/big.bin"));
    // Starts at 0, so a 1 afterwards must have come from GetOption.
    uint8_t keep = 0;
    ASSERT_EQ(s.client->GetOption(HTTP_OPT_KEEP_ALIVE, &keep), RV_OK);
    EXPECT_EQ(keep, 1);
    // The second request goes over the same connection.
    ASSERT_EQ(s.client->SetPath("/files/index.xml"), RV_OK);
    ASSERT_EQ(s.Send(), RV_OK);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return s.receives == 2 || s.disconnects; }));
    EXPECT_EQ(s.pieces[1], "<index>hello</index>\n");
    // Still one connect after two responses, which shows that the connection was reused.
    EXPECT_EQ(s.connects, 1);
    EXPECT_EQ(s.disconnects, 0);
}

TEST_F(HttpClientNginx, BodyKindsAreEachDeliveredOnce) {
    const std::string index = "<index>hello</index>\n";
    const std::string big = mxtest::ReadWholeFile(m_root + "/big.bin");
    // Covers the ways a body can end: by chunks, by length, by the server closing, and with no
    // body at all. HEAD is the trap, since its response may announce a length that no bytes
    // follow.
    struct Case {
        const char* path;
        const char* method;
        int status;
        std::string body;
    } cases[] = {
        {"/chunked/big.bin", "GET", 200, big}, {"/close/index.xml", "GET", 200, index},
        {"/close/big.bin", "GET", 200, big},   {"/nolen204", "GET", 204, ""},
        {"/files/big.bin", "HEAD", 200, ""},   {"/files/missing", "GET", 404, ""},
    };
    for (const Case& c : cases) {
        CClientSink s;
        // The method must be set before Send, so the hook does both.
        s.onConnect = [&](CClientSink& k) {
            k.client->SetRequestMethod(c.method);
            k.Send();
        };
        s.Open(m_nginx.Url(c.path));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return s.receives >= 1 || s.disconnects; }, 20000))
            << c.path;
        mxtest::PumpUntil([] { return false; }, 100);  // a second delivery would show here
        EXPECT_EQ(s.receives, 1) << c.path;
        EXPECT_EQ(s.Status(), c.status) << c.path;
        // The body of a 404 is the server's own error page, so just its status and the single
        // delivery are checked.
        if (c.status != 404) {
            EXPECT_TRUE(s.body == c.body) << c.path << " got " << s.body.size();
        }
    }
}

TEST_F(HttpClientNginx, RedirectsAndTheirCap) {
    // The redirecting paths should end at the index file. The loop never reaches a final response,
    // so the client has to give up by itself and disconnect with an error.
    struct Case {
        const char* path;
        int disconnect;  // -1: a 200 with the index
    } cases[] = {
        {"/r301", -1},
        {"/r302rel", -1},
        {"/r302relative", -1},
        {"/r307", -1},
        {"/loop", RV_ERROR_DECODE_FAILED},
    };
    for (const Case& c : cases) {
        CClientSink s;
        s.Open(m_nginx.Url(c.path));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return s.receives || s.disconnects; }, 10000))
            << c.path;
        if (c.disconnect < 0) {
            EXPECT_EQ(s.Status(), 200) << c.path;
            EXPECT_EQ(s.body, "<index>hello</index>\n") << c.path;
            // The client's URL must have moved on to the redirect's target. GetUrl hands over a
            // reference, which is released below.
            CHttpUrl* u = nullptr;
            s.client->GetUrl(u);
            EXPECT_EQ(u->GetPath(), "/files/index.xml");
            u->ReleaseReference();
        } else {
            EXPECT_EQ(s.lastDisconnect, c.disconnect) << c.path;
        }
    }
}

TEST_F(HttpClientNginx, RangesAndPieces) {
    const std::string big = mxtest::ReadWholeFile(m_root + "/big.bin");
    CClientSink s;
    s.onConnect = [](CClientSink& k) {
        // Written in capitals here and as "Range" below; header names are not case-sensitive, and
        // both must take effect.
        k.client->SetOrAddRequestHeader("RANGE", "bytes=10485000-");
        k.Send();
    };
    s.Open(m_nginx.Url("/files/big.bin"));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return s.receives || s.disconnects; }));
    EXPECT_EQ(s.Status(), 206);
    // The range is open-ended, so the body is everything from offset 10485000 to the end of the
    // file.
    EXPECT_TRUE(s.body == big.substr(10485000));

    CClientSink beyond;
    beyond.onConnect = [](CClientSink& k) {
        // This offset is at or past the end of the file, so no byte can be served and the server
        // answers 416.
        k.client->SetOrAddRequestHeader("Range", "bytes=10485760-");
        k.Send();
    };
    beyond.Open(m_nginx.Url("/files/big.bin"));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return beyond.receives || beyond.disconnects; }));
    EXPECT_EQ(beyond.Status(), 416);

    CClientSink part;
    uint8_t one = 1;
    part.onConnect = [&](CClientSink& k) {
        k.client->SetOption(HTTP_OPT_PART_CALLBACK, &one);
        k.Send();
    };
    uint8_t complete = 0;
    // With part callbacks a first delivery no longer means the end, so the hook asks after each
    // piece whether the response is complete, and the wait below watches that flag.
    part.onReceive = [&](CClientSink& k) {
        k.client->GetOption(HTTP_OPT_RESPONSE_COMPLETE, &complete);
    };
    part.Open(m_nginx.Url("/close/big.bin"));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return complete || part.disconnects; }, 20000));
    // More than two deliveries show that the body really came in pieces; the next check shows that
    // none was lost or repeated.
    EXPECT_GT(part.receives, 2);
    EXPECT_TRUE(part.body == big);
}

// Calls just the setters and sends no request. Text that could break out of its place in the
// request must be refused when it is set.
TEST_F(HttpClient, RefusesInjectedRequestText) {
    CHttpUrl* u = nullptr;
    ASSERT_EQ(CHttpManager::Instance()->Url(u, "http://127.0.0.1:1/a"), RV_OK);
    IHttpClient* c = nullptr;
    ASSERT_EQ(CHttpManager::Instance()->Client(c, u, 0), RV_OK);
    // Sent as it stands, the line break would turn one header into two.
    EXPECT_EQ(c->SetOrAddRequestHeader("X-A", "v\r\nX-Evil: 1"), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(c->SetOrAddRequestHeader("X A", "v"), RV_ERROR_INVALID_ARG);
    // An empty name is reported differently from a malformed one.
    EXPECT_EQ(c->SetOrAddRequestHeader("", "v"), RV_ERROR_NOT_FOUND);
    EXPECT_EQ(c->SetPath("/a b"), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(c->SetPath("/a\nGET /b"), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(c->SetRequestMethod("BREW"), RV_ERROR_NOT_FOUND);
    // "Host" gets another error than the unknown word above it: it is a header name, not a method.
    EXPECT_EQ(c->SetRequestMethod("Host"), RV_ERROR_FAILURE);
    CHttpUrl* bad = nullptr;
    EXPECT_EQ(CHttpManager::Instance()->Url(bad, "http://h/a\r\n"), RV_ERROR_FAILURE);
    // A refused URL must leave the output pointer null, so there is nothing to release.
    EXPECT_EQ(bad, nullptr);
    c->ReleaseReference();
    u->ReleaseReference();
    mxtest::PumpUntil([] { return false; }, 10);
}

// A peer that stops reading: the client buffers up to its limit, answers 10013, then OnSend.
TEST_F(HttpClient, BackPressureAgainstASlowReader) {
    const int port = mxtest::FreePort();
    mxtest::CPeerProcess peer;
    // The small receive buffer lets the kernel take little while the shell sleeps, so the data
    // piles up in the client. After 2 s cat drains it, which makes room again. With fork, socat
    // goes on listening after a first connection, such as a probe of the port.
    ASSERT_TRUE(peer.Start(
        {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,rcvbuf=4096,fork",
         "SYSTEM:sleep 2; cat >/dev/null"}));
    ASSERT_TRUE(mxtest::WaitForPort(port));
    CClientSink s;
    const std::string chunk(64 * 1024, 'x');
    s.onConnect = [&](CClientSink& k) {
        uint8_t once = 1;
        // Set before the first Send, so that the later chunks add body data and no further head.
        k.client->SetOption(HTTP_OPT_HEAD_ONCE, &once);
        k.Send(chunk);
    };
    s.Open("http://127.0.0.1:" + std::to_string(port) + "/up");
    ASSERT_TRUE(mxtest::PumpUntil([&] { return s.connects > 0; }));
    // One piece per pump, so the network thread can tell us when its socket is full.
    int blockedAt = -1;
    // The bound ends the loop after about 64 MiB if the client never pushes back; blockedAt is
    // then still -1 and the check below fails.
    for (int i = 1; i < 1024 && blockedAt < 0; ++i) {
        mxtest::PumpUntil([] { return false; }, 2);
        RvResult rv = s.Send(chunk);
        if (rv == RV_ERROR_PARTIAL_DATA)
            blockedAt = i;
        ASSERT_TRUE(rv == RV_OK || rv == RV_ERROR_PARTIAL_DATA) << rv;
    }
    // Chunk 0 went out in onConnect, so a block at i = 16 means that 16 earlier chunks of 64 KiB,
    // 1 MiB in total, were accepted in full.
    EXPECT_GE(blockedAt, 16);  // at least the 1 MiB limit was taken first
    ASSERT_TRUE(mxtest::PumpUntil([&] { return s.sends > 0 || s.disconnects; }, 15000));
    // One notification for one block: the sink is told once that it may send again, not for each
    // buffer that drains.
    EXPECT_EQ(s.sends, 1);
}

// Credentials set for one server do not follow a redirect to another.
TEST_F(HttpClient, RedirectDropsAuthorizationForAnotherServer) {
    // The server returns the Authorization header it received as the body, so the test can see
    // what reached it.
    const std::string echo =
        "location = /echoauth { return 200 \"auth=[$http_authorization]\"; }\n";
    // Started first, because its URL goes into the configuration of the other server.
    mxtest::CNginx other;
    ASSERT_TRUE(other.Start(mxtest::HttpWebRoot(), echo));
    mxtest::CNginx first;
    ASSERT_TRUE(first.Start(mxtest::HttpWebRoot(),
                            echo + "location = /away { return 302 " + other.Url("/echoauth") +
                                "; }\nlocation = /here { return 302 /echoauth; }\n"));
    for (auto [path, expect] : {std::pair<const char*, const char*>{"/here", "auth=[Basic eDp5]"},
                                {"/away", "auth=[]"}}) {
        CClientSink s;
        s.onConnect = [](CClientSink& k) {
            // The hook may run again for the connection a redirect opens. Setting the header there
            // would put the credentials back and hide whether the client had dropped them.
            if (k.connects == 1)
                k.client->SetOrAddRequestHeader("Authorization", "Basic eDp5");
            k.Send();
        };
        s.Open(first.Url(path));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return s.receives || s.disconnects; }, 10000)) << path;
        EXPECT_EQ(s.body, expect) << path;
    }
}

namespace {
// Answers each request by its path, then stalls: "/before" sends nothing, "/head" part of a
// head, "/body" a head and 10 of 100 body bytes, "/chunk" one chunk of an open chunked body;
// "/steady" sends its 10 bytes one every 0.1 s; "/big/N" and "/bigchunk/N" N bytes, counted
// or chunked, "/bigclose/N" N bytes until it closes.
const char* const kStallServer = R"(import socket, socketserver, sys, time
class H(socketserver.BaseRequestHandler):
    def handle(self):
        req = b""
        while b"\r\n\r\n" not in req:
            d = self.request.recv(4096)
            if not d:
                return
            req += d
        path = req.split(b" ")[1].decode()
        s = self.request.sendall
        if path == "/head":
            s(b"HTTP/1.1 200 OK\r\nContent-Le")
        elif path == "/body":
            s(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
        elif path == "/chunk":
            s(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n")
        elif path == "/steady":
            s(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n")
            for i in range(10):
                time.sleep(0.1)
                s(b"x")
            return
        elif path.startswith("/big"):
            n = int(path.split("/")[2])
            block = b"b" * 65536
            if path.startswith("/bigchunk/"):
                s(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            elif path.startswith("/bigclose/"):
                s(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
            else:
                s(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % n)
            left = n
            try:
                while left > 0:
                    piece = block[:min(left, len(block))]
                    s((b"%x\r\n" % len(piece)) + piece + b"\r\n" if path.startswith("/bigchunk/") else piece)
                    left -= len(piece)
                if path.startswith("/bigchunk/"):
                    s(b"0\r\n\r\n")
            except OSError:
                pass
            if path.startswith("/bigclose/"):
                return
        time.sleep(30)
class S(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True
S(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
)";

// Runs the Python server above on a free port and undoes the client's test limits afterwards.
class HttpClientHostile : public CHttpSettledTest {
protected:
    void SetUp() override {
        m_dir = mxtest::TempDir("hostile");
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before python3 starts.
        std::ofstream(m_dir + "/stall.py") << kStallServer;
        m_port = mxtest::FreePort();
        ASSERT_TRUE(
            m_peer.Start({"/usr/bin/python3", m_dir + "/stall.py", std::to_string(m_port)}));
        ASSERT_TRUE(mxtest::WaitForPort(m_port));
    }
    void TearDown() override {
        m_peer.Stop();
        // These limits are static and would otherwise carry over into later tests.
        CHttpClient::SetInactivityForTest(0);
        CHttpClient::SetMaxWholeBodyForTest(0);
        CHttpSettledTest::TearDown();
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    mxtest::CPeerProcess m_peer;
    std::string m_dir;
    int m_port = 0;
};
}  // namespace

// A server that stalls before the status line, inside the head or inside the body ends the
// request with 10014 on the caller's thread (test clock: 300 ms); one that keeps sending does not.
TEST_F(HttpClientHostile, StalledServersTimeOut) {
    // Set before the first request. The server stalls for 30 s and the wait below ends after 5 s,
    // so a disconnect with 10014 must come from the client's own clock.
    CHttpClient::SetInactivityForTest(300);
    struct {
        const char* path;
        int disconnect;  // -1: completes
    } cases[] = {
        {"/before", 10014}, {"/head", 10014}, {"/body", 10014}, {"/chunk", 10014}, {"/steady", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CClientSink s;
        s.Open(Url(c.path));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return s.receives > 0 || s.disconnects > 0; }, 5000));
        // The steady body takes about 1 s in all, far more than 300 ms, but its gaps are 0.1 s. It
        // completes because arriving data restarts the clock.
        if (c.disconnect == -1) {
            EXPECT_EQ(1, s.receives);
            EXPECT_EQ("xxxxxxxxxx", s.body);
            EXPECT_NE(10014, s.lastDisconnect);  // the server's own close may follow
        } else {
            // For "/body", 10 of 100 bytes did arrive; an incomplete body is not delivered as if
            // it were whole.
            EXPECT_EQ(0, s.receives);
            EXPECT_EQ(c.disconnect, s.lastDisconnect);
        }
    }
}

// A body delivered whole is refused past the cap (10018, nothing delivered), counted, chunked or
// until close; piece by piece the same body comes through (test cap: 1 MiB, bodies of 3 MiB).
TEST_F(HttpClientHostile, WholeBodiesAreCapped) {
    // 1 << 20 is 1048576 bytes, and the bodies of 3 << 20 are 3145728, three times the cap.
    CHttpClient::SetMaxWholeBodyForTest(1 << 20);
    const std::string n = std::to_string(3 << 20);
    // Just the first form announces its length. For the chunked and close-ended ones the client
    // has to count the bytes as they come in.
    for (const std::string path : {"/big/", "/bigchunk/", "/bigclose/"}) {
        SCOPED_TRACE(path);
        CClientSink whole;
        whole.Open(Url(path + n));
        ASSERT_TRUE(
            mxtest::PumpUntil([&] { return whole.receives > 0 || whole.disconnects > 0; }, 10000));
        EXPECT_EQ(0, whole.receives);
        EXPECT_EQ(10018, whole.lastDisconnect);

        // The same body with part callbacks: nothing has to be held whole, so the cap does not
        // apply.
        CClientSink pieces;
        pieces.onConnect = [](CClientSink& k) {
            uint8_t on = 1;
            k.client->SetOption(HTTP_OPT_PART_CALLBACK, &on);
            k.Send();
        };
        pieces.Open(Url(path + n));
        // Waits for the byte count, because the number of pieces depends on how the data arrives.
        ASSERT_TRUE(mxtest::PumpUntil(
            [&] { return pieces.body.size() >= (3u << 20) || pieces.disconnects > 0; }, 10000));
        EXPECT_EQ(3u << 20, pieces.body.size());
    }
    // Below the cap, whole as before.
    CClientSink small;
    // The cap is still set here; 1000 bytes lie below it, so the body comes in one delivery.
    small.Open(Url("/big/1000"));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return small.receives > 0 || small.disconnects > 0; }));
    EXPECT_EQ(std::string(1000, 'b'), small.body);
}
