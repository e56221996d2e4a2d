#include "net/tunnel/proxyconnector.h"

#include <cstring>

#include "base/log/log.h"
#include "base/thread/threadmgr.h"
#include "net/transport/tpmgr.h"
#include "net/transport/transportimp.h"

#ifndef FALSE
#define FALSE 0
#endif

namespace {
IInternalConnector* MakeProxyConnector(CConnectorWrapper& upper) {
    return new CProxyConnector(upper);
}

// Bytes a proxy sent behind its reply, given to the connection's holder before anything the
// connection itself receives. Lives on the network thread of the connection.
class CLeftoverTransport : public ITransport,
                           public ITransportSink,
                           public CReferenceControlT<CMutexWrapper> {
public:
    CLeftoverTransport(ITransport* lower, const std::string& leftover)
        : m_lower(lower), m_leftover(leftover) {}
    uint32_t AddReference() override { return CReferenceControlT::AddReference(); }
    uint32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }
    RvResult OpenWithSink(ITransportSink* sink) override {
        m_sink = sink;
        RvResult rv = m_lower->OpenWithSink(this);
        if (RV_SUCCEEDED(rv) && !m_leftover.empty() && m_sink) {
            std::string bytes;
            bytes.swap(m_leftover);
            CDataPackage pkg(static_cast<uint32_t>(bytes.size()), bytes.data(),
                             CDataPackage::DONT_DELETE, static_cast<uint32_t>(bytes.size()));
            m_sink->OnReceive(pkg, this);
        }
        return rv;
    }
    ITransportSink* GetSink() const override { return m_sink; }
    RvResult SendData(CDataPackage& data) override { return m_lower->SendData(data); }
    RvResult SetOption(unsigned int cmd, void* arg) override {
        return m_lower->SetOption(cmd, arg);
    }
    RvResult GetOption(unsigned int cmd, void* arg) override {
        return m_lower->GetOption(cmd, arg);
    }
    RvResult Disconnect(int reason) override {
        m_sink = nullptr;
        return m_lower->Disconnect(reason);
    }
    void OnReceive(CDataPackage& data, ITransport*) override {
        if (m_sink)
            m_sink->OnReceive(data, this);
    }
    void OnSend(ITransport*) override {
        if (m_sink)
            m_sink->OnSend(this);
    }
    void OnDisconnect(int reason, ITransport*) override {
        ITransportSink* sink = m_sink;
        m_sink = nullptr;
        if (sink)
            sink->OnDisconnect(reason, this);
    }

private:
    CSmartPointer<ITransport> m_lower;
    std::string m_leftover;
    ITransportSink* m_sink = nullptr;
};
}  // namespace

bool RegisterProxyConnectors() {
    CConnectorWrapper::RegisterProxyConnectorMaker(&MakeProxyConnector);
    return true;
}

namespace {
const bool s_registered = RegisterProxyConnectors();
}

CProxyConnector::CProxyConnector(CConnectorWrapper& upper)
    : m_upper(upper),
      m_connectorHttp(*this),
      m_connectorSocks(*this),
      m_httpProxyManager(CProxyManager::Instance()) {
    (void)s_registered;
    MX_ASSERT(m_httpProxyManager);
}

CProxyConnector::~CProxyConnector() {
    Close();
}

int CProxyConnector::Connect(const CNetAddress& peer, CNetAddress*) {
    m_addrPeer = peer;
    m_tried.clear();
    return TryNext();
}

int CProxyConnector::TryNext() {
    int answer = IGetProxyInfo::PROXY_NONE;
    for (;;) {
        m_proxyInfo = nullptr;
        CHttpProxyInfo* record = nullptr;
        answer = m_httpProxyManager->GetProxyInfo(m_addrPeer.GetHostText(), m_addrPeer.GetPort(),
                                                  record);
        if (answer != IGetProxyInfo::PROXY_FOUND)
            break;
        if (!record)
            return -1;
        CSmartPointer<CHttpProxyInfo> hold(record);
        record->ReleaseReference();
        bool tried = false;
        for (CHttpProxyInfo* t : m_tried) tried = tried || t == record;
        if (tried) {
            answer = IGetProxyInfo::PROXY_NONE;
            break;
        }
        m_tried.push_back(record);
        m_proxyInfo = record;
        IInternalConnector* inner;
        if (record->GetProxyType() > CHttpProxyInfo::HTTPS_PROXY) {
            m_connectorSocks.SetProxyInfo(record);
            inner = &m_connectorSocks;
        } else {
            m_connectorHttp.SetProxyInfo(record);
            inner = &m_connectorHttp;
        }
        if (inner->Connect(m_addrPeer, nullptr) == 0)
            return 0;
        inner->Close();
    }
    if (answer == IGetProxyInfo::PROXY_PENDING) {
        m_httpProxyManager->AddObserver(this);
        return 0;
    }
    return -1;
}

int CProxyConnector::Close() {
    m_proxyInfo = nullptr;
    m_connectorHttp.Close();
    m_connectorSocks.Close();
    m_httpProxyManager->RemoveObserver(this);
    return 0;
}

void CProxyConnector::OnObserve(const char* topic, void*) {
    MX_ASSERT(topic && !strcmp(topic, "HttpProxyManager"));
    if (TryNext() == -1) {
        Close();
        m_upper.OnConnectIndication(static_cast<int>(RV_ERROR_NETWORK_PROXY_CONNECT), nullptr,
                                    this);
    }
}

void CProxyConnector::OnConnectIndication(int result, ITransport* transport, IInternalConnector*,
                                          const std::string& leftover) {
    CSmartPointer<ITransport> hold(transport);
    bool alive = false;
    if (result == 0) {
        MX_ASSERT(transport);
        if (transport)
            transport->GetOption(TP_OPT_TRANSPORT_SOCK_ALIVE, &alive);
    }
    if (result == 0 && alive) {
        int hdNew = OS_INVALID_HANDLE;
        transport->GetOption(TP_OPT_TRANSPORT_FD, &hdNew);
        MX_ASSERT(hdNew != OS_INVALID_HANDLE);
        int none = OS_INVALID_HANDLE;
        RvResult rv = transport->SetOption(TP_OPT_TRANSPORT_FD, &none);
        MX_ASSERT(RV_SUCCEEDED(rv));
        // The socket moves into a transport of its own whose peer reads as the target.
        CTcpTransport* fresh = new CTcpTransport(CThreadManager::Instance()->GetCurrentThread());
        CSmartPointer<ITransport> made(fresh);
        fresh->GetPeer().SetHandle(hdNew);
        fresh->SetOption(TP_OPT_TRANSPORT_PEER_ADDR, &m_addrPeer);
        hold = nullptr;
        if (!leftover.empty())
            made = new CLeftoverTransport(fresh, leftover);
        m_upper.OnConnectIndication(0, made.Get(), this);
        return;
    }
    Close();
    if (result == 0) {
        result = static_cast<int>(RV_ERROR_NETWORK_SOCKET);
    } else if (result != static_cast<int>(RV_ERROR_NETWORK_PROXY)) {
        m_httpProxyManager->ClearCacheProxy(m_addrPeer.GetHostText(), m_addrPeer.GetPort());
    }
    m_upper.OnConnectIndication(result, nullptr, this);
}
