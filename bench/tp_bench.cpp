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
#include <cstdio>
#include <cstring>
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
#include "tp/tpmakers.h"

namespace {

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

// A field of /proc/net/snmp ("Udp", "OutDatagrams"); 0 when absent. The namespace's own counters
// when run by bench/tp_bench_netns.sh.
uint64_t Snmp(const std::string& inGroup, const std::string& inField) {
    std::ifstream in("/proc/net/snmp");
    std::string names, values;
    const std::string prefix = inGroup + ":";
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind(prefix, 0) != 0)
            continue;
        std::istringstream n(names.substr(prefix.size())), v(values.substr(prefix.size()));
        std::string name;
        uint64_t value = 0;
        while (n >> name && v >> value)
            if (name == inField)
                return value;
    }
    return 0;
}

// Datagrams (UDP kinds) or segments (TCP kinds) sent by both ends, and the TCP retransmissions.
struct CWireCount {
    uint64_t m_out = 0, m_retrans = 0;
    static CWireCount Now(bool inUdp) {
        CWireCount c;
        c.m_out = inUdp ? Snmp("Udp", "OutDatagrams") : Snmp("Tcp", "OutSegs");
        c.m_retrans = inUdp ? 0 : Snmp("Tcp", "RetransSegs");
        return c;
    }
};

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
    // A UDP listener's port belongs to the network thread: stopped and released there, or its
    // last reference goes at exit after that thread (a crash seen under loss).
    void Close() {
        CloseEnds();
        RunOn(Net(), [this] {
            m_acceptor->StopListen(0);
            m_acceptor = nullptr;
            m_connector = nullptr;
        });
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

void Goodput(benchmark::State& state, uint32_t inType, size_t inBytes) {
    Setup();
    CPair pair(inType);
    if (!pair.Open(++s_port)) {
        state.SkipWithError("connect failed");
        return;
    }
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    const bool udp = inType == CT_TP_UDP;
    double cpu = 0;
    const CWireCount wireBefore = CWireCount::Now(udp);
    for (auto _ : state) {
        double before = CpuSeconds();
        pair.Transfer(size, inBytes);
        cpu += CpuSeconds() - before;
    }
    const CWireCount wireAfter = CWireCount::Now(udp);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inBytes));
    double messages = static_cast<double>(state.iterations()) * (inBytes / size);
    state.counters["cpu_ns_per_msg"] = cpu * 1e9 / messages;
    // Resend overhead: what both ends put on the wire per piece delivered (a 1300-byte message is
    // one TP-UDP piece; a TCP piece is a full segment at the namespace's MTU of 1500).
    constexpr double kTcpSegment = 1448;
    const double pieces = udp ? messages : double(state.iterations()) * inBytes / kTcpSegment;
    state.counters["wire_out_per_piece"] = double(wireAfter.m_out - wireBefore.m_out) / pieces;
    if (!udp)
        state.counters["retrans_per_piece"] =
            double(wireAfter.m_retrans - wireBefore.m_retrans) / pieces;
    pair.Close();
}

// range(1): MiB sent per iteration (the lossy rows send less: at 10 % a 32 MiB transfer takes
// over a minute).
void BM_TPTcpGoodput(benchmark::State& state) {
    Goodput(state, CT_TP_TCP, size_t(state.range(1)) << 20);
}
void BM_RawTcpGoodput(benchmark::State& state) {
    Goodput(state, CT_TCP, size_t(state.range(1)) << 20);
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

#define MX_TCP_GOODPUT                  \
    ->Args({64, 32})                    \
        ->Args({1024, 32})              \
        ->Args({65536, 32})             \
        ->Args({65536, 4})              \
        ->Unit(benchmark::kMillisecond) \
        ->UseRealTime()
BENCHMARK(BM_TPTcpGoodput) MX_TCP_GOODPUT;
BENCHMARK(BM_RawTcpGoodput) MX_TCP_GOODPUT;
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
class CEnetPair {
public:
    CEnetPair() {
        static bool s_init = enet_initialize() == 0;
        if (!s_init)
            return;
        ENetAddress address;
        enet_address_set_host(&address, "127.0.0.1");
        address.port = static_cast<enet_uint16>(++s_port);
        m_server = enet_host_create(&address, 4, 1, 0, 0);
        m_client = enet_host_create(nullptr, 1, 1, 0, 0);
        if (!m_server || !m_client)
            return;
        m_peer = enet_host_connect(m_client, &address, 1, 0);
        ENetEvent event;
        for (int i = 0; i < 1000 && !m_connected; ++i) {
            while (enet_host_service(m_server, &event, 1) > 0) {
            }
            while (enet_host_service(m_client, &event, 1) > 0)
                m_connected = m_connected || event.type == ENET_EVENT_TYPE_CONNECT;
        }
    }
    ~CEnetPair() {
        if (m_peer)
            enet_peer_disconnect_now(m_peer, 0);
        if (m_client)
            enet_host_destroy(m_client);
        if (m_server)
            enet_host_destroy(m_server);
    }
    CEnetPair(const CEnetPair&) = delete;
    CEnetPair& operator=(const CEnetPair&) = delete;
    bool Connected() const { return m_connected; }

    // Sends inBytes in 1300-byte messages; returns when all arrived.
    void Transfer(size_t inBytes) {
        const std::string message(kUdpMessage, 'e');
        ENetEvent event;
        size_t sent = 0, received = 0;
        while (received < inBytes) {
            // Keep a window of packets queued, as the TP side keeps its 256 KiB.
            while (sent < inBytes && sent - received < 256 * 1024) {
                enet_peer_send(
                    m_peer, 0,
                    enet_packet_create(message.data(), message.size(), ENET_PACKET_FLAG_RELIABLE));
                sent += message.size();
            }
            enet_host_service(m_client, &event, 0);
            while (enet_host_service(m_server, &event, 0) > 0) {
                if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    received += event.packet->dataLength;
                    enet_packet_destroy(event.packet);
                }
            }
        }
    }

private:
    ENetHost* m_server = nullptr;
    ENetHost* m_client = nullptr;
    ENetPeer* m_peer = nullptr;
    bool m_connected = false;
};

void BM_EnetGoodput(benchmark::State& state) {
    CEnetPair pair;
    if (!pair.Connected()) {
        state.SkipWithError("enet connect failed");
        return;
    }
    const CWireCount before = CWireCount::Now(true);
    for (auto _ : state) pair.Transfer(kUdpTransferBytes);
    const CWireCount after = CWireCount::Now(true);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUdpTransferBytes));
    state.counters["wire_out_per_piece"] =
        double(after.m_out - before.m_out) /
        (double(state.iterations()) * double(kUdpTransferBytes / kUdpMessage));
}

// ---- Repair of one lost piece, in the namespace without random loss: an nft rule of its own
// drops exactly the Nth data packet (the Nth packet above 200 bytes: acknowledgements are
// smaller) of each transfer. Mid-stream: 64 messages of 1300 bytes, the 11th data packet lost
// (later packets reveal the gap); tail: one message, its only packet lost (nothing follows).
// Argument: 0 mid-stream's size with nothing dropped, 1 mid-stream, 2 tail's size with nothing
// dropped, 3 tail. The repair delay is a case's time less its baseline's.

constexpr int kRepairMid = 1, kRepairTailBase = 2, kRepairTail = 3;
constexpr uint32_t kRepairMidMessages = 64;
constexpr int kRepairMidPacket = 10;  // counted from 0

// Arms the rule for one transfer (a fresh rule restarts its packet count); false without nft.
bool ArmDrop(int inPacket) {
    std::string rules =
        "add table inet tprepair\n"
        "add chain inet tprepair input { type filter hook input priority -10; policy accept; }\n"
        "flush chain inet tprepair input\n";
    if (inPacket >= 0)
        rules +=
            "add rule inet tprepair input meta l4proto { tcp, udp } meta length > 200 "
            "numgen inc mod 1000000 == " +
            std::to_string(inPacket) + " counter drop\n";
    FILE* nft = popen("nft -f - 2>/dev/null", "w");
    if (!nft)
        return false;
    fputs(rules.c_str(), nft);
    return pclose(nft) == 0;
}

// Packets the armed rule dropped.
uint64_t Dropped() {
    FILE* nft = popen("nft list chain inet tprepair input 2>/dev/null", "r");
    if (!nft)
        return 0;
    char line[512];
    uint64_t packets = 0;
    while (fgets(line, sizeof(line), nft)) {
        const char* at = strstr(line, "counter packets ");
        if (at)
            packets += strtoull(at + 16, nullptr, 10);
    }
    pclose(nft);
    return packets;
}

// Times inTransfer once per iteration with the case's drop armed.
template <class Transfer>
void Repair(benchmark::State& state, Transfer inTransfer) {
    const int kind = static_cast<int>(state.range(0));
    const uint32_t messages = kind >= kRepairTailBase ? 1 : kRepairMidMessages;
    const int packet = kind == kRepairMid ? kRepairMidPacket : kind == kRepairTail ? 0 : -1;
    uint64_t drops = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!ArmDrop(packet)) {
            state.SkipWithError("nft failed (needs root in a namespace)");
            break;
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        inTransfer(size_t(messages) * kUdpMessage);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        drops += Dropped();
        state.ResumeTiming();
    }
    ArmDrop(-1);
    state.counters["drops_per_run"] = double(drops) / double(state.iterations());
}

void RepairOver(benchmark::State& state, uint32_t inType) {
    Setup();
    CPair pair(inType);
    if (!pair.Open(++s_port)) {
        state.SkipWithError("connect failed");
        return;
    }
    pair.Transfer(kUdpMessage, 64 * kUdpMessage);  // past the handshake's first exchanges
    Repair(state, [&](size_t inBytes) { pair.Transfer(kUdpMessage, inBytes); });
    pair.Close();
}

void BM_TPUdpRepair(benchmark::State& state) {
    RepairOver(state, CT_TP_UDP);
}
void BM_TPTcpRepair(benchmark::State& state) {
    RepairOver(state, CT_TP_TCP);
}
void BM_RawTcpRepair(benchmark::State& state) {
    RepairOver(state, CT_TCP);
}
void BM_EnetRepair(benchmark::State& state) {
    CEnetPair pair;
    if (!pair.Connected()) {
        state.SkipWithError("enet connect failed");
        return;
    }
    pair.Transfer(64 * kUdpMessage);
    Repair(state, [&](size_t inBytes) { pair.Transfer(inBytes); });
}

}  // namespace

// Datagrams an idle established TP-UDP pair sends per second (both ends: probes, ACK ticks),
// from the namespace's OutDatagrams: meaningful only in the runner's own namespace.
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
        uint64_t before = Snmp("Udp", "OutDatagrams");
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        perSecond = static_cast<double>(Snmp("Udp", "OutDatagrams") - before) / kIdleSeconds;
    }
    state.counters["idle_datagrams_per_s"] = perSecond;
    pair.Close();
}

BENCHMARK(BM_TPUdpIdleDatagrams)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_TPUdpGoodput)->Arg(kUdpMessage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnetGoodput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TPUdpConnections)->Unit(benchmark::kMicrosecond)->UseRealTime();
#define MX_REPAIR                       \
    ->Arg(0)                            \
        ->Arg(kRepairMid)               \
        ->Arg(kRepairTailBase)          \
        ->Arg(kRepairTail)              \
        ->Iterations(5)                 \
        ->Unit(benchmark::kMillisecond) \
        ->UseManualTime()
BENCHMARK(BM_TPUdpRepair) MX_REPAIR;
BENCHMARK(BM_EnetRepair) MX_REPAIR;
BENCHMARK(BM_TPTcpRepair) MX_REPAIR;
BENCHMARK(BM_RawTcpRepair) MX_REPAIR;

BENCHMARK_MAIN();
