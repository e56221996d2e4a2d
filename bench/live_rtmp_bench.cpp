// The RTMP client against nginx-rtmp on loopback: the chunk reader over a captured nginx stream
// in memory, and TCP connect to OnPlay and to the first media message, beside libavformat's
// RTMP client opening the same live stream and reading its first packet.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "base/buffer/datapackage.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "live/rtmp/rtmpchunkstream.h"
#include "live/rtmp/rtmpclientsession.h"

namespace {

// 1 version byte plus two 1536-byte blocks: 1 + 1536 + 1536 = 3073.
constexpr uint32_t kServerHandshake = 3073;  // S0 + S1 + S2 ahead of the chunk stream
constexpr uint32_t kReadBlock = 65536;       // what one network read hands the reader

using Clock = std::chrono::steady_clock;

// The caller owns the pid and must wait for it, through Reap or waitpid. A program that can't be
// executed still yields a valid pid here; it shows only as exit status 127. A failed fork returns
// -1, which Reap ignores.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
    pid_t pid = fork();
    if (pid == 0) {
        FILE* f = freopen(log.c_str(), "a", stderr);
        (void)f;
        std::vector<char*> args;
        // execvp wants mutable pointers and a null at the end. They point into the child's own
        // copy of argv, which lives until the exec replaces the process.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // _exit skips the atexit handlers and stdio buffers the child copied from the benchmark,
        // which must run and flush in the parent only.
        _exit(127);
    }
    return pid;
}

// The test for a positive pid matters: kill with -1 would signal every process the user may
// signal, and with 0 the benchmark's own group. The wait blocks until the child has gone, so its
// files are no longer written afterwards.
void Reap(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// The port in the address stays 0, so the kernel picks one at bind and getsockname reads it back.
// The caller closes the returned descriptor.
int Listen(int& port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(s, 4);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

// The socket is closed again at once because nginx has to bind the same number itself.
int FreePort() {
    int port = 0;
    close(Listen(port));
    return port;
}

// Up to 250 tries 20 ms apart, so about 5 s. Each try takes a new socket, since one whose connect
// failed can't be portably reused.
bool WaitPort(int port) {
    for (int i = 0; i < 250; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (ok)
            return true;
        usleep(20000);
    }
    return false;
}

// Counts what the session reports; nothing else.
struct CCountSink : public IUCRtmpCliSessionSink {
    // -1 means no report yet and 0 is success. The waits test for 0, so an error code keeps them
    // going until their timeout.
    int connect = -1, play = -1;
    size_t media = 0;
    void OnConnect(int r) override { connect = r; }
    void OnPlay(int r) override { play = r; }
    void OnPublish(int, const std::string&) override {}
    void OnRecvData(CDataPackage&, uint32_t) override {}
    void OnRecvAVData(CDataPackage&, uint8_t, uint32_t) override { ++media; }
    void OnStop(int) override {}
    void OnRecvInvoke(CRtmpInvoke&) override {}
    void OnMetaData(CRtmpNotify*, uint32_t) override {}
    void OnEms(uint32_t, const std::string&, uint32_t, uint8_t) override {}
    void OnAnnotation(const std::string&, uint32_t) override {}
    void OnQaResponse(const std::string&, const std::string&, const std::string&,
                      const std::string&, const std::string&, const std::string&, uint32_t,
                      uint32_t, int64_t, uint8_t) override {}
    void OnQaHistory(const std::string&) override {}
    void OnResource(const std::string&) override {}
    void OnRoster(const std::string&) override {}
    void OnDocSwitch(uint32_t, uint32_t, const std::string&) override {}
    void OnShowVideo(uint8_t) override {}
    void OnVote(const std::string&) override {}
    void OnBroadcastStatus(uint32_t) override {}
};

// Drives the main thread's heartbeat from the calling thread until done() holds. done() is tested
// before the first beat, and the deadline only between calls, so a done() that sleeps can overrun
// it. The 200 us pause is also the grain of the times measured through this loop.
template <class F>
bool Beat(F done, int timeoutMs = 10000) {
    CThreadWrapper* main = CThreadManager::Instance()->GetMainThread();
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        main->HeartBeat();
        usleep(200);
    }
    return true;
}

// nginx with the RTMP module, a 20 s fixture of about 10 MB, a live stream "live.flv" looped
// in real time, and the bytes nginx sent one player of the whole fixture.
struct CRig {
    std::string dir;
    int port = 0;
    // -1 until spawned, the value Reap passes over.
    pid_t nginx = -1, live = -1;
    std::string capture;  // the chunk stream after the server handshake

    // The order counts: nginx needs its port and configuration, the capture needs nginx and the
    // fixture, and the looped publisher starts last, so it does not compete with the capture.
    CRig() {
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/mxbench-rtmp-XXXXXX";
        dir = mkdtemp(tmpl);
        const std::string flv = dir + "/big.flv";
        const std::string make =
            "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x480:rate=25 -f "
            "lavfi -i sine=sample_rate=44100 -t 20 -c:v libx264 -preset ultrafast -profile:v "
            "baseline -g 50 -b:v 4M -maxrate 4M -bufsize 8M -pix_fmt yuv420p -c:a aac -ac 2 -f "
            "flv " +
            flv;
        if (system(make.c_str()) != 0)
            abort();
        port = FreePort();
        std::ofstream conf(dir + "/nginx.conf");
        // Without a daemon or a master process, the spawned pid is the nginx that serves, so Reap
        // ends the right process. chunk_size 4096 is what nginx announces to players, and the
        // reader benchmark has to follow it.
        conf << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\ndaemon off;\n"
             << "master_process off;\nerror_log " << dir << "/error.log;\npid " << dir
             << "/nginx.pid;\nevents { worker_connections 64; }\nrtmp { server { listen "
             << "127.0.0.1:" << port << "; chunk_size 4096; application conf1 { live on; } } }\n";
        // Flushes the file before nginx reads it.
        conf.close();
        nginx = Spawn({"nginx", "-c", dir + "/nginx.conf", "-p", dir}, dir + "/nginx.log");
        if (!WaitPort(port))
            abort();
        Capture(flv);
        live = Spawn(
            {"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i", flv,
             "-c", "copy", "-f", "flv", "-rtmp_playpath", "live.flv", Url("conf1")},
            dir + "/live.log");
        usleep(1500000);  // the looped stream is up and nginx holds its headers
    }
    // Publisher first, then the server, and the directory last, once neither process writes its
    // logs there.
    ~CRig() {
        Reap(live);
        Reap(nginx);
        if (system(("rm -rf " + dir).c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
    std::string Url(const std::string& app) const {
        return "rtmp://127.0.0.1:" + std::to_string(port) + "/" + app;
    }

    // The session plays "cap.flv" through a relay that keeps what nginx sends; ffmpeg then
    // publishes the fixture as fast as it can read it.
    void Capture(const std::string& flv) {
        int relayPort = 0;
        int listener = Listen(relayPort);
        // Written by the relay thread alone and read only after the join, so it needs no lock.
        std::string down;
        std::thread relay([&] {
            // Blocks until the session connects below. The socket is already listening before the
            // thread starts, so that connect is not refused.
            int in = accept(listener, nullptr, nullptr);
            int out = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(port));
            connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a);
            char buf[65536];
            pollfd fds[2] = {{in, POLLIN, 0}, {out, POLLIN, 0}};
            for (;;) {
                // The same 3 s has to cover ffmpeg's start, between the play reply and the first
                // media.
                if (poll(fds, 2, 3000) <= 0)
                    break;  // quiet for 3 s: the publisher is done
                // POLLHUP is taken too, so a closed peer is noticed as a read of 0 and ends the
                // loop.
                if (fds[0].revents & (POLLIN | POLLHUP)) {
                    ssize_t n = read(in, buf, sizeof buf);
                    if (n <= 0 || write(out, buf, size_t(n)) != n)
                        break;
                }
                if (fds[1].revents & (POLLIN | POLLHUP)) {
                    ssize_t n = read(out, buf, sizeof buf);
                    if (n <= 0 || write(in, buf, size_t(n)) != n)
                        break;
                    // Only the direction from nginx to the player is kept, handshake included.
                    down.append(buf, size_t(n));
                }
            }
            close(in);
            close(out);
        });
        // Declared before the session pointer, so it is destroyed after it.
        CCountSink sink;
        CSmartPointer<IUCRtmpCliSession> session(CreateCliSession());
        session->Connect("rtmp://127.0.0.1:" + std::to_string(relayPort) + "/conf1", "", &sink);
        Beat([&] { return sink.connect == 0; });
        // The player subscribes before ffmpeg publishes, so the capture has the stream from its
        // first message.
        session->Play("cap.flv");
        Beat([&] { return sink.play == 0; });
        pid_t pub = Spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", flv, "-c", "copy",
                           "-f", "flv", "-rtmp_playpath", "cap.flv", Url("conf1")},
                          dir + "/cap.log");
        waitpid(pub, nullptr, 0);
        size_t last = 0;
        // Done when two looks 300 ms apart find the same count above zero. With counts 0, 400,
        // 900, 900 the fourth look ends it; the zero at the first look does not, as nothing has
        // arrived yet.
        Beat(
            [&] {
                if (sink.media == last && sink.media > 0)
                    return true;
                last = sink.media;
                usleep(300000);
                return false;
            },
            30000);
        // The join must come before down is read; the relay ends when a side closes or after its
        // quiet time.
        session->Stop();
        relay.join();
        close(listener);
        // The stream from the first chunk after the connect's handshake block.
        capture = down.size() > kServerHandshake ? down.substr(kServerHandshake) : std::string();
        fprintf(stderr, "captured %zu bytes of chunk stream, %zu media messages\n", capture.size(),
                sink.media);
    }
};

// Built at the first call, which main makes before the benchmarks run, so no timing includes the
// setup. Destroyed at normal exit, which stops the child processes.
CRig& Rig() {
    static CRig rig;
    return rig;
}

struct CNullSink : public IRtmpChunkReaderSink {
    size_t messages = 0;
    // Set after construction, because the reader's constructor already needs the sink. It must be
    // in place before the first Parse.
    CRtmpChunkReader* reader = nullptr;
    RvResult OnRtmpMedia(const CRtmpHeader&, CDataPackage&) override {
        ++messages;
        return RV_OK;
    }
    RvResult OnRtmpPdu(const CRtmpHeader&, CRtmpPduBase& pdu) override {
        // The new size governs how the following chunks are cut: at 4096, a 10000-byte message
        // comes as 4096 + 4096 + 1808. Left at the old size, the reader would take payload bytes
        // for chunk headers.
        if (pdu.GetType() == RTMP_OBJECT_CHUNK_SIZE)
            reader->SetRecvChunkSize(static_cast<CRtmpChunkSize&>(pdu).m_value);
        ++messages;
        return RV_OK;
    }
};

void BM_ChunkReaderOverNginxCapture(benchmark::State& state) {
    const std::string& cap = Rig().capture;
    size_t messages = 0;
    for (auto _ : state) {
        CNullSink sink;
        // A new reader for each pass, since the capture starts like a new connection, before any
        // chunk size was announced.
        CRtmpChunkReader reader(&sink);
        sink.reader = &reader;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(cap.data());
        for (size_t off = 0; off < cap.size(); off += kReadBlock) {
            // The last block is the remainder: 150000 bytes go in as 65536, 65536 and 18928.
            // Blocks ignore message borders, so the reader has to carry partial messages from one
            // call to the next.
            const uint32_t n = uint32_t(std::min<size_t>(kReadBlock, cap.size() - off));
            reader.Parse(p + off, n);
        }
        messages = sink.messages;
    }
    state.SetBytesProcessed(int64_t(state.iterations() * cap.size()));
    // Takes the count of one pass and multiplies it by the iterations: 2000 messages over 50
    // passes in 1 s gives 100000 per second.
    state.counters["messages/s"] =
        benchmark::Counter(double(messages), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["messages"] = double(messages);
}
BENCHMARK(BM_ChunkReaderOverNginxCapture)->Unit(benchmark::kMillisecond);

// arg 0: until OnPlay(0); arg 1: until the first media message.
void BM_SessionConnectToPlay(benchmark::State& state) {
    const std::string url = Rig().Url("conf1");
    for (auto _ : state) {
        CCountSink sink;
        CSmartPointer<IUCRtmpCliSession> session(CreateCliSession());
        // The clock starts after the session is created and stops before Stop(), so neither is in
        // the manual time.
        const auto start = Clock::now();
        session->Connect(url, "", &sink);
        bool ok = Beat([&] { return sink.connect == 0; });
        if (ok)
            session->Play("live.flv");
        ok = ok && Beat([&] { return state.range(0) ? sink.media > 0 : sink.play == 0; });
        const auto end = Clock::now();
        // Runs on failure as well, before the sink goes out of scope.
        session->Stop();
        if (!ok) {
            state.SkipWithError("no answer from nginx");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_SessionConnectToPlay)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// libavformat's RTMP client on the same stream: open (connect, handshake, play) to its first
// packet, as `ffmpeg -i rtmp://... -c copy -f null` does before it writes anything.
void BM_FfmpegOpenToFirstPacket(benchmark::State& state) {
    const std::string url = Rig().Url("conf1");
    for (auto _ : state) {
        const auto start = Clock::now();
        AVFormatContext* ctx = avformat_alloc_context();
        // Static because a lambda that becomes a C function pointer can't capture a local. Each
        // iteration sets it anew before the open, which may block; past the deadline the callback
        // returns 1 and libavformat gives up.
        static Clock::time_point s_deadline;
        s_deadline = start + std::chrono::seconds(10);
        ctx->interrupt_callback.callback = [](void*) { return Clock::now() > s_deadline ? 1 : 0; };
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "rtmp_live", "live", 0);
        av_dict_set(&opts, "rtmp_playpath", "live.flv", 0);  // else ".flv" is stripped
        // On failure this frees the context and sets ctx to null. The && then skips the read, and
        // avformat_close_input accepts the null.
        bool ok = avformat_open_input(&ctx, url.c_str(), nullptr, &opts) == 0;
        av_dict_free(&opts);
        AVPacket* pkt = av_packet_alloc();
        // The first packet may be audio or video. avformat_find_stream_info is not called, so its
        // probing is not in the time.
        ok = ok && av_read_frame(ctx, pkt) == 0;
        const auto end = Clock::now();
        av_packet_free(&pkt);
        avformat_close_input(&ctx);
        if (!ok) {
            state.SkipWithError("ffmpeg could not open the stream");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_FfmpegOpenToFirstPacket)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    // A write to a closed socket, as in the relay, then returns an error and does not kill the
    // process.
    signal(SIGPIPE, SIG_IGN);
    CThreadManager::Instance();
    avformat_network_init();
    benchmark::Initialize(&argc, argv);
    Rig();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
