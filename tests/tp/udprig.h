// Two TP-over-UDP ends over fake lower transports, joined by the seeded relay of simlink.h in
// virtual time; every lower send is one datagram. Test thread only.
#pragma once

#include "simlink.h"
#include "tcprig.h"
#include "tp/udp/udptp.h"

namespace tptest {

// Runs a client and a server TP end against each other in one process, with a seeded relay for
// each direction and a virtual clock. What an end sends piles up in its fake lower transport; Pump
// hands it to the relay and feeds whatever is due to the opposite end. Advance moves the clock and
// pumps at each step, so a test starts the client, advances, then inspects the sinks and logs.
struct CUdpRig {
    // Each direction gets its own seed: 1 gives 3 and 4, 2 gives 5 and 6, so no two rigs with
    // different small seeds share a sequence.
    explicit CUdpRig(uint64_t inSeed = 1, const CImpairment& inUp = CImpairment(),
                     const CImpairment& inDown = CImpairment())
        : m_up(inSeed * 2 + 1, inUp), m_down(inSeed * 2 + 2, inDown) {
        m_connector = new CTPConnectorT<CUdpTPClient>(m_lowerConnector.Get(), 0x40002);
        CSmartPointer<CTPAcceptorSinkT<CUdpTPServer>> sink(new CUdpTPAcceptorSink());
        m_acceptor = new CTPAcceptorT<CUdpTPServer>(m_lowerAcceptor.Get(), sink.Get(), 0x40002,
                                                    LB_CALLING_THREAD);
        m_acceptor->StartListen(&m_accepts, CNetAddress("127.0.0.1", 1));
        m_accepts.m_onIndication = [this](int inResult, ITransport* inTransport) {
            if (inResult == 0 && inTransport)
                inTransport->OpenWithSink(&m_serverSink);
        };
        m_connects.m_onIndication = [this](int inResult, ITransport* inTransport) {
            if (inResult == 0 && inTransport)
                inTransport->OpenWithSink(&m_clientSink);
        };
    }
    ~CUdpRig() {
        m_acceptor->StopListen(0);
        m_connector->CancelConnect();
        for (auto& t : m_connects.m_transports)
            if (t.Get())
                t->Disconnect(0);
        for (auto& t : m_accepts.m_transports)
            if (t.Get())
                t->Disconnect(0);
        // Members die in reverse order, sinks before logs, so the logs' references are dropped
        // here while the sinks still exist.
        m_connects.m_transports.clear();
        m_accepts.m_transports.clear();
    }

    void StartClient(const std::string& inGroupId = "g") {
        m_clientLower = new CFakeLower();
        m_connector->AsyncConnect(&m_connects, CNetAddress("127.0.0.1", 2), nullptr, inGroupId);
        m_lowerConnector->Complete(0, m_clientLower.Get());
    }
    // The server side's transport appears with the first datagram from the client.
    void Pump() {
        Collect(m_clientLower.Get(), m_up, m_upSent);
        if (m_serverLower.Get())
            Collect(m_serverLower.Get(), m_down, m_downSent);
        uint64_t now = m_clock.NowWide();
        m_up.Deliver(now, [this](const std::string& d) {
            // A test may null m_serverLower to get a fresh one on the next arrival. With
            // m_serverRefused set, none is made and the datagram is lost.
            if (!m_serverLower.Get() && !m_serverRefused) {
                m_serverLower = new CFakeLower();
                m_lowerAcceptor->Accept(m_serverLower.Get());
            }
            if (m_serverLower.Get())
                m_serverLower->Feed(d);
        });
        m_down.Deliver(now, [this](const std::string& d) {
            if (m_clientLower.Get())
                m_clientLower->Feed(d);
        });
        // Answers to what was just fed enter the relay at this same time; otherwise they would
        // wait for the next pump.
        Collect(m_clientLower.Get(), m_up, m_upSent);
        if (m_serverLower.Get())
            Collect(m_serverLower.Get(), m_down, m_downSent);
    }
    void Advance(uint64_t inMs) {
        uint64_t end = m_clock.NowWide() + inMs;
        while (m_clock.NowWide() < end) {
            uint64_t now = m_clock.NowWide();
            uint64_t next = std::min(m_up.NextArrival(), m_down.NextArrival());
            // Steps end at the next arrival, but last at most 5 ms: from 100, an arrival at 103
            // gives 103, one at 140 gives 105. One already due leaves the clock still and is just
            // pumped.
            uint64_t target = std::min<uint64_t>({next, now + 5, end});
            if (target > now)
                m_clock.Advance(target - now, [this] { Pump(); });
            Pump();
        }
        mxtest::PumpUntil([] { return false; }, 0);
    }
    CUdpTPClient* Client() {
        return m_connects.m_transports.empty() || m_connects.m_results[0] != 0
                   ? nullptr
                   : static_cast<CUdpTPClient*>(m_connects.m_transports[0].Get());
    }
    CUdpTPServer* Server() {
        return m_accepts.m_transports.empty()
                   ? nullptr
                   : static_cast<CUdpTPServer*>(m_accepts.m_transports[0].Get());
    }
    void Establish(const std::string& inGroupId = "g") {
        StartClient(inGroupId);
        // Room for only about two ConnReq resends at 100 ms; lossy rows need StartClient and a
        // longer Advance.
        Advance(200);
    }

    CVirtualClock m_clock;
    CRelay m_up;
    CRelay m_down;
    // Index of the next datagram to relay. Reset it to 0 whenever the lower's m_sends is cleared
    // or the lower replaced, or Collect skips new datagrams.
    size_t m_upSent = 0;
    size_t m_downSent = 0;
    bool m_serverRefused = false;
    CSmartPointer<CFakeConnector> m_lowerConnector{new CFakeConnector()};
    CSmartPointer<CFakeAcceptor> m_lowerAcceptor{new CFakeAcceptor()};
    CSmartPointer<CTPConnectorT<CUdpTPClient>> m_connector;
    CSmartPointer<CTPAcceptorT<CUdpTPServer>> m_acceptor;
    CSmartPointer<CFakeLower> m_clientLower;
    CSmartPointer<CFakeLower> m_serverLower;
    CIndicationLog m_connects;
    CIndicationLog m_accepts;
    CEventSink m_clientSink;
    CEventSink m_serverSink;

private:
    void Collect(CFakeLower* inLower, CRelay& inRelay, size_t& ioSent) {
        if (!inLower)
            return;
        for (; ioSent < inLower->m_sends.size(); ++ioSent)
            inRelay.Send(inLower->m_sends[ioSent], m_clock.NowWide());
    }
};

}  // namespace tptest
