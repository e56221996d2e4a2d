// TP over UDP: the client repeats its ConnReq every 100 ms until a ConnResp comes; the server
// answers every ConnReq. Each lives on its network thread (tp/connection/tpbase.h).
#pragma once

#include <cstdint>
#include <string>

#include "tp/connection/tpconnector.h"
#include "tp/udp/udptpbase.h"

class CUdpTPClient : public CTPUdpBase {
public:
    CUdpTPClient(CTPConnectorT<CUdpTPClient>* inConnector, CThreadWrapper* inThread,
                 const std::string& inGroupId);

    void OnConnectIndication(int inResult, ITransport* inTransport,
                             IAcceptorConnectorId* inId) override;
    void OnDisconnect(int inReason, ITransport* inTransport) override;
    void OnTimer(CTPTimer* inTimer) override;
    void CancelHandShake();
    void DetachConnector() { m_pConnConnector = nullptr; }
    bool IsEstablishedOnce() const { return m_bConnectOnceMade != 0; }
    uint32_t GetConnReqCount() const { return m_connReqCount; }

protected:
    void OnRecvConnResp() override;
    void Reset() override;

private:
    void SendConnReq();
    void Report(int inResult);

    CTPConnectorT<CUdpTPClient>* m_pConnConnector;
    CTPTimer m_connReqTimer;
    uint32_t m_connReqCount = 0;
    uint8_t m_bConnRespRecved = 0;
    uint8_t m_bHandShakeCancelled = 0;
    uint8_t m_bConnectOnceMade = 0;
    uint8_t m_resultReported = 0;
};

class CUdpTPServer : public CTPUdpBase {
public:
    CUdpTPServer(CTPAcceptorT<CUdpTPServer>* inAcceptor, CThreadWrapper* inThread);
    ~CUdpTPServer() override;

    void OnConnectIndication(int inResult, ITransport* inTransport,
                             IAcceptorConnectorId* inId) override;
    void OnDisconnect(int inReason, ITransport* inTransport) override;
    void OnTimer(CTPTimer* inTimer) override;

protected:
    void OnRecvConnReq() override;
    uint32_t GetLBStrategy() const override;
    void Reset() override;

private:
    CSmartPointer<CTPAcceptorT<CUdpTPServer>> m_acceptor;
    uint8_t m_bGetConnReq = 0;
    uint32_t m_lateConnReqDeadline = 0;
};

// The acceptor sink of TP over UDP. A new peer's first datagram is read before anything is made
// for it: a usable ConnReq makes the server; data of a connection this end does not have is
// answered with the DisconnReqs, so a peer whose connection was dropped hears of it; anything else
// is dropped. Nothing stays behind for a stray or forged datagram. Lives on the acceptor's network
// thread.
class CUdpTPAcceptorSink : public CTPAcceptorSinkT<CUdpTPServer>, public ITransportSink {
public:
    CUdpTPAcceptorSink() = default;

    void OnConnectIndication(int inResult, ITransport* inTransport,
                             IAcceptorConnectorId* inId) override;
    void OnReceive(CDataPackage& inData, ITransport* inTransport) override;
    void OnSend(ITransport*) override {}
    void OnDisconnect(int, ITransport*) override {}

    // DisconnReq answers (five datagrams each) to peers without a connection, per second: with a
    // forged source they would go to a victim.
    static constexpr uint32_t kMaxGoodbyesPerSecond = 200;

private:
    bool GoodbyeAllowed();

    uint32_t m_goodbyeSecond = 0;  // network thread only
    uint32_t m_goodbyes = 0;
};
