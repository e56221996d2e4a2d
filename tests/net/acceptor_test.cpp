// Listening through the factory: placement over two network threads, listen failures.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "net/transport/acceptimp.h"
#include "net/transport/tpmgr.h"
#include "net_test_support.h"

using namespace nettest;

class TcpAcceptor : public nettest::CNetTest {};
// Two network threads, set before the thread manager starts.
class TcpAcceptorPlacement : public nettest::CNetTest {
protected:
    void SetUp() override {
        CThreadManager::SetNetThreadNum(2);
        CNetTest::SetUp();
    }
};

namespace {

CSmartPointer<IAcceptor> MakeAcceptor(uint32_t inType, ThreadStrategy inThread, LBStrategy inLB) {
    IAcceptor* raw = nullptr;
    EXPECT_EQ(RV_OK, CTPMgr::Instance()->Listen(inType, raw, inThread, inLB));
    CSmartPointer<IAcceptor> acceptor(raw);
    raw->ReleaseReference();
    return acceptor;
}

// A plain client that connects and speaks at once.
int ConnectAndSay(int inPort, const std::string& inWords) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(inPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    send(s, inWords.data(), inWords.size(), MSG_NOSIGNAL);
    return s;
}

}  // namespace

TEST_F(TcpAcceptorPlacement, AcceptedConnectionsAlternateOverTwoNetworkThreads) {
    std::vector<CThreadWrapper*> threads;
    CThreadManager::Instance()->GetNetworkThreadList(threads);
    ASSERT_EQ(2u, threads.size());

    CSmartPointer<IAcceptor> acceptor = MakeAcceptor(CT_TCP, 0, LB_LEAST_LOAD);
    const int port = mxtest::FreePort();
    CIndicationSink indications;
    std::vector<std::unique_ptr<CRecordingSink>> sinks;
    indications.m_onIndication = [&](int inResult, ITransport* inTransport) {
        ASSERT_EQ(RV_OK, inResult);
        sinks.emplace_back(new CRecordingSink);
        inTransport->OpenWithSink(sinks.back().get());
    };
    ASSERT_EQ(RV_OK,
              acceptor->StartListen(&indications,
                                    CNetAddress("127.0.0.1", static_cast<unsigned short>(port))));
    EXPECT_EQ(RV_ERROR_ALREADY_INITIALIZED,
              acceptor->StartListen(&indications,
                                    CNetAddress("127.0.0.1", static_cast<unsigned short>(port))));

    const int kConnections = 6;
    std::vector<int> clients;
    for (int i = 0; i < kConnections; ++i) {
        // One at a time, so each placement sees the loads of the ones before.
        clients.push_back(ConnectAndSay(port, "client" + std::to_string(i)));
        ASSERT_TRUE(
            mxtest::PumpUntil([&] { return indications.Count() == static_cast<size_t>(i + 1); }));
    }
    std::vector<MX_THREAD_ID> placed;
    for (auto& transport : indications.m_transports) {
        MX_THREAD_ID id{};
        ASSERT_EQ(RV_OK, transport->GetOption(TP_OPT_BIND_THREAD, &id));
        placed.push_back(id);
    }
    for (int i = 1; i < kConnections; ++i) {
        EXPECT_FALSE(IsThreadEqual(placed[i], placed[i - 1])) << "connection " << i;
    }
    // Each indication came first: every first byte reached an opened sink, on this thread.
    ASSERT_TRUE(mxtest::PumpUntil([&] {
        for (auto& sink : sinks)
            if (sink->ReceivedSize() == 0)
                return false;
        return true;
    }));
    for (int i = 0; i < kConnections; ++i) {
        EXPECT_EQ("client" + std::to_string(i), sinks[i]->Received());
        EXPECT_TRUE(IsEqualCurrentThread(indications.m_threads[i]));
    }
    uint32_t load0 = 0, load1 = 0;
    EXPECT_EQ(RV_OK, CTPMgr::Instance()->GetThreadLoad(threads[0]->GetId(), load0));
    EXPECT_EQ(RV_OK, CTPMgr::Instance()->GetThreadLoad(threads[1]->GetId(), load1));
    EXPECT_EQ(static_cast<uint32_t>(kConnections), load0 + load1);

    EXPECT_EQ(RV_OK, acceptor->StopListen(0));
    EXPECT_EQ(RV_OK, acceptor->StopListen(0));
    for (auto& transport : indications.m_transports) transport->Disconnect(0);
    for (int s : clients) close(s);
    // The loads go when the transports close on their threads.
    ASSERT_TRUE(mxtest::PumpUntil([&] {
        CTPMgr::Instance()->GetThreadLoad(threads[0]->GetId(), load0);
        CTPMgr::Instance()->GetThreadLoad(threads[1]->GetId(), load1);
        return load0 + load1 == 0;
    }));
}

TEST_F(TcpAcceptor, ListenOnAPortInUseFails) {
    CSocatPeer holder;
    ASSERT_TRUE(holder.StartTcp(",fork", "PIPE"));
    CSmartPointer<IAcceptor> acceptor = MakeAcceptor(CT_TCP, 0, LB_CALLING_THREAD);
    CIndicationSink indications;
    EXPECT_EQ(RV_ERROR_NETWORK_SOCKET, acceptor->StartListen(&indications, holder.Address()));
    // Idle again: a free port listens.
    EXPECT_EQ(RV_OK,
              acceptor->StartListen(
                  &indications,
                  CNetAddress("127.0.0.1", static_cast<unsigned short>(mxtest::FreePort()))));
    EXPECT_EQ(RV_OK, acceptor->StopListen(0));
}

// Results on the network thread: the raw transport arrives there, on the thread that serves it.
TEST_F(TcpAcceptor, NetworkThreadStrategyDeliversRawTransports) {
    CSmartPointer<IAcceptor> acceptor = MakeAcceptor(CT_TCP, 1, LB_CALLING_THREAD);
    const int port = mxtest::FreePort();
    CIndicationSink indications;
    auto sink = std::make_shared<CRecordingSink>();
    indications.m_onIndication = [sink](int, ITransport* inTransport) {
        inTransport->OpenWithSink(sink.get());
    };
    ASSERT_EQ(RV_OK,
              acceptor->StartListen(&indications,
                                    CNetAddress("127.0.0.1", static_cast<unsigned short>(port))));
    int client = ConnectAndSay(port, "raw");
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink->ReceivedSize() == 3; }));
    EXPECT_TRUE(IsThreadEqual(indications.m_threads[0], NetworkThread()->GetId()));
    {
        std::lock_guard<std::mutex> lock(sink->m_mutex);
        EXPECT_TRUE(IsThreadEqual(sink->m_receiveThreads[0], NetworkThread()->GetId()));
    }
    close(client);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !sink->Reasons().empty(); }));
    acceptor->StopListen(0);
    RunOn(NetworkThread(), [&] {
        std::lock_guard<std::mutex> lock(indications.m_mutex);
        indications.m_transports.clear();
    });
}

// Out of descriptors: the pending connection must not make the listening thread spin, and it is
// accepted once descriptors are free again.
TEST_F(TcpAcceptor, OutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
#if defined(__SANITIZE_ADDRESS__)
    // The address and undefined-behaviour runtimes open files of their own and misreport
    // without descriptors.
    GTEST_SKIP() << "needs a process without sanitizer runtimes";
#endif
    CSmartPointer<IAcceptor> acceptor = MakeAcceptor(CT_TCP, 0, LB_CALLING_THREAD);
    const int port = mxtest::FreePort();
    CIndicationSink indications;
    ASSERT_EQ(RV_OK,
              acceptor->StartListen(&indications,
                                    CNetAddress("127.0.0.1", static_cast<unsigned short>(port))));
    // Started now, connecting once the limit below is in force: told so by a folder, which
    // takes no descriptor to make.
    const std::string dir = mxtest::TempDir("nofd");
    const std::string go = dir + "/go";
    mxtest::CPeerProcess client;
    ASSERT_TRUE(client.Start({"sh", "-c",
                              "while [ ! -d '" + go +
                                  "' ]; do sleep 0.01; done; exec socat -u "
                                  "OPEN:/dev/null,ignoreeof TCP4:127.0.0.1:" +
                                  std::to_string(port)}));
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    int lowest = dup(0);
    close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
    EXPECT_EQ(0, mkdir(go.c_str(), 0700));  // no ASSERT: the limit must be restored below
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    mxtest::PumpUntil([] { return false; }, 1000);
    getrusage(RUSAGE_SELF, &after);
    setrlimit(RLIMIT_NOFILE, &saved);
    auto cpuMs = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000 +
               (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000;
    };
    // A spinning accept loop would burn most of that second.
    EXPECT_LT(cpuMs(after) - cpuMs(before), 500);
    EXPECT_EQ(0u, indications.Count());
    ASSERT_TRUE(mxtest::PumpUntil([&] { return indications.Count() == 1; }));
    EXPECT_EQ(RV_OK, indications.m_results[0]);
    indications.m_transports[0]->Disconnect(0);
    acceptor->StopListen(0);
    rmdir(go.c_str());
    rmdir(dir.c_str());
}
