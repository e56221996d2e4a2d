#include "tp/udp/udptp.h"

#include "base/log/log.h"
#include "tp/pdu/tppdu.h"

namespace {
constexpr uint32_t kConnReqIntervalMs = 100;
constexpr uint32_t kMaxConnReqs = 50;  // the 51st unanswered one gives up (about 5.1 s)
constexpr uint32_t kClientKeepaliveMs = 5000;
constexpr uint32_t kConnReqWaitMs = 60000;
constexpr uint32_t kLateConnReqMs = 120000;
}  // namespace

// ---- CUdpTPClient ----

CUdpTPClient::CUdpTPClient(CTPConnectorT<CUdpTPClient>* inConnector, CThreadWrapper* inThread,
                           const std::string& inGroupId)
    : CTPUdpBase(inThread, inGroupId, 0), m_pConnConnector(inConnector) {
    m_keepaliveMs = kClientKeepaliveMs;
}

void CUdpTPClient::Reset() {
    m_connReqTimer.Cancel();
    CTPBase::Reset();
}

void CUdpTPClient::Report(int inResult) {
    if (inResult != 0 && !m_resultReported) {
        m_status = TP_STATUS_IDLE;
    }
    TPReportOnce(m_pConnConnector, m_resultReported, inResult, this);
}

void CUdpTPClient::OnConnectIndication(int inResult, ITransport* inTransport,
                                       IAcceptorConnectorId*) {
    if (m_bHandShakeCancelled) {
        if (inTransport) {
            inTransport->Disconnect(0);
        }
        return;
    }
    m_lowerTransport = inTransport;
    if (inResult != 0 || !inTransport) {
        m_lowerTransport = nullptr;
        Report(inResult ? inResult : static_cast<int>(RV_ERROR_NULL_POINTER));
        return;
    }
    m_status = CS_CONNECTED;
    RvResult rv = inTransport->OpenWithSink(this);
    if (rv != RV_OK) {
        inTransport->Disconnect(0);
        m_lowerTransport = nullptr;
        Report(static_cast<int>(rv));
        return;
    }
    SendConnReq();
}

void CUdpTPClient::SendConnReq() {
    if (m_status == TP_STATUS_ESTABLISHED || m_status == TP_STATUS_IDLE) {
        return;
    }
    if (m_connReqCount > kMaxConnReqs) {
        if (m_lowerTransport.Get()) {
            m_lowerTransport->Disconnect(static_cast<int>(RV_ERROR_NETWORK_CONNECT));
        }
        Report(static_cast<int>(RV_ERROR_NETWORK_CONNECT));
        return;
    }
    CDataPackage pkg(static_cast<uint32_t>(m_multicastId.size()) + 2, nullptr, 0, 0);
    CTPPduConnReq pdu(m_multicastId);
    pdu.Encode(pkg);
    RvResult rv = SendStraightUdp(pkg);
    if (RV_FAILED(rv)) {
        MX_ASSERT(RV_SUCCEEDED(rv));
    }
    m_connReqTimer.Schedule(this, kConnReqIntervalMs, false);
    ++m_connReqCount;
}

void CUdpTPClient::OnRecvConnResp() {
    MX_INFO_TRACE("CUdpTPClient::OnRecvConnResp,m_bHandShakeCancelled="
                  << static_cast<int>(m_bHandShakeCancelled)
                  << ", m_bConnRespRecved=" << static_cast<int>(m_bConnRespRecved));
    m_connReqTimer.Cancel();
    if (m_bHandShakeCancelled) {
        m_keepaliveTimer.Cancel();
        if (m_lowerTransport.Get()) {
            m_lowerTransport->Disconnect(0);
        }
        return;
    }
    // Only the first counts, and none after a reported failure.
    if (m_bConnRespRecved || m_resultReported || m_status != CS_CONNECTED) {
        return;
    }
    m_bConnRespRecved = 1;
    m_keepaliveTimer.Cancel();
    m_status = TP_STATUS_ESTABLISHED;
    m_bConnectOnceMade = 1;
    CDataPackage pkg(g_tpPduFixLength[TP_PDU_RTT_REQ], nullptr, 0, 0);
    CTPPduRTT rtt(TPNow());
    rtt.Encode(pkg);
    SendStraightUdp(pkg);
    ScheduleKeepalive();
    Report(0);
}

void CUdpTPClient::OnTimer(CTPTimer* inTimer) {
    if (inTimer == &m_connReqTimer) {
        MX_ASSERT(!m_bConnRespRecved);
        SendConnReq();
        return;
    }
    if (m_status == TP_STATUS_ESTABLISHED) {
        if (m_lossStatFlag && m_sentTotal == m_sentAtRTT2) {
            m_intervalLossRate = 0;
        }
        UdpKeepaliveTick("CUdpTPClient");
    }
}

void CUdpTPClient::CancelHandShake() {
    MX_INFO_TRACE("CUdpTPClient::CancelHandShake, m_bConnectOnceMade="
                  << static_cast<int>(m_bConnectOnceMade));
    m_connReqTimer.Cancel();
    if (m_bConnectOnceMade) {
        return;
    }
    if (m_lowerTransport.Get()) {
        m_lowerTransport->Disconnect(0);
    }
    m_bHandShakeCancelled = 1;
    m_resultReported = 1;
    m_status = TP_STATUS_IDLE;
}

void CUdpTPClient::OnDisconnect(int inReason, ITransport* inTransport) {
    MX_INFO_TRACE("CUdpTPClient::OnDisconnect(), None Reconnection Disconnect, aReason="
                  << inReason << ", m_status=" << m_status);
    if (m_status == TP_STATUS_IDLE) {
        return;
    }
    m_connReqCount = 0;
    if (inTransport && m_lowerTransport.Get() != inTransport) {
        MX_ASSERT(m_lowerTransport.Get() == inTransport);
    }
    m_keepaliveTimer.Cancel();
    m_connReqTimer.Cancel();
    if (m_lowerTransport.Get()) {
        m_lowerTransport->Disconnect(static_cast<int>(RV_ERROR_NETWORK_CONNECT));
    }
    m_status = TP_STATUS_IDLE;
    ClearBuffers();
    if (m_resultReported) {
        ITransportSink* sink = m_sink;
        m_sink = nullptr;
        if (sink) {
            sink->OnDisconnect(inReason, this);
        }
        return;
    }
    Report(static_cast<int>(RV_ERROR_NETWORK_CONNECT));
    m_sink = nullptr;
}

// ---- CUdpTPServer ----

CUdpTPServer::CUdpTPServer(CTPAcceptorT<CUdpTPServer>* inAcceptor, CThreadWrapper* inThread)
    : CTPUdpBase(inThread, std::string(), 1), m_acceptor(inAcceptor) {}

CUdpTPServer::~CUdpTPServer() {
    CUdpTPServer::Reset();
}

void CUdpTPServer::Reset() {
    CTPBase::Reset();
    m_acceptor = nullptr;
}

uint32_t CUdpTPServer::GetLBStrategy() const {
    return m_acceptor.Get() ? static_cast<uint32_t>(m_acceptor->GetLBStrategy()) : 0;
}

void CUdpTPServer::OnConnectIndication(int, ITransport* inTransport, IAcceptorConnectorId*) {
    m_lowerTransport = inTransport;
    inTransport->OpenWithSink(this);
    m_status = CS_CONNECTED;
    m_keepaliveTimer.Schedule(this, kConnReqWaitMs, false);
}

void CUdpTPServer::OnRecvConnReq() {
    MX_INFO_TRACE("CUdpTPServer::OnRecvConnReq, m_status"
                  << m_status << ", m_bGetConnReq=" << static_cast<int>(m_bGetConnReq));
    if (m_status == TP_STATUS_IDLE) {
        return;
    }
    if (!TPGroupIdValid(m_multicastId)) {
        MX_ASSERT(static_cast<uint8_t>(m_multicastId.at(0)) >= 0x20);
        ReleaseUnheld();
        return;
    }
    SendConnResp(0);
    if (m_bGetConnReq) {
        if (TPTickReached(TPNow(), m_lateConnReqDeadline)) {
            MX_WARNING_TRACE(
                "CUdpTPServer::OnRecvConnReq,after long time get conn request, it "
                "should be wrong, disconnect the connection");
            CloseAndTell(0, 0, static_cast<int>(RV_ERROR_FAILURE));
        }
        return;
    }
    IAcceptorConnectorSink* sink = m_acceptor.Get() ? m_acceptor->GetSink() : nullptr;
    if (!sink) {
        ReleaseUnheld();
        return;
    }
    // An empty group id establishes too: the client counts itself connected on the answer.
    m_bGetConnReq = 1;
    m_keepaliveTimer.Cancel();
    CSmartPointer<CUdpTPServer> keep(this);
    m_status = TP_STATUS_ESTABLISHED;
    CDataPackage pkg(g_tpPduFixLength[TP_PDU_RTT_REQ], nullptr, 0, 0);
    CTPPduRTT rtt(TPNow());
    rtt.Encode(pkg);
    SendStraightUdp(pkg);
    ScheduleKeepalive();
    m_lateConnReqDeadline = TPNow() + kLateConnReqMs;
    sink->OnConnectIndication(0, this, m_acceptor.Get());
}

void CUdpTPServer::OnTimer(CTPTimer* inTimer) {
    if (inTimer != &m_keepaliveTimer) {
        return;  // the buffers' timers go to the buffers
    }
    if (!m_bGetConnReq) {
        ExpireUnheld("CUdpTPServer", m_bGetConnReq);
        ReleaseUnheld();
        return;
    }
    if (m_status == TP_STATUS_ESTABLISHED) {
        UdpKeepaliveTick("CUdpTPServer");
    }
}

void CUdpTPServer::OnDisconnect(int inReason, ITransport* inTransport) {
    MX_INFO_TRACE("CUdpTPServer::OnDisconnect(), aReason = "
                  << inReason << ", aTrptId = " << static_cast<const void*>(inTransport)
                  << " m_status=" << m_status);
    if (inTransport && m_lowerTransport.Get() != inTransport) {
        MX_ASSERT(m_lowerTransport.Get() == inTransport);
    }
    if (!m_bGetConnReq) {
        ReleaseUnheld();
        return;
    }
    m_keepaliveTimer.Cancel();
    if (m_lowerTransport.Get()) {
        m_lowerTransport->Disconnect(static_cast<int>(RV_ERROR_NETWORK_CONNECT));
    }
    uint32_t status = m_status;
    m_status = TP_STATUS_IDLE;
    ClearBuffers();
    ITransportSink* sink = m_sink;
    m_sink = nullptr;
    if (status == TP_STATUS_ESTABLISHED && sink) {
        sink->OnDisconnect(inReason, this);
    }
}

// ---- CUdpTPAcceptorSink ----

namespace {

// A ConnReq the server can establish on: its group id within the datagram and usable.
bool IsUsableConnReq(CDataPackage& inData) {
    uint8_t head[3] = {0xFF, 0, 0};
    uint32_t len = inData.GetPackageLength();
    if (len < 2 || inData.Peek(head, len > 2 ? 3 : 2) != RV_OK || head[0] != TP_PDU_CONN_REQ) {
        return false;
    }
    uint32_t idLen = head[1];
    return idLen <= len - 2 && (idLen == 0 || head[2] >= 0x20);
}

}  // namespace

void CUdpTPAcceptorSink::OnConnectIndication(int inResult, ITransport* inTransport,
                                             IAcceptorConnectorId* inId) {
    if (inResult != 0 || !inTransport) {
        CTPAcceptorSinkT<CUdpTPServer>::OnConnectIndication(inResult, inTransport, inId);
        return;
    }
    if (!GetAcceptor()) {
        inTransport->Disconnect(0);
        return;
    }
    // The peer's first datagram follows at once, on this thread.
    inTransport->OpenWithSink(this);
}

bool CUdpTPAcceptorSink::GoodbyeAllowed() {
    uint32_t second = TPNow() / 1000;
    if (second != m_goodbyeSecond) {
        m_goodbyeSecond = second;
        m_goodbyes = 0;
    }
    return m_goodbyes++ < kMaxGoodbyesPerSecond;
}

void CUdpTPAcceptorSink::OnReceive(CDataPackage& inData, ITransport* inTransport) {
    CTPAcceptorT<CUdpTPServer>* acceptor = GetAcceptor();
    if (acceptor && IsUsableConnReq(inData)) {
        // Held by nobody until it is established: a server that is not deletes itself.
        CUdpTPServer* server = new CUdpTPServer(acceptor, acceptor->GetNetworkThread());
        server->OnConnectIndication(0, inTransport, acceptor);
        server->OnReceive(inData, inTransport);
        return;
    }
    CSmartPointer<ITransport> keep(inTransport);
    uint8_t type = 0xFF;
    if (inData.GetPackageLength()) {
        inData.Peek(&type, 1);
    }
    if (TPUdpIsDataKind(type) && GoodbyeAllowed()) {
        TPUdpLogInvalidPdu(type, CS_CONNECTED, 0, inTransport, this);
        TPUdpSendDisconnReqs(inTransport, 0);
    }
    inTransport->Disconnect(0);
}
