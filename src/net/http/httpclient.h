// The asynchronous HTTP/1.1 client with redirects, keep-alive, server and proxy credentials,
// and the variant that falls back from a direct connection to the configured proxies.
// Used on the thread that called AsyncOpen; every event arrives on that thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/loop/timerwrapper.h"
#include "net/http/authenticator.h"
#include "net/http/httpbase.h"
#include "net/http/parsehttpheader.h"
#include "net/proxy/proxymgr.h"

class IHttpClient;
class CProxyManager;

class IHttpClientSink : public ITransportSink {
public:
    virtual void OnConnect(int result, IHttpClient* client) = 0;
};

class IHttpClient : public ITransport {
public:
    virtual RvResult AsyncOpen(IHttpClientSink* sink) = 0;
    virtual RvResult GetUrl(CHttpUrl*& url) = 0;
    // RV_ERROR_INVALID_ARG for a name that is not a token or a value with CR, LF or NUL.
    virtual RvResult SetOrAddRequestHeader(const std::string& name, const std::string& value) = 0;
    virtual RvResult SetRequestMethod(const std::string& method) = 0;
    virtual RvResult SetPath(const std::string& path) = 0;
    virtual RvResult GetRequestMethod(std::string& method) = 0;
    virtual RvResult GetResponseStatus(int& status) = 0;
    virtual RvResult GetResponseHeader(const std::string& name, std::string& value) = 0;
};

class CHttpClient : public IHttpClient,
                    public CHttpBase,
                    public IAcceptorConnectorSink,
                    public IObserver,
                    public IHttpAuthChannel {
public:
    static constexpr uint32_t kMaxRedirects =
        10;  // then the client gives up with RV_ERROR_DECODE_FAILED
    static constexpr int kConnectTimeoutSec = 60;
    static constexpr int kAuthAttempts = 3;  // renewed credentials before giving up
    // A request whose server sends nothing for this long, before the status line, inside the
    // head or inside the body, ends with RV_ERROR_TIMEOUT (the download's stall rule).
    static constexpr uint32_t kInactivityMs = 30000;
    // A body delivered whole is refused (RV_ERROR_DECODE_FAILED) past this; piece-by-piece delivery
    // is not capped.
    static constexpr uint32_t kMaxWholeBody = 64 * 1024 * 1024;
    static const char* const kUserAgent;

    // Test seams: the inactivity time-out and the whole-body cap (0: the constants).
    static void SetInactivityForTest(uint32_t ms);
    static void SetMaxWholeBodyForTest(uint32_t bytes);

    CHttpClient(CHttpUrl* url, uint32_t flags);
    CHttpClient(CHttpUrl* url, CHttpProxyInfo* proxy);
    ~CHttpClient() override;

    uint32_t AddReference() override { return CHttpBase::AddReference(); }
    uint32_t ReleaseReference() override { return CHttpBase::ReleaseReference(); }

    // ITransport
    RvResult OpenWithSink(ITransportSink* sink) override;
    ITransportSink* GetSink() const override { return m_sink; }
    RvResult SendData(CDataPackage& data) override;
    RvResult SetOption(unsigned int cmd, void* arg) override;
    RvResult GetOption(unsigned int cmd, void* arg) override;
    RvResult Disconnect(int reason) override;

    // IHttpClient
    RvResult AsyncOpen(IHttpClientSink* sink) override;
    RvResult GetUrl(CHttpUrl*& url) override;
    RvResult SetOrAddRequestHeader(const std::string& name, const std::string& value) override;
    RvResult SetRequestMethod(const std::string& method) override;
    RvResult SetPath(const std::string& path) override;
    RvResult GetRequestMethod(std::string& method) override;
    RvResult GetResponseStatus(int& status) override;
    RvResult GetResponseHeader(const std::string& name, std::string& value) override;

    // IHttpAuthChannel
    RvResult GetRequestTarget(std::string& target) override;

    // Hands over the connected lower transport (with a reference). With `detach` the client also
    // forgets its sink. Bytes that arrived after the response that ended the HTTP exchange
    // (a 101 or a 2xx to CONNECT) are moved to `leftover`.
    RvResult TransferTransport(ITransport*& out, bool detach, std::string* leftover = nullptr);
    std::string GetSPN();

    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* id) override;
    void OnObserve(const char* topic, void* arg) override;
    void OnDisconnect(int reason, ITransport* transport) override;

    // The answer an asynchronous credential source gives with the topic "AuthInfoGetter".
    struct CAuthAnswer {
        int result;
        std::string user;
        std::string password;
    };

protected:
    RvResult ParserHttpProtocol_t(CDataPackage& data) override;
    void Close_t(int reason) override;

    RvResult Connect_i(const std::string& host, uint16_t port);
    void RebuildTarget();
    RvResult HandleResponse();
    RvResult Deliver();
    RvResult Redirect();
    RvResult StartAuthExchange();
    RvResult ProcessAuthorization();
    RvResult AddAuthInfo(const std::string& challenge);
    RvResult DoAuthorizationOpen_i();
    void DropConnection();
    bool ResponseKeepsConnection() const;
    // The wait for the response to the request just sent; re-armed by every received piece.
    void WatchResponse();
    void OnInactivityTimer();

    CSmartPointer<CHttpProxyInfo> m_proxyInfo;
    CSmartPointer<CHttpUrl> m_url;
    CSmartPointer<IConnector> m_connector;
    CHttpParserT<CHttpResponseHeaderMgr, CHttpClient> m_parser;
    CSmartPointer<IAuthenticator> m_authenticator;
    int m_authAttempts = kAuthAttempts;
    bool m_isAuthing = false;
    uint32_t m_flags = 0;
    std::string m_savedBody;
    std::string m_authScheme;
    std::string m_authChallenge;
    bool m_optNoBody = false;
    bool m_firstTry = true;
    bool m_serverAuth = false;
    uint32_t m_redirects = 0;
    std::string m_leftover;  // bytes after a response that ended HTTP on this connection
    bool m_tunnelDone = false;

    struct CInactivitySink : CTimerWrapperSink {
        CHttpClient* owner = nullptr;
        void OnTimer(CTimerWrapper*) override { owner->OnInactivityTimer(); }
    };
    CInactivitySink m_inactivitySink;
    CTimerWrapper m_inactivityTimer;  // runs while a response is awaited
    uint32_t m_lastRecvTick = 0;
};

class CHttpClientViaProxy : public CHttpClient, public CTimerWrapperSink {
public:
    static constexpr int kDirectTimeoutSec = 60;  // then the proxies are tried

    CHttpClientViaProxy(CHttpUrl* url, uint32_t flags);
    ~CHttpClientViaProxy() override;

    RvResult AsyncOpen(IHttpClientSink* sink) override;
    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* id) override;
    void OnObserve(const char* topic, void* arg) override;
    void OnTimer(CTimerWrapper* timer) override;

protected:
    void Close_t(int reason) override;

private:
    void Report(int result);

    CProxyManager* m_proxyManager;
    IHttpClientSink* m_sinkTemp = nullptr;
    uint32_t m_attempts = 0;
    bool m_reported = false;
    CTimerWrapper m_timer;
    std::vector<CHttpProxyInfo*> m_tried;  // records tried in this pass, compared only
};
