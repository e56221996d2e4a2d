#include <gtest/gtest.h>

#include "httpclientsink.h"
#include "net/proxy/proxymgr.h"
#include "net/socket/netaddress.h"
#include "net/transport/tpmgr.h"
#include "net/tunnel/proxyconnector.h"
#include "support/httppeers.h"
#include "support/logcapture.h"
#include "support/testhost.h"

namespace {
CHttpProxyInfo* Record(int port, const char* user, const char* password) {
    CHttpProxyInfo* p = nullptr;
    CProxyManager::Instance()->CreateProxyInfo("127.0.0.1:" + std::to_string(port),
                                               CHttpProxyInfo::HTTP_PROXY, p);
    if (p)
        p->SetCredentials(user, password);
    return p;
}

bool Finished(CClientSink& s) {
    return s.receives > 0 || s.disconnects > 0 || (s.connects && s.lastConnect);
}
class HttpProxy : public CHttpSettledTest {};
}  // namespace

// GET through squid with Basic, then with Digest; a wrong password ends with 10018.
TEST_F(HttpProxy, SquidBasicAndDigest) {
    mxtest::CNginx nginx;
    ASSERT_TRUE(nginx.Start(mxtest::HttpWebRoot()));
    for (bool digest : {false, true}) {
        mxtest::CSquid squid;
        ASSERT_TRUE(squid.Start(digest));
        CSmartPointer<CHttpProxyInfo> record(Record(squid.Port(), "alice", "s3cret"));
        record->ReleaseReference();
        CClientSink s;
        s.Open(nginx.Url("/files/index.xml"), 0, record.Get());
        ASSERT_TRUE(mxtest::PumpUntil([&] { return Finished(s); }, 20000)) << digest;
        EXPECT_EQ(s.Status(), 200) << digest;
        EXPECT_EQ(s.body, "<index>hello</index>\n") << digest;
        EXPECT_EQ(record->GetScheme(), digest ? "" : "Basic");
        if (!digest) {
            // The remembered scheme: a later client sends the credentials with its first request.
            CClientSink again;
            again.Open(nginx.Url("/files/index.xml"), 0, record.Get());
            ASSERT_TRUE(mxtest::PumpUntil([&] { return Finished(again); }, 20000));
            EXPECT_EQ(again.Status(), 200);
        }
        record->SetCredentials("alice", "wrong");
        record->SetScheme("");
        CClientSink refused;
        refused.Open(nginx.Url("/files/index.xml"), 0, record.Get());
        ASSERT_TRUE(mxtest::PumpUntil([&] { return Finished(refused); }, 20000)) << digest;
        EXPECT_EQ(refused.receives, 0) << digest;
        EXPECT_EQ(refused.lastDisconnect, static_cast<int>(RV_ERROR_DECODE_FAILED)) << digest;
        EXPECT_EQ(record->GetPassword(), "");  // refused credentials are forgotten
    }
}

// tinyproxy answers its 407 as HTTP/1.0 and closes: the client asks again on a new connection.
TEST_F(HttpProxy, TinyproxyClosesAfterItsChallenge) {
    mxtest::CNginx nginx;
    ASSERT_TRUE(nginx.Start(mxtest::HttpWebRoot()));
    mxtest::CTinyproxy tiny;
    ASSERT_TRUE(tiny.Start(nginx.Port()));
    CSmartPointer<CHttpProxyInfo> record(Record(tiny.Port(), "alice", "s3cret"));
    record->ReleaseReference();
    CClientSink s;
    s.Open(nginx.Url("/files/index.xml"), 0, record.Get());
    ASSERT_TRUE(mxtest::PumpUntil([&] { return Finished(s); }, 20000));
    EXPECT_EQ(s.Status(), 200);
    EXPECT_EQ(s.body, "<index>hello</index>\n");
}

// A direct connection to a closed port falls back to the configured proxy, which answers.
TEST_F(HttpProxy, DirectFailureFallsBackToTheProxy) {
    mxtest::CSquid squid;
    ASSERT_TRUE(squid.Start(false));
    ASSERT_EQ(CProxyManager::Instance()->SetApplicationProxy(
                  "127.0.0.1", static_cast<uint16_t>(squid.Port()), "alice", "s3cret"),
              RV_OK);
    CClientSink s;
    s.Open("http://127.0.0.1:" + std::to_string(mxtest::FreePort()) + "/x",
           CHttpManager::FLAG_VIA_PROXY);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return Finished(s); }, 20000));
    EXPECT_EQ(s.lastConnect, 0);
    EXPECT_NE(s.Header("X-Squid-Error"), "");  // the answer came from the proxy
    EXPECT_EQ(s.connects, 1);
}

TEST_F(HttpProxy, NoProxyReportsTheDirectFailure) {
    CClientSink s;
    s.Open("http://127.0.0.1:" + std::to_string(mxtest::FreePort()) + "/x",
           CHttpManager::FLAG_VIA_PROXY);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return s.connects > 0; }, 10000));
    EXPECT_EQ(s.lastConnect, static_cast<int>(RV_ERROR_FAILURE));
}

namespace {
// The application's side of the credential question; it never answers.
struct CSilentApp : IObserver {
    std::string topic, text;
    void OnObserve(const char* t, void* arg) override {
        topic = t;
        text = static_cast<const char*>(arg);
    }
};
}  // namespace

// A server's 401 is answered with the credentials the application stored; the password
// never reaches the log.
TEST_F(HttpProxy, ServerBasicChallengeAndNoPasswordInTheLog) {
    mxtest::CNginx nginx;
    ASSERT_TRUE(nginx.Start(mxtest::HttpWebRoot()));
    CGetAuthInfoByUpperLayer::Instance()->SetUserNameAndPassword("alice", "s3cret");
    CClientSink s;
    const std::string log = mxtest::Logged([&] {
        s.Open(nginx.Url("/auth/index.xml"));
        mxtest::PumpUntil([&] { return Finished(s); }, 10000);
    });
    EXPECT_EQ(s.Status(), 200);
    EXPECT_EQ(s.body, "<index>hello</index>\n");
    EXPECT_NE(log.find("alice"), std::string::npos);
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

// A network thread that asks the application waits a bounded time, then counts it as refused.
TEST_F(HttpProxy, CredentialWaitIsBounded) {
    mxtest::CNginx nginx;
    ASSERT_TRUE(nginx.Start(mxtest::HttpWebRoot()));
    mxtest::CSquid squid;
    ASSERT_TRUE(squid.Start(false));
    CSilentApp app;
    CGetAuthInfoByUpperLayer::Instance()->RegisterNotifaction(&app);
    CGetAuthInfoByUpperLayer::Instance()->SetWaitTimeout(300);
    ASSERT_EQ(CProxyManager::Instance()->SetApplicationProxy(
                  "127.0.0.1", static_cast<uint16_t>(squid.Port()), "", ""),
              RV_OK);
    // The CONNECT exchange of type 32 runs its client on the network thread.
    RegisterProxyConnectors();
    struct CSink : IAcceptorConnectorSink {
        int result = -1;
        void OnConnectIndication(int r, ITransport*, IAcceptorConnectorId*) override { result = r; }
    } sink;
    IConnector* c = nullptr;
    ASSERT_EQ(CTPMgr::Instance()->Connect(CT_TCP_PROXY, c, 0), RV_OK);
    CSmartPointer<IConnector> connector(c);
    c->ReleaseReference();
    CTimeValueWrapper timeout(20, 0);
    connector->AsyncConnect(&sink,
                            CNetAddress("127.0.0.1", static_cast<unsigned short>(nginx.Port())),
                            &timeout, std::string(), nullptr);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.result >= 0; }, 10000));
    EXPECT_EQ(sink.result, static_cast<int>(RV_ERROR_DECODE_FAILED));
    EXPECT_EQ(app.topic, "HttpAuthInfoGetterByUpperLayer_g");
    EXPECT_EQ(app.text, "127.0.0.1:" + std::to_string(squid.Port()) + "\ncorp");
    CGetAuthInfoByUpperLayer::Instance()->RegisterNotifaction(nullptr);
}
