// UDP ports (one socket per local address, shared by every peer) and their per-peer transports.
// A port lives on its network thread; a transport on its own thread (first the port's; option
// 1014 moves it). The manager's map may be used from any thread.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <string>

#include "base/buffer/refctl.h"
#include "base/thread/deferreddelete.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadctl.h"
#include "net/socket/netaddress.h"
#include "net/transport/transportimp.h"

class CUdpPort;

// The key of a port's transports: peer and local address, all four values.
struct CUdpAddrPair {
    CUdpAddrPair(const CNetAddress& inPeer, const CNetAddress& inLocal)
        : m_peerIp(inPeer.GetIpNetOrder()),
          m_peerPort(inPeer.GetPort()),
          m_localIp(inLocal.GetIpNetOrder()),
          m_localPort(inLocal.GetPort()) {}
    uint32_t m_peerIp;
    uint16_t m_peerPort;
    uint32_t m_localIp;
    uint16_t m_localPort;
};

struct CUdpAddrPairCmp {
    bool operator()(const CUdpAddrPair& inA, const CUdpAddrPair& inB) const {
        if (inA.m_peerIp != inB.m_peerIp)
            return inA.m_peerIp < inB.m_peerIp;
        if (inA.m_peerPort != inB.m_peerPort)
            return inA.m_peerPort < inB.m_peerPort;
        if (inA.m_localIp != inB.m_localIp)
            return inA.m_localIp < inB.m_localIp;
        return inA.m_localPort < inB.m_localPort;
    }
};

class CUdpTransport : public CTransportBase, public CTimerWrapperSink {
public:
    CUdpTransport(CUdpPort* inPort, const CNetAddress& inPeer, unsigned char inAccepted,
                  CThreadWrapper* inThread);
    ~CUdpTransport() override;

    // One datagram per call; RV_ERROR_PARTIAL_DATA means it was dropped (socket full) and no OnSend
    // follows.
    RvResult SendData(CDataPackage& inData) override;
    RvResult SetOption(unsigned int inCommand, void* inArg) override;
    RvResult GetOption(unsigned int inCommand, void* outArg) override;
    void OnTimer(CTimerWrapper* inTimer) override;
    void OnBoundToThread() override {}

    // On the port's thread.
    RvResult SendData_i(CDataPackage& inData);
    // On the transport's thread.
    void OnRecvData(CDataPackage& inData);
    // The port is going away (port's thread).
    void DetachFromPort() { m_port = nullptr; }
    CThreadWrapper* GetThread() const { return m_thread.load(); }
    bool IsAccepted() const { return m_accepted; }
    const CNetAddress& GetPeerAddr() const { return m_peerAddr; }

    class CUdpSendData;
    class CUdpRecvData;
    class CUdpPortClose;

protected:
    RvResult RegisterHandler() override { return RV_OK; }
    RvResult Open_t() override { return RV_OK; }
    RvResult Close_t(int inReason) override;

private:
    RvResult BindThread(CBindThreadOptParam* inParam);
    int SocketHandle() const;

    std::atomic<CUdpPort*> m_port;
    CThreadWrapper* const m_portThread;  // the port's thread, known without following the port
    std::atomic<CThreadWrapper*> m_thread;
    CTimerWrapper m_closeTimer;
    bool m_closeTimerArmed = false;
    const CNetAddress m_peerAddr;
    const bool m_accepted;
    // Where the load was counted, so the close uncounts exactly that.
    pthread_t m_countedThreadId{};
    LBStrategy m_strategy{};
    std::string m_groupId;
};

class CUdpPort : public IEventHandler,
                 public CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper> {
public:
    CUdpPort();
    ~CUdpPort() override;
    CUdpPort(const CUdpPort&) = delete;
    CUdpPort& operator=(const CUdpPort&) = delete;

    RvResult Open(const CNetAddress& inLocal, const CNetAddress* inPeer);
    RvResult StartListen(IAcceptor* inAcceptor, IAcceptorConnectorSink* inSink,
                         const CNetAddress& inLocal);
    RvResult StopListen();
    RvResult Connect(const CNetAddress& inPeer, const CNetAddress* inLocal,
                     CUdpTransport*& outTransport);
    void RemoveTransport(const CNetAddress& inPeer);
    void Close();

    int GetHandle() const override { return m_socket.GetHandle(); }
    int OnInput(int inFd) override;
    int OnOutput(int) override { return 0; }
    int OnException(int) override { return -1; }
    int OnClose(int inFd, IEventHandler::MASK inMask) override;

    const CNetAddress& GetLocalAddr() const { return m_localAddr; }
    CThreadWrapper* GetNetworkThread() const { return m_networkThread; }
    bool IsConnectedSocket() const { return m_connectedSocket; }
    bool IsListening() const { return m_acceptor != nullptr; }
    size_t GetTransportCount() const { return m_transports.size(); }

private:
    void Deliver(CUdpTransport* inTransport, uint32_t inLen, const CNetAddress& inSource);
    void RemoveFromManager();

    CThreadWrapper* m_networkThread;
    IAcceptor* m_acceptor = nullptr;
    IAcceptorConnectorSink* m_sink = nullptr;
    CSocketWrapper m_socket;
    CNetAddress m_localAddr;
    bool m_connectedSocket = false;
    std::map<CUdpAddrPair, CSmartPointer<CUdpTransport>, CUdpAddrPairCmp> m_transports;
    char* m_recvBuffer;
};

class CUdpPortManager {
public:
    static CUdpPortManager* Instance();

    RvResult StartListen(IAcceptor* inAcceptor, IAcceptorConnectorSink* inSink,
                         const CNetAddress& inLocal);
    RvResult StopListen(const CNetAddress& inLocal);
    RvResult Connect(const CNetAddress& inPeer, const CNetAddress* inLocal,
                     CUdpTransport*& outTransport);
    // Drops the port's entry; exactly one must go.
    void RemovePort(CUdpPort* inPort);
    CSmartPointer<CUdpPort> FindPort(const CNetAddress& inLocal);
    // The port when it is still kept; call on the port's thread.
    CSmartPointer<CUdpPort> FindPort(CUdpPort* inPort);

private:
    CRecursiveMutexWrapper m_mutex;
    std::map<CNetAddress, CSmartPointer<CUdpPort>, CNetAddressCmp> m_ports;  // guarded by m_mutex
};
