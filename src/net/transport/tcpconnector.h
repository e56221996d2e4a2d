// The non-blocking TCP connect beneath a connector wrapper or a proxy connector. Lives on the
// network thread that calls Connect; reports to its upper object's OnConnectIndication.
#pragma once

#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "base/log/log.h"
#include "base/loop/acereactor.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "net/socket/dnsmanager.h"
#include "net/socket/netaddress.h"
#include "net/socket/socketwrapper.h"
#include "net/transport/connectorimp.h"
#include "net/transport/transportimp.h"

template <class Upper, class Transport = CTcpTransport, class Socket = CTcpSocket>
class CTcpConnector : public IInternalConnector, public IEventHandler, public IObserver {
public:
    explicit CTcpConnector(Upper& inUpper) : m_upper(inUpper) {}
    ~CTcpConnector() override { Close(); }
    CTcpConnector(const CTcpConnector&) = delete;
    CTcpConnector& operator=(const CTcpConnector&) = delete;

    int Connect(const CNetAddress& inPeer, CNetAddress* inLocal) override {
        if (inLocal && inLocal != &m_addrLocal) {
            m_addrLocal = *inLocal;
        }
        if (m_transport) {
            MX_ASSERT(NULL == m_transport);
            return -1;
        }
        m_thread = CThreadManager::Instance()->GetCurrentThread();
        m_transport = new Transport(m_thread);
        int rv = Connect_i(m_transport, inPeer);
        if (rv == 0) {
            MX_WARNING_TRACE("CTcpConnector::Connect, connect return 0."
                             << " this=" << static_cast<const void*>(this));
        }
        return rv == -1 ? -1 : 0;
    }

    int Close() override {
        if (m_transport) {
            Unregister();
            delete m_transport;
            m_transport = nullptr;
        }
        m_list.reset();
        m_next = nullptr;
        if (m_resolving) {
            CDnsManager::Instance()->CancelResolve(this);
            m_resolving = 0;
        }
        return 0;
    }

    int GetHandle() const override {
        return m_transport ? m_transport->GetHandle() : OS_INVALID_HANDLE;
    }

    // Writable (or readable) connecting socket: the connect ended, well or not.
    int OnOutput(int inFd) override {
        MX_ASSERT_RETURN(m_transport, 0);
        MX_ASSERT(inFd == m_transport->GetHandle());
        int err = 0;
        socklen_t len = sizeof(err);
        if (m_transport->GetPeer().GetOption(SOL_SOCKET, SO_ERROR, &err, &len) == -1) {
            err = errno;
        }
        Unregister();
        if (err != 0) {
            // Refused or unreachable: the next address of the list, if any, else a failure.
            MX_WARNING_TRACE("CTcpConnector::OnOutput, connect failed, err="
                             << err << ", reason=" << strerror(err)
                             << " this=" << static_cast<const void*>(this));
            m_transport->GetPeer().Close();
            if (m_next && TryFrom(m_next) != -1) {
                return 0;
            }
            m_addrPeer.ResetAddrInfo();
            Close();
            m_upper.OnConnectIndication(RV_ERROR_NETWORK_CONNECT, nullptr, this);
            return 0;
        }
        CSmartPointer<ITransport> transport(m_transport);
        m_transport = nullptr;
        m_list.reset();
        m_next = nullptr;
        // The receiver takes its own reference; this one goes when the call returns.
        m_upper.OnConnectIndication(RV_OK, transport.Get(), this);
        return 0;
    }

    int OnClose(int inFd, IEventHandler::MASK inMask) override {
        MX_ASSERT(m_transport);
        MX_ASSERT(!m_transport || inFd == m_transport->GetHandle());
        MX_ASSERT(inMask == IEventHandler::CONNECT_MASK);
        Close();
        m_upper.OnConnectIndication(RV_ERROR_NETWORK_SOCKET, nullptr, this);
        return 0;
    }

    void OnObserve(const char* inTopic, void* inArg) override {
        MX_ASSERT(!strcmp(inTopic, "DnsManager"));
        m_resolving = 0;
        if (*static_cast<int*>(inArg) == 0 && Connect(m_addrPeer, &m_addrLocal) != -1) {
            return;
        }
        Close();
        m_upper.OnConnectIndication(RV_ERROR_NETWORK_DNS, nullptr, this);
    }

private:
    int Connect_i(Transport* inTransport, const CNetAddress& inPeer) {
        MX_ASSERT(inTransport->GetPeer().GetHandle() == OS_INVALID_HANDLE);
        m_addrPeer = inPeer;
        MX_INFO_TRACE("CTcpConnector::Connect_i,host=" << inPeer.GetHostText()
                                                       << ",port=" << inPeer.GetPort());
        if (inPeer.GetPort() == 0 || inPeer.GetHostText() == "0.0.0.0") {
            return -1;
        }
        m_list = inPeer.GetAddrInfo();
        if (!m_list) {
            return -1;
        }
        return TryFrom(m_list.get());
    }

    // Tries the entries from inEntry on: 1 in progress, 0 connected at once, -1 none left.
    int TryFrom(const addrinfo* inEntry) {
        CSocketWrapper& sock = m_transport->GetPeer();
        int lastErr = 0;
        for (const addrinfo* ai = inEntry; ai; ai = ai->ai_next) {
            MX_INFO_TRACE("CTcpConnector::Connect_i,family=" << ai->ai_family
                                                             << ",type=" << ai->ai_socktype
                                                             << ",protocl=" << ai->ai_protocol);
            if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) {
                continue;
            }
            if (sock.Open(ai->ai_family, ai->ai_socktype, ai->ai_protocol, 0) == -1) {
                lastErr = errno;
                if (lastErr == EPROTONOSUPPORT || lastErr == EAFNOSUPPORT) {
                    if (!ai->ai_next) {
                        MX_ERROR_TRACE("CTcpConnector::Connect_i, have no other addr,family="
                                       << ai->ai_family << ", socketype=" << ai->ai_socktype
                                       << ", protocol=" << ai->ai_protocol
                                       << " this=" << static_cast<const void*>(this));
                    }
                } else {
                    MX_ERROR_TRACE("CTcpConnector::Connect_i, error="
                                   << lastErr << ", reason=" << strerror(lastErr)
                                   << " this=" << static_cast<const void*>(this));
                }
                continue;
            }
            // A shared list is never written: the port goes into a copy of the entry's address.
            sockaddr_storage addr;
            memcpy(&addr, ai->ai_addr, ai->ai_addrlen);
            if (ai->ai_family == AF_INET) {
                sockaddr_in* in4 = reinterpret_cast<sockaddr_in*>(&addr);
                if (in4->sin_port == 0) {
                    in4->sin_port = htons(m_addrPeer.GetPort());
                }
            } else {
                sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
                if (in6->sin6_port == 0) {
                    in6->sin6_port = htons(m_addrPeer.GetPort());
                }
            }
            if (sock.Enable(CIPCSap::NON_BLOCK) == -1) {
                MX_ERROR_TRACE("CTcpConnector::Connect_i, Enable(NON_BLOCK) failed! err="
                               << errno << " this=" << static_cast<const void*>(this));
                sock.Close();
                return -1;
            }
            int rc =
                ::connect(sock.GetHandle(), reinterpret_cast<sockaddr*>(&addr), ai->ai_addrlen);
            if (rc == 0 || errno == EINPROGRESS || errno == EINTR) {
                m_next = ai->ai_next;
                RvResult reg =
                    m_thread->GetReactor()->RegisterHandler(this, IEventHandler::CONNECT_MASK);
                if (reg != RV_OK && reg != RV_ERROR_FOUND) {
                    sock.Close();
                    return -1;
                }
                m_registered = true;
                return rc == 0 ? 0 : 1;
            }
            lastErr = errno;
            MX_ERROR_TRACE("CTcpConnector::Connect_i after connect, error="
                           << lastErr << ", reason=" << strerror(lastErr)
                           << " this=" << static_cast<const void*>(this));
            sock.Close();
        }
        MX_ERROR_TRACE("CTcpConnector::Connect_i, connect() failed! ip="
                       << m_addrPeer.GetHostText() << " port=" << m_addrPeer.GetPort()
                       << "err=" << lastErr << ", reason=" << strerror(lastErr)
                       << " this=" << static_cast<const void*>(this));
        m_addrPeer.ResetAddrInfo();
        m_list.reset();
        m_next = nullptr;
        return -1;
    }

    void Unregister() {
        if (m_registered && m_thread) {
            m_thread->GetReactor()->RemoveHandler(this, IEventHandler::EVENTS_MASK);
        }
        m_registered = false;
    }

    CThreadWrapper* m_thread = nullptr;
    Upper& m_upper;
    Transport* m_transport = nullptr;
    CNetAddress m_addrPeer;
    CNetAddress m_addrLocal;
    uint8_t m_resolving = 0;
    bool m_registered = false;
    CAddrInfoList m_list;  // kept while its entries are walked
    const addrinfo* m_next = nullptr;
};
