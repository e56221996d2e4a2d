// Streams through the connection factory for the loopback and soak tests: a counted stream of
// mixed-size messages digested on both ends, indications from any thread, factory ends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/thread/msgqueue.h"
#include "base/thread/threadwrapper.h"
#include "base/util/sha1.h"
#include "net/net_test_support.h"
#include "net/transport/tpmgr.h"
#include "support/peer.h"
#include "tcprig.h"
#include "tp/tpmakers.h"
#include "udprelay.h"

namespace tptest {

using nettest::RunOn;

constexpr uint32_t kPatternSpan = 1u << 20;
inline const std::string& Pattern() {
    static const std::string s_pattern = [] {
        std::string p(kPatternSpan * 2, '\0');
        uint32_t x = 12345;
        for (char& c : p) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 16);
        }
        return p;
    }();
    return s_pattern;
}

// Sends a counted stream of messages of mixed sizes and digests what arrives; its events come
// on whichever thread the strategy gives, one at a time.
class CStreamer : public ITransportSink {
public:
    explicit CStreamer(uint64_t inTarget) : m_target(inTarget) {
        sha1_starts(&m_tx);
        sha1_starts(&m_rx);
    }
    void Attach(ITransport* inTransport) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_transport = inTransport;
        inTransport->OpenWithSink(this);
    }
    void Pump() {
        static const uint32_t kSizes[] = {1, 7, 255, 256, 1000, 4096, 65536, 1u << 20, 3, 100000};
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        while (m_transport.Get() && m_sent < m_target && !m_failed) {
            uint32_t n = kSizes[m_index % (sizeof kSizes / sizeof kSizes[0])];
            n = static_cast<uint32_t>(std::min<uint64_t>(n, m_target - m_sent));
            const char* bytes = Pattern().data() + (m_sent % kPatternSpan);
            CDataPackage pkg(n, bytes, CDataPackage::DONT_DELETE, n);
            RvResult rv = m_reliable ? m_transport->SendDataByUDP(pkg, DATA_FLAG_RELIABLE, 0, 0)
                                     : m_transport->SendData(pkg);
            if (rv == RV_ERROR_PARTIAL_DATA)
                return;
            if (rv != RV_OK) {
                m_failed = rv;
                return;
            }
            sha1_update(&m_tx, reinterpret_cast<const unsigned char*>(bytes), n);
            m_sent += n;
            ++m_index;
        }
    }
    void OnReceive(CDataPackage& inData, ITransport*) override {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (CDataPackage* p = &inData; p; p = p->GetNext()) {
            sha1_update(&m_rx, reinterpret_cast<const unsigned char*>(p->GetTopLevelReadPtr()),
                        p->GetTopLevelLength());
            m_received += p->GetTopLevelLength();
        }
        m_receiveThread = GetCurrentThreadId();
    }
    void OnSend(ITransport*) override { Pump(); }
    void OnDisconnect(int inReason, ITransport*) override {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_reason = inReason;
    }
    uint64_t Received() {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_received;
    }
    std::string Digest(bool inSent) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        sha1_context copy = inSent ? m_tx : m_rx;
        unsigned char out[20];
        sha1_finish(&copy, out);
        return Hex(std::string(reinterpret_cast<char*>(out), 20));
    }
    void Close() {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_transport.Get())
            m_transport->Disconnect(0);
        m_transport = nullptr;
    }

    std::recursive_mutex m_mutex;
    CSmartPointer<ITransport> m_transport;
    uint64_t m_target;
    uint64_t m_sent = 0;
    uint64_t m_received = 0;
    uint32_t m_index = 0;
    bool m_reliable = false;  // the reliable stream of a datagram connection
    RvResult m_failed = RV_OK;
    int m_reason = -1;
    MX_THREAD_ID m_receiveThread{};
    sha1_context m_tx;
    sha1_context m_rx;
};

// Connect and accept indications from any thread.
using CLockedIndications = nettest::CIndicationSink;

inline CNetAddress LoopbackAddress(int inPort) {
    return CNetAddress("127.0.0.1", static_cast<unsigned short>(inPort));
}

// A listening acceptor and a connector of one type through the factory.
struct CFactoryEnds {
    CFactoryEnds(uint32_t inType, ThreadStrategy inStrategy, LBStrategy inLB = LB_CALLING_THREAD) {
        IAcceptor* rawAcceptor = nullptr;
        EXPECT_EQ(RV_OK, CTPMgr::Instance()->Listen(inType, rawAcceptor, inStrategy, inLB));
        m_acceptor = rawAcceptor;
        rawAcceptor->ReleaseReference();
        IConnector* rawConnector = nullptr;
        EXPECT_EQ(RV_OK, CTPMgr::Instance()->Connect(inType, rawConnector, inStrategy));
        m_connector = rawConnector;
        rawConnector->ReleaseReference();
    }
    CSmartPointer<IAcceptor> m_acceptor;
    CSmartPointer<IConnector> m_connector;
};

// One connection through the factory with a streamer on each end.
struct CStreamPair {
    CStreamPair(uint32_t inType, ThreadStrategy inStrategy, uint64_t inUp, uint64_t inDown,
                LBStrategy inLB = LB_CALLING_THREAD)
        : m_ends(inType, inStrategy, inLB), m_client(inUp), m_server(inDown) {
        m_client.m_reliable = m_server.m_reliable = inType == CT_TP_UDP;
        m_accepts.m_onIndication = [this](int r, ITransport* t) {
            if (r == 0)
                m_server.Attach(t);
        };
        m_connects.m_onIndication = [this](int r, ITransport* t) {
            if (r == 0)
                m_client.Attach(t);
        };
    }
    // Listens on a fresh port and connects, through the relay when one is given (started here);
    // true once both ends stand.
    bool Connect(const std::string& inGroupId, unsigned inWaitMs = 5000,
                 CLoopbackRelay* inRelay = nullptr) {
        int port = mxtest::FreePort();
        if (m_ends.m_acceptor->StartListen(&m_accepts, LoopbackAddress(port)) != RV_OK)
            return false;
        if (inRelay)
            port = inRelay->Start(mxtest::FreePort(), port);
        // The connector may take as long as the caller waits: under loss a dropped SYN alone
        // costs a second, a burst several.
        CTimeValueWrapper timeout(inWaitMs / 1000, (inWaitMs % 1000) * 1000);
        m_ends.m_connector->AsyncConnect(&m_connects, LoopbackAddress(port), &timeout, inGroupId);
        return mxtest::PumpUntil([&] { return m_connects.Count() && m_accepts.Count(); },
                                 inWaitMs) &&
               m_connects.m_results == std::vector<int>{0} &&
               m_accepts.m_results == std::vector<int>{0};
    }
    // On the thread of both ends.
    void Close() {
        m_client.Close();
        m_server.Close();
        m_accepts.m_transports.clear();
        m_connects.m_transports.clear();
        m_ends.m_acceptor->StopListen(0);
    }

    CFactoryEnds m_ends;
    CStreamer m_client;
    CStreamer m_server;
    CLockedIndications m_accepts;
    CLockedIndications m_connects;
};

}  // namespace tptest
