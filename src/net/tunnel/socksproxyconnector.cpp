#include "net/tunnel/socksproxyconnector.h"

#include <arpa/inet.h>
#include <netdb.h>

#include "base/log/log.h"
#include "net/tunnel/proxyconnector.h"

#ifndef FALSE
#define FALSE 0
#endif

namespace {
constexpr uint8_t kSocks4 = 0x04, kSocks5 = 0x05, kCmdConnect = 0x01;
constexpr uint8_t kAtypIpv4 = 0x01, kAtypName = 0x03, kAtypIpv6 = 0x04;
constexpr uint8_t kSocks4Granted = 0x5A;
constexpr size_t kSocks4ReplyLen = 8;
constexpr size_t kSocks5MethodReplyLen = 2;
const char kSocks4UserId[] = "vym";

// The IPv4 address of a target, resolved first when it is a name (SOCKS4 carries no names).
bool TargetIpv4(const CNetAddress& target, uint32_t& ip) {
    if (target.IsResolved() || target.HasNumericHost()) {
        ip = target.GetIpNetOrder();
        return ip != 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(target.GetHostName().c_str(), nullptr, &hints, &res) != 0 || !res)
        return false;
    ip = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return true;
}
}  // namespace

void CSocksProxyConnector::SetProxyInfo(CHttpProxyInfo* record) {
    MX_ASSERT(record);
    m_proxyInfo = record;
    MX_ASSERT(!record || record->GetProxyType() == CHttpProxyInfo::SOCK4_PROXY ||
              record->GetProxyType() == CHttpProxyInfo::SOCK5_PROXY);
}

int CSocksProxyConnector::Connect(const CNetAddress& peer, CNetAddress*) {
    MX_ASSERT(m_state == STATE_IDLE);
    if (m_transport.Get()) {
        MX_ASSERT(m_transport == NULL);
        return -1;
    }
    if (!m_proxyInfo.Get()) {
        MX_ASSERT(m_proxyInfo.Get());
        return -1;
    }
    m_target = peer;
    m_reply.clear();
    CNetAddress proxy(m_proxyInfo->GetHost().c_str(), m_proxyInfo->GetPort());
    return m_connectorTcp.Connect(proxy, nullptr);
}

int CSocksProxyConnector::Close() {
    m_connectorTcp.Close();
    if (m_transport.Get()) {
        CSmartPointer<ITransport> t = m_transport;
        m_transport = nullptr;
        t->Disconnect(0);
    }
    m_proxyInfo = nullptr;
    m_state = STATE_IDLE;
    m_reply.clear();
    return 0;
}

void CSocksProxyConnector::Fail(int reason) {
    Close();
    m_upper.OnConnectIndication(reason, nullptr, this, std::string());
}

void CSocksProxyConnector::OnConnectIndication(int result, ITransport* transport,
                                               IInternalConnector* from) {
    MX_ASSERT(m_state == STATE_IDLE);
    MX_ASSERT(from == &m_connectorTcp);
    if (result == 0 && transport) {
        m_transport = transport;
        RvResult rv = transport->OpenWithSink(this);
        if (RV_SUCCEEDED(rv))
            rv = StartNewRequest();
        if (RV_SUCCEEDED(rv))
            return;
        result = static_cast<int>(rv);
    } else if (result == 0) {
        MX_ASSERT(m_transport.Get());
        result = static_cast<int>(RV_ERROR_NETWORK_SOCKET);
    }
    Fail(result);
}

RvResult CSocksProxyConnector::StartNewRequest() {
    std::string msg;
    const uint16_t portNet = htons(m_target.GetPort());
    const char* port = reinterpret_cast<const char*>(&portNet);
    if (m_state == STATE_IDLE && m_proxyInfo->GetProxyType() == CHttpProxyInfo::SOCK4_PROXY) {
        uint32_t ip = 0;
        if (!TargetIpv4(m_target, ip))
            return RV_ERROR_NETWORK_DNS;
        msg += static_cast<char>(kSocks4);
        msg += static_cast<char>(kCmdConnect);
        msg.append(port, 2);
        msg.append(reinterpret_cast<const char*>(&ip), 4);
        msg.append(kSocks4UserId, sizeof kSocks4UserId);  // with its terminating zero
        m_state = STATE_REQUEST;
    } else if (m_state == STATE_IDLE) {
        msg = std::string("\x05\x01\x00", 3);
        m_state = STATE_GREETING;
    } else if (m_state == STATE_GREETING) {
        MX_ASSERT(m_proxyInfo->GetProxyType() == CHttpProxyInfo::SOCK5_PROXY);
        msg = std::string("\x05\x01\x00", 3);
        if (!m_target.IsResolved() && !m_target.HasNumericHost()) {
            // A name goes as a name: the proxy resolves it.
            const std::string& name = m_target.GetHostName();
            if (name.empty() || name.size() > 255)
                return RV_ERROR_INVALID_ARG;
            msg += static_cast<char>(kAtypName);
            msg += static_cast<char>(name.size());
            msg += name;
        } else {
            uint32_t ip = m_target.GetIpNetOrder();
            msg += static_cast<char>(kAtypIpv4);
            msg.append(reinterpret_cast<const char*>(&ip), 4);
        }
        msg.append(port, 2);
        m_state = STATE_REQUEST;
    } else {
        MX_ERROR_TRACE("CSocksProxyConnectorT::StartNewRequest, wrong state="
                       << m_state << " this=" << static_cast<const void*>(this));
        MX_ASSERT(FALSE);
        return RV_ERROR_UNEXPECTED;
    }
    CDataPackage pkg(static_cast<uint32_t>(msg.size()), msg.data(), CDataPackage::DONT_DELETE,
                     static_cast<uint32_t>(msg.size()));
    RvResult rv = m_transport->SendData(pkg);
    if (RV_FAILED(rv)) {
        MX_ERROR_TRACE("CSocksProxyConnectorT::StartNewRequest, SendData() failed! len="
                       << msg.size() << " rv=" << rv << " this=" << static_cast<const void*>(this));
    }
    return rv;
}

size_t CSocksProxyConnector::ReplyLength(int state, bool socks4, const std::string& got) {
    if (state == STATE_GREETING)
        return kSocks5MethodReplyLen;
    if (socks4)
        return kSocks4ReplyLen;
    // SOCKS5: version, reply, reserved, address type, then the address by its type and a port.
    if (got.size() < 4)
        return 0;
    switch (static_cast<uint8_t>(got[3])) {
        case kAtypIpv4:
            return 4 + 4 + 2;
        case kAtypIpv6:
            return 4 + 16 + 2;
        case kAtypName:
            return got.size() < 5 ? 0 : 4 + 1 + static_cast<uint8_t>(got[4]) + 2;
        default:
            return 4;  // unknown: judged (and refused) on what is there
    }
}

void CSocksProxyConnector::OnReceive(CDataPackage& data, ITransport*) {
    m_reply += data.FlattenPackage();
    const bool socks4 =
        m_proxyInfo.Get() && m_proxyInfo->GetProxyType() == CHttpProxyInfo::SOCK4_PROXY;
    for (;;) {
        size_t need = ReplyLength(m_state, socks4, m_reply);
        // A refusal may be shorter than a grant: judge the first two bytes when they are wrong.
        bool early =
            m_reply.size() >= 2 && m_state == STATE_REQUEST &&
            (socks4 ? static_cast<uint8_t>(m_reply[1]) != kSocks4Granted : m_reply[1] != 0);
        if (!early && (need == 0 || m_reply.size() < need))
            return;
        const uint8_t b0 = static_cast<uint8_t>(m_reply[0]), b1 = static_cast<uint8_t>(m_reply[1]);
        if (m_state == STATE_GREETING) {
            if (b0 != kSocks5 || b1 != 0x00) {
                MX_ERROR_TRACE("CSocksProxyConnectorT::OnReceive, fail1, len="
                               << m_reply.size() << " buf[0]=" << static_cast<int8_t>(b0)
                               << " buf[1]=" << static_cast<int8_t>(b1)
                               << " this=" << static_cast<const void*>(this));
                Fail(static_cast<int>(RV_ERROR_NETWORK_SOCKET));
                return;
            }
            m_reply.erase(0, need);
            if (RV_FAILED(StartNewRequest())) {
                Fail(static_cast<int>(RV_ERROR_NETWORK_SOCKET));
                return;
            }
            continue;
        }
        bool granted =
            socks4 ? (b0 == 0x00 && b1 == kSocks4Granted) : (b0 == kSocks5 && b1 == 0x00);
        if (!granted || early) {
            MX_ERROR_TRACE("CSocksProxyConnectorT::OnReceive, "
                           << (socks4 ? "fail2" : "fail3") << ", len=" << m_reply.size()
                           << " buf[0]=" << static_cast<int8_t>(b0)
                           << " buf[1]=" << static_cast<int8_t>(b1)
                           << " this=" << static_cast<const void*>(this));
            Fail(static_cast<int>(RV_ERROR_NETWORK_SOCKET));
            return;
        }
        m_state = STATE_SUCCESS;
        std::string leftover = m_reply.substr(need);
        CSmartPointer<ITransport> t = m_transport;
        m_transport = nullptr;
        m_reply.clear();
        m_upper.OnConnectIndication(0, t.Get(), this, leftover);
        return;
    }
}

void CSocksProxyConnector::OnDisconnect(int reason, ITransport*) {
    Fail(reason ? reason : static_cast<int>(RV_ERROR_NETWORK_SOCKET));
}
