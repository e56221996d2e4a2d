/*
 * Listens for TCP and UDP connections on network threads and hands the new transports to the
 * user's sink. CTcpAcceptor accepts from the reactor of its thread, while CUdpAcceptor leaves the
 * work to the shared port manager. CThreadProxyAcceptor wraps an inner acceptor: it carries start
 * and stop to the network thread and acts as the inner acceptor's sink. For an accepted transport
 * it picks a network thread by load balancing, binds the transport to it and then has the sink
 * told. The user must learn of a transport before its first data, which fixes the order of that
 * hand-over.
 */
#include "net/transport/acceptimp.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/log/log.h"
#include "base/thread/deferreddelete.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "net/socket/netinternal.h"
#include "net/transport/connectionreadymsgt.h"
#include "net/transport/transportimp.h"
#include "net/transport/udpport.h"

namespace {
constexpr int kListenBacklog = 1024;
constexpr long kAcceptRearmUs = 100000;  // out of descriptors: try again after 100 ms
// Connections taken per readiness of the listening socket. One a turn left a burst of new
// clients (200 at once, while 10,000 idle ones were held) waiting hundreds of busy turns for
// their accept; the batch is bounded so that a connect flood still leaves the turn to others.
constexpr int kAcceptsPerCall = 32;

bool IsNetworkThread(CThreadWrapper* inThread) {
    return inThread && inThread->GetType() == CThreadManager::TT_NETWORK;
}
}  // namespace

// ---- CTcpAcceptor ----

CTcpAcceptor::~CTcpAcceptor() {
    StopListen(0);
    m_socket.Close();
}

// Must run on a network thread, whose reactor then serves the socket. The failing steps share one
// clean-up through StopListen, which closes the socket and forgets the sink, so that a failed
// start can be tried again.
RvResult CTcpAcceptor::StartListen(IAcceptorConnectorSink* inSink, const CNetAddress& inLocal) {
    if (m_socket.GetHandle() != OS_INVALID_HANDLE) {
        MX_ASSERT(m_socket.GetHandle() == OS_INVALID_HANDLE);
        return RV_ERROR_ALREADY_INITIALIZED;
    }
    m_sink = inSink;
    RvResult rv = RV_OK;
    const std::string host = inLocal.GetHostText();
    if (m_socket.Open(AF_INET, SOCK_STREAM, 0, 1) == -1) {
        MX_ERROR_TRACE("CTcpAcceptor::StartListen, Open() failed! ip="
                       << host << " port=" << inLocal.GetPort() << " err=" << errno
                       << " this=" << static_cast<const void*>(this));
        rv = RV_ERROR_NETWORK_SOCKET;
    } else if (bind(m_socket.GetHandle(), reinterpret_cast<const sockaddr*>(inLocal.GetPtr()),
                    CNetAddress::GetSize()) == -1) {
        // Saved at once, because building the trace may change errno.
        int err = errno;
        MX_ERROR_TRACE("CTcpAcceptor::StartListen, bind() failed! ip="
                       << host << " port=" << inLocal.GetPort() << " err=" << err << ", reason="
                       << strerror(err) << " this=" << static_cast<const void*>(this));
        rv = RV_ERROR_NETWORK_SOCKET;
    } else if (listen(m_socket.GetHandle(), kListenBacklog) == -1) {
        MX_ERROR_TRACE("CTcpAcceptor::StartListen, listen() failed! err="
                       << errno << " this=" << static_cast<const void*>(this));
        rv = RV_ERROR_NETWORK_SOCKET;
    } else {
        m_networkThread = CThreadManager::Instance()->GetCurrentThread();
        MX_ASSERT(IsNetworkThread(m_networkThread));
        // OnInput accepts until nothing is left, and on a blocking socket that last accept would
        // stall the whole thread.
        m_socket.Enable(CIPCSap::NON_BLOCK);
        rv = m_networkThread
                 ? m_networkThread->GetReactor()->RegisterHandler(this, IEventHandler::ACCEPT_MASK)
                 : RV_ERROR_NOT_AVAILABLE;
        if (rv == RV_ERROR_FOUND) {
            rv = RV_OK;
        }
        if (rv != RV_OK) {
            MX_ERROR_TRACE("CTcpAcceptor::StartListen, RegisterHandler failed! rv="
                           << rv << " this=" << static_cast<const void*>(this));
        }
    }
    if (rv != RV_OK) {
        StopListen(static_cast<int>(rv));
        return rv;
    }
    MX_INFO_TRACE("CTcpAcceptor::StartListen, ip=" << host << " port=" << inLocal.GetPort()
                                                   << " sink=" << static_cast<const void*>(inSink)
                                                   << " fd=" << m_socket.GetHandle()
                                                   << " this=" << static_cast<const void*>(this));
    return RV_OK;
}

RvResult CTcpAcceptor::StopListen(int) {
    if (m_socket.GetHandle() != OS_INVALID_HANDLE) {
        // The handler leaves the reactor before the descriptor is closed, as the number may be
        // reused at once. During a pause AcceptOne has already removed it, and the timer is
        // cancelled below instead.
        if (m_networkThread && !m_paused) {
            m_networkThread->GetReactor()->RemoveHandler(this, IEventHandler::EVENTS_MASK);
        }
        m_networkThread = nullptr;
        m_socket.Close();
    }
    if (m_paused) {
        m_rearmTimer.Cancel();
        m_paused = false;
    }
    m_sink = nullptr;
    return RV_OK;
}

int CTcpAcceptor::OnInput(int inFd) {
    MX_ASSERT(inFd == GetHandle());
    // The sink may stop listening, and let go of this acceptor, from its indication.
    CSmartPointer<CTcpAcceptor> keep(this);
    for (int i = 0; i < kAcceptsPerCall && AcceptOne(); ++i) {
    }
    return 0;
}

// Takes one connection and passes it to the sink; true means that another may be waiting, false
// ends the batch in OnInput.
bool CTcpAcceptor::AcceptOne() {
    // Tested for each connection, because the sink told of the previous one may have stopped
    // listening.
    if (m_paused || !m_networkThread || m_socket.GetHandle() == OS_INVALID_HANDLE) {
        return false;
    }
    CNetAddress peer;
    socklen_t len = CNetAddress::GetSize();
    int fd;
    // Repeated when a signal interrupts the call. accept4 sets close-on-exec together with the
    // accept, leaving no gap in which a program started by another thread could inherit the
    // descriptor.
    do {
        fd = accept4(m_socket.GetHandle(), reinterpret_cast<sockaddr*>(peer.GetWritablePtr()), &len,
                     SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            return false;  // nothing to take
        }
        if (err == ECONNABORTED) {
            return true;  // the peer gave up first: the next may still be there
        }
        MX_ERROR_TRACE("CTcpAcceptor::OnInput, accept() failed! err="
                       << err << " this=" << static_cast<const void*>(this));
        if (err == EMFILE || err == ENFILE) {
            // The pending connection stays readable: without a pause this would spin.
            m_networkThread->GetReactor()->RemoveHandler(this, IEventHandler::EVENTS_MASK);
            m_paused = true;
            // OnTimer puts the handler back; if descriptors are still short, the next failed
            // accept starts another pause.
            m_rearmTimer.Schedule(this, CTimeValueWrapper(0, kAcceptRearmUs), 1);
        }
        return false;
    }
    // Holds the transport for this call; a sink that wants to keep it needs a reference of its
    // own, or it goes on return.
    CSmartPointer<CTcpTransport> transport(new CTcpTransport(m_networkThread));
    transport->GetPeer().SetHandle(fd);
    if (m_halfClose) {
        transport->SetOption(TP_OPT_TRANSPORT_HALF_CLOSE, &m_halfClose);
    }
    MX_INFO_TRACE("CTcpAcceptor::OnInput, ip="
                  << peer.GetIpDisplayName() << " port=" << peer.GetPort() << " fd=" << fd
                  << " trpt=" << static_cast<const void*>(transport.Get())
                  << " this=" << static_cast<const void*>(this));
    if (m_sink) {
        m_sink->OnConnectIndication(RV_OK, transport.Get(), this);
    } else {
        MX_ASSERT(m_sink);
    }
    return true;
}

void CTcpAcceptor::OnTimer(CTimerWrapper*) {
    if (!m_paused) {
        return;
    }
    // Cleared before the handler returns to the reactor, since AcceptOne takes nothing while it is
    // set.
    m_paused = false;
    if (m_networkThread && m_socket.GetHandle() != OS_INVALID_HANDLE) {
        m_networkThread->GetReactor()->RegisterHandler(this, IEventHandler::ACCEPT_MASK);
    }
}

int CTcpAcceptor::OnClose(int inFd, IEventHandler::MASK inMask) {
    MX_ERROR_TRACE("CTcpAcceptor::OnClose, unexpected! fd="
                   << inFd << " mask=" << inMask << " this=" << static_cast<const void*>(this));
    return 0;
}

// ---- CUdpAcceptor ----

CUdpAcceptor::~CUdpAcceptor() {
    StopListen(0);
}

RvResult CUdpAcceptor::StartListen(IAcceptorConnectorSink* inSink, const CNetAddress& inLocal) {
    // m_portManager doubles as the listening flag, so it is reset when the port manager refuses
    // the listen.
    if (m_portManager) {
        return RV_ERROR_ALREADY_INITIALIZED;
    }
    m_portManager = CUdpPortManager::Instance();
    RvResult rv = m_portManager->StartListen(this, inSink, inLocal);
    if (rv != RV_OK) {
        m_portManager = nullptr;
        return rv;
    }
    // Kept because StopListen names the listen to the port manager by this address.
    m_localAddr = inLocal;
    return RV_OK;
}

RvResult CUdpAcceptor::StopListen(int) {
    if (m_portManager) {
        m_portManager->StopListen(m_localAddr);
        m_portManager = nullptr;
    }
    return RV_OK;
}

RvResult CTcpAcceptor::SetOption(unsigned int inCommand, void* inArg) {
    MX_ASSERT_RETURN(inArg, RV_ERROR_INVALID_ARG);
    if (inCommand != TP_OPT_TRANSPORT_HALF_CLOSE) {
        return RV_ERROR_NOT_IMPLEMENTED;
    }
    // inArg must point to an int. The value reaches transports accepted from now on, not those
    // already handed out.
    m_halfClose = *static_cast<int*>(inArg) != 0 ? 1 : 0;
    return RV_OK;
}

// ---- CThreadProxyAcceptor ----

class CThreadProxyAcceptor::CStartListenMsg : public IMsg {
public:
    CStartListenMsg(CThreadProxyAcceptor* inProxy, const CNetAddress& inAddr)
        : m_proxy(inProxy), m_addr(inAddr) {}
    // Runs on the network thread while StartListen waits in Send for the result. The proxy passes
    // itself as the sink, so accepted transports come to its OnConnectIndication first.
    RvResult OnMsgHandled() override {
        return m_proxy->m_acceptor->StartListen(m_proxy.Get(), m_addr);
    }

private:
    CSmartPointer<CThreadProxyAcceptor> m_proxy;
    CNetAddress m_addr;
};

// Posted, so the user's thread does not wait; the reference held here keeps the proxy and its
// acceptor alive until the listen has ended.
class CThreadProxyAcceptor::CStopListenMsg : public IMsg {
public:
    CStopListenMsg(CThreadProxyAcceptor* inProxy, int inReason)
        : m_proxy(inProxy), m_reason(inReason) {}
    RvResult OnMsgHandled() override { return m_proxy->m_acceptor->StopListen(m_reason); }

private:
    CSmartPointer<CThreadProxyAcceptor> m_proxy;
    int m_reason;
};

CThreadProxyAcceptor::CThreadProxyAcceptor(uint32_t inType, ThreadStrategy inThreadStrategy,
                                           LBStrategy inLBStrategy, IAcceptor* inAcceptor)
    : m_type(inType),
      m_threadStrategy(inThreadStrategy),
      m_lbStrategy(inLBStrategy),
      m_acceptor(inAcceptor) {}

CThreadProxyAcceptor::~CThreadProxyAcceptor() = default;

RvResult CThreadProxyAcceptor::SetOption(unsigned int inCommand, void* inArg) {
    // Not listening yet: the network thread does not touch the acceptor.
    if (!m_stopped) {
        return RV_ERROR_INVALID_OPERATION;
    }
    return m_acceptor->SetOption(inCommand, inArg);
}

// Listens directly when the caller is on a network thread, otherwise through a message to the
// default one. The calling thread becomes m_userThread, and StopListen must later be called there.
RvResult CThreadProxyAcceptor::StartListen(IAcceptorConnectorSink* inSink,
                                           const CNetAddress& inLocal) {
    if (!m_stopped) {
        MX_ASSERT(m_stopped);
        return RV_ERROR_ALREADY_INITIALIZED;
    }
    MX_ASSERT(inSink != NULL);
    CThreadManager* mgr = CThreadManager::Instance();
    m_userThread = mgr->GetCurrentThread();
    // Stored first: a connection may be accepted before the listen call returns here.
    m_sink = inSink;
    RvResult rv;
    if (IsNetworkThread(m_userThread)) {
        m_networkThread = m_userThread;
        rv = m_acceptor->StartListen(this, inLocal);
    } else {
        m_networkThread = mgr->GetDefaultNetworkThread();
        rv = m_networkThread.load()->GetMsgQueue()->Send(new CStartListenMsg(this, inLocal));
    }
    if (rv != RV_OK) {
        m_sink = nullptr;
        MX_WARNING_TRACE("CThreadProxyAcceptor::StartListen, listen failed. rv="
                         << rv << " this=" << static_cast<const void*>(this));
        return rv;
    }
    m_stopped = false;
    return RV_OK;
}

RvResult CThreadProxyAcceptor::StopListen(int inReason) {
    MX_ASSERT(m_userThread && IsEqualCurrentThread(m_userThread->GetId()));
    // The exchange lets the first call through; a second stop, or one without a successful start,
    // returns RV_OK and does nothing.
    if (m_stopped.exchange(true)) {
        return RV_OK;
    }
    // Cleared before the network thread has stopped listening, so connections accepted in the
    // meantime are not reported.
    m_sink = nullptr;
    CThreadWrapper* net = m_networkThread.load();
    if (IsEqualCurrentThread(net->GetId())) {
        return m_acceptor->StopListen(inReason);
    }
    if (net->IsStopFlagSet()) {
        return RV_OK;
    }
    return net->GetMsgQueue()->Post(new CStopListenMsg(this, inReason), IMsgQueue::MP_NORMAL);
}

// Runs on the listening network thread and takes one of three routes. With strategy 0 and a user
// outside the network threads, the user gets a CThreadProxyTransport, announced on the user's
// thread. Otherwise the transport itself is announced: at once if it stays on this thread, or by a
// message that follows it to the target thread.
void CThreadProxyAcceptor::OnConnectIndication(int inResult, ITransport* inTransport,
                                               IAcceptorConnectorId*) {
    MX_ASSERT(RV_SUCCEEDED(inResult));
    if (!inTransport) {
        return;
    }
    CThreadWrapper* listening = m_networkThread.load();
    std::string groupId;
    if (m_lbStrategy == LB_SAME_GROUP) {
        inTransport->GetOption(TP_OPT_TRANSPORT_GROUP_ID, &groupId);
    }
    CThreadWrapper* target = listening;
    RvResult rv =
        CSingletonT<CNetworkThreadManager>::Instance()->LoadBalance(target, m_lbStrategy, groupId);
    if (rv != RV_OK || !target) {
        MX_ASSERT(RV_SUCCEEDED(rv));
        // A failed choice does not lose the connection: it stays on the listening thread.
        target = listening;
    }
    CSmartPointer<ITransport> keep(inTransport);
    if (m_threadStrategy == 0 && !IsNetworkThread(m_userThread)) {
        CSmartPointer<ITransport> proxy(
            new CThreadProxyTransport(m_type, inTransport, m_userThread, target));
        // The proxy becomes the transport's sink before the move, so that events have a receiver
        // as soon as the target thread runs.
        if (inTransport->OpenWithSink(static_cast<CThreadProxyTransport*>(proxy.Get())) != RV_OK) {
            return;  // the proxy goes with its last reference
        }
        CBindThreadOptParam param(target, m_lbStrategy, groupId);
        CEventWrapper* event = nullptr;
        // After a move the target thread could deliver data while the announcement is not yet
        // queued, so the event holds it back. Without a move this function occupies the delivering
        // thread itself, and nothing can come in between.
        if (target != listening) {
            event = new CEventWrapper(false, false, nullptr);
            param.m_event = event;
        }
        inTransport->SetOption(TP_OPT_BIND_THREAD, &param);
        // A move that was not posted leaves the event with the parameter.
        if (param.m_event) {
            delete param.m_event;
            event = nullptr;
        }
        m_userThread->GetMsgQueue()->Post(
            new COnConnectIndicationMsgT<CThreadProxyAcceptor>(this, inResult, proxy.Get()),
            IMsgQueue::MP_NORMAL);
        // Only now may the target thread deliver anything of the moved transport.
        if (event) {
            // The moved transport deletes the event, so it must not be touched after the signal.
            event->Signal();
        }
        return;
    }
    CBindThreadOptParam param(target, m_lbStrategy, groupId);
    if (target == listening) {
        // Set even though the thread stays the same, and before the sink is told, so that the sink
        // gets a transport already bound.
        inTransport->SetOption(TP_OPT_BIND_THREAD, &param);
        IAcceptorConnectorSink* sink = m_sink.load();
        if (sink) {
            sink->OnConnectIndication(inResult, inTransport, this);
        }
        return;
    }
    // Travels with the move and runs on the target thread, so the sink is told where the transport
    // now lives.
    param.AddMsg(new COnConnectIndicationMsgT<CThreadProxyAcceptor>(this, inResult, inTransport));
    inTransport->SetOption(TP_OPT_BIND_THREAD, &param);
    for (IMsg* msg : param.m_msgs) {
        msg->OnDestory();  // the move did not happen
    }
}

void CThreadProxyAcceptor::DeliverIndication(int inResult, ITransport* inTransport) {
    // Read once into a local, because StopListen may clear m_sink on another thread between the
    // test and the call.
    IAcceptorConnectorSink* sink = m_sink.load();
    if (!sink) {
        MX_ASSERT(sink);
        return;
    }
    sink->OnConnectIndication(inResult, inTransport, this);
}

// The last reference may go on a thread other than the network thread, where the inner acceptor
// did its work. The deletion is therefore passed to that thread, unless this is already it or no
// listen was ever tried.
void CThreadProxyAcceptor::OnReferenceDestory() {
    MX_ASSERT(m_stopped);
    CThreadWrapper* net = m_networkThread.load();
    if (!net || IsEqualCurrentThread(net->GetId())) {
        delete this;
        return;
    }
    CMsgDelT<CThreadProxyAcceptor>* msg = new CMsgDelT<CThreadProxyAcceptor>(this);
    msg->Launch(net);
}
