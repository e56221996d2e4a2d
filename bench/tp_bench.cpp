// TP over TCP beside the raw TCP connection it runs on, both through the factory on loopback
// with events on the network threads: one-way goodput by message size (and CPU per message),
// and connections per second (connect, handshake, close). Then the reliable-UDP buffers over
// the tests' seeded relay in virtual time: goodput by loss, resend overhead, repair time, and
// datagrams through both ends per CPU second.
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "../tests/tp/simlink.h"
#include "base/buffer/datapackage.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "net/socket/netaddress.h"
#include "net/transport/tpmgr.h"
#include "tp/connection/tpmakers.h"

namespace {

constexpr size_t kTransferBytes = 32u << 20;  // sent one way per iteration

CThreadWrapper* Net() {
    return CThreadManager::Instance()->GetDefaultNetworkThread();
}

void RunOn(CThreadWrapper* inThread, std::function<void()> inFn) {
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

double CpuSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Both ends of one connection; every event arrives on the network thread.
class CPair : public IAcceptorConnectorSink {
public:
    class CEnd : public ITransportSink {
    public:
        explicit CEnd(CPair* inPair) : m_pair(inPair) {}
        void OnReceive(CDataPackage& inData, ITransport*) override {
            m_pair->m_received += inData.GetPackageLength();
            if (m_pair->m_received >= m_pair->m_target)
                m_pair->Signal();
        }
        void OnSend(ITransport*) override {
            if (this == &m_pair->m_clientEnd)
                m_pair->Push();
        }
        void OnDisconnect(int, ITransport*) override {}
        CPair* m_pair;
    };

    explicit CPair(uint32_t inType) : m_type(inType) {}

    bool Open(int inPort) {
        IAcceptor* acceptor = nullptr;
        IConnector* connector = nullptr;
        if (CTPMgr::Instance()->Listen(m_type, acceptor, 1) != RV_OK ||
            CTPMgr::Instance()->Connect(m_type, connector, 1) != RV_OK)
            return false;
        m_acceptor = acceptor;
        acceptor->ReleaseReference();
        m_connector = connector;
        connector->ReleaseReference();
        CNetAddress address("127.0.0.1", static_cast<unsigned short>(inPort));
        if (m_acceptor->StartListen(this, address) != RV_OK)
            return false;
        return Connect(address);
    }
    bool Connect(const CNetAddress& inAddress) {
        m_ready = 0;
        m_connector->AsyncConnect(this, inAddress, nullptr, std::string("bench"), nullptr);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_ready >= 2; });
        return m_client.Get() && m_server.Get();
    }
    // Closes both ends on the network thread.
    void CloseEnds() {
        RunOn(Net(), [this] {
            if (m_client.Get())
                m_client->Disconnect(0);
            if (m_server.Get())
                m_server->Disconnect(0);
            m_client = nullptr;
            m_server = nullptr;
        });
    }
    void Close() {
        CloseEnds();
        m_acceptor->StopListen(0);
    }

    void OnConnectIndication(int inResult, ITransport* inTransport,
                             IAcceptorConnectorId* inId) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (inResult == 0 && inTransport) {
            if (inId && inId->IsConnector()) {
                m_client = inTransport;
                inTransport->OpenWithSink(&m_clientEnd);
            } else {
                m_server = inTransport;
                inTransport->OpenWithSink(&m_serverEnd);
            }
        }
        ++m_ready;
        m_cond.notify_all();
    }

    // Sends inBytes in messages of inSize from the client; returns when all arrived.
    void Transfer(uint32_t inSize, size_t inBytes) {
        m_message.assign(inSize, 'm');
        m_target = inBytes;
        m_received = 0;
        m_sent = 0;
        m_done = false;
        RunOn(Net(), [this] { Push(); });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_done; });
    }
    void Push() {
        while (m_sent < m_target) {
            CDataPackage pkg(static_cast<uint32_t>(m_message.size()), m_message.data(),
                             CDataPackage::DONT_DELETE, static_cast<uint32_t>(m_message.size()));
            // Over UDP the reliable stream.
            RvResult rv = m_type == CT_TP_UDP
                              ? m_client->SendDataByUDP(pkg, DATA_FLAG_RELIABLE, 0, 0)
                              : m_client->SendData(pkg);
            if (rv != RV_OK)
                return;  // 10013: OnSend resumes
            m_sent += m_message.size();
        }
    }
    void Signal() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
        m_cond.notify_all();
    }

    uint32_t m_type;
    CSmartPointer<IAcceptor> m_acceptor;
    CSmartPointer<IConnector> m_connector;
    CSmartPointer<ITransport> m_client;
    CSmartPointer<ITransport> m_server;
    CEnd m_clientEnd{this};
    CEnd m_serverEnd{this};
    std::string m_message;
    size_t m_target = 0;
    size_t m_sent = 0;  // network thread
    size_t m_received = 0;
    bool m_done = false;
    int m_ready = 0;
    std::mutex m_mutex;
    std::condition_variable m_cond;
};

int s_port = 23400;

void Setup() {
    static bool s_once = [] {
        CThreadManager::Instance();
        RegisterTransportProtocol();
        return true;
    }();
    (void)s_once;
}

void Goodput(benchmark::State& state, uint32_t inType, size_t inBytes = kTransferBytes) {
    Setup();
    CPair pair(inType);
    if (!pair.Open(++s_port)) {
        state.SkipWithError("connect failed");
        return;
    }
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    double cpu = 0;
    for (auto _ : state) {
        double before = CpuSeconds();
        pair.Transfer(size, inBytes);
        cpu += CpuSeconds() - before;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inBytes));
    double messages = static_cast<double>(state.iterations()) * (inBytes / size);
    state.counters["cpu_ns_per_msg"] = cpu * 1e9 / messages;
    pair.Close();
}

void BM_TPTcpGoodput(benchmark::State& state) {
    Goodput(state, CT_TP_TCP);
}
void BM_RawTcpGoodput(benchmark::State& state) {
    Goodput(state, CT_TCP);
}

void Connections(benchmark::State& state, uint32_t inType) {
    Setup();
    CPair pair(inType);
    if (!pair.Open(++s_port)) {
        state.SkipWithError("connect failed");
        return;
    }
    CNetAddress address("127.0.0.1", static_cast<unsigned short>(s_port));
    for (auto _ : state) {
        pair.CloseEnds();
        if (!pair.Connect(address)) {
            state.SkipWithError("connect failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    pair.Close();
}

void BM_TPTcpConnections(benchmark::State& state) {
    Connections(state, CT_TP_TCP);
}
void BM_RawTcpConnections(benchmark::State& state) {
    Connections(state, CT_TCP);
}

}  // namespace

BENCHMARK(BM_TPTcpGoodput)
    ->Arg(64)
    ->Arg(1024)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RawTcpGoodput)
    ->Arg(64)
    ->Arg(1024)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TPTcpConnections)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawTcpConnections)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- The reliable-UDP buffers over the seeded relay in virtual time (deterministic) ----

namespace {

using tptest::CImpairment;
using tptest::CSimLink;

CImpairment Link100Mbit(double inLoss) {
    CImpairment i;
    i.m_loss = inLoss;
    i.m_delayMs = 10;  // 20 ms round trip
    i.m_rateBytesPerSec = 100000000 / 8;
    i.m_queueBytes = 512 * 1024;
    return i;
}

// Goodput at a loss rate both ways (percent in range(0)); real time is the CPU cost.
void BM_UdpStreamSimGoodput(benchmark::State& state) {
    const double loss = state.range(0) / 100.0;
    constexpr uint32_t kBytes = 8u << 20;
    double seconds = 0, resent = 0, pieces = 0;
    for (auto _ : state) {
        CSimLink link(42, Link100Mbit(loss), Link100Mbit(loss));
        link.m_a->Queue(std::vector<uint32_t>(kBytes / 65536, 65536));
        uint64_t start = link.Now();
        link.m_a->Pump();
        link.Run(3600000, [&] { return link.m_b->m_rxBytes >= kBytes; });
        seconds = (link.Now() - start) / 1000.0;
        resent = static_cast<double>(link.m_a->m_send.GetResentBytes());
        pieces = static_cast<double>(link.m_a->m_datagramsOut + link.m_b->m_datagramsOut);
    }
    state.counters["goodput_MBps"] = kBytes / seconds / 1e6;
    state.counters["resend_overhead_pct"] = resent * 100 / kBytes;
    state.counters["datagrams_per_cpu_s"] =
        benchmark::Counter(pieces, benchmark::Counter::kIsIterationInvariantRate);
}

// Time to repair one lost piece: mid-stream (a later piece reveals the gap) and at the tail
// (nothing follows: the sender's 1500 ms resend brings it).
void BM_UdpStreamSimRepair(benchmark::State& state) {
    const bool tail = state.range(0) != 0;
    constexpr uint32_t kPieces = 200;
    const uint32_t lost = tail ? kPieces - 1 : kPieces / 2;
    double repairMs = 0;
    for (auto _ : state) {
        CImpairment ab;
        ab.m_delayMs = 10;
        bool dropped = false;
        uint64_t lostSentAt = 0;
        ab.m_dropIf = [&](const std::string& d, uint64_t, uint64_t now) {
            uint32_t seq = 0;
            for (int i = 4; i >= 1; --i) seq = seq << 8 | static_cast<unsigned char>(d[i]);
            if (!dropped && static_cast<uint8_t>(d[0]) == TP_PDU_RUDP_DATA && seq == lost) {
                dropped = true;
                lostSentAt = now;
                return true;
            }
            return false;
        };
        CImpairment ba;
        ba.m_delayMs = 10;
        CSimLink link(7, ab, ba);
        uint64_t repairedAt = 0;
        link.m_b->m_onDeliver = [&](const std::string&) {
            if (link.m_b->m_delivered == lost + 1)
                repairedAt = link.Now();
        };
        link.m_a->Queue(std::vector<uint32_t>(kPieces, 1000));
        link.m_a->Pump();
        link.Run(60000, [&] { return link.m_b->m_delivered >= kPieces; });
        repairMs = static_cast<double>(repairedAt - lostSentAt);
    }
    // One-way delay is 10 ms: a piece that is never lost arrives after 10 ms.
    state.counters["repair_ms"] = repairMs;
}

}  // namespace

BENCHMARK(BM_UdpStreamSimGoodput)
    ->Arg(0)
    ->Arg(1)
    ->Arg(5)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_UdpStreamSimRepair)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- TP over UDP (reliable stream) beside ENet on loopback; loss from the namespace's nft rule
// when run by bench/tp_bench_netns.sh ----

namespace {

constexpr uint32_t kUdpMessage = 1300;  // ENet's reliable baseline message
// Smaller than the TCP transfer: under loss both reliable-UDP sides are bound by their repair
// delay, not the link.
constexpr size_t kUdpTransferBytes = 4u << 20;

void BM_TPUdpGoodput(benchmark::State& state) {
    Goodput(state, CT_TP_UDP, kUdpTransferBytes);
}

void BM_TPUdpConnections(benchmark::State& state) {
    Connections(state, CT_TP_UDP);
}

// ENet: both hosts serviced on this thread, 1300-byte reliable packets.
void BM_EnetGoodput(benchmark::State& state) {
    static bool s_init = enet_initialize() == 0;
    if (!s_init) {
        state.SkipWithError("enet_initialize failed");
        return;
    }
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = static_cast<enet_uint16>(++s_port);
    ENetHost* server = enet_host_create(&address, 4, 1, 0, 0);
    ENetHost* client = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!server || !client) {
        state.SkipWithError("enet_host_create failed");
        return;
    }
    ENetPeer* peer = enet_host_connect(client, &address, 1, 0);
    bool connected = false;
    ENetEvent event;
    for (int i = 0; i < 1000 && !connected; ++i) {
        while (enet_host_service(server, &event, 1) > 0) {
        }
        while (enet_host_service(client, &event, 1) > 0)
            connected = connected || event.type == ENET_EVENT_TYPE_CONNECT;
    }
    if (!connected) {
        state.SkipWithError("enet connect failed");
        return;
    }
    std::string message(kUdpMessage, 'e');
    for (auto _ : state) {
        size_t sent = 0, received = 0;
        while (received < kUdpTransferBytes) {
            // Keep a window of packets queued, as the TP side keeps its 256 KiB.
            while (sent < kUdpTransferBytes && sent - received < 256 * 1024) {
                enet_peer_send(
                    peer, 0,
                    enet_packet_create(message.data(), message.size(), ENET_PACKET_FLAG_RELIABLE));
                sent += message.size();
            }
            enet_host_service(client, &event, 0);
            while (enet_host_service(server, &event, 0) > 0) {
                if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    received += event.packet->dataLength;
                    enet_packet_destroy(event.packet);
                }
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUdpTransferBytes));
    enet_peer_disconnect_now(peer, 0);
    enet_host_destroy(client);
    enet_host_destroy(server);
}

}  // namespace

// Datagrams an idle established TP-UDP pair sends per second (both ends: probes, ACK ticks),
// from the namespace's OutDatagrams: meaningful only in the runner's own namespace.
uint64_t OutDatagrams() {
    std::ifstream in("/proc/net/snmp");
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (line.rfind("Udp:", 0) != 0)
            continue;
        if (header) {
            header = false;
            continue;
        }
        std::istringstream fields(line.substr(4));
        uint64_t v[4] = {0, 0, 0, 0};
        fields >> v[0] >> v[1] >> v[2] >> v[3];  // InDatagrams NoPorts InErrors OutDatagrams
        return v[3];
    }
    return 0;
}

void BM_TPUdpIdleDatagrams(benchmark::State& state) {
    Setup();
    CPair pair(CT_TP_UDP);
    if (!pair.Open(++s_port)) {
        state.SkipWithError("connect failed");
        return;
    }
    pair.Transfer(kUdpMessage, kUdpMessage);  // arms the stream's timers as in use
    constexpr unsigned kIdleSeconds = 10;
    double perSecond = 0;
    for (auto _ : state) {
        uint64_t before = OutDatagrams();
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        perSecond = static_cast<double>(OutDatagrams() - before) / kIdleSeconds;
    }
    state.counters["idle_datagrams_per_s"] = perSecond;
    pair.Close();
}

BENCHMARK(BM_TPUdpIdleDatagrams)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_TPUdpGoodput)->Arg(kUdpMessage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnetGoodput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TPUdpConnections)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
