// Connection type 32: a TCP connection to a peer through the proxies the proxy manager names,
// tunnelled by HTTP CONNECT or SOCKS. Lives on the network thread of the connect.
#pragma once

#include <string>
#include <vector>

#include "net/proxy/proxymgr.h"
#include "net/socket/netaddress.h"
#include "net/transport/connectorimp.h"
#include "net/tunnel/httpproxyconnector.h"
#include "net/tunnel/socksproxyconnector.h"

class CProxyConnector : public IInternalConnector, public IObserver {
public:
    explicit CProxyConnector(CConnectorWrapper& upper);
    ~CProxyConnector() override;
    CProxyConnector(const CProxyConnector&) = delete;
    CProxyConnector& operator=(const CProxyConnector&) = delete;

    int Connect(const CNetAddress& peer, CNetAddress* local) override;
    int Close() override;
    void OnObserve(const char* topic, void* arg) override;

    // A tunnel's outcome. `leftover` holds bytes the proxy sent after its reply, which belong
    // to the connection's new holder.
    void OnConnectIndication(int result, ITransport* transport, IInternalConnector* from,
                             const std::string& leftover);

private:
    int TryNext();

    CConnectorWrapper& m_upper;
    CHttpProxyConnector m_connectorHttp;
    CSocksProxyConnector m_connectorSocks;
    CSmartPointer<CHttpProxyInfo> m_proxyInfo;
    CNetAddress m_addrPeer;
    CProxyManager* m_httpProxyManager;
    // Records tried in this attempt, compared only: each proxy once, so that a manager that
    // offers the same record again cannot make the loop endless.
    std::vector<CHttpProxyInfo*> m_tried;
};

// Installs the maker of type 32 in the connection factory; the library does it at load.
bool RegisterProxyConnectors();
