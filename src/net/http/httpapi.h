// The one factory of HTTP clients and parsed URLs. No state; any thread, and what it makes
// belongs to the calling thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/rvresult.h"

class IHttpAcceptor;
class IHttpClient;
class ITransport;
class CHttpUrl;
class CHttpProxyInfo;

class CHttpManager {
public:
    enum { FLAG_VIA_PROXY = 1 };  // fall back to the configured proxies when direct fails

    static CHttpManager* Instance() { return &s_httpManagerSingleton; }

    // A client for `url` (one reference for the caller): the proxy fallback for "http" URLs
    // with FLAG_VIA_PROXY, a plain client otherwise. RV_ERROR_INVALID_ARG without a URL.
    RvResult Client(IHttpClient*& outClient, CHttpUrl* url, uint32_t flags);
    // A client that goes through `proxy` only.
    RvResult CreateHttpClientViaProxy(IHttpClient*& outClient, CHttpUrl* url,
                                      CHttpProxyInfo* proxy);
    // A client WebSocket transport for a "ws://" URL (one reference) whose handshake has
    // started; its outcome reaches the transport's sink. `flags` are not used.
    RvResult WSClient(ITransport*& outTransport, const std::string& url, uint32_t flags);
    // An HTTP listener (one reference), not yet listening; `flags` as CHttpAcceptor takes them
    // and `strategy` a ThreadStrategy.
    RvResult Server(IHttpAcceptor*& outAcceptor, uint32_t flags, uint32_t strategy);
    // A parsed URL (one reference), or RV_ERROR_FAILURE when the text is not a usable URL.
    RvResult Url(CHttpUrl*& outUrl, const std::string& text);

private:
    static CHttpManager s_httpManagerSingleton;
};
