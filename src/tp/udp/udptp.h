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

    // Half-open servers an acceptor keeps at most: the rest are closed at once.
    static constexpr uint32_t kMaxHalfOpen = 4096;

protected:
    void OnRecvConnReq() override;
    uint32_t GetLBStrategy() const override;
    bool AcceptsFirstPdu(uint8_t inType) override;
    void Reset() override;

private:
    void Abandon();
    void LeaveHalfOpen();

    CSmartPointer<CTPAcceptorT<CUdpTPServer>> m_acceptor;
    uint8_t m_bGetConnReq = 0;
    bool m_halfOpen = false;
    uint32_t m_lateConnReqDeadline = 0;
};
