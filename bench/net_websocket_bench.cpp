// WebSocket input that arrives in many small pieces, beside wslay (Debian's libwslay, in process)
// doing the same work on the same bytes: a message of N one-byte fragments fed in 64 KiB reads
// to a server channel, and one masked frame fed one byte per read to the frame decoder. Time
// should grow linearly with N and the size; held_bytes is the heap held just before the message
// completes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <wslay/wslay.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/thread/threadmgr.h"
#include "net/http/websocketframe.h"
#include "net/http/websockettransport.h"

namespace {

// Each pair of benchmarks builds its wire bytes once with the project's own frame encoder, then
// replays them every iteration through a fresh receiver. Our side pushes packages into a channel
// over a stub lower transport, or straight into a frame decoder. The wslay side pulls the same
// bytes through a receive callback that a cursor limits to one read at a time. Both sides sample
// the heap just before the last read, and report an error unless the input came out whole.
constexpr size_t kReadSize = 64 * 1024;  // what one network read hands over

size_t HeapInUse() {
    return mallinfo2().uordblks;
}

// The payload is only borrowed by the package, so it must outlive the call. The encoded package
// belongs to this function, which flattens it to a string before destroying it.
std::string Encode(unsigned char op, const std::string& payload, bool fin) {
    CDataPackage pkg(static_cast<uint32_t>(payload.size()), payload.data(),
                     CDataPackage::DONT_DELETE, static_cast<uint32_t>(payload.size()));
    CWebSocketFrame f(op, 1, payload.empty() ? nullptr : &pkg, fin ? 1 : 0);  // a client masks
    CDataPackage* out = nullptr;
    f.Encode(out);
    std::string s = out->FlattenPackage();
    out->DestroyPackage();
    return s;
}

// One binary message of `n` one-byte fragments.
std::string FragmentedMessage(int64_t n) {
    std::string wire;
    // A masked one-byte frame takes 7 bytes: 2 of header, 4 of mask key and 1 of payload. For
    // 10000 fragments that is 70000 bytes, fed as one read of 65536 and one of 4464.
    wire.reserve(static_cast<size_t>(n) * 7);
    for (int64_t i = 0; i < n; ++i)
        wire += Encode(i == 0 ? 2 : 0, std::string(1, static_cast<char>('a' + i % 26)), i == n - 1);
    return wire;
}

// A lower transport that takes everything.
struct CNullLower : ITransport, CReferenceControlT<CSingleThreadMutexWrapper> {
    // Set when the channel above opens this transport; the benchmark plays the network by calling
    // OnReceive on it.
    ITransportSink* sink = nullptr;
    // Both counting calls forward to the reference-control base, so the smart pointers can own
    // this stub.
    uint32_t AddReference() override { return CReferenceControlT::AddReference(); }
    uint32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }
    RvResult OpenWithSink(ITransportSink* s) override {
        sink = s;
        return RV_OK;
    }
    ITransportSink* GetSink() const override { return sink; }
    RvResult SendData(CDataPackage&) override { return RV_OK; }
    RvResult SetOption(unsigned int, void*) override { return RV_OK; }
    RvResult GetOption(unsigned int, void*) override { return RV_ERROR_INVALID_ARG; }
    RvResult Disconnect(int) override { return RV_OK; }
};

struct CCountSink : ITransportSink {
    size_t messages = 0, bytes = 0;
    void OnReceive(CDataPackage& data, ITransport*) override {
        ++messages;
        bytes += data.GetPackageLength();
    }
    void OnSend(ITransport*) override {}
    void OnDisconnect(int, ITransport*) override {}
};

void BM_OursFragments(benchmark::State& state) {
    CThreadManager::Instance();
    const std::string wire = FragmentedMessage(state.range(0));
    size_t held = 0;
    for (auto _ : state) {
        CSmartPointer<CNullLower> lower(new CNullLower());
        CSmartPointer<CWebSocketTransport> ws(new CWebSocketTransport(lower.Get(), "", ""));
        CCountSink sink;
        // Must come before the feed loop, which delivers through lower->sink, null until the
        // channel opens the stub.
        ws->OpenWithSink(&sink);
        const size_t before = HeapInUse();
        for (size_t at = 0; at < wire.size(); at += kReadSize) {
            const auto n = static_cast<uint32_t>(std::min(kReadSize, wire.size() - at));
            // Sampled before the last package is built or delivered, while the message is still
            // incomplete.
            if (at + n == wire.size())
                held = HeapInUse() - before;
            CDataPackage pkg(n, wire.data() + at, CDataPackage::DONT_DELETE, n);
            lower->sink->OnReceive(pkg, lower.Get());
        }
        if (sink.messages != 1 || sink.bytes != static_cast<size_t>(state.range(0)))
            state.SkipWithError("message not delivered whole");
        // Status 1000 is WebSocket's normal closure. It is sent while the sink still exists, since
        // the sink is declared after ws and so destroyed before it.
        ws->Disconnect(1000);
    }
    // The rate is fragments per second and the inversion turns it into seconds per fragment:
    // 1000000 fragments in 0.05 s give 5e-8, shown as 50n.
    state.counters["ns_per_fragment"] = benchmark::Counter(
        static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["held_bytes"] = static_cast<double>(held);
}

// wslay's server context reading the same wire, one 64 KiB read per wslay_event_recv.
struct CWslayFeed {
    const std::string* wire;
    // `at` is the next byte to hand out and `readEnd` the end of the current simulated read, so at
    // <= readEnd <= wire size.
    size_t at = 0, readEnd = 0;
    size_t messages = 0, bytes = 0;
};

ssize_t WslayRecv(wslay_event_context_ptr ctx, uint8_t* buf, size_t len, int, void* user) {
    auto* f = static_cast<CWslayFeed*>(user);
    if (f->at >= f->readEnd) {
        // Ends the simulated read: wslay takes this error as "no more for now", keeps its partial
        // frame and returns to WslayRun, which moves readEnd on.
        wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
        return -1;
    }
    // wslay may ask for less than the read holds; the rest stays behind `at` for its next
    // callback.
    const size_t n = std::min(len, f->readEnd - f->at);
    std::memcpy(buf, f->wire->data() + f->at, n);
    f->at += n;
    return static_cast<ssize_t>(n);
}

ssize_t WslaySend(wslay_event_context_ptr, const uint8_t*, size_t len, int, void*) {
    return static_cast<ssize_t>(len);
}

void WslayMessage(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* arg, void* user) {
    auto* f = static_cast<CWslayFeed*>(user);
    ++f->messages;
    f->bytes += arg->msg_length;
}

// Feeds `wire` to a fresh wslay server in reads of `step` bytes; the heap held before the last.
size_t WslayRun(benchmark::State& state, const std::string& wire, size_t step, size_t expect) {
    CWslayFeed feed{&wire};
    wslay_event_callbacks cb{};
    cb.recv_callback = WslayRecv;
    cb.send_callback = WslaySend;
    cb.on_msg_recv_callback = WslayMessage;
    wslay_event_context_ptr ctx = nullptr;
    wslay_event_context_server_init(&ctx, &cb, &feed);
    // Gives wslay the same message limit as our channel.
    wslay_event_config_set_max_recv_msg_length(ctx, CWebSocketTransport::kMaxMessage);
    const size_t before = HeapInUse();
    size_t held = 0;
    while (feed.at < wire.size()) {
        feed.readEnd = std::min(wire.size(), feed.at + step);
        if (feed.readEnd == wire.size())
            held = HeapInUse() - before;
        // A protocol or callback failure ends the feed early; the check below then reports the
        // missing message.
        if (wslay_event_recv(ctx) != 0)
            break;
    }
    if (feed.messages != 1 || feed.bytes != expect)
        state.SkipWithError("wslay did not deliver the message");
    wslay_event_context_free(ctx);
    return held;
}

void BM_WslayFragments(benchmark::State& state) {
    const std::string wire = FragmentedMessage(state.range(0));
    size_t held = 0;
    for (auto _ : state)
        held = WslayRun(state, wire, kReadSize, static_cast<size_t>(state.range(0)));
    state.counters["ns_per_fragment"] = benchmark::Counter(
        static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["held_bytes"] = static_cast<double>(held);
}

// One masked binary frame of range(0) bytes, one byte per read.
std::string OneFrame(int64_t size) {
    std::string payload(static_cast<size_t>(size), '\0');
    // The bytes run 3, 10, 17 and so on modulo 256; as 7 is odd, all 256 values occur before the
    // pattern repeats.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + 3);
    return Encode(2, payload, true);
}

void BM_OursFrameBytewise(benchmark::State& state) {
    const std::string wire = OneFrame(state.range(0));
    size_t held = 0;
    for (auto _ : state) {
        CWebSocketFrame frame;
        // Taken after the frame is constructed, so held_bytes counts only what decoding adds.
        const size_t before = HeapInUse();
        RvResult rv = RV_ERROR_PARTIAL_DATA;
        for (size_t i = 0; i < wire.size(); ++i) {
            if (i + 1 == wire.size())
                held = HeapInUse() - before;
            CDataPackage pkg(1, wire.data() + i, CDataPackage::DONT_DELETE, 1);
            // The decoder keeps its progress between calls, and only the result for the last byte
            // is checked. A 65536-byte payload needs the 64-bit length form, so its header is 2 +
            // 8 + 4 = 14 bytes and the loop makes 65550 calls.
            rv = frame.Decode(pkg);
        }
        if (rv != RV_OK || frame.GetPayloadLen() != static_cast<uint64_t>(state.range(0)))
            state.SkipWithError("frame not decoded");
    }
    state.SetBytesProcessed(state.range(0) * static_cast<int64_t>(state.iterations()));
    state.counters["held_bytes"] = static_cast<double>(held);
}

void BM_WslayFrameBytewise(benchmark::State& state) {
    const std::string wire = OneFrame(state.range(0));
    size_t held = 0;
    for (auto _ : state) held = WslayRun(state, wire, 1, static_cast<size_t>(state.range(0)));
    state.SetBytesProcessed(state.range(0) * static_cast<int64_t>(state.iterations()));
    state.counters["held_bytes"] = static_cast<double>(held);
}

}  // namespace

// Sizes step by ten, so with linear cost ns_per_fragment stays about level from one to the next.
BENCHMARK(BM_OursFragments)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WslayFragments)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursFrameBytewise)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WslayFrameBytewise)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
