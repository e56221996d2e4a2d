/*
 * Lets many peers share one UDP socket. A port owns a socket on one network thread and keeps a
 * transport for each pair of peer and local address, while the manager maps local addresses to
 * ports under its lock. OnInput reads datagrams, matches each to a transport or accepts a new one,
 * and Deliver passes them to the thread that transport is bound to. Sends go the other way and are
 * posted to the port's thread when the transport lives elsewhere. Opening, connecting and
 * listening must happen on the port's own thread.
 */
#include "net/transport/udpport.h"

#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <vector>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "net/socket/netinternal.h"

namespace {

// Asked for in each direction: 0x40000 is 262144 bytes, or 256 KiB.
constexpr int kUdpSocketBufferBytes = 0x40000;
constexpr int kMaxIov = 64;

CNetworkThreadManager* LoadBalancer() {
    return CSingletonT<CNetworkThreadManager>::Instance();
}

bool OnThread(CThreadWrapper* inThread) {
    return inThread && IsEqualCurrentThread(inThread->GetId());
}

}  // namespace

// ---- messages ----

class CUdpTransport::CUdpSendData : public IMsg {
public:
    CUdpSendData(CUdpTransport* inTransport, CDataPackage* inData)
        : m_transport(inTransport), m_data(inData) {}
    ~CUdpSendData() override { m_data->DestroyPackage(); }
    // Runs on the port's thread, where SendData_i looks at the port afresh, as it may have been
    // closed since the post. A datagram that the socket refuses goes away with this message.
    RvResult OnMsgHandled() override { return m_transport->SendData_i(*m_data); }

private:
    CSmartPointer<CUdpTransport> m_transport;
    CDataPackage* m_data;
};

class CUdpTransport::CUdpRecvData : public IMsg {
public:
    CUdpRecvData(CUdpTransport* inTransport, CDataPackage* inData, const CNetAddress& inSource)
        : m_transport(inTransport), m_data(inData), m_source(inSource) {}
    ~CUdpRecvData() override { m_data->DestroyPackage(); }
    RvResult OnMsgHandled() override {
        m_transport->OnRecvData(*m_data);
        return RV_OK;
    }

private:
    CSmartPointer<CUdpTransport> m_transport;
    CDataPackage* m_data;
    CNetAddress m_source;
};

// Finds the port again on its own thread: its count is not shared across threads.
class CUdpTransport::CUdpPortClose : public IMsg {
public:
    CUdpPortClose(CUdpTransport* inTransport, CUdpPort* inPort)
        : m_transport(inTransport), m_port(inPort) {}
    RvResult OnMsgHandled() override {
        CSmartPointer<CUdpPort> port = CUdpPortManager::Instance()->FindPort(m_port);
        if (port.Get()) {
            port->RemoveTransport(m_transport->GetPeerAddr());
        }
        return RV_OK;
    }

private:
    CSmartPointer<CUdpTransport> m_transport;
    CUdpPort* m_port;  // compared only, never followed, until found in the manager
};

namespace {

// Disconnects an accepted transport on its own thread, where a placement moved it.
class CUdpTransportDisconnect : public IMsg {
public:
    explicit CUdpTransportDisconnect(CUdpTransport* inTransport) : m_transport(inTransport) {}
    RvResult OnMsgHandled() override {
        m_transport->Disconnect(0);
        return RV_OK;
    }

private:
    CSmartPointer<CUdpTransport> m_transport;
};

}  // namespace

// ---- CUdpTransport ----

CUdpTransport::CUdpTransport(CUdpPort* inPort, const CNetAddress& inPeer, unsigned char inAccepted,
                             CThreadWrapper* inThread)
    : m_port(inPort),
      m_portThread(inPort ? inPort->GetNetworkThread() : nullptr),
      m_thread(inThread),
      m_peerAddr(inPeer),
      m_accepted(inAccepted != 0) {}

CUdpTransport::~CUdpTransport() {
    if (m_closeTimerArmed) {
        m_closeTimer.Cancel();
    }
    Close_t(0);
}

int CUdpTransport::SocketHandle() const {
    CUdpPort* port = m_port.load();
    return port ? port->GetHandle() : OS_INVALID_HANDLE;
}

// The test is on the thread the transport is bound to, not on the calling one, so callers are
// expected to be on that thread.
RvResult CUdpTransport::SendData(CDataPackage& inData) {
    if (m_thread.load() == m_portThread) {
        return SendData_i(inData);
    }
    // Off the port's thread the port is not followed: it may be closing there. Its thread
    // checks it again before sending.
    if (!m_port.load() || !m_portThread) {
        MX_WARNING_TRACE("CUdpTransport::SendData, socket is invalid. port=null");
        return RV_ERROR_NOT_AVAILABLE;
    }
    // The caller keeps its package, so the message gets a duplicate. What comes back is the result
    // of the post; a failure of the send itself stays on the port's thread.
    return m_portThread->GetMsgQueue()->Post(new CUdpSendData(this, inData.DuplicatePackage()),
                                             IMsgQueue::MP_NORMAL);
}

// Sends the whole package as one datagram. RV_ERROR_PARTIAL_DATA means that the socket had no room
// and nothing was sent; any other socket error also starts the close of the transport.
RvResult CUdpTransport::SendData_i(CDataPackage& inData) {
    CUdpPort* port = m_port.load();
    if (!port || port->GetHandle() == OS_INVALID_HANDLE) {
        MX_WARNING_TRACE(
            "CUdpTransport::SendData, socket is invalid. port=" << static_cast<const void*>(port));
        return RV_ERROR_NOT_AVAILABLE;
    }
    iovec iov[kMaxIov];
    uint32_t total = 0;
    CDataPackage* rest = nullptr;
    uint32_t count = inData.FillIov(iov, kMaxIov, &total, &rest);
    // Lives outside the branch because iov[0] points into it until sendmsg is done. A package of
    // 70 blocks fills 64 entries and leaves a rest, so it is flattened and count drops from 64 to
    // 1.
    std::vector<char> flat;
    if (rest) {
        // More blocks than one gather holds: one datagram still, so flattened.
        std::string all = inData.FlattenPackage();
        flat.assign(all.begin(), all.end());
        iov[0].iov_base = flat.data();
        iov[0].iov_len = flat.size();
        count = 1;
        total = static_cast<uint32_t>(flat.size());
    }
    msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    if (!port->IsConnectedSocket()) {
        msg.msg_name = const_cast<sockaddr_in*>(m_peerAddr.GetPtr());
        msg.msg_namelen = CNetAddress::GetSize();
    }
    ssize_t n;
    do {
        n = sendmsg(port->GetHandle(), &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        int err = errno;
        // Nothing is queued here, and the port watches for reading only, so no write event follows
        // to try again.
        if (err == EAGAIN || err == EWOULDBLOCK) {
            return RV_ERROR_PARTIAL_DATA;
        }
        // The close is put off to the timer, so that OnClose does not run inside the caller's
        // send. The flag keeps further failing sends from arming the timer twice.
        if (!m_closeTimerArmed) {
            m_closeTimerArmed = true;
            m_closeTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
        }
        MX_WARNING_TRACE("CUdpTransport::SendData, SendVTo() failed! fillLen="
                         << 0 << " iovNum=" << 0 << " addr=" << m_peerAddr.GetHostText()
                         << " port=" << m_peerAddr.GetPort() << " errno=" << err
                         << ",reason=" << strerror(err));
        return RV_ERROR_NETWORK_SOCKET;
    }
    CountSent(total);
    return RV_OK;
}

// The length is taken first, as the sink may consume the package while it reads. Without a sink
// the datagram is dropped but still counted.
void CUdpTransport::OnRecvData(CDataPackage& inData) {
    uint32_t len = inData.GetPackageLength();
    if (m_sink) {
        m_sink->OnReceive(inData, this);
    }
    CountReceived(len);
}

void CUdpTransport::OnTimer(CTimerWrapper*) {
    m_closeTimerArmed = false;
    OnClose(SocketHandle(), IEventHandler::CLOSE_MASK);
}

// The exchange lets a single caller through, so the load is given back once and the port is told
// once. Later calls, such as the destructor's, find null.
RvResult CUdpTransport::Close_t(int) {
    CUdpPort* port = m_port.exchange(nullptr);
    if (!port) {
        return RV_OK;
    }
    if (m_loadCounted) {
        LoadBalancer()->DecreaseThreadLoad(m_countedThreadId, m_strategy, m_groupId, true, false);
        m_loadCounted = false;
    }
    if (OnThread(m_portThread)) {
        // This drops the reference held by the port's map, which may be the last one, so no member
        // is touched afterwards.
        port->RemoveTransport(m_peerAddr);
        return RV_OK;
    }
    // Posted: two network threads closing each other's transports must not wait on each other.
    IMsgQueue* queue = m_portThread ? m_portThread->GetMsgQueue() : nullptr;
    // The message holds the transport, whose peer address is the key for the removal. With no
    // queue left, the removal is skipped and the result is still RV_OK.
    if (queue) {
        queue->Post(new CUdpPortClose(this, port), IMsgQueue::MP_NORMAL);
    }
    return RV_OK;
}

RvResult CUdpTransport::SetOption(unsigned int inCommand, void* inArg) {
    if (!m_port.load()) {
        return RV_ERROR_NETWORK_PORT_CLOSED;
    }
    MX_ASSERT_RETURN(inArg, RV_ERROR_INVALID_ARG);
    CUdpPort* port = m_port.load();
    switch (inCommand) {
        case TP_OPT_TRANSPORT_RCV_BUF_LEN:
        case TP_OPT_TRANSPORT_SND_BUF_LEN: {
            bool rcv = inCommand == TP_OPT_TRANSPORT_RCV_BUF_LEN;
            CSocketWrapper sock;
            // The handle is only lent to the wrapper and taken out again before the wrapper goes,
            // on the failure path too, so the port remains its owner.
            sock.SetHandle(port->GetHandle());
            int rc = sock.SetOption(SOL_SOCKET, rcv ? SO_RCVBUF : SO_SNDBUF, inArg, sizeof(int));
            sock.SetHandle(OS_INVALID_HANDLE);
            if (rc == -1) {
                MX_ERROR_TRACE("CUdpTransport::SetOption, SetOption("
                               << (rcv ? "SO_RCVBUF" : "SO_SNDBUF") << ") failed! err=" << errno);
                return RV_ERROR_NETWORK_SOCKET;
            }
            return RV_OK;
        }
        case TP_OPT_TRANSPORT_TOS: {
            CSocketWrapper sock;
            sock.SetHandle(port->GetHandle());
            RvResult rv = SetTos2Socket(sock, inArg);
            sock.SetHandle(OS_INVALID_HANDLE);
            return rv;
        }
        case TP_OPT_BIND_THREAD:
            return BindThread(static_cast<CBindThreadOptParam*>(inArg));
        default:
            MX_WARNING_TRACE("CUdpTransport::SetOption, unknow inCommand=" << inCommand
                                                                           << " inArg=" << inArg);
            return RV_ERROR_INVALID_ARG;
    }
}

// Moves the transport to another thread and keeps the thread loads in step. A transport not
// counted yet and bound to the thread it is already on is just counted; one that goes from thread
// A to B adds to B, takes from A if it was counted there, and then posts to B.
RvResult CUdpTransport::BindThread(CBindThreadOptParam* inParam) {
    if (m_closeTimerArmed) {
        MX_WARNING_TRACE("CUdpTransport::SetOption, TP_OPT_BIND_THREAD, invalid fd!");
        return RV_ERROR_INVALID_OPERATION;
    }
    CThreadWrapper* target = inParam->m_thread;
    if (m_loadCounted && target == m_thread.load()) {
        return RV_OK;
    }
    // Counted on the target first: if that is refused, the transport still has its old thread and
    // its old count.
    RvResult rv = LoadBalancer()->IncreaseThreadLoad(target->GetId(), inParam->m_lbStrategy,
                                                     inParam->m_groupId, false);
    if (rv != RV_OK) {
        MX_ERROR_TRACE(
            "CUdpTransport::SetOption, TP_OPT_BIND_THREAD, IncreaseThreadLoad failed! threadid="
            << static_cast<const void*>(reinterpret_cast<void*>(target->GetId())));
        return rv;
    }
    if (m_loadCounted) {
        LoadBalancer()->DecreaseThreadLoad(m_countedThreadId, m_strategy, m_groupId, false, false);
    }
    m_loadCounted = true;
    m_countedThreadId = target->GetId();
    m_strategy = inParam->m_lbStrategy;
    m_groupId = inParam->m_groupId;
    if (target == m_thread.load()) {
        return RV_OK;
    }
    // The port stays where it is: sends cross to it, datagrams cross back.
    m_thread = target;
    return target->GetMsgQueue()->Post(new COnBindThreadMsg(this, *inParam), IMsgQueue::MP_NORMAL);
}

RvResult CUdpTransport::GetOption(unsigned int inCommand, void* outArg) {
    CUdpPort* port = m_port.load();
    if (!port) {
        return RV_ERROR_NETWORK_PORT_CLOSED;
    }
    MX_ASSERT_RETURN(outArg, RV_ERROR_INVALID_ARG);
    switch (inCommand) {
        case TP_OPT_TRANSPORT_FIO_NREAD:
            // Asks about the shared socket, so the waiting bytes may come from another peer.
            if (ioctl(port->GetHandle(), FIONREAD, outArg) == -1) {
                MX_WARNING_TRACE(
                    "CUdpTransport::GetOption, (TP_OPT_TRANSPORT_FIO_NREAD) failed! err=" << errno);
                return RV_ERROR_NETWORK_SOCKET;
            }
            return RV_OK;
        case TP_OPT_TRANSPORT_FD:
            *static_cast<int*>(outArg) = port->GetHandle();
            return RV_OK;
        case TP_OPT_TRANSPORT_LOCAL_ADDR:
            *static_cast<CNetAddress*>(outArg) = port->GetLocalAddr();
            return RV_OK;
        case TP_OPT_TRANSPORT_PEER_ADDR:
            *static_cast<CNetAddress*>(outArg) = m_peerAddr;
            return RV_OK;
        case TP_OPT_TRANSPORT_SOCK_ALIVE: {
            bool open = port->GetHandle() != OS_INVALID_HANDLE;
            *static_cast<bool*>(outArg) = open;
            return open ? RV_OK : RV_ERROR_NOT_AVAILABLE;
        }
        case TP_OPT_TRANSPORT_TYPE:
            *static_cast<int*>(outArg) = TP_TRANSPORT_TYPE_UDP;
            return RV_OK;
        case TP_OPT_TRANSPORT_RCV_BUF_LEN:
        case TP_OPT_TRANSPORT_SND_BUF_LEN: {
            bool rcv = inCommand == TP_OPT_TRANSPORT_RCV_BUF_LEN;
            socklen_t len = sizeof(int);
            // On Linux the kernel reports twice the size that was set, so a granted 262144 reads
            // back as 524288.
            if (getsockopt(port->GetHandle(), SOL_SOCKET, rcv ? SO_RCVBUF : SO_SNDBUF, outArg,
                           &len) == -1) {
                MX_ERROR_TRACE("CUdpTransport::GetOption, GetOption("
                               << (rcv ? "SO_RCVBUF" : "SO_SNDBUF")
                               << ") failed! fd=" << port->GetHandle() << " err=" << errno);
                return RV_ERROR_NETWORK_SOCKET;
            }
            return RV_OK;
        }
        case TP_OPT_BIND_THREAD:
            *static_cast<pthread_t*>(outArg) = port->GetNetworkThread()->GetId();
            return RV_OK;
        case TP_OPT_TRANSPORT_RECV_RATE:
            *static_cast<int*>(outArg) = GetRecvRate();
            return RV_OK;
        case TP_OPT_TRANSPORT_SEND_RATE:
            *static_cast<int*>(outArg) = GetSendRate();
            return RV_OK;
        default:
            MX_WARNING_TRACE("CUdpTransport::GetOption,unknow inCommand=" << inCommand
                                                                          << " outArg=" << outArg);
            return RV_ERROR_INVALID_ARG;
    }
}

// ---- CUdpPort ----

CUdpPort::CUdpPort() : m_networkThread(CThreadManager::Instance()->GetCurrentThread()) {
    MX_INFO_TRACE("CUdpPort::CUdpPort");
    MX_ASSERT(m_networkThread && m_networkThread->GetType() == CThreadManager::TT_NETWORK);
    m_recvBuffer = GetNetThreadRecvBuffer(m_networkThread);
}

CUdpPort::~CUdpPort() {
    MX_INFO_TRACE("CUdpPort::~CUdpPort");
    Close();
}

// Binds the socket, connects it in one case, reads its address back and registers for input. A
// failure after the bind closes the socket again, so the port counts as unopened and Open can be
// called anew.
RvResult CUdpPort::Open(const CNetAddress& inLocal, const CNetAddress* inPeer) {
    CUdpSocket udp;
    if (udp.Open(inLocal) == -1) {
        MX_ERROR_TRACE("CUdpPort::Open, socket Open failed! addr="
                       << inLocal.GetWholeAddress(0, 80) << " port=" << inLocal.GetPort()
                       << " ip value=" << inLocal.GetIpNetOrder() << " err=" << errno);
        return RV_ERROR_NETWORK_SOCKET;
    }
    m_socket.SetHandle(udp.GetHandle());
    RvResult rv = RV_OK;
    // With local IP 0 the connect makes the kernel choose the local IP for this peer, and the
    // socket then takes datagrams from that peer alone. A port with a specific local IP stays open
    // to many peers.
    if (inPeer && inLocal.GetIpNetOrder() == 0) {
        if (::connect(m_socket.GetHandle(), reinterpret_cast<const sockaddr*>(inPeer->GetPtr()),
                      CNetAddress::GetSize()) == -1) {
            MX_ERROR_TRACE("CUdpPort::Open, socket connect failed! err=" << errno);
            rv = RV_ERROR_NETWORK_SOCKET;
        } else {
            m_connectedSocket = true;
        }
    }
    // Read back after bind and connect, since a requested port of 0 has now become a real one.
    // This address is half of each key in m_transports.
    if (rv == RV_OK && m_socket.GetLocalAddr(m_localAddr) == -1) {
        MX_ERROR_TRACE("CUdpPort::Open, GetLocalAddr failed! err=" << errno);
        rv = RV_ERROR_NETWORK_SOCKET;
    }
    if (rv == RV_OK) {
        m_socket.Enable(CIPCSap::NON_BLOCK);
        int size = kUdpSocketBufferBytes;
        int nOption = m_socket.SetOption(SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        nOption |= m_socket.SetOption(SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        MX_ASSERT(nOption == 0);
        // Read interest only: a UDP socket is always writable and would spin the select loop.
        rv = m_networkThread->GetReactor()->RegisterHandler(this, IEventHandler::READ_MASK);
        if (rv == RV_ERROR_FOUND) {
            rv = RV_OK;
        }
        if (rv != RV_OK) {
            MX_WARNING_TRACE("CUdpPort::Open, RegisterHandler failed! rv=" << rv);
        }
    }
    if (rv != RV_OK) {
        m_socket.Close();
        m_connectedSocket = false;
        return rv;
    }
    MX_INFO_TRACE("CUdpPort::Open, fd=" << m_socket.GetHandle()
                                        << " ip=" << m_localAddr.GetIpDisplayName()
                                        << " port=" << m_localAddr.GetPort());
    return RV_OK;
}

// Also takes a port that Connect opened earlier: its socket is kept and inLocal is not bound
// again. A port has one acceptor at a time, and a failed open leaves none behind.
RvResult CUdpPort::StartListen(IAcceptor* inAcceptor, IAcceptorConnectorSink* inSink,
                               const CNetAddress& inLocal) {
    MX_ASSERT(OnThread(m_networkThread));
    if (m_acceptor) {
        MX_WARNING_TRACE(
            "CUdpPort::StartListen, already listen! address=" << inLocal.GetWholeAddress(0, 80));
        return RV_ERROR_ALREADY_INITIALIZED;
    }
    if (m_socket.GetHandle() == OS_INVALID_HANDLE) {
        RvResult rv = Open(inLocal, nullptr);
        if (rv != RV_OK) {
            return rv;
        }
    }
    m_acceptor = inAcceptor;
    m_sink = inSink;
    MX_INFO_TRACE("CUdpPort::StartListen, ip="
                  << inLocal.GetHostText() << " port=" << inLocal.GetPort()
                  << " sink=" << static_cast<const void*>(inSink) << " fd=" << m_socket.GetHandle()
                  << ", ipvalue=" << inLocal.GetIpNetOrder());
    return RV_OK;
}

// Disconnects the accepted transports and leaves the connected ones alone, which then keep the
// port in use.
RvResult CUdpPort::StopListen() {
    MX_ASSERT(OnThread(m_networkThread));
    MX_INFO_TRACE("CUdpPort::StopListen, m_acceptor=" << static_cast<const void*>(m_acceptor));
    if (!m_acceptor) {
        return RV_OK;
    }
    CSmartPointer<CUdpPort> keep(this);
    // A copy, because a disconnect can erase its entry from m_transports during the loop. The
    // references also keep each transport alive until its turn.
    std::vector<CSmartPointer<CUdpTransport>> accepted;
    for (auto& entry : m_transports) {
        if (entry.second->IsAccepted()) {
            accepted.push_back(entry.second);
        }
    }
    // From here on OnInput ignores unknown peers, so no transport is accepted while the others go.
    m_acceptor = nullptr;
    m_sink = nullptr;
    for (auto& transport : accepted) {
        // A transport that BindThread moved is disconnected on its own thread; one that lives
        // here, or whose thread has no queue, is disconnected directly.
        CThreadWrapper* thread = transport->GetThread();
        IMsgQueue* queue = thread && thread != m_networkThread ? thread->GetMsgQueue() : nullptr;
        if (queue) {
            IMsg* msg = new CUdpTransportDisconnect(transport.Get());
            if (RV_SUCCEEDED(queue->Post(msg, IMsgQueue::MP_NORMAL))) {
                continue;
            }
            msg->OnDestory();
        }
        transport->Disconnect(0);
    }
    if (m_transports.empty()) {
        MX_INFO_TRACE("CUdpPort::StopListen, transport empty.");
        RemoveFromManager();
    }
    return RV_OK;
}

// The first call opens the socket and later ones share it. outTransport is a plain pointer that
// stays good while the port's map holds the transport, so the caller needs its own reference to
// keep it longer.
RvResult CUdpPort::Connect(const CNetAddress& inPeer, const CNetAddress* inLocal,
                           CUdpTransport*& outTransport) {
    MX_ASSERT(OnThread(m_networkThread));
    if (m_socket.GetHandle() == OS_INVALID_HANDLE) {
        RvResult rv = Open(inLocal ? *inLocal : CNetAddress::s_NullNetAddress, &inPeer);
        if (rv != RV_OK) {
            return rv;
        }
    }
    // Built after the open, as m_localAddr is not known before. The same peer twice on one port is
    // refused, since an incoming datagram could not be told apart between two transports.
    CUdpAddrPair pair(inPeer, m_localAddr);
    if (m_transports.count(pair)) {
        MX_WARNING_TRACE("CUdpPort::Connect, transport found!");
        return RV_ERROR_FOUND;
    }
    CUdpTransport* transport = new CUdpTransport(this, inPeer, 0, m_networkThread);
    m_transports[pair] = transport;
    outTransport = transport;
    MX_INFO_TRACE("CUdpPort::Connect, connect() successful. localip="
                  << m_localAddr.GetIpDisplayName() << " port=" << m_localAddr.GetPort()
                  << " peerip=" << inPeer.GetIpDisplayName() << " port=" << inPeer.GetPort()
                  << " fd=" << m_socket.GetHandle());
    return RV_OK;
}

// Takes the transport out of the map and, when neither a transport nor an acceptor is left, the
// port out of the manager. The local keep holds the port until the method ends, as the manager may
// have had the last reference.
void CUdpPort::RemoveTransport(const CNetAddress& inPeer) {
    CSmartPointer<CUdpPort> keep(this);
    auto it = m_transports.find(CUdpAddrPair(inPeer, m_localAddr));
    if (it != m_transports.end()) {
        CSmartPointer<CUdpTransport> transport = it->second;
        m_transports.erase(it);
        transport->DetachFromPort();
    }
    if (!m_acceptor && m_transports.empty()) {
        MX_INFO_TRACE("CUdpPort::RemoveTransport, transport & acceptor empty.");
        RemoveFromManager();
    }
}

void CUdpPort::RemoveFromManager() {
    CUdpPortManager::Instance()->RemovePort(this);
}

// The handler leaves the reactor while the handle is still open, since a closed number can be
// reused at once by another socket. Transports may outlive the port and have a plain pointer to
// it, so each is detached.
void CUdpPort::Close() {
    m_acceptor = nullptr;
    m_sink = nullptr;
    if (m_socket.GetHandle() != OS_INVALID_HANDLE) {
        m_networkThread->GetReactor()->RemoveHandler(this, IEventHandler::EVENTS_MASK);
        m_socket.Close();
    }
    for (auto& entry : m_transports) {
        entry.second->DetachFromPort();
    }
    m_transports.clear();
}

int CUdpPort::OnClose(int inFd, IEventHandler::MASK inMask) {
    MX_INFO_TRACE("CUdpPort::OnClose, fd=" << inFd << " inMask=" << inMask);
    CSmartPointer<CUdpPort> keep(this);
    // Copied first, because closing a transport can erase it from m_transports.
    std::vector<CSmartPointer<CUdpTransport>> all;
    for (auto& entry : m_transports) {
        all.push_back(entry.second);
    }
    for (auto& transport : all) {
        transport->OnClose(inFd, inMask);
    }
    return 0;
}

// The package wraps the receive buffer, which the next recvfrom overwrites, so a sink on this
// thread must be done with the bytes when OnReceive returns.
void CUdpPort::Deliver(CUdpTransport* inTransport, uint32_t inLen, const CNetAddress& inSource) {
    CDataPackage data(inLen, m_recvBuffer, CDataPackage::DONT_DELETE | CDataPackage::WRITE_LOCKED,
                      inLen);
    CThreadWrapper* thread = inTransport->GetThread();
    if (thread == m_networkThread) {
        inTransport->OnRecvData(data);
        return;
    }
    IMsgQueue* queue = thread ? thread->GetMsgQueue() : nullptr;
    if (queue) {
        // The duplicate belongs to the message, while data itself ends with this method. If the
        // thread has no queue, the datagram is dropped.
        queue->Post(new CUdpTransport::CUdpRecvData(inTransport, data.DuplicatePackage(), inSource),
                    IMsgQueue::MP_NORMAL);
    }
}

// Reads until the socket would block, so one event can bring many datagrams. Callbacks may close
// the port in between: keep holds the object, and the loop condition notices the closed socket.
int CUdpPort::OnInput(int) {
    CSmartPointer<CUdpPort> keep(this);
    CNetAddress source;
    ssize_t n = 0;
    int err = 0;
    while (m_socket.GetHandle() != OS_INVALID_HANDLE) {
        // Reset on each pass, because recvfrom overwrites it with the length of the address.
        socklen_t len = CNetAddress::GetSize();
        n = recvfrom(m_socket.GetHandle(), m_recvBuffer, kNetRecvBufferSize, 0,
                     reinterpret_cast<sockaddr*>(source.GetWritablePtr()), &len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            err = errno;
            break;
        }
        // An empty datagram is still a datagram.
        CUdpAddrPair pair(source, m_localAddr);
        auto it = m_transports.find(pair);
        // A reference of its own, since a callback may remove the transport from the map before
        // Deliver is done.
        CSmartPointer<CUdpTransport> transport;
        if (it != m_transports.end()) {
            transport = it->second;
        } else if (m_acceptor && m_sink) {
            transport = new CUdpTransport(this, source, 1, m_networkThread);
            m_transports[pair] = transport;
            MX_INFO_TRACE("CUdpPort::OnInput, src_ip="
                          << source.GetIpDisplayName() << " src_port=" << source.GetPort()
                          << " dst_ip=" << m_localAddr.GetIpDisplayName()
                          << " dst_port=" << m_localAddr.GetPort());
            // Comes before Deliver so that the user can set a sink or bind a thread first; the
            // datagram that created the transport then goes there.
            m_sink->OnConnectIndication(RV_OK, transport.Get(), m_acceptor);
        } else {
            continue;  // an unknown peer on a port that does not listen
        }
        Deliver(transport.Get(), static_cast<uint32_t>(n), source);
    }
    if (err && err != EAGAIN && err != EWOULDBLOCK) {
        MX_WARNING_TRACE("CUdpPort::OnInput, RecvFrom() failed! ip="
                         << source.GetIpDisplayName() << " port=" << source.GetPort()
                         << " nRecv=" << -1 << " err=" << err);
        auto it = m_transports.find(CUdpAddrPair(source, m_localAddr));
        if (it != m_transports.end()) {
            CSmartPointer<CUdpTransport> transport = it->second;
            transport->OnClose(m_socket.GetHandle(), IEventHandler::READ_MASK);
        }
    }
    return 0;
}

// ---- CUdpPortManager ----

CUdpPortManager* CUdpPortManager::Instance() {
    return CSingletonT<CUdpPortManager>::Instance();
}

// Returns a counted pointer taken under the lock, so the port outlives a later RemovePort; it is
// empty when the address is unknown.
CSmartPointer<CUdpPort> CUdpPortManager::FindPort(const CNetAddress& inLocal) {
    CLockObjT<CRecursiveMutexWrapper> guard(&m_mutex);
    auto it = m_ports.find(inLocal);
    return it != m_ports.end() ? it->second : CSmartPointer<CUdpPort>();
}

RvResult CUdpPortManager::StartListen(IAcceptor* inAcceptor, IAcceptorConnectorSink* inSink,
                                      const CNetAddress& inLocal) {
    CLockObjT<CRecursiveMutexWrapper> guard(&m_mutex);
    auto it = m_ports.find(inLocal);
    if (it != m_ports.end()) {
        return it->second->StartListen(inAcceptor, inSink, inLocal);
    }
    CSmartPointer<CUdpPort> port(new CUdpPort());
    RvResult rv = port->StartListen(inAcceptor, inSink, inLocal);
    if (rv == RV_OK) {
        // Entered only after a successful listen, and under the address as asked for, which is the
        // one StopListen looks up.
        m_ports[inLocal] = port;
    }
    return rv;
}

// FindPort releases the lock before the port stops, so transports are disconnected without it. An
// unknown address is no error.
RvResult CUdpPortManager::StopListen(const CNetAddress& inLocal) {
    CSmartPointer<CUdpPort> port = FindPort(inLocal);
    if (port.Get()) {
        port->StopListen();
    }
    return RV_OK;
}

RvResult CUdpPortManager::Connect(const CNetAddress& inPeer, const CNetAddress* inLocal,
                                  CUdpTransport*& outTransport) {
    if (inLocal) {
        CSmartPointer<CUdpPort> port = FindPort(*inLocal);
        if (port.Get()) {
            return port->Connect(inPeer, inLocal, outTransport);
        }
    }
    // Without a local address, or when no port has it, the transport gets a socket of its own. If
    // the connect fails, this pointer is the only holder and the port closes its socket on return.
    CSmartPointer<CUdpPort> port(new CUdpPort());
    RvResult rv = port->Connect(inPeer, inLocal, outTransport);
    if (rv == RV_OK) {
        CLockObjT<CRecursiveMutexWrapper> guard(&m_mutex);
        // Keyed by the address read back from the socket, as the requested one may be missing or
        // have port 0.
        m_ports[port->GetLocalAddr()] = port;
    }
    return rv;
}

// Compares pointer values and does not follow inPort, which lets CUdpPortClose ask about a port
// that may be gone.
CSmartPointer<CUdpPort> CUdpPortManager::FindPort(CUdpPort* inPort) {
    CLockObjT<CRecursiveMutexWrapper> guard(&m_mutex);
    for (auto& entry : m_ports) {
        if (entry.second.Get() == inPort) {
            return entry.second;
        }
    }
    return CSmartPointer<CUdpPort>();
}

void CUdpPortManager::RemovePort(CUdpPort* inPort) {
    // Declared before the guard and so destroyed after it: if this is the last reference, the
    // port's destructor runs with the lock released.
    CSmartPointer<CUdpPort> keep;
    CLockObjT<CRecursiveMutexWrapper> guard(&m_mutex);
    size_t n = 0;
    // Searched by pointer, because the key is the requested address after StartListen and the real
    // one after Connect.
    for (auto it = m_ports.begin(); it != m_ports.end();) {
        if (it->second.Get() == inPort) {
            keep = it->second;
            it = m_ports.erase(it);
            ++n;
        } else {
            ++it;
        }
    }
    MX_ASSERT(n == 1);
}
