// Two TP-over-TCP ends over fake lower transports, wired in virtual time on the test's thread.
#pragma once

#include "base/thread/threadmgr.h"
#include "tp/connection/tpconnector.h"
#include "tp/pdu/tppdu.h"
#include "tp/tcp/tcptp.h"
#include "tptestkit.h"

namespace tptest {

// Runs the real TP-over-TCP connector and acceptor on the test's thread, with fake lower
// transports in place of sockets. Establish shows the order of calls: start the upper connect,
// complete the lower one, accept on the server side, then Wire, which carries each side's written
// bytes to the other until both are quiet. The indication callbacks open each new transport with
// its sink, and Advance moves virtual time with Wire as its callback. CTPTest is the base fixture
// for tests that use the thread manager.
struct CTcpRig {
    explicit CTcpRig(uint32_t inStart = 1000) : m_clock(inStart) {
        m_connector = new CTPConnectorT<CTcpTPClient>(m_lowerConnector.Get(), CT_TP_TCP_TYPE);
        CSmartPointer<CTPAcceptorSinkT<CTcpTPServer>> sink(new CTPAcceptorSinkT<CTcpTPServer>());
        m_acceptor = new CTPAcceptorT<CTcpTPServer>(m_lowerAcceptor.Get(), sink.Get(),
                                                    CT_TP_TCP_TYPE, LB_CALLING_THREAD);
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
    ~CTcpRig() {
        // New connections are stopped before the existing transports are disconnected and
        // released. This must happen before the members are destroyed, because the sinks given to
        // the transports are declared after the connector and acceptor and so go earlier.
        m_acceptor->StopListen(0);
        m_connector->CancelConnect();
        for (auto& t : m_connects.m_transports)
            if (t.Get())
                t->Disconnect(0);
        for (auto& t : m_accepts.m_transports)
            if (t.Get())
                t->Disconnect(0);
        m_connects.m_transports.clear();
        m_accepts.m_transports.clear();
    }
    static constexpr uint32_t CT_TP_TCP_TYPE = 0x10001;

    void StartClient(const std::string& inGroupId = "") {
        m_connector->AsyncConnect(&m_connects, CNetAddress("127.0.0.1", 2), nullptr, inGroupId);
    }
    void LowerConnected() {
        m_clientLower = new CFakeLower();
        m_lowerConnector->Complete(0, m_clientLower.Get());
    }
    void Accept() {
        m_serverLower = new CFakeLower();
        m_lowerAcceptor->Accept(m_serverLower.Get());
    }
    // Moves bytes both ways until both are quiet; runs queued messages in between.
    void Wire() {
        for (int round = 0; round < 100; ++round) {
            bool moved = false;
            if (m_clientLower.Get() && m_serverLower.Get()) {
                // The bytes are taken before m_upOpen is looked at, so a closed direction loses
                // them rather than holding them back. The same goes for m_downOpen below.
                std::string up = m_clientLower->TakeUnsent();
                if (!up.empty() && m_upOpen) {
                    m_serverLower->Feed(up);
                    moved = true;
                }
                std::string down = m_serverLower->TakeUnsent();
                if (!down.empty() && m_downOpen) {
                    m_clientLower->Feed(down);
                    moved = true;
                }
            }
            mxtest::PumpUntil([] { return false; }, 0);
            // A round that moved nothing is not enough, since the messages just pumped may have
            // written more. With only one lower transport present, its bytes stay queued for a
            // later call and the limit of 100 rounds ends the loop.
            if (!moved && (!m_clientLower.Get() || m_clientLower->m_unsent.empty()) &&
                (!m_serverLower.Get() || m_serverLower->m_unsent.empty()))
                return;
        }
    }
    void Establish(const std::string& inGroupId = "") {
        StartClient(inGroupId);
        LowerConnected();
        Accept();
        Wire();
    }
    void Advance(uint64_t inMs) {
        m_clock.Advance(inMs, [this] { Wire(); });
    }
    // Null until an indication has been logged. The cast relies on m_connector being built for
    // CTcpTPClient, and the first logged transport is the one returned, even after later connects.
    CTcpTPClient* Client() {
        return m_connects.m_transports.empty()
                   ? nullptr
                   : static_cast<CTcpTPClient*>(m_connects.m_transports[0].Get());
    }
    CTcpTPServer* Server() {
        return m_accepts.m_transports.empty()
                   ? nullptr
                   : static_cast<CTcpTPServer*>(m_accepts.m_transports[0].Get());
    }

    CVirtualClock m_clock;
    CSmartPointer<CFakeConnector> m_lowerConnector{new CFakeConnector()};
    CSmartPointer<CFakeAcceptor> m_lowerAcceptor{new CFakeAcceptor()};
    CSmartPointer<CTPConnectorT<CTcpTPClient>> m_connector;
    CSmartPointer<CTPAcceptorT<CTcpTPServer>> m_acceptor;
    CSmartPointer<CFakeLower> m_clientLower;
    CSmartPointer<CFakeLower> m_serverLower;
    CIndicationLog m_connects;
    CIndicationLog m_accepts;
    CEventSink m_clientSink;
    CEventSink m_serverSink;
    bool m_upOpen = true;    // client to server
    bool m_downOpen = true;  // server to client
};

// A derived fixture that overrides SetUp has to call this one before it touches the thread
// manager, because the thread count is set here.
class CTPTest : public ::testing::Test {
protected:
    void SetUp() override {
        CThreadManager::SetNetThreadNum(2);  // before the thread manager starts
        mxtest::PumpUntil([] { return true; });
    }
    void TearDown() override { Settle(50); }
};

}  // namespace tptest
