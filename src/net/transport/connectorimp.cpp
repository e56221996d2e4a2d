/*
 * Turns a connect request into a call on the caller's sink. CConnectorWrapper does the work on one
 * network thread: it picks an internal connector by type and passes its outcome up.
 * CThreadProxyConnector stands in front of a connector for callers on other threads: the request
 * travels to the network thread as a message, and the result returns as a message or is delivered
 * directly. Failures found while starting are both returned and reported later from a zero-delay
 * timer. The closed and stopped flags must show that one attempt has ended before the next begins.
 */
#include "net/transport/connectorimp.h"

#include <string.h>

#include "base/log/log.h"
#include "base/thread/deferreddelete.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "net/proxy/proxyquery.h"
#include "net/socket/netinternal.h"
#include "net/transport/connectionreadymsgt.h"
#include "net/transport/tcpconnector.h"
#include "net/transport/tpmgr.h"
#include "net/transport/transportimp.h"
#include "net/transport/udpconnector.h"

IProxyQuery* IProxyQuery::s_tcp_proxy = nullptr;

namespace {

std::atomic<CConnectorWrapper::ProxyConnectorMaker> s_proxyConnectorMaker{nullptr};

bool IsNetworkThread(CThreadWrapper* inThread) {
    return inThread && inThread->GetType() == CThreadManager::TT_NETWORK;
}

// Marks the user-thread timer of a thread-proxy connector that cannot start an attempt.
char s_noConnectorMark;

}  // namespace

// Replaces ioPeer with the proxy the application names for that target and returns true. With no
// query object, a refusal or a zero port it returns false and ioPeer keeps the real target, so the
// caller connects directly.
bool ApplyTcpProxyQuery(CNetAddress& ioPeer, const char* inWho, const void* inThis) {
    IProxyQuery* query = IProxyQuery::s_tcp_proxy;
    if (!query) {
        return false;
    }
    char host[IProxyQuery::kHostBufferSize];
    memset(host, 0, sizeof(host));
    unsigned short port = 0;
    std::string target = ioPeer.GetHostText();
    if (!query->QueryTcpProxy(target.c_str(), ioPeer.GetPort(), host, &port) || port == 0) {
        return false;
    }
    // The application's answer is terminated here whatever it wrote.
    host[sizeof(host) - 1] = '\0';
    ioPeer.Set(host, port);
    MX_INFO_TRACE(inWho << ",proxy ip=" << host << ",port=" << port << " this=" << inThis);
    return true;
}

// ---- CConnectorWrapper ----

void CConnectorWrapper::RegisterProxyConnectorMaker(ProxyConnectorMaker inMaker) {
    s_proxyConnectorMaker.store(inMaker);
}

bool CConnectorWrapper::HasProxyConnectorMaker() {
    return s_proxyConnectorMaker.load() != nullptr;
}

CConnectorWrapper::CConnectorWrapper() = default;

// Closing comes before the delete because Close_i still calls the internal connector, and because
// a failure timer left in the queue would fire on a destroyed handler.
CConnectorWrapper::~CConnectorWrapper() {
    Close_i();
    delete m_connector;
}

RvResult CConnectorWrapper::Initialize(uint32_t inType) {
    if (m_connector) {
        MX_ASSERT(m_connector == NULL);
        return RV_ERROR_ALREADY_INITIALIZED;
    }
    switch (inType) {
        case CT_TCP:
            m_connector = new CTcpConnector<CConnectorWrapper>(*this);
            return RV_OK;
        case CT_UDP:
            m_connector = new CUdpConnector<CConnectorWrapper>(*this);
            return RV_OK;
        case CT_TCP_PROXY: {
            // The maker is loaded once into a local, so the pointer tested is the one called even
            // if another thread registers a maker in between.
            ProxyConnectorMaker maker = s_proxyConnectorMaker.load();
            if (!maker) {
                return RV_ERROR_NOT_IMPLEMENTED;
            }
            m_connector = maker(*this);
            return m_connector ? RV_OK : RV_ERROR_OUT_OF_MEMORY;
        }
        default:
            MX_ERROR_TRACE("CConnectorWrapper::Initialize, invalid type="
                           << inType << " this=" << static_cast<const void*>(this));
            Close_i();
            return RV_ERROR_INVALID_ARG;
    }
}

// The time-out and group id are unused here; CThreadProxyConnector keeps the time-out with its own
// timer. An immediate failure is announced twice: by the return value now and by the sink call in
// OnTimeout later, so a caller must not count it as two attempts.
RvResult CConnectorWrapper::AsyncConnect(IAcceptorConnectorSink* inSink, const CNetAddress& inPeer,
                                         CTimeValueWrapper*, const std::string&,
                                         CNetAddress* inLocal) {
    MX_ASSERT(m_closed);
    m_closed = 0;
    m_sink = inSink;
    // The proxy query rewrites the address it is given, so it works on a copy and the caller's
    // address stays as it was.
    CNetAddress peer = inPeer;
    ApplyTcpProxyQuery(peer, "CConnectorWrapper::AsyncConnect", this);
    if (!m_connector || m_connector->Connect(peer, inLocal) == -1) {
        // Never from inside AsyncConnect: the failure goes out from a zero-delay timer.
        m_thread = CThreadManager::Instance()->GetCurrentThread();
        if (m_thread && m_thread->GetTimerQueue() &&
            m_thread->GetTimerQueue()->Schedule(this, nullptr, CTimeValueWrapper::s_zero, 1) !=
                RV_ERROR_FAILURE) {
            m_timerArmed = true;
        }
        return RV_ERROR_NETWORK_CONNECT;
    }
    return RV_OK;
}

RvResult CConnectorWrapper::CancelConnect() {
    Close_i();
    m_sink = nullptr;
    return RV_OK;
}

// Ends the attempt but keeps m_sink, because OnTimeout and OnConnectIndication close first and
// report afterwards. The m_closed test makes repeated calls harmless, and setting it to 1 is what
// lets AsyncConnect run again.
void CConnectorWrapper::Close_i() {
    if (m_closed) {
        return;
    }
    m_closed = 1;
    if (m_connector) {
        m_connector->Close();
    }
    if (m_thread && m_timerArmed) {
        m_thread->GetTimerQueue()->Cancel(this);
    }
    m_timerArmed = false;
}

void CConnectorWrapper::OnTimeout(const CTimeValueWrapper&, void*) {
    // The one-shot timer has already fired, so the flag is cleared first and Close_i does not try
    // to cancel it.
    m_timerArmed = false;
    Close_i();
    IAcceptorConnectorSink* sink = m_sink;
    if (sink) {
        sink->OnConnectIndication(RV_ERROR_NETWORK_CONNECT, nullptr, this);
    }
}

void CConnectorWrapper::OnConnectIndication(int inResult, ITransport* inTransport,
                                            IInternalConnector* inId) {
    MX_ASSERT(inId == m_connector);
    // Closes before telling the sink, so that the sink may start a new attempt from inside the
    // callback. This means the internal connector gets Close while it is still in its own call to
    // this method.
    Close_i();
    IAcceptorConnectorSink* sink = m_sink;
    if (sink) {
        sink->OnConnectIndication(inResult, inTransport, this);
    }
}

// ---- CThreadProxyConnector ----

class CThreadProxyConnector::CAsyncConnectMsg : public IMsg {
public:
    // Copies whatever the caller passed by pointer or reference, since those objects may be gone
    // when the message runs. A null time-out becomes zero, which AsyncConnect_i treats as no
    // time-out; m_hasLocal remembers whether a local address was given, so null arrives as null
    // again.
    CAsyncConnectMsg(CThreadProxyConnector* inProxy, const CNetAddress& inPeer,
                     CTimeValueWrapper* inTimeout, const std::string& inGroupId,
                     CNetAddress* inLocal)
        : m_proxy(inProxy),
          m_peer(inPeer),
          m_groupId(inGroupId),
          m_timeout(inTimeout ? *inTimeout : CTimeValueWrapper::s_zero),
          m_hasLocal(inLocal != nullptr) {
        if (inLocal) {
            m_local = *inLocal;
        }
    }
    RvResult OnMsgHandled() override {
        m_proxy->AsyncConnect_i(m_peer, &m_timeout, m_groupId, m_hasLocal ? &m_local : nullptr);
        return RV_OK;
    }

private:
    // The reference keeps the proxy alive until the message has run, even if the user releases it
    // meanwhile.
    CSmartPointer<CThreadProxyConnector> m_proxy;
    CNetAddress m_peer;
    std::string m_groupId;
    CTimeValueWrapper m_timeout;
    CNetAddress m_local;
    bool m_hasLocal;
};

class CThreadProxyConnector::CCancelConnectMsg : public IMsg {
public:
    explicit CCancelConnectMsg(CThreadProxyConnector* inProxy) : m_proxy(inProxy) {}
    RvResult OnMsgHandled() override {
        m_proxy->CancelConnect_i();
        return RV_OK;
    }

private:
    CSmartPointer<CThreadProxyConnector> m_proxy;
};

CThreadProxyConnector::CThreadProxyConnector(uint32_t inType, ThreadStrategy inStrategy,
                                             IConnector* inConnector)
    : m_type(inType), m_threadStrategy(inStrategy), m_connector(inConnector) {}

CThreadProxyConnector::~CThreadProxyConnector() {
    CancelTimer();
    // Never started on a network thread, so deleted on the user's thread with its timer.
    if (m_userTimerArmed && m_userThread && IsEqualCurrentThread(m_userThread->GetId())) {
        m_userThread->GetTimerQueue()->Cancel(this);
    }
}

// Called on the thread that is to get the result, which is remembered as m_userThread. If that is
// already a network thread, the attempt runs there at once; otherwise it is posted to the default
// network thread, and RV_OK then says only that the request is on its way. Errors met there arrive
// through the sink.
RvResult CThreadProxyConnector::AsyncConnect(IAcceptorConnectorSink* inSink,
                                             const CNetAddress& inPeer,
                                             CTimeValueWrapper* inTimeout,
                                             const std::string& inGroupId, CNetAddress* inLocal) {
    MX_ASSERT(inSink != NULL);
    MX_ASSERT(m_stoppedflag);
    CThreadManager* mgr = CThreadManager::Instance();
    m_stoppedflag = false;
    m_sink = inSink;
    m_userThread = mgr->GetCurrentThread();
    if (!m_hasConnector) {
        // Cancelled before: no real connector to run; the failure still comes later.
        if (m_userThread && m_userThread->GetTimerQueue()) {
            // The address of s_noConnectorMark is the timer argument, by which OnTimeout tells
            // this report from a connect time-out, whose argument is null.
            m_userThread->GetTimerQueue()->Schedule(this, &s_noConnectorMark,
                                                    CTimeValueWrapper::s_zero, 1);
            m_userTimerArmed = true;
        }
        return RV_ERROR_INVALID_OPERATION;
    }
    if (IsNetworkThread(m_userThread)) {
        m_networkThread = m_userThread;
        AsyncConnect_i(inPeer, inTimeout, inGroupId, inLocal);
        return RV_OK;
    }
    m_networkThread = mgr->GetDefaultNetworkThread();
    return m_networkThread.load()->GetMsgQueue()->Post(
        new CAsyncConnectMsg(this, inPeer, inTimeout, inGroupId, inLocal), IMsgQueue::MP_NORMAL);
}

void CThreadProxyConnector::AsyncConnect_i(const CNetAddress& inPeer, CTimeValueWrapper* inTimeout,
                                           const std::string& inGroupId, CNetAddress* inLocal) {
    if (!m_connector.Get()) {
        return;  // cancelled while the request was on its way
    }
    m_connector->AsyncConnect(this, inPeer, inTimeout, inGroupId, inLocal);
    // m_connector is tested again because a result delivered inside the call above may have led
    // the user to cancel, which drops the connector. The timer is armed only for a time-out above
    // zero.
    if (inTimeout && *inTimeout > CTimeValueWrapper::s_zero && m_connector.Get()) {
        CThreadWrapper* net = m_networkThread.load();
        if (net->GetTimerQueue()->Schedule(this, nullptr, *inTimeout, 1) != RV_ERROR_FAILURE) {
            m_timerArmed = true;
        }
    }
}

// Acts only on the network thread, the one that owns both m_timerArmed and the queue the timer
// sits in. On another thread it leaves the timer alone.
void CThreadProxyConnector::CancelTimer() {
    CThreadWrapper* net = m_networkThread.load();
    if (m_timerArmed && net && IsEqualCurrentThread(net->GetId())) {
        net->GetTimerQueue()->Cancel(this);
        m_timerArmed = false;
    }
}

void CThreadProxyConnector::OnTimeout(const CTimeValueWrapper&, void* inArg) {
    if (inArg == &s_noConnectorMark) {
        m_userTimerArmed = false;
        Deliver(RV_ERROR_INVALID_OPERATION, nullptr);
        return;
    }
    m_timerArmed = false;
    if (m_stoppedflag || !m_connector.Get()) {
        return;
    }
    // The real connector is stopped first so that it cannot report as well; the time-out then
    // takes the same path to the user as a real result.
    m_connector->CancelConnect();
    OnConnectIndication(RV_ERROR_NETWORK_CONNECT_TIMEOUT, nullptr, m_connector.Get());
}

void CThreadProxyConnector::OnConnectIndication(int inResult, ITransport* inTransport,
                                                IAcceptorConnectorId*) {
    CancelTimer();
    CThreadWrapper* net = m_networkThread.load();
    // Under strategy 0 with a user thread that is not a network thread, the result crosses by
    // message and the transport is wrapped. In the other cases the sink is called right here, on
    // the network thread, with the raw transport.
    if (m_threadStrategy == 0 && !IsNetworkThread(m_userThread)) {
        CSmartPointer<ITransport> proxy;
        int result = inResult;
        if (result == RV_OK && inTransport) {
            CThreadProxyTransport* p =
                new CThreadProxyTransport(m_type, inTransport, m_userThread, net);
            proxy = p;
            // The proxy becomes the sink of the raw transport before the user sees it. If that
            // fails, the proxy is dropped and the user gets the error code with no transport,
            // although the connect itself succeeded.
            RvResult rv = inTransport->OpenWithSink(p);
            if (rv != RV_OK) {
                proxy = nullptr;
                result = static_cast<int>(rv);
            } else {
                CBindThreadOptParam param(net, LB_CALLING_THREAD, std::string());
                inTransport->SetOption(TP_OPT_BIND_THREAD, &param);
            }
        }
        // The message holds its own references to this object and the transport. If the user
        // cancels before it runs, it finds m_stoppedflag set and disconnects the transport instead
        // of delivering it.
        m_userThread->GetMsgQueue()->Post(
            new COnConnectIndicationMsgT<CThreadProxyConnector>(this, result, proxy.Get()),
            IMsgQueue::MP_NORMAL);
        return;
    }
    if (inResult == RV_OK && inTransport) {
        CBindThreadOptParam param(net, LB_CALLING_THREAD, std::string());
        inTransport->SetOption(TP_OPT_BIND_THREAD, &param);
    }
    Deliver(inResult, inTransport);
}

bool CThreadProxyConnector::IsIndicationStopped() const {
    return m_stoppedflag.load();
}

void CThreadProxyConnector::DeliverIndication(int inResult, ITransport* inTransport) {
    Deliver(inResult, inTransport);
}

void CThreadProxyConnector::Deliver(int inResult, ITransport* inTransport) {
    // The state is reset before the callback, so the sink can start the next attempt from within
    // it. That works because m_hasConnector stays true after a normal result; only a cancel clears
    // it.
    IAcceptorConnectorSink* sink = m_sink;
    m_stoppedflag = true;
    m_sink = nullptr;
    if (sink) {
        sink->OnConnectIndication(inResult, inTransport, this);
    } else {
        MX_ASSERT(sink);
    }
}

// Runs on the user's thread while an attempt is under way; after a result it returns RV_OK and
// changes nothing. The flag and the sink are cleared before the network thread is told, so a
// result already queued for the user is not delivered. The connector is given up for good: a later
// AsyncConnect fails with RV_ERROR_INVALID_OPERATION.
RvResult CThreadProxyConnector::CancelConnect() {
    MX_INFO_TRACE(
        "CThreadProxyConnector::CancelConnect, m_stoppedflag=" << (m_stoppedflag ? 1 : 0));
    if (m_stoppedflag) {
        return RV_OK;
    }
    MX_ASSERT(m_userThread && IsEqualCurrentThread(m_userThread->GetId()));
    m_stoppedflag = true;
    m_sink = nullptr;
    m_hasConnector = false;
    if (m_userTimerArmed) {
        m_userThread->GetTimerQueue()->Cancel(this);
        m_userTimerArmed = false;
    }
    CThreadWrapper* net = m_networkThread.load();
    if (!net) {
        return RV_OK;
    }
    if (IsEqualCurrentThread(net->GetId())) {
        CancelConnect_i();
        return RV_OK;
    }
    return net->GetMsgQueue()->Post(new CCancelConnectMsg(this), IMsgQueue::MP_NORMAL);
}

void CThreadProxyConnector::CancelConnect_i() {
    // Clearing m_connector also tells an AsyncConnect_i that runs later to do nothing.
    if (m_connector.Get()) {
        m_connector->CancelConnect();
        m_connector = nullptr;
    }
    CancelTimer();
}

// Runs when the last reference goes, on whichever thread released it. The user timer is cancelled
// here, while still on its thread; the object is then deleted on the network thread, where the
// destructor may cancel the connect timer. Without a network thread, or when already on it, it is
// deleted at once.
void CThreadProxyConnector::OnReferenceDestory() {
    MX_ASSERT(m_stoppedflag);
    if (m_userTimerArmed && m_userThread && IsEqualCurrentThread(m_userThread->GetId())) {
        m_userThread->GetTimerQueue()->Cancel(this);
        m_userTimerArmed = false;
    }
    CThreadWrapper* net = m_networkThread.load();
    if (net && !IsEqualCurrentThread(net->GetId())) {
        CMsgDelT<CThreadProxyConnector>* msg = new CMsgDelT<CThreadProxyConnector>(this);
        msg->Launch(net);
        return;
    }
    delete this;
}
