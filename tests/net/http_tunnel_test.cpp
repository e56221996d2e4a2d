#include <gtest/gtest.h>

#include "httpclientsink.h"
#include "net/socket/netaddress.h"
#include "net/transport/tpmgr.h"
#include "net/tunnel/proxyconnector.h"
#include "support/httppeers.h"
#include "support/testhost.h"

namespace {
// Connects with type 32 to `target`, then speaks `request` over the tunnel.
struct CTunnel : IAcceptorConnectorSink, ITransportSink {
    CSmartPointer<IConnector> connector;
    CSmartPointer<ITransport> transport;
    int result = -1;
    bool closed = false;
    std::string got, request;
    CNetAddress peer;

    void Start(const CNetAddress& target) {
        RegisterProxyConnectors();
        IConnector* c = nullptr;
        ASSERT_EQ(CTPMgr::Instance()->Connect(CT_TCP_PROXY, c, 0), RV_OK);
        connector = c;
        c->ReleaseReference();
        CTimeValueWrapper timeout(20, 0);
        connector->AsyncConnect(this, target, &timeout, std::string(), nullptr);
    }
    void OnConnectIndication(int r, ITransport* t, IAcceptorConnectorId*) override {
        result = r;
        if (r != 0)
            return;
        transport = t;
        transport->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &peer);
        transport->OpenWithSink(this);
        if (!request.empty()) {
            CDataPackage pkg(static_cast<uint32_t>(request.size()), request.data(),
                             CDataPackage::DONT_DELETE, static_cast<uint32_t>(request.size()));
            transport->SendData(pkg);
        }
    }
    void OnReceive(CDataPackage& d, ITransport*) override { got += d.FlattenPackage(); }
    void OnSend(ITransport*) override {}
    void OnDisconnect(int, ITransport*) override { closed = true; }
    ~CTunnel() override {
        if (transport.Get())
            transport->Disconnect(0);
    }
};

const char kGet[] = "GET /files/index.xml HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";

CHttpProxyInfo* SocksRecord(int port, CHttpProxyInfo::PROXY_TYPE type) {
    // A record made last is what the manager offers once its sources have nothing.
    CHttpProxyInfo* p = nullptr;
    CProxyManager::Instance()->CreateProxyInfo("127.0.0.1:" + std::to_string(port), type, p);
    return p;
}

class HttpTunnel : public CHttpSettledTest {};
}  // namespace

TEST_F(HttpTunnel, ConnectThroughHttpProxies) {
    mxtest::CNginx nginx;
    ASSERT_TRUE(nginx.Start(mxtest::HttpWebRoot()));
    const CNetAddress target("127.0.0.1", static_cast<unsigned short>(nginx.Port()));
    struct Case {
        int kind;  // 0 squid Basic, 1 squid Digest, 2 tinyproxy
        const char* password;
        int result;
    } cases[] = {
        {0, "s3cret", 0},
        {1, "s3cret", 0},
        {2, "s3cret", 0},
        {0, "wrong", static_cast<int>(RV_ERROR_DECODE_FAILED)},
    };
    for (const Case& c : cases) {
        mxtest::CSquid squid;
        mxtest::CTinyproxy tiny;
        int port;
        if (c.kind == 2) {
            ASSERT_TRUE(tiny.Start(nginx.Port()));
            port = tiny.Port();
        } else {
            ASSERT_TRUE(squid.Start(c.kind == 1));
            port = squid.Port();
        }
        ASSERT_EQ(CProxyManager::Instance()->SetApplicationProxy(
                      "127.0.0.1", static_cast<uint16_t>(port), "alice", c.password),
                  RV_OK);
        CTunnel t;
        t.request = kGet;
        t.Start(target);
        ASSERT_TRUE(
            mxtest::PumpUntil([&] { return t.result >= 0 && (t.result != 0 || t.closed); }, 20000))
            << c.kind << " " << c.password;
        EXPECT_EQ(t.result, c.result) << c.kind;
        if (c.result == 0) {
            EXPECT_NE(t.got.find("<index>hello</index>"), std::string::npos) << c.kind;
            EXPECT_EQ(t.peer.GetPort(),
                      nginx.Port());  // the handed-over transport names the target
        }
    }
}

TEST_F(HttpTunnel, SocksThroughDante) {
    mxtest::CNginx nginx;
    ASSERT_TRUE(nginx.Start(mxtest::HttpWebRoot()));
    mxtest::CDante dante;
    ASSERT_TRUE(dante.Start());
    struct Case {
        CHttpProxyInfo::PROXY_TYPE type;
        const char* host;
    } cases[] = {
        {CHttpProxyInfo::SOCK4_PROXY, "127.0.0.1"},
        {CHttpProxyInfo::SOCK4_PROXY, "localhost"},  // resolved first: SOCKS4 carries no names
        {CHttpProxyInfo::SOCK5_PROXY, "127.0.0.1"},
        {CHttpProxyInfo::SOCK5_PROXY, "localhost"},  // sent as a name
    };
    for (const Case& c : cases) {
        CSmartPointer<CHttpProxyInfo> record(SocksRecord(dante.Port(), c.type));
        record->ReleaseReference();
        CTunnel t;
        t.request = kGet;
        t.Start(CNetAddress(c.host, static_cast<unsigned short>(nginx.Port())));
        ASSERT_TRUE(
            mxtest::PumpUntil([&] { return t.result >= 0 && (t.result != 0 || t.closed); }, 20000))
            << c.type << c.host;
        EXPECT_EQ(t.result, 0) << c.type << c.host;
        EXPECT_NE(t.got.find("<index>hello</index>"), std::string::npos) << c.type << c.host;
        EXPECT_EQ(t.peer.GetPort(), nginx.Port());
    }
}

// Replies that come one byte at a time are gathered; bytes behind the reply reach the holder.
TEST_F(HttpTunnel, SocksRepliesByteByByte) {
    for (bool socks4 : {true, false}) {
        mxtest::CSocksStub stub;
        ASSERT_TRUE(stub.Start(socks4));
        CSmartPointer<CHttpProxyInfo> record(SocksRecord(
            stub.Port(), socks4 ? CHttpProxyInfo::SOCK4_PROXY : CHttpProxyInfo::SOCK5_PROXY));
        record->ReleaseReference();
        CTunnel t;
        t.Start(CNetAddress("127.0.0.1", 80));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return t.result >= 0 && t.got.size() >= 5; }, 10000))
            << socks4;
        EXPECT_EQ(t.result, 0);
        EXPECT_EQ(t.got, "HELLO");
    }
    // Reply lengths: SOCKS4 8, the method reply 2, SOCKS5 by address type.
    using S = CSocksProxyConnector;
    EXPECT_EQ(S::ReplyLength(S::STATE_REQUEST, true, ""), 8u);
    EXPECT_EQ(S::ReplyLength(S::STATE_GREETING, false, ""), 2u);
    EXPECT_EQ(S::ReplyLength(S::STATE_REQUEST, false, std::string("\x05\x00\x00", 3)), 0u);
    EXPECT_EQ(S::ReplyLength(S::STATE_REQUEST, false, std::string("\x05\x00\x00\x01", 4)), 10u);
    EXPECT_EQ(S::ReplyLength(S::STATE_REQUEST, false, std::string("\x05\x00\x00\x04", 4)), 22u);
    EXPECT_EQ(S::ReplyLength(S::STATE_REQUEST, false, std::string("\x05\x00\x00\x03\x09", 5)), 16u);
}

TEST_F(HttpTunnel, NoProxyConfiguredFails) {
    CTunnel t;
    t.Start(CNetAddress("127.0.0.1", 80));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return t.result >= 0; }));
    EXPECT_EQ(t.result, static_cast<int>(RV_ERROR_NETWORK_CONNECT));
}
