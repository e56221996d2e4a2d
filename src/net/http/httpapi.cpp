/*
 * Builds HTTP clients, WebSocket transports, listeners and parsed URLs, and hands each out with
 * one reference already counted for the caller. The methods assert that the output pointer is null
 * on entry, because it is overwritten without a release, and leave it untouched on failure. They
 * share no state.
 */
#include "net/http/httpapi.h"

#include "base/log/log.h"
#include "net/http/httpacceptor.h"
#include "net/http/httpclient.h"
#include "net/http/websockettransport.h"

CHttpManager CHttpManager::s_httpManagerSingleton;

RvResult CHttpManager::Client(IHttpClient*& outClient, CHttpUrl* url, uint32_t flags) {
    MX_ASSERT(!outClient);
    if (!url) {
        MX_ASSERT(url);
        return RV_ERROR_INVALID_ARG;
    }
    // Both conditions must hold: a URL of another scheme gets the plain client even with
    // FLAG_VIA_PROXY.
    if ((flags & FLAG_VIA_PROXY) && url->GetScheme() == CHttpUrl::s_schemeHttp) {
        outClient = new CHttpClientViaProxy(url, flags);
    } else {
        outClient = new CHttpClient(url, flags);
    }
    outClient->AddReference();
    return RV_OK;
}

RvResult CHttpManager::CreateHttpClientViaProxy(IHttpClient*& outClient, CHttpUrl* url,
                                                CHttpProxyInfo* proxy) {
    MX_ASSERT(!outClient);
    if (!url || !proxy)
        return RV_ERROR_INVALID_ARG;
    outClient = new CHttpClient(url, proxy);
    outClient->AddReference();
    return RV_OK;
}

RvResult CHttpManager::WSClient(ITransport*& outTransport, const std::string& url, uint32_t flags) {
    (void)flags;
    MX_ASSERT(!outTransport);
    // The local pointer owns the transport while ConnectWS runs, so a failed start drops it on
    // return; on success the caller's reference is added before the local one goes.
    CSmartPointer<CWebSocketTransport> ws(new CWebSocketTransport());
    RvResult rv = ws->ConnectWS(url);
    if (RV_FAILED(rv))
        return rv;
    outTransport = ws.Get();
    outTransport->AddReference();
    return RV_OK;
}

RvResult CHttpManager::Server(IHttpAcceptor*& outAcceptor, uint32_t flags, uint32_t strategy) {
    MX_ASSERT(!outAcceptor);
    outAcceptor = new CHttpAcceptor(flags, strategy);
    outAcceptor->AddReference();
    return RV_OK;
}

RvResult CHttpManager::Url(CHttpUrl*& outUrl, const std::string& text) {
    MX_ASSERT(!outUrl);
    CHttpUrl* url = new CHttpUrl();
    if (!url->Initialize(text)) {
        // No reference has been counted yet, so the object is deleted directly.
        delete url;
        return RV_ERROR_FAILURE;
    }
    outUrl = url;
    outUrl->AddReference();
    return RV_OK;
}
