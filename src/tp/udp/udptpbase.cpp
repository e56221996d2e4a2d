#include "tp/udp/udptpbase.h"

#include "base/log/log.h"
#include "net/socket/netaddress.h"
#include "net/socket/netinternal.h"
#include "tp/pdu/tppdu.h"

namespace {
constexpr uint32_t kMinPackSize = 64;  // smaller splits a message for ever
constexpr uint32_t kRTT2EvaluationMs = 60000;
constexpr uint32_t kRecvTimeoutMs = 120000;
constexpr int kDisconnRepeats = 5;  // datagrams may be lost
}  // namespace

std::atomic<uint32_t> CTPUdpBase::s_udp_num{0};

uint32_t TPUdpSendDisconnReqs(ITransport* inLower, int inReason) {
    if (!inLower) {
        return 0;
    }
    CDataPackage pkg(g_tpPduFixLength[TP_PDU_DISCONN_REQ], nullptr, 0, 0);
    CTPPduDisconnReq pdu(inReason);
    pdu.Encode(pkg);
    uint32_t sent = 0;
    for (int i = 0; i < kDisconnRepeats; ++i) {
        CDataPackage* copy = pkg.DuplicatePackage();
        if (copy) {
            if (inLower->SendData(*copy) == RV_OK) {
                sent += pkg.GetPackageLength();
            }
            copy->DestroyPackage();
        }
    }
    return sent;
}

void TPUdpLogInvalidPdu(uint8_t inType, uint32_t inStatus, uint32_t inDataLen, ITransport* inLower,
                        const void* inWho) {
    CNetAddress peer;
    if (inLower) {
        inLower->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &peer);
    }
    MX_WARNING_TRACE("CTPUdpBase::OnReceive(), Invalid PDU type, byType="
                     << static_cast<int>(inType) << " status=" << inStatus
                     << " dwDataLen=" << inDataLen << " peer addr=" << peer.GetIpDisplayName()
                     << ":" << peer.GetPort() << " this=" << inWho);
}

CTPUdpBase::CTPUdpBase(CThreadWrapper* inBindThread, const std::string& inGroupId,
                       uint8_t inIsServer)
    : CTPBase(inBindThread, inGroupId, inIsServer),
      m_streamSend(kTPUdpSendWindow, this),
      m_streamRecv(this),
      m_channelSend(this),
      m_channelRecv(this),
      m_rtt2Due(TPNow() + kRTT2EvaluationMs) {
    m_connType = TP_CONN_TYPE_UDP;
    m_lossStatFlag = 1;
    uint32_t count = ++s_udp_num;
    MX_INFO_TRACE("CTPUdpBase::CTPUdpBase,m_send_bufferrtt="
                  << static_cast<const void*>(&m_channelSend) << ",s_udp_num=" << count);
}

CTPUdpBase::~CTPUdpBase() {
    uint32_t count = s_udp_num.load();
    MX_ASSERT(count > 0);
    if (count) {
        count = --s_udp_num;
    }
    MX_INFO_TRACE("CTPUdpBase::~CTPUdpBase,s_udp_num=" << count);
    ClearBuffers();
}

void CTPUdpBase::ClearBuffers() {
    m_streamSend.Clear();
    m_streamRecv.Clear();
    m_channelSend.Clear();
    m_channelRecv.Clear();
}

RvResult CTPUdpBase::SendStraightUdp(CDataPackage& inPdu) {
    if (!m_lowerTransport.Get()) {
        return RV_ERROR_INVALID_OPERATION;
    }
    uint32_t len = inPdu.GetPackageLength();
    RvResult rv = m_lowerTransport->SendData(inPdu);
    if (rv == RV_OK) {
        CountSent(len);
    }
    return rv;
}

RvResult CTPUdpBase::SendPduData(CDataPackage& inPdu) {
    if (m_status == TP_STATUS_IDLE) {
        return RV_ERROR_WRONG_STATUS;
    }
    return SendStraightUdp(inPdu);
}

bool CTPUdpBase::CanDeliver() const {
    return m_status != TP_STATUS_IDLE && m_sink;
}

void CTPUdpBase::DeliverData(CDataPackage& inData) {
    if (m_sink) {
        m_sink->OnReceive(inData, this);
    }
}

void CTPUdpBase::GiveUp(int inReason) {
    OnDisconnect(inReason, nullptr);
}

// ---- Sends ----

RvResult CTPUdpBase::SendData(CDataPackage& inData) {
    uint32_t len = inData.GetPackageLength();
    if (len == 0) {
        return RV_ERROR_WRONG_STATUS;
    }
    if (len >= m_nMaxPackSize) {
        MX_ASSERT(len < m_nMaxPackSize);
        return RV_ERROR_INVALID_ARG;
    }
    if (!m_lowerTransport.Get()) {
        return RV_ERROR_INVALID_OPERATION;
    }
    CTPPduData pdu(nullptr, len);
    CDataPackage header(g_tpPduFixLength[pdu.GetType()], nullptr, 0, 0);
    pdu.EncodeHeader(header);
    header.Append(&inData);
    RvResult rv = SendStraightUdp(header);
    inData.AdvancePackageReadPtr(inData.GetPackageLength());
    return rv;
}

RvResult CTPUdpBase::SendDataByUDP(CDataPackage& inData, DataFlag inFlag, int inValue,
                                   unsigned char inChannel) {
    if (inFlag == DATA_FLAG_NORMAL) {
        return SendData(inData);
    }
    uint32_t len = inData.GetPackageLength();
    if (inFlag == DATA_FLAG_RELIABLE) {
        // Always reliable, whatever the lifetime says.
        if (m_status != TP_STATUS_ESTABLISHED) {
            return RV_ERROR_WRONG_STATUS;
        }
        if (len > kTPMaxMessageBytes) {
            return RV_ERROR_INVALID_ARG;
        }
        if (!m_streamSend.HasRoom()) {
            m_onSendOwed = 1;
            return RV_ERROR_PARTIAL_DATA;
        }
        if (len) {
            m_streamSend.AddMessage(inData, m_nMaxPackSize);
        }
        return RV_OK;
    }
    if (inChannel == 0) {
        MX_ASSERT(inChannel > 0);
        return RV_ERROR_FAILURE;
    }
    // One channel: others would share its numbers and its receive buffer.
    if (inChannel != kTPDataChannel) {
        return RV_ERROR_INVALID_ARG;
    }
    if (m_status != TP_STATUS_ESTABLISHED) {
        return RV_ERROR_WRONG_STATUS;
    }
    if (len == 0 || len > m_nMaxPackSize) {
        MX_ASSERT(len <= m_nMaxPackSize);
        return RV_ERROR_INVALID_ARG;
    }
    m_channelSend.SendPiece(inData, inValue, inChannel);
    return RV_OK;
}

// ---- Options ----

RvResult CTPUdpBase::SetOption(unsigned int inCommand, void* inArg) {
    if (!inArg) {
        return RV_ERROR_INVALID_ARG;
    }
    switch (inCommand) {
        case TP_OPT_UDP_MAX_PACK_SIZE: {
            uint16_t size = *static_cast<uint16_t*>(inArg);
            if (size < kMinPackSize) {
                return RV_ERROR_INVALID_ARG;
            }
            m_nMaxPackSize = size > kTPUdpMaxPackCeiling ? kTPUdpMaxPackCeiling : size;
            return RV_OK;
        }
        case TP_OPT_UDP_CHANNEL_DELAY:
            m_channelDelay = *static_cast<uint16_t*>(inArg);
            m_channelRecv.SetDelayBound(m_channelDelay);
            return RV_OK;
        case TP_OPT_UDP_CHANNEL_ORDERED:
            m_channelRecv.SetOrdered(*static_cast<uint8_t*>(inArg) != 0);
            return RV_OK;
        case TP_OPT_BANDWIDTH:
            // No UDP send goes through the paced queue.
            return RV_ERROR_NOT_IMPLEMENTED;
        case TP_OPT_BIND_THREAD: {
            // Released before the lower transport posts the move: the new thread re-arms them.
            CBindThreadOptParam* param = static_cast<CBindThreadOptParam*>(inArg);
            if (m_status == TP_STATUS_ESTABLISHED && param->m_thread != m_bindThread.load()) {
                m_streamSend.ReleaseTimer();
                m_streamRecv.ReleaseTimer();
                m_channelRecv.ReleaseTimer();
            }
            return CTPBase::SetOption(inCommand, inArg);
        }
        default:
            return CTPBase::SetOption(inCommand, inArg);
    }
}

RvResult CTPUdpBase::GetOption(unsigned int inCommand, void* outArg) {
    if (outArg && inCommand == TP_OPT_TRANSPORT_SND_BUF_LEN) {
        *static_cast<uint32_t*>(outArg) = m_streamSend.GetBufferedBytes();
        return RV_OK;
    }
    return CTPBase::GetOption(inCommand, outArg);
}

void CTPUdpBase::RearmTimers() {
    if (m_status == TP_STATUS_IDLE) {
        return;
    }
    CTPBase::RearmTimers();
    m_streamSend.RearmTimer();
    m_streamRecv.RearmTimer();
    m_channelRecv.RearmTimer();
}

// ---- Probes and disconnects ----

void CTPUdpBase::OnRecvRTT(CTPPduRTT& inPdu) {
    if (inPdu.GetType() == TP_PDU_RTT_REQ) {
        inPdu.SetType(TP_PDU_RTT_RESP);
        CDataPackage pkg(g_tpPduFixLength[TP_PDU_RTT_RESP], nullptr, 0, 0);
        inPdu.Encode(pkg);
        SendStraightUdp(pkg);
        return;
    }
    CTPBase::OnRecvRTT(inPdu);
}

RvResult CTPUdpBase::SendRTT2Udp() {
    if (m_status != TP_STATUS_ESTABLISHED) {
        return RV_ERROR_FAILURE;
    }
    CDataPackage pkg(g_tpPduFixLength[TP_PDU_RTT2_REQ], nullptr, 0, 0);
    CTPPduRTT2 pdu(TPNow(), m_sentTotal, TP_PDU_RTT2_REQ);
    pdu.Encode(pkg);
    return SendStraightUdp(pkg);
}

void CTPUdpBase::OnRecvRTT2(uint8_t inType, uint32_t inTick, uint32_t inBytes) {
    if (inType == TP_PDU_RTT2_REQ) {
        CDataPackage pkg(g_tpPduFixLength[TP_PDU_RTT2_RESP], nullptr, 0, 0);
        CTPPduRTT2 reply(inTick, m_recvTotal, TP_PDU_RTT2_RESP);
        reply.Encode(pkg);
        SendStraightUdp(pkg);
        return;
    }
    uint32_t now = TPNow();
    if (!TPTickReached(now, m_rtt2Due)) {
        return;
    }
    m_rtt2Due = now + kRTT2EvaluationMs;
    uint32_t before = m_dwCurrentRTT;
    m_dwCurrentRTT = now - inTick;
    uint32_t sent = m_sentTotal;
    m_lossRate =
        sent > inBytes ? static_cast<uint8_t>(static_cast<float>(sent - inBytes) / sent * 100) : 0;
    uint32_t dSent = sent - m_sentAtRTT2;
    uint32_t dRecv = inBytes - m_peerRecvAtRTT2;
    if (dRecv < dSent) {
        uint8_t g = static_cast<uint8_t>(static_cast<float>(dSent - dRecv) / dSent * 100);
        m_intervalLossRate = (g > m_lossRate && dSent < 40960) ? m_lossRate : g;
    } else {
        m_intervalLossRate = 0;
    }
    m_sentAtRTT2 = sent;
    m_peerRecvAtRTT2 = inBytes;
    MX_INFO_TRACE("CTPUdpBase::OnRecvRTT2, dwDiff="
                  << static_cast<int64_t>(m_dwCurrentRTT) - before
                  << ", rtt time=" << m_dwCurrentRTT << ", dwRecvTotal=" << inBytes
                  << ", sendTotal=" << sent << ", recvinterval=" << dRecv
                  << ", send interval=" << dSent << ", lost rate=" << static_cast<int>(m_lossRate)
                  << ", lost rate interval=" << static_cast<int>(m_intervalLossRate));
}

RvResult CTPUdpBase::Disconnect(int inReason) {
    if (m_status == TP_STATUS_IDLE) {
        return RV_ERROR_WRONG_STATUS;
    }
    RvResult rv = CTPBase::Disconnect(inReason);
    // The receiving buffers' timers stop here, on the connection's thread: the last reference
    // may go on another (the one it was made on, after a move).
    ClearBuffers();
    return rv;
}

RvResult CTPUdpBase::SendDisconn(int inReason) {
    MX_INFO_TRACE("CTPUdpBase::SendDisconn,aReason=" << inReason);
    if (m_status == TP_STATUS_IDLE) {
        return RV_ERROR_WRONG_STATUS;
    }
    m_status = TP_STATUS_IDLE;
    CountSent(TPUdpSendDisconnReqs(m_lowerTransport.Get(), inReason));
    // Unacknowledged data is lost with the connection, as specified.
    m_streamSend.Clear();
    m_channelSend.Clear();
    return RV_OK;
}

void CTPUdpBase::OnRecvDisconn(int inReason) {
    if (m_status == TP_STATUS_IDLE || (m_isServer && m_status == CS_CONNECTED)) {
        return;
    }
    MX_INFO_TRACE("CTPUdpBase::OnRecvDisconn(), Normal disconnect, aReason = " << inReason);
    if (m_lowerTransport.Get()) {
        m_lowerTransport->Disconnect(0);
    }
    m_keepaliveTimer.Cancel();
    m_status = TP_STATUS_IDLE;
    ClearBuffers();
    ITransportSink* sink = m_sink;
    m_sink = nullptr;
    if (sink) {
        sink->OnDisconnect(inReason, this);
    }
}

void CTPUdpBase::CloseAndTell(int inPeerReason, int inLowerReason, int inUserReason) {
    m_keepaliveTimer.Cancel();
    SendDisconn(inPeerReason);
    m_status = TP_STATUS_IDLE;
    if (m_lowerTransport.Get()) {
        m_lowerTransport->Disconnect(inLowerReason);
    }
    ClearBuffers();
    ITransportSink* sink = m_sink;
    m_sink = nullptr;
    if (sink) {
        sink->OnDisconnect(inUserReason, this);
    }
}

bool CTPUdpBase::UdpKeepaliveTick(const char* inWho) {
    uint32_t now = TPNow();
    if (m_lossStatFlag) {
        if (m_sentTotal != m_sentAtRTT2) {
            SendRTT2Udp();
        } else if (now - m_lastSendTime >= m_keepaliveMs) {
            CDataPackage pkg(g_tpPduFixLength[TP_PDU_RTT_REQ], nullptr, 0, 0);
            CTPPduRTT pdu(now);
            pdu.Encode(pkg);
            SendStraightUdp(pkg);
        }
    } else if (now - m_lastSendTime >= m_keepaliveMs) {
        CDataPackage pkg(1, nullptr, 0, 0);
        CTPPduKeepalive pdu;
        pdu.Encode(pkg);
        SendStraightUdp(pkg);
    }
    WriteStatistics(inWho, now);
    if (now - m_dwLastRecvTime >= kRecvTimeoutMs) {
        MX_WARNING_TRACE(inWho << "::OnTimer(), dwCurrent - m_dwLastRecvTime = "
                               << (now - m_dwLastRecvTime));
        CloseAndTell(static_cast<int>(RV_ERROR_TIMEOUT), static_cast<int>(RV_ERROR_NETWORK_CONNECT),
                     static_cast<int>(RV_ERROR_NETWORK_CONNECT));
        return false;
    }
    return true;
}
