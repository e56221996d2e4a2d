// The UDP "connect" beneath a connector wrapper: a transport of the shared UDP port for the
// local address, reported on the next timer pass. Lives on the calling network thread.
#pragma once

#include <string.h>

#include "base/log/log.h"
#include "base/loop/timerqueueimp.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "net/socket/dnsmanager.h"
#include "net/transport/connectorimp.h"
#include "net/transport/udpport.h"

// Gives an upper object a UDP transport to one peer and reports the result by callback, not from
// inside the first Connect. Connect resolves a host name if needed, takes a transport from the
// port manager and arms a one-shot timer; OnTimeout then hands the transport up. The end of a
// lookup arrives in OnObserve, which calls Connect again with the saved addresses. Close undoes
// whichever stage is pending.
template <class Upper, class Transport = CUdpTransport, class Socket = CUdpSocket>
class CUdpConnector : public IInternalConnector, public ITimerHandler, public IObserver {
public:
    explicit CUdpConnector(Upper& inUpper)
        : m_upper(inUpper), m_portManager(CUdpPortManager::Instance()) {}
    ~CUdpConnector() override { Close(); }
    CUdpConnector(const CUdpConnector&) = delete;
    CUdpConnector& operator=(const CUdpConnector&) = delete;

    // Returns 0 when the outcome is still to come, from the lookup or the timer, and -1 when the
    // attempt failed at once, without a report from here.
    int Connect(const CNetAddress& inPeer, CNetAddress* inLocal) override {
        if (inLocal && inLocal != &m_addrLocal) {
            m_addrLocal = *inLocal;
            m_hasLocal = true;
        }
        CNetAddress peer = inPeer;
        peer.ResolveNumericHost();
        if (!peer.IsResolved()) {
            m_addrPeer = peer;
            CDnsRecord* record = nullptr;
            RvResult rv =
                CDnsManager::Instance()->AsyncResolve(record, peer.GetHostName(), this, 0, nullptr);
            if (rv == RV_ERROR_WOULD_BLOCK) {
                m_resolving = 1;
                return 0;
            }
            if (rv != RV_OK) {
                return -1;
            }
            const std::vector<uint32_t>& addrs = record->GetAddrs();
            m_addrPeer.SetIpNetOrder(addrs.empty() ? 0xFFFFFFFFu : addrs.front());
            record->ReleaseReference();
            // OnObserve clears the flag before it calls in here, so it is set only when Connect is
            // called anew while an earlier lookup is pending.
            if (m_resolving) {
                CDnsManager::Instance()->CancelResolve(this);
                m_resolving = 0;
            }
            peer = m_addrPeer;
        }
        Transport* transport = nullptr;
        if (m_portManager->Connect(peer, m_hasLocal ? &m_addrLocal : nullptr, transport) != RV_OK) {
            return -1;
        }
        m_transport = transport;
        m_thread = CThreadManager::Instance()->GetCurrentThread();
        RvResult rv =
            m_thread->GetTimerQueue()->Schedule(this, nullptr, CTimeValueWrapper::s_zero, 1);
        MX_ASSERT(RV_SUCCEEDED(rv) || rv == RV_ERROR_FOUND);
        return 0;
    }

    int Close() override {
        if (m_thread) {
            m_thread->GetTimerQueue()->Cancel(this);
            m_thread = nullptr;
        }
        if (m_transport) {
            // Not handed over: it leaves its port, so the pair can be connected again.
            CSmartPointer<ITransport> transport(m_transport);
            m_transport = nullptr;
            transport->Disconnect(0);
        }
        if (m_resolving) {
            CDnsManager::Instance()->CancelResolve(this);
            m_resolving = 0;
        }
        return 0;
    }

    // Both members are cleared before the upper call, so that a Close made from inside it neither
    // cancels a timer nor disconnects the transport just handed over.
    void OnTimeout(const CTimeValueWrapper&, void*) override {
        m_thread = nullptr;
        CSmartPointer<ITransport> transport(m_transport);
        m_transport = nullptr;
        m_upper.OnConnectIndication(RV_OK, transport.Get(), this);
    }

    // A status of 0 means the name was resolved, and Connect then asks for the record again. A
    // failed lookup and a Connect that fails afterwards both end in the same DNS error.
    void OnObserve(const char* inTopic, void* inArg) override {
        MX_ASSERT(0 == strcmp(inTopic, "DnsManager"));
        m_resolving = 0;
        if (*static_cast<int*>(inArg) == 0 &&
            Connect(m_addrPeer, m_hasLocal ? &m_addrLocal : nullptr) != -1) {
            return;
        }
        Close();
        m_upper.OnConnectIndication(RV_ERROR_NETWORK_DNS, nullptr, this);
    }

private:
    CThreadWrapper* m_thread = nullptr;
    Upper& m_upper;
    Transport* m_transport = nullptr;  // held by its port until reported
    CNetAddress m_addrPeer;
    CNetAddress m_addrLocal;
    bool m_hasLocal = false;
    uint8_t m_resolving = 0;
    CUdpPortManager* m_portManager;
};
