/*
 * Serves a TCP socket from a network thread's reactor and passes its bytes, send readiness and
 * disconnects to a sink. Input goes from the reactor, or the fallback poll, through a shared
 * buffer or an owned block to the sink. Output goes straight from the caller's package to the
 * socket; once the socket refuses bytes, sends are turned away until it is writable again and the
 * sink is told. Opening with a sink must come first, since the socket is registered there. A move
 * detaches the transport here and finishes in a message run on the target thread, and closing may
 * be repeated without harm.
 */
#include "net/transport/transportimp.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"
#include "net/socket/netinternal.h"

namespace {

constexpr int kSocketBufferBytes = 0xFFFF;  // both directions of every TCP transport
constexpr long kPollIntervalUs = 40000;     // the read step's fallback poll
constexpr uint32_t kRateWindowMs = 10000;   // counters restart after this long
constexpr uint32_t kRateQueryMs = 1000;     // a query recomputes after this long
constexpr int kMaxIov = 64;                 // gathered per sendmsg call

CNetworkThreadManager* LoadBalancer() {
    return CSingletonT<CNetworkThreadManager>::Instance();
}

}  // namespace

char* GetNetThreadRecvBuffer(CThreadWrapper* inThread) {
    char* buffer = nullptr;
    if (inThread) {
        buffer = LoadBalancer()->GetRecvBuffer(inThread->GetId());
    }
    MX_ASSERT(buffer);
    return buffer;
}

// ---- CTransportBase ----

CTransportBase::CTransportBase() {
    m_sent.m_windowStart = m_received.m_windowStart = get_tick_count();
}

CTransportBase::~CTransportBase() = default;

// Both the transport interface and the reference control base declare the count; this sends calls
// through either one to the same counter.
uint32_t CTransportBase::AddReference() {
    return CReferenceControlTimerDeleteT<CMutexWrapper>::AddReference();
}

uint32_t CTransportBase::ReleaseReference() {
    return CReferenceControlTimerDeleteT<CMutexWrapper>::ReleaseReference();
}

// Only the first sink opens the transport. A later call while a sink is set just swaps the
// receiver, leaving the socket options and the reactor registration as they are.
RvResult CTransportBase::OpenWithSink(ITransportSink* inSink) {
    MX_ASSERT_RETURN(inSink, RV_ERROR_INVALID_ARG);
    if (m_sink) {
        m_sink = inSink;
        return RV_OK;
    }
    m_sink = inSink;
    RvResult rv = Open_t();
    // A failed open is undone completely: the socket is closed and the sink forgotten without an
    // OnDisconnect, so the return value is the caller's only notice.
    if (rv != RV_OK) {
        Close_t(0);
        m_sink = nullptr;
    }
    return rv;
}

// A close asked for by the user is silent: the sink is dropped and gets no OnDisconnect, unlike in
// OnClose.
RvResult CTransportBase::Disconnect(int inReason) {
    RvResult rv = Close_t(inReason);
    m_sink = nullptr;
    return rv;
}

int CTransportBase::OnClose(int, IEventHandler::MASK) {
    Close_t(0);
    ITransportSink* sink = m_sink;
    // Cleared before the callback, so a second OnClose, or one caused from inside OnDisconnect,
    // reports nothing more. No member is touched after the callback.
    m_sink = nullptr;
    // Without a sink there is nobody to tell.
    if (sink) {
        sink->OnDisconnect(RV_ERROR_NETWORK_SOCKET, this);
    }
    return 0;
}

// inArg points to an int. A failed read of the current value is only logged; the result depends on
// the set alone.
RvResult CTransportBase::SetTos2Socket(CSocketWrapper& inSocket, void* inArg) {
    int tos = 0;
    socklen_t len = sizeof(tos);
    if (inSocket.GetOption(IPPROTO_IP, IP_TOS, &tos, &len) == -1) {
        MX_ERROR_TRACE("CTransportBase::SetTos2Socket, GetOption(IP_TOS) failed! err=" << errno);
    }
    tos = *static_cast<int*>(inArg);
    if (inSocket.SetOption(IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) == -1) {
        MX_ERROR_TRACE("CTransportBase::SetTos2Socket, SetOption(IP_TOS) failed! err=" << errno);
        return RV_ERROR_NETWORK_SOCKET;
    }
    return RV_OK;
}

RvResult CTransportBase::SetQos2Socket(int inSocket, int) {
    MX_ASSERT(inSocket != OS_INVALID_HANDLE);
    return RV_ERROR_NOT_IMPLEMENTED;
}

// Adds to the running window and, once it is at least 10 s old, turns it into bytes per second and
// starts a new one. For example, 500000 bytes over 10000 ms give a rate of 50000.
void CTransportBase::Count(CRate& ioRate, uint32_t inBytes) {
    ioRate.m_bytes += inBytes;
    // Unsigned subtraction stays right when the tick counter wraps between the two readings.
    uint32_t elapsed = get_tick_count() - ioRate.m_windowStart;
    if (elapsed >= kRateWindowMs) {
        // The product needs 64 bits: 5000000 bytes times 1000 no longer fits in 32.
        ioRate.m_rate = static_cast<int>(static_cast<uint64_t>(ioRate.m_bytes) * 1000 / elapsed);
        ioRate.m_windowStart += elapsed;
        ioRate.m_bytes = 0;
    }
}

// Recomputes only when the window is older than 1 s, and otherwise returns the last rate, so quick
// repeated queries do not measure tiny intervals. 3000 bytes in 1500 ms give 2000; a window
// without traffic gives 0. The query shares its window with Count, so it also restarts it.
int CTransportBase::Read(CRate& ioRate) {
    uint32_t elapsed = get_tick_count() - ioRate.m_windowStart;
    // Passing this test also means that elapsed is not zero for the division.
    if (elapsed > kRateQueryMs) {
        ioRate.m_rate = static_cast<int>(static_cast<uint64_t>(ioRate.m_bytes) * 1000 / elapsed);
        ioRate.m_windowStart += elapsed;
        ioRate.m_bytes = 0;
    }
    return ioRate.m_rate;
}

void CTransportBase::CountSent(uint32_t inBytes) {
    Count(m_sent, inBytes);
}

void CTransportBase::CountReceived(uint32_t inBytes) {
    Count(m_received, inBytes);
}

int CTransportBase::GetSendRate() {
    return Read(m_sent);
}

int CTransportBase::GetRecvRate() {
    return Read(m_received);
}

// ---- COnBindThreadMsg ----

COnBindThreadMsg::COnBindThreadMsg(CTransportBase* inTransport, CBindThreadOptParam& inParam)
    : m_transport(inTransport), m_event(inParam.m_event), m_msgs(inParam.m_msgs) {
    // The message owns them now.
    inParam.m_event = nullptr;
    // The pointers were copied into m_msgs above; emptying the caller's list keeps them from
    // having two owners.
    inParam.m_msgs.clear();
}

// Has work left only if the message was never handled: the carried messages are then destroyed
// without running. After OnMsgHandled the list is empty and the event null, so nothing is freed
// twice.
COnBindThreadMsg::~COnBindThreadMsg() {
    for (IMsg* msg : m_msgs) {
        msg->OnDestory();
    }
    delete m_event;
}

// Runs on the target thread. The transport is attached first, so the carried messages already find
// it registered there.
RvResult COnBindThreadMsg::OnMsgHandled() {
    m_transport->OnBoundToThread();
    // Messages run from the back of the list to its front: A, B, C run as C, B, A. Each is
    // destroyed right after it ran.
    for (auto it = m_msgs.rbegin(); it != m_msgs.rend(); ++it) {
        (*it)->OnMsgHandled();
        (*it)->OnDestory();
    }
    m_msgs.clear();
    // The mover finishes its own posts (such as the accept indication) before anything of
    // this transport is delivered from here.
    if (m_event) {
        // Blocks this thread until the event is signalled, so whoever passes an event to a move
        // must signal it. The socket may already be registered, but this thread cannot dispatch
        // its input while it waits here.
        m_event->Wait();
        delete m_event;
        m_event = nullptr;
    }
    return RV_OK;
}

// ---- CTcpTransport ----

CTcpTransport::CTcpTransport(CThreadWrapper* inThread)
    : m_thread(inThread),
      m_threadId(inThread ? inThread->GetId() : pthread_t()),
      m_recvBuffer(GetNetThreadRecvBuffer(inThread)) {
    m_pollTimer.Schedule(this, CTimeValueWrapper(0, kPollIntervalUs), 0);
}

CTcpTransport::~CTcpTransport() {
    // The timer calls back into this object, so it is stopped before anything is torn down.
    m_pollTimer.Cancel();
    Close_t(0);
    // Nothing is done under the lock: taking it waits until a BindThread still running on another
    // thread has let go of it, before the members disappear.
    m_bindMutex.Lock();
    m_bindMutex.Unlock();
    m_socket.Close();
}

// The buffer sizes are a wish, and their results are ignored. Failing to set TCP_NODELAY or to
// register fails the open, and OpenWithSink then closes the socket.
RvResult CTcpTransport::Open_t() {
    int size = kSocketBufferBytes;
    SetOption(TP_OPT_TRANSPORT_RCV_BUF_LEN, &size);
    SetOption(TP_OPT_TRANSPORT_SND_BUF_LEN, &size);
    // Linux has no SO_NOSIGPIPE: every send passes MSG_NOSIGNAL instead.
#ifdef SO_NOSIGPIPE
    int one = 1;
    if (m_socket.SetOption(SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof(one)) == -1) {
        MX_ERROR_TRACE("CTcpTransport::Open_t, SetOption(SO_NOSIGPIPE) failed! err=" << errno);
    }
#endif
    int nodelay = 1;
    if (m_socket.SetOption(IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof(nodelay)) == -1) {
        MX_ERROR_TRACE("CTcpTransport::Open_t, SetOption(TCP_NODELAY) failed! err=" << errno);
        return RV_ERROR_NETWORK_SOCKET;
    }
    return RegisterHandler();
}

// Derives the wanted events from the current flags, so it can be called after any change of state
// and after a move. Without a thread, or with nothing to watch, it succeeds and does nothing.
RvResult CTcpTransport::RegisterHandler() {
    if (!m_thread) {
        return RV_OK;
    }
    int mask = m_recvPaused || m_peerFinished ? 0 : static_cast<int>(IEventHandler::READ_MASK);
    if (m_waitingOnSend) {
        mask |= IEventHandler::WRITE_MASK;
    }
    if (mask == 0) {
        return RV_OK;
    }
    RvResult rv = m_thread->GetReactor()->RegisterHandler(this, mask);
    // RV_ERROR_FOUND is accepted as success here, since registering again for a handler the
    // reactor already has is normal, as when SendData adds the write event.
    if (rv != RV_OK && rv != RV_ERROR_FOUND) {
        MX_ERROR_TRACE("CTcpTransport::RegisterHandler, RegisterHandler failed! rv="
                       << rv << " this=" << this);
        return rv;
    }
    m_readWatched = (mask & IEventHandler::READ_MASK) != 0;
    return RV_OK;
}

// Needs the socket handle to be still valid, so callers run it before closing or forgetting the
// handle. Clearing m_thread marks the transport as detached: input, output and registration all
// check it.
void CTcpTransport::RemoveHandler() {
    if (m_thread && m_socket.GetHandle() != OS_INVALID_HANDLE) {
        m_thread->GetReactor()->RemoveHandler(this, IEventHandler::EVENTS_MASK);
    }
    m_thread = nullptr;
    m_readWatched = false;
}

void CTcpTransport::UpdateReadInterest() {
    if (!m_thread || m_socket.GetHandle() == OS_INVALID_HANDLE) {
        return;
    }
    if (m_recvPaused || m_peerFinished) {
        // Only the read event is dropped; a pending wait for writability stays registered, so a
        // paused transport can still finish its sends.
        m_thread->GetReactor()->RemoveHandler(this, IEventHandler::READ_MASK);
        m_readWatched = false;
    } else {
        RegisterHandler();
    }
}

// Gives back what BindThread counted, using the stored thread, strategy and group. It must
// therefore run before those members are overwritten; the flag keeps the load from being given
// back twice.
void CTcpTransport::UncountLoad() {
    if (m_loadCounted) {
        LoadBalancer()->DecreaseThreadLoad(m_threadId, m_strategy, m_groupId, false, false);
        m_loadCounted = false;
    }
}

// Does nothing on a closed or handed-over socket, so Disconnect, OnClose and the destructor can
// all call it. The poll timer is left alone here; OnInput turns its later ticks away by the
// invalid handle.
RvResult CTcpTransport::Close_t(int) {
    if (m_socket.GetHandle() == OS_INVALID_HANDLE) {
        return RV_OK;
    }
    RemoveHandler();
    m_socket.Close();
    if (m_closeTimerArmed) {
        m_closeTimer.Cancel();
        m_closeTimerArmed = false;
    }
    UncountLoad();
    return RV_OK;
}

// Does one read and hands it to the sink. Returns 0 to carry on, -2 when there was nothing to
// read, and -1 when the connection ended or failed, or this thread no longer serves it.
int CTcpTransport::OnInput(int) {
    // The poll timer may fire after a move or a close: only the serving thread reads.
    if (m_socket.GetHandle() == OS_INVALID_HANDLE || !m_thread ||
        !IsEqualCurrentThread(m_threadId)) {
        return -1;
    }
    if (m_recvPaused || m_peerFinished) {
        return 0;  // the poll timer still runs; the reactor no longer watches
    }
    // A holder of the last bulk block may still read it: the next bulk read takes new storage.
    if (m_bulkBlob.Get() && m_bulkBlob->GetReferenceCount() > 1) {
        m_bulkBlob = nullptr;
    }
    // The previous read decides whether this one gets storage of its own, so the first large read
    // still lands in the thread's buffer. If the allocation fails, the read falls back to that
    // buffer.
    if (m_bulkReads && !m_bulkBlob.Get()) {
        CBlobData* blob = nullptr;
        if (RV_SUCCEEDED(CBlobData::CreateBlobData(blob, kNetRecvBufferSize))) {
            m_bulkBlob = blob;
            blob->ReleaseReference();  // the smart pointer holds it
        }
    }
    char* const into = m_bulkBlob.Get() ? m_bulkBlob->GetData() : m_recvBuffer;
    ssize_t n;
    do {
        n = recv(m_socket.GetHandle(), into, kNetRecvBufferSize, 0);
    } while (n < 0 && errno == EINTR);
    if (n == 0 && m_halfClose) {
        // The peer is done sending but may still read: its end becomes an empty receive.
        m_peerFinished = true;
        // An ended socket stays readable, so a level-triggered reactor would report it on every
        // turn if reading were still watched.
        UpdateReadInterest();
        CDataPackage end(0, m_recvBuffer, CDataPackage::DONT_DELETE, 0);
        if (m_sink) {
            m_sink->OnReceive(end, this);
        }
        return 0;
    }
    // Without half-close, the peer's end counts as the end of the whole connection.
    if (n == 0) {
        return -1;
    }
    if (n < 0) {
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
    }
    CountReceived(static_cast<uint32_t>(n));
    auto Deliver = [this](CDataPackage& data) {
        if (m_sink) {
            m_sink->OnReceive(data, this);
        } else {
            MX_ASSERT(m_sink);
        }
    };
    // Only a large read is handed up in its storage: a holder then keeps at most twice its bytes.
    const bool share = m_bulkBlob.Get() && static_cast<uint32_t>(n) >= kBulkReadBytes;
    // Example: reads of 100000, 70000 and 20000 bytes against the limit of 65536. The first uses
    // the thread's buffer and turns bulk mode on, the second is handed up in its own block, and
    // the third lands in a block but is handed up unowned, then turns bulk mode off and the block
    // is dropped.
    m_bulkReads = static_cast<uint32_t>(n) >= kBulkReadBytes;
    if (share) {
        CDataPackage data(m_bulkBlob.Get(), 0);
        data.AdvanceTopLevelWritePtr(static_cast<uint32_t>(n));
        Deliver(data);
    } else {
        // This package does not own its bytes, and the next read may overwrite them: a sink that
        // wants them after OnReceive returns must copy them.
        CDataPackage data(static_cast<uint32_t>(n), into,
                          CDataPackage::DONT_DELETE | CDataPackage::WRITE_LOCKED,
                          static_cast<uint32_t>(n));
        Deliver(data);
    }
    if (!m_bulkReads) {
        m_bulkBlob = nullptr;
    }
    // The sink may have closed, handed over or moved the transport during OnReceive, so the
    // conditions from the top are tested again.
    if (m_socket.GetHandle() == OS_INVALID_HANDLE || !m_thread ||
        !IsEqualCurrentThread(m_threadId)) {
        return -1;
    }
    return 0;
}

int CTcpTransport::OnOutput(int) {
    if (m_waitingOnSend && m_socket.GetHandle() != OS_INVALID_HANDLE && m_thread) {
        // A socket with room is writable all the time, so the write event is watched only while a
        // send waits for it.
        m_thread->GetReactor()->RemoveHandler(this, IEventHandler::WRITE_MASK);
        // Cleared before OnSend, so that the sink can call SendData from inside the callback
        // without being refused.
        m_waitingOnSend = false;
        if (m_sink) {
            m_sink->OnSend(this);
        } else {
            MX_ASSERT(m_sink);
        }
    }
    return 0;
}

void CTcpTransport::OnTimer(CTimerWrapper* inTimer) {
    if (inTimer == &m_pollTimer) {
        // The reactor's readiness is level-triggered: while it watches the socket, the read
        // step would only find what the next turn delivers anyway, and thousands of idle
        // connections would make it a system call each every 40 ms.
        if (!m_readWatched) {
            OnInput(-1);
        }
    } else if (inTimer == &m_closeTimer) {
        // Cleared first, because Close_t cancels the close timer when it is marked as armed, and
        // this timer is the one firing now.
        m_closeTimerArmed = false;
        OnClose(m_socket.GetHandle(), IEventHandler::CLOSE_MASK);
    }
}

// RV_OK means that every byte was taken by the socket. On RV_ERROR_PARTIAL_DATA the package holds
// just the unsent rest, which the caller keeps and sends again after OnSend.
RvResult CTcpTransport::SendData(CDataPackage& inData) {
    if (m_socket.GetHandle() == OS_INVALID_HANDLE) {
        return RV_ERROR_INVALID_OPERATION;
    }
    // Refused before the package is touched, so its read position is unchanged.
    if (m_waitingOnSend) {
        return RV_ERROR_PARTIAL_DATA;
    }
    // Gathered straight from the chain's blocks: no flattening copy.
    uint32_t sent = 0;
    int err = 0;
    iovec iov[kMaxIov];
    CDataPackage* block = &inData;
    while (block && !err) {
        uint32_t described = 0;
        CDataPackage* after = nullptr;
        // Describes up to 64 blocks at a time; after is where the next round of the outer loop
        // goes on in a longer chain.
        uint32_t count = block->FillIov(iov, kMaxIov, &described, &after);
        iovec* cur = iov;
        while (count && !err) {
            msghdr msg;
            memset(&msg, 0, sizeof(msg));
            msg.msg_iov = cur;
            msg.msg_iovlen = count;
            ssize_t n = sendmsg(m_socket.GetHandle(), &msg, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EINTR) {
                    err = errno;
                }
                continue;
            }
            sent += static_cast<uint32_t>(n);
            size_t rest = static_cast<size_t>(n);
            // Skips the entries that were sent whole, then shortens the one cut in the middle.
            // With blocks of 1000 and 500 bytes and 1200 taken, the first is skipped and the
            // second starts 200 bytes in with 300 left. Empty entries are skipped as well, so they
            // cannot keep the loop going.
            while (count && rest >= cur->iov_len) {
                rest -= cur->iov_len;
                ++cur;
                --count;
            }
            if (count) {
                cur->iov_base = static_cast<char*>(cur->iov_base) + rest;
                cur->iov_len -= rest;
            }
        }
        block = after;
    }
    if (!err) {
        CountSent(sent);
        return RV_OK;
    }
    // These errors are temporary. The flag is set before RegisterHandler because the write event
    // is added only when it is set.
    if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) {
        m_waitingOnSend = true;
        RegisterHandler();
        MX_WARNING_TRACE("CTcpTransport::SendData, sendv() failed but ok! err="
                         << err << ", reason=" << strerror(err));
        CountSent(sent);
        if (sent) {
            // Moves past what earlier sendmsg calls already took; otherwise the retry would send
            // those bytes twice.
            inData.AdvancePackageReadPtr(sent);
        }
        return RV_ERROR_PARTIAL_DATA;
    }
    MX_WARNING_TRACE(
        "CTcpTransport::SendData, sendv() failed! err=" << err << ", reason=" << strerror(err));
    // The connection is lost, but the sink is told later, from the timer, and not from inside its
    // own SendData call. Until then the flag turns further sends away.
    m_waitingOnSend = true;
    if (!m_closeTimerArmed) {
        m_closeTimerArmed = true;
        m_closeTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
    }
    return RV_ERROR_NETWORK_SOCKET;
}

RvResult CTcpTransport::SetIntOption(int inLevel, int inOption, void* inArg) {
    if (m_socket.SetOption(inLevel, inOption, inArg, sizeof(int)) == -1) {
        return RV_ERROR_NETWORK_SOCKET;
    }
    return RV_OK;
}

RvResult CTcpTransport::GetIntOption(int inLevel, int inOption, void* outArg) {
    socklen_t len = sizeof(int);
    if (m_socket.GetOption(inLevel, inOption, outArg, &len) == -1) {
        return RV_ERROR_NETWORK_SOCKET;
    }
    return RV_OK;
}

RvResult CTcpTransport::SetOption(unsigned int inCommand, void* inArg) {
    MX_ASSERT_RETURN(inArg, RV_ERROR_INVALID_ARG);
    switch (inCommand) {
        case TP_OPT_TRANSPORT_FD: {
            int hdNew = *static_cast<int*>(inArg);
            // The only value accepted is the invalid handle, which means giving the socket away. A
            // caller that wants the descriptor has to fetch it through GetOption before this.
            MX_ASSERT_RETURN(hdNew == OS_INVALID_HANDLE, RV_ERROR_INVALID_ARG);
            // Handed to someone else: out of the reactor and the load first, then forgotten.
            RemoveHandler();
            UncountLoad();
            if (m_closeTimerArmed) {
                m_closeTimer.Cancel();
                m_closeTimerArmed = false;
            }
            // The descriptor is not closed here. With the handle invalid, later calls of Close_t
            // leave the new owner's socket alone.
            m_socket.SetHandle(OS_INVALID_HANDLE);
            return RV_OK;
        }
        // An address set here with a nonzero port takes precedence over the socket's own remote
        // address in GetOption.
        case TP_OPT_TRANSPORT_PEER_ADDR:
            m_peerAddr = *static_cast<CNetAddress*>(inArg);
            return RV_OK;
        case TP_OPT_TRANSPORT_KEEPALIVE: {
            int on = *static_cast<int*>(inArg) ? 1 : 0;
            return SetIntOption(SOL_SOCKET, SO_KEEPALIVE, &on);
        }
        case TP_OPT_TRANSPORT_RCV_BUF_LEN:
            return SetIntOption(SOL_SOCKET, SO_RCVBUF, inArg);
        case TP_OPT_TRANSPORT_SND_BUF_LEN:
            return SetIntOption(SOL_SOCKET, SO_SNDBUF, inArg);
        case TP_OPT_TRANSPORT_TOS:
            return SetTos2Socket(m_socket, inArg);
        case TP_OPT_BIND_THREAD:
            return BindThread(static_cast<CBindThreadOptParam*>(inArg));
        case TP_OPT_TRANSPORT_QOS:
            return SetQos2Socket(m_socket.GetHandle(), 0);
        case TP_OPT_TRANSPORT_TCP_NODELAY:
            if (SetIntOption(IPPROTO_TCP, TCP_NODELAY, inArg) != RV_OK) {
                MX_ERROR_TRACE("CTcpTransport::SetOption, SetOption(TCP_NODELAY) failed! err="
                               << errno << ", nNoDelay=" << *static_cast<int*>(inArg));
            }
            return RV_OK;
        // Lets the next SendData try the socket at once, without waiting for OnOutput.
        case TP_OPT_TRANSPORT_FORCE_SEND:
            if (m_waitingOnSend) {
                m_waitingOnSend = false;
                MX_INFO_TRACE("CTcpTransport::SetOption, force send");
            }
            return RV_OK;
        case TP_OPT_TRANSPORT_RECV_PAUSE: {
            const bool pause = *static_cast<int*>(inArg) != 0;
            if (pause != m_recvPaused) {
                m_recvPaused = pause;
                UpdateReadInterest();  // level-triggered: waiting bytes are seen at once
            }
            return RV_OK;
        }
        case TP_OPT_TRANSPORT_HALF_CLOSE:
            m_halfClose = *static_cast<int*>(inArg) != 0;
            if (!m_halfClose && m_peerFinished && !m_closeTimerArmed &&
                m_socket.GetHandle() != OS_INVALID_HANDLE) {
                // Turned off after the peer's end came: for the new holder that end is the
                // disconnect it would have heard.
                m_closeTimerArmed = true;
                // Goes through the timer, so the holder hears OnDisconnect after this call has
                // returned and not during it.
                m_closeTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
            }
            return RV_OK;
        case TP_OPT_TRANSPORT_RCVLOWAT:
            if (SetIntOption(SOL_SOCKET, SO_RCVLOWAT, inArg) != RV_OK) {
                MX_ERROR_TRACE("CTcpTransport::SetOption, SetOption(SO_RCVLOWAT) failed! err="
                               << errno << ", nNoDelay=" << *static_cast<int*>(inArg));
            }
            return RV_OK;
        default:
            MX_WARNING_TRACE("CTcpTransport::SetOption, unknown command=" << inCommand
                                                                          << " arg=" << inArg);
            return RV_ERROR_INVALID_ARG;
    }
}

// Counts the load on the target and, if that is another thread, moves the transport there. Only a
// real move takes the messages and the event out of inParam; on every earlier return they stay
// with the caller.
RvResult CTcpTransport::BindThread(CBindThreadOptParam* inParam) {
    CLockObjT<CRecursiveMutexWrapper> guard(&m_bindMutex);
    // An armed close timer means that the connection is already on its way out, so it is not moved
    // any more.
    if (m_socket.GetHandle() == OS_INVALID_HANDLE || m_closeTimerArmed) {
        MX_WARNING_TRACE("CTcpTransport::SetOption, TP_OPT_BIND_THREAD, invalid fd!");
        return RV_ERROR_INVALID_OPERATION;
    }
    CThreadWrapper* target = inParam->m_thread;
    bool sameThread = IsThreadEqual(target->GetId(), m_threadId);
    if (m_loadCounted && sameThread) {
        return RV_OK;
    }
    // The new load is counted before the old one is given back, so a refusal leaves the transport
    // on its thread with its old accounting intact.
    RvResult rv = LoadBalancer()->IncreaseThreadLoad(target->GetId(), inParam->m_lbStrategy,
                                                     inParam->m_groupId, false);
    if (rv != RV_OK) {
        MX_ERROR_TRACE(
            "CTcpTransport::SetOption, TP_OPT_BIND_THREAD, IncreaseThreadLoad failed! threadid="
            << static_cast<const void*>(reinterpret_cast<void*>(target->GetId())));
        return rv;
    }
    UncountLoad();
    m_loadCounted = true;
    m_strategy = inParam->m_lbStrategy;
    m_groupId = inParam->m_groupId;
    if (sameThread) {
        return RV_OK;
    }
    // The old reactor must let go before m_thread changes, because the handler is removed through
    // m_thread.
    RemoveHandler();
    // The poll follows the transport: cancelled here, re-armed on the new thread.
    m_pollTimer.Reset();
    m_thread = target;
    m_threadId = target->GetId();
    // The buffer belongs to the thread and is shared by what it serves, so keeping the old one
    // would let two threads write to the same memory.
    m_recvBuffer = GetNetThreadRecvBuffer(target);
    // Posted last: the target may run the message at once and then needs the new thread, id and
    // buffer in place. The message holds a reference that keeps the transport alive on the way.
    return target->GetMsgQueue()->Post(new COnBindThreadMsg(this, *inParam), IMsgQueue::MP_NORMAL);
}

// Second half of a move, on the new thread. The pause, peer-end and send-wait flags came along, so
// RegisterHandler restores the same interest, including a pending write wait. If the transport was
// closed or handed over in between, nothing is registered or armed.
void CTcpTransport::OnBoundToThread() {
    if (m_socket.GetHandle() == OS_INVALID_HANDLE || !m_thread) {
        return;
    }
    RegisterHandler();
    m_pollTimer.Schedule(this, CTimeValueWrapper(0, kPollIntervalUs), 0);
}

RvResult CTcpTransport::GetOption(unsigned int inCommand, void* outArg) {
    MX_ASSERT_RETURN(outArg, RV_ERROR_INVALID_ARG);
    switch (inCommand) {
        case TP_OPT_TRANSPORT_FIO_NREAD:
            if (m_socket.Control(FIONREAD, outArg) == -1) {
                MX_WARNING_TRACE(
                    "CTcpTransport::GetOption, (TP_OPT_TRANSPORT_FIO_NREAD) failed! err=" << errno);
                return RV_ERROR_NETWORK_SOCKET;
            }
            return RV_OK;
        case TP_OPT_TRANSPORT_FD:
            *static_cast<int*>(outArg) = m_socket.GetHandle();
            return RV_OK;
        case TP_OPT_TRANSPORT_LOCAL_ADDR:
            if (m_socket.GetLocalAddr(*static_cast<CNetAddress*>(outArg)) == -1) {
                MX_WARNING_TRACE(
                    "CTcpTransport::GetOption, (TP_OPT_TRANSPORT_LOCAL_ADDR) failed! err="
                    << errno);
                return RV_ERROR_NETWORK_SOCKET;
            }
            return RV_OK;
        case TP_OPT_TRANSPORT_PEER_ADDR:
            if (m_peerAddr.GetPort() != 0) {
                *static_cast<CNetAddress*>(outArg) = m_peerAddr;
                return RV_OK;
            }
            if (m_socket.GetRemoteAddr(*static_cast<CNetAddress*>(outArg)) == -1) {
                MX_WARNING_TRACE(
                    "CTcpTransport::GetOption, (TP_OPT_TRANSPORT_PEER_ADDR) failed! err=" << errno);
                return RV_ERROR_NETWORK_SOCKET;
            }
            return RV_OK;
        case TP_OPT_TRANSPORT_SOCK_ALIVE: {
            bool& alive = *static_cast<bool*>(outArg);
            if (m_socket.GetHandle() == OS_INVALID_HANDLE) {
                alive = false;
                return RV_ERROR_INVALID_OPERATION;
            }
            char byte;
            ssize_t n;
            do {
                // Peeks at one byte without consuming it or blocking. Waiting data or an empty but
                // open socket counts as alive; the peer's end (0) or another error does not. The
                // answer is in outArg, and RV_OK only says that the check was made.
                n = recv(m_socket.GetHandle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            } while (n < 0 && errno == EINTR);
            alive = n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            return RV_OK;
        }
        case TP_OPT_TRANSPORT_TYPE:
            *static_cast<int*>(outArg) = TP_TRANSPORT_TYPE_TCP;
            return RV_OK;
        case TP_OPT_TRANSPORT_RCV_BUF_LEN:
            return GetIntOption(SOL_SOCKET, SO_RCVBUF, outArg);
        case TP_OPT_TRANSPORT_SND_BUF_LEN:
            return GetIntOption(SOL_SOCKET, SO_SNDBUF, outArg);
        // A detached transport reports a default thread id.
        case TP_OPT_BIND_THREAD:
            *static_cast<pthread_t*>(outArg) = m_thread ? m_thread->GetId() : pthread_t();
            return RV_OK;
        case TP_OPT_TRANSPORT_LB_STRATEGY:
            *static_cast<int*>(outArg) = 0;
            return RV_OK;
        // Asking is not free of effects: once the window is older than 1 s, the query closes it
        // and starts another.
        case TP_OPT_TRANSPORT_RECV_RATE:
            *static_cast<int*>(outArg) = GetRecvRate();
            return RV_OK;
        case TP_OPT_TRANSPORT_SEND_RATE:
            *static_cast<int*>(outArg) = GetSendRate();
            return RV_OK;
        default:
            MX_WARNING_TRACE("CTcpTransport::GetOption, unknown command=" << inCommand
                                                                          << " arg=" << outArg);
            return RV_ERROR_INVALID_ARG;
    }
}
