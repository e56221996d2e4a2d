// TP over TCP: the client runs the connect handshake (one ConnReq, one ConnResp), the server
// answers it. Each lives on its network thread like every TP connection (tp/connection/tpbase.h).
#pragma once

#include <cstdint>
#include <string>

#include "tp/connection/tpbase.h"
#include "tp/connection/tpconnector.h"

class CTcpTPClient : public CTPBase {
public:
    CTcpTPClient(CTPConnectorT<CTcpTPClient>* inConnector, CThreadWrapper* inThread,
                 const std::string& inGroupId);

    void OnConnectIndication(int inResult, ITransport* inTransport,
                             IAcceptorConnectorId* inId) override;
    void OnDisconnect(int inReason, ITransport* inTransport) override;
    void OnTimer(CTPTimer* inTimer) override;
    // Called by the connector's CancelConnect: nothing is reported from now on.
    void CancelHandShake();
    void DetachConnector() { m_pConnConnector = nullptr; }
    bool IsEstablishedOnce() const { return m_bConnectOnceMade != 0; }

protected:
    void OnRecvConnResp() override;
    void OnRecvDisconn(int inReason) override;

private:
    RvResult SendConnReq();
    // The connector's sink hears of this client once.
    void Report(int inResult);

    CTPConnectorT<CTcpTPClient>* m_pConnConnector;
    uint8_t m_connRespHandled = 0;
    uint8_t m_bConnectOnceMade = 0;
    uint8_t m_cancelled = 0;
    uint8_t m_resultReported = 0;
    uint32_t m_connReqTime = 0;
};

class CTcpTPServer : public CTPBase {
public:
    CTcpTPServer(CTPAcceptorT<CTcpTPServer>* inAcceptor, CThreadWrapper* inThread);
    ~CTcpTPServer() override;

    void OnConnectIndication(int inResult, ITransport* inTransport,
                             IAcceptorConnectorId* inId) override;
    void OnDisconnect(int inReason, ITransport* inTransport) override;
    void OnTimer(CTPTimer* inTimer) override;

protected:
    void OnRecvConnReq() override;
    uint32_t GetLBStrategy() const override;
    void Reset() override;

private:
    // A server nobody took: closed and released once, however many ends it meets.
    void Abandon();

    CSmartPointer<CTPAcceptorT<CTcpTPServer>> m_acceptor;
    uint8_t m_bGetConnReq = 0;
};
