#include "net/http/httpclient.h"

#include <strings.h>

#include <atomic>

#include "base/log/log.h"
#include "net/http/httpapi.h"
#include "net/socket/netaddress.h"
#include "net/transport/tpmgr.h"

const char* const CHttpClient::kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_10_5) AppleWebKit/600.8.9 (KHTML, like Gecko) "
    "Version/8.0.8 "
    "Safari/600.8.9";

namespace {
std::atomic<uint32_t> g_inactivityMs{0};  // test seams; 0: the constants
std::atomic<uint32_t> g_maxWholeBody{0};

uint32_t InactivityMs() {
    const uint32_t ms = g_inactivityMs.load();
    return ms ? ms : CHttpClient::kInactivityMs;
}

uint32_t MaxWholeBody() {
    const uint32_t bytes = g_maxWholeBody.load();
    return bytes ? bytes : CHttpClient::kMaxWholeBody;
}

bool IsRedirect(int s) {
    return s == 301 || s == 302 || s == 307;
}
bool IsChallenge(int s) {
    return s == 401 || s == 407;
}
}  // namespace

void CHttpClient::SetInactivityForTest(uint32_t ms) {
    g_inactivityMs = ms;
}

void CHttpClient::SetMaxWholeBodyForTest(uint32_t bytes) {
    g_maxWholeBody = bytes;
}

CHttpClient::CHttpClient(CHttpUrl* url, uint32_t flags)
    : CHttpBase(this, false), m_url(url), m_parser(m_responseHeader, this), m_flags(flags) {
    m_inactivitySink.owner = this;
    MX_ASSERT(m_url.Get());
    m_requestHeader.SetVersion(11);
    m_requestHeader.SetMethod(CHttpAtomList::Get);
    if (m_url.Get()) {
        RebuildTarget();
        m_requestHeader.SetHeader(CHttpAtomList::Host, m_url->GetNameAndPort(false));
    }
    m_requestHeader.SetHeader(CHttpAtomList::Accept, "*/*");
    m_requestHeader.SetHeader(CHttpAtomList::User_Agent, kUserAgent);
}

CHttpClient::CHttpClient(CHttpUrl* url, CHttpProxyInfo* proxy) : CHttpClient(url, 0u) {
    MX_ASSERT(proxy);
    m_proxyInfo = proxy;
    if (proxy) {
        MX_INFO_TRACE("CHttpClient::CHttpClient, URL="
                      << (m_url.Get() ? m_url->GetAsciiSpec() : std::string())
                      << " ProxyInfo=" << static_cast<const void*>(proxy)
                      << " Proxy=" << proxy->GetHost() << ":" << proxy->GetPort());
        if (!proxy->GetUserName().empty())
            m_firstTry = false;
    }
    if (m_url.Get())
        RebuildTarget();
}

CHttpClient::~CHttpClient() {
    m_sink = nullptr;
    m_savedBody.clear();
    CHttpClient::Close_t(0);
}

void CHttpClient::RebuildTarget() {
    std::string target;
    if (m_requestHeader.GetMethod() == CHttpAtomList::Connect) {
        target = m_url->GetNameAndPort(true);
    } else if (m_proxyInfo.Get() && !m_serverAuth) {
        target = m_url->GetAsciiSpec();
    } else {
        target = m_url->GetPath();
    }
    size_t hash = target.find('#');
    if (hash != std::string::npos)
        target.resize(hash);
    m_requestHeader.SetRequestURI(target);
}

RvResult CHttpClient::OpenWithSink(ITransportSink*) {
    MX_ASSERT(!"CHttpClient::OpenWithSink");
    return RV_ERROR_UNEXPECTED;
}

RvResult CHttpClient::AsyncOpen(IHttpClientSink* sink) {
    MX_ASSERT(!m_isAuthing);
    if (!sink)
        return RV_ERROR_INVALID_ARG;
    const bool viaProxy = m_proxyInfo.Get() && !m_serverAuth;
    if (sink != m_sink) {
        MX_ASSERT(!m_sink);
        m_sink = sink;
        if (viaProxy) {
            std::string scheme = m_proxyInfo->GetScheme();
            if (!scheme.empty())
                AddAuthInfo(scheme);
        }
    }
    std::string host;
    uint16_t port;
    if (viaProxy) {
        m_requestHeader.SetHeader(CHttpAtomList::Proxy_Connection, "keep-alive");
        m_requestHeader.SetHeader(CHttpAtomList::Connection, "");
        host = m_proxyInfo->GetHost();
        port = m_proxyInfo->GetPort();
    } else {
        m_requestHeader.SetHeader(CHttpAtomList::Connection, "keep-alive");
        m_requestHeader.SetHeader(CHttpAtomList::Proxy_Connection, "");
        host = m_url->GetHost();
        port = m_url->GetPort();
    }
    m_needHead = true;
    return Connect_i(host, port);
}

RvResult CHttpClient::Connect_i(const std::string& host, uint16_t port) {
    if (m_connector.Get()) {
        MX_ASSERT(!m_connector.Get());
        m_connector->CancelConnect();
        m_connector = nullptr;
    }
    CNetAddress addr;
    addr.Set(host.c_str(), port);
    MX_INFO_TRACE("CHttpClient::Connect_i, addr=" << host << ":" << port);
    IConnector* connector = nullptr;
    RvResult rv = CTPMgr::Instance()->Connect(CT_TCP, connector, 0);
    if (RV_FAILED(rv))
        return rv;
    m_connector = connector;
    connector->ReleaseReference();
    CTimeValueWrapper timeout(kConnectTimeoutSec, 0);
    m_connector->AsyncConnect(this, addr, &timeout, std::string(), nullptr);
    return RV_OK;
}

void CHttpClient::OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* id) {
    MX_ASSERT(static_cast<IAcceptorConnectorId*>(m_connector.Get()) == id);
    MX_ASSERT(!m_transport.Get());
    if (result != 0) {
        MX_WARNING_TRACE("CHttpClient::OnConnectIndication, reason=" << result);
    } else {
        RvResult rv = transport->OpenWithSink(static_cast<CHttpBase*>(this));
        if (RV_SUCCEEDED(rv)) {
            m_transport = transport;
            int one = 1;
            transport->SetOption(TP_OPT_TRANSPORT_TCP_NODELAY, &one);
        } else {
            result = static_cast<int>(rv);
        }
    }
    if (m_sink) {
        static_cast<IHttpClientSink*>(m_sink)->OnConnect(result, this);
    } else {
        MX_ASSERT(m_sink);
    }
}

RvResult CHttpClient::SendData(CDataPackage& data) {
    if (!m_transport.Get()) {
        MX_ASSERT(m_transport.Get());
        return RV_ERROR_NOT_AVAILABLE;
    }
    if (!m_needHead)
        return SendBody_i(data);
    const CHttpAtom method = m_requestHeader.GetMethod();
    m_parser.m_bTunnel = method == CHttpAtomList::Connect;
    m_parser.m_bNoBody = m_optNoBody || method == CHttpAtomList::Head;
    if (!m_noLength)
        SetContentLength_i(m_requestHeader, &data);
    std::string head = m_requestHeader.Flatten();
    head += CHttpHeaderMgr::s_httpHeaderNewLine;
    if (data.GetPackageLength() > 0 && m_savedBody.empty())
        m_savedBody = data.FlattenPackage();
    RvResult rv = SendHeadAndBody_i(head, data);
    if (RV_FAILED(rv)) {
        MX_ERROR_TRACE(
            "CHttpClient::SendData, it's impossible that sending first packet failed! rv=" << rv);
        return rv;
    }
    if (m_headOnce)
        m_needHead = false;
    WatchResponse();
    return rv;
}

void CHttpClient::WatchResponse() {
    m_lastRecvTick = get_tick_count();
    const uint32_t ms = InactivityMs();
    m_inactivityTimer.Schedule(&m_inactivitySink, CTimeValueWrapper(ms / 1000, (ms % 1000) * 1000),
                               1);
}

void CHttpClient::OnInactivityTimer() {
    if (!m_transport.Get() || m_tunnelDone)
        return;
    const uint32_t quiet = get_tick_count() - m_lastRecvTick;
    const uint32_t limit = InactivityMs();
    // Credentials being asked for are bounded by their own wait.
    if (m_isAuthing || quiet < limit) {
        const uint32_t left = m_isAuthing ? limit : limit - quiet;
        m_inactivityTimer.Schedule(&m_inactivitySink,
                                   CTimeValueWrapper(left / 1000, (left % 1000) * 1000), 1);
        return;
    }
    MX_WARNING_TRACE("CHttpClient, nothing from the server for " << quiet << " ms, giving up");
    ITransportSink* sink = m_sink;
    Close_t(static_cast<int>(RV_ERROR_TIMEOUT));
    if (sink)
        sink->OnDisconnect(static_cast<int>(RV_ERROR_TIMEOUT), this);
}

RvResult CHttpClient::SetOption(unsigned int cmd, void* arg) {
    if (!arg)
        return RV_ERROR_INVALID_ARG;
    switch (cmd) {
        case HTTP_OPT_NO_BODY:
            m_optNoBody = *static_cast<uint8_t*>(arg) != 0;
            m_parser.m_bNoBody = m_optNoBody;
            return RV_OK;
        case HTTP_OPT_PART_CALLBACK:
            m_parser.m_bPartCallback = *static_cast<uint8_t*>(arg) != 0;
            return RV_OK;
        default:
            return SetOption_i(cmd, arg);
    }
}

bool CHttpClient::ResponseKeepsConnection() const {
    std::string c;
    if (m_parser.GetBodyMode() ==
        CHttpParserT<CHttpResponseHeaderMgr, CHttpClient>::BODY_UNTIL_CLOSE)
        return false;
    bool named = m_responseHeader.GetHeader(CHttpAtomList::Connection, c) ||
                 m_responseHeader.GetHeader(CHttpAtomList::Proxy_Connection, c);
    if (named && !strcasecmp(c.c_str(), "close"))
        return false;
    if (m_responseHeader.GetVersion() == 10)
        return named && !strcasecmp(c.c_str(), "keep-alive");
    return true;
}

RvResult CHttpClient::GetOption(unsigned int cmd, void* arg) {
    if (!arg)
        return RV_ERROR_INVALID_ARG;
    switch (cmd) {
        case HTTP_OPT_NO_BODY:
            *static_cast<uint8_t*>(arg) = m_optNoBody;
            return RV_OK;
        case HTTP_OPT_KEEP_ALIVE: {
            std::string c;
            m_responseHeader.GetHeader(CHttpAtomList::Connection, c);
            *static_cast<uint8_t*>(arg) = c != "close" && ResponseKeepsConnection();
            return RV_OK;
        }
        case HTTP_OPT_RESPONSE_COMPLETE:
            *static_cast<uint8_t*>(arg) = m_parser.IsFinished();
            return RV_OK;
        default:
            return GetOption_i(cmd, arg);
    }
}

RvResult CHttpClient::Disconnect(int reason) {
    m_sink = nullptr;
    m_savedBody.clear();
    Close_t(reason);
    return RV_OK;
}

RvResult CHttpClient::GetUrl(CHttpUrl*& url) {
    if (!m_url.Get())
        return RV_ERROR_NOT_AVAILABLE;
    url = m_url.Get();
    url->AddReference();
    return RV_OK;
}

RvResult CHttpClient::SetOrAddRequestHeader(const std::string& name, const std::string& value) {
    if (name.empty()) {
        MX_ASSERT(!name.empty());
        return RV_ERROR_NOT_FOUND;
    }
    CHttpAtom atom = CHttpAtomList::Instance()->ResolveAtom(name, true);
    if (atom.IsNull())
        return RV_ERROR_INVALID_ARG;
    return m_requestHeader.SetHeader(atom, value) ? RV_OK : RV_ERROR_INVALID_ARG;
}

RvResult CHttpClient::SetRequestMethod(const std::string& method) {
    CHttpAtom atom = CHttpAtomList::Instance()->ResolveAtom(method, false);
    if (atom.IsNull())
        return RV_ERROR_NOT_FOUND;
    if (!m_requestHeader.SetMethod(atom))
        return RV_ERROR_FAILURE;
    RebuildTarget();
    return RV_OK;
}

RvResult CHttpClient::SetPath(const std::string& path) {
    if (path.empty()) {
        MX_ASSERT(!path.empty());
        return RV_ERROR_NOT_FOUND;
    }
    for (unsigned char c : path) {
        if (c <= 0x20 || c == 0x7f)
            return RV_ERROR_INVALID_ARG;  // would change the request line
    }
    m_url->SetPath(path);
    if (m_requestHeader.GetMethod() == CHttpAtomList::Connect) {
        MX_INFO_TRACE("CHttpClient::SetPath, in connect, it should be wrong");
        m_requestHeader.SetRequestURI(path);
        return RV_OK;
    }
    RebuildTarget();
    return RV_OK;
}

RvResult CHttpClient::GetRequestMethod(std::string& method) {
    if (m_requestHeader.GetMethod().IsNull())
        return RV_ERROR_FAILURE;
    method = m_requestHeader.GetMethod().get();
    return RV_OK;
}

RvResult CHttpClient::GetRequestTarget(std::string& target) {
    target = m_requestHeader.GetRequestURI();
    return target.empty() ? RV_ERROR_FAILURE : RV_OK;
}

RvResult CHttpClient::GetResponseStatus(int& status) {
    if (m_responseHeader.GetStatus() == -1)
        return RV_ERROR_FAILURE;
    status = m_responseHeader.GetStatus();
    return RV_OK;
}

RvResult CHttpClient::GetResponseHeader(const std::string& name, std::string& value) {
    if (name.empty())
        return RV_ERROR_NOT_FOUND;
    return m_responseHeader.GetHeader(name, value) ? RV_OK : RV_ERROR_FAILURE;
}

RvResult CHttpClient::TransferTransport(ITransport*& out, bool detach, std::string* leftover) {
    if (!m_transport.Get())
        return RV_ERROR_NOT_AVAILABLE;
    m_inactivityTimer.Cancel();
    out = m_transport.Get();
    out->AddReference();
    m_transport = nullptr;
    if (leftover)
        leftover->swap(m_leftover);
    m_leftover.clear();
    if (detach) {
        m_sink = nullptr;
        m_parser.Clear();
    }
    return RV_OK;
}

std::string CHttpClient::GetSPN() {
    return "HTTP/" + (m_proxyInfo.Get() ? m_proxyInfo->GetHost() : m_url->GetHost());
}

RvResult CHttpClient::ParserHttpProtocol_t(CDataPackage& data) {
    m_lastRecvTick = get_tick_count();
    for (;;) {
        if (m_tunnelDone) {
            // The HTTP exchange is over on this connection; the bytes belong to its next holder.
            m_leftover += data.FlattenPackage();
            data.AdvancePackageReadPtr(data.GetPackageLength());
            return RV_OK;
        }
        if (m_responseFinished) {
            m_responseFinished = false;
            m_parser.Clear();
        }
        RvResult rv = m_parser.Analyse(data);
        // A body held whole for one delivery is bounded; pieces handed over as they come are not.
        if (!m_parser.m_bPartCallback && m_parser.GetBodyLength() > MaxWholeBody()) {
            MX_WARNING_TRACE("CHttpClient::ParserHttpProtocol_t, body over the cap of "
                             << MaxWholeBody() << " bytes");
            return RV_ERROR_FAILURE;
        }
        if (RV_FAILED(rv))
            return rv;
        if (m_parser.IsFinished())
            m_inactivityTimer.Cancel();  // answered: a kept connection may now stay idle
        const int status = m_responseHeader.GetStatus();
        if ((IsRedirect(status) || IsChallenge(status)) && !m_parser.IsFinished()) {
            // Read the rest of a redirect or a challenge before acting on it.
            std::string discard;
            if (m_parser.m_bPartCallback)
                m_parser.GetContent(discard);
            return RV_ERROR_PARTIAL_DATA;
        }
        if (m_parser.IsFinished() && (status == 101 || (m_parser.m_bTunnel && status / 100 == 2))) {
            // HTTP ends here on this connection: what follows belongs to the transport's next
            // holder, who takes it with TransferTransport.
            m_tunnelDone = true;
            m_leftover += data.FlattenPackage();
            data.AdvancePackageReadPtr(data.GetPackageLength());
        }
        rv = HandleResponse();
        if (RV_FAILED(rv))
            return rv;
        if (!m_transport.Get() || !m_sink || !m_parser.IsFinished())
            return RV_OK;
        if (data.GetPackageLength() == 0)
            return RV_OK;
    }
}

RvResult CHttpClient::HandleResponse() {
    const int status = m_responseHeader.GetStatus();
    switch (status) {
        case 101:
        case 200:
        case 206:
            return Deliver();
        case 301:
        case 302:
        case 307:
            return Redirect();
        case 401:
            MX_INFO_TRACE("CHttpClient::ParserHttpProtocol_t, status=" << status);
            return StartAuthExchange();
        case 407:
            return StartAuthExchange();
        case 501:
        case 502:
        case 503:
        case 505:
            m_authAttempts = 0;
            MX_WARNING_TRACE("CHttpClient::ParserHttpProtocol_t status="
                             << status << " text=" << m_responseHeader.GetReason());
            return Deliver();
        default:
            MX_WARNING_TRACE("CHttpClient::ParserHttpProtocol_t unhandled status="
                             << status << " text=" << m_responseHeader.GetReason());
            return Deliver();
    }
}

RvResult CHttpClient::Deliver() {
    CDataPackage* body = nullptr;
    RvResult rv = m_parser.GetContent(body);
    if (RV_FAILED(rv))
        return rv;
    m_redirects = 0;
    CDataPackage empty(0, nullptr, 0, 0);
    if (m_sink) {
        m_sink->OnReceive(body ? *body : empty, this);
    } else {
        MX_ASSERT(m_sink);
    }
    if (body)
        body->DestroyPackage();
    return RV_OK;
}

void CHttpClient::DropConnection() {
    m_inactivityTimer.Cancel();
    if (m_connector.Get()) {
        m_connector->CancelConnect();
        m_connector = nullptr;
    }
    if (m_transport.Get()) {
        CSmartPointer<ITransport> t = m_transport;
        m_transport = nullptr;
        t->Disconnect(0);
    }
    FreePending();
    m_responseFinished = false;
    m_parser.Clear();
}

RvResult CHttpClient::Redirect() {
    const int status = m_responseHeader.GetStatus();
    if (++m_redirects > kMaxRedirects) {
        MX_WARNING_TRACE(
            "CHttpClient::ParserHttpProtocol_t, too many redirects, status=" << status);
        return RV_ERROR_FAILURE;
    }
    std::string location;
    if (!m_responseHeader.GetHeader(CHttpAtomList::Location, location) || location.empty()) {
        MX_INFO_TRACE(
            "CHttpClient::ParserHttpProtocol_t, have no redirect address, status=" << status);
        return RV_ERROR_FAILURE;
    }
    MX_INFO_TRACE("CHttpClient::ParserHttpProtocol_t, redirect to " << location);
    CSmartPointer<CHttpUrl> next(new CHttpUrl());
    if (!m_url->Resolve(location, *next.Get()) || next->GetScheme() != CHttpUrl::s_schemeHttp) {
        MX_INFO_TRACE(
            "CHttpClient::ParserHttpProtocol_t, have no redirect address, status=" << status);
        return RV_ERROR_FAILURE;
    }
    if (strcasecmp(next->GetHost().c_str(), m_url->GetHost().c_str()) != 0 ||
        next->GetPort() != m_url->GetPort()) {
        // Credentials for one server never go to another.
        m_requestHeader.SetHeader(CHttpAtomList::Authorization, "");
        if (m_serverAuth) {
            m_proxyInfo = nullptr;
            m_serverAuth = false;
            m_authenticator = nullptr;
        }
    }
    m_url = next;
    DropConnection();
    m_requestHeader.SetHeader(CHttpAtomList::Host, m_url->GetNameAndPort(false));
    RebuildTarget();
    m_needHead = true;
    return CHttpClient::AsyncOpen(static_cast<IHttpClientSink*>(m_sink));
}

RvResult CHttpClient::StartAuthExchange() {
    if (m_isAuthing)
        MX_ASSERT(!m_isAuthing);
    m_isAuthing = true;
    CSmartPointer<CHttpBase> hold(this);
    RvResult rv = ProcessAuthorization();
    m_isAuthing = false;
    if (!m_sink) {
        MX_WARNING_TRACE("CHttpClient::ParserHttpProtocol_t, channel is closed when dialog.");
        return RV_ERROR_PARTIAL_DATA;
    }
    if (rv == RV_OK)
        return DoAuthorizationOpen_i();
    if (rv == RV_ERROR_WOULD_BLOCK) {
        m_isAuthing = true;
        return RV_OK;
    }
    if (m_proxyInfo.Get())
        m_proxyInfo->SetCredentials(std::string(), std::string());
    return rv;
}

RvResult CHttpClient::ProcessAuthorization() {
    if (!m_proxyInfo.Get()) {
        MX_ERROR_TRACE(
            "CHttpClient::ProcessAuthorization, there is no proxy, should be www authorization, "
            "url="
            << m_url->GetAsciiSpec());
        CSmartPointer<CHttpProxyInfo> record(new CHttpProxyInfo());
        record->Initialize(m_url->GetNameAndPort(true), CHttpProxyInfo::HTTP_PROXY);
        m_proxyInfo = record;
        m_serverAuth = true;
    }
    if (m_authenticator.Get() && m_authenticator->HaveAuthenticateComplete()) {
        m_proxyInfo->SetCredentials(std::string(), std::string());
        bool firstTry = m_firstTry && m_authenticator->AllowFirstTryWithoutUserName();
        m_authenticator = nullptr;
        m_requestHeader.SetHeader(
            m_serverAuth ? CHttpAtomList::Authorization : CHttpAtomList::Proxy_Authorization, "");
        m_firstTry = false;
        if (m_authAttempts <= 0 && !firstTry) {
            MX_WARNING_TRACE("CHttpClient::ProcessAuthorization, exceed auth times.");
            return RV_ERROR_FAILURE;
        }
        --m_authAttempts;
    }
    std::string all;
    m_responseHeader.GetHeader(
        m_serverAuth ? CHttpAtomList::WWW_Authenticate : CHttpAtomList::Proxy_Authenticate, all);
    std::string challenge;
    if (m_authenticator.Get()) {
        challenge = all;
    } else {
        size_t pos = 0;
        while (pos <= all.size()) {
            size_t lf = all.find('\n', pos);
            std::string line =
                all.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
            CSmartPointer<IAuthenticator> a(IAuthenticator::GetAuthenticatorFromScheme(
                IAuthenticator::GetSchemeFromChallenge(line)));
            if (a.Get()) {
                m_authenticator = a;
                challenge = line;
                break;
            }
            if (lf == std::string::npos)
                break;
            pos = lf + 1;
        }
        if (!m_authenticator.Get()) {
            MX_ERROR_TRACE("CHttpClient::ProcessAuthorization, unknown strChallengeAll=" << all);
            return RV_ERROR_NOT_FOUND;
        }
        if (m_authenticator->AreCredentialsReusable())
            m_proxyInfo->SetScheme(m_authenticator->GetAuthenticateScheme());
        m_authScheme = m_authenticator->GetAuthenticateScheme();
    }
    m_authChallenge = challenge;
    RvResult rv;
    if (m_proxyInfo->GetUserName().empty()) {
        if (m_firstTry && m_authenticator->AllowFirstTryWithoutUserName()) {
            MX_INFO_TRACE("CHttpClient::ProcessAuthorization, First Try Without User Name");
        } else {
            MX_WARNING_TRACE(
                "CHttpClient::ProcessAuthorization, need input user name and password.");
            int answer = CProxyManager::Instance()->GetAuthInfoFromDialog(challenge,
                                                                          m_proxyInfo.Get(), this);
            if (answer == 2) {
                m_authAttempts = 0;
                m_authenticator = nullptr;
                return RV_ERROR_NETWORK_PROXY;
            }
            if (answer == 5)
                return RV_ERROR_WOULD_BLOCK;
            if (answer != 1) {
                m_authenticator = nullptr;
                return RV_ERROR_FAILURE;
            }
        }
    }
    rv = AddAuthInfo(challenge);
    if (rv != RV_OK && rv != RV_ERROR_WOULD_BLOCK)
        m_authenticator = nullptr;
    MX_INFO_TRACE("CHttpClient::ProcessAuthorization() rv = " << rv);
    return rv;
}

RvResult CHttpClient::AddAuthInfo(const std::string& challenge) {
    if (!m_proxyInfo.Get()) {
        MX_ASSERT(m_proxyInfo.Get());
        return RV_ERROR_FAILURE;
    }
    if (!m_authenticator.Get()) {
        CSmartPointer<IAuthenticator> a(IAuthenticator::GetAuthenticatorFromScheme(
            IAuthenticator::GetSchemeFromChallenge(challenge)));
        if (!a.Get())
            return RV_ERROR_NOT_FOUND;
        m_authenticator = a;
    }
    std::string user, password;
    m_proxyInfo->GetCredentials(user, password);
    std::string value = m_authenticator->GenerateCredentials(this, challenge.c_str(), user.c_str(),
                                                             password.c_str());
    if (value.empty())
        return RV_ERROR_FAILURE;
    m_requestHeader.SetHeader(
        m_serverAuth ? CHttpAtomList::Authorization : CHttpAtomList::Proxy_Authorization, value);
    return RV_OK;
}

RvResult CHttpClient::DoAuthorizationOpen_i() {
    MX_INFO_TRACE("CHttpClient::DoAuthorizationOpen_i()");
    bool keep = ResponseKeepsConnection();
    m_parser.Clear();
    m_responseFinished = false;
    m_needHead = true;
    bool alive = false;
    if (m_transport.Get())
        m_transport->GetOption(TP_OPT_TRANSPORT_SOCK_ALIVE, &alive);
    if (alive && keep) {
        CDataPackage body(static_cast<uint32_t>(m_savedBody.size()), m_savedBody.data(),
                          CDataPackage::DONT_DELETE, static_cast<uint32_t>(m_savedBody.size()));
        RvResult rv = SendData(body);
        MX_INFO_TRACE("CHttpClient::DoAuthorizationOpen_i() Send Data rv = " << rv);
        return rv;
    }
    // The peer closes after its answer (or spoke HTTP/1.0): ask again on a new connection.
    DropConnection();
    return CHttpClient::AsyncOpen(static_cast<IHttpClientSink*>(m_sink));
}

void CHttpClient::OnObserve(const char* topic, void* arg) {
    if (!topic || strcmp(topic, "AuthInfoGetter") != 0)
        return;
    if (!m_isAuthing)
        MX_ASSERT(m_isAuthing);
    m_isAuthing = false;
    const CAuthAnswer* answer = static_cast<const CAuthAnswer*>(arg);
    int result = answer ? answer->result : 0;
    MX_INFO_TRACE("CHttpClient::OnObserve, Result=" << result << " UserName="
                                                    << (answer ? answer->user : ""));
    RvResult rv = RV_ERROR_FAILURE;
    if (result == 1 && m_proxyInfo.Get()) {
        m_authenticator = nullptr;
        m_proxyInfo->SetCredentials(answer->user, answer->password);
        rv = AddAuthInfo(m_authChallenge.empty() ? m_authScheme : m_authChallenge);
        if (rv == RV_OK)
            rv = DoAuthorizationOpen_i();
        if (rv == RV_OK)
            return;
    }
    ITransportSink* sink = m_sink;
    Close_t(static_cast<int>(rv));
    if (sink)
        sink->OnDisconnect(static_cast<int>(rv), this);
}

void CHttpClient::OnDisconnect(int reason, ITransport* transport) {
    if (m_isAuthing) {
        MX_WARNING_TRACE("CHttpClient::OnDisconnect, dialog auth, don't callback OnDisconnect().");
        DropConnection();
        return;
    }
    MX_ASSERT(m_transport.Get() == transport);
    if (m_parser.OnConnectionClosed()) {
        // A body delimited by the close is complete now; act on it as on any response.
        m_transport = nullptr;
        RvResult rv = HandleResponse();
        if (RV_FAILED(rv) && rv != RV_ERROR_PARTIAL_DATA) {
            ITransportSink* sink = m_sink;
            Close_t(static_cast<int>(rv));
            if (sink)
                sink->OnDisconnect(RV_ERROR_DECODE_FAILED, this);
            return;
        }
        if (!m_sink || m_connector.Get() || m_isAuthing)
            return;  // closed, or asking again
    }
    ITransportSink* sink = m_sink;
    Close_t(reason);
    if (sink) {
        sink->OnDisconnect(reason, this);
    } else {
        MX_ASSERT(sink);
    }
}

void CHttpClient::Close_t(int reason) {
    m_inactivityTimer.Cancel();
    if (m_connector.Get()) {
        m_connector->CancelConnect();
        m_connector = nullptr;
    }
    IGetAuthInfo* getter = CProxyManager::Instance()->GetHttpAuthInfoGetter();
    if (getter)
        getter->InterruptGetAuthInfoBlocked(this);
    CHttpBase::Close_t(reason);
}

CHttpClientViaProxy::CHttpClientViaProxy(CHttpUrl* url, uint32_t flags)
    : CHttpClient(url, flags), m_proxyManager(CProxyManager::Instance()) {
    MX_ASSERT(OS_BIT_ENABLED(flags, CHttpManager::FLAG_VIA_PROXY));
    MX_ASSERT(m_url.Get() && m_url->GetScheme() == CHttpUrl::s_schemeHttp);
}

CHttpClientViaProxy::~CHttpClientViaProxy() {
    CHttpClientViaProxy::Close_t(0);
}

RvResult CHttpClientViaProxy::AsyncOpen(IHttpClientSink* sink) {
    if (!sink) {
        MX_ASSERT(sink);
        return RV_ERROR_INVALID_ARG;
    }
    MX_ASSERT(!m_sinkTemp || m_sinkTemp == sink);
    m_sinkTemp = sink;
    ++m_attempts;
    if (m_attempts == 1) {
        MX_ASSERT(!m_proxyInfo.Get());
        m_timer.Schedule(this, CTimeValueWrapper(kDirectTimeoutSec, 0), 1);
        return CHttpClient::AsyncOpen(sink);
    }
    m_proxyInfo = nullptr;
    CHttpProxyInfo* record = nullptr;
    int answer = m_proxyManager->GetProxyInfo(m_url->GetHost(), m_url->GetPort(), record);
    if (answer == IGetProxyInfo::PROXY_PENDING) {
        m_proxyManager->AddObserver(this);
        return RV_OK;
    }
    if (answer != IGetProxyInfo::PROXY_FOUND || !record) {
        MX_WARNING_TRACE("CHttpClientViaProxy::AsyncOpen, GetProxyInfo() none. addr="
                         << m_url->GetHost() << " port=" << m_url->GetPort());
        return RV_ERROR_FAILURE;
    }
    CSmartPointer<CHttpProxyInfo> hold(record);
    record->ReleaseReference();
    for (CHttpProxyInfo* tried : m_tried) {
        if (tried == record) {
            // Each proxy once per pass: the manager may offer the same record again and again.
            MX_WARNING_TRACE(
                "CHttpClientViaProxy::AsyncOpen, proxy tried already: " << record->GetAsciiSpec());
            return RV_ERROR_NOT_FOUND;
        }
    }
    m_tried.push_back(record);
    m_proxyInfo = record;
    m_serverAuth = false;
    RebuildTarget();
    if (!record->GetUserName().empty())
        m_firstTry = false;
    return CHttpClient::AsyncOpen(sink);
}

void CHttpClientViaProxy::OnConnectIndication(int result, ITransport* transport,
                                              IAcceptorConnectorId* id) {
    MX_ASSERT(static_cast<IAcceptorConnectorId*>(m_connector.Get()) == id);
    m_timer.Cancel();
    if (result != 0) {
        MX_ASSERT(!transport);
        m_connector = nullptr;
        if (m_attempts < 2) {
            RvResult rv = AsyncOpen(m_sinkTemp);
            if (RV_SUCCEEDED(rv))
                return;
            result = static_cast<int>(rv);
        } else if (result != static_cast<int>(RV_ERROR_NETWORK_PROXY)) {
            RvResult rv = m_proxyManager->ClearCacheProxy(m_url->GetHost(), m_url->GetPort());
            if (rv == RV_ERROR_FOUND) {
                rv = AsyncOpen(m_sinkTemp);
                if (RV_SUCCEEDED(rv))
                    return;
                result = static_cast<int>(rv);
            } else {
                result = static_cast<int>(RV_ERROR_NOT_FOUND);
            }
        }
    } else {
        RvResult rv = transport->OpenWithSink(static_cast<CHttpBase*>(this));
        if (RV_SUCCEEDED(rv)) {
            m_transport = transport;
        } else {
            result = static_cast<int>(rv);
        }
    }
    Report(result);
}

void CHttpClientViaProxy::Report(int result) {
    if (!m_reported) {
        m_reported = true;
        if (m_sink) {
            static_cast<IHttpClientSink*>(m_sink)->OnConnect(result, this);
        } else {
            MX_ASSERT(m_sink);
        }
        return;
    }
    if (result != 0) {
        ITransportSink* sink = m_sink;
        Disconnect(result);
        if (sink)
            sink->OnDisconnect(result, this);
        return;
    }
    m_parser.Clear();
    m_responseFinished = false;
    m_needHead = true;
    CDataPackage body(static_cast<uint32_t>(m_savedBody.size()), m_savedBody.data(),
                      CDataPackage::DONT_DELETE, static_cast<uint32_t>(m_savedBody.size()));
    SendData(body);
}

void CHttpClientViaProxy::OnTimer(CTimerWrapper*) {
    MX_INFO_TRACE("CHttpClientViaProxy::OnTimer");
    if (!m_connector.Get()) {
        MX_ASSERT(m_connector.Get());
        return;
    }
    CSmartPointer<IConnector> c = m_connector;
    c->CancelConnect();
    OnConnectIndication(static_cast<int>(RV_ERROR_FAILURE), nullptr, c.Get());
}

void CHttpClientViaProxy::OnObserve(const char* topic, void* arg) {
    if (topic && !strcmp(topic, "HttpProxyManager")) {
        RvResult rv = AsyncOpen(m_sinkTemp);
        if (RV_FAILED(rv) && m_sink)
            static_cast<IHttpClientSink*>(m_sink)->OnConnect(static_cast<int>(rv), this);
        return;
    }
    CHttpClient::OnObserve(topic, arg);
}

void CHttpClientViaProxy::Close_t(int reason) {
    m_timer.Cancel();
    m_attempts = 0;
    m_reported = false;
    m_tried.clear();
    m_proxyManager->RemoveObserver(this);
    CHttpClient::Close_t(reason);
}
