/*
 * Runs the common part of a TP connection over a lower transport: it puts a PDU header in front of
 * outgoing messages, cuts the arriving byte stream back into PDUs and answers probes. SendData
 * sends directly when nothing waits; what the lower transport leaves goes into m_pending, which
 * OnSend and the bandwidth timer drain through SendData_i. OnReceive goes through ParseStream and
 * ParseOne to the OnRecv handlers or, for payload, to the sink. Both directions depend on m_status
 * and expect the bind thread; bandwidth changes from elsewhere, timer re-arming and resumed
 * parsing reach it as posted messages.
 */
#include "tp/connection/tpbase.h"

#include <cstring>

#include "base/log/log.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "net/socket/netaddress.h"
#include "net/socket/netinternal.h"
#include "tp/pdu/tppdu.h"

namespace {

constexpr uint32_t kStatIntervalMs = 120000;         // one statistics line per connection
constexpr uint32_t kRecvTimeoutMs = 120000;          // silence that ends an established connection
constexpr uint32_t kProbeReplyCapBytes = 64 * 1024;  // unread by the peer: probe replies dropped
// The send budget is refilled once per tick of this length, so a bandwidth limit counts bytes per
// second.
constexpr uint32_t kBandwidthTickMs = 1000;

// Re-arms the connection's timers on the thread that runs it (after a move).
class CTPScheduleTimerMsg : public IMsg {
public:
    explicit CTPScheduleTimerMsg(CTPBase* inConn) : m_conn(inConn) {}
    RvResult OnMsgHandled() override {
        m_conn->RearmTimers();
        return RV_OK;
    }

private:
    // The reference keeps the connection alive while the message waits in a queue, even if the
    // other holders let go first.
    CSmartPointer<CTPBase> m_conn;
};

// Carries a bandwidth change to the bind thread. The value is copied because SetOption receives a
// pointer into the caller's storage, which may be gone by the time the message runs. Handling goes
// through SetOption again, so if the connection has moved meanwhile, the change is posted once
// more to the new thread.
class CTPSetBWMsg : public IMsg {
public:
    CTPSetBWMsg(CTPBase* inConn, uint32_t inValue) : m_conn(inConn), m_value(inValue) {}
    RvResult OnMsgHandled() override {
        m_conn->SetOption(TP_OPT_BANDWIDTH, &m_value);
        return RV_OK;
    }

private:
    CSmartPointer<CTPBase> m_conn;
    uint32_t m_value;
};

// Continues parsing bytes left in m_recvBuffer after a ConnReq ended the pass. Without it they
// would sit there until the next arrival.
class CTPResumeRecvMsg : public IMsg {
public:
    explicit CTPResumeRecvMsg(CTPBase* inConn) : m_conn(inConn) {}
    RvResult OnMsgHandled() override {
        m_conn->ResumeReceive();
        return RV_OK;
    }

private:
    CSmartPointer<CTPBase> m_conn;
};

}  // namespace

// Flattens the first inLength unread bytes of a possibly chained package into one block. The local
// block is on the stack, so a duplicate is returned; the caller owns it and ends it with
// DestroyPackage. Callers check for null, and they advance the source's read position themselves.
CDataPackage* TPCopyPackage(CDataPackage& inPkg, uint32_t inLength) {
    CDataPackage block(inLength, nullptr, 0, 0);
    if (inLength) {
        inPkg.Read(block.GetTopLevelWritePtr(), inLength, nullptr, 0);
        block.AdvanceTopLevelWritePtr(inLength);
    }
    return block.DuplicateTopLevel();
}

// The send time starts at creation, so the first keepalive is measured from here and not from tick
// zero. The first statistics line likewise falls due one full interval later.
CTPBase::CTPBase(CThreadWrapper* inBindThread, const std::string& inGroupId, uint8_t inIsServer)
    : m_multicastId(inGroupId),
      m_bindThread(inBindThread),
      m_isServer(inIsServer),
      m_lastSendTime(TPNow()),
      m_statDue(TPNow() + kStatIntervalMs) {}

CTPBase::~CTPBase() {
    CTPBase::Reset();
}

// The count is kept under a mutex because references are held across threads: the messages above
// take one where they are posted and drop it where they are handled.
uint32_t CTPBase::AddReference() {
    return CReferenceControlTimerDeleteT<CMutexWrapper>::AddReference();
}

uint32_t CTPBase::ReleaseReference() {
    return CReferenceControlTimerDeleteT<CMutexWrapper>::ReleaseReference();
}

// False also when no thread is bound. The pointer is loaded once, so the null check and the GetId
// call see the same thread even if a move stores another one in between.
bool CTPBase::OnBindThread() const {
    CThreadWrapper* thread = m_bindThread.load();
    return thread && IsEqualCurrentThread(thread->GetId());
}

// Timers go first, so no tick finds a half-cleared connection. Both buffers are owned here and are
// destroyed with whatever they still hold. Neither m_status nor the sink is touched, and the sink
// is not told.
void CTPBase::Reset() {
    m_keepaliveTimer.Cancel();
    m_bwTimer.Cancel();
    if (m_lowerTransport.Get()) {
        m_lowerTransport->Disconnect(0);
        m_lowerTransport = nullptr;
    }
    if (m_recvBuffer) {
        m_recvBuffer->DestroyPackage();
        m_recvBuffer = nullptr;
    }
    if (m_pending) {
        m_pending->DestroyPackage();
        m_pending = nullptr;
    }
}

// The sink is kept as a plain pointer with no reference taken, so it has to outlive its use here;
// Disconnect and the receive timeout clear it.
RvResult CTPBase::OpenWithSink(ITransportSink* inSink) {
    m_sink = inSink;
    return RV_OK;
}

uint32_t CTPBase::GetPendingLength() const {
    return m_pending ? m_pending->GetPackageLength() : 0;
}

// A send that moved nothing leaves m_lastSendTime alone, so a blocked lower transport does not
// postpone the next keepalive.
void CTPBase::CountSent(uint32_t inBytes) {
    if (inBytes) {
        m_sentTotal += inBytes;
        m_lastSendTime = TPNow();
    }
}

// ---- Send path ----

// A lower transport that took everything answers 0 and may leave the read positions alone;
// one that took part moves them past what it took.
uint32_t CTPBase::LeftAfterSend(CDataPackage& ioPkg, RvResult inResult) {
    if (inResult == RV_OK) {
        ioPkg.AdvancePackageReadPtr(ioPkg.GetPackageLength());
        return 0;
    }
    return ioPkg.GetPackageLength();
}

// Sends a control PDU past the queue, so the probe senders call it only while m_pending is empty.
// Example: of a 9-byte PDU the lower transport takes 4 and answers RV_ERROR_PARTIAL_DATA; 4 bytes
// are counted as sent, the other 5 are copied to the head of m_pending, and the caller gets RV_OK.
RvResult CTPBase::SendStraight(CDataPackage& inPdu) {
    if (!m_lowerTransport.Get()) {
        return RV_ERROR_INVALID_OPERATION;
    }
    uint32_t before = inPdu.GetPackageLength();
    RvResult rv = m_lowerTransport->SendData(inPdu);
    uint32_t left = LeftAfterSend(inPdu, rv);
    CountSent(before - left);
    if (left == 0) {
        return rv;
    }
    if (rv != RV_ERROR_PARTIAL_DATA) {
        return rv;  // the lower transport is closing; its OnDisconnect follows
    }
    // The rest must go first, or the stream is cut inside this PDU.
    CDataPackage* rest = TPCopyPackage(inPdu, left);
    if (!rest) {
        return RV_ERROR_OUT_OF_MEMORY;
    }
    rest->Append(m_pending);
    m_pending = rest;
    return RV_OK;
}

RvResult CTPBase::SendConnResp(int inResult) {
    CDataPackage pkg(g_tpPduFixLength[TP_PDU_CONN_RESP], nullptr, 0, 0);
    CTPPduConnResp pdu(inResult);
    pdu.Encode(pkg);
    RvResult rv = SendControlPdu(pkg);
    if (RV_FAILED(rv)) {
        MX_ASSERT(RV_SUCCEEDED(rv));
    }
    return rv;
}

// Ends a connection that may have no holder. The first call marks it abandoned and later ones stop
// at that flag, so the lower transport is disconnected here once. The paired AddReference and
// ReleaseReference raise the count and drop it again, so that a count of zero passes through the
// release path.
void CTPBase::ReleaseUnheld() {
    m_keepaliveTimer.Cancel();
    m_status = TP_STATUS_IDLE;
    if (m_abandoned) {
        return;
    }
    m_abandoned = true;
    if (m_lowerTransport.Get()) {
        m_lowerTransport->Disconnect(0);
    }
    AddReference();
    ReleaseReference();
}

void CTPBase::ExpireUnheld(const char* inWho, uint8_t inGotConnReq) {
    // AddReference returns the count including the one just added, so one less is the count before
    // this call.
    uint32_t ref = AddReference() - 1;
    MX_INFO_TRACE(inWho << "::OnTimer, m_bGetConnReq=" << static_cast<int>(inGotConnReq)
                        << " ref=" << ref << " m_status=" << m_status);
    auto GetReference = [ref] { return ref; };
    MX_ASSERT(GetReference() == 0);
    ReleaseReference();
}

// Puts a control PDU behind everything already waiting, which keeps PDUs whole on the stream, and
// then tries to send. The queue needs a package of its own because callers pass a local one. A
// probe reply is dropped with RV_OK once more than 64 KB wait, so a peer that asks but does not
// read cannot make the queue grow without end.
RvResult CTPBase::QueuePdu(CDataPackage& inPdu, bool inIsProbeReply) {
    if (inIsProbeReply && GetPendingLength() > kProbeReplyCapBytes) {
        MX_WARNING_TRACE("CTPBase::QueuePdu, peer does not read, probe reply dropped, pending="
                         << GetPendingLength() << " this=" << static_cast<const void*>(this));
        return RV_OK;
    }
    CDataPackage* copy = inPdu.DuplicatePackage();
    if (!copy) {
        return RV_ERROR_OUT_OF_MEMORY;
    }
    if (m_pending) {
        m_pending->Append(copy);
    } else {
        m_pending = copy;
    }
    return SendData_i();
}

// Sends as much of m_pending as the budget allows. Example: with 2500 bytes waiting and a budget
// of 1000, Disjoint leaves 1000 in m_pending and 1500 in kept. If the lower transport takes 600,
// the budget falls to 400 and the queue becomes 400 + 1500 = 1900 bytes in their old order.
// RV_ERROR_PARTIAL_DATA then means the rest waits for OnSend or the next tick.
RvResult CTPBase::SendData_i() {
    if (!m_pending) {
        return RV_OK;
    }
    if (m_budget == 0) {
        return RV_ERROR_PARTIAL_DATA;
    }
    if (!m_lowerTransport.Get()) {
        return RV_ERROR_INVALID_OPERATION;
    }
    uint32_t before = m_pending->GetPackageLength();
    CDataPackage* kept = nullptr;
    bool limited = m_budget != kTPBandwidthUnlimited;
    if (limited && before > m_budget) {
        kept = m_pending->Disjoint(m_budget);
        MX_ASSERT(kept);
        before = m_pending->GetPackageLength();
    }
    RvResult rv = m_lowerTransport->SendData(*m_pending);
    uint32_t left = LeftAfterSend(*m_pending, rv);
    uint32_t taken = before - left;
    CountSent(taken);
    if (limited) {
        m_budget -= taken;
    }
    // Blocks already read are released; the result is null when nothing is left, which is how the
    // other methods see that the queue is empty.
    m_pending = m_pending->ReclaimGarbage();
    if (kept) {
        if (m_pending) {
            m_pending->Append(kept);
        } else {
            m_pending = kept;
        }
        return RV_ERROR_PARTIAL_DATA;
    }
    return rv;
}

// Takes a message whole or not at all. RV_OK means inData has been consumed, though part of it may
// still wait in m_pending. RV_ERROR_PARTIAL_DATA means nothing of it was taken, and the sink gets
// OnSend once the queue has drained. An empty message is accepted without sending a PDU.
RvResult CTPBase::SendData(CDataPackage& inData) {
    if (!OnBindThread()) {
        MX_ASSERT(IsEqualCurrentThread(m_bindThread.load()->GetId()));
    }
    if (m_status != TP_STATUS_ESTABLISHED) {
        return RV_ERROR_INVALID_OPERATION;
    }
    uint32_t len = inData.GetPackageLength();
    if (len == 0) {
        return RV_OK;
    }
    if (len > kTPMaxMessageBytes) {
        MX_WARNING_TRACE("CTPBase::SendData, message too large, len="
                         << len << " this=" << static_cast<const void*>(this));
        return RV_ERROR_INVALID_ARG;
    }
    // Older bytes have to leave first, since m_pending may begin in the middle of a PDU. If they
    // cannot, the owed flag makes OnSend or the bandwidth timer call the sink back.
    if (m_pending) {
        SendData_i();
        if (m_pending) {
            m_onSendOwed = 1;
            return RV_ERROR_PARTIAL_DATA;
        }
    }
    CTPPduData pdu(nullptr, len);
    uint32_t fix = g_tpPduFixLength[pdu.GetType()];
    CDataPackage header(fix, nullptr, 0, 0);
    pdu.EncodeHeader(header);
    // The header is linked in front of the caller's chain for one gathered send; only what
    // the lower transport leaves is copied.
    header.Append(&inData);
    if (m_budget == kTPBandwidthUnlimited && m_lowerTransport.Get()) {
        uint32_t total = fix + len;
        RvResult rv = m_lowerTransport->SendData(header);
        uint32_t left = LeftAfterSend(header, rv);
        CountSent(total - left);
        if (left) {
            m_pending = TPCopyPackage(header, left);
        }
    } else {
        // With a limit set the whole PDU is queued, so that SendData_i can cut it to the budget.
        // Without a lower transport it simply stays queued.
        m_pending = TPCopyPackage(header, fix + len);
        SendData_i();
    }
    // The caller sees its package as read in both branches, including the one that sent from a
    // copy.
    inData.AdvancePackageReadPtr(inData.GetPackageLength());
    return RV_OK;
}

RvResult CTPBase::SendDataByUDP(CDataPackage&, DataFlag, int, unsigned char) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

void CTPBase::OnSend(ITransport*) {
    MX_INFO_TRACE("CTPBase::OnSend, m_sink=" << static_cast<const void*>(m_sink)
                                             << " this=" << static_cast<const void*>(this));
    SendData_i();
    // The flag is cleared before the callback because the sink may call SendData from inside it,
    // and a new refusal there must be able to set it again.
    if (!m_pending && m_onSendOwed) {
        m_onSendOwed = 0;
        if (m_sink) {
            m_sink->OnSend(this);
        }
    }
}

void CTPBase::OnBandwidthTimer() {
    // The budget is replaced, not added to: with a limit of 5000 and 2000 bytes used in the last
    // second, the next tick gives 5000 again, not 8000. A quiet period therefore does not build up
    // a burst.
    m_budget = m_bwLimit;
    SendData_i();
    if (!m_pending && m_onSendOwed) {
        m_onSendOwed = 0;
        if (m_sink) {
            m_sink->OnSend(this);
        }
    }
}

// A new limit starts with a full budget at once. On an idle connection the limit is stored but the
// timer is not started.
RvResult CTPBase::SetBandwidth(uint32_t inLimit) {
    m_bwLimit = inLimit;
    m_budget = inLimit;
    m_bwTimer.Cancel();
    if (inLimit != kTPBandwidthUnlimited && m_status != TP_STATUS_IDLE) {
        m_bwTimer.Schedule(this, kBandwidthTickMs, true);
    }
    if (inLimit == kTPBandwidthUnlimited) {
        OnBandwidthTimer();  // whatever waited for the next slice goes now
    }
    return RV_OK;
}

// ---- Probes ----

RvResult CTPBase::SendKeepAlive() {
    // SendStraight bypasses the queue, so a probe sent while bytes wait could land inside a
    // half-sent PDU. Queued bytes also give the peer something to receive, which makes the probe
    // unnecessary.
    if (m_status != TP_STATUS_ESTABLISHED || m_pending) {
        return RV_ERROR_WRONG_STATUS;
    }
    CDataPackage pkg(1, nullptr, 0, 0);
    CTPPduKeepalive pdu;
    pdu.Encode(pkg);
    return SendStraight(pkg);
}

RvResult CTPBase::SendRTT() {
    if (m_status != TP_STATUS_ESTABLISHED || m_pending) {
        return RV_ERROR_WRONG_STATUS;
    }
    CDataPackage pkg(g_tpPduFixLength[TP_PDU_RTT_REQ], nullptr, 0, 0);
    CTPPduRTT pdu(TPNow());
    pdu.Encode(pkg);
    // An RTT request does not count as a send for the keepalive rule.
    uint32_t lastSend = m_lastSendTime;
    RvResult rv = SendStraight(pkg);
    m_lastSendTime = lastSend;
    return rv;
}

// Unlike SendRTT this goes through the queue, so it may be sent while data waits and then travels
// behind that data.
RvResult CTPBase::SendRTT2() {
    if (m_status != TP_STATUS_ESTABLISHED) {
        return RV_ERROR_WRONG_STATUS;
    }
    CDataPackage pkg(g_tpPduFixLength[TP_PDU_RTT2_REQ], nullptr, 0, 0);
    CTPPduRTT2 pdu(TPNow(), m_sentTotal, TP_PDU_RTT2_REQ);
    pdu.Encode(pkg);
    QueuePdu(pkg, false);
    return RV_OK;
}

// A request is turned into a response and sent back with the sender's tick unchanged, so both tick
// readings come from one clock. For a response the unsigned difference survives a counter wrap:
// sent at 0xFFFFFFF0 and answered at 0x10 gives 32 ms. The stored value moves only on a change
// above 20 ms: with 100 stored, a sample of 115 is ignored and 130 replaces it.
void CTPBase::OnRecvRTT(CTPPduRTT& inPdu) {
    if (inPdu.GetType() == TP_PDU_RTT_REQ) {
        inPdu.SetType(TP_PDU_RTT_RESP);
        CDataPackage pkg(g_tpPduFixLength[TP_PDU_RTT_RESP], nullptr, 0, 0);
        inPdu.Encode(pkg);
        QueuePdu(pkg, true);
        return;
    }
    uint32_t sample = TPNow() - inPdu.GetTick();
    uint32_t diff = sample > m_dwCurrentRTT ? sample - m_dwCurrentRTT : m_dwCurrentRTT - sample;
    if (diff > 20) {
        m_dwCurrentRTT = sample;
        MX_INFO_TRACE("CTPBase::OnRecvRTT, dwCurrentRTT=" << m_dwCurrentRTT << " this="
                                                          << static_cast<const void*>(this));
    }
}

// A request is answered with the total received here, which the other side compares with its own
// sent total. The round trip of a response serves as a filter and is not stored as the current
// RTT.
void CTPBase::OnRecvRTT2(uint8_t inType, uint32_t inTick, uint32_t inBytes) {
    if (inType == TP_PDU_RTT2_REQ) {
        CDataPackage pkg(g_tpPduFixLength[TP_PDU_RTT2_RESP], nullptr, 0, 0);
        CTPPduRTT2 reply(inTick, m_recvTotal, TP_PDU_RTT2_RESP);
        reply.Encode(pkg);
        QueuePdu(pkg, true);
        return;
    }
    uint32_t sample = TPNow() - inTick;
    uint32_t diff = sample > m_dwCurrentRTT ? sample - m_dwCurrentRTT : m_dwCurrentRTT - sample;
    // A sample more than 50 ms from the stored RTT says little about loss, because many bytes may
    // still be on the way, so the rates keep their old values. Example: 1000 sent and 750 received
    // give 25 percent overall. If the previous response stood at 600 and 500, the interval is 400
    // against 250, so 37 percent after truncation.
    if (diff <= 50) {
        uint32_t sent = m_sentTotal;
        uint32_t peerRecv = inBytes;
        m_lossRate = sent > peerRecv
                         ? static_cast<uint8_t>(static_cast<float>(sent - peerRecv) / sent * 100)
                         : 0;
        uint32_t sentSince = sent - m_sentAtRTT2;
        uint32_t recvSince = peerRecv - m_peerRecvAtRTT2;
        m_intervalLossRate =
            sentSince > recvSince
                ? static_cast<uint8_t>(static_cast<float>(sentSince - recvSince) / sentSince * 100)
                : 0;
    }
    // The baseline moves even when the sample was skipped, so the next interval starts at this
    // response. KeepaliveTick also compares m_sentAtRTT2 with the sent total to see whether
    // anything new has been sent.
    m_sentAtRTT2 = m_sentTotal;
    m_peerRecvAtRTT2 = inBytes;
}

RvResult CTPBase::SendDisconn(int inReason) {
    if (m_status != TP_STATUS_ESTABLISHED) {
        return RV_ERROR_WRONG_STATUS;
    }
    SendData_i();
    CDataPackage pkg(g_tpPduFixLength[TP_PDU_DISCONN_REQ], nullptr, 0, 0);
    CTPPduDisconnReq pdu(inReason);
    pdu.Encode(pkg);
    QueuePdu(pkg, false);
    return RV_OK;
}

// The order matters: SendDisconn requires the established status and a lower transport that is
// still open, so the status becomes idle after both calls. Clearing the sink last means this class
// makes no further callbacks to it.
RvResult CTPBase::Disconnect(int inReason) {
    MX_INFO_TRACE("CTPBase::Disconnect(), aReason = " << inReason << "m_status =" << m_status
                                                      << " this="
                                                      << static_cast<const void*>(this));
    m_keepaliveTimer.Cancel();
    m_bwTimer.Cancel();
    RvResult rv = RV_OK;
    if (m_lowerTransport.Get()) {
        SendDisconn(inReason);
        rv = m_lowerTransport->Disconnect(inReason);
    }
    m_status = TP_STATUS_IDLE;
    m_sink = nullptr;
    return rv;
}

void CTPBase::OnRecvDisconn(int inReason) {
    MX_INFO_TRACE("CTPBase::OnRecvDisconn, reason=" << inReason
                                                    << " this=" << static_cast<const void*>(this));
    m_keepaliveTimer.Cancel();
    OnDisconnect(inReason, m_lowerTransport.Get());
}

// ---- Timers ----

void CTPBase::ScheduleKeepalive() {
    m_keepaliveTimer.Schedule(this, m_keepaliveMs, true);
}

// Runs on the new thread after a move, since SetOption has reset the timers that belonged to the
// old one. An idle connection gets none; the keepalive timer also needs the established status.
void CTPBase::RearmTimers() {
    if (m_status == TP_STATUS_IDLE) {
        return;
    }
    if (m_status == TP_STATUS_ESTABLISHED) {
        ScheduleKeepalive();
    }
    if (m_bwLimit != kTPBandwidthUnlimited) {
        m_bwTimer.Schedule(this, kBandwidthTickMs, true);
    }
}

void CTPBase::WriteStatistics(const char* inWho, uint32_t inNow) {
    if (!TPTickReached(inNow, m_statDue)) {
        return;
    }
    MX_INFO_TRACE(inWho << "::OnTimer(),send=" << (m_sentTotal - m_sentAtStat)
                        << ", recv=" << (m_recvTotal - m_recvAtStat)
                        << ", total send=" << m_sentTotal << ", total recv=" << m_recvTotal
                        << ", cur=" << inNow << ", last send=" << m_lastSendTime
                        << ", last recvtime=" << m_dwLastRecvTime);
    m_sentAtStat = m_sentTotal;
    m_recvAtStat = m_recvTotal;
    // The next line is counted from this tick and not from the missed due time: due at 120000 but
    // reached at 123000 gives 243000.
    m_statDue = inNow + kStatIntervalMs;
}

// One keepalive tick; false means the connection has just been ended and the sink told, so the
// caller must not go on with it. With loss statistics on, an RTT2 request goes out whenever bytes
// were sent since the last RTT2 response, and a plain RTT request when the line has been quiet for
// an interval.
bool CTPBase::KeepaliveTick(const char* inWho) {
    uint32_t now = TPNow();
    if (m_lossStatFlag) {
        if (m_sentTotal != m_sentAtRTT2) {
            SendRTT2();
        } else if (now - m_lastSendTime >= m_keepaliveMs) {
            SendRTT();
        }
    } else if (now - m_lastSendTime >= m_keepaliveMs) {
        SendKeepAlive();
    }
    WriteStatistics(inWho, now);
    // The silence rule starts with the first arrival, so a connection that has received nothing is
    // not ended here. Exactly 120000 ms still passes.
    if (m_hasReceived && now - m_dwLastRecvTime > kRecvTimeoutMs) {
        MX_WARNING_TRACE(inWho << "::OnTimer(), dwCurrent - m_dwLastRecvTime = "
                               << (now - m_dwLastRecvTime)
                               << " this=" << static_cast<const void*>(this));
        m_keepaliveTimer.Cancel();
        m_bwTimer.Cancel();
        m_status = TP_STATUS_IDLE;
        if (m_lowerTransport.Get()) {
            m_lowerTransport->Disconnect(static_cast<int>(RV_ERROR_NETWORK_CONNECT));
        }
        // The sink is taken out of the member before the call, so nothing the callback triggers
        // can report to it a second time.
        ITransportSink* sink = m_sink;
        m_sink = nullptr;
        if (sink) {
            sink->OnDisconnect(static_cast<int>(RV_ERROR_NETWORK_CONNECT), this);
        }
        return false;
    }
    return true;
}

// ---- Options ----

RvResult CTPBase::SetOption(unsigned int inCommand, void* inArg) {
    if (!inArg) {
        return RV_ERROR_INVALID_ARG;
    }
    switch (inCommand) {
        case TP_OPT_BIND_THREAD: {
            if (m_status != TP_STATUS_ESTABLISHED) {
                MX_WARNING_TRACE("CTPBase::SetOption, status is not OK! status=" << m_status);
                return RV_ERROR_WRONG_STATUS;
            }
            CBindThreadOptParam* param = static_cast<CBindThreadOptParam*>(inArg);
            if (param->m_thread != m_bindThread.load()) {
                // The new thread is stored before the re-arm message is handed over, so
                // RearmTimers runs with the binding already changed. The lower transport gets the
                // same option afterwards, even when the thread did not change here.
                m_bindThread.store(param->m_thread);
                m_keepaliveTimer.Reset();
                m_bwTimer.Reset();
                param->AddMsg(new CTPScheduleTimerMsg(this));
            }
            return m_lowerTransport.Get() ? m_lowerTransport->SetOption(inCommand, inArg)
                                          : RV_ERROR_INVALID_OPERATION;
        }
        case TP_OPT_KEEPALIVE_INTERVAL: {
            uint16_t seconds = *static_cast<uint16_t*>(inArg);
            // The peer's 120 s silence rule must see at least one keepalive.
            if (seconds < 1 || seconds > 60) {
                return RV_ERROR_INVALID_ARG;
            }
            MX_INFO_TRACE("CTPBase::SetOption, new keepalive interval=" << seconds);
            m_keepaliveMs = seconds * 1000u;
            if (m_status == CS_CONNECTED) {
                m_keepaliveTimer.Cancel();
                ScheduleKeepalive();
            }
            return RV_OK;
        }
        case TP_OPT_BANDWIDTH: {
            uint32_t value = *static_cast<uint32_t*>(inArg);
            if (!OnBindThread()) {
                CThreadWrapper* thread = m_bindThread.load();
                // From another thread RV_OK means the change was posted, not that it has been
                // applied.
                return thread->GetMsgQueue()
                           ? (thread->GetMsgQueue()->Post(new CTPSetBWMsg(this, value)), RV_OK)
                           : RV_ERROR_NO_MSG_QUEUE;
            }
            return SetBandwidth(value);
        }
        case TP_OPT_LOSS_STATISTICS:
            m_lossStatFlag = *static_cast<uint8_t*>(inArg);
            return RV_OK;
        default:
            return m_lowerTransport.Get() ? m_lowerTransport->SetOption(inCommand, inArg)
                                          : RV_ERROR_INVALID_OPERATION;
    }
}

RvResult CTPBase::GetOption(unsigned int inCommand, void* outArg) {
    if (!outArg) {
        return RV_ERROR_INVALID_ARG;
    }
    switch (inCommand) {
        case TP_OPT_TRANSPORT_TYPE:
            *static_cast<uint32_t*>(outArg) = m_connType;
            return RV_OK;
        case TP_OPT_KEEPALIVE_INTERVAL:
            *static_cast<uint16_t*>(outArg) = static_cast<uint16_t>(m_keepaliveMs / 1000);
            return RV_OK;
        case TP_OPT_TRANSPORT_LB_STRATEGY:
            *static_cast<uint32_t*>(outArg) = GetLBStrategy();
            return RV_OK;
        case TP_OPT_TRANSPORT_GROUP_ID:
            *static_cast<std::string*>(outArg) = m_multicastId;
            return RV_OK;
        case TP_OPT_CURRENT_RTT:
            *static_cast<uint32_t*>(outArg) = m_dwCurrentRTT;
            return RV_OK;
        case TP_OPT_RESERVED_1025:
            return RV_ERROR_NOT_IMPLEMENTED;
        case TP_OPT_LOSS_RATE:
            // The rates are computed from RTT2 responses, and KeepaliveTick sends those requests
            // only with loss statistics on, so without the flag there is no current value to give.
            if (!m_lossStatFlag) {
                return RV_ERROR_WRONG_STATUS;
            }
            *static_cast<uint32_t*>(outArg) = m_lossRate;
            return RV_OK;
        case TP_OPT_INTERVAL_LOSS_RATE:
            if (!m_lossStatFlag) {
                return RV_ERROR_WRONG_STATUS;
            }
            *static_cast<uint32_t*>(outArg) = m_intervalLossRate;
            return RV_OK;
        default:
            return m_lowerTransport.Get() ? m_lowerTransport->GetOption(inCommand, outArg)
                                          : RV_ERROR_INVALID_OPERATION;
    }
}

// ---- Receive framing ----

void CTPBase::ResetRecvState() {
    m_recvPduLen = 1;
    m_recvDataLen = 0;
    m_recvType = 0xFF;
    m_recvFixedDone = false;
}

// Connect PDUs are accepted by role: requests by a server, responses by a client. Payload needs an
// established connection, and the reliable-datagram and channel types also need a datagram
// arrival; ParseOne passes false, so on the stream they close the connection.
bool CTPBase::MayReceive(uint8_t inType, bool inDatagram) const {
    switch (inType) {
        case TP_PDU_CONN_REQ:
            return m_isServer;
        case TP_PDU_CONN_RESP:
            return !m_isServer;
        case TP_PDU_DISCONN_REQ:
        case TP_PDU_KEEPALIVE:
        case TP_PDU_RTT_REQ:
        case TP_PDU_RTT_RESP:
        case TP_PDU_RTT2_REQ:
        case TP_PDU_RTT2_RESP:
            return true;
        case TP_PDU_DATA:
        case TP_PDU_LARGE_DATA:
            return m_status == TP_STATUS_ESTABLISHED;
        case TP_PDU_RUDP_DATA:
        case TP_PDU_RUDP_DATA_SPLIT_FIRST:
        case TP_PDU_NACK:
        case TP_PDU_ACK:
        case TP_PDU_CHANNEL_DATA:
        case TP_PDU_CHANNEL_DATA_SPLIT_FIRST:
            return inDatagram && m_status == TP_STATUS_ESTABLISHED;
        default:
            return false;  // no PDU type
    }
}

void CTPBase::CloseOnBadPdu(uint8_t inType) {
    CNetAddress peer;
    if (m_lowerTransport.Get()) {
        m_lowerTransport->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &peer);
    }
    MX_WARNING_TRACE("CTPBase::OnReceive(), Invalid PDU type, byType="
                     << static_cast<int>(inType) << " status=" << m_status
                     << " dwDataLen=" << m_recvDataLen << " peer addr=" << peer.GetIpDisplayName()
                     << ":" << peer.GetPort() << " this=" << static_cast<const void*>(this));
    // The trace above still prints m_recvDataLen, so the parse state is reset after it and before
    // OnDisconnect can lead to further calls.
    ResetRecvState();
    OnDisconnect(static_cast<int>(RV_ERROR_INVALID_OPERATION), m_lowerTransport.Get());
}

void CTPBase::OnReceive(CDataPackage& inData, ITransport*) {
    if (!OnBindThread()) {
        MX_ASSERT(IsEqualCurrentThread(m_bindThread.load()->GetId()));
    }
    uint32_t len = inData.GetPackageLength();
    // Any arrival, even an empty one, renews the receive time and holds off the silence timeout.
    m_dwLastRecvTime = TPNow();
    m_hasReceived = true;
    m_recvTotal += len;
    if (len == 0) {
        return;
    }
    // A kept tail is the start of an unfinished PDU, so new bytes have to be joined to it before
    // parsing.
    if (m_recvBuffer) {
        CDataPackage* copy = TPCopyPackage(inData, len);
        if (copy) {
            m_recvBuffer->Append(copy);
        }
        ParseStream(m_recvBuffer, true);
        return;
    }
    // Whole PDUs are taken straight from the arrival; only a partial tail is kept.
    ParseStream(&inData, false);
}

void CTPBase::ResumeReceive() {
    m_resumePosted = false;
    if (m_recvBuffer && m_status != TP_STATUS_IDLE) {
        ParseStream(m_recvBuffer, true);
    }
}

void CTPBase::ParseStream(CDataPackage* inBuf, bool inOwned) {
    bool more = true;
    if (inOwned) {
        // The handlers may disconnect or reset the connection and DeliverPayload may replace the
        // buffer, so status and m_recvBuffer are checked again before every PDU.
        while (more && m_status != TP_STATUS_IDLE && m_recvBuffer &&
               m_recvBuffer->GetPackageLength()) {
            more = ParseOne(m_recvBuffer, true);
        }
        if (m_recvBuffer) {
            m_recvBuffer = m_recvBuffer->ReclaimGarbage();
        }
        if (m_recvBuffer && m_recvBuffer->GetPackageLength() == 0) {
            m_recvBuffer->DestroyPackage();
            m_recvBuffer = nullptr;
        }
    } else {
        CDataPackage* buf = inBuf;
        while (more && m_status != TP_STATUS_IDLE && buf->GetPackageLength()) {
            more = ParseOne(buf, false);
        }
        // The arrival belongs to the caller, so an unfinished tail is copied before this call
        // returns.
        uint32_t rest = buf->GetPackageLength();
        if (rest && m_status != TP_STATUS_IDLE) {
            m_recvBuffer = TPCopyPackage(*buf, rest);
        }
    }
    bool resume = m_resumeWanted;
    m_resumeWanted = false;
    if (resume && m_recvBuffer && m_status != TP_STATUS_IDLE && !m_resumePosted) {
        // A ConnReq ended the pass; the rest is read on the connection's thread, which the
        // accept indication may just have changed.
        CThreadWrapper* thread = m_bindThread.load();
        if (thread && thread->GetMsgQueue()) {
            m_resumePosted = true;
            thread->GetMsgQueue()->Post(new CTPResumeRecvMsg(this));
        }
    }
}

// Hands inLength bytes to the sink in one of three ways: in place when they lie in one block, by
// splitting the chain when the buffer is ours, or as a copy. The package is valid only during the
// callback, since the in-place form points into the buffer and the others are destroyed right
// after. In every case the read position has moved past the payload before the sink runs.
void CTPBase::DeliverPayload(CDataPackage*& ioBuf, bool inOwned, uint32_t inLength) {
    if (!m_sink) {
        MX_WARNING_TRACE("CTPBase::OnReceive, can't get the sink,discard data, len ="
                         << inLength << " this=" << static_cast<const void*>(this));
        ioBuf->AdvancePackageReadPtr(inLength);
        return;
    }
    if (ioBuf->GetTopLevelLength() >= inLength) {
        // Within one block: handed over in place.
        CDataPackage payload(inLength, ioBuf->GetTopLevelReadPtr(), CDataPackage::DONT_DELETE,
                             inLength);
        ioBuf->AdvanceTopLevelReadPtr(inLength);
        m_sink->OnReceive(payload, this);
        return;
    }
    if (inOwned) {
        CDataPackage* payload = ioBuf;
        // Example: for a payload of 300 in a 500-byte buffer, the first 300 stay with payload and
        // ioBuf becomes the remaining 200. In the owned case ioBuf refers to m_recvBuffer, so the
        // member already holds the rest when the sink is called.
        ioBuf = ioBuf->Disjoint(inLength);
        payload = payload->ReclaimGarbage();
        if (payload) {
            m_sink->OnReceive(*payload, this);
            payload->DestroyPackage();
        }
        return;
    }
    CDataPackage* payload = TPCopyPackage(*ioBuf, inLength);
    ioBuf->AdvancePackageReadPtr(inLength);
    if (payload) {
        m_sink->OnReceive(*payload, this);
        payload->DestroyPackage();
    }
}

// Reads one PDU in two steps, the fixed part and then the variable part, with progress kept in
// members across arrivals. True means a PDU was consumed and another may follow; false means more
// bytes are needed or the pass must stop. Example: with a fixed part of 5, a payload of 100 and 60
// bytes here, 60 - 1 - 4 = 55 is below 100, so it waits and the next pass starts at the payload.
bool CTPBase::ParseOne(CDataPackage*& ioBuf, bool inOwned) {
    uint32_t avail = ioBuf->GetPackageLength();
    if (m_recvType == 0xFF) {
        uint8_t type = 0;
        // The type byte is peeked, not taken, because m_recvPduLen counts it too. The range check
        // comes before the type is used as a table index.
        ioBuf->Peek(&type, 1);
        if (type > TP_PDU_TYPE_MAX) {
            MX_WARNING_TRACE("CTPBase::OnReceive, invalid pdu type="
                             << static_cast<int>(type)
                             << " this=" << static_cast<const void*>(this));
            CloseOnBadPdu(type);
            return false;
        }
        m_recvType = type;
        m_recvPduLen = g_tpPduFixLength[type];
    }
    const uint8_t type = m_recvType;
    if (!m_recvFixedDone) {
        if (avail < m_recvPduLen) {
            return false;
        }
        if (!MayReceive(type, false)) {
            CloseOnBadPdu(type);
            return false;
        }
        ioBuf->AdvancePackageReadPtr(1);
        avail -= 1;
        switch (type) {
            case TP_PDU_CONN_REQ: {
                CTPPduConnReq pdu;
                pdu.DecodeFixLength(*ioBuf);
                m_recvDataLen = pdu.GetIdLength();
                break;
            }
            case TP_PDU_CONN_RESP: {
                CTPPduConnResp pdu;
                pdu.DecodeFixLength(*ioBuf);
                // Here and in the cases below the state is reset before the handler runs, so
                // whatever the handler does finds the parser between two PDUs.
                ResetRecvState();
                OnRecvConnResp();
                return true;
            }
            case TP_PDU_DISCONN_REQ: {
                CTPPduDisconnReq pdu;
                pdu.DecodeFixLength(*ioBuf);
                ResetRecvState();
                OnRecvDisconn(pdu.GetReason());
                return false;
            }
            case TP_PDU_KEEPALIVE:
                ResetRecvState();
                OnRecvKeepAlive();
                return true;
            case TP_PDU_DATA:
            case TP_PDU_LARGE_DATA: {
                CTPPduData pdu(type);
                pdu.DecodeFixLength(*ioBuf);
                // The length is checked as soon as it is known, before waiting for the payload, so
                // a huge announced size does not make the buffer grow.
                if (pdu.GetLength() > kTPMaxMessageBytes) {
                    m_recvDataLen = pdu.GetLength();
                    CloseOnBadPdu(type);
                    return false;
                }
                m_recvDataLen = pdu.GetLength();
                break;
            }
            case TP_PDU_RTT_REQ:
            case TP_PDU_RTT_RESP: {
                CTPPduRTT pdu(type);
                pdu.DecodeFixLength(*ioBuf);
                ResetRecvState();
                OnRecvRTT(pdu);
                return true;
            }
            default: {  // RTT2
                // MayReceive has already turned away the datagram types, so the two RTT2 types are
                // what reaches this branch.
                CTPPduRTT2 pdu(type);
                pdu.DecodeFixLength(*ioBuf);
                ResetRecvState();
                OnRecvRTT2(type, pdu.GetTick(), pdu.GetBytes());
                return true;
            }
        }
        m_recvFixedDone = true;
        avail -= m_recvPduLen - 1;
    }
    if (avail < m_recvDataLen) {
        return false;
    }
    // Saved first, because the reset sets m_recvDataLen to zero.
    uint32_t dataLen = m_recvDataLen;
    ResetRecvState();
    if (type == TP_PDU_CONN_REQ) {
        std::string id(dataLen, '\0');
        if (dataLen) {
            ioBuf->Read(&id[0], dataLen);
        }
        m_multicastId = id;
        // ParseStream picks this flag up after the loop and posts the rest of the buffer to
        // whichever thread OnRecvConnReq leaves the connection bound to.
        m_resumeWanted = true;
        OnRecvConnReq();
        return false;  // the acceptor may move the connection: the rest waits for its thread
    }
    // A data PDU without payload is consumed without a call to the sink.
    if (dataLen) {
        DeliverPayload(ioBuf, inOwned, dataLen);
    }
    return true;
}
