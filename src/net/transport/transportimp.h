// Socket transports (TCP; the UDP one is in udpport.h) and the thread proxy through which a user
// thread reaches a transport served by a network thread.
//
// CTcpTransport lives on its network thread; every call is made there (option 1014 moves it).
// CThreadProxyTransport is used on its user's thread; its events arrive there.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <list>
#include <string>

#include "base/buffer/blobdata.h"
#include "base/loop/acereactor.h"
#include "base/loop/netthreadmgr.h"
#include "base/loop/timerwrapper.h"
#include "base/thread/deferreddelete.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadctl.h"
#include "net/socket/netaddress.h"
#include "net/socket/socketwrapper.h"
#include "net/transport/netinterface.h"

class CThreadWrapper;
class CBindThreadOptParam;
class CEventWrapper;

// Bytes a network thread reads in one step into its shared buffer.
constexpr uint32_t kNetRecvBufferSize = 0x20000;
// A read of at least this much counts as bulk (see CTcpTransport::m_bulkBlob).
constexpr uint32_t kBulkReadBytes = kNetRecvBufferSize / 2;

// The shared receive buffer of a network thread, or null (logged) when it has none.
char* GetNetThreadRecvBuffer(CThreadWrapper* inThread);

class CTransportBase : public ITransport,
                       public IEventHandler,
                       public CReferenceControlTimerDeleteT<CMutexWrapper> {
public:
    CTransportBase();
    ~CTransportBase() override;
    CTransportBase(const CTransportBase&) = delete;
    CTransportBase& operator=(const CTransportBase&) = delete;

    uint32_t AddReference() override;
    uint32_t ReleaseReference() override;

    RvResult OpenWithSink(ITransportSink* inSink) override;
    ITransportSink* GetSink() const override { return m_sink; }
    RvResult Disconnect(int inReason) override;
    // The reactor removed the handler, or the close timer fired: closes and reports
    // RV_ERROR_NETWORK_SOCKET.
    int OnClose(int inFd, IEventHandler::MASK inMask) override;

    // Runs on the target thread of a move (option 1014), before the carried messages.
    virtual void OnBoundToThread() = 0;

    static RvResult SetTos2Socket(CSocketWrapper& inSocket, void* inArg);
    static RvResult SetQos2Socket(int inSocket, int inValue);

protected:
    virtual RvResult RegisterHandler() = 0;
    virtual RvResult Open_t() = 0;
    virtual RvResult Close_t(int inReason) = 0;

    void CountSent(uint32_t inBytes);
    void CountReceived(uint32_t inBytes);
    int GetSendRate();
    int GetRecvRate();

    ITransportSink* m_sink = nullptr;
    bool m_loadCounted = false;

private:
    struct CRate {
        uint32_t m_bytes = 0;
        uint32_t m_windowStart = 0;
        int m_rate = 0;
    };
    static void Count(CRate& ioRate, uint32_t inBytes);
    static int Read(CRate& ioRate);

    CRate m_sent;
    CRate m_received;
};

// Carries a transport to another network thread and runs the bind argument's messages there.
class COnBindThreadMsg : public IMsg {
public:
    COnBindThreadMsg(CTransportBase* inTransport, CBindThreadOptParam& inParam);
    ~COnBindThreadMsg() override;
    RvResult OnMsgHandled() override;

private:
    CSmartPointer<CTransportBase> m_transport;
    CEventWrapper* m_event;
    std::vector<IMsg*> m_msgs;
};

class CTcpTransport : public CTransportBase, public CTimerWrapperSink {
public:
    explicit CTcpTransport(CThreadWrapper* inThread);
    ~CTcpTransport() override;

    // The maker puts the connected, non-blocking socket here before handing the transport over.
    CSocketWrapper& GetPeer() { return m_socket; }

    RvResult SendData(CDataPackage& inData) override;
    RvResult SetOption(unsigned int inCommand, void* inArg) override;
    RvResult GetOption(unsigned int inCommand, void* outArg) override;

    int GetHandle() const override { return m_socket.GetHandle(); }
    int OnInput(int inFd) override;
    int OnOutput(int inFd) override;
    void OnTimer(CTimerWrapper* inTimer) override;
    void OnBoundToThread() override;

protected:
    RvResult RegisterHandler() override;
    RvResult Open_t() override;
    RvResult Close_t(int inReason) override;

private:
    void RemoveHandler();
    // Watches for input unless reading is paused or the peer finished sending.
    void UpdateReadInterest();
    void UncountLoad();
    RvResult BindThread(CBindThreadOptParam* inParam);
    RvResult SetIntOption(int inLevel, int inOption, void* inArg);
    RvResult GetIntOption(int inLevel, int inOption, void* outArg);

    // Network thread only.
    CThreadWrapper* m_thread;
    pthread_t m_threadId;
    char* m_recvBuffer;
    // While reads come back large, they go into storage of the transport's own, handed up as
    // owned blocks that a thread proxy or a body parser shares instead of copying. Kept for the
    // next read unless a holder still has it; dropped once reads come back small.
    CSmartPointer<CBlobData> m_bulkBlob;
    bool m_bulkReads = false;
    CSocketWrapper m_socket;
    bool m_waitingOnSend = false;
    bool m_recvPaused = false;    // TP_OPT_TRANSPORT_RECV_PAUSE
    bool m_halfClose = false;     // TP_OPT_TRANSPORT_HALF_CLOSE
    bool m_peerFinished = false;  // the peer sent its end (half-close): nothing more to read
    bool m_readWatched = false;   // the reactor reports the socket's bytes: no poll reads it
    CNetAddress m_peerAddr;
    LBStrategy m_strategy{};
    std::string m_groupId;
    CTimerWrapper m_closeTimer;
    bool m_closeTimerArmed = false;
    CTimerWrapper m_pollTimer;
    CRecursiveMutexWrapper m_bindMutex;
};

// Stands on the user's thread for a transport of a network thread: user calls are posted down,
// the lower transport's events posted up. Every call but the reference count belongs to the
// user's thread; the count may be taken and dropped on any thread.
class CThreadProxyTransport : public ITransport, public ITransportSink, public CTimerWrapperSink {
public:
    CThreadProxyTransport(uint32_t inType, ITransport* inLower, CThreadWrapper* inUserThread,
                          CThreadWrapper* inNetworkThread);
    CThreadProxyTransport(const CThreadProxyTransport&) = delete;
    CThreadProxyTransport& operator=(const CThreadProxyTransport&) = delete;

    uint32_t AddReference() override;
    uint32_t ReleaseReference() override;
    // A reference only while another one is still held; a proxy whose count reached zero
    // is never revived.
    bool TryAddReference();

    RvResult OpenWithSink(ITransportSink* inSink) override;
    ITransportSink* GetSink() const override { return m_userSink; }
    RvResult SendData(CDataPackage& inData) override;
    RvResult SendDataByUDP(CDataPackage& inData, DataFlag inFlag, int inValue,
                           unsigned char inChannel) override;
    RvResult SetOption(unsigned int inCommand, void* inArg) override;
    RvResult GetOption(unsigned int inCommand, void* outArg) override;
    RvResult Disconnect(int inReason) override;

    // ITransportSink of the lower transport (network thread).
    void OnReceive(CDataPackage& inData, ITransport* inTransport) override;
    void OnSend(ITransport* inTransport) override;
    void OnDisconnect(int inReason, ITransport* inTransport) override;

    void OnTimer(CTimerWrapper* inTimer) override;

    bool IsStopped() const { return m_stopped.load(); }
    CThreadWrapper* GetNetworkThread() const { return m_networkThread; }

    // Received bytes on their way up to a busy user thread, past which the connection is not
    // read; reading resumes once half of them were had.
    static constexpr uint32_t kQueuedRecvBound = 256 * 1024;
    // The most received bytes any proxy held on their way up at once since the last call.
    static uint32_t TakePeakQueuedUp();

    class CSendDataMsg;
    class CDisconnectMsg;
    class COnReceiveMsg;
    class COnSendMsg;
    class COnDisconnectMsg;
    class COptionMsg;
    class CResumeRecvMsg;
    class CDeleteMsg;

private:
    ~CThreadProxyTransport() override;
    void OnReferenceDestory();
    // On the network thread: deletes unless a reference was taken meanwhile.
    void DeleteOnNetworkThread();
    // Whether a send the lower transport refused with RV_ERROR_PARTIAL_DATA waits for its OnSend.
    bool KeepsRefusedData(DataFlag inFlag) const;
    RvResult SendOnNetworkThread(CDataPackage& inData, DataFlag inFlag, int inValue,
                                 unsigned char inChannel, const char* inWhat);
    // Every message down but data closes the open batch first.
    RvResult PostDown(IMsg* inMsg);
    RvResult PostDownInOrder(IMsg* inMsg);
    // Ends inBatch's taking of more sends (null: whichever batch is open).
    void CloseBatch(CSendDataMsg* inBatch);
    RvResult PostUp(IMsg* inMsg);
    RvResult OptionOnNetworkThread(bool inSet, unsigned int inCommand, void* ioArg);
    bool UserThreadStopped() const;
    // Sends of the user thread the lower transport has taken, or dropped (network thread).
    void SendsDone(uint32_t inBytes);
    // Received bytes the user thread has had (user thread).
    void ReceivesDone(uint32_t inBytes);
    // The lower transport reads unless the user or the bytes on their way up hold it (network
    // thread).
    void ApplyRecvPause();

    struct CBufferItem {
        CDataPackage* m_data;
        DataFlag m_flag;
        int m_value;
        unsigned char m_channel;
        uint32_t m_counted;  // bytes of m_queuedDown it stands for
    };

    std::atomic<uint32_t> m_refCount{0};
    std::atomic<bool> m_destroying{false};
    std::atomic<bool> m_stopped{true};
    std::atomic<bool> m_needOnSend{false};
    std::atomic<bool> m_hasLower{false};
    // What a peer or a busy thread can pile up between the two threads is bounded: sends
    // accepted from the user thread that the lower transport has not taken, and received bytes
    // posted up that the user thread has not had.
    std::atomic<uint32_t> m_queuedDown{0};
    std::atomic<uint32_t> m_queuedUp{0};
    std::atomic<bool> m_upHeld{false};  // reading stopped by m_queuedUp

    const uint32_t m_type;
    CThreadWrapper* const m_userThread;
    CThreadWrapper* const m_networkThread;
    ITransport* const m_lowerRaw;  // fixed at construction, for option 1011
    CNetAddress m_peerAddr;        // fixed at construction

    // The send message posted and not yet run, which later sends join (TCP only).
    CMutexWrapper m_batchLock;
    CSendDataMsg* m_openBatch = nullptr;  // under m_batchLock

    // The last release's zero-delay step on the releasing thread, armed as a delete so that it
    // still runs when that thread stops first (a plain timer would be dropped with its queue).
    class CDeleteStep : public ITimerHandler {
    public:
        explicit CDeleteStep(CThreadProxyTransport* inProxy) : m_proxy(inProxy) {}
        void OnTimeout(const CTimeValueWrapper&, void*) override { m_proxy->OnTimer(nullptr); }

    private:
        CThreadProxyTransport* const m_proxy;
    };
    CDeleteStep m_deleteStep{this};

    // User thread only.
    ITransportSink* m_userSink = nullptr;

    // Network thread only.
    CSmartPointer<ITransport> m_lowerTransport;
    std::list<CBufferItem> m_pending;
    bool m_userRecvPause = false;   // asked by the user (option TP_OPT_TRANSPORT_RECV_PAUSE)
    bool m_lowerRecvPause = false;  // as last set on the lower transport
};
