// Helpers of the network tests: socat peers on loopback, recording sinks, and running code on a
// network thread. Used from the test's main thread unless a member says otherwise.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/buffer/datapackage.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "net/socket/netaddress.h"
#include "net/transport/netinterface.h"
#include "support/peer.h"
#include "support/testhost.h"

namespace nettest {

// Every test starts the thread model and, at the end, beats the main thread a while longer:
// objects released by the test are deleted from zero-delay timers, on this thread and on the
// network threads, and would otherwise be dropped unfreed at exit.
class CNetTest : public ::testing::Test {
protected:
    static constexpr unsigned kSettleMs = 300;
    void SetUp() override {
        mxtest::PumpUntil([] { return true; });
    }
    void TearDown() override {
        mxtest::PumpUntil([] { return false; }, kSettleMs);
    }
};

// A socat peer on 127.0.0.1:port; `args` is what follows the listening address.
struct CSocatPeer {
    int m_port = 0;
    mxtest::CPeerProcess m_process;

    bool StartTcp(const std::string& inListenOpts, const std::string& inTarget) {
        m_port = mxtest::FreePort();
        std::string listen =
            "TCP4-LISTEN:" + std::to_string(m_port) + ",bind=127.0.0.1,reuseaddr" + inListenOpts;
        return m_process.Start({"socat", listen, inTarget}) && mxtest::WaitForPort(m_port);
    }
    bool StartUdpEcho() {
        m_port = mxtest::FreePort();
        std::string listen = "UDP4-RECVFROM:" + std::to_string(m_port) + ",bind=127.0.0.1,fork";
        return m_process.Start({"socat", listen, "PIPE"}) && WaitForUdpBind(m_port);
    }
    // No connect to probe a datagram port with: wait until the kernel lists it as bound.
    static bool WaitForUdpBind(int inPort) {
        char local[16];
        snprintf(local, sizeof local, ":%04X ", inPort);
        return mxtest::PumpUntil([&] {
            std::ifstream table("/proc/net/udp");
            std::string line;
            while (std::getline(table, line))
                if (line.find(local) != std::string::npos && line.find(local) < 24)
                    return true;
            return false;
        });
    }
    CNetAddress Address() const {
        return CNetAddress("127.0.0.1", static_cast<unsigned short>(m_port));
    }
};

// Runs fn on the thread's own queue and waits for it.
inline void RunOn(CThreadWrapper* inThread, std::function<void()> inFn) {
    struct CMsg : IMsg {
        explicit CMsg(std::function<void()> fn) : m_fn(std::move(fn)) {}
        RvResult OnMsgHandled() override {
            m_fn();
            return RV_OK;
        }
        std::function<void()> m_fn;
    };
    inThread->GetMsgQueue()->Send(new CMsg(std::move(inFn)));
}

inline CThreadWrapper* NetworkThread() {
    return CThreadManager::Instance()->GetDefaultNetworkThread();
}

// Records every event of a transport; safe to read from any thread under m_mutex.
class CRecordingSink : public ITransportSink {
public:
    void OnReceive(CDataPackage& inData, ITransport*) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string bytes = inData.FlattenPackage();
        m_received += bytes;
        m_events.push_back("recv");
        m_receiveThreads.push_back(GetCurrentThreadId());
        if (m_onReceive)
            m_onReceive(bytes);
    }
    void OnSend(ITransport*) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_onSend;
            m_events.push_back("send");
        }
        if (m_onSendFn)
            m_onSendFn();
    }
    void OnDisconnect(int inReason, ITransport*) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reasons.push_back(inReason);
        m_events.push_back("disconnect");
    }
    size_t ReceivedSize() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received.size();
    }
    std::string Received() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    std::vector<int> Reasons() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reasons;
    }
    int OnSendCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_onSend;
    }

    std::mutex m_mutex;
    std::string m_received;
    std::vector<std::string> m_events;
    std::vector<MX_THREAD_ID> m_receiveThreads;
    std::vector<int> m_reasons;
    int m_onSend = 0;
    std::function<void(const std::string&)> m_onReceive;
    std::function<void()> m_onSendFn;
};

// Records connect and accept indications, keeping each transport.
class CIndicationSink : public IAcceptorConnectorSink {
public:
    void OnConnectIndication(int inResult, ITransport* inTransport,
                             IAcceptorConnectorId* inId) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results.push_back(inResult);
        m_ids.push_back(inId);
        m_threads.push_back(GetCurrentThreadId());
        m_transports.push_back(CSmartPointer<ITransport>(inTransport));
        if (m_onIndication)
            m_onIndication(inResult, inTransport);
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results.size();
    }

    std::mutex m_mutex;
    std::vector<int> m_results;
    std::vector<IAcceptorConnectorId*> m_ids;
    std::vector<MX_THREAD_ID> m_threads;
    std::vector<CSmartPointer<ITransport>> m_transports;
    std::function<void(int, ITransport*)> m_onIndication;
};

// A deterministic byte pattern.
inline std::string Pattern(size_t inSize, unsigned inSeed = 1) {
    std::string s(inSize, '\0');
    uint32_t x = inSeed * 2654435761u;
    for (size_t i = 0; i < inSize; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

inline void SendAll(ITransport* inTransport, const std::string& inBytes) {
    CDataPackage data(static_cast<uint32_t>(inBytes.size()), inBytes.data(),
                      CDataPackage::DONT_DELETE, static_cast<uint32_t>(inBytes.size()));
    inTransport->SendData(data);
}

}  // namespace nettest
