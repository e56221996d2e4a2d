// One transport-protocol connection over a UDP transport: unreliable datagrams, the reliable
// ordered stream and channel data (tp/udp/udpbuffer.h, tp/udp/channelbuffer.h). Lives on its
// bind thread like every TP connection (tp/connection/tpbase.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tp/connection/tpbase.h"
#include "tp/pdu/tppdu.h"
#include "tp/udp/channelbuffer.h"
#include "tp/udp/udpbuffer.h"

// Options of TP over UDP.
enum : uint32_t {
    TP_OPT_UDP_MAX_PACK_SIZE = 1030,    // u16, 64 to 1450
    TP_OPT_UDP_CHANNEL_DELAY = 1031,    // u16 ms
    TP_OPT_UDP_CHANNEL_ORDERED = 1032,  // u8
};

// Stream and channel PDUs: only an established connection takes them.
inline bool TPUdpIsDataKind(uint8_t inType) {
    return inType == TP_PDU_DATA || inType == TP_PDU_LARGE_DATA ||
           (inType >= TP_PDU_RUDP_DATA && inType <= TP_PDU_ACK) || inType == TP_PDU_CHANNEL_DATA ||
           inType == TP_PDU_CHANNEL_DATA_SPLIT_FIRST;
}

// The DisconnReqs that end a connection, straight to the lower transport; the bytes sent.
uint32_t TPUdpSendDisconnReqs(ITransport* inLower, int inReason);

// The log line of a PDU that closes or is refused.
void TPUdpLogInvalidPdu(uint8_t inType, uint32_t inStatus, uint32_t inDataLen, ITransport* inLower,
                        const void* inWho);

class CTPUdpBase : public CTPBase, public ITPUdpBufferOwner {
public:
    CTPUdpBase(CThreadWrapper* inBindThread, const std::string& inGroupId, uint8_t inIsServer);
    ~CTPUdpBase() override;

    RvResult SendData(CDataPackage& inData) override;
    RvResult SendDataByUDP(CDataPackage& inData, DataFlag inFlag, int inValue,
                           unsigned char inChannel) override;
    RvResult SetOption(unsigned int inCommand, void* inArg) override;
    RvResult GetOption(unsigned int inCommand, void* outArg) override;
    // A second close answers RV_ERROR_WRONG_STATUS.
    RvResult Disconnect(int inReason) override;
    void OnReceive(CDataPackage& inData, ITransport* inTransport) override;
    void RearmTimers() override;

    // ITPUdpBufferOwner
    RvResult SendPduData(CDataPackage& inPdu) override;
    bool CanDeliver() const override;
    void DeliverData(CDataPackage& inData) override;
    void GiveUp(int inReason) override;

    static uint32_t GetLiveCount() { return s_udp_num.load(); }

protected:
    void OnRecvDisconn(int inReason) override;
    void OnRecvRTT(CTPPduRTT& inPdu) override;
    void OnRecvRTT2(uint8_t inType, uint32_t inTick, uint32_t inBytes) override;
    RvResult SendRTT2Udp();
    RvResult SendDisconn(int inReason) override;
    // Sends an encoded PDU straight to the lower transport, counting it.
    RvResult SendStraightUdp(CDataPackage& inPdu);
    RvResult SendControlPdu(CDataPackage& inPdu) override { return SendStraightUdp(inPdu); }
    // The established keepalive tick of TP over UDP; false when it closed the connection.
    bool UdpKeepaliveTick(const char* inWho);
    void ClearBuffers();
    // DisconnReqs to the peer, the lower transport closed, the user told; status 0.
    void CloseAndTell(int inPeerReason, int inLowerReason, int inUserReason);
    // A malformed or unexpected PDU: the log line, the DisconnReqs so that the peer does not go
    // on sending into a closed connection, then a close with RV_ERROR_INVALID_OPERATION.
    void CloseOnBadDatagram(uint8_t inType);
    // One that does not fit this connection (past its datagram, another group id): the log line,
    // and the rest of the datagram is dropped; the connection stays.
    void DropBadDatagram(uint8_t inType, CDataPackage& ioRest);
    // One PDU of a datagram behind its type byte, inAfterFixed bytes left behind its fixed
    // part; false ends the datagram. One reader per type.
    bool ReadPdu(uint8_t inType, CDataPackage& ioBuf, uint32_t inAfterFixed);
    bool ReadConnReq(CDataPackage& ioBuf, uint32_t inAfterFixed);
    bool ReadConnResp(CDataPackage& ioBuf);
    bool ReadDisconnReq(CDataPackage& ioBuf);
    bool ReadRTT(uint8_t inType, CDataPackage& ioBuf);
    bool ReadRTT2(uint8_t inType, CDataPackage& ioBuf);
    bool ReadData(uint8_t inType, CDataPackage& ioBuf, uint32_t inAfterFixed);
    // Cuts a piece off the datagram onto its PDU; false (the datagram dropped) when it runs past.
    bool CutPiece(uint8_t inType, CTPPduRUDPData& ioPdu, CDataPackage& ioBuf,
                  uint32_t inAfterFixed);
    bool ReadStreamPiece(uint8_t inType, CDataPackage& ioBuf, uint32_t inAfterFixed);
    bool ReadAck(uint8_t inType, CDataPackage& ioBuf, uint32_t inAfterFixed);
    bool ReadChannelPiece(uint8_t inType, CDataPackage& ioBuf, uint32_t inAfterFixed);

    uint16_t m_nMaxPackSize = kTPUdpMaxPackSize;
    uint16_t m_channelDelay = 1000;
    CUdpSendBuffer m_streamSend;
    CUdpRecvBuffer m_streamRecv;
    CSendBufferTTL m_channelSend;
    CUdpRecvBufferRTT m_channelRecv;
    uint32_t m_rtt2Due;

private:
    static std::atomic<uint32_t> s_udp_num;
};
