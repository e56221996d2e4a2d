/*
 * Carries messages reliably and in order over datagrams. AddMessage cuts a message into
 * consecutively numbered pieces, AddData queues them, and SendWaiting sends as many as the window
 * admits; a piece stays queued until Ack learns that it arrived, and is repeated on a NACK or by
 * the timer. On the other side RecvData holds early pieces until their turn, Callback joins them
 * into messages and delivers them, and CheckRequest answers with an ACK or a NACK. A broken
 * message, or a gap at the head open for two minutes, ends the connection through GiveUp.
 * Receiving stops as soon as Callback returns false, since a delivery may have closed the
 * connection.
 */
#include "tp/udp/udpbuffer.h"

#include <vector>

#include "base/log/log.h"
#include "tp/connection/tpbase.h"
#include "tp/pdu/tppdu.h"

namespace {

constexpr uint32_t kResendTickMs = 1000;
constexpr uint32_t kMaxResendPerEvent = 32768;  // bytes resent for one NACK or ACK
constexpr uint32_t kMaxResendPiecesPerTick = 6;
constexpr uint32_t kMaxResendBytesPerTick = 32767;
// Our receivers repeat a request after 300 ms at the least: more often is a peer's lever.
constexpr uint32_t kMinResendGapMs = 100;

constexpr uint32_t kRequestTickMs = 400;
constexpr uint32_t kAckAfterBytes = 8192;
constexpr uint32_t kMaxNackNumbers = 17;
constexpr uint32_t kRequestIntervalMin = 300;
constexpr uint32_t kRequestIntervalMax = 1500;
constexpr uint32_t kRepeatWindowMs = 5000;
constexpr uint32_t kGiveUpMs = 120000;
// Pieces this far ahead of the next one to deliver are not kept: the sender resends them.
constexpr uint32_t kMaxAheadNumbers = 65536;
constexpr uint32_t kMaxAheadBytes = 32u << 20;

// The queued piece must survive until it is acknowledged, so the owner is given a duplicate to
// send.
RvResult SendCopy(ITPUdpBufferOwner* inOwner, CDataPackage& inPdu) {
    CDataPackage* copy = inPdu.DuplicatePackage();
    if (!copy) {
        return RV_ERROR_OUT_OF_MEMORY;
    }
    RvResult rv = inOwner->SendPduData(*copy);
    copy->DestroyPackage();
    return rv;
}

}  // namespace

// ---- CUdpSendBuffer ----

CUdpSendBuffer::CUdpSendBuffer(uint32_t inWindow, ITPUdpBufferOwner* inOwner, uint32_t inFirstSeq)
    : m_pTP(inOwner),
      m_window(inWindow),
      m_nextSeq(inFirstSeq),
      m_sentEnd(inFirstSeq),
      m_ackSeq(inFirstSeq),
      m_ackTime(TPNow()) {}

CUdpSendBuffer::~CUdpSendBuffer() {
    Clear();
}

// Numbering goes on after a clear. Both marks move up to m_nextSeq, as if everything numbered so
// far had been sent and confirmed, so a late ACK for an old piece finds nothing to drop.
void CUdpSendBuffer::Clear() {
    m_resendTimer.Cancel();
    for (CSaveData& d : m_list) {
        d.m_pdu->DestroyPackage();
    }
    m_list.clear();
    m_dwCurrentBuffer = 0;
    m_inFlight = 0;
    m_unsentFrom = 0;
    m_sentEnd = m_nextSeq;
    m_ackSeq = m_nextSeq;
}

void CUdpSendBuffer::RearmTimer() {
    if (!m_list.empty()) {
        m_resendTimer.Schedule(this, kResendTickMs, true);
    }
}

// Queues nothing for an empty message. inMaxPiece must be above zero, or the offset would not
// advance.
void CUdpSendBuffer::AddMessage(CDataPackage& inMessage, uint32_t inMaxPiece) {
    uint32_t total = inMessage.GetPackageLength();
    bool split = total > inMaxPiece;
    uint32_t offset = 0;
    while (offset < total) {
        uint32_t len = total - offset < inMaxPiece ? total - offset : inMaxPiece;
        CDataPackage* piece = TPCopyPackage(inMessage, len);
        inMessage.AdvancePackageReadPtr(len);
        if (!piece) {
            return;
        }
        uint32_t seq = m_nextSeq;
        CDataPackage header(g_tpPduFixLength[TP_PDU_RUDP_DATA_SPLIT_FIRST], nullptr, 0, 0);
        // Only the first piece of a split message carries the total; the rest are plain data and
        // the receiver counts bytes. With a limit of 1000, 2500 bytes become a first piece of 1000
        // announcing 2500, then plain pieces of 1000 and 500.
        if (split && offset == 0) {
            CTPPduRUDPDataSplitFirst pdu(total, seq, *piece);
            pdu.Encode(header);
        } else {
            CTPPduRUDPData pdu(seq, *piece, TP_PDU_RUDP_DATA);
            pdu.Encode(header);
        }
        piece->DestroyPackage();
        // The header block and the piece behind it, owned by the list from here.
        CDataPackage* encoded = header.DuplicatePackage();
        header.GetNext()->DestroyPackage();
        if (!encoded) {
            return;
        }
        // AddData keeps a duplicate of its own, so this one is released right after.
        AddData(*encoded, seq);
        encoded->DestroyPackage();
        offset += len;
    }
}

void CUdpSendBuffer::AddData(CDataPackage& inEncodedPiece, uint32_t inSeq) {
    if (!m_resendTimer.IsScheduled()) {
        m_resendTimer.Schedule(this, kResendTickMs, true);
    }
    // Duplicated before the read pointer moves; afterwards the caller's package has nothing left
    // to copy.
    CDataPackage* copy = inEncodedPiece.DuplicatePackage();
    uint32_t len = inEncodedPiece.GetPackageLength();
    inEncodedPiece.AdvancePackageReadPtr(len);
    if (!copy) {
        return;
    }
    // The numbers in the list must be consecutive, because Find turns a number into an index by
    // subtraction.
    MX_ASSERT(m_list.empty() || inSeq == m_list.back().m_seq + 1);
    m_list.push_back(CSaveData{copy, inSeq, len, TPNow(), false});
    // This total covers sent and waiting pieces alike, while m_inFlight covers only the sent ones.
    // Reaching the window is just logged here: the piece is queued all the same.
    m_dwCurrentBuffer += len;
    m_nextSeq = inSeq + 1;
    if (m_dwCurrentBuffer >= m_window) {
        MX_INFO_TRACE("CUdpSendBuffer::AddData, buffer full,m_dwResendInterval="
                      << m_dwResendInterval << ",m_dwCurrentBuffer=" << m_dwCurrentBuffer
                      << ", current sn=" << inSeq << ",ack sn=" << m_ackSeq
                      << ",m_pTP=" << static_cast<const void*>(m_pTP));
    }
    SendWaiting();
}

void CUdpSendBuffer::SendWaiting() {
    // Pieces past the window wait here, not in socket buffers that would drop them.
    uint32_t now = TPNow();
    // The window is tested before a piece is added, so it can be passed by part of one piece: with
    // a window of 10000 and 9900 in flight, a piece of 1000 still goes and makes 10900.
    while (m_unsentFrom < m_list.size() && m_inFlight < m_window) {
        CSaveData& d = m_list[m_unsentFrom];
        // Only a wrong status stops the loop and leaves the piece first in line for the next call.
        // Any other failure counts as sent, and a NACK or the timer repeats the piece later.
        if (SendCopy(m_pTP, *d.m_pdu) == RV_ERROR_WRONG_STATUS) {
            return;
        }
        d.m_sent = true;
        d.m_lastSend = now;
        m_inFlight += d.m_len;
        m_sentEnd = d.m_seq + 1;
        ++m_unsentFrom;
    }
}

CUdpSendBuffer::CSaveData* CUdpSendBuffer::Find(uint32_t inSeq) {
    if (m_list.empty()) {
        return nullptr;
    }
    // With 100 at the front, 103 gives index 3. A number before the front, such as 99, wraps to a
    // huge index and fails the size test.
    uint32_t index = inSeq - m_list.front().m_seq;
    return index < m_list.size() ? &m_list[index] : nullptr;
}

void CUdpSendBuffer::DropBefore(uint32_t inSeq) {
    while (!m_list.empty() && TPSeqBefore(m_list.front().m_seq, inSeq)) {
        CSaveData& d = m_list.front();
        if (m_dwCurrentBuffer < d.m_len) {
            MX_ASSERT(m_dwCurrentBuffer >= d.m_len);
            m_dwCurrentBuffer = d.m_len;
        }
        m_dwCurrentBuffer -= d.m_len;
        if (d.m_sent) {
            m_inFlight -= d.m_len;
        }
        d.m_pdu->DestroyPackage();
        m_list.pop_front();
        // m_unsentFrom is an index into the list, so it has to shift down with each piece taken
        // off the front.
        if (m_unsentFrom) {
            --m_unsentFrom;
        }
    }
    // The time moves only when the confirmed position does. Repeated ACKs for the same number
    // therefore do not put off the resending in OnTimer.
    if (TPSeqBefore(m_ackSeq, inSeq)) {
        m_ackSeq = inSeq;
        m_ackTime = TPNow();
    }
}

// Pieces never sent are left to SendWaiting, which does the window accounting. False means nothing
// went out, so callers add nothing to their byte count.
bool CUdpSendBuffer::Resend(CSaveData& ioData, uint32_t inNow) {
    if (!ioData.m_sent || inNow - ioData.m_lastSend < kMinResendGapMs) {
        return false;
    }
    if (SendCopy(m_pTP, *ioData.m_pdu) == RV_ERROR_WRONG_STATUS) {
        return false;
    }
    ioData.m_lastSend = inNow;
    m_resentBytes += ioData.m_len;
    ++m_resentPieces;
    return true;
}

bool CUdpSendBuffer::Ack(const CTPPduNACK& inPdu) {
    uint32_t now = TPNow();
    if (inPdu.GetType() == TP_PDU_ACK) {
        uint32_t seq = inPdu.GetSeq();
        // An ACK N: every piece before N arrived; nothing past what was sent can be.
        if (TPSeqBefore(m_sentEnd, seq)) {
            MX_WARNING_TRACE("CUdpSendBuffer::Ack, ack beyond what was sent, sn="
                             << seq << ", sent end=" << m_sentEnd
                             << ",m_pTP=" << static_cast<const void*>(m_pTP));
            return HasRoom();
        }
        DropBefore(seq);
        // Unless the peer marks it as a bare ACK, whatever is still unconfirmed is repeated from
        // the front. The budget is tested before each piece, so the last one may go past 32768
        // bytes; pieces sent less than 100 ms ago are passed over at no cost.
        if (!inPdu.GetAckOnly()) {
            uint32_t resent = 0;
            for (size_t i = 0; i < m_list.size() && resent < kMaxResendPerEvent; ++i) {
                if (Resend(m_list[i], now)) {
                    resent += m_list[i].m_len;
                }
            }
        }
    } else {
        const std::vector<uint32_t>* seqs = inPdu.GetSeqs();
        if (!seqs || seqs->empty() || inPdu.GetCount() == 0) {
            return HasRoom();  // a NACK with count 0 lists nothing
        }
        uint32_t first = seqs->front();
        if (!TPSeqBefore(first, m_sentEnd)) {
            MX_WARNING_TRACE("CUdpSendBuffer::Ack, nack beyond what was sent, first="
                             << first << ", sent end=" << m_sentEnd
                             << ",m_pTP=" << static_cast<const void*>(m_pTP));
            return HasRoom();
        }
        // The first number listed is the earliest one missing, so everything before it has
        // arrived. A NACK for 7 and 9 drops the pieces up to 6, repeats 7 and 9, and keeps 8 until
        // a later confirmation.
        DropBefore(first);
        uint32_t resent = 0;
        for (uint32_t seq : *seqs) {
            if (resent >= kMaxResendPerEvent) {
                break;
            }
            CSaveData* d = Find(seq);
            if (d && Resend(*d, now)) {
                MX_INFO_TRACE("CUdpSendBuffer::Ack,send again, sn="
                              << seq << ", current sn=" << m_nextSeq << ",len=" << d->m_len
                              << ",m_pTP=" << static_cast<const void*>(m_pTP));
                resent += d->m_len;
            }
        }
    }
    if (m_list.empty()) {
        m_resendTimer.Cancel();
    }
    // Runs after the drops, which made room in the window, and after the repeats, so that repairs
    // go out ahead of new pieces.
    SendWaiting();
    return HasRoom();
}

void CUdpSendBuffer::OnTimer(CTPTimer*) {
    uint32_t now = TPNow();
    // The timer resends only when the confirmed position has stood still for a full interval;
    // while ACKs make progress, repairs are left to NACKs.
    if (m_list.empty() || now - m_ackTime < m_dwResendInterval) {
        return;
    }
    uint32_t pieces = 0;
    uint32_t bytes = 0;
    for (size_t i = 0; i < m_unsentFrom && i < m_list.size(); ++i) {
        CSaveData& d = m_list[i];
        // Ends the tick instead of skipping the piece: while an earlier piece was sent too
        // recently, those behind it wait too.
        if (now - d.m_lastSend < m_dwResendInterval) {
            break;
        }
        MX_INFO_TRACE("CUdpSendBuffer::OnTimer, send again, sn="
                      << d.m_seq << ", last send time=" << d.m_lastSend << ", dwCurrent=" << now
                      << ", m_dwResendInterval=" << m_dwResendInterval << ", add=" << bytes
                      << ", m_pTP=" << static_cast<const void*>(m_pTP) << ", datalen=" << d.m_len);
        if (!Resend(d, now)) {
            break;
        }
        bytes += d.m_len;
        // A tick stops at six pieces, or after the piece that takes it past 32767 bytes.
        if (++pieces >= kMaxResendPiecesPerTick || bytes > kMaxResendBytesPerTick) {
            break;
        }
    }
}

// ---- CUdpRecvBuffer ----

CUdpRecvBuffer::CUdpRecvBuffer(ITPUdpBufferOwner* inOwner, uint32_t inFirstSeq)
    : m_pTP(inOwner),
      m_nCallbackSN(inFirstSeq),
      m_highestSeen(inFirstSeq),
      m_lastArrival(TPNow()),
      m_windowDue(TPNow() + kRepeatWindowMs) {}

CUdpRecvBuffer::~CUdpRecvBuffer() {
    Clear();
}

void CUdpRecvBuffer::DropMessage() {
    if (m_large_data) {
        m_large_data->DestroyPackage();
        m_large_data = nullptr;
    }
    m_largeTotal = 0;
    m_largeLen = 0;
}

// The armed flag has to fall with the timer, since RecvData starts the timer only while the flag
// is down.
void CUdpRecvBuffer::Clear() {
    m_requestTimer.Cancel();
    m_requestTimerArmed = false;
    m_saved.clear();
    m_savedBytes = 0;
    DropMessage();
}

void CUdpRecvBuffer::RearmTimer() {
    if (m_requestTimerArmed) {
        m_requestTimer.Schedule(this, kRequestTickMs, true);
    }
}

RvResult CUdpRecvBuffer::RecvData(std::unique_ptr<CTPPduRUDPData> inPdu) {
    MX_ASSERT_RETURN(inPdu, RV_ERROR_INVALID_ARG);
    if (!m_requestTimerArmed) {
        m_requestTimerArmed = true;
        m_requestTimer.Schedule(this, kRequestTickMs, true);
    }
    uint32_t now = TPNow();
    uint32_t seq = inPdu->GetSeq();
    ++m_dwDumpRecvNum;
    if (TPSeqBefore(m_highestSeen, seq)) {
        m_highestSeen = seq;
    }
    m_lastArrival = now;
    int32_t ahead = static_cast<int32_t>(seq - m_nCallbackSN);
    if (ahead < 0 || m_saved.count(seq)) {
        MX_INFO_TRACE((ahead < 0 ? "CUdpRecvBuffer::RecvData, re-receive data, sn="
                                 : "CUdpRecvBuffer::RecvData, re-receive data2, sn=")
                      << seq << ",m_pTP=" << static_cast<const void*>(m_pTP));
        ++m_dwDumpRepeatNum;
        ++m_duplicates;
        CheckRepeat();
        return RV_OK;
    }
    // Read while the PDU is still here; once moved into the map it can no longer be asked for its
    // length.
    uint32_t len = inPdu->GetPieceLength();
    // The piece that is due is exempt from both limits. Refusing it because too much is held would
    // keep the held pieces from ever being delivered.
    if (ahead > 0 &&
        (static_cast<uint32_t>(ahead) > kMaxAheadNumbers || m_savedBytes + len > kMaxAheadBytes)) {
        MX_WARNING_TRACE("CUdpRecvBuffer::RecvData, too far ahead, sn="
                         << seq << ", m_nCallbackSN=" << m_nCallbackSN
                         << ",m_pTP=" << static_cast<const void*>(m_pTP));
        return RV_OK;
    }
    if (ahead > 0) {
        m_saved[seq] = CRecvData{std::move(inPdu), now};
        m_savedBytes += len;
        CheckRepeat();
        CheckRequest(false);
        return RV_OK;
    }
    if (!Callback(std::move(inPdu))) {
        return RV_OK;
    }
    // With 5 just delivered and 6, 7 and 9 held, this hands on 6 and 7 and leaves 9 waiting for 8.
    while (!m_saved.empty() && m_saved.begin()->first == m_nCallbackSN) {
        if (!m_pTP->CanDeliver()) {
            return RV_OK;
        }
        // Taken out of the map and off the byte count before Callback runs, so a delivery that
        // clears this buffer leaves no iterator or total in use.
        std::unique_ptr<CTPPduRUDPData> next = std::move(m_saved.begin()->second.m_pdu);
        m_savedBytes -= next->GetPieceLength();
        m_saved.erase(m_saved.begin());
        if (!Callback(std::move(next))) {
            return RV_OK;
        }
    }
    CheckRepeat();
    CheckRequest(false);
    return RV_OK;
}

bool CUdpRecvBuffer::Callback(std::unique_ptr<CTPPduRUDPData> inPdu) {
    // The piece is owned here from now on. A branch that passes it on sets the pointer to null,
    // and whatever is left is destroyed after the branches.
    CDataPackage* piece = inPdu->TakeData();
    uint32_t len = piece ? piece->GetPackageLength() : 0;
    // Type and total are read before the PDU is released below.
    uint8_t type = inPdu->GetType();
    uint32_t total = type == TP_PDU_RUDP_DATA_SPLIT_FIRST
                         ? static_cast<CTPPduRUDPDataSplitFirst*>(inPdu.get())->GetTotalLength()
                         : 0;
    inPdu.reset();
    // Advanced before delivery and even for a broken piece, so code called from here sees the
    // number as already consumed.
    ++m_nCallbackSN;
    m_deliveredSinceAck += len;
    int fault = 0;
    CDataPackage* whole = nullptr;
    if (type == TP_PDU_RUDP_DATA_SPLIT_FIRST) {
        if (m_large_data) {
            MX_ASSERT(!m_large_data);
            fault = 1;  // a message still open: the stream is broken
        } else if (total > kTPMaxMessageBytes || len > total) {
            fault = 1;
        } else if (len == total) {
            whole = piece;  // its first piece completes it
            piece = nullptr;
        } else {
            m_large_data = piece;
            m_largeTotal = total;
            m_largeLen = len;
            piece = nullptr;
        }
    } else if (type == TP_PDU_RUDP_DATA) {
        if (!m_large_data) {
            whole = piece;
            piece = nullptr;
        } else if (m_largeLen + len > m_largeTotal) {
            fault = 1;  // past the total
        } else {
            if (piece) {
                m_large_data->Append(piece);
                piece = nullptr;
            }
            m_largeLen += len;
            // For a total of 2500 in pieces of 1000, 1000 and 500, the sum reaches 2500 at the
            // third piece, which releases the message and leaves no message open.
            if (m_largeLen == m_largeTotal) {
                whole = m_large_data;
                m_large_data = nullptr;
                m_largeTotal = 0;
                m_largeLen = 0;
            }
        }
    } else {
        MX_ASSERT(FALSE);
    }
    if (piece) {
        piece->DestroyPackage();
    }
    if (fault) {
        MX_WARNING_TRACE("CUdpRecvBuffer::Callback, broken message, type="
                         << static_cast<int>(type) << ", total=" << total << ", len=" << len
                         << ",m_pTP=" << static_cast<const void*>(m_pTP));
        // The partial message is dropped first, so none is open when GiveUp ends the connection.
        DropMessage();
        m_pTP->GiveUp(static_cast<int>(RV_ERROR_INVALID_OPERATION));
        return false;
    }
    if (whole) {
        if (m_pTP->CanDeliver()) {
            m_pTP->DeliverData(*whole);
        }
        whole->DestroyPackage();
    }
    // Asked again after the delivery, which may itself have closed the connection.
    return m_pTP->CanDeliver();
}

// The number sent is the next one due, and the sender takes it to mean that everything before it
// arrived.
void CUdpRecvBuffer::SendAck(uint32_t inSeq) {
    CTPPduNACK ack(inSeq, 1, 0);
    CDataPackage pkg(ack.GetEncodedLength(), nullptr, 0, 0);
    ack.Encode(pkg);
    if (m_pTP->SendPduData(pkg) == RV_OK) {
        m_lastRequestSent = TPNow();
    }
}

void CUdpRecvBuffer::CheckRequest(bool inAckOnly) {
    uint32_t now = TPNow();
    // With nothing held there is no gap to report, so after 8192 delivered bytes a plain ACK is
    // enough and lets the sender free its window without waiting for the timer.
    if (m_deliveredSinceAck >= kAckAfterBytes && m_saved.empty()) {
        m_deliveredSinceAck = 0;
        SendAck(m_nCallbackSN);
        return;
    }
    std::vector<uint32_t> missing;
    uint32_t expected = m_nCallbackSN;
    for (auto& entry : m_saved) {
        // m_time is the arrival time at first and the time of the last request later, so a gap is
        // asked for once per interval. The first record that is too young ends the scan for those
        // behind it as well.
        if (now - entry.second.m_time < m_dwReqeustInterval) {
            break;
        }
        entry.second.m_time = now;
        // The walk starts at the number due, so a request begins with the head gap, which
        // CUdpSendBuffer::Ack also reads as confirming all before it. At most 17 numbers are
        // listed; the rest wait for a later request.
        for (uint32_t seq = expected; seq != entry.first && missing.size() < kMaxNackNumbers;
             ++seq) {
            missing.push_back(seq);
        }
        expected = entry.first + 1;
        if (missing.size() >= kMaxNackNumbers) {
            break;
        }
    }
    if (missing.empty()) {
        // The timer passes true, so a tick with nothing to request still confirms the position.
        // That makes up for an ACK lost on the way.
        if (inAckOnly) {
            SendAck(m_nCallbackSN);
        }
        return;
    }
    // A head gap unrepaired for too long ends the stream, whatever else is missing.
    if (m_haveHeadGap && missing.front() == m_headGap) {
        if (now - m_headGapSince >= kGiveUpMs) {
            MX_WARNING_TRACE(
                "CUdpRecvBuffer::CheckRequest,too long to wait the re-send,disconect it,m_pTP="
                << static_cast<const void*>(m_pTP));
            m_pTP->GiveUp(static_cast<int>(RV_ERROR_NETWORK_RESEND_TIMEOUT));
            return;
        }
    } else {
        m_haveHeadGap = true;
        m_headGap = missing.front();
        m_headGapSince = now;
    }
    CTPPduNACK nack(missing, 0, 0);
    CDataPackage pkg(nack.GetEncodedLength(), nullptr, 0, 0);
    nack.Encode(pkg);
    MX_INFO_TRACE("CUdpRecvBuffer::CheckRequest, nRequestNum="
                  << missing.size() << ", first=" << missing.front() << ", last=" << missing.back()
                  << ", m_nCallbackSN=" << m_nCallbackSN
                  << ",m_pTP=" << static_cast<const void*>(m_pTP));
    if (m_pTP->SendPduData(pkg) == RV_OK) {
        m_lastRequestSent = now;
    }
}

void CUdpRecvBuffer::CheckRepeat() {
    // Measured against the last arrival, which RecvData sets before calling, so the window closes
    // only when data comes in. Repeats count as arrivals too.
    if (!TPTickReached(m_lastArrival, m_windowDue)) {
        return;
    }
    uint32_t p = TPAdaptInterval(m_dwReqeustInterval, m_dwDumpRepeatNum, m_dwDumpRecvNum,
                                 kRequestIntervalMin, kRequestIntervalMax);
    if (p > 2) {
        MX_INFO_TRACE("CUdpRecvBuffer::CheckRepeat,m_dwDumpRepeatNum="
                      << m_dwDumpRepeatNum << ", m_dwDumpRecvNum=" << m_dwDumpRecvNum
                      << ", nNum=" << p << ", DIFF=" << (m_dwDumpRecvNum - m_dwDumpRepeatNum)
                      << ", m_dwReqeustInterval=" << m_dwReqeustInterval
                      << ",m_pTP=" << static_cast<const void*>(m_pTP));
    }
    m_windowDue = m_lastArrival + kRepeatWindowMs;
    m_dwDumpRepeatNum = 0;
    m_dwDumpRecvNum = 0;
}

void CUdpRecvBuffer::OnTimer(CTPTimer*) {
    CheckRequest(true);
}
