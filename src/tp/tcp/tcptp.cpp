/*
 * Runs the handshake, keepalive and close of the protocol over a lower transport, with one class
 * for each side. The client opens the transport, sends a ConnReq and waits for the ConnResp; the
 * server waits for the ConnReq, answers it and only then hands itself to the acceptor's sink. On
 * both sides m_status goes from CS_CONNECTED to TP_STATUS_ESTABLISHED, and to TP_STATUS_IDLE on a
 * close. m_keepaliveTimer first limits the handshake and later drives keepalives, so OnTimer has
 * to tell the two phases apart. The client's connector hears the outcome of the handshake, m_sink
 * a later close.
 */
#include "tp/tcp/tcptp.h"

#include "base/log/log.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "tp/pdu/tppdu.h"

namespace {
// A client facing a silent or non-TP server gives up after the server's own wait.
constexpr uint32_t kHandshakeTimeoutMs = 60000;
// The server's wait for the ConnReq.
constexpr uint32_t kConnReqWaitMs = 60000;
}  // namespace

// ---- CTcpTPClient ----

CTcpTPClient::CTcpTPClient(CTPConnectorT<CTcpTPClient>* inConnector, CThreadWrapper* inThread,
                           const std::string& inGroupId)
    : CTPBase(inThread, inGroupId, 0), m_pConnConnector(inConnector) {
    m_connType = TP_CONN_TYPE_TCP;
}

// A failure makes the status idle before the connector hears of it, so a call made from inside the
// callback finds the connection closed.
void CTcpTPClient::Report(int inResult) {
    if (inResult != 0 && !m_resultReported) {
        m_status = TP_STATUS_IDLE;
    }
    TPReportOnce(m_pConnConnector, m_resultReported, inResult, this);
}

void CTcpTPClient::OnConnectIndication(int inResult, ITransport* inTransport,
                                       IAcceptorConnectorId* inId) {
    if (m_pConnConnector && m_pConnConnector->GetBaseConnector() != inId) {
        MX_ASSERT(m_pConnConnector->GetBaseConnector() == inId);
    }
    // A transport can still arrive after CancelHandShake. It is closed at once, not stored, and
    // nothing is reported.
    if (m_cancelled) {
        if (inTransport) {
            inTransport->Disconnect(0);
        }
        return;
    }
    m_lowerTransport = inTransport;
    int result = inResult;
    if (result == 0) {
        // Success without a transport is turned into an error, so both cases share the failure
        // path below.
        result = inTransport ? static_cast<int>(inTransport->OpenWithSink(this))
                             : static_cast<int>(RV_ERROR_NULL_POINTER);
    }
    MX_INFO_TRACE("CTcpTPClient::OnConnectIndication,aReason=" << result << " this="
                                                               << static_cast<const void*>(this));
    if (result != 0) {
        // Only a transport that arrived with success and then failed to open is closed here.
        if (inTransport && inResult == 0) {
            inTransport->Disconnect(0);
        }
        m_lowerTransport = nullptr;
        Report(result);
        return;
    }
    // The lower link is up but the handshake is still open. OnRecvConnResp accepts an answer in
    // this state only, so it is set before the ConnReq goes out.
    m_status = CS_CONNECTED;
    SendConnReq();
}

RvResult CTcpTPClient::SendConnReq() {
    if (!TPGroupIdValid(m_multicastId)) {
        MX_ASSERT(static_cast<uint8_t>(m_multicastId.at(0)) >= 0x20);
        return RV_ERROR_INVALID_ARG;
    }
    // Type byte, length byte and id: a five-letter id needs 7 bytes.
    uint32_t len = static_cast<uint32_t>(m_multicastId.size()) + 2;
    CDataPackage pkg(len, nullptr, 0, 0);
    CTPPduConnReq pdu(m_multicastId);
    pdu.Encode(pkg);
    // OnRecvConnResp subtracts this tick: sent at 1000 and answered at 1045 gives an RTT of 45.
    // The timer is armed before the send too, so a ConnReq that fails to go out still ends in the
    // timeout report.
    m_connReqTime = TPNow();
    m_keepaliveTimer.Schedule(this, kHandshakeTimeoutMs, false);
    RvResult rv = SendStraight(pkg);
    if (RV_FAILED(rv)) {
        MX_ASSERT(RV_SUCCEEDED(rv));
    }
    return rv;
}

void CTcpTPClient::OnRecvConnResp() {
    CThreadWrapper* current = CThreadManager::Instance()->GetCurrentThread();
    if (!current || current->GetType() != CThreadManager::TT_NETWORK) {
        // Receives run on the bind thread; a repost would run the handshake off it.
        MX_ASSERT(current && current->GetType() == CThreadManager::TT_NETWORK);
    }
    m_dwCurrentRTT = TPNow() - m_connReqTime;
    MX_INFO_TRACE("CTcpTPClient::OnRecvConnResp, m_dwCurrentRTT="
                  << m_dwCurrentRTT << " this=" << static_cast<const void*>(this));
    if (m_cancelled) {
        m_keepaliveTimer.Cancel();
        if (m_lowerTransport.Get()) {
            m_lowerTransport->Disconnect(0);
        }
        m_status = TP_STATUS_IDLE;
        return;
    }
    // A repeated ConnResp, or one that comes after a close, must not restart the timers or report
    // again.
    if (m_connRespHandled || m_status != CS_CONNECTED) {
        return;
    }
    m_connRespHandled = 1;
    m_keepaliveTimer.Cancel();
    // Has to be set before the keepalive timer can fire, because OnTimer takes any other status
    // for a handshake that ran out of time.
    m_status = TP_STATUS_ESTABLISHED;
    m_bConnectOnceMade = 1;
    // Armed before the report: a move made inside it re-arms on the new thread.
    ScheduleKeepalive();
    if (m_bwLimit != kTPBandwidthUnlimited) {
        RearmTimers();
    }
    // Comes last, when status and timers are in place, since the callback may use or close the
    // connection right away.
    Report(0);
}

// A close by the peer before a result was reported counts as a failed connect and goes to the
// connector; after that it goes to the sink with the peer's reason.
void CTcpTPClient::OnRecvDisconn(int inReason) {
    MX_INFO_TRACE("CTcpTPClient::OnRecvDisconn(), Normal disconnect, aReason = "
                  << inReason << " this=" << static_cast<const void*>(this));
    if (m_lowerTransport.Get()) {
        m_lowerTransport->Disconnect(0);
    }
    m_keepaliveTimer.Cancel();
    m_bwTimer.Cancel();
    // The status turns idle before the callback, so the old value is kept to tell whether there
    // was still a connection whose end is worth reporting.
    uint32_t status = m_status;
    m_status = TP_STATUS_IDLE;
    if (!m_resultReported) {
        Report(static_cast<int>(RV_ERROR_NETWORK_CONNECT));
        return;
    }
    // m_sink is emptied before the call, so an OnDisconnect from the lower transport that follows
    // finds null and cannot report the same close twice.
    ITransportSink* sink = m_sink;
    m_sink = nullptr;
    if (sink && status != TP_STATUS_IDLE) {
        sink->OnDisconnect(inReason, this);
    }
}

// The lower link is lost. The two outcomes are those of OnRecvDisconn: inReason reaches the sink
// only, while a connector still waiting gets RV_ERROR_NETWORK_CONNECT whatever the reason was.
void CTcpTPClient::OnDisconnect(int inReason, ITransport* inTransport) {
    MX_INFO_TRACE("CTcpTPClient::OnDisconnect(), None Reconnection Disconnect, aReason="
                  << inReason << " this=" << static_cast<const void*>(this));
    if (m_lowerTransport.Get() != inTransport) {
        MX_ASSERT(m_lowerTransport.Get() == inTransport);
    }
    m_keepaliveTimer.Cancel();
    m_bwTimer.Cancel();
    if (m_lowerTransport.Get()) {
        m_lowerTransport->Disconnect(static_cast<int>(RV_ERROR_NETWORK_CONNECT));
    }
    uint32_t status = m_status;
    m_status = TP_STATUS_IDLE;
    if (m_resultReported) {
        ITransportSink* sink = m_sink;
        m_sink = nullptr;
        if (sink && status != TP_STATUS_IDLE) {
            sink->OnDisconnect(inReason, this);
        }
        return;
    }
    Report(static_cast<int>(RV_ERROR_NETWORK_CONNECT));
    m_sink = nullptr;
}

void CTcpTPClient::OnTimer(CTPTimer* inTimer) {
    if (inTimer == &m_bwTimer) {
        OnBandwidthTimer();
        return;
    }
    if (m_status != TP_STATUS_ESTABLISHED) {
        // The handshake timer.
        m_keepaliveTimer.Cancel();
        m_status = TP_STATUS_IDLE;
        if (m_lowerTransport.Get()) {
            m_lowerTransport->Disconnect(static_cast<int>(RV_ERROR_NETWORK_CONNECT_TIMEOUT));
        }
        // The timeout has a result code of its own, so the connector can tell a silent server from
        // a dropped link.
        Report(static_cast<int>(RV_ERROR_NETWORK_CONNECT_TIMEOUT));
        return;
    }
    KeepaliveTick("CTcpTPClient");
}

void CTcpTPClient::CancelHandShake() {
    MX_INFO_TRACE("CTcpTPClient::CancelHandShake, m_bConnectOnceMade="
                  << static_cast<int>(m_bConnectOnceMade)
                  << " this=" << static_cast<const void*>(this));
    // Once the handshake has completed, a cancel changes nothing and the connection stays open.
    if (m_bConnectOnceMade) {
        return;
    }
    if (m_lowerTransport.Get()) {
        m_lowerTransport->Disconnect(0);
    }
    m_keepaliveTimer.Cancel();
    // Covers what is already on its way: OnConnectIndication closes a late transport, and
    // OnRecvConnResp closes the link instead of establishing it.
    m_cancelled = 1;
    m_resultReported = 1;  // nothing reaches the sink after a cancel
    m_status = TP_STATUS_IDLE;
}

// ---- CTcpTPServer ----

CTcpTPServer::CTcpTPServer(CTPAcceptorT<CTcpTPServer>* inAcceptor, CThreadWrapper* inThread)
    : CTPBase(inThread, std::string(), 1), m_acceptor(inAcceptor) {
    m_connType = TP_CONN_TYPE_TCP;
}

CTcpTPServer::~CTcpTPServer() {
    CTcpTPServer::Reset();
}

// The acceptor may be gone from here on. GetLBStrategy then answers 0, and OnRecvConnReq finds no
// sink.
void CTcpTPServer::Reset() {
    CTPBase::Reset();
    m_acceptor = nullptr;
}

uint32_t CTcpTPServer::GetLBStrategy() const {
    return m_acceptor.Get() ? static_cast<uint32_t>(m_acceptor->GetLBStrategy()) : 0;
}

void CTcpTPServer::OnConnectIndication(int, ITransport* inTransport, IAcceptorConnectorId*) {
    // Started before the transport is opened, so a client that connects and then sends nothing is
    // dropped after 60000 ms.
    m_keepaliveTimer.Schedule(this, kConnReqWaitMs, false);
    m_lowerTransport = inTransport;
    inTransport->OpenWithSink(this);
    m_status = CS_CONNECTED;
}

// Each caller ends right after this call and touches no member; a new caller should do the same.
void CTcpTPServer::Abandon() {
    ReleaseUnheld();
}

void CTcpTPServer::OnRecvConnReq() {
    // A ConnReq that is delivered after the close gets no answer.
    if (m_status == TP_STATUS_IDLE) {
        return;
    }
    if (!TPGroupIdValid(m_multicastId)) {
        MX_ASSERT(static_cast<uint8_t>(m_multicastId.at(0)) >= 0x20);
        Abandon();  // refused at once: the client sees the drop
        return;
    }
    if (m_bGetConnReq) {
        // A repeated ConnReq is answered, not reported again.
        MX_ASSERT(m_status == CS_CONNECTED);
        SendConnResp(0);
        return;
    }
    // Looked up before the answer is sent: with nobody listening the client gets no ConnResp and
    // so never takes itself for connected.
    IAcceptorConnectorSink* sink = m_acceptor.Get() ? m_acceptor->GetSink() : nullptr;
    if (!sink) {
        MX_WARNING_TRACE("CTcpTPServer::OnRecvConnReq, the acceptor stopped listening, this="
                         << static_cast<const void*>(this));
        Abandon();
        return;
    }
    // Set before the answer goes out. From here OnDisconnect and OnTimer no longer abandon the
    // object, because the sink is about to receive it.
    m_bGetConnReq = 1;
    m_keepaliveTimer.Cancel();
    // Holds a reference until the method returns, so a release during the send or inside the
    // sink's callback cannot destroy the object while it is in use.
    CSmartPointer<CTcpTPServer> keep(this);
    SendConnResp(0);
    m_status = TP_STATUS_ESTABLISHED;
    ScheduleKeepalive();
    // Status and keepalive are ready by now, so the sink can use the connection from within this
    // callback.
    sink->OnConnectIndication(0, this, m_acceptor.Get());
}

void CTcpTPServer::OnDisconnect(int inReason, ITransport* inTransport) {
    MX_INFO_TRACE("CTcpTPServer::OnDisconnect(), aReason = "
                  << inReason << ", aTrptId = " << static_cast<const void*>(inTransport)
                  << " m_status=" << m_status << " this=" << static_cast<const void*>(this));
    if (m_lowerTransport.Get() != inTransport) {
        MX_ASSERT(m_lowerTransport.Get() == inTransport);
    }
    m_keepaliveTimer.Cancel();
    m_bwTimer.Cancel();
    if (m_lowerTransport.Get()) {
        m_lowerTransport->Disconnect(static_cast<int>(RV_ERROR_NETWORK_CONNECT));
    }
    ITransportSink* sink = m_sink;
    uint32_t status = m_status;
    m_sink = nullptr;
    m_status = TP_STATUS_IDLE;
    // A link lost during the handshake is not reported: the acceptor's sink has not been given
    // this connection yet.
    if (status == TP_STATUS_ESTABLISHED && sink) {
        sink->OnDisconnect(inReason, this);
    }
    // Without a ConnReq nobody above knows of this object, so it has to give itself up here.
    if (!m_bGetConnReq) {
        Abandon();
    }
}

void CTcpTPServer::OnTimer(CTPTimer* inTimer) {
    if (inTimer == &m_bwTimer) {
        OnBandwidthTimer();
        return;
    }
    // On this side the flag, not the status, marks the end of the wait for the ConnReq.
    if (!m_bGetConnReq) {
        ExpireUnheld("CTcpTPServer", m_bGetConnReq);
        Abandon();
        return;
    }
    // A timer that fires after a close finds another status and does nothing.
    if (m_status == TP_STATUS_ESTABLISHED) {
        KeepaliveTick("CTcpTPServer");
    }
}
