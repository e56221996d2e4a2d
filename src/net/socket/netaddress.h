// An IPv4 endpoint (address and port), or a host name still to be resolved; a plain value.
// Any thread; TryResolve and GetAddrInfo use the process-wide name cache.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "base/rvresult.h"

// A getaddrinfo list shared by the cache and every connector that walks it; freed by the
// last holder with freeaddrinfo.
typedef std::shared_ptr<const addrinfo> CAddrInfoList;

class CNetAddress {
public:
    CNetAddress();
    CNetAddress(const char* inHost, unsigned short inPort);

    // Host name and port; a null host counts as empty (the resolved address 0.0.0.0).
    RvResult Set(const char* inHost, unsigned short inPort);
    // "host:port", "scheme://host[:port][/path]"; RV_ERROR_INVALID_ARG for null text or a port
    // above 65535, RV_ERROR_INVALID_OPERATION for a host of 256 bytes or more.
    RvResult Set(const char* inIpAddrAndPort);
    // Resolves at once (blocking); null or empty text gives 0.0.0.0.
    RvResult SetIpAddrByString(const char* inIpStr);
    static std::string IpAddr4BytesToString(uint32_t inIpNetOrder);

    // Asks the name cache without an observer: 0 when the address is now resolved,
    // RV_ERROR_WOULD_BLOCK while a resolution runs, RV_ERROR_FAILURE when none could start.
    RvResult TryResolve();
    CAddrInfoList GetAddrInfo() const;
    void ResetAddrInfo() const;

    const sockaddr_in* GetPtr() const;
    sockaddr_in* GetWritablePtr() { return &m_addr; }
    static socklen_t GetSize() { return sizeof(sockaddr_in); }

    // Host name while unresolved, else the dotted quad; ":port" unless the port is inDefaultPort.
    std::string GetWholeAddress(unsigned char inUnused = 0, unsigned short inDefaultPort = 0) const;

    bool IsResolved() const { return m_hostName.empty(); }
    // The host text is a dotted quad whose address is already filled in.
    bool HasNumericHost() const { return !m_hostName.empty() && m_numericHost; }
    // Drops the host name of a dotted-quad host (its address is already filled in).
    void ResolveNumericHost();
    const std::string& GetHostName() const { return m_hostName; }
    // The host name when there is one, else the dotted quad.
    std::string GetHostText() const;
    std::string GetIpDisplayName() const { return IpAddr4BytesToString(GetIpNetOrder()); }
    uint32_t GetIpNetOrder() const { return m_addr.sin_addr.s_addr; }
    unsigned short GetPort() const { return ntohs(m_addr.sin_port); }
    void SetIpNetOrder(uint32_t inIp);
    void SetPort(unsigned short inPort) { m_addr.sin_port = htons(inPort); }

    bool operator==(const CNetAddress& inOther) const;
    bool operator!=(const CNetAddress& inOther) const { return !(*this == inOther); }

    static const CNetAddress s_NullNetAddress;

private:
    sockaddr_in m_addr;
    std::string m_hostName;
    bool m_numericHost = false;
};

// Map-key order of addresses (the UDP port table): greater address word first, then greater
// port; host names take no part.
struct CNetAddressCmp {
    bool operator()(const CNetAddress& inA, const CNetAddress& inB) const;
};
