#include <dlfcn.h>
#include <gtest/gtest.h>

#include "base/buffer/refctl.h"
#include "net/proxy/proxymgr.h"

TEST(HttpProxyInfo, InitializeAndSpec) {
    struct Case {
        const char* text;
        CHttpProxyInfo::PROXY_TYPE type;
        RvResult rv;
        const char* host;
        uint16_t port;
        const char* spec;
    } cases[] = {
        {"proxy:8080", CHttpProxyInfo::HTTP_PROXY, RV_OK, "proxy", 8080, "http://proxy:8080"},
        {" proxy ", CHttpProxyInfo::SOCK5_PROXY, RV_OK, "proxy", 1080, "socks://proxy"},
        {"p", CHttpProxyInfo::HTTP_PROXY, RV_OK, "p", 80, "http://p"},
        {"s:443", CHttpProxyInfo::HTTPS_PROXY, RV_OK, "s", 443, "https://s"},
        {"s:8443", CHttpProxyInfo::HTTPS_PROXY, RV_OK, "s", 8443, "https://s:8443"},
        {"", CHttpProxyInfo::HTTP_PROXY, RV_ERROR_INVALID_ARG, "", 0, ""},
        {"   :80", CHttpProxyInfo::HTTP_PROXY, RV_ERROR_INVALID_ARG, "", 0, ""},
    };
    for (const Case& c : cases) {
        CHttpProxyInfo p;
        ASSERT_EQ(p.Initialize(c.text, c.type), c.rv) << c.text;
        if (c.rv)
            continue;
        EXPECT_EQ(p.GetHost(), c.host);
        EXPECT_EQ(p.GetPort(), c.port);
        EXPECT_EQ(p.GetAsciiSpec(), c.spec);
    }
}

TEST(HttpProxyManager, SharedRecordsAndApplicationProxy) {
    CProxyManager* m = CProxyManager::Instance();
    CHttpProxyInfo *a = nullptr, *b = nullptr, *c = nullptr;
    EXPECT_EQ(m->CreateProxyInfo("h:80", CHttpProxyInfo::HTTP_PROXY, a), 1);
    EXPECT_EQ(m->CreateProxyInfo("h", CHttpProxyInfo::HTTP_PROXY, b), 1);
    EXPECT_EQ(m->CreateProxyInfo("H:80", CHttpProxyInfo::HTTP_PROXY, c), 1);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    CHttpProxyInfo* none = reinterpret_cast<CHttpProxyInfo*>(1);
    EXPECT_EQ(m->CreateProxyInfo(" ", CHttpProxyInfo::HTTP_PROXY, none), 0);
    EXPECT_EQ(none, nullptr);
    a->SetCredentials("alice", "s3cret");
    EXPECT_EQ(b->GetPassword(), "s3cret");
    for (CHttpProxyInfo* p : {a, b, c}) p->ReleaseReference();

    EXPECT_TRUE(m->HaveProxy());
    EXPECT_EQ(m->SetApplicationProxy("", 8080, "u", "p"), RV_ERROR_FAILURE);
    EXPECT_EQ(m->SetApplicationProxy("app", 0, "u", "p"), RV_ERROR_FAILURE);
    ASSERT_EQ(m->SetApplicationProxy("app", 3128, "u", "p"), RV_OK);
    for (const char* host : {"x", "y"}) {
        CHttpProxyInfo* p = nullptr;
        ASSERT_EQ(m->GetProxyInfo(host, 80, p), 0);
        EXPECT_EQ(p->GetHost(), "app");
        EXPECT_EQ(p->GetPort(), 3128);
        EXPECT_EQ(p->GetUserName(), "u");
        p->ReleaseReference();
    }
    EXPECT_EQ(m->ClearCacheProxy("x", 80), RV_ERROR_FOUND);
}

TEST(HttpProxyManager, RealmOfTheQuestion) {
    CHttpProxyInfo p;
    ASSERT_EQ(p.Initialize("p:3128", CHttpProxyInfo::HTTP_PROXY), RV_OK);
    EXPECT_EQ(CProxyManager::MakeAuthRequestText("Basic realm=\"corp\"", p), "p:3128\ncorp");
    EXPECT_EQ(CProxyManager::MakeAuthRequestText("Digest Realm=\"a b\", nonce=\"n\"", p),
              "p:3128\na b");
    EXPECT_EQ(CProxyManager::MakeAuthRequestText("Basic realm=corp, x=\"y\"", p), "p:3128\ncorp");
    EXPECT_EQ(CProxyManager::MakeAuthRequestText("Basic", p), "p:3128\n");
    EXPECT_EQ(CProxyManager::GetSchemeFromChallenge("Digest realm=x"), "Digest");
}

TEST(HttpProxyManager, NothingConfigured) {
    CProxyManager* m = CProxyManager::Instance();
    CHttpProxyInfo* p = nullptr;
    EXPECT_EQ(m->GetProxyInfo("h", 80, p), 1);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(m->ClearCacheProxy("h", 80), RV_OK);
    // Texts set by the application are offered once each, then the pass ends.
    CGetProxyInfoFromUpperLayer::Instance()->SetServerHttp("127.0.0.1:3128");
    EXPECT_EQ(m->ClearCacheProxy("h", 80), RV_ERROR_FOUND);
    ASSERT_EQ(m->GetProxyInfo("h", 80, p), 0);
    EXPECT_EQ(p->GetPort(), 3128);
    p->ReleaseReference();
    EXPECT_EQ(m->ClearCacheProxy("h", 80), RV_OK);
}

TEST(HttpProxyManager, SetTcpProxyIsExported) {
    void* so = dlopen(MORVEX_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(so, nullptr) << dlerror();
    EXPECT_NE(dlsym(so, "SetTcpProxy"), nullptr);
    EXPECT_NE(dlsym(so, "CreateHttpRequest"), nullptr);
    dlclose(so);
    struct CQuery : IProxyQuery {
        int QueryTcpProxy(const char*, unsigned short, char*, unsigned short*) override {
            return 0;
        }
    } query;
    SetTcpProxy(&query);
    EXPECT_EQ(IProxyQuery::s_tcp_proxy, &query);
    SetTcpProxy(nullptr);
    EXPECT_EQ(IProxyQuery::s_tcp_proxy, nullptr);
}
