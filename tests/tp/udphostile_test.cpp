// A TP-over-UDP server on loopback under hostile datagrams: a flood of random ones from many
// source addresses gives back what it took, and forged ones aimed at a live client's connection
// end in a disconnect report on the client instead of silent loss.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>

#include "loopback_support.h"
#include "tp/udp/udptpbase.h"

using namespace tptest;

namespace {

// Accepted connections are closed at once: whatever a random ConnReq established goes with it.
class CClosingAccepts : public IAcceptorConnectorSink {
public:
    void OnConnectIndication(int inResult, ITransport* inTransport,
                             IAcceptorConnectorId*) override {
        if (inResult == 0 && inTransport) {
            ++m_accepted;
            inTransport->Disconnect(0);
        }
    }
    std::atomic<int> m_accepted{0};
};

// Sends inCount random datagrams of 1 to 1400 bytes to 127.0.0.1:inPort, a new source port every
// inPerSource datagrams, paced so that the server's socket keeps up.
void Flood(int inPort, int inCount, int inPerSource, uint32_t inSeed) {
    std::mt19937 rng(inSeed);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(inPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string bytes(1400, '\0');
    int fd = -1;
    for (int i = 0; i < inCount; ++i) {
        if (i % inPerSource == 0) {
            if (fd >= 0)
                close(fd);
            fd = socket(AF_INET, SOCK_DGRAM, 0);
        }
        size_t len = 1 + rng() % bytes.size();
        for (size_t k = 0; k < len; ++k) bytes[k] = static_cast<char>(rng());
        sendto(fd, bytes.data(), len, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        if (i % 64 == 63)
            usleep(200);
    }
    if (fd >= 0)
        close(fd);
}

class TPUdpHostile : public CTPTest {
protected:
    void SetUp() override {
        CTPTest::SetUp();
        RegisterTransportProtocol();
    }
};

}  // namespace

TEST_F(TPUdpHostile, RandomFloodGivesItsMemoryBack) {
    // One real connection first, so that what any connection needs once is already there.
    {
        CStreamPair pair(CT_TP_UDP, 1, 1 << 16, 0);
        ASSERT_TRUE(pair.Connect("warm"));
        RunOn(CThreadManager::Instance()->GetDefaultNetworkThread(), [&] { pair.m_client.Pump(); });
        EXPECT_TRUE(
            mxtest::PumpUntil([&] { return pair.m_server.Received() == (1u << 16); }, 5000));
        RunOn(CThreadManager::Instance()->GetDefaultNetworkThread(), [&] { pair.Close(); });
    }
    Settle(200);
    uint32_t liveBefore = CTPUdpBase::GetLiveCount();
    CFactoryEnds ends(CT_TP_UDP, 1);
    CClosingAccepts accepts;
    int port = mxtest::FreePort();
    ASSERT_EQ(RV_OK, ends.m_acceptor->StartListen(&accepts, LoopbackAddress(port)));
    long before = mxtest::ResidentKiB();
    Flood(port, 100000, 10, 7);
    long peak = mxtest::ResidentKiB();
    EXPECT_TRUE(mxtest::PumpUntil([&] { return CTPUdpBase::GetLiveCount() <= liveBefore; }, 20000))
        << CTPUdpBase::GetLiveCount() << " connections left";
    Settle(200);
    long after = mxtest::ResidentKiB();
    fprintf(stderr,
            "RSS %ld KiB before the flood, %ld KiB at its end, %ld KiB once settled; %d "
            "accepted\n",
            before, peak, after, accepts.m_accepted.load());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers keep freed memory in quarantine: the figure holds in the plain pass only.
    EXPECT_LT(peak - before, 20 * 1024);
    EXPECT_LT(after - before, 20 * 1024);
#endif
    ends.m_acceptor->StopListen(0);
    Settle(100);
}

// Through a relay, so that datagrams injected at the relay reach the server from the client's
// address. Those that only do not fit the connection are dropped and the stream goes on; garbage
// (no PDU type) closes the server's connection, and the client reports it at once instead of
// sending on into nothing.
TEST_F(TPUdpHostile, ForgedDatagramsEndInADisconnectReportOnTheClient) {
    CLoopbackRelay relay(5, CImpairment(), CImpairment());
    CStreamPair pair(CT_TP_UDP, 0, 256u << 20, 0);
    ASSERT_TRUE(pair.Connect("relay", 10000, &relay));
    CStreamer& client = pair.m_client;
    CStreamer& server = pair.m_server;
    client.Pump();
    ASSERT_TRUE(mxtest::PumpUntil([&] { return server.Received() > (256u << 10); }, 10000));
    const char* mismatched[] = {
        "04 05 61 62",                 // Data past its datagram
        "00 04 6E 6F 70 65",           // ConnReq with another group id
        "0B 00 FF FF FF 7F 00",        // ACK beyond what was sent
        "08 00 00 00 40 01 00 41",     // piece far ahead of the stream
        "0A 00 05 00 00 00 00",        // NACK past its datagram
        "0E 00 00 00 00 09 00 01 41",  // channel piece past its datagram
    };
    for (const char* hex : mismatched) relay.Inject(Unhex(hex));
    uint64_t at = server.Received();
    EXPECT_TRUE(mxtest::PumpUntil([&] { return server.Received() > at + (1u << 20); }, 10000));
    EXPECT_EQ(-1, client.m_reason);
    EXPECT_EQ(-1, server.m_reason);
    std::mt19937 rng(11);
    for (int i = 0; i < 2000; ++i) {
        std::string d(1 + rng() % 1400, '\0');
        for (char& c : d) c = static_cast<char>(rng());
        d[0] = static_cast<char>(TP_PDU_TYPE_MAX + 1 + rng() % (255 - TP_PDU_TYPE_MAX));
        relay.Inject(d);
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(mxtest::PumpUntil([&] { return client.m_reason != -1; }, 5000))
        << "the client sent " << client.m_sent << " bytes, the server had " << server.Received();
    fprintf(stderr, "disconnect reported after %lld ms; sent %llu bytes, the server had %llu\n",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count()),
            static_cast<unsigned long long>(client.m_sent),
            static_cast<unsigned long long>(server.Received()));
    EXPECT_NE(-1, server.m_reason);
    pair.Close();
    relay.Stop();
    Settle(100);
}
