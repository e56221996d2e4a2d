// The SOCKS4 or SOCKS5 (no authentication) tunnel through one SOCKS proxy. Lives on the
// network thread of the connect.
#pragma once

#include <cstdint>
#include <string>

#include "net/proxy/proxymgr.h"
#include "net/socket/netaddress.h"
#include "net/transport/connectorimp.h"
#include "net/transport/tcpconnector.h"
#include "net/transport/transportimp.h"

class CProxyConnector;

class CSocksProxyConnector : public IInternalConnector, public ITransportSink {
public:
    enum { STATE_IDLE = 0, STATE_GREETING = 1, STATE_REQUEST = 2, STATE_SUCCESS = 3 };

    explicit CSocksProxyConnector(CProxyConnector& upper) : m_upper(upper), m_connectorTcp(*this) {}
    ~CSocksProxyConnector() override { Close(); }
    CSocksProxyConnector(const CSocksProxyConnector&) = delete;
    CSocksProxyConnector& operator=(const CSocksProxyConnector&) = delete;

    void SetProxyInfo(CHttpProxyInfo* record);
    int Connect(const CNetAddress& peer, CNetAddress* local) override;
    int Close() override;

    // From the TCP connector to the proxy.
    void OnConnectIndication(int result, ITransport* transport, IInternalConnector* from);
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport*) override {}
    void OnDisconnect(int reason, ITransport* transport) override;

    // How many bytes the reply needs in the current state (0 while unknown yet); exposed for
    // the reply table of the tests.
    static size_t ReplyLength(int state, bool socks4, const std::string& got);

private:
    RvResult StartNewRequest();
    void Fail(int reason);

    CProxyConnector& m_upper;
    CTcpConnector<CSocksProxyConnector> m_connectorTcp;
    CSmartPointer<ITransport> m_transport;
    int m_state = STATE_IDLE;
    CSmartPointer<CHttpProxyInfo> m_proxyInfo;
    CNetAddress m_target;
    std::string m_reply;  // reply bytes gathered until the reply is whole
};
