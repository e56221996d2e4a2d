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

class HttpClientNginx : public CHttpSettledTest {
protected:
    void SetUp() override {
        m_root = mxtest::HttpWebRoot();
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
    ASSERT_TRUE(mxtest::PumpUntil([&] { return s.receives == 1 || s.disconnects; }, 20000));
    EXPECT_EQ(s.Status(), 200);
    EXPECT_TRUE(s.body == mxtest::ReadWholeFile(m_root + "/big.bin"));
    uint8_t keep = 0;
    ASSERT_EQ(s.client->GetOption(HTTP_OPT_KEEP_ALIVE, &keep), RV_OK);
    EXPECT_EQ(keep, 1);
    // The second request goes over the same connection.
    ASSERT_EQ(s.client->SetPath("/files/index.xml"), RV_OK);
    ASSERT_EQ(s.Send(), RV_OK);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return s.receives == 2 || s.disconnects; }));
    EXPECT_EQ(s.pieces[1], "<index>hello</index>\n");
    EXPECT_EQ(s.connects, 1);
    EXPECT_EQ(s.disconnects, 0);
}

TEST_F(HttpClientNginx, BodyKindsAreEachDeliveredOnce) {
    const std::string index = "<index>hello</index>\n";
    const std::string big = mxtest::ReadWholeFile(m_root + "/big.bin");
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
        if (c.status != 404) {
            EXPECT_TRUE(s.body == c.body) << c.path << " got " << s.body.size();
        }
    }
}

TEST_F(HttpClientNginx, RedirectsAndTheirCap) {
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
        k.client->SetOrAddRequestHeader("RANGE", "bytes=10485000-");
        k.Send();
    };
    s.Open(m_nginx.Url("/files/big.bin"));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return s.receives || s.disconnects; }));
    EXPECT_EQ(s.Status(), 206);
    EXPECT_TRUE(s.body == big.substr(10485000));

    CClientSink beyond;
    beyond.onConnect = [](CClientSink& k) {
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
    part.onReceive = [&](CClientSink& k) {
        k.client->GetOption(HTTP_OPT_RESPONSE_COMPLETE, &complete);
    };
    part.Open(m_nginx.Url("/close/big.bin"));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return complete || part.disconnects; }, 20000));
    EXPECT_GT(part.receives, 2);
    EXPECT_TRUE(part.body == big);
}

TEST_F(HttpClient, RefusesInjectedRequestText) {
    CHttpUrl* u = nullptr;
    ASSERT_EQ(CHttpManager::Instance()->Url(u, "http://127.0.0.1:1/a"), RV_OK);
    IHttpClient* c = nullptr;
    ASSERT_EQ(CHttpManager::Instance()->Client(c, u, 0), RV_OK);
    EXPECT_EQ(c->SetOrAddRequestHeader("X-A", "v\r\nX-Evil: 1"), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(c->SetOrAddRequestHeader("X A", "v"), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(c->SetOrAddRequestHeader("", "v"), RV_ERROR_NOT_FOUND);
    EXPECT_EQ(c->SetPath("/a b"), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(c->SetPath("/a\nGET /b"), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(c->SetRequestMethod("BREW"), RV_ERROR_NOT_FOUND);
    EXPECT_EQ(c->SetRequestMethod("Host"), RV_ERROR_FAILURE);
    CHttpUrl* bad = nullptr;
    EXPECT_EQ(CHttpManager::Instance()->Url(bad, "http://h/a\r\n"), RV_ERROR_FAILURE);
    EXPECT_EQ(bad, nullptr);
    c->ReleaseReference();
    u->ReleaseReference();
    mxtest::PumpUntil([] { return false; }, 10);
}

// A peer that stops reading: the client buffers up to its limit, answers 10013, then OnSend.
TEST_F(HttpClient, BackPressureAgainstASlowReader) {
    const int port = mxtest::FreePort();
    mxtest::CPeerProcess peer;
    ASSERT_TRUE(peer.Start(
        {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,rcvbuf=4096,fork",
         "SYSTEM:sleep 2; cat >/dev/null"}));
    ASSERT_TRUE(mxtest::WaitForPort(port));
    CClientSink s;
    const std::string chunk(64 * 1024, 'x');
    s.onConnect = [&](CClientSink& k) {
        uint8_t once = 1;
        k.client->SetOption(HTTP_OPT_HEAD_ONCE, &once);
        k.Send(chunk);
    };
    s.Open("http://127.0.0.1:" + std::to_string(port) + "/up");
    ASSERT_TRUE(mxtest::PumpUntil([&] { return s.connects > 0; }));
    // One piece per pump, so the network thread can tell us when its socket is full.
    int blockedAt = -1;
    for (int i = 1; i < 1024 && blockedAt < 0; ++i) {
        mxtest::PumpUntil([] { return false; }, 2);
        RvResult rv = s.Send(chunk);
        if (rv == RV_ERROR_PARTIAL_DATA)
            blockedAt = i;
        ASSERT_TRUE(rv == RV_OK || rv == RV_ERROR_PARTIAL_DATA) << rv;
    }
    EXPECT_GE(blockedAt, 16);  // at least the 1 MiB limit was taken first
    ASSERT_TRUE(mxtest::PumpUntil([&] { return s.sends > 0 || s.disconnects; }, 15000));
    EXPECT_EQ(s.sends, 1);
}

// Credentials set for one server do not follow a redirect to another.
TEST_F(HttpClient, RedirectDropsAuthorizationForAnotherServer) {
    const std::string echo =
        "location = /echoauth { return 200 \"auth=[$http_authorization]\"; }\n";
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
            if (k.connects == 1)
                k.client->SetOrAddRequestHeader("Authorization", "Basic eDp5");
            k.Send();
        };
        s.Open(first.Url(path));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return s.receives || s.disconnects; }, 10000)) << path;
        EXPECT_EQ(s.body, expect) << path;
    }
}
