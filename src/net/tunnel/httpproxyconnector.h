// The HTTP CONNECT tunnel through one HTTP proxy, made with the HTTP client (which answers the
// proxy's 407 itself). Lives on the network thread of the connect.
#pragma once

#include "net/http/httpclient.h"
#include "net/socket/netaddress.h"
#include "net/transport/connectorimp.h"

class CProxyConnector;

class CHttpProxyConnector : public IInternalConnector, public IHttpClientSink {
public:
    explicit CHttpProxyConnector(CProxyConnector& upper) : m_upper(upper) {}
    ~CHttpProxyConnector() override { Close(); }
    CHttpProxyConnector(const CHttpProxyConnector&) = delete;
    CHttpProxyConnector& operator=(const CHttpProxyConnector&) = delete;

    void SetProxyInfo(CHttpProxyInfo* record);
    int Connect(const CNetAddress& peer, CNetAddress* local) override;
    int Close() override;

    void OnConnect(int result, IHttpClient* client) override;
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport*) override {}
    void OnDisconnect(int reason, ITransport* transport) override;

private:
    CProxyConnector& m_upper;
    CNetAddress m_addrPeer;
    CSmartPointer<CHttpClient> m_httpClient;
    CSmartPointer<CHttpProxyInfo> m_proxyInfo;
};
