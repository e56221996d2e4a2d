// The reliable ordered stream of a TP-over-UDP connection: the send buffer numbers, keeps and
// resends pieces within a window; the receive buffer orders, reassembles, delivers and asks
// for missing pieces. Both live on their connection's bind thread, with their timers.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "base/buffer/datapackage.h"
#include "tp/connection/tpclock.h"
#include "tp/udp/udpbufferowner.h"

#include "tp/pdu/tppdu.h"

// Default piece payload and its ceiling (one datagram each).
constexpr uint32_t kTPUdpMaxPackSize = 1360;
constexpr uint32_t kTPUdpMaxPackCeiling = 1450;
constexpr uint32_t kTPUdpSendWindow = 0x40000;

class CUdpSendBuffer : public ITPTimerSink {
public:
    CUdpSendBuffer(uint32_t inWindow, ITPUdpBufferOwner* inOwner, uint32_t inFirstSeq = 0);
    ~CUdpSendBuffer() override;
    CUdpSendBuffer(const CUdpSendBuffer&) = delete;
    CUdpSendBuffer& operator=(const CUdpSendBuffer&) = delete;

    // Splits a message into pieces of at most inMaxPiece bytes (a first piece of type 9 carries
    // the total of a longer message), numbers, keeps and sends them as far as the window allows.
    // The caller's package is consumed. The caller refuses messages while HasRoom() is false.
    void AddMessage(CDataPackage& inMessage, uint32_t inMaxPiece);
    // Keeps one encoded piece (consumed) under its number.
    void AddData(CDataPackage& inEncodedPiece, uint32_t inSeq);
    // An ACK or NACK of the stream; true when the bytes held are below the window.
    bool Ack(const CTPPduNACK& inPdu);
    bool HasRoom() const { return m_dwCurrentBuffer < m_window; }
    void OnTimer(CTPTimer* inTimer) override;
    void Clear();
    // Before a move: the timer forgets its thread; after it, re-armed on the new one.
    void ReleaseTimer() { m_resendTimer.Reset(); }
    void RearmTimer();

    uint32_t GetBufferedBytes() const { return m_dwCurrentBuffer; }
    uint32_t GetNextSeq() const { return m_nextSeq; }
    uint64_t GetResentBytes() const { return m_resentBytes; }
    uint64_t GetResentPieces() const { return m_resentPieces; }

private:
    struct CSaveData {
        CDataPackage* m_pdu;
        uint32_t m_seq;
        uint32_t m_len;
        uint32_t m_lastSend;
        bool m_sent;
    };
    void DropBefore(uint32_t inSeq);
    // Sends pieces that waited for room in the window.
    void SendWaiting();
    bool Resend(CSaveData& ioData, uint32_t inNow);
    CSaveData* Find(uint32_t inSeq);

    ITPUdpBufferOwner* m_pTP;
    std::deque<CSaveData> m_list;  // consecutive numbers, oldest first
    uint32_t m_window;
    uint32_t m_dwCurrentBuffer = 0;
    uint32_t m_inFlight = 0;  // bytes of pieces sent and not acknowledged
    size_t m_unsentFrom = 0;  // index of the first piece never sent
    uint32_t m_nextSeq;       // the number the next piece gets
    uint32_t m_sentEnd;       // one past the last number sent
    uint32_t m_ackSeq;        // everything before it is acknowledged
    uint32_t m_ackTime;
    CTPTimer m_resendTimer;
    uint32_t m_dwResendInterval = 1500;
    uint64_t m_resentBytes = 0;
    uint64_t m_resentPieces = 0;
};

class CUdpRecvBuffer : public ITPTimerSink {
public:
    explicit CUdpRecvBuffer(ITPUdpBufferOwner* inOwner, uint32_t inFirstSeq = 0);
    ~CUdpRecvBuffer() override;
    CUdpRecvBuffer(const CUdpRecvBuffer&) = delete;
    CUdpRecvBuffer& operator=(const CUdpRecvBuffer&) = delete;

    // One received piece (its PDU, the piece attached).
    RvResult RecvData(std::unique_ptr<CTPPduRUDPData> inPdu);
    void OnTimer(CTPTimer* inTimer) override;
    void Clear();
    void ReleaseTimer() { m_requestTimer.Reset(); }
    void RearmTimer();

    uint32_t GetRequestInterval() const { return m_dwReqeustInterval; }
    uint32_t GetCallbackSeq() const { return m_nCallbackSN; }
    uint32_t GetSavedCount() const { return static_cast<uint32_t>(m_saved.size()); }
    uint32_t GetSavedBytes() const { return m_savedBytes; }
    uint64_t GetDuplicates() const { return m_duplicates; }

private:
    struct CRecvData {
        std::unique_ptr<CTPPduRUDPData> m_pdu;
        uint32_t m_time;
    };
    // One piece in order; false once the connection closed.
    bool Callback(std::unique_ptr<CTPPduRUDPData> inPdu);
    void CheckRequest(bool inAckOnly);
    void CheckRepeat();
    void SendAck(uint32_t inSeq);
    void DropMessage();

    ITPUdpBufferOwner* m_pTP;
    std::map<uint32_t, CRecvData, CTPSeqLess> m_saved;
    uint32_t m_savedBytes = 0;
    uint32_t m_nCallbackSN;
    CDataPackage* m_large_data = nullptr;
    uint32_t m_largeTotal = 0;
    uint32_t m_largeLen = 0;
    uint32_t m_deliveredSinceAck = 0;
    uint32_t m_highestSeen;
    uint32_t m_lastArrival;
    uint32_t m_dwReqeustInterval = 300;
    uint32_t m_dwDumpRepeatNum = 0;
    uint32_t m_dwDumpRecvNum = 0;
    uint32_t m_windowDue;
    CTPTimer m_requestTimer;
    bool m_requestTimerArmed = false;  // once armed, it runs for the connection's life
    uint32_t m_lastRequestSent = 0;
    bool m_haveHeadGap = false;
    uint32_t m_headGap = 0;       // the first missing number last requested
    uint32_t m_headGapSince = 0;  // tick it first headed a request
    uint64_t m_duplicates = 0;
};
