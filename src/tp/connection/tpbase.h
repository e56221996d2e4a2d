// One transport-protocol connection over a lower transport (TCP here; UDP in tp/udp): framing,
// the paced send queue, keepalive and round-trip probes, options. Lives on its bind thread:
// the lower transport's events, its timers and the user's calls all run there (option 1014
// moves it; option 1018 is also safe from another thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/buffer/datapackage.h"
#include "base/thread/deferreddelete.h"
#include "base/thread/threadctl.h"
#include "net/transport/netinterface.h"
#include "tp/connection/tpclock.h"
#include "tp/connection/tpoptions.h"

class CThreadWrapper;
class CTPPduRTT;

// Connection status.
enum : uint32_t {
    TP_STATUS_IDLE = 0,
    CS_CONNECTED = 1,  // lower transport connected, handshake pending
    TP_STATUS_ESTABLISHED = 2,
};

class CTPBase : public ITransport,
                public ITransportSink,
                public IAcceptorConnectorSink,
                public ITPTimerSink,
                public CReferenceControlTimerDeleteT<CMutexWrapper> {
public:
    CTPBase(CThreadWrapper* inBindThread, const std::string& inGroupId, uint8_t inIsServer);
    ~CTPBase() override;
    CTPBase(const CTPBase&) = delete;
    CTPBase& operator=(const CTPBase&) = delete;

    uint32_t AddReference() override;
    uint32_t ReleaseReference() override;

    RvResult OpenWithSink(ITransportSink* inSink) override;
    ITransportSink* GetSink() const override { return m_sink; }
    RvResult SendData(CDataPackage& inData) override;
    RvResult SendDataByUDP(CDataPackage& inData, DataFlag inFlag, int inValue,
                           unsigned char inChannel) override;
    // Option 1018 is safe from any thread.
    RvResult SetOption(unsigned int inCommand, void* inArg) override;
    RvResult GetOption(unsigned int inCommand, void* outArg) override;
    RvResult Disconnect(int inReason) override;

    void OnReceive(CDataPackage& inData, ITransport* inTransport) override;
    void OnSend(ITransport* inTransport) override;

    uint32_t GetStatus() const { return m_status; }
    CThreadWrapper* GetBindThread() const { return m_bindThread.load(); }
    // Bytes accepted and not yet taken by the lower transport.
    uint32_t GetPendingLength() const;

    // Runs on the new thread after a move: re-arms every running timer.
    virtual void RearmTimers();
    // Continues a receive pass that a ConnReq ended.
    void ResumeReceive();

protected:
    // Handlers of received PDUs; the framing has decoded their fixed parts.
    virtual void OnRecvConnReq() {}
    virtual void OnRecvConnResp() {}
    virtual void OnRecvDisconn(int inReason);
    virtual void OnRecvKeepAlive() {}
    virtual void OnRecvRTT(CTPPduRTT& inPdu);
    virtual void OnRecvRTT2(uint8_t inType, uint32_t inTick, uint32_t inBytes);
    virtual uint32_t GetLBStrategy() const { return 0; }

    RvResult SendKeepAlive();
    RvResult SendRTT();
    RvResult SendRTT2();
    virtual RvResult SendDisconn(int inReason);
    // Drops the lower transport, the timers and the buffers.
    virtual void Reset();

    // Hands an encoded PDU to the lower transport; what it leaves heads the pending package.
    RvResult SendStraight(CDataPackage& inPdu);
    // How handshake PDUs go out: straight (datagram connections override).
    virtual RvResult SendControlPdu(CDataPackage& inPdu) { return SendStraight(inPdu); }
    // The server's answer to a ConnReq.
    RvResult SendConnResp(int inResult);
    // A server nobody took: closed and released once, however many ends it meets.
    void ReleaseUnheld();
    // The wait for a usable ConnReq ran out: the log line, then ReleaseUnheld.
    void ExpireUnheld(const char* inWho, uint8_t inGotConnReq);
    // Queues an encoded PDU behind user data and flushes. Probe replies are dropped when the
    // peer leaves too much unread.
    RvResult QueuePdu(CDataPackage& inPdu, bool inIsProbeReply);
    // Hands the pending package to the lower transport within the budget.
    RvResult SendData_i();
    void OnBandwidthTimer();
    // The established part of the keepalive tick; false when it closed the connection.
    bool KeepaliveTick(const char* inWho);
    // The statistics line, at most once every 120 s.
    void WriteStatistics(const char* inWho, uint32_t inNow);
    void ScheduleKeepalive();
    // The header check of every received PDU, over a stream or datagrams: a PDU type that this
    // end may take in its status (the reliable and channel kinds only over datagrams).
    bool MayReceive(uint8_t inType, bool inDatagram) const;
    // A framing error: the log line with the peer address, then a close with
    // RV_ERROR_INVALID_OPERATION.
    void CloseOnBadPdu(uint8_t inType);
    void CountSent(uint32_t inBytes);
    static uint32_t LeftAfterSend(CDataPackage& ioPkg, RvResult inResult);
    bool OnBindThread() const;

    std::string m_multicastId;
    std::atomic<CThreadWrapper*> m_bindThread;
    CDataPackage* m_recvBuffer = nullptr;
    CDataPackage* m_pending = nullptr;
    uint32_t m_recvPduLen = 1;
    uint32_t m_recvDataLen = 0;
    uint8_t m_recvType = 0xFF;
    bool m_recvFixedDone = false;
    uint32_t m_keepaliveMs = 10000;
    uint8_t m_isServer;
    ITransportSink* m_sink = nullptr;
    CSmartPointer<ITransport> m_lowerTransport;
    uint32_t m_status = TP_STATUS_IDLE;
    CTPTimer m_keepaliveTimer;
    uint32_t m_lastSendTime;
    uint32_t m_dwLastRecvTime = 0;
    bool m_hasReceived = false;
    uint32_t m_dwCurrentRTT = 50;
    uint32_t m_connType = TP_CONN_TYPE_TCP;
    uint8_t m_onSendOwed = 0;
    uint32_t m_recvTotal = 0;
    uint32_t m_sentTotal = 0;
    uint32_t m_sentAtRTT2 = 0;
    uint32_t m_peerRecvAtRTT2 = 0;
    uint8_t m_lossRate = 0;
    uint8_t m_intervalLossRate = 0;
    uint8_t m_lossStatFlag = 0;
    uint32_t m_statDue;
    uint32_t m_sentAtStat = 0;
    uint32_t m_recvAtStat = 0;
    uint32_t m_bwLimit = kTPBandwidthUnlimited;
    CTPTimer m_bwTimer;
    uint32_t m_budget = kTPBandwidthUnlimited;
    bool m_resumePosted = false;
    bool m_resumeWanted = false;
    bool m_abandoned = false;

private:
    // One PDU of the stream at the head of *ioBuf; false when the pass must stop.
    bool ParseOne(CDataPackage*& ioBuf, bool inOwned);
    void DeliverPayload(CDataPackage*& ioBuf, bool inOwned, uint32_t inLength);
    void ResetRecvState();
    void KeepRest(CDataPackage& inArrival);
    void ParseStream(CDataPackage* inBuf, bool inOwned);
    RvResult SetBandwidth(uint32_t inLimit);
};

// Copies the unread bytes of a chain into one new block of its own storage (DUPLICATED).
CDataPackage* TPCopyPackage(CDataPackage& inPkg, uint32_t inLength);
