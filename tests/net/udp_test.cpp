// UDP connects and listens: the shared port, its 4-tuple table, and the factory's proxies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "net/transport/tpmgr.h"
#include "net/transport/udpport.h"
#include "net_test_support.h"

using namespace nettest;

class UdpTransport : public nettest::CNetTest {};
class UdpPort : public nettest::CNetTest {};

namespace {

// A plain datagram socket bound to ip:0.
struct CUdpClient {
    int m_fd;
    explicit CUdpClient(const char* inIp) {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, inIp, &a.sin_addr);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    ~CUdpClient() { close(m_fd); }
    void SendTo(int inPort, const std::string& inBytes) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(inPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(m_fd, inBytes.data(), inBytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    CNetAddress Local() const {
        sockaddr_in a{};
        socklen_t len = sizeof(a);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        CNetAddress addr;
        addr.SetIpNetOrder(a.sin_addr.s_addr);
        addr.SetPort(ntohs(a.sin_port));
        return addr;
    }
};

}  // namespace

TEST_F(UdpTransport, ProxiedConnectEchoesThroughSocat) {
    CSocatPeer echo;
    ASSERT_TRUE(echo.StartUdpEcho());
    IConnector* raw = nullptr;
    ASSERT_EQ(RV_OK, CTPMgr::Instance()->Connect(CT_UDP, raw, 0));
    CSmartPointer<IConnector> connector(raw);
    raw->ReleaseReference();
    CIndicationSink indications;
    CRecordingSink sink;
    indications.m_onIndication = [&](int inResult, ITransport* inTransport) {
        if (inResult == RV_OK)
            inTransport->OpenWithSink(&sink);
    };
    connector->AsyncConnect(&indications, echo.Address(), nullptr, std::string(), nullptr);
    EXPECT_EQ(0u, indications.Count());
    ASSERT_TRUE(mxtest::PumpUntil([&] { return indications.Count() == 1; }));
    ASSERT_EQ(RV_OK, indications.m_results[0]);
    ITransport* transport = indications.m_transports[0].Get();
    int type = 0;
    EXPECT_EQ(RV_OK, transport->GetOption(TP_OPT_TRANSPORT_TYPE, &type));
    EXPECT_EQ(TP_TRANSPORT_TYPE_UDP, type);
    // Datagrams may be lost even here: ask until one comes back.
    ASSERT_TRUE(mxtest::PumpUntil([&] {
        if (sink.ReceivedSize() == 0)
            SendAll(transport, "ping");
        mxtest::PumpUntil([] { return false; }, 20);
        return sink.ReceivedSize() >= 4;
    }));
    EXPECT_EQ("ping", sink.Received().substr(0, 4));
    transport->Disconnect(0);
}

// The port's table on its network thread: one transport per 4-tuple, connects beside accepts.
TEST_F(UdpPort, ListenSortsPeersByFourTupleAndStopListenKeepsConnected) {
    const int port = mxtest::FreePort();
    const CNetAddress listenAddr("127.0.0.1", static_cast<unsigned short>(port));
    CIndicationSink indications;
    auto sink = std::make_shared<CRecordingSink>();
    indications.m_onIndication = [sink](int, ITransport* inTransport) {
        inTransport->OpenWithSink(sink.get());
    };
    struct CAcceptorStub : IAcceptor {
        uint32_t AddReference() override { return 1; }
        uint32_t ReleaseReference() override { return 1; }
        bool IsConnector() const override { return false; }
        RvResult StartListen(IAcceptorConnectorSink*, const CNetAddress&) override { return RV_OK; }
        RvResult StopListen(int) override { return RV_OK; }
    } stub;
    CUdpPortManager* mgr = CUdpPortManager::Instance();
    mxtest::PumpUntil([] { return true; });
    RvResult listenRv = 0;
    RunOn(NetworkThread(), [&] { listenRv = mgr->StartListen(&stub, &indications, listenAddr); });
    ASSERT_EQ(RV_OK, listenRv);

    CUdpClient a("127.0.0.1"), b("127.0.0.1"), c("127.0.0.2");
    for (CUdpClient* client : {&a, &b, &c}) {
        client->SendTo(port, "one");
        client->SendTo(port, "two");
    }
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink->ReceivedSize() == 18; }));
    EXPECT_EQ(3u, indications.Count());

    // A connect on the listening port's address shares its socket; the same peer twice is refused.
    // The port's count belongs to its thread: it is looked at there only.
    CUdpPort* udpPort = nullptr;
    RunOn(NetworkThread(), [&] { udpPort = mgr->FindPort(listenAddr).Get(); });
    ASSERT_NE(nullptr, udpPort);
    CUdpClient d("127.0.0.1");
    CUdpTransport* connected = nullptr;
    CUdpTransport* again = nullptr;
    RvResult first = 0, second = 0, afterLeave = 0;
    auto connectedSink = std::make_shared<CRecordingSink>();
    RunOn(NetworkThread(), [&] {
        first = mgr->Connect(d.Local(), &listenAddr, connected);
        second = mgr->Connect(d.Local(), &listenAddr, again);
        connected->AddReference();
        connected->OpenWithSink(connectedSink.get());
        udpPort->StopListen();
    });
    EXPECT_EQ(RV_OK, first);
    EXPECT_EQ(RV_ERROR_FOUND, second);
    RunOn(NetworkThread(), [&] { EXPECT_EQ(1u, udpPort->GetTransportCount()); });
    d.SendTo(port, "kept");
    ASSERT_TRUE(mxtest::PumpUntil([&] { return connectedSink->ReceivedSize() == 4; }));
    // An unknown peer on a port that no longer listens is dropped.
    CUdpClient e("127.0.0.1");
    e.SendTo(port, "drop");
    mxtest::PumpUntil([] { return false; }, 100);
    EXPECT_EQ(3u, indications.Count());

    RunOn(NetworkThread(), [&] {
        connected->Disconnect(0);
        int type = 0;
        afterLeave = connected->SetOption(TP_OPT_TRANSPORT_RCV_BUF_LEN, &type);
        connected->ReleaseReference();
        std::lock_guard<std::mutex> lock(indications.m_mutex);
        indications.m_transports.clear();
    });
    EXPECT_EQ(RV_ERROR_NETWORK_PORT_CLOSED, afterLeave);
    // The port went with its last transport.
    RunOn(NetworkThread(), [&] { udpPort = mgr->FindPort(listenAddr).Get(); });
    EXPECT_EQ(nullptr, udpPort);
}

class UdpPlacement : public nettest::CNetTest {
protected:
    void SetUp() override {
        CThreadManager::SetNetThreadNum(2);
        CNetTest::SetUp();
    }
};

// Accepted peers spread over two threads; closing them, from the thread each moved to,
// uncounts exactly where they were counted and leaves the port's thread by a post.
TEST_F(UdpPlacement, MovedTransportsUncountWhereTheyWereCounted) {
    std::vector<CThreadWrapper*> threads;
    CThreadManager::Instance()->GetNetworkThreadList(threads);
    ASSERT_EQ(2u, threads.size());
    IAcceptor* raw = nullptr;
    ASSERT_EQ(RV_OK, CTPMgr::Instance()->Listen(CT_UDP, raw, 0, LB_LEAST_LOAD));
    CSmartPointer<IAcceptor> acceptor(raw);
    raw->ReleaseReference();
    const int port = mxtest::FreePort();
    CIndicationSink indications;
    std::vector<std::unique_ptr<CRecordingSink>> sinks;
    indications.m_onIndication = [&](int, ITransport* inTransport) {
        sinks.emplace_back(new CRecordingSink);
        inTransport->OpenWithSink(sinks.back().get());
    };
    ASSERT_EQ(RV_OK,
              acceptor->StartListen(&indications,
                                    CNetAddress("127.0.0.1", static_cast<unsigned short>(port))));
    std::vector<std::unique_ptr<CUdpClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back(new CUdpClient("127.0.0.1"));
        clients.back()->SendTo(port, "peer" + std::to_string(i));
        ASSERT_TRUE(
            mxtest::PumpUntil([&] { return indications.Count() == static_cast<size_t>(i + 1); }));
    }
    ASSERT_TRUE(mxtest::PumpUntil([&] {
        for (auto& sink : sinks)
            if (sink->ReceivedSize() == 0)
                return false;
        return true;
    }));
    uint32_t load0 = 0, load1 = 0;
    CTPMgr::Instance()->GetThreadLoad(threads[0]->GetId(), load0);
    CTPMgr::Instance()->GetThreadLoad(threads[1]->GetId(), load1);
    EXPECT_EQ(2u, load0);
    EXPECT_EQ(2u, load1);
    for (auto& transport : indications.m_transports) transport->Disconnect(0);
    ASSERT_TRUE(mxtest::PumpUntil([&] {
        CTPMgr::Instance()->GetThreadLoad(threads[0]->GetId(), load0);
        CTPMgr::Instance()->GetThreadLoad(threads[1]->GetId(), load1);
        return load0 == 0 && load1 == 0;  // each thread, not just the sum
    }));
    acceptor->StopListen(0);
}
