// The thread proxy of transportimp.h.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "net/transport/tpmgr.h"
#include "net/transport/transportimp.h"

namespace {

// A user thread never waits longer than this for an option served by the network thread,
// which may itself be waiting on the user thread (credential questions).
constexpr std::chrono::milliseconds kOptionWait(2000);
// The most bytes that sends of a user thread gather into one message down.
constexpr uint32_t kBatchBytes = 64 * 1024;
// Sends accepted from a user thread and not yet taken by the lower transport, past which the
// user is refused (10013) until its OnSend: a peer that does not read holds this much here.
constexpr uint32_t kQueuedSendBound = 256 * 1024;
// The most received bytes on their way up at once, over all proxies, since it was last taken.
std::atomic<uint32_t> g_peakQueuedUp{0};

// A reference taken with TryAddReference, dropped with the holder.
class CProxyRef {
public:
    explicit CProxyRef(CThreadProxyTransport* inProxy) : m_proxy(inProxy) {}
    ~CProxyRef() {
        if (m_proxy) {
            m_proxy->ReleaseReference();
        }
    }
    CProxyRef(const CProxyRef&) = delete;
    CProxyRef& operator=(const CProxyRef&) = delete;
    CThreadProxyTransport* operator->() const { return m_proxy; }
    CThreadProxyTransport* Get() const { return m_proxy; }

private:
    CThreadProxyTransport* m_proxy;
};

CThreadProxyTransport* Referenced(CThreadProxyTransport* inProxy) {
    inProxy->AddReference();
    return inProxy;
}

}  // namespace

// ---- messages ----

class CThreadProxyTransport::CSendDataMsg : public IMsg {
public:
    CSendDataMsg(CThreadProxyTransport* inProxy, CDataPackage* inData, DataFlag inFlag, int inValue,
                 unsigned char inChannel)
        : m_proxy(Referenced(inProxy)),
          m_data(inData),
          m_bytes(inData ? inData->GetPackageLength() : 0),
          m_flag(inFlag),
          m_value(inValue),
          m_channel(inChannel) {}
    ~CSendDataMsg() override {
        m_proxy->CloseBatch(this);  // dropped unrun
        if (m_data) {
            m_data->DestroyPackage();
        }
        m_proxy->SendsDone(m_bytes);
    }
    // Under the proxy's batch lock, while this is its open batch: the bytes follow the others.
    bool Add(const CDataPackage& inData) {
        if (!m_tail.Add(m_data, inData)) {
            return false;
        }
        m_bytes += inData.GetPackageLength();
        return true;
    }
    uint32_t Bytes() const { return m_bytes; }
    // Whether `inLength` more bytes still join: a batch stays small, so that a refused send is
    // seen by the sender as soon as it was without batches.
    bool Takes(uint32_t inLength) const { return m_bytes + inLength <= kBatchBytes; }
    RvResult OnMsgHandled() override {
        CThreadProxyTransport* p = m_proxy.Get();
        MX_ASSERT(IsEqualCurrentThread(p->m_networkThread->GetId()));
        p->CloseBatch(this);
        if (!m_data) {
            return RV_OK;
        }
        // Data taken before a Disconnect still goes out: the disconnect message follows it.
        if (!p->m_lowerTransport.Get()) {
            return RV_ERROR_INVALID_OPERATION;
        }
        if (!p->m_pending.empty()) {
            // Nothing overtakes data that waits.
            MX_ASSERT(p->m_needOnSend);
            p->m_needOnSend = true;
            p->m_pending.push_back(CBufferItem{m_data, m_flag, m_value, m_channel, m_bytes});
            m_data = nullptr;
            m_bytes = 0;
            return RV_ERROR_PARTIAL_DATA;
        }
        RvResult rv = m_flag != DATA_FLAG_NORMAL
                          ? p->m_lowerTransport->SendDataByUDP(*m_data, m_flag, m_value, m_channel)
                          : p->m_lowerTransport->SendData(*m_data);
        if (rv == RV_OK) {
            return RV_OK;  // the bytes are given back as the message goes
        }
        if (rv == RV_ERROR_PARTIAL_DATA && p->KeepsRefusedData(m_flag)) {
            if (!p->m_needOnSend) {
                MX_INFO_TRACE("CSendDataMsg::OnMsgHandled,m_threadProxy="
                              << static_cast<const void*>(p) << ", can't send now");
            }
            p->m_needOnSend = true;
            p->m_pending.push_back(CBufferItem{m_data, m_flag, m_value, m_channel, m_bytes});
            m_data = nullptr;
            m_bytes = 0;
            return rv;
        }
        MX_ERROR_TRACE("CSendDataMsg::OnMsgHandled, send data failed! rv="
                       << rv << " proxy=" << static_cast<const void*>(p)
                       << " trpt=" << static_cast<const void*>(p->m_lowerTransport.Get()));
        return rv;
    }

private:
    CProxyRef m_proxy;
    CDataPackage* m_data;
    CPackageTail m_tail;  // the end of m_data while sends are added
    uint32_t m_bytes;     // added so far, counted in the proxy's m_queuedDown until given back
    DataFlag m_flag;
    int m_value;
    unsigned char m_channel;
};

class CThreadProxyTransport::CDisconnectMsg : public IMsg {
public:
    CDisconnectMsg(CThreadProxyTransport* inProxy, int inReason)
        : m_proxy(Referenced(inProxy)), m_reason(inReason) {}
    RvResult OnMsgHandled() override {
        CThreadProxyTransport* p = m_proxy.Get();
        MX_ASSERT(IsEqualCurrentThread(p->m_networkThread->GetId()));
        if (!p->m_lowerTransport.Get()) {
            return RV_ERROR_NULL_POINTER;
        }
        return p->m_lowerTransport->Disconnect(m_reason);
    }

private:
    CProxyRef m_proxy;
    int m_reason;
};

// The up messages are made on the network thread, where the proxy may already have lost its
// last reference: they hold it only when TryAddReference succeeds.
class CThreadProxyTransport::COnReceiveMsg : public IMsg {
public:
    COnReceiveMsg(CThreadProxyTransport* inProxy, CDataPackage* inData, uint32_t inBytes)
        : m_proxy(inProxy), m_data(inData), m_bytes(inBytes) {}
    ~COnReceiveMsg() override {
        if (m_data) {
            m_data->DestroyPackage();
        }
        m_proxy->ReceivesDone(m_bytes);
    }
    RvResult OnMsgHandled() override {
        CThreadProxyTransport* p = m_proxy.Get();
        if (!p->IsStopped() && p->m_userSink && m_data) {
            p->m_userSink->OnReceive(*m_data, p);
        }
        return RV_OK;
    }

private:
    CProxyRef m_proxy;
    CDataPackage* m_data;
    uint32_t m_bytes;  // counted in the proxy's m_queuedUp until the message goes
};

// Reading resumes, unless the user or new bytes on their way up hold it again meanwhile.
class CThreadProxyTransport::CResumeRecvMsg : public IMsg {
public:
    explicit CResumeRecvMsg(CThreadProxyTransport* inProxy) : m_proxy(Referenced(inProxy)) {}
    RvResult OnMsgHandled() override {
        m_proxy->ApplyRecvPause();
        return RV_OK;
    }

private:
    CProxyRef m_proxy;
};

class CThreadProxyTransport::COnSendMsg : public IMsg {
public:
    explicit COnSendMsg(CThreadProxyTransport* inProxy) : m_proxy(inProxy) {}
    RvResult OnMsgHandled() override {
        CThreadProxyTransport* p = m_proxy.Get();
        if (!p->IsStopped() && p->m_userSink) {
            p->m_userSink->OnSend(p);
        }
        return RV_OK;
    }

private:
    CProxyRef m_proxy;
};

class CThreadProxyTransport::COnDisconnectMsg : public IMsg {
public:
    COnDisconnectMsg(CThreadProxyTransport* inProxy, int inReason)
        : m_proxy(inProxy), m_reason(inReason) {}
    RvResult OnMsgHandled() override {
        CThreadProxyTransport* p = m_proxy.Get();
        if (p->IsStopped()) {
            MX_WARNING_TRACE(
                "COnDisconnectMsg::OnMsgHandled, stopped. proxy=" << static_cast<const void*>(p));
            return RV_OK;
        }
        p->m_stopped = true;
        ITransportSink* sink = p->m_userSink;
        p->m_userSink = nullptr;
        if (sink) {
            sink->OnDisconnect(m_reason, p);
        }
        return RV_OK;
    }

private:
    CProxyRef m_proxy;
    int m_reason;
};

// A SetOption or GetOption run on the network thread for a user thread that waits a bounded time.
class CThreadProxyTransport::COptionMsg : public IMsg {
public:
    struct CCall {
        std::mutex m_mutex;
        std::condition_variable m_done;
        bool m_finished = false;
        bool m_abandoned = false;
        RvResult m_result = RV_ERROR_INVALID_OPERATION;
    };
    COptionMsg(CThreadProxyTransport* inProxy, std::shared_ptr<CCall> inCall, bool inSet,
               unsigned int inCommand, void* ioArg)
        : m_proxy(Referenced(inProxy)),
          m_call(std::move(inCall)),
          m_set(inSet),
          m_command(inCommand),
          m_arg(ioArg) {}
    RvResult OnMsgHandled() override {
        // The caller's value is touched only while the caller still waits for it.
        std::lock_guard<std::mutex> lock(m_call->m_mutex);
        if (m_call->m_abandoned) {
            return RV_ERROR_TIMEOUT;
        }
        m_call->m_result = m_proxy->OptionOnNetworkThread(m_set, m_command, m_arg);
        m_call->m_finished = true;
        m_call->m_done.notify_one();
        return m_call->m_result;
    }

private:
    CProxyRef m_proxy;
    std::shared_ptr<CCall> m_call;
    bool m_set;
    unsigned int m_command;
    void* m_arg;
};

class CThreadProxyTransport::CDeleteMsg : public IMsg {
public:
    explicit CDeleteMsg(CThreadProxyTransport* inProxy) : m_proxy(inProxy) {}
    ~CDeleteMsg() override {
        // Dropped unrun (the network thread is gone): delete here rather than leak.
        if (m_proxy) {
            delete m_proxy;
        }
    }
    RvResult OnMsgHandled() override {
        CThreadProxyTransport* p = m_proxy;
        m_proxy = nullptr;
        p->DeleteOnNetworkThread();
        return RV_OK;
    }

private:
    CThreadProxyTransport* m_proxy;
};

// ---- CThreadProxyTransport ----

CThreadProxyTransport::CThreadProxyTransport(uint32_t inType, ITransport* inLower,
                                             CThreadWrapper* inUserThread,
                                             CThreadWrapper* inNetworkThread)
    : m_type(inType),
      m_userThread(inUserThread),
      m_networkThread(inNetworkThread),
      m_lowerRaw(inLower),
      m_lowerTransport(inLower) {
    m_hasLower = inLower != nullptr;
    m_stopped = false;
    if (inLower) {
        inLower->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &m_peerAddr);
    }
}

CThreadProxyTransport::~CThreadProxyTransport() {
    MX_ASSERT(IsEqualCurrentThread(m_networkThread->GetId()));
    if (m_lowerTransport.Get()) {
        m_lowerTransport->Disconnect(0);
        m_lowerTransport = nullptr;
    }
    for (CBufferItem& item : m_pending) {
        item.m_data->DestroyPackage();
    }
}

uint32_t CThreadProxyTransport::AddReference() {
    return ++m_refCount;
}

bool CThreadProxyTransport::TryAddReference() {
    uint32_t count = m_refCount.load();
    while (count != 0) {
        if (m_refCount.compare_exchange_weak(count, count + 1)) {
            return true;
        }
    }
    return false;
}

uint32_t CThreadProxyTransport::ReleaseReference() {
    uint32_t count = m_refCount.load();
    do {
        if (count == 0) {
            MX_WARNING_TRACE(
                "ReleaseReference,wrong value=" << 0 << " this=" << static_cast<const void*>(this));
            return 0;
        }
    } while (!m_refCount.compare_exchange_weak(count, count - 1));
    if (count - 1 == 0) {
        OnReferenceDestory();
    }
    return count - 1;
}

void CThreadProxyTransport::OnReferenceDestory() {
    if (m_destroying.exchange(true)) {
        return;
    }
    m_stopped = true;
    CThreadWrapper* current = CThreadManager::Instance()->GetCurrentThread();
    CTimerQueueBase* timers = current ? current->GetTimerQueue() : nullptr;
    // Once the network thread stops, the releasing thread's timers may not run again either
    // (the main thread's last deletes have run by then).
    if (timers && !m_networkThread->IsStopFlagSet() &&
        timers->ScheduleDelete(&m_deleteStep) == RV_OK) {
        return;
    }
    // No timer on this thread: straight to the network thread.
    OnTimer(nullptr);
}

void CThreadProxyTransport::OnTimer(CTimerWrapper*) {
    if (IsEqualCurrentThread(m_networkThread->GetId())) {
        DeleteOnNetworkThread();
        return;
    }
    IMsgQueue* queue = m_networkThread->GetMsgQueue();
    CDeleteMsg* msg = new CDeleteMsg(this);
    if (!queue) {
        delete msg;  // deletes the proxy here
        return;
    }
    queue->Post(msg, IMsgQueue::MP_NORMAL);
}

void CThreadProxyTransport::DeleteOnNetworkThread() {
    if (m_refCount.load() != 0) {
        // Taken again meanwhile: the next release to zero starts over.
        MX_WARNING_TRACE("CThreadProxyTransport::DeleteOnNetworkThread, referenced again, this="
                         << static_cast<const void*>(this));
        m_destroying = false;
        return;
    }
    delete this;
}

bool CThreadProxyTransport::UserThreadStopped() const {
    return m_userThread->IsStopFlagSet();
}

void CThreadProxyTransport::CloseBatch(CSendDataMsg* inBatch) {
    CLockObjT<CMutexWrapper> guard(m_batchLock);
    if (!inBatch || m_openBatch == inBatch) {
        m_openBatch = nullptr;
    }
}

RvResult CThreadProxyTransport::PostDown(IMsg* inMsg) {
    // Data sent after this message must not overtake it in an earlier batch.
    CloseBatch(nullptr);
    return PostDownInOrder(inMsg);
}

RvResult CThreadProxyTransport::PostDownInOrder(IMsg* inMsg) {
    IMsgQueue* queue = m_networkThread->GetMsgQueue();
    if (!queue) {
        inMsg->OnDestory();
        return RV_ERROR_NO_MSG_QUEUE;
    }
    return queue->Post(inMsg, IMsgQueue::MP_NORMAL);
}

RvResult CThreadProxyTransport::PostUp(IMsg* inMsg) {
    IMsgQueue* queue = m_userThread->GetMsgQueue();
    if (!queue) {
        inMsg->OnDestory();
        return RV_ERROR_NO_MSG_QUEUE;
    }
    return queue->Post(inMsg, IMsgQueue::MP_NORMAL);
}

RvResult CThreadProxyTransport::OpenWithSink(ITransportSink* inSink) {
    MX_ASSERT(inSink != NULL);
    m_userSink = inSink;
    return RV_OK;
}

RvResult CThreadProxyTransport::SendOnNetworkThread(CDataPackage& inData, DataFlag inFlag,
                                                    int inValue, unsigned char inChannel,
                                                    const char* inWhat) {
    RvResult rv = inFlag != DATA_FLAG_NORMAL
                      ? m_lowerTransport->SendDataByUDP(inData, inFlag, inValue, inChannel)
                      : m_lowerTransport->SendData(inData);
    if (rv == RV_OK) {
        return RV_OK;
    }
    MX_INFO_TRACE("CThreadProxyTransport::" << inWhat << ", rv =" << rv);
    if (rv == RV_ERROR_PARTIAL_DATA) {
        // A datagram the socket dropped is gone: queueing it would wait for an OnSend that
        // never comes.
        if (!KeepsRefusedData(inFlag)) {
            return rv;
        }
        m_needOnSend = true;
        m_pending.push_back(CBufferItem{inData.DuplicatePackage(), inFlag, inValue, inChannel, 0});
        return RV_OK;
    }
    MX_ERROR_TRACE("CThreadProxyTransport::" << inWhat << ", send data failed! rv=" << rv
                                             << " transport="
                                             << static_cast<const void*>(m_lowerRaw));
    return rv;
}

bool CThreadProxyTransport::KeepsRefusedData(DataFlag inFlag) const {
    // Streams (TCP, also through proxies), and the reliable kind of datagram connections,
    // send a refused message again.
    return (m_type & 0xFFFF) != CT_UDP || inFlag == DATA_FLAG_RELIABLE;
}

RvResult CThreadProxyTransport::SendData(CDataPackage& inData) {
    if (IsStopped() || !m_hasLower) {
        return RV_ERROR_INVALID_OPERATION;
    }
    if (m_needOnSend) {
        return RV_ERROR_PARTIAL_DATA;
    }
    if (IsEqualCurrentThread(m_networkThread->GetId())) {
        return SendOnNetworkThread(inData, DATA_FLAG_NORMAL, -1, 0, "SendData");
    }
    if (m_queuedDown.load() >= kQueuedSendBound) {
        // Asked before looking again: either this sees the bytes gone, or the network thread
        // sees the flag once they go and posts the OnSend.
        m_needOnSend = true;
        if (m_queuedDown.load() >= kQueuedSendBound) {
            return RV_ERROR_PARTIAL_DATA;
        }
    }
    const uint32_t length = inData.GetPackageLength();
    if (m_type != CT_TCP) {
        CSendDataMsg* msg =
            new CSendDataMsg(this, inData.DuplicatePackage(), DATA_FLAG_NORMAL, -1, 0);
        m_queuedDown += msg->Bytes();
        return PostDown(msg);
    }
    // A byte stream: sends made while the network thread has not yet taken the last one join
    // it, so one message and one gathered write carry them all.
    {
        CLockObjT<CMutexWrapper> guard(m_batchLock);
        if (m_openBatch && m_openBatch->Takes(length)) {
            if (!m_openBatch->Add(inData)) {
                return RV_ERROR_OUT_OF_MEMORY;
            }
            m_queuedDown += length;
            return RV_OK;
        }
    }
    CSendDataMsg* batch = new CSendDataMsg(this, nullptr, DATA_FLAG_NORMAL, -1, 0);
    if (!batch->Add(inData)) {
        batch->OnDestory();
        return RV_ERROR_OUT_OF_MEMORY;
    }
    m_queuedDown += length;
    {
        CLockObjT<CMutexWrapper> guard(m_batchLock);
        m_openBatch = batch;
    }
    return PostDownInOrder(batch);
}

void CThreadProxyTransport::SendsDone(uint32_t inBytes) {
    if (inBytes == 0) {
        return;
    }
    const uint32_t left = m_queuedDown -= inBytes;
    // Half the bound, so that a sender is not woken for every message.
    if (left < kQueuedSendBound / 2 && m_pending.empty() && m_needOnSend.exchange(false) &&
        !IsStopped() && !UserThreadStopped() && TryAddReference()) {
        PostUp(new COnSendMsg(this));
    }
}

void CThreadProxyTransport::ReceivesDone(uint32_t inBytes) {
    const uint32_t left = m_queuedUp -= inBytes;
    if (left < kQueuedRecvBound / 2 && m_upHeld.exchange(false) && !IsStopped() &&
        !m_networkThread->IsStopFlagSet()) {
        PostDown(new CResumeRecvMsg(this));
    }
}

void CThreadProxyTransport::ApplyRecvPause() {
    const bool pause = m_userRecvPause || m_upHeld.load();
    if (pause == m_lowerRecvPause || !m_lowerTransport.Get()) {
        return;
    }
    m_lowerRecvPause = pause;
    int on = pause ? 1 : 0;
    m_lowerTransport->SetOption(TP_OPT_TRANSPORT_RECV_PAUSE, &on);
}

RvResult CThreadProxyTransport::SendDataByUDP(CDataPackage& inData, DataFlag inFlag, int inValue,
                                              unsigned char inChannel) {
    if (IsStopped() || !m_hasLower) {
        return RV_ERROR_INVALID_OPERATION;
    }
    if (inFlag == DATA_FLAG_RELIABLE && m_needOnSend) {
        return RV_ERROR_PARTIAL_DATA;
    }
    // Odd connection types are streams: the data kind means nothing there.
    if (inFlag == DATA_FLAG_NORMAL || (m_type & 1)) {
        return SendData(inData);
    }
    if (IsEqualCurrentThread(m_networkThread->GetId())) {
        return SendOnNetworkThread(inData, inFlag, inValue, inChannel, "SendDataByUDP");
    }
    return PostDown(new CSendDataMsg(this, inData.DuplicatePackage(), inFlag, inValue, inChannel));
}

RvResult CThreadProxyTransport::Disconnect(int inReason) {
    MX_ASSERT(IsEqualCurrentThread(m_userThread->GetId()));
    if (m_stopped.exchange(true)) {
        return RV_OK;
    }
    m_userSink = nullptr;
    MX_INFO_TRACE("CThreadProxyTransport::Disconnect, reason="
                  << inReason << " transport=" << static_cast<const void*>(m_lowerRaw));
    return PostDown(new CDisconnectMsg(this, inReason));
}

RvResult CThreadProxyTransport::OptionOnNetworkThread(bool inSet, unsigned int inCommand,
                                                      void* ioArg) {
    if (!m_lowerTransport.Get()) {
        return RV_ERROR_INVALID_OPERATION;
    }
    if (inSet && inCommand == TP_OPT_TRANSPORT_RECV_PAUSE) {
        m_userRecvPause = *static_cast<int*>(ioArg) != 0;
        ApplyRecvPause();
        return RV_OK;
    }
    return inSet ? m_lowerTransport->SetOption(inCommand, ioArg)
                 : m_lowerTransport->GetOption(inCommand, ioArg);
}

RvResult CThreadProxyTransport::SetOption(unsigned int inCommand, void* inArg) {
    if (IsStopped() || !m_hasLower) {
        return RV_ERROR_INVALID_OPERATION;
    }
    if (inCommand == TP_OPT_BIND_THREAD) {
        return RV_ERROR_INVALID_ARG;  // a proxy cannot be moved
    }
    if (inCommand == TP_OPT_TRANSPORT_FORCE_SEND) {
        if (m_needOnSend.exchange(false)) {
            MX_INFO_TRACE("CThreadProxyTransport::SetOption, force send");
        }
        return RV_OK;
    }
    if (IsEqualCurrentThread(m_networkThread->GetId())) {
        return OptionOnNetworkThread(true, inCommand, inArg);
    }
    auto call = std::make_shared<COptionMsg::CCall>();
    RvResult rv = PostDown(new COptionMsg(this, call, true, inCommand, inArg));
    if (rv != RV_OK) {
        return rv;
    }
    std::unique_lock<std::mutex> lock(call->m_mutex);
    if (!call->m_done.wait_for(lock, kOptionWait, [&] { return call->m_finished; })) {
        call->m_abandoned = true;
        MX_WARNING_TRACE(
            "CThreadProxyTransport::SetOption, network thread busy, command=" << inCommand);
        return RV_ERROR_TIMEOUT;
    }
    return call->m_result;
}

RvResult CThreadProxyTransport::GetOption(unsigned int inCommand, void* outArg) {
    if (IsStopped() || !m_hasLower) {
        return RV_ERROR_INVALID_OPERATION;
    }
    MX_ASSERT_RETURN(outArg, RV_ERROR_INVALID_ARG);
    switch (inCommand) {
        case TP_OPT_TRANSPORT_PEER_ADDR:
            *static_cast<CNetAddress*>(outArg) = m_peerAddr;
            return RV_OK;
        case TP_OPT_TRANSPORT_LOWER:
            *static_cast<ITransport**>(outArg) = m_lowerRaw;
            return RV_OK;
        case TP_OPT_BIND_THREAD:
            *static_cast<pthread_t*>(outArg) = m_networkThread->GetId();
            return RV_OK;
        default:
            break;
    }
    if (IsEqualCurrentThread(m_networkThread->GetId())) {
        return OptionOnNetworkThread(false, inCommand, outArg);
    }
    auto call = std::make_shared<COptionMsg::CCall>();
    RvResult rv = PostDown(new COptionMsg(this, call, false, inCommand, outArg));
    if (rv != RV_OK) {
        return rv;
    }
    std::unique_lock<std::mutex> lock(call->m_mutex);
    if (!call->m_done.wait_for(lock, kOptionWait, [&] { return call->m_finished; })) {
        call->m_abandoned = true;
        MX_WARNING_TRACE(
            "CThreadProxyTransport::GetOption, network thread busy, command=" << inCommand);
        return RV_ERROR_TIMEOUT;
    }
    return call->m_result;
}

void CThreadProxyTransport::OnReceive(CDataPackage& inData, ITransport*) {
    if (IsStopped() || UserThreadStopped() || !TryAddReference()) {
        return;
    }
    const uint32_t length = inData.GetPackageLength();
    const uint32_t queued = m_queuedUp += length;
    uint32_t peak = g_peakQueuedUp.load(std::memory_order_relaxed);
    while (queued > peak &&
           !g_peakQueuedUp.compare_exchange_weak(peak, queued, std::memory_order_relaxed)) {
    }
    PostUp(new COnReceiveMsg(this, inData.DuplicatePackage(), length));
    if (m_queuedUp.load() >= kQueuedRecvBound && !m_upHeld.load()) {
        // Held before looking again: either this sees the bytes had, or the user thread sees
        // the hold once it had them and posts the resume.
        m_upHeld = true;
        if (m_queuedUp.load() < kQueuedRecvBound / 2) {
            m_upHeld.exchange(false);
        }
        ApplyRecvPause();
    }
}

uint32_t CThreadProxyTransport::TakePeakQueuedUp() {
    return g_peakQueuedUp.exchange(0);
}

void CThreadProxyTransport::OnSend(ITransport*) {
    if (!m_lowerTransport.Get()) {
        return;
    }
    while (!m_pending.empty()) {
        CBufferItem& item = m_pending.front();
        RvResult rv = item.m_flag != DATA_FLAG_NORMAL
                          ? m_lowerTransport->SendDataByUDP(*item.m_data, item.m_flag, item.m_value,
                                                            item.m_channel)
                          : m_lowerTransport->SendData(*item.m_data);
        if (rv != RV_OK) {
            return;  // the item keeps its unread rest at the head
        }
        item.m_data->DestroyPackage();
        const uint32_t counted = item.m_counted;
        m_pending.pop_front();
        m_queuedDown -= counted;
    }
    if (m_needOnSend.exchange(false) && !IsStopped() && !UserThreadStopped() && TryAddReference()) {
        PostUp(new COnSendMsg(this));
        MX_INFO_TRACE("CThreadProxyTransport::OnSend, can send now");
    }
}

void CThreadProxyTransport::OnDisconnect(int inReason, ITransport* inTransport) {
    if (IsStopped() || UserThreadStopped()) {
        MX_INFO_TRACE("CThreadProxyTransport::OnDisconnect, stoppedFlag="
                      << (IsStopped() ? 1 : 0)
                      << " userThread->IsStopped()=" << (UserThreadStopped() ? 1 : 0));
        return;
    }
    MX_ASSERT(inTransport == m_lowerTransport.Get());
    m_hasLower = false;
    m_lowerTransport = nullptr;
    if (TryAddReference()) {
        PostUp(new COnDisconnectMsg(this, inReason));
    }
}
