// Channel data of a TP-over-UDP connection: the send table keeps the last 512 pieces for
// resending on request; the receive buffer delivers pieces at once or in order within a delay
// bound and asks for missing ones. Both live on their connection's bind thread.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/buffer/datapackage.h"
#include "tp/connection/tpclock.h"
#include "tp/udp/udpbufferowner.h"

class CTPPduNACK;
class CTPPduRUDPChannelData;

// The one channel kept apart: others would share its numbers.
constexpr uint8_t kTPDataChannel = 1;

class CSendBufferTTL {
public:
    explicit CSendBufferTTL(ITPUdpBufferOwner* inOwner);
    ~CSendBufferTTL();
    CSendBufferTTL(const CSendBufferTTL&) = delete;
    CSendBufferTTL& operator=(const CSendBufferTTL&) = delete;

    // Encodes a type-14 piece with the channel's next number, keeps a copy and sends it.
    RvResult SendPiece(CDataPackage& inPiece, int inLifetime, uint8_t inChannel);
    // Keeps one encoded piece (a copy) under its number.
    void AddData(CDataPackage& inEncodedPiece, uint32_t inSeq, int inLifetime, uint8_t inChannel);
    void Ack(const CTPPduNACK& inPdu);
    void Clear();
    uint32_t GetNextSeq() const { return m_nextSeq; }
    uint64_t GetResentPieces() const { return m_resentPieces; }

    static constexpr uint32_t kSlots = 512;

private:
    struct CSaveData {
        uint32_t m_seq = 0;
        int m_lifetime = 0;
        CDataPackage* m_pdu = nullptr;
        uint32_t m_lastSend = 0;
    };
    ITPUdpBufferOwner* m_pTP;
    std::vector<CSaveData> m_table;
    uint32_t m_nextSeq = 0;
    uint64_t m_resentPieces = 0;
};

class CUdpRecvBufferRTT : public ITPTimerSink {
public:
    explicit CUdpRecvBufferRTT(ITPUdpBufferOwner* inOwner, uint32_t inFirstSeq = 0);
    ~CUdpRecvBufferRTT() override;
    CUdpRecvBufferRTT(const CUdpRecvBufferRTT&) = delete;
    CUdpRecvBufferRTT& operator=(const CUdpRecvBufferRTT&) = delete;

    // Copies what it keeps; the caller keeps the PDU.
    void RecvData(CTPPduRUDPChannelData& inPdu);
    void OnTimer(CTPTimer* inTimer) override;
    void SendAck();
    // Ordered delivery (option 1032); switched off, held pieces go first, in order.
    void SetOrdered(bool inOrdered);
    void SetDelayBound(uint32_t inMs) { m_delayBound = inMs; }
    void Clear();
    void ReleaseTimer() { m_deliveryTimer.Reset(); }
    void RearmTimer();

    uint32_t GetDelay() const { return m_dwDelay; }
    uint32_t GetCallbackSeq() const { return m_nCallbackSN; }
    uint32_t GetRecordCount() const { return static_cast<uint32_t>(m_records.size()); }
    uint32_t GetMissNum() const { return m_dwMissNum; }
    uint32_t GetRepeatNum() const { return m_dwRepeatNum; }

private:
    struct CSaveData {
        uint32_t m_arrival;
        uint32_t m_lastRequest;
        CDataPackage* m_data;  // ordered mode only
    };
    using CRecords = std::map<uint32_t, CSaveData, CTPSeqLess>;
    // Delivers and removes the head record; false once the connection closed.
    bool DeliverHead();
    void CheckRepeat();

    ITPUdpBufferOwner* m_pTP;
    uint8_t m_ordered = 0;
    uint32_t m_delayBound = 1000;
    uint32_t m_nCallbackSN;
    CRecords m_records;
    uint32_t m_dwDelay = 300;
    uint32_t m_windowRecv = 0;
    uint32_t m_windowRepeat = 0;
    uint32_t m_windowDue;
    uint32_t m_dwRecvNum = 0;
    uint32_t m_dwRepeatNum = 0;
    uint32_t m_dwMissNum = 0;
    CTPTimer m_deliveryTimer;
    uint32_t m_lastRequestSent;
};
