// The TP connector and acceptor: each lower connection becomes one TP connection object (a
// client per connect, a server per accepted transport). Both live on the network thread that
// called AsyncConnect or StartListen; the factory's thread proxies bring the user's calls there.
#pragma once

#include <cstdint>
#include <string>

#include "base/buffer/refctl.h"
#include "base/log/log.h"
#include "base/loop/netthreadmgr.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "net/proxy/proxyquery.h"
#include "net/socket/netaddress.h"
#include "net/transport/netinterface.h"
#include "tp/connection/tpclock.h"

// Whether a group id can go into a ConnReq: at most 255 bytes, and a printable first byte.
inline bool TPGroupIdValid(const std::string& inGroupId) {
    return inGroupId.size() <= 0xFF &&
           (inGroupId.empty() || static_cast<uint8_t>(inGroupId[0]) >= 0x20);
}

// The thread a connector or acceptor is called on, kept as its network thread. One of the
// framework that is not a network thread is logged and used; one the framework does not know is
// logged and null (nothing would run the connection there).
inline CThreadWrapper* TPCallingThread() {
    CThreadWrapper* thread = CThreadManager::Instance()->GetCurrentThread();
    if (!thread || thread->GetType() != CThreadManager::TT_NETWORK) {
        MX_ERROR_TRACE(__FILE__ << ":" << __LINE__
                                << " Assert failed: m_networkThread->GetType() == "
                                   "CThreadManager::TT_NETWORK");
    }
    return thread;
}

// Tells a connector's sink the outcome of its client, once per client.
template <class Connector>
void TPReportOnce(Connector* inConnector, uint8_t& ioReported, int inResult, ITransport* inClient) {
    if (ioReported) {
        return;
    }
    ioReported = 1;
    IAcceptorConnectorSink* sink = inConnector ? inConnector->GetSink() : nullptr;
    if (sink) {
        sink->OnConnectIndication(inResult, inResult ? nullptr : inClient, inConnector);
    }
}

template <class Client>
class CTPConnectorT : public IConnector,
                      public ITPTimerSink,
                      public CReferenceControlT<CMutexWrapper> {
public:
    CTPConnectorT(IConnector* inLower, uint32_t inType) : m_lower(inLower), m_type(inType) {}
    ~CTPConnectorT() override {
        m_refuseTimer.Cancel();
        if (m_client.Get()) {
            m_client->DetachConnector();
        }
    }
    CTPConnectorT(const CTPConnectorT&) = delete;
    CTPConnectorT& operator=(const CTPConnectorT&) = delete;

    uint32_t AddReference() override { return CReferenceControlT<CMutexWrapper>::AddReference(); }
    uint32_t ReleaseReference() override {
        return CReferenceControlT<CMutexWrapper>::ReleaseReference();
    }
    bool IsConnector() const override { return true; }

    RvResult AsyncConnect(IAcceptorConnectorSink* inSink, const CNetAddress& inPeer,
                          CTimeValueWrapper* inTimeout = nullptr,
                          const std::string& inGroupId = std::string(),
                          CNetAddress* inLocal = nullptr) override {
        CThreadWrapper* thread = TPCallingThread();
        if (!thread) {
            return RV_ERROR_INVALID_OPERATION;
        }
        m_networkThread = thread;
        m_sink = inSink;
        m_address = inPeer;
        // The lower connector applies the hook itself; the copy only records where it goes.
        ApplyTcpProxyQuery(m_address, "CTPConnectorT::AsyncConnect", this);
        DropClient();
        m_refuseTimer.Cancel();
        if (!TPGroupIdValid(inGroupId)) {
            MX_WARNING_TRACE("CTPConnectorT::AsyncConnect, invalid group id, len="
                             << inGroupId.size() << " this=" << static_cast<const void*>(this));
            m_refuseTimer.Schedule(this, 0, false);
            return RV_ERROR_INVALID_ARG;
        }
        m_client = new Client(this, m_networkThread, inGroupId);
        return m_lower->AsyncConnect(m_client.Get(), inPeer, inTimeout, inGroupId, inLocal);
    }

    RvResult CancelConnect() override {
        if (m_networkThread && !IsEqualCurrentThread(m_networkThread->GetId())) {
            MX_ASSERT(IsEqualCurrentThread(m_networkThread->GetId()));
        }
        MX_INFO_TRACE("CancelConnect, m_client =0x" << static_cast<const void*>(m_client.Get())
                                                    << " this=" << static_cast<const void*>(this));
        m_refuseTimer.Cancel();
        m_sink = nullptr;
        DropClient();
        return m_lower->CancelConnect();
    }

    void OnTimer(CTPTimer*) override {
        IAcceptorConnectorSink* sink = m_sink;
        m_sink = nullptr;
        if (sink) {
            sink->OnConnectIndication(static_cast<int>(RV_ERROR_INVALID_ARG), nullptr, this);
        }
    }

    IConnector* GetBaseConnector() const { return m_lower.Get(); }
    IAcceptorConnectorSink* GetSink() const { return m_sink; }
    uint32_t GetType() const { return m_type; }

private:
    // A client still in its handshake is cancelled, so its late result answers nobody.
    void DropClient() {
        if (!m_client.Get()) {
            return;
        }
        if (!m_client->IsEstablishedOnce()) {
            m_client->CancelHandShake();
            m_lower->CancelConnect();
        }
        m_client->DetachConnector();
        m_client = nullptr;
    }

    CSmartPointer<IConnector> m_lower;
    uint32_t m_type;
    IAcceptorConnectorSink* m_sink = nullptr;
    CSmartPointer<Client> m_client;
    CNetAddress m_address;
    CThreadWrapper* m_networkThread = nullptr;
    CTPTimer m_refuseTimer;  // reports a refused group id after AsyncConnect returned
};

template <class Server>
class CTPAcceptorT;

template <class Server>
class CTPAcceptorSinkT : public IAcceptorConnectorSink, public CReferenceControlT<CMutexWrapper> {
public:
    CTPAcceptorSinkT() = default;
    CTPAcceptorSinkT(const CTPAcceptorSinkT&) = delete;
    CTPAcceptorSinkT& operator=(const CTPAcceptorSinkT&) = delete;

    void OnConnectIndication(int inResult, ITransport* inTransport,
                             IAcceptorConnectorId* inId) override {
        if (inResult != 0) {
            MX_ASSERT(RV_SUCCEEDED(inResult));
            return;
        }
        CTPAcceptorT<Server>* acceptor = m_acceptor.Get();
        if (!acceptor || !inTransport) {
            return;
        }
        Server* server = new Server(acceptor, acceptor->GetNetworkThread());
        server->OnConnectIndication(inResult, inTransport, inId);
    }

    void SetAcceptor(CTPAcceptorT<Server>* inAcceptor) { m_acceptor = inAcceptor; }

protected:
    CTPAcceptorT<Server>* GetAcceptor() const { return m_acceptor.Get(); }

private:
    CSmartPointer<CTPAcceptorT<Server>> m_acceptor;
};

template <class Server>
class CTPAcceptorT : public IAcceptor, public CReferenceControlT<CMutexWrapper> {
public:
    CTPAcceptorT(IAcceptor* inLower, CTPAcceptorSinkT<Server>* inSink, uint32_t inType,
                 LBStrategy inStrategy)
        : m_lower(inLower), m_acceptorSink(inSink), m_type(inType), m_strategy(inStrategy) {
        inSink->SetAcceptor(this);
    }
    CTPAcceptorT(const CTPAcceptorT&) = delete;
    CTPAcceptorT& operator=(const CTPAcceptorT&) = delete;

    uint32_t AddReference() override { return CReferenceControlT<CMutexWrapper>::AddReference(); }
    uint32_t ReleaseReference() override {
        return CReferenceControlT<CMutexWrapper>::ReleaseReference();
    }
    bool IsConnector() const override { return false; }

    RvResult StartListen(IAcceptorConnectorSink* inSink, const CNetAddress& inLocal) override {
        CThreadWrapper* thread = TPCallingThread();
        if (!thread) {
            return RV_ERROR_INVALID_OPERATION;
        }
        m_networkThread = thread;
        m_sink = inSink;
        if (!m_acceptorSink.Get()) {
            return RV_ERROR_INVALID_OPERATION;
        }
        return m_lower->StartListen(m_acceptorSink.Get(), inLocal);
    }

    RvResult StopListen(int inReason) override {
        if (m_networkThread && !IsEqualCurrentThread(m_networkThread->GetId())) {
            MX_ASSERT(IsEqualCurrentThread(m_networkThread->GetId()));
        }
        m_sink = nullptr;
        RvResult rv = m_lower->StopListen(inReason);
        CSmartPointer<CTPAcceptorSinkT<Server>> sink = m_acceptorSink;
        m_acceptorSink = nullptr;
        if (sink.Get()) {
            sink->SetAcceptor(nullptr);  // the sink's hold on this acceptor ends with the listen
        }
        return rv;
    }

    IAcceptorConnectorSink* GetSink() const { return m_sink; }
    CThreadWrapper* GetNetworkThread() const { return m_networkThread; }
    LBStrategy GetLBStrategy() const { return m_strategy; }
    uint32_t GetType() const { return m_type; }

private:
    CSmartPointer<IAcceptor> m_lower;
    CSmartPointer<CTPAcceptorSinkT<Server>> m_acceptorSink;
    uint32_t m_type;
    LBStrategy m_strategy;
    IAcceptorConnectorSink* m_sink = nullptr;
    CThreadWrapper* m_networkThread = nullptr;
};
