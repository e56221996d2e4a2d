// The HLS live player: one segment demultiplexed into its play units (the TS reader, the sort
// and the AAC split) beside libavformat reading the same bytes from memory; the host thread's
// CPU per 40 ms play tick; and a start from a live playlist served by nginx to the first
// picture beside libavformat's HLS demuxer opening the same playlist and decoding its first
// picture, both in this process.
//
// Then the stream a conference gives: ffmpeg publishes the fixture in real time to nginx-rtmp,
// whose own HLS output ("hls on", 2 s fragments) nginx serves on the fake conference's loopback
// host. The host joins at rate 1 through the wrapper (the balancer, then the fake's WebSocket
// side answering the join) and is timed from Join to its first picture, the join's part apart,
// beside libavformat opening the same playlist in-process. The publisher stamps every frame with
// the wall clock at which it read it, so each picture's delay behind the publisher is the host's
// wall clock less the picture's time; libavformat's HLS demuxer and decoder read the same stream
// meanwhile. The programs (ffmpeg, ffplay) are reference columns only: their process start is in
// their figures and is measured apart.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "../tests/fuzz/live_null_sink.h"
#include "base/log/log.h"
#include "base/thread/threadmgr.h"
#include "base/util/util.h"
#include "benchlibav.h"
#include "benchnginx.h"
#include "live/hls/hlsliveplayer.h"
#include "live/player/liveplayerwrapper.h"
#include "support/fixtures.h"
#include "support/httppeers.h"
#include "support/livepeers.h"
#include "support/testhost.h"

namespace {

// 640x360 at 25 frames/s with AAC, 2 s segments with a key frame each: the set once per run.
struct CSet {
    std::string dir;
    std::string segment;  // the bytes of segment 2
    int port = mxtest::FreePort();
    pid_t nginx = -1;
    CSet() {
        char tmpl[] = "/tmp/livehlsbenchXXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp/livehlsbench";
        const std::string cmd =
            "ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
            "sine=frequency=440:sample_rate=44100 -t 12 -c:v libx264 -profile:v baseline -g 50 "
            "-pix_fmt yuv420p -c:a aac -ac 2 -f hls -hls_time 2 -hls_list_size 0 "
            "-hls_segment_filename " +
            dir + "/%d.ts " + dir + "/all.m3u8";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "ffmpeg failed\n");
        std::ifstream in(dir + "/2.ts", std::ios::binary);
        segment.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A live playlist: no end marker, five segments.
        std::ostringstream list;
        list << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
        for (int i = 0; i < 5; ++i) list << "#EXTINF:2.000000,\n" << i << ".ts\n";
        std::ofstream(dir + "/live.m3u8") << list.str();
        nginx = mxbench::StartNginx(dir, port, "/hls/", dir + "/", Url("live.m3u8"));
    }
    ~CSet() { mxbench::StopNginx(nginx, dir); }
    std::string Url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port) + "/hls/" + name;
    }
};

CSet& Set() {
    static CSet s_set;
    return s_set;
}

CLivePlayerSettings Settings(int videoType = 0) {
    CLivePlayerSettings settings;
    settings.m_pageDir = Set().dir + "/pages";
    settings.m_videoType = videoType;
    settings.m_audioType = 6;
    return settings;
}

struct CBenchSink : CNullSink {
    std::atomic<int> m_pictures{0};
    int m_appAudioLen = 1;
    int GetAppAudioLen() override { return m_appAudioLen; }
    void OnVideoData(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t, int) override {
        ++m_pictures;
    }
};

void BM_LiveHlsDemux(benchmark::State& state) {
    const std::string& seg = Set().segment;
    size_t units = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto player = std::make_unique<CHlsLivePlayer>(Settings(), IRtmpPlayer::RATE_NORMAL);
        state.ResumeTiming();
        player->GetTsTags(seg);
        units = player->Tags().size();
        state.PauseTiming();
        player.reset();
        state.ResumeTiming();
    }
    state.counters["units"] = double(units);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(seg.size()));
}

// libavformat's MPEG-TS demuxer over the same bytes: every packet, without parsers.
void BM_LiveHlsDemuxLibavformat(benchmark::State& state) {
    const std::string& seg = Set().segment;
    size_t packets = 0;
    for (auto _ : state) {
        packets = mxbench::LibavRead(seg, "mpegts");
    }
    state.counters["packets"] = double(packets);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(seg.size()));
}

std::atomic<uint32_t> g_now{1000};
uint32_t BenchTick() {
    return g_now;
}

// One play tick on the host thread: the due units converted, AAC decoded to the host, video
// posted to the decode thread (whose work is not counted here). The host holds one block.
void BM_LiveHlsTick(benchmark::State& state) {
    SetTickSourceForTest(&BenchTick);
    CBenchSink sink;
    auto player = std::make_unique<CHlsLivePlayer>(Settings(3), IRtmpPlayer::RATE_NORMAL);
    player->PlayTagsForTest(&sink, true);
    int ticks = 0;
    for (auto _ : state) {
        if (player->Tags().empty()) {
            state.PauseTiming();
            player->AddSegmentForTest(Set().segment);
            state.ResumeTiming();
        }
        player->PlayTick();
        g_now += 40;
        if (++ticks % 25 == 0) {
            state.PauseTiming();
            CThreadManager::HeartBeat();  // the pictures that came back
            state.ResumeTiming();
        }
    }
    player.reset();
    CThreadManager::HeartBeat();
    SetTickSourceForTest(nullptr);
}

void Pump(const std::function<bool()>& done) {
    for (int i = 0; i < 20000 && !done(); ++i) {
        CThreadManager::HeartBeat();
        usleep(200);
    }
}

// From the start of the playlist poll to the first picture at the host: the playlist, the two
// newest segments, the decoder primed from the key frame, the first picture back.
void BM_LiveHlsFirstPicture(benchmark::State& state) {
    for (auto _ : state) {
        CBenchSink sink;
        auto player = std::make_unique<CHlsLivePlayer>(Settings(3), IRtmpPlayer::RATE_NORMAL);
        player->StartForTest(&sink, Set().Url(""), "live.m3u8");
        Pump([&] { return sink.m_pictures > 0; });
        state.PauseTiming();
        player.reset();
        CThreadManager::HeartBeat();
        state.ResumeTiming();
    }
}

// libavformat's HLS demuxer opening `url` (a live playlist: it starts three segments from the
// end), its stream information read, then decoding until the first picture.
bool LibavFirstPicture(const std::string& url) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, url.c_str(), nullptr, nullptr) != 0)
        return false;
    avformat_find_stream_info(fmt, nullptr);
    const int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec =
        video >= 0 ? avcodec_find_decoder(fmt->streams[video]->codecpar->codec_id) : nullptr;
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    bool got = false;
    if (ctx && avcodec_parameters_to_context(ctx, fmt->streams[video]->codecpar) >= 0 &&
        avcodec_open2(ctx, codec, nullptr) == 0) {
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        while (!got && av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == video && avcodec_send_packet(ctx, pkt) >= 0)
                got = avcodec_receive_frame(ctx, frame) == 0;
            av_packet_unref(pkt);
        }
        av_frame_free(&frame);
        av_packet_free(&pkt);
    }
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return got;
}

void BM_LiveHlsFirstPictureLibavformat(benchmark::State& state) {
    const std::string url = Set().Url("live.m3u8");
    for (auto _ : state) {
        if (!LibavFirstPicture(url)) {
            state.SkipWithError("no picture");
            break;
        }
    }
}

using Clock = std::chrono::steady_clock;

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Microseconds of the wall clock, the publisher's and the host's.
int64_t WallUs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A program run to its end, its output to /dev/null: wall time from the fork and the CPU time
// of the process.
struct CRun {
    double wallMs = 0;
    double cpuMs = 0;
    int status = -1;
};

std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return argv;
}

CRun RunProgram(std::vector<std::string> args) {
    std::vector<char*> argv = Argv(args);
    CRun run;
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    rusage usage{};
    int status = 0;
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    run.cpuMs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// Runs the program until a line of its standard error holds `marker`: the time from the fork,
// or a negative value when it never came (within 15 s). The program is then stopped.
double MsToOutput(std::vector<std::string> args, const std::string& marker) {
    std::vector<char*> argv = Argv(args);
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(fds[1], 2);
        close(fds[0]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    double ms = -1;
    std::string text;
    char buf[4096];
    while (pid > 0) {
        pollfd p{fds[0], POLLIN, 0};
        const double waited = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (waited > 15000 || poll(&p, 1, 100) < 0)
            break;
        if (!(p.revents & (POLLIN | POLLHUP)))
            continue;
        const ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n <= 0)
            break;
        text.append(buf, size_t(n));
        if (text.find(marker) != std::string::npos) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            break;
        }
        if (text.size() > 8192)
            text.erase(0, text.size() - 4096);  // a marker cut by a read stays whole
    }
    close(fds[0]);
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return ms;
}

// The conference's peers, started once for the program: the fake conference (balancer and
// WebSocket side) on a loopback host of its own, nginx-rtmp on another one writing the HLS
// fragments, served over HTTP on the fake's host at a port of its own (the connect server the
// balancer names), and the publisher.
struct CLivePeers {
    mxtest::CFakeConference fake;
    mxtest::CNginxRtmp nginx;
    mxtest::CPeerProcess publisher;
    std::string hls;  // nginx-rtmp's fragment folder
    int port = 0;
    int64_t epochUs = 0;  // the publisher's time 0 on the wall clock
    std::string error;

    CLivePeers() {
        if (!mxtest::LivePeersAvailable(&error))
            return;
        mxtest::PumpUntil([] { return true; });
        const std::string flv = mxtest::MakeFixture(
            "hlslivebench_640x360.flv",
            "ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
            "sine=frequency=440:sample_rate=48000 -t 10 -c:v libx264 -profile:v baseline -g 50 "
            "-pix_fmt yuv420p -c:a aac -ac 2 -ar 48000 -f flv \"$OUT\"");
        if (flv.empty() || !fake.Start()) {
            error = "fixture or fake conference failed";
            return;
        }
        hls = mxtest::TempDir("hlsbench");
        port = mxtest::FreePort();
        if (!nginx.Start("", 4096,
                         {"conf1 hls on; hls_path " + hls + "; hls_fragment 2s; hls_cleanup off;"},
                         "    listen " + fake.Host() + ":" + std::to_string(port) +
                             ";\n    location /files/ { alias " + hls + "/; }")) {
            error = "nginx-rtmp failed";
            return;
        }
        const std::string join =
            "joinresult({\"result\":0,\"sessionid\":12,\"userid\":5,\"streamurl\":\"/files/"
            "1.flv.m3u8\",\"lowvideourl\":\"/files/1.flv.m3u8\",\"audioonlyurl\":\"/files/"
            "a.m3u8\"})";
        std::string quoted;
        for (char c : join) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
        fake.Control("{\"cmd\":\"ws_listen\"}");
        fake.Set("\"ws_ok\":\"never\",\"ws_join\":null");
        fake.Control(
            "{\"cmd\":\"on\",\"once\":false,\"match\":{\"ev\":\"ws_open\"},\"do\":[{\"cmd\":"
            "\"ws_send\",\"conn\":\"last\",\"text\":\"" +
            quoted + "\"}]}");
        fake.Control("{\"cmd\":\"alb\",\"default\":{\"result\":\"succeeded\",\"connectsvr\":\"" +
                     fake.Host() + ":" + std::to_string(port) + "\"}}");
        // Each frame's time is the wall clock (less epochUs) at which ffmpeg read it: -re paces
        // the reading, RTCSTART is the filter's start on the wall clock, and one decoder thread
        // keeps the video's start from waiting behind frame threads.
        epochUs = WallUs() - 1000000;
        const std::string stamp = "PTS+(RTCSTART-" + std::to_string(epochUs) + ")/(TB*1000000)";
        publisher.Start({"ffmpeg",
                         "-nostdin",
                         "-v",
                         "error",
                         "-re",
                         "-threads",
                         "1",
                         "-stream_loop",
                         "-1",
                         "-i",
                         flv,
                         "-vf",
                         "setpts=" + stamp,
                         "-af",
                         "asetpts=" + stamp,
                         "-c:v",
                         "libx264",
                         "-preset",
                         "veryfast",
                         "-tune",
                         "zerolatency",
                         "-profile:v",
                         "baseline",
                         "-g",
                         "50",
                         "-pix_fmt",
                         "yuv420p",
                         "-c:a",
                         "aac",
                         "-ac",
                         "2",
                         "-ar",
                         "48000",
                         "-f",
                         "flv",
                         "-rtmp_playpath",
                         "1.flv",
                         nginx.RtmpUrl("conf1")},
                        hls + "/ffmpeg.log");
        // Three fragments listed: a live edge to start from.
        auto listed = [&] {
            const std::string list = mxtest::ReadWholeFile(hls + "/1.flv.m3u8");
            size_t n = 0;
            for (size_t at = 0; (at = list.find("#EXTINF", at)) != std::string::npos; ++at) ++n;
            return n >= 3;
        };
        if (!mxtest::PumpUntil(listed, 20000))
            error = "no HLS fragments: " + mxtest::ReadWholeFile(hls + "/ffmpeg.log");
    }
    std::string Url() const {
        return "http://" + fake.Host() + ":" + std::to_string(port) + "/files/1.flv.m3u8";
    }
};

CLivePeers* g_livePeers = nullptr;

CLivePeers& LivePeers() {
    if (!g_livePeers)
        g_livePeers = new CLivePeers();  // stopped at the end of main, never destroyed
    return *g_livePeers;
}

void StopLivePeers() {
    if (!g_livePeers)
        return;
    g_livePeers->publisher.Stop();
    g_livePeers->nginx.Stop();
    g_livePeers->fake.Stop();
    if (!g_livePeers->hls.empty())
        mxtest::RunShell("rm -rf '" + g_livePeers->hls + "'");
}

// nginx-rtmp's HLS writer puts every timestamp 700 ms (63000 at 90 kHz) later than the RTMP
// time it got (ffprobe shows it on a fragment of an FLV published with -c copy).
constexpr double kNginxHlsShiftMs = 700;

// The host: its audio queue drains in real time (48 kHz stereo, 21.3 ms blocks); each
// picture's delay behind the publisher once measuring is on.
struct CLiveSink : CNullSink {
    int64_t epochUs = 0;
    int joined = 0;
    size_t pictures = 0;
    bool measuring = false;
    std::vector<double> delays;
    uint32_t playedUntil = 0;
    Clock::time_point joinedAt;
    void OnJoin(int code, const std::string&) override {
        joined = code;
        joinedAt = Clock::now();
    }
    void OnAudioData(uint32_t, const uint8_t*, uint32_t len, uint16_t) override {
        const uint32_t now = get_tick_count();
        playedUntil = std::max(playedUntil, now) + len / 192;
    }
    int GetAppAudioLen() override {
        const uint32_t now = get_tick_count();
        return playedUntil > now ? int((playedUntil - now) * 3 / 64) : 0;
    }
    void OnVideoData(uint32_t ms, const uint8_t*, uint32_t, uint32_t, uint32_t, int) override {
        ++pictures;
        if (measuring)
            delays.push_back(double(WallUs() - epochUs) / 1e3 - (double(ms) - kNginxHlsShiftMs));
    }
};

std::unique_ptr<CLivePlayerWrapper> JoinLive(CLivePeers& p, CLiveSink& sink) {
    auto w =
        std::make_unique<CLivePlayerWrapper>(3, 22, "bench", p.fake.AlbUrl(), 3, 7, 0, "", 0, 0);
    w->Join(&sink, 2, "conf1", "Conf", "", 0, IRtmpPlayer::RATE_LOW);
    return w;
}

void LeaveLive(std::unique_ptr<CLivePlayerWrapper>& w) {
    w->Leave(0);
    w.reset();
    mxtest::PumpUntil([] { return false; }, 100);
}

#define LIVE_PEERS(p)                         \
    CLivePeers& p = LivePeers();              \
    if (!p.error.empty()) {                   \
        state.SkipWithError(p.error.c_str()); \
        return;                               \
    }

// Join at rate 1 to the first picture at the host: the balancer, the WebSocket join, the
// playlist, the two newest fragments, the decoder primed from the key frame.
void BM_LiveHlsJoinToFirstPicture(benchmark::State& state) {
    LIVE_PEERS(p);
    double joinMs = 0, afterJoinMs = 0;
    for (auto _ : state) {
        CLiveSink sink;
        const auto t0 = Clock::now();
        auto w = JoinLive(p, sink);
        mxtest::PumpUntil([&] { return sink.pictures > 0; }, 15000);
        const auto t1 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        const bool ok = sink.joined == 6 && sink.pictures > 0;
        LeaveLive(w);
        if (!ok) {
            state.SkipWithError("no picture");
            break;
        }
        joinMs += std::chrono::duration<double, std::milli>(sink.joinedAt - t0).count();
        afterJoinMs += std::chrono::duration<double, std::milli>(t1 - sink.joinedAt).count();
    }
    // The balancer and the join have no step in the peer's run: the part after the join is what
    // compares with it.
    state.counters["join_ms"] = joinMs / double(state.iterations());
    state.counters["join_to_picture_ms"] = afterJoinMs / double(state.iterations());
}

// libavformat in-process on the same live playlist to its first picture.
void BM_LiveHlsLibavFirstPicture(benchmark::State& state) {
    LIVE_PEERS(p);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool got = LibavFirstPicture(p.Url());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (!got) {
            state.SkipWithError("no picture");
            break;
        }
    }
}

// Reference: the ffmpeg program to its first picture, its process start included.
void BM_LiveHlsRefFfmpegProgramFirstPicture(benchmark::State& state) {
    LIVE_PEERS(p);
    for (auto _ : state) {
        const CRun run = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", p.Url(),
                                     "-frames:v", "1", "-f", "null", "-"});
        state.SetIterationTime(run.wallMs / 1e3);
        if (run.status != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
    }
}

// Reference: ffplay -nodisp, which with no display decodes no video: to its first decoded audio
// frame ("Audio frame changed" at debug level), its process start included.
void BM_LiveHlsRefFfplayFirstAudioFrame(benchmark::State& state) {
    LIVE_PEERS(p);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (auto _ : state) {
        const double ms =
            MsToOutput({"ffplay", "-nodisp", "-loglevel", "debug", "-autoexit", p.Url()},
                       "Audio frame changed");
        state.SetIterationTime(ms / 1e3);
        if (ms < 0) {
            state.SkipWithError("ffplay gave no audio frame");
            break;
        }
    }
}

// Reference: what the programs' process start costs (ffmpeg -version), wall and CPU.
void BM_LiveHlsRefProgramStart(benchmark::State& state) {
    double cpu = 0;
    for (auto _ : state) {
        const CRun run = RunProgram({"ffmpeg", "-hide_banner", "-version"});
        state.SetIterationTime(run.wallMs / 1e3);
        cpu = run.cpuMs;
    }
    state.counters["cpu_ms"] = cpu;
}

// Reference: the ffmpeg program demultiplexing the segment of the in-memory benchmarks into
// nothing (-c copy), and decoding it (its plain -f null); the time column is the process's CPU.
void BM_LiveHlsRefFfmpegProgramDemuxCpu(benchmark::State& state) {
    const bool decode = state.range(0) != 0;
    for (auto _ : state) {
        std::vector<std::string> args{"ffmpeg", "-nostdin", "-v",
                                      "error",  "-i",       Set().dir + "/2.ts"};
        if (!decode) {
            args.push_back("-c");
            args.push_back("copy");
        }
        for (const char* a : {"-f", "null", "-"}) args.push_back(a);
        const CRun run = RunProgram(args);
        state.SetIterationTime(run.cpuMs / 1e3);
        if (run.status != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
    }
}

std::atomic<bool> g_stopLibav{false};
int StopLibav(void*) {
    return g_stopLibav ? 1 : 0;
}

// libavformat's HLS demuxer and libavcodec's decoder (one thread) reading the live playlist on
// a thread of their own: each picture's delay behind the publisher once `measuring` is set.
void LibavDelays(const std::string& url, int64_t epochUs, const std::atomic<bool>& measuring,
                 std::vector<double>& delays) {
    AVFormatContext* fmt = avformat_alloc_context();
    fmt->interrupt_callback.callback = StopLibav;
    if (avformat_open_input(&fmt, url.c_str(), nullptr, nullptr) != 0)
        return;
    avformat_find_stream_info(fmt, nullptr);
    const int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec =
        video >= 0 ? avcodec_find_decoder(fmt->streams[video]->codecpar->codec_id) : nullptr;
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (ctx && avcodec_parameters_to_context(ctx, fmt->streams[video]->codecpar) >= 0) {
        ctx->thread_count = 1;
        if (avcodec_open2(ctx, codec, nullptr) == 0) {
            const AVRational tb = fmt->streams[video]->time_base;
            AVPacket* pkt = av_packet_alloc();
            AVFrame* frame = av_frame_alloc();
            while (!g_stopLibav && av_read_frame(fmt, pkt) >= 0) {
                if (pkt->stream_index == video && avcodec_send_packet(ctx, pkt) >= 0) {
                    while (avcodec_receive_frame(ctx, frame) == 0) {
                        if (measuring && frame->pts != AV_NOPTS_VALUE)
                            delays.push_back(
                                double(WallUs() - epochUs) / 1e3 -
                                (double(frame->pts) * 1e3 * tb.num / tb.den - kNginxHlsShiftMs));
                    }
                }
                av_packet_unref(pkt);
            }
            av_frame_free(&frame);
            av_packet_free(&pkt);
        }
    }
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
}

double Percentile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// At steady state (from 6 s after the join, for 10 s): the delay of each picture behind the
// publisher at the host (the time column: its median), beside libavformat's on the same stream
// at the same time (it decodes as soon as a fragment is read; no play clock), and the host
// thread's CPU per 40 ms play tick on this stream (fragment demultiplexing, AAC decoding and
// conversion included, the pump's idle beat taken off).
void BM_LiveHlsDelayBehindPublisher(benchmark::State& state) {
    LIVE_PEERS(p);
    const double idle0 = ThreadCpuMs();
    const auto idleStart = Clock::now();
    mxtest::PumpUntil([] { return false; }, 1000);
    const double idlePerMs =
        (ThreadCpuMs() - idle0) /
        std::chrono::duration<double, std::milli>(Clock::now() - idleStart).count();
    for (auto _ : state) {
        CLiveSink sink;
        sink.epochUs = p.epochUs;
        std::atomic<bool> libavMeasuring{false};
        std::vector<double> libavDelays;
        g_stopLibav = false;
        std::thread libav(LibavDelays, p.Url(), p.epochUs, std::cref(libavMeasuring),
                          std::ref(libavDelays));
        auto w = JoinLive(p, sink);
        mxtest::PumpUntil([] { return false; }, 6000);
        sink.measuring = true;
        libavMeasuring = true;
        const double cpu0 = ThreadCpuMs();
        const auto start = Clock::now();
        mxtest::PumpUntil([] { return false; }, 10000);
        const double elapsed =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const double cpu = ThreadCpuMs() - cpu0 - idlePerMs * elapsed;
        sink.measuring = false;
        libavMeasuring = false;
        g_stopLibav = true;
        libav.join();
        LeaveLive(w);
        if (sink.delays.empty() || libavDelays.empty()) {
            state.SkipWithError("no pictures");
            break;
        }
        const double median = Percentile(sink.delays, 0.5);
        state.SetIterationTime(median / 1e3);
        state.counters["ours_p50_ms"] = median;
        state.counters["ours_min_ms"] = Percentile(sink.delays, 0);
        state.counters["ours_max_ms"] = Percentile(sink.delays, 1);
        state.counters["libav_p50_ms"] = Percentile(libavDelays, 0.5);
        state.counters["libav_min_ms"] = Percentile(libavDelays, 0);
        state.counters["libav_max_ms"] = Percentile(libavDelays, 1);
        state.counters["pictures"] = double(sink.delays.size());
        state.counters["host_cpu_us_per_tick"] = cpu * 1e3 / (elapsed / 40.0);
    }
}

}  // namespace

BENCHMARK(BM_LiveHlsDemux)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveHlsDemuxLibavformat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveHlsTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveHlsFirstPicture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LiveHlsFirstPictureLibavformat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LiveHlsRefFfmpegProgramDemuxCpu)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveHlsRefProgramStart)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveHlsJoinToFirstPicture)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveHlsLibavFirstPicture)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveHlsRefFfmpegProgramFirstPicture)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveHlsRefFfplayFirstAudioFrame)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveHlsDelayBehindPublisher)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    CThreadManager::Instance();
    CLogWrapper::Instance()->SetLogLevel(0);
    av_log_set_level(AV_LOG_ERROR);
    avformat_network_init();
    Set();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    StopLivePeers();
    return 0;
}
