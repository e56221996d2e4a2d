// Two ends of a TP-over-UDP stream (reliable send and receive buffers, channel table and
// channel receive buffer, behind a stub connection) joined by a seeded relay in virtual time:
// random and bursty drops, duplicates, reordering, delay and jitter, a rate cap with a
// drop-tail queue, and drops chosen by PDU. Test thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/util/sha1.h"
#include "tp/connection/tpbase.h"
#include "tp/pdu/tppdu.h"
#include "tp/udp/channelbuffer.h"
#include "tp/udp/udpbuffer.h"
#include "virtualclock.h"

namespace tptest {

// Simulates a lossy UDP path between two reliable-stream ends without sockets or real time.
// CSimEnd::Pump turns queued sizes into numbered messages; the send buffer hands its PDUs back
// through SendPduData, whose m_out callback puts them into a CRelay. CSimLink::Run moves the
// virtual clock towards the next arrival and gives each arrived datagram to the other end's
// OnDatagram, where an acknowledgement can restart a stalled Pump and data ends in DeliverData's
// order check and digest. The relays draw from seeded generators, so their random choices can be
// repeated from the seed.
struct CImpairment {
    double m_loss = 0;        // each datagram, independently
    double m_burstEnter = 0;  // Gilbert-Elliott: good to bad per datagram
    double m_burstLeave = 0;  // bad to good (mean burst 1 / leave)
    double m_duplicate = 0;   // sent twice
    double m_reorder = 0;     // held back behind the next m_reorderDepth datagrams
    uint32_t m_reorderDepth = 0;
    uint32_t m_delayMs = 10;
    uint32_t m_jitterMs = 0;
    uint64_t m_rateBytesPerSec = 0;  // 0: no cap
    uint32_t m_queueBytes = 0;       // drop-tail queue in front of the cap
    // Drops a datagram when true (index counts datagrams offered in this direction).
    std::function<bool(const std::string& inDatagram, uint64_t inIndex, uint64_t inNow)> m_dropIf;
};

// One direction of the link.
class CRelay {
public:
    CRelay(uint64_t inSeed, const CImpairment& inImpairment) : m_rng(inSeed), m_imp(inImpairment) {}

    // The filters run in a fixed order: m_dropIf, burst, independent loss, duplication, then
    // Enqueue. A datagram dropped here uses no link time and does not count towards releasing held
    // ones. A zero probability draws nothing from m_rng, so a setting left at 0 does not shift the
    // random sequence of the others.
    void Send(const std::string& inDatagram, uint64_t inNow) {
        uint64_t index = m_offered++;
        m_offeredBytes += inDatagram.size();
        if (m_imp.m_dropIf && m_imp.m_dropIf(inDatagram, index, inNow)) {
            ++m_dropped;
            return;
        }
        if (m_imp.m_burstEnter > 0) {
            // The state moves before it is applied: the datagram that enters the bad state is
            // dropped, and the one that leaves it goes on to the loss check. With m_burstLeave at
            // 0.25 a burst averages four datagrams; at 0 it never ends.
            if (m_bad && Chance(m_imp.m_burstLeave))
                m_bad = false;
            else if (!m_bad && Chance(m_imp.m_burstEnter))
                m_bad = true;
            if (m_bad) {
                ++m_dropped;
                return;
            }
        }
        if (Chance(m_imp.m_loss)) {
            ++m_dropped;
            return;
        }
        int copies = Chance(m_imp.m_duplicate) ? 2 : 1;
        // Each copy is enqueued separately, with its own share of the rate cap and its own jitter,
        // so the queue can drop one copy and pass the other.
        for (int c = 0; c < copies; ++c) Enqueue(inDatagram, inNow);
    }
    // The earliest arrival, or UINT64_MAX.
    uint64_t NextArrival() const {
        return m_inFlight.empty() ? UINT64_MAX : m_inFlight.begin()->first;
    }
    // Hands over what has arrived by inNow, in arrival order.
    void Deliver(uint64_t inNow, const std::function<void(const std::string&)>& inTo) {
        while (!m_inFlight.empty() && m_inFlight.begin()->first <= inNow) {
            std::string d = std::move(m_inFlight.begin()->second);
            // Removed before inTo runs, and begin() is read again on the next pass, so the
            // callback may send into this same relay.
            m_inFlight.erase(m_inFlight.begin());
            inTo(d);
        }
    }

    uint64_t m_offered = 0;
    uint64_t m_offeredBytes = 0;
    uint64_t m_dropped = 0;
    uint64_t m_queueDrops = 0;

private:
    bool Chance(double p) {
        return p > 0 && std::uniform_real_distribution<double>(0, 1)(m_rng) < p;
    }
    void Enqueue(const std::string& inDatagram, uint64_t inNow) {
        uint64_t depart = inNow;
        if (m_imp.m_rateBytesPerSec) {
            // Bytes still queued in front of the cap at inNow.
            uint64_t backlogMs = m_linkFree > inNow ? m_linkFree - inNow : 0;
            // Turns waiting time back into bytes: at 100000 bytes/s with m_linkFree 30 ms ahead,
            // the backlog is 3000. A 1200-byte datagram then does not fit a 4000-byte queue, since
            // 4200 exceeds it.
            uint64_t backlog = backlogMs * m_imp.m_rateBytesPerSec / 1000;
            if (m_imp.m_queueBytes && backlog + inDatagram.size() > m_imp.m_queueBytes) {
                ++m_dropped;
                ++m_queueDrops;
                return;
            }
            uint64_t start = m_linkFreeUs > inNow * 1000 ? m_linkFreeUs : inNow * 1000;
            // Kept in microseconds so that fractions of a millisecond add up. At 1000000 bytes/s a
            // 1200-byte datagram takes 1200 us; five sent together at 1000 ms end at 1006 ms,
            // where cutting each to 1 ms would give 1005.
            m_linkFreeUs = start + inDatagram.size() * 1000000 / m_imp.m_rateBytesPerSec;
            m_linkFree = m_linkFreeUs / 1000;
            depart = m_linkFree;
        }
        uint64_t arrive = depart + m_imp.m_delayMs;
        if (m_imp.m_jitterMs)
            arrive += std::uniform_int_distribution<uint32_t>(0, m_imp.m_jitterMs)(m_rng);
        if (!m_held.empty()) {
            // Later enqueued datagrams count a held one down, not time. With depth 3, datagram 10
            // is held, 11 and 12 pass it, and 13 takes the count to 0, marked -1 so that the loop
            // below sends 10 right after 13. The countdown comes before the push, so a new entry
            // does not count itself.
            for (auto& h : m_held)
                if (--h.m_left == 0)
                    h.m_left = -1;
        }
        if (m_imp.m_reorderDepth && Chance(m_imp.m_reorder)) {
            m_held.push_back(CHeld{inDatagram, static_cast<int>(m_imp.m_reorderDepth)});
        } else {
            Put(arrive, inDatagram);
        }
        // Held datagrams go right behind the one that released them.
        for (auto it = m_held.begin(); it != m_held.end();) {
            if (it->m_left < 0) {
                Put(arrive, it->m_bytes);
                it = m_held.erase(it);
            } else {
                ++it;
            }
        }
    }
    void Put(uint64_t inAt, const std::string& inBytes) {
        // Arrivals keep sending order among equals.
        uint64_t at = inAt > m_lastArrival ? inAt : m_lastArrival;
        // With jitter a later datagram may overtake: at delay 10, one sent at 1000 that draws 15
        // arrives at 1025, and one sent at 1005 that draws 2 arrives at 1017. Without jitter
        // m_lastArrival keeps arrivals from going backwards.
        if (m_imp.m_jitterMs)
            at = inAt;
        m_lastArrival = at;
        m_inFlight.emplace(at, inBytes);
    }
    struct CHeld {
        std::string m_bytes;
        int m_left;
    };
    std::mt19937_64 m_rng;
    CImpairment m_imp;
    bool m_bad = false;
    uint64_t m_linkFree = 0;
    uint64_t m_linkFreeUs = 0;
    uint64_t m_lastArrival = 0;
    std::deque<CHeld> m_held;
    std::multimap<uint64_t, std::string> m_inFlight;
};

// Messages carry an 8-byte counter ahead of a pattern; the receiver checks order, each once,
// and digests the stream.
inline std::string SimMessage(uint64_t inIndex, uint32_t inSize) {
    std::string m(inSize < 8 ? 8 : inSize, '\0');
    // Lowest byte first, which is how DeliverData reads it back; index 258 starts 02 01. Sizes
    // below 8 were raised to 8 so that the counter fits.
    for (int i = 0; i < 8; ++i) m[i] = static_cast<char>(inIndex >> (8 * i));
    uint32_t x = static_cast<uint32_t>(inIndex * 2654435761u + 1);
    for (size_t i = 8; i < m.size(); ++i) {
        x = x * 1103515245u + 12345u;
        m[i] = static_cast<char>(x >> 16);
    }
    return m;
}

class CSimEnd : public ITPUdpBufferOwner {
public:
    // inFirstSeq starts both the send and the receive buffer, so the two ends of a link need the
    // same value for the first PDU to be the one expected.
    CSimEnd(uint32_t inFirstSeq, uint32_t inWindow = kTPUdpSendWindow)
        : m_send(inWindow, this, inFirstSeq),
          m_recv(this, inFirstSeq),
          m_chSend(this),
          m_chRecv(this) {
        sha1_starts(&m_rxSha);
    }

    RvResult SendPduData(CDataPackage& inPdu) override {
        if (m_closed)
            return RV_ERROR_WRONG_STATUS;
        std::string bytes = inPdu.FlattenPackage();
        ++m_datagramsOut;
        m_bytesOut += bytes.size();
        if (m_out)
            m_out(bytes);
        return RV_OK;
    }
    bool CanDeliver() const override { return !m_closed; }
    void DeliverData(CDataPackage& inData) override {
        std::string m = inData.FlattenPackage();
        sha1_update(&m_rxSha, reinterpret_cast<const unsigned char*>(m.data()), m.size());
        m_rxBytes += m.size();
        uint64_t counter = 0;
        for (int i = 7; i >= 0 && m.size() >= 8; --i)
            counter = counter << 8 | static_cast<unsigned char>(m[i]);
        // The expectation restarts from the counter just seen, so a gap is one fault and not one
        // for every later message: 0, 1, 3, 4 faults at 3 only. A message repeated straight away
        // also counts once.
        if (m_checkOrder && counter != m_nextCounter)
            ++m_orderFaults;
        m_nextCounter = counter + 1;
        ++m_delivered;
        m_deliveredMessages.push_back(counter);
        if (m_onDeliver)
            m_onDeliver(m);
    }
    void GiveUp(int inReason) override {
        if (m_closed)
            return;
        // Set before the buffers are cleared, so SendPduData refuses anything sent meanwhile, and
        // a second GiveUp leaves the first reason and time in place.
        m_closed = true;
        m_reason = inReason;
        m_giveUpAt = TPNow();
        m_send.Clear();
        m_recv.Clear();
        m_chSend.Clear();
        m_chRecv.Clear();
    }

    // A datagram from the peer: PDUs back to back.
    void OnDatagram(const std::string& inBytes) {
        if (m_closed)
            return;
        std::unique_ptr<CDataPackage, void (*)(CDataPackage*)> pkg(
            NewPackage(inBytes), [](CDataPackage* p) { p->DestroyPackage(); });
        while (!m_closed && pkg->GetPackageLength()) {
            uint8_t type = 0;
            pkg->Peek(&type, 1);
            uint32_t avail = pkg->GetPackageLength();
            // The range check must come first because type indexes g_tpPduFixLength. The type byte
            // is still counted in avail. A malformed PDU ends the whole datagram, since the start
            // of the next PDU is then unknown; PDUs already handled stay handled.
            if (type > TP_PDU_TYPE_MAX || avail < g_tpPduFixLength[type]) {
                ++m_malformed;
                return;
            }
            pkg->AdvancePackageReadPtr(1);
            if (type == TP_PDU_RUDP_DATA || type == TP_PDU_RUDP_DATA_SPLIT_FIRST) {
                std::unique_ptr<CTPPduRUDPData> pdu(type == TP_PDU_RUDP_DATA
                                                        ? new CTPPduRUDPData(type)
                                                        : new CTPPduRUDPDataSplitFirst());
                if (type == TP_PDU_RUDP_DATA)
                    pdu->DecodeFixLength(*pkg);
                else
                    static_cast<CTPPduRUDPDataSplitFirst*>(pdu.get())->DecodeFixLength(*pkg);
                if (pkg->GetPackageLength() < pdu->GetPieceLength()) {
                    ++m_malformed;
                    return;
                }
                // The PDU moves into m_recv and can outlive pkg, which is destroyed when this
                // method returns, so it needs its own copy of the piece.
                pdu->SetData(*TPCopyPackage(*pkg, pdu->GetPieceLength()));
                pkg->AdvancePackageReadPtr(pdu->GetPieceLength());
                m_recv.RecvData(std::move(pdu));
            } else if (type == TP_PDU_NACK || type == TP_PDU_ACK) {
                CTPPduNACK pdu(type);
                pdu.DecodeFixLength(*pkg);
                if (type == TP_PDU_NACK && pdu.GetCount()) {
                    if (pkg->GetPackageLength() < 4u * pdu.GetCount()) {
                        ++m_malformed;
                        return;
                    }
                    pdu.DecodeOther(*pkg);
                }
                if (type == TP_PDU_NACK)
                    ++m_nacksIn;
                if (pdu.GetChannelFlag()) {
                    m_chSend.Ack(pdu);
                } else if (m_send.Ack(pdu) && m_owed) {
                    // Cleared before Pump, which sets it again if the window fills before the
                    // queue is empty; clearing it afterwards would lose that mark and leave the
                    // rest unsent.
                    m_owed = false;
                    Pump();
                }
            } else if (type == TP_PDU_CHANNEL_DATA) {
                CTPPduRUDPChannelData pdu(type);
                pdu.DecodeFixLength(*pkg);
                if (pkg->GetPackageLength() < pdu.GetPieceLength()) {
                    ++m_malformed;
                    return;
                }
                pdu.SetData(*TPCopyPackage(*pkg, pdu.GetPieceLength()));
                pkg->AdvancePackageReadPtr(pdu.GetPieceLength());
                m_chRecv.RecvData(pdu);
            } else {
                ++m_malformed;
                return;
            }
        }
    }

    // Queues messages of these sizes for the reliable stream.
    void Queue(const std::vector<uint32_t>& inSizes) {
        for (uint32_t size : inSizes) m_queue.push_back(size);
    }
    // Sends queued messages while the window has room.
    void Pump() {
        while (!m_closed && !m_queue.empty()) {
            if (!m_send.HasRoom()) {
                m_owed = true;
                return;
            }
            std::string m = SimMessage(m_txCounter++, m_queue.front());
            m_queue.pop_front();
            sha1_update(&m_txSha, reinterpret_cast<const unsigned char*>(m.data()), m.size());
            m_txBytes += m.size();
            CDataPackage pkg(static_cast<uint32_t>(m.size()), m.data(), CDataPackage::DONT_DELETE,
                             static_cast<uint32_t>(m.size()));
            m_send.AddMessage(pkg, m_maxPiece);
        }
    }
    // Takes the context by value, so finishing works on a copy and the running digest can go on.
    // Message boundaries are not part of the digest, only the bytes and their order.
    std::string Digest(sha1_context inCtx) {
        unsigned char out[20];
        sha1_finish(&inCtx, out);
        return Hex(std::string(reinterpret_cast<char*>(out), 20));
    }

    CUdpSendBuffer m_send;
    CUdpRecvBuffer m_recv;
    CSendBufferTTL m_chSend;
    CUdpRecvBufferRTT m_chRecv;
    std::function<void(const std::string&)> m_out;
    std::function<void(const std::string&)> m_onDeliver;
    std::deque<uint32_t> m_queue;
    uint32_t m_maxPiece = kTPUdpMaxPackSize;
    bool m_owed = false;
    bool m_closed = false;
    bool m_checkOrder = true;
    int m_reason = 0;
    uint32_t m_giveUpAt = 0;
    uint64_t m_txCounter = 0;
    uint64_t m_txBytes = 0;
    uint64_t m_rxBytes = 0;
    uint64_t m_nextCounter = 0;
    uint64_t m_orderFaults = 0;
    uint64_t m_delivered = 0;
    uint64_t m_malformed = 0;
    uint64_t m_nacksIn = 0;
    uint64_t m_datagramsOut = 0;
    uint64_t m_bytesOut = 0;
    std::vector<uint64_t> m_deliveredMessages;
    sha1_context m_txSha = [] {
        sha1_context c;
        sha1_starts(&c);
        return c;
    }();
    sha1_context m_rxSha;
};

// The two ends and the two directions in one virtual time.
class CSimLink {
public:
    // Each seed gives the two directions their own generators: 7 gives 15 and 16, 8 gives 17 and
    // 18. Both m_out lambdas keep this, so the link must stay where it was built.
    CSimLink(uint64_t inSeed, const CImpairment& inAtoB, const CImpairment& inBtoA,
             uint32_t inFirstSeq = 0, uint32_t inWindow = kTPUdpSendWindow)
        : m_clock(1000),
          m_seed(inSeed),
          m_ab(inSeed * 2 + 1, inAtoB),
          m_ba(inSeed * 2 + 2, inBtoA),
          m_a(new CSimEnd(inFirstSeq, inWindow)),
          m_b(new CSimEnd(inFirstSeq, inWindow)) {
        m_a->m_out = [this](const std::string& d) { m_ab.Send(d, m_clock.NowWide()); };
        m_b->m_out = [this](const std::string& d) { m_ba.Send(d, m_clock.NowWide()); };
    }
    ~CSimLink() {
        // The ends go first, while the relays and the clock that their callbacks use still exist.
        m_a.reset();
        m_b.reset();
    }
    // Runs until done() or inMaxMs of virtual time; returns done().
    bool Run(uint64_t inMaxMs, const std::function<bool()>& inDone) {
        uint64_t end = m_clock.NowWide() + inMaxMs;
        while (!inDone() && m_clock.NowWide() < end) {
            uint64_t now = m_clock.NowWide();
            uint64_t next = std::min(m_ab.NextArrival(), m_ba.NextArrival());
            // Stops at the next arrival, but at least every kStepMs so that inDone is asked again.
            // From 1000 with an arrival at 1012 the stops are 1005, 1010 and 1012. An empty relay
            // gives UINT64_MAX, which is never the smallest; an arrival already due is delivered
            // without moving time.
            uint64_t target = std::min<uint64_t>({next, now + kStepMs, end});
            if (target > now)
                m_clock.Advance(target - now);
            now = m_clock.NowWide();
            m_ab.Deliver(now, [this](const std::string& d) { m_b->OnDatagram(d); });
            m_ba.Deliver(now, [this](const std::string& d) { m_a->OnDatagram(d); });
        }
        return inDone();
    }
    uint64_t Now() const { return m_clock.NowWide(); }

    static constexpr uint64_t kStepMs = 5;
    CVirtualClock m_clock;
    uint64_t m_seed;
    CRelay m_ab;
    CRelay m_ba;
    std::unique_ptr<CSimEnd> m_a;
    std::unique_ptr<CSimEnd> m_b;
};

}  // namespace tptest
