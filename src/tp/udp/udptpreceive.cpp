// The receive side of TP over UDP: one datagram at a time, its PDUs back to back, each whole
// within it; the header check, then one reader per PDU type.
#include "base/log/log.h"
#include "net/socket/netaddress.h"
#include "tp/udp/udptpbase.h"

void CTPUdpBase::CloseOnBadDatagram(uint8_t inType) {
    TPUdpLogInvalidPdu(inType, m_status, m_recvDataLen, m_lowerTransport.Get(), this);
    uint32_t status = m_status;
    SendDisconn(0);
    m_status = status;  // the close below still tells the user
    OnDisconnect(static_cast<int>(RV_ERROR_INVALID_OPERATION), m_lowerTransport.Get());
}

void CTPUdpBase::DropBadDatagram(uint8_t inType, CDataPackage& ioRest) {
    CNetAddress peer;
    if (m_lowerTransport.Get()) {
        m_lowerTransport->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &peer);
    }
    MX_WARNING_TRACE("CTPUdpBase::OnReceive, PDU not of this connection dropped, byType="
                     << static_cast<int>(inType) << " dwDataLen=" << m_recvDataLen << " left="
                     << ioRest.GetPackageLength() << " peer addr=" << peer.GetIpDisplayName() << ":"
                     << peer.GetPort() << " this=" << static_cast<const void*>(this));
    m_recvDataLen = 0;
    ioRest.AdvancePackageReadPtr(ioRest.GetPackageLength());
}

void CTPUdpBase::OnReceive(CDataPackage& inData, ITransport*) {
    if (!OnBindThread()) {
        MX_ASSERT(IsEqualCurrentThread(m_bindThread.load()->GetId()));
    }
    m_dwLastRecvTime = TPNow();
    m_hasReceived = true;
    m_recvTotal += inData.GetPackageLength();
    // Read in place: nothing of a datagram is kept for the next one.
    while (inData.GetPackageLength() && m_status != TP_STATUS_IDLE) {
        uint8_t type = 0;
        inData.Peek(&type, 1);
        uint32_t avail = inData.GetPackageLength();
        if (!MayReceive(type, true) || avail < g_tpPduFixLength[type]) {
            CloseOnBadDatagram(type);
            return;
        }
        inData.AdvancePackageReadPtr(1);
        if (!ReadPdu(type, inData, avail - g_tpPduFixLength[type])) {
            return;
        }
    }
}

bool CTPUdpBase::ReadPdu(uint8_t inType, CDataPackage& ioBuf, uint32_t inAfterFixed) {
    switch (inType) {
        case TP_PDU_CONN_REQ:
            return ReadConnReq(ioBuf, inAfterFixed);
        case TP_PDU_CONN_RESP:
            return ReadConnResp(ioBuf);
        case TP_PDU_DISCONN_REQ:
            return ReadDisconnReq(ioBuf);
        case TP_PDU_KEEPALIVE:
            return true;
        case TP_PDU_RTT_REQ:
        case TP_PDU_RTT_RESP:
            return ReadRTT(inType, ioBuf);
        case TP_PDU_RTT2_REQ:
        case TP_PDU_RTT2_RESP:
            return ReadRTT2(inType, ioBuf);
        case TP_PDU_DATA:
        case TP_PDU_LARGE_DATA:
            return ReadData(inType, ioBuf, inAfterFixed);
        case TP_PDU_RUDP_DATA:
        case TP_PDU_RUDP_DATA_SPLIT_FIRST:
            return ReadStreamPiece(inType, ioBuf, inAfterFixed);
        case TP_PDU_NACK:
        case TP_PDU_ACK:
            return ReadAck(inType, ioBuf, inAfterFixed);
        case TP_PDU_CHANNEL_DATA:
        case TP_PDU_CHANNEL_DATA_SPLIT_FIRST:
            return ReadChannelPiece(inType, ioBuf, inAfterFixed);
        default:
            return false;  // MayReceive lets no other type through
    }
}

bool CTPUdpBase::ReadConnReq(CDataPackage& ioBuf, uint32_t inAfterFixed) {
    CTPPduConnReq pdu;
    pdu.DecodeFixLength(ioBuf);
    m_recvDataLen = pdu.GetIdLength();
    if (m_recvDataLen > inAfterFixed) {
        DropBadDatagram(TP_PDU_CONN_REQ, ioBuf);
        return false;
    }
    std::string id(m_recvDataLen, '\0');
    if (m_recvDataLen) {
        ioBuf.Read(&id[0], m_recvDataLen);
    }
    // Once established the group id is the connection's: another is not its peer's.
    if (m_status == TP_STATUS_ESTABLISHED && id != m_multicastId) {
        DropBadDatagram(TP_PDU_CONN_REQ, ioBuf);
        return false;
    }
    m_recvDataLen = 0;
    m_multicastId = id;
    OnRecvConnReq();
    return false;  // what follows a ConnReq is not read
}

bool CTPUdpBase::ReadConnResp(CDataPackage& ioBuf) {
    CTPPduConnResp pdu;
    pdu.DecodeFixLength(ioBuf);
    OnRecvConnResp();
    return true;
}

bool CTPUdpBase::ReadDisconnReq(CDataPackage& ioBuf) {
    CTPPduDisconnReq pdu;
    pdu.DecodeFixLength(ioBuf);
    OnRecvDisconn(pdu.GetReason());
    return false;
}

bool CTPUdpBase::ReadRTT(uint8_t inType, CDataPackage& ioBuf) {
    CTPPduRTT pdu(inType);
    pdu.DecodeFixLength(ioBuf);
    OnRecvRTT(pdu);
    return true;
}

bool CTPUdpBase::ReadRTT2(uint8_t inType, CDataPackage& ioBuf) {
    CTPPduRTT2 pdu(inType);
    pdu.DecodeFixLength(ioBuf);
    OnRecvRTT2(inType, pdu.GetTick(), pdu.GetBytes());
    return true;
}

bool CTPUdpBase::ReadData(uint8_t inType, CDataPackage& ioBuf, uint32_t inAfterFixed) {
    CTPPduData pdu(inType);
    pdu.DecodeFixLength(ioBuf);
    m_recvDataLen = pdu.GetLength();
    if (m_recvDataLen > inAfterFixed) {
        DropBadDatagram(inType, ioBuf);
        return false;
    }
    if (!m_sink) {
        MX_WARNING_TRACE(
            "CTPUdpBase::OnReceive, can't get the sink,discard data, len =" << m_recvDataLen);
        ioBuf.AdvancePackageReadPtr(m_recvDataLen);
    } else if (m_recvDataLen) {
        CDataPackage* payload = TPCopyPackage(ioBuf, m_recvDataLen);
        ioBuf.AdvancePackageReadPtr(m_recvDataLen);
        if (payload) {
            m_sink->OnReceive(*payload, this);
            payload->DestroyPackage();
        }
    }
    m_recvDataLen = 0;
    return true;
}

bool CTPUdpBase::CutPiece(uint8_t inType, CTPPduRUDPData& ioPdu, CDataPackage& ioBuf,
                          uint32_t inAfterFixed) {
    uint32_t len = ioPdu.GetPieceLength();
    if (len > inAfterFixed) {
        m_recvDataLen = len;
        DropBadDatagram(inType, ioBuf);
        return false;
    }
    CDataPackage* piece = TPCopyPackage(ioBuf, len);
    ioBuf.AdvancePackageReadPtr(len);
    if (piece) {
        ioPdu.SetData(*piece);
    }
    return true;
}

bool CTPUdpBase::ReadStreamPiece(uint8_t inType, CDataPackage& ioBuf, uint32_t inAfterFixed) {
    std::unique_ptr<CTPPduRUDPData> pdu;
    if (inType == TP_PDU_RUDP_DATA) {
        pdu.reset(new CTPPduRUDPData(inType));
        pdu->DecodeFixLength(ioBuf);
    } else {
        std::unique_ptr<CTPPduRUDPDataSplitFirst> first(new CTPPduRUDPDataSplitFirst());
        first->DecodeFixLength(ioBuf);
        pdu = std::move(first);
    }
    if (!CutPiece(inType, *pdu, ioBuf, inAfterFixed)) {
        return false;
    }
    m_streamRecv.RecvData(std::move(pdu));
    return true;
}

bool CTPUdpBase::ReadAck(uint8_t inType, CDataPackage& ioBuf, uint32_t inAfterFixed) {
    CTPPduNACK pdu(inType);
    pdu.DecodeFixLength(ioBuf);
    if (inType == TP_PDU_NACK && pdu.GetCount()) {
        if (4u * pdu.GetCount() > inAfterFixed) {
            m_recvDataLen = 4u * pdu.GetCount();
            DropBadDatagram(inType, ioBuf);
            return false;
        }
        pdu.DecodeOther(ioBuf);
    }
    if (pdu.GetChannelFlag()) {
        m_channelSend.Ack(pdu);
    } else if (m_streamSend.Ack(pdu) && m_onSendOwed) {
        m_onSendOwed = 0;
        if (m_sink) {
            m_sink->OnSend(this);
        }
    }
    return true;
}

bool CTPUdpBase::ReadChannelPiece(uint8_t inType, CDataPackage& ioBuf, uint32_t inAfterFixed) {
    CTPPduRUDPChannelData plain(TP_PDU_CHANNEL_DATA);
    CTPPduRUDPChannelDataSplitFirst first;
    CTPPduRUDPChannelData* pdu = &plain;
    if (inType == TP_PDU_CHANNEL_DATA) {
        plain.DecodeFixLength(ioBuf);
    } else {
        first.DecodeFixLength(ioBuf);
        pdu = &first;
    }
    if (!CutPiece(inType, *pdu, ioBuf, inAfterFixed)) {
        return false;
    }
    m_channelRecv.RecvData(*pdu);  // the buffer copies what it keeps
    return true;
}
