// HTTP listener: turns accepted connections into HTTP server connections, optionally holding
// each until its first request, and answers WebSocket upgrades itself. Used on the thread
// that called StartListen; with a ThreadStrategy other than 0 connection events come on
// network threads and the held connections are guarded by m_lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/buffer/refctl.h"
#include "base/loop/timerwrapper.h"
#include "base/thread/threadctl.h"
#include "net/http/httpsvr.h"
#include "net/transport/netinterface.h"

class IHttpAcceptorSink {
public:
    // A new HTTP connection; `firstRequest` is null unless connections are held.
    virtual void OnHttpServerConnect(IHttpServer* server, CDataPackage* firstRequest) = 0;
    // A WebSocket channel whose handshake was answered with 101.
    virtual void OnWebSocketConnect(ITransport* transport) = 0;
    virtual ~IHttpAcceptorSink() {}
};

class IHttpAcceptor : public IReferenceControl {
public:
    virtual RvResult StartListen(IHttpAcceptorSink* sink, const CNetAddress& address) = 0;
    virtual RvResult StopListen(int reason) = 0;
    virtual RvResult SetOption(unsigned code, void* value) = 0;
};

class CHttpAcceptor : public IHttpAcceptor,
                      public CReferenceControlT<CSingleThreadMutexWrapper>,
                      public IAcceptorConnectorSink,
                      public ITransportSink,
                      public CTimerWrapperSink {
public:
    enum : uint32_t { HOLD_FIRST_REQUEST = 2 };
    static constexpr int64_t kHoldSeconds = 60;  // a held connection must send its request by then
    static constexpr int kSweepSeconds = 60;
    // Held connections closed per sweep turn; the rest go on the next turns, and only once the
    // network threads have run the closes asked for before (their queues hold fewer than this
    // many messages), so thousands expiring together stall neither thread.
    static constexpr size_t kSweepBatch = 64;
    static constexpr uint32_t kSweepBacklog = 64;
    static constexpr long kSweepWaitUs = 5000;   // a sweep batch waits this long for the backlog
    static constexpr size_t kMaxKeyDigits = 15;  // digits of an old-form key; more is refused

    CHttpAcceptor(uint32_t flags, ThreadStrategy strategy);
    ~CHttpAcceptor() override;
    CHttpAcceptor(const CHttpAcceptor&) = delete;
    CHttpAcceptor& operator=(const CHttpAcceptor&) = delete;

    uint32_t AddReference() override { return CReferenceControlT::AddReference(); }
    uint32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }

    RvResult StartListen(IHttpAcceptorSink* sink, const CNetAddress& address) override;
    RvResult StopListen(int reason) override;
    RvResult SetOption(unsigned code, void* value) override;

    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* id) override;
    // Events of held connections.
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(int reason, ITransport* transport) override;
    void OnTimer(CTimerWrapper* timer) override;

    // Answers the upgrade request on `server`; `upgraded` tells whether the answer was 101.
    // A failure only when a header it needs is absent.
    RvResult WebSocketHandShake(CDataPackage& body, CHttpServer* server, bool& upgraded);
    // The old form's 16-byte answer, false when a key is malformed.
    static bool OldFormAnswer(const std::string& key1, const std::string& key2,
                              const std::string& body, unsigned char out[16]);
    size_t PendingCount() const { return m_pendingServers.size(); }
    // Test seam: the hold time and sweep period in milliseconds (0: kHoldSeconds, kSweepSeconds),
    // for acceptors that start listening afterwards.
    static void SetHoldForTest(uint32_t ms);

private:
    bool Release(IHttpServer* server);  // true when it was held
    void HandleFirstRequest(CDataPackage& body, CHttpServer* server);

    IHttpAcceptorSink* m_sink = nullptr;
    CSmartPointer<IAcceptor> m_acceptorTcp;
    uint32_t m_dwFlags;
    ThreadStrategy m_threadStrategy;
    CRecursiveMutexWrapper m_lock;
    // Held connections and their deadlines (monotonic ms); guarded by m_lock when the strategy
    // is not 0.
    std::map<IHttpServer*, int64_t> m_pendingServers;
    std::string m_strAllowOrigin;
    CTimerWrapper m_sweepTimer;
    CTimerWrapper m_sweepMoreTimer;  // the next batch of a sweep that had more than one
    int64_t m_holdMs = kHoldSeconds * 1000;
};
