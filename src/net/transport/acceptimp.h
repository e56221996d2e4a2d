// Acceptors: the TCP and UDP acceptors (used on the network thread that listens) and the
// thread-proxy acceptor users call from their own thread.
#pragma once

#include <atomic>

#include "base/buffer/refctl.h"
#include "base/loop/acereactor.h"
#include "base/loop/netthreadmgr.h"
#include "base/loop/timerwrapper.h"
#include "base/thread/threadctl.h"
#include "net/socket/netaddress.h"
#include "net/socket/socketwrapper.h"
#include "net/transport/netinterface.h"

class CThreadWrapper;
class CUdpPortManager;

class CAcceptorBase : public IAcceptor, public CReferenceControlT<CMutexWrapper> {
public:
    uint32_t AddReference() override { return CReferenceControlT<CMutexWrapper>::AddReference(); }
    uint32_t ReleaseReference() override {
        return CReferenceControlT<CMutexWrapper>::ReleaseReference();
    }
    bool IsConnector() const override { return false; }

protected:
    IAcceptorConnectorSink* m_sink = nullptr;
};

class CTcpAcceptor : public CAcceptorBase, public IEventHandler, public CTimerWrapperSink {
public:
    CTcpAcceptor() = default;
    ~CTcpAcceptor() override;
    CTcpAcceptor(const CTcpAcceptor&) = delete;
    CTcpAcceptor& operator=(const CTcpAcceptor&) = delete;

    // On a network thread: 0, RV_ERROR_ALREADY_INITIALIZED when listening, RV_ERROR_NETWORK_SOCKET
    // for socket failures.
    RvResult StartListen(IAcceptorConnectorSink* inSink, const CNetAddress& inLocal) override;
    RvResult StopListen(int inReason) override;
    RvResult SetOption(unsigned int inCommand, void* inArg) override;

    int GetHandle() const override { return m_socket.GetHandle(); }
    int OnInput(int inFd) override;
    int OnClose(int inFd, IEventHandler::MASK inMask) override;
    // Re-arms accepting after the process ran out of descriptors.
    void OnTimer(CTimerWrapper* inTimer) override;

private:
    // One accept; whether another may be tried in the same call.
    bool AcceptOne();

    CThreadWrapper* m_networkThread = nullptr;
    CSocketWrapper m_socket;
    CTimerWrapper m_rearmTimer;
    bool m_paused = false;
    int m_halfClose = 0;  // given to every accepted transport
};

class CUdpAcceptor : public CAcceptorBase {
public:
    CUdpAcceptor() = default;
    ~CUdpAcceptor() override;
    RvResult StartListen(IAcceptorConnectorSink* inSink, const CNetAddress& inLocal) override;
    RvResult StopListen(int inReason) override;

private:
    CUdpPortManager* m_portManager = nullptr;
    CNetAddress m_localAddr;
};

// Used on the user's thread; listens on a network thread and brings each accepted connection
// back, placed on the network thread the LBStrategy picks.
class CThreadProxyAcceptor : public IAcceptor,
                             public IAcceptorConnectorSink,
                             public CReferenceControlT<CMutexWrapper> {
public:
    CThreadProxyAcceptor(uint32_t inType, ThreadStrategy inThreadStrategy, LBStrategy inLBStrategy,
                         IAcceptor* inAcceptor);
    CThreadProxyAcceptor(const CThreadProxyAcceptor&) = delete;
    CThreadProxyAcceptor& operator=(const CThreadProxyAcceptor&) = delete;

    uint32_t AddReference() override { return CReferenceControlT<CMutexWrapper>::AddReference(); }
    uint32_t ReleaseReference() override {
        return CReferenceControlT<CMutexWrapper>::ReleaseReference();
    }
    bool IsConnector() const override { return false; }
    RvResult StartListen(IAcceptorConnectorSink* inSink, const CNetAddress& inLocal) override;
    RvResult StopListen(int inReason) override;
    // Before StartListen, passed to the acceptor that listens.
    RvResult SetOption(unsigned int inCommand, void* inArg) override;

    // Listening thread: one call per accepted connection.
    void OnConnectIndication(int inResult, ITransport* inTransport,
                             IAcceptorConnectorId* inId) override;

    // For the indication message.
    bool IsIndicationStopped() const { return m_stopped.load(); }
    void DeliverIndication(int inResult, ITransport* inTransport);

    ~CThreadProxyAcceptor() override;

    class CStartListenMsg;
    class CStopListenMsg;

protected:
    void OnReferenceDestory() override;

private:
    std::atomic<IAcceptorConnectorSink*> m_sink{nullptr};  // read on the listening thread too
    const uint32_t m_type;
    const ThreadStrategy m_threadStrategy;
    const LBStrategy m_lbStrategy;
    CSmartPointer<IAcceptor> m_acceptor;
    CThreadWrapper* m_userThread = nullptr;
    std::atomic<CThreadWrapper*> m_networkThread{nullptr};
    std::atomic<bool> m_stopped{true};
};
