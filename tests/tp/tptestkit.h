// Rig of the transport-protocol tests: a virtual clock, fake lower transports, connectors and
// acceptors, and recording sinks. Everything here runs on the test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/buffer/datapackage.h"
#include "base/buffer/refctl.h"
#include "net/socket/netaddress.h"
#include "net/transport/netinterface.h"
#include "support/testhost.h"
#include "tp/connection/tpclock.h"
#include "virtualclock.h"

namespace tptest {

// A lower transport that records what is sent, can take only k bytes of a send and then
// answer 10013 until Unblock, and feeds arrivals cut where the test says.
class CFakeLower : public ITransport, public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    // Forwards to the counting base, so references taken through the interface and through this
    // class share one count.
    uint32_t AddReference() override {
        return CReferenceControlT<CSingleThreadMutexWrapper>::AddReference();
    }
    uint32_t ReleaseReference() override {
        return CReferenceControlT<CSingleThreadMutexWrapper>::ReleaseReference();
    }
    RvResult OpenWithSink(ITransportSink* inSink) override {
        // A plain pointer, not owned. It is stored even when m_openResult is set to a failure.
        m_sink = inSink;
        return m_openResult;
    }
    ITransportSink* GetSink() const override { return m_sink; }
    RvResult SendData(CDataPackage& inData) override {
        if (m_closed)
            return RV_ERROR_INVALID_OPERATION;
        // Refuses before any read, so the caller's package stays as it was and can be sent again.
        if (m_blocked)
            return RV_ERROR_PARTIAL_DATA;
        uint32_t len = inData.GetPackageLength();
        uint32_t take = len;
        // The limit bites only when the send is longer. A send that fits goes out whole and leaves
        // the limit waiting for a later one.
        if (m_takeLimit >= 0 && static_cast<uint32_t>(m_takeLimit) < len)
            take = static_cast<uint32_t>(m_takeLimit);
        std::string bytes(take, '\0');
        // Like the TCP transport: a whole send leaves the read positions where they were.
        if (take)
            inData.Read(&bytes[0], take, nullptr, take < len ? 1 : 0);
        // Three records of the same bytes: m_sent keeps everything, m_sends has one entry for each
        // call, which shows the slicing, and m_unsent holds what TakeUnsent has not yet fetched.
        m_sent += bytes;
        m_sends.push_back(bytes);
        m_unsent += bytes;
        if (take < len) {
            m_blocked = true;
            // The limit works once. From here m_blocked does the refusing, and after Unblock sends
            // go whole again.
            m_takeLimit = -1;
            return RV_ERROR_PARTIAL_DATA;
        }
        return RV_OK;
    }
    // Notes the command and accepts it without looking at the argument, so tests can see which
    // options were passed down.
    RvResult SetOption(unsigned int inCommand, void*) override {
        m_setOptions.push_back(inCommand);
        return RV_OK;
    }
    RvResult GetOption(unsigned int inCommand, void* outArg) override {
        if (inCommand == TP_OPT_TRANSPORT_PEER_ADDR) {
            *static_cast<CNetAddress*>(outArg) = CNetAddress("127.0.0.9", 4321);
            return RV_OK;
        }
        return RV_ERROR_INVALID_ARG;
    }
    RvResult Disconnect(int inReason) override {
        // Only the first close of an open transport records a reason. The sink is let go without
        // an OnDisconnect call, whereas Drop does make one.
        if (!m_closed)
            m_disconnects.push_back(inReason);
        m_closed = true;
        m_sink = nullptr;
        return RV_OK;
    }

    // The next send takes inBytes, then every send answers 10013 until Unblock.
    void TakeOnly(int inBytes) { m_takeLimit = inBytes; }
    void Block() { m_blocked = true; }
    void Unblock() {
        // Cleared before OnSend, because the sink may send from inside that call and would
        // otherwise be refused.
        m_blocked = false;
        if (m_sink)
            m_sink->OnSend(this);
    }
    // Hands the bytes to the sink as arrivals ending at each cut.
    void Feed(const std::string& inBytes, std::vector<size_t> inCuts = {}) {
        size_t from = 0;
        // The full length serves as the last cut, so the tail is always offered. Cuts must ascend:
        // for 5 bytes, {2, 2} gives pieces of 2 and 3 bytes and the repeated 2 is skipped.
        inCuts.push_back(inBytes.size());
        for (size_t cut : inCuts) {
            if (cut <= from || cut > inBytes.size())
                continue;
            // Checked before each piece, since the sink may have closed the transport while
            // handling the one before.
            if (!m_sink)
                return;
            std::string piece = inBytes.substr(from, cut - from);
            // The package borrows the memory of piece, which lives only until the end of this
            // round.
            CDataPackage pkg(static_cast<uint32_t>(piece.size()), piece.data(),
                             CDataPackage::DONT_DELETE, static_cast<uint32_t>(piece.size()));
            m_sink->OnReceive(pkg, this);
            from = cut;
        }
    }
    // The lower connection drops.
    void Drop(int inReason = 20001) {
        // The pointer is copied and the transport marked closed before the call, so a sink that
        // reacts with Disconnect adds no reason to m_disconnects.
        ITransportSink* sink = m_sink;
        m_closed = true;
        m_sink = nullptr;
        if (sink)
            sink->OnDisconnect(inReason, this);
    }
    // What was sent and not yet taken by TakeUnsent.
    std::string TakeUnsent() {
        std::string out;
        out.swap(m_unsent);
        return out;
    }

    ITransportSink* m_sink = nullptr;
    RvResult m_openResult = RV_OK;
    std::string m_sent;
    std::string m_unsent;
    std::vector<std::string> m_sends;
    std::vector<int> m_disconnects;
    std::vector<unsigned> m_setOptions;
    bool m_closed = false;
    bool m_blocked = false;
    // Minus one means no limit. Zero is a real limit: the next non-empty send takes nothing, is
    // recorded as an empty entry and blocks.
    int m_takeLimit = -1;
};

// A lower connector whose result the test gives.
class CFakeConnector : public IConnector, public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    uint32_t AddReference() override {
        return CReferenceControlT<CSingleThreadMutexWrapper>::AddReference();
    }
    uint32_t ReleaseReference() override {
        return CReferenceControlT<CSingleThreadMutexWrapper>::ReleaseReference();
    }
    bool IsConnector() const override { return true; }
    // Starts nothing: the attempt stays open until Complete. A second call replaces the sink of
    // the first.
    RvResult AsyncConnect(IAcceptorConnectorSink* inSink, const CNetAddress& inPeer,
                          CTimeValueWrapper*, const std::string&, CNetAddress*) override {
        m_sink = inSink;
        m_peer = inPeer;
        ++m_connects;
        return RV_OK;
    }
    RvResult CancelConnect() override {
        ++m_cancels;
        // With the sink gone, a later Complete reports to nobody.
        m_sink = nullptr;
        return RV_OK;
    }
    void Complete(int inResult, ITransport* inTransport) {
        IAcceptorConnectorSink* sink = m_sink;
        // Cleared before the callback, so a new AsyncConnect made from inside it keeps its own
        // sink.
        m_sink = nullptr;
        if (sink)
            sink->OnConnectIndication(inResult, inTransport, this);
    }
    IAcceptorConnectorSink* m_sink = nullptr;
    CNetAddress m_peer;
    int m_connects = 0;
    int m_cancels = 0;
};

// A lower acceptor the test drives by hand. Its sink stays after each Accept, so one listen can
// bring in several transports; without a listen, Accept does nothing.
class CFakeAcceptor : public IAcceptor, public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    uint32_t AddReference() override {
        return CReferenceControlT<CSingleThreadMutexWrapper>::AddReference();
    }
    uint32_t ReleaseReference() override {
        return CReferenceControlT<CSingleThreadMutexWrapper>::ReleaseReference();
    }
    bool IsConnector() const override { return false; }
    RvResult StartListen(IAcceptorConnectorSink* inSink, const CNetAddress&) override {
        m_sink = inSink;
        return RV_OK;
    }
    RvResult StopListen(int) override {
        m_sink = nullptr;
        return RV_OK;
    }
    void Accept(ITransport* inTransport) {
        if (m_sink)
            m_sink->OnConnectIndication(0, inTransport, this);
    }
    IAcceptorConnectorSink* m_sink = nullptr;
};

// Records a TP connection's events; single-threaded.
class CEventSink : public ITransportSink {
public:
    void OnReceive(CDataPackage& inData, ITransport*) override {
        std::string bytes = inData.FlattenPackage();
        m_messages.push_back(bytes);
        m_received += bytes;
        m_log += "R" + std::to_string(bytes.size()) + " ";
        // Runs after the message is recorded, so a callback that closes the connection still
        // leaves this event in the log.
        if (m_onReceive)
            m_onReceive(bytes);
    }
    void OnSend(ITransport*) override {
        ++m_onSend;
        m_log += "S ";
        if (m_onSendFn)
            m_onSendFn();
    }
    void OnDisconnect(int inReason, ITransport*) override {
        m_reasons.push_back(inReason);
        m_log += "D" + std::to_string(inReason) + " ";
    }
    std::vector<std::string> m_messages;
    std::string m_received;
    std::string m_log;
    std::vector<int> m_reasons;
    int m_onSend = 0;
    std::function<void(const std::string&)> m_onReceive;
    std::function<void()> m_onSendFn;
};

// Records connect and accept results. Every indication adds one entry to both lists, so an index
// means the same event in each, and the smart pointer holds on to the transport before the
// callback runs.
class CIndicationLog : public IAcceptorConnectorSink {
public:
    void OnConnectIndication(int inResult, ITransport* inTransport,
                             IAcceptorConnectorId*) override {
        m_results.push_back(inResult);
        m_transports.push_back(CSmartPointer<ITransport>(inTransport));
        if (m_onIndication)
            m_onIndication(inResult, inTransport);
    }
    std::vector<int> m_results;
    std::vector<CSmartPointer<ITransport>> m_transports;
    std::function<void(int, ITransport*)> m_onIndication;
};

// Sends from a temporary package that borrows inBytes. The caller sees just the result, so a test
// that needs the length left in the package builds its own.
inline RvResult Send(ITransport* inTransport, const std::string& inBytes) {
    CDataPackage data(static_cast<uint32_t>(inBytes.size()), inBytes.data(),
                      CDataPackage::DONT_DELETE, static_cast<uint32_t>(inBytes.size()));
    return inTransport->SendData(data);
}

// Drains the main thread's queue and zero-delay timers (deferred deletes, resumed passes).
inline void Settle(unsigned inMs = 20) {
    // The condition is never true, so pumping ends only when inMs has run out.
    mxtest::PumpUntil([] { return false; }, inMs);
}

}  // namespace tptest
