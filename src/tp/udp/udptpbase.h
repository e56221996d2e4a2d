// One transport-protocol connection over a UDP transport: unreliable datagrams, the reliable
// ordered stream and channel data (tp/udp/udpbuffer.h, tp/udp/channelbuffer.h). Lives on its
// bind thread like every TP connection (tp/connection/tpbase.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tp/connection/tpbase.h"
#include "tp/udp/channelbuffer.h"
#include "tp/udp/udpbuffer.h"

// Options of TP over UDP.
enum : uint32_t {
    TP_OPT_UDP_MAX_PACK_SIZE = 1030,    // u16, 64 to 1450
    TP_OPT_UDP_CHANNEL_DELAY = 1031,    // u16 ms
    TP_OPT_UDP_CHANNEL_ORDERED = 1032,  // u8
};

class CTPUdpBase : public CTPBase, public ITPUdpBufferOwner {
public:
    CTPUdpBase(CThreadWrapper* inBindThread, const std::string& inGroupId, uint8_t inIsServer);
    ~CTPUdpBase() override;

    RvResult SendData(CDataPackage& inData) override;
    RvResult SendDataByUDP(CDataPackage& inData, DataFlag inFlag, int inValue,
                           unsigned char inChannel) override;
    RvResult SetOption(unsigned int inCommand, void* inArg) override;
    RvResult GetOption(unsigned int inCommand, void* outArg) override;
    // A second close answers 10015.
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
    // A malformed or unexpected PDU: the log line, then a close with 10009.
    void CloseOnBadDatagram(uint8_t inType, bool inSayGoodbye);
    // A server's first PDU that is not a ConnReq (stray or spoofed): closes silently.
    virtual bool AcceptsFirstPdu(uint8_t inType) {
        (void)inType;
        return true;
    }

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
