/*
 * Numbers channel pieces, resends them on request and hands received ones up, accepting that some
 * are lost for good. The sending side keeps copies in a ring indexed by number and repeats a piece
 * only when a NACK names it. On the receiving side RecvData filters repeats, then either delivers
 * at once and keeps a bare record of the number, or holds the piece for its turn, with the timer
 * skipping gaps that last too long. m_nCallbackSN is the next number due, and SendAck derives its
 * requests from the holes between it and the records. A delivery may close the connection, so
 * CanDeliver is asked again afterwards and a false answer ends the work.
 */
#include "tp/udp/channelbuffer.h"

#include "base/log/log.h"
#include "tp/connection/tpbase.h"
#include "tp/pdu/tppdu.h"

namespace {

constexpr uint32_t kDeliveryTickMs = 300;
constexpr uint32_t kUnorderedAgeMs = 10000;  // records older than this are no longer asked for
// Limits one gap to 40 numbers and also ends the scan once the whole list exceeds 40. A list of
// exactly 40 may still take one more gap, so a request holds at most 80.
constexpr uint32_t kMaxPerGap = 40;
constexpr uint32_t kDelayMin = 300;
constexpr uint32_t kDelayMax = 800;
constexpr uint32_t kRepeatWindowMs = 5000;
constexpr uint32_t kAckIdleMs = 1000;
constexpr uint32_t kMinResendGapMs = 100;
constexpr uint32_t kMaxAheadNumbers = 65536;

}  // namespace

// ---- CSendBufferTTL ----

CSendBufferTTL::CSendBufferTTL(ITPUdpBufferOwner* inOwner) : m_pTP(inOwner) {}

CSendBufferTTL::~CSendBufferTTL() {
    Clear();
}

void CSendBufferTTL::Clear() {
    for (CSaveData& d : m_table) {
        if (d.m_pdu) {
            d.m_pdu->DestroyPackage();
            d.m_pdu = nullptr;
        }
    }
    // The table goes too: a connection that never sends on a channel, or has closed, holds none.
    std::vector<CSaveData>().swap(m_table);
}

// The number is used up and the copy stored before the send, so a piece whose send fails can still
// be fetched by a NACK.
RvResult CSendBufferTTL::SendPiece(CDataPackage& inPiece, int inLifetime, uint8_t inChannel) {
    uint32_t seq = m_nextSeq++;
    CTPPduRUDPChannelData pdu(seq, inChannel, inPiece, TP_PDU_CHANNEL_DATA);
    CDataPackage header(g_tpPduFixLength[TP_PDU_CHANNEL_DATA], nullptr, 0, 0);
    pdu.Encode(header);
    // The caller's piece counts as consumed from here, whatever the send returns.
    inPiece.AdvancePackageReadPtr(inPiece.GetPackageLength());
    AddData(header, seq, inLifetime, inChannel);
    RvResult rv = m_pTP->SendPduData(header);
    // The payload hangs behind a header that lives on the stack, so the chained block has to be
    // released by hand.
    if (header.GetNext()) {
        header.GetNext()->DestroyPackage();
    }
    return rv;
}

void CSendBufferTTL::AddData(CDataPackage& inEncodedPiece, uint32_t inSeq, int inLifetime,
                             uint8_t inChannel) {
    if (inChannel != kTPDataChannel) {
        MX_ASSERT(inChannel == kTPDataChannel);
    }
    if (m_table.empty()) {
        m_table.resize(kSlots);
    }
    // The newest piece evicts the one 512 numbers older: 513 lands in slot 1 and replaces 1, which
    // can then no longer be resent.
    CSaveData& slot = m_table[inSeq % kSlots];
    if (slot.m_pdu) {
        slot.m_pdu->DestroyPackage();
    }
    slot.m_seq = inSeq;
    slot.m_lifetime = inLifetime;
    slot.m_pdu = inEncodedPiece.DuplicatePackage();
    slot.m_lastSend = TPNow();
}

// Only a NACK has an effect. Nothing is dropped on acknowledgement: a stored piece leaves when its
// slot is reused or on Clear.
void CSendBufferTTL::Ack(const CTPPduNACK& inPdu) {
    if (inPdu.GetType() == TP_PDU_ACK || !inPdu.GetSeqs() || m_table.empty()) {
        return;
    }
    uint32_t now = TPNow();
    for (uint32_t seq : *inPdu.GetSeqs()) {
        CSaveData& slot = m_table[seq % kSlots];
        // A number older than the table holds: its slot went to a newer piece.
        if (slot.m_seq != seq || !slot.m_pdu || now - slot.m_lastSend < kMinResendGapMs) {
            continue;
        }
        // The send gets a copy, so the stored piece stays whole for another request. m_lastSend
        // moves only on success, which lets a failed resend be tried again at the next request.
        CDataPackage* copy = slot.m_pdu->DuplicatePackage();
        if (!copy) {
            continue;
        }
        if (m_pTP->SendPduData(*copy) == RV_OK) {
            slot.m_lastSend = now;
            ++m_resentPieces;
        }
        copy->DestroyPackage();
    }
}

// ---- CUdpRecvBufferRTT ----

CUdpRecvBufferRTT::CUdpRecvBufferRTT(ITPUdpBufferOwner* inOwner, uint32_t inFirstSeq)
    : m_pTP(inOwner),
      m_nCallbackSN(inFirstSeq),
      m_windowDue(TPNow() + kRepeatWindowMs),
      m_lastRequestSent(TPNow()) {}

CUdpRecvBufferRTT::~CUdpRecvBufferRTT() {
    Clear();
}

void CUdpRecvBufferRTT::Clear() {
    m_deliveryTimer.Cancel();
    for (auto& entry : m_records) {
        if (entry.second.m_data) {
            entry.second.m_data->DestroyPackage();
        }
    }
    m_records.clear();
}

// A nonzero receive count stands for a timer that was running before, so ordered mode resumes its
// ticks even with no records held.
void CUdpRecvBufferRTT::RearmTimer() {
    if (m_ordered && (m_dwRecvNum || !m_records.empty())) {
        m_deliveryTimer.Schedule(this, kDeliveryTickMs, true);
    }
}

void CUdpRecvBufferRTT::SetOrdered(bool inOrdered) {
    if (m_ordered && !inOrdered) {
        // What waits for its turn goes now, in order, gaps given up.
        while (!m_records.empty()) {
            uint32_t seq = m_records.begin()->first;
            // With 5 due and 8 at the head, the three numbers 5, 6 and 7 are counted as missed.
            if (TPSeqBefore(m_nCallbackSN, seq)) {
                m_dwMissNum += seq - m_nCallbackSN;
            }
            if (!DeliverHead()) {
                break;
            }
        }
        m_deliveryTimer.Cancel();
    }
    m_ordered = inOrdered ? 1 : 0;
}

// The counter is advanced and the record unlinked before the callback runs, so a callback that
// re-enters or clears this buffer finds it consistent. The data then belongs to the local pointer
// alone and is destroyed even when delivery is closed.
bool CUdpRecvBufferRTT::DeliverHead() {
    auto head = m_records.begin();
    CDataPackage* data = head->second.m_data;
    m_nCallbackSN = head->first + 1;
    m_records.erase(head);
    bool open = m_pTP->CanDeliver();
    if (data) {
        if (open) {
            m_pTP->DeliverData(*data);
        }
        data->DestroyPackage();
    }
    return open && m_pTP->CanDeliver();
}

void CUdpRecvBufferRTT::RecvData(CTPPduRUDPChannelData& inPdu) {
    if (inPdu.GetChannel() != kTPDataChannel) {
        MX_WARNING_TRACE("CUdpRecvBufferRTT::RecvData, unknown channel="
                         << static_cast<int>(inPdu.GetChannel())
                         << ",m_pTP=" << static_cast<const void*>(m_pTP));
        return;
    }
    uint32_t now = TPNow();
    uint32_t seq = inPdu.GetSeq();
    ++m_dwRecvNum;
    ++m_windowRecv;
    // The signed difference keeps the order right across the wrap of the counter: with 0xFFFFFFFE
    // due, number 2 is 4 ahead, not far behind.
    int32_t ahead = static_cast<int32_t>(seq - m_nCallbackSN);
    if (ahead < 0) {
        ++m_dwRepeatNum;
        ++m_windowRepeat;
        MX_INFO_TRACE("CUdpRecvBufferRTT::RecvData1, recv less sn="
                      << seq << ", m_nCallbackSN=" << m_nCallbackSN
                      << ",m_dwRepeatNum=" << m_dwRepeatNum << ",m_dwRecvNum=" << m_dwRecvNum
                      << ", m_dwMissNum=" << m_dwMissNum);
        return;
    }
    if (static_cast<uint32_t>(ahead) > kMaxAheadNumbers) {
        MX_WARNING_TRACE("CUdpRecvBufferRTT::RecvData, too far ahead, sn="
                         << seq << ", m_nCallbackSN=" << m_nCallbackSN);
        return;
    }
    // In unordered mode the empty records are the memory of what was already delivered beyond
    // m_nCallbackSN, so repeats of those are caught here.
    if (m_records.count(seq)) {
        ++m_dwRepeatNum;
        ++m_windowRepeat;
        MX_INFO_TRACE("CUdpRecvBufferRTT::RecvData2, recv less sn=" << seq << ", m_nCallbackSN="
                                                                    << m_nCallbackSN);
        return;
    }
    CDataPackage* piece = inPdu.GetData();
    if (m_ordered) {
        if (!m_deliveryTimer.IsScheduled()) {
            m_deliveryTimer.Schedule(this, kDeliveryTickMs, true);
        }
        // The request time starts at the arrival time, so the gap before this record is first
        // asked for after m_dwDelay, leaving merely reordered pieces time to turn up.
        m_records[seq] = CSaveData{now, now, piece ? piece->DuplicatePackage() : nullptr};
        if (seq == m_nCallbackSN) {
            while (!m_records.empty() && m_records.begin()->first == m_nCallbackSN) {
                if (!DeliverHead()) {
                    return;
                }
            }
        }
    } else {
        m_records[seq] = CSaveData{now, now, nullptr};
        if (piece && m_pTP->CanDeliver()) {
            m_pTP->DeliverData(*piece);
        }
        if (!m_pTP->CanDeliver()) {
            return;
        }
        // Filling the hole moves the counter over the whole run: with 4 due and 5 and 6 recorded,
        // the arrival of 4 moves it to 7.
        if (seq == m_nCallbackSN) {
            while (!m_records.empty() && m_records.begin()->first == m_nCallbackSN) {
                m_records.erase(m_records.begin());
                ++m_nCallbackSN;
            }
        } else {
            // A head older than 10 seconds gives up the gap before it. The counter jumps past that
            // head, and records that follow it without a gap go in the same loop.
            while (!m_records.empty()) {
                auto head = m_records.begin();
                if (now - head->second.m_arrival < kUnorderedAgeMs &&
                    head->first != m_nCallbackSN) {
                    break;
                }
                MX_INFO_TRACE("CUdpRecvBufferRTT::RecvData,too large,dwCur="
                              << now << ",recvtime=" << head->second.m_arrival
                              << ",sdsn=" << m_nCallbackSN << ",sn=" << head->first);
                if (!TPSeqBefore(head->first, m_nCallbackSN)) {
                    m_nCallbackSN = head->first + 1;
                }
                m_records.erase(head);
            }
        }
    }
    CheckRepeat();
    SendAck();
}

void CUdpRecvBufferRTT::OnTimer(CTPTimer*) {
    if (!m_ordered) {
        return;
    }
    uint32_t now = TPNow();
    uint32_t delivered = 0;
    while (!m_records.empty()) {
        auto head = m_records.begin();
        uint32_t waited = now - head->second.m_arrival;
        uint32_t gap = head->first - m_nCallbackSN;
        // A single missing number is waited for half as long: with a bound of 1000, a gap of one
        // is skipped after 500 ms and a wider one after 1000 ms.
        bool go = gap == 0 || (waited >= m_delayBound / 2 && gap <= 1) || waited >= m_delayBound;
        if (!go) {
            break;
        }
        m_dwMissNum += gap;
        ++delivered;
        if (!DeliverHead()) {
            return;
        }
    }
    if (delivered) {
        MX_INFO_TRACE("CUdpRecvBufferRTT::OnTimer,  m_nCallbackSN="
                      << m_nCallbackSN << ",m_dwRepeatNum=" << m_dwRepeatNum
                      << ",m_dwRecvNum=" << m_dwRecvNum << ", m_dwMissNum=" << m_dwMissNum
                      << ",nCallNum=" << delivered << ",m_pTP=" << static_cast<const void*>(m_pTP));
    }
    SendAck();
}

void CUdpRecvBufferRTT::SendAck() {
    uint32_t now = TPNow();
    std::vector<uint32_t> missing;
    uint32_t expected = m_nCallbackSN;
    for (auto& entry : m_records) {
        // The record behind a gap carries that gap's request time, so each gap is repeated at its
        // own pace. With 10 due and records 13 and 14, the list gets 10, 11 and 12, and 14 adds
        // nothing.
        if (entry.first != expected && now - entry.second.m_lastRequest >= m_dwDelay) {
            uint32_t inGap = 0;
            for (uint32_t seq = expected; seq != entry.first && inGap < kMaxPerGap; ++seq) {
                missing.push_back(seq);
                ++inGap;
            }
            entry.second.m_lastRequest = now;
        }
        expected = entry.first + 1;
        if (missing.size() > kMaxPerGap) {
            break;
        }
    }
    if (!missing.empty()) {
        CTPPduNACK nack(missing, 1, 0);
        CDataPackage pkg(nack.GetEncodedLength(), nullptr, 0, 0);
        nack.Encode(pkg);
        MX_INFO_TRACE("CUdpRecvBufferRTT::SendAck,reqeus size="
                      << missing.size() << ", first=" << missing.front()
                      << ", last=" << missing.back() << ", m_nCallbackSN=" << m_nCallbackSN
                      << ",m_pTP=" << static_cast<const void*>(m_pTP));
        if (m_pTP->SendPduData(pkg) == RV_OK) {
            m_lastRequestSent = now;
        }
        return;
    }
    // This ACK names the last number passed, one below the next due. At 0 that subtraction would
    // wrap, so nothing is sent.
    if (m_nCallbackSN != 0 && now - m_lastRequestSent > kAckIdleMs) {
        CTPPduNACK ack(m_nCallbackSN - 1, 1, 1);
        CDataPackage pkg(ack.GetEncodedLength(), nullptr, 0, 0);
        ack.Encode(pkg);
        if (m_pTP->SendPduData(pkg) == RV_OK) {
            m_lastRequestSent = now;
        }
    }
}

// Runs only after an accepted piece, so a window lasts longer than 5 seconds on a quiet channel.
// The counters restart so that the next adjustment of the delay sees only its own window.
void CUdpRecvBufferRTT::CheckRepeat() {
    uint32_t now = TPNow();
    if (!TPTickReached(now, m_windowDue)) {
        return;
    }
    uint32_t p = TPAdaptInterval(m_dwDelay, m_windowRepeat, m_windowRecv, kDelayMin, kDelayMax);
    if (p > 2) {
        MX_INFO_TRACE("CUdpRecvBufferRTT::CheckRepeat,m_dwDumpRepeatNum="
                      << m_windowRepeat << ", m_dwDumpRecvNum=" << m_windowRecv << ", nNum=" << p
                      << ", DIFF=" << (m_windowRecv - m_windowRepeat) << ", m_dwDelay=" << m_dwDelay
                      << ",m_pTP=" << static_cast<const void*>(m_pTP));
    }
    m_windowDue = now + kRepeatWindowMs;
    m_windowRepeat = 0;
    m_windowRecv = 0;
}
