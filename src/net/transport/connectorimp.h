// Connectors: the wrapper the factory makes for types 1, 2 and 32 (used on one network thread),
// the thread-proxy connector that users call from their own thread, and the detection connector
// that tries several connection types in turn (used on one thread).
#pragma once

#include <stdint.h>

#include <atomic>
#include <list>
#include <string>

#include "base/buffer/refctl.h"
#include "base/loop/timerqueueimp.h"
#include "base/loop/timerwrapper.h"
#include "base/thread/deferreddelete.h"
#include "base/thread/threadctl.h"
#include "net/socket/netaddress.h"
#include "net/transport/netinterface.h"

class CThreadWrapper;

// The connector that does the work beneath a CConnectorWrapper (or a proxy connector).
class IInternalConnector {
public:
    // 0 when under way or done (the outcome follows through the upper object), -1 when it failed at
    // once.
    virtual int Connect(const CNetAddress& inPeer, CNetAddress* inLocal) = 0;
    // Stops whatever is in progress; always 0; the connector can be used again.
    virtual int Close() = 0;
    virtual ~IInternalConnector() {}
};

// Lives on the network thread that calls AsyncConnect; the count may be touched from any thread.
class CConnectorWrapper : public IConnector,
                          public ITimerHandler,
                          public CReferenceControlT<CMutexWrapper> {
public:
    // The HTTP and SOCKS proxy connectors register their maker here at start-up; until one is
    // registered types 32 (CT_TCP_PROXY) and 33 (CT_TCP_DETECT, whose first candidate is 32)
    // are refused with RV_ERROR_NOT_IMPLEMENTED. The maker builds the internal connector that
    // reports to inUpper.
    typedef IInternalConnector* (*ProxyConnectorMaker)(CConnectorWrapper& inUpper);
    static void RegisterProxyConnectorMaker(ProxyConnectorMaker inMaker);
    static bool HasProxyConnectorMaker();

    CConnectorWrapper();
    ~CConnectorWrapper() override;
    CConnectorWrapper(const CConnectorWrapper&) = delete;
    CConnectorWrapper& operator=(const CConnectorWrapper&) = delete;

    // Once, before any connect: 0, RV_ERROR_ALREADY_INITIALIZED when already done,
    // RV_ERROR_NOT_IMPLEMENTED for 32 without a maker, RV_ERROR_INVALID_ARG for another type than
    // 1, 2 and 32.
    RvResult Initialize(uint32_t inType);

    uint32_t AddReference() override { return CReferenceControlT<CMutexWrapper>::AddReference(); }
    uint32_t ReleaseReference() override {
        return CReferenceControlT<CMutexWrapper>::ReleaseReference();
    }
    bool IsConnector() const override { return true; }
    RvResult AsyncConnect(IAcceptorConnectorSink* inSink, const CNetAddress& inPeer,
                          CTimeValueWrapper* inTimeout, const std::string& inGroupId,
                          CNetAddress* inLocal) override;
    RvResult CancelConnect() override;

    // Called by the internal connector.
    void OnConnectIndication(int inResult, ITransport* inTransport, IInternalConnector* inId);
    void OnTimeout(const CTimeValueWrapper& inNow, void* inArg) override;

private:
    void Close_i();

    IAcceptorConnectorSink* m_sink = nullptr;
    CThreadWrapper* m_thread = nullptr;
    IInternalConnector* m_connector = nullptr;
    bool m_timerArmed = false;
    uint8_t m_closed = 1;
};

// Used on the user's thread; runs the real connector on a network thread and brings the result
// back, wrapping the transport in a CThreadProxyTransport under ThreadStrategy 0.
class CThreadProxyConnector : public IConnector,
                              public IAcceptorConnectorSink,
                              public ITimerHandler,
                              public CReferenceControlT<CMutexWrapper> {
public:
    CThreadProxyConnector(uint32_t inType, ThreadStrategy inStrategy, IConnector* inConnector);
    CThreadProxyConnector(const CThreadProxyConnector&) = delete;
    CThreadProxyConnector& operator=(const CThreadProxyConnector&) = delete;

    uint32_t AddReference() override { return CReferenceControlT<CMutexWrapper>::AddReference(); }
    uint32_t ReleaseReference() override {
        return CReferenceControlT<CMutexWrapper>::ReleaseReference();
    }
    bool IsConnector() const override { return true; }
    RvResult AsyncConnect(IAcceptorConnectorSink* inSink, const CNetAddress& inPeer,
                          CTimeValueWrapper* inTimeout, const std::string& inGroupId,
                          CNetAddress* inLocal) override;
    RvResult CancelConnect() override;

    // Network thread: the real connector's result.
    void OnConnectIndication(int inResult, ITransport* inTransport,
                             IAcceptorConnectorId* inId) override;
    // Network thread: the connect time-out; user thread: an attempt that cannot start.
    void OnTimeout(const CTimeValueWrapper& inNow, void* inArg) override;

    // For the indication message on the user's thread.
    bool IsIndicationStopped() const;
    void DeliverIndication(int inResult, ITransport* inTransport);

    ~CThreadProxyConnector() override;

    class CAsyncConnectMsg;
    class CCancelConnectMsg;

protected:
    void OnReferenceDestory() override;

private:
    void AsyncConnect_i(const CNetAddress& inPeer, CTimeValueWrapper* inTimeout,
                        const std::string& inGroupId, CNetAddress* inLocal);
    void CancelConnect_i();
    void Deliver(int inResult, ITransport* inTransport);
    void CancelTimer();

    IAcceptorConnectorSink* m_sink = nullptr;  // user thread
    const uint32_t m_type;
    const ThreadStrategy m_threadStrategy;
    CSmartPointer<IConnector> m_connector;  // network thread once started
    CThreadWrapper* m_userThread = nullptr;
    std::atomic<CThreadWrapper*> m_networkThread{nullptr};
    bool m_timerArmed = false;      // network thread
    bool m_userTimerArmed = false;  // user thread: the report of an attempt that cannot start
    std::atomic<bool> m_stoppedflag{true};
    // Cleared on the user's thread by a cancel: the real connector is given up for good.
    std::atomic<bool> m_hasConnector{true};
};

// A connector that tries candidate connection types one after another.
class IDetectionConnector : public IConnector {
public:
    virtual RvResult AddConnection(uint32_t inType, const CNetAddress& inAddr,
                                   CTimeValueWrapper* inTimeout) = 0;
    virtual RvResult StartDetectionConnect(IAcceptorConnectorSink* inSink,
                                           CTimeValueWrapper* inTimeout,
                                           const std::string& inGroupId) = 0;
    ~IDetectionConnector() override {}
};

// Lives on the thread that starts it; candidates' connectors come from the factory with
// ThreadStrategy 0, so their results arrive on that thread too.
class CDetectionConnector : public IDetectionConnector,
                            public CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>,
                            public CTimerWrapperSink {
public:
    CDetectionConnector();
    ~CDetectionConnector() override;
    CDetectionConnector(const CDetectionConnector&) = delete;
    CDetectionConnector& operator=(const CDetectionConnector&) = delete;

    uint32_t AddReference() override;
    uint32_t ReleaseReference() override;
    bool IsConnector() const override { return true; }
    RvResult AsyncConnect(IAcceptorConnectorSink* inSink, const CNetAddress& inPeer,
                          CTimeValueWrapper* inTimeout, const std::string& inGroupId,
                          CNetAddress* inLocal) override;
    RvResult CancelConnect() override;
    RvResult AddConnection(uint32_t inType, const CNetAddress& inAddr,
                           CTimeValueWrapper* inTimeout) override;
    RvResult StartDetectionConnect(IAcceptorConnectorSink* inSink, CTimeValueWrapper* inTimeout,
                                   const std::string& inGroupId) override;
    void OnTimer(CTimerWrapper* inTimer) override;

    // The share of the total time-out each candidate gets (zero: none).
    const CTimeValueWrapper& GetPerTimeout() const { return m_perTimeout; }

    class CConnectorItem;

private:
    void CancelConnect(CConnectorItem* inExcept);
    void StartNext();
    // A report that cannot come from a candidate: from the zero-delay timer.
    void FailLater(int inResult);
    void Report(int inResult, ITransport* inTransport);

    uint16_t m_nextId = 1;
    std::list<CSmartPointer<CConnectorItem>> m_conns;
    IAcceptorConnectorSink* m_sink = nullptr;
    uint32_t m_failed = 0;
    uint32_t m_total = 0;
    CTimerWrapper m_timer;
    int m_pendingFailure = 0;
    CTimeValueWrapper m_perTimeout;
    std::string m_groupId;
};
