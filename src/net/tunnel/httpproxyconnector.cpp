#include "net/tunnel/httpproxyconnector.h"

#include "base/log/log.h"
#include "net/http/httpapi.h"
#include "net/tunnel/proxyconnector.h"

void CHttpProxyConnector::SetProxyInfo(CHttpProxyInfo* record) {
    MX_ASSERT(record);
    m_proxyInfo = record;
    MX_ASSERT(!record || record->GetProxyType() == CHttpProxyInfo::HTTP_PROXY ||
              record->GetProxyType() == CHttpProxyInfo::HTTPS_PROXY);
}

int CHttpProxyConnector::Connect(const CNetAddress& peer, CNetAddress*) {
    if (!m_proxyInfo.Get()) {
        MX_ASSERT(m_proxyInfo.Get());
        return -1;
    }
    MX_ASSERT(!m_httpClient.Get());
    m_addrPeer = peer;
    std::string text = peer.GetPort() == 443
                           ? "https://" + peer.GetHostText()
                           : "http://" + peer.GetHostText() + ":" + std::to_string(peer.GetPort());
    CHttpUrl* url = nullptr;
    if (RV_FAILED(CHttpManager::Instance()->Url(url, text))) {
        MX_ERROR_TRACE("CHttpProxyConnectorT::Connect, unknown URL="
                       << text << " this=" << static_cast<const void*>(this));
        return -1;
    }
    CSmartPointer<CHttpUrl> hold(url);
    url->ReleaseReference();
    m_httpClient = new CHttpClient(url, m_proxyInfo.Get());
    RvResult rv = m_httpClient->SetRequestMethod("CONNECT");
    MX_ASSERT(RV_SUCCEEDED(rv));
    uint8_t one = 1;
    m_httpClient->SetOption(HTTP_OPT_NO_LENGTH, &one);
    return RV_SUCCEEDED(m_httpClient->AsyncOpen(this)) ? 0 : -1;
}

int CHttpProxyConnector::Close() {
    if (m_httpClient.Get()) {
        CSmartPointer<CHttpClient> c = m_httpClient;
        m_httpClient = nullptr;
        c->Disconnect(0);
    }
    m_proxyInfo = nullptr;
    return 0;
}

void CHttpProxyConnector::OnConnect(int result, IHttpClient* client) {
    MX_ASSERT(static_cast<IHttpClient*>(m_httpClient.Get()) == client);
    if (result == 0) {
        CDataPackage empty(0, nullptr, 0, 0);
        result = static_cast<int>(m_httpClient->SendData(empty));
        MX_ASSERT(RV_SUCCEEDED(result));
        if (result == 0)
            return;
    }
    OnDisconnect(result, client);
}

void CHttpProxyConnector::OnReceive(CDataPackage& data, ITransport* transport) {
    MX_ASSERT(static_cast<ITransport*>(m_httpClient.Get()) == transport);
    int status = 0;
    RvResult rv = m_httpClient->GetResponseStatus(status);
    MX_ASSERT(RV_SUCCEEDED(rv));
    MX_INFO_TRACE("CHttpProxyConnectorT::OnReceive, len=" << data.GetPackageLength()
                                                          << " lState=" << status << " this="
                                                          << static_cast<const void*>(this));
    if (status == 200) {
        ITransport* pTrans = nullptr;
        std::string leftover;
        m_httpClient->TransferTransport(pTrans, false, &leftover);
        CSmartPointer<CHttpClient> c = m_httpClient;
        m_httpClient = nullptr;
        c->Disconnect(0);
        MX_ASSERT(pTrans);
        m_upper.OnConnectIndication(pTrans ? 0 : static_cast<int>(RV_ERROR_NETWORK_SOCKET), pTrans,
                                    this, leftover);
        if (pTrans)
            pTrans->ReleaseReference();
        return;
    }
    MX_WARNING_TRACE("CHttpProxyConnectorT::OnReceive, content: \n"
                     << data.FlattenPackage() << " this=" << static_cast<const void*>(this));
    OnDisconnect(status >= 500 && status <= 599 ? static_cast<int>(RV_ERROR_NETWORK_PROXY)
                                                : static_cast<int>(RV_ERROR_FAILURE),
                 transport);
}

void CHttpProxyConnector::OnDisconnect(int reason, ITransport*) {
    Close();
    m_upper.OnConnectIndication(reason ? reason : static_cast<int>(RV_ERROR_NETWORK_SOCKET),
                                nullptr, this, std::string());
}
