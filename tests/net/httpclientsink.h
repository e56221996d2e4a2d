// A recording sink for HTTP client tests; used on the test's main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/buffer/datapackage.h"
#include "net/http/httpapi.h"
#include "net/http/httpclient.h"
#include "support/testhost.h"

// Records a client's events; `onConnect` decides what to send.
struct CClientSink : IHttpClientSink {
    CSmartPointer<IHttpClient> client;
    int connects = 0, lastConnect = -1, disconnects = 0, lastDisconnect = -1, receives = 0,
        sends = 0;
    std::string body;
    std::vector<std::string> pieces;
    std::function<void(CClientSink&)> onConnect = [](CClientSink& s) { s.Send(); };
    std::function<void(CClientSink&)> onReceive;

    // A client for `url`: through `proxy` only when given, else by `flags`.
    void Open(const std::string& url, uint32_t flags = 0, CHttpProxyInfo* proxy = nullptr) {
        CHttpUrl* u = nullptr;
        ASSERT_EQ(CHttpManager::Instance()->Url(u, url), RV_OK);
        IHttpClient* c = nullptr;
        if (proxy) {
            ASSERT_EQ(CHttpManager::Instance()->CreateHttpClientViaProxy(c, u, proxy), RV_OK);
        } else {
            ASSERT_EQ(CHttpManager::Instance()->Client(c, u, flags), RV_OK);
        }
        u->ReleaseReference();
        client = c;
        c->ReleaseReference();
        ASSERT_EQ(client->AsyncOpen(this), RV_OK);
    }
    std::string Header(const std::string& name) {
        std::string v;
        client->GetResponseHeader(name, v);
        return v;
    }
    RvResult Send(const std::string& data = "") {
        CDataPackage pkg(static_cast<uint32_t>(data.size()), data.data(), CDataPackage::DONT_DELETE,
                         static_cast<uint32_t>(data.size()));
        return client->SendData(pkg);
    }
    int Status() {
        int s = -1;
        client->GetResponseStatus(s);
        return s;
    }
    void OnConnect(int result, IHttpClient*) override {
        ++connects;
        lastConnect = result;
        if (result == 0 && onConnect)
            onConnect(*this);
    }
    void OnReceive(CDataPackage& data, ITransport*) override {
        ++receives;
        std::string piece = data.FlattenPackage();
        pieces.push_back(piece);
        body += piece;
        if (onReceive)
            onReceive(*this);
    }
    void OnSend(ITransport*) override { ++sends; }
    void OnDisconnect(int reason, ITransport*) override {
        ++disconnects;
        lastDisconnect = reason;
    }
};

// Objects of the HTTP stack are deleted from zero-delay timers of the releasing thread: each
// test pumps the main thread for a while after its objects are gone.
class CHttpSettledTest : public ::testing::Test {
protected:
    static constexpr unsigned kSettleMs = 300;
    void TearDown() override {
        mxtest::PumpUntil([] { return false; }, kSettleMs);
    }
};
