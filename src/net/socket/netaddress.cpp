/*
 * Holds an IPv4 endpoint in a sockaddr_in beside an optional host name, and turns text into one or
 * the other. A non-empty m_hostName marks the endpoint as unresolved, even for a dotted quad,
 * whose address is filled in early and flagged by m_numericHost. Resolving therefore means writing
 * the address and clearing name and flag together. TryResolve does so through the shared name
 * cache and may have to be called again; SetIpAddrByString blocks in the system look-up instead.
 */
#include "net/socket/netaddress.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "base/log/log.h"
#include "net/socket/dnsmanager.h"

namespace {
constexpr size_t kMaxHostLen = 256;  // the host buffer of the text form
constexpr unsigned long kMaxPort = 65535;
}  // namespace

const CNetAddress CNetAddress::s_NullNetAddress;

CNetAddress::CNetAddress() {
    Set(nullptr, 0);
}

CNetAddress::CNetAddress(const char* inHost, unsigned short inPort) {
    Set(inHost, inPort);
}

RvResult CNetAddress::Set(const char* inHost, unsigned short inPort) {
    memset(&m_addr, 0, sizeof(m_addr));
    m_addr.sin_family = AF_INET;
    m_addr.sin_port = htons(inPort);
    m_hostName = inHost ? inHost : "";
    // A dotted quad stays a host name, but carries its address at once so that a listener
    // given "127.0.0.1" binds there and not to every interface.
    in_addr numeric;
    m_numericHost = !m_hostName.empty() && inet_pton(AF_INET, m_hostName.c_str(), &numeric) == 1;
    if (m_numericHost) {
        m_addr.sin_addr = numeric;
    }
    return RV_OK;
}

RvResult CNetAddress::Set(const char* inIpAddrAndPort) {
    MX_ASSERT_RETURN(inIpAddrAndPort, RV_ERROR_INVALID_ARG);
    const char* start = strstr(inIpAddrAndPort, "://");
    start = start ? start + 3 : inIpAddrAndPort;
    const char* colon = strchr(start, ':');
    std::string host;
    unsigned long port = 0;
    if (colon) {
        host.assign(start, colon - start);
        // Digits only up to the first non-digit (a path ends the number).
        const char* p = colon + 1;
        while (*p >= '0' && *p <= '9') {
            port = port * 10 + (*p - '0');
            // Tested after each digit, so port cannot pass 655359 and overflow: for "65536" the
            // fifth digit turns 6553 into 65536, which is refused.
            if (port > kMaxPort) {
                MX_WARNING_TRACE(
                    "CNetAddress::Set, port out of range, IpAddrAndPort=" << inIpAddrAndPort);
                return RV_ERROR_INVALID_ARG;
            }
            ++p;
        }
    } else {
        host = start;
        // Without a colon the scheme picks the port; a bare host is still accepted, with port 0
        // and a warning.
        if (strstr(inIpAddrAndPort, "http://")) {
            port = 80;
        } else if (strstr(inIpAddrAndPort, "https://")) {
            port = 443;
        } else {
            MX_WARNING_TRACE("CNetAddress::Set, unknow IpAddrAndPort=" << start);
        }
    }
    if (host.size() >= kMaxHostLen) {
        MX_ASSERT_RETURN((size_t)host.size() < kMaxHostLen, RV_ERROR_INVALID_OPERATION);
    }
    return Set(host.c_str(), static_cast<unsigned short>(port));
}

RvResult CNetAddress::SetIpAddrByString(const char* inIpStr) {
    if (!inIpStr || !*inIpStr) {
        m_addr.sin_addr.s_addr = 0;
        m_hostName.clear();
        m_numericHost = false;
        return RV_OK;
    }
    // Reentrant lookup: the non-reentrant one shares its result with the name-resolution thread.
    hostent entry;
    hostent* result = nullptr;
    int herr = 0;
    std::vector<char> buf(2048);
    int rc;
    // ERANGE means that the buffer was too small for the answer, so it doubles from 2048 bytes
    // until the entry fits.
    while ((rc = gethostbyname_r(inIpStr, &entry, buf.data(), buf.size(), &result, &herr)) ==
           ERANGE) {
        buf.resize(buf.size() * 2);
    }
    // A zero return can still come with a null result, so the entry is checked before its first
    // address is copied.
    bool ok = rc == 0 && result && result->h_length == 4 && result->h_addr_list[0];
    uint32_t word = 0;
    if (ok) {
        memcpy(&word, result->h_addr_list[0], 4);
    }
    MX_INFO_TRACE("CNetAddress::IpAddrStringTo4Bytes,inIpStr=" << inIpStr << ",inIpDword=" << word
                                                               << ",addrOk=" << (ok ? 1 : 0));
    if (!ok) {
        return RV_ERROR_FAILURE;
    }
    m_addr.sin_addr.s_addr = word;
    m_hostName.clear();
    m_numericHost = false;
    return RV_OK;
}

std::string CNetAddress::IpAddr4BytesToString(uint32_t inIpNetOrder) {
    char text[INET_ADDRSTRLEN] = {0};
    in_addr a;
    a.s_addr = inIpNetOrder;
    inet_ntop(AF_INET, &a, text, sizeof(text));
    return text;
}

RvResult CNetAddress::TryResolve() {
    if (IsResolved()) {
        MX_ASSERT(!IsResolved());
        return RV_OK;
    }
    // A dotted quad needs no look-up: its address is already in place.
    if (m_numericHost) {
        ResolveNumericHost();
        return RV_OK;
    }
    CDnsRecord* record = nullptr;
    RvResult rv = CDnsManager::Instance()->AsyncResolve(record, m_hostName, nullptr, 0, nullptr);
    if (rv != RV_OK) {
        return rv;
    }
    const std::vector<uint32_t>& addrs = record->GetAddrs();
    m_addr.sin_addr.s_addr = addrs.empty() ? 0xFFFFFFFFu : addrs.front();
    m_hostName.clear();
    m_numericHost = false;
    // addrs refers into the record, so the reference is dropped after its last use.
    record->ReleaseReference();
    return RV_OK;
}

CAddrInfoList CNetAddress::GetAddrInfo() const {
    return CDnsManager::Instance()->GetAddrInfo(*this);
}

void CNetAddress::ResetAddrInfo() const {
    CDnsManager::Instance()->ResetAddrInfo(*this);
}

const sockaddr_in* CNetAddress::GetPtr() const {
    if (!IsResolved() && !m_numericHost) {
        MX_ASSERT(IsResolved());
    }
    return &m_addr;
}

std::string CNetAddress::GetHostText() const {
    return m_hostName.empty() ? GetIpDisplayName() : m_hostName;
}

std::string CNetAddress::GetWholeAddress(unsigned char, unsigned short inDefaultPort) const {
    std::string text = GetHostText();
    if (GetPort() != inDefaultPort) {
        text += ":" + std::to_string(GetPort());
    }
    return text;
}

void CNetAddress::ResolveNumericHost() {
    if (HasNumericHost()) {
        m_hostName.clear();
        m_numericHost = false;
    }
}

void CNetAddress::SetIpNetOrder(uint32_t inIp) {
    m_addr.sin_addr.s_addr = inIp;
    m_hostName.clear();
    m_numericHost = false;
}

bool CNetAddress::operator==(const CNetAddress& inOther) const {
    return m_addr.sin_addr.s_addr == inOther.m_addr.sin_addr.s_addr &&
           m_addr.sin_port == inOther.m_addr.sin_port && m_hostName == inOther.m_hostName;
}

bool CNetAddressCmp::operator()(const CNetAddress& inA, const CNetAddress& inB) const {
    uint32_t a = inA.GetIpNetOrder();
    uint32_t b = inB.GetIpNetOrder();
    if (a != b) {
        return a > b;
    }
    return inA.GetPort() > inB.GetPort();
}
