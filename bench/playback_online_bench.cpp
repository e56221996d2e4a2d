// The player engine playing R1 from nginx on loopback through the online FLV reader: time from
// Play (index URL) to the first OnAudio and the first OnVideo, and from Seek(30000) to the next
// picture at or past 30 s; beside libavformat + libavcodec in this process on the same main.flv
// URL doing what `ffmpeg -i URL -frames:v 1 -f null -` and the same with `-ss 30` do: open, read
// and decode to the first audio frame and the first picture, or seek and decode to the first
// picture at or past 30 s.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/log/log.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "benchnginx.h"
#include "benchsource.h"
#include "playback/engine/offlineplay.h"

namespace {

constexpr long kBeatPauseNs = 200000;  // the host beats its main thread every 0.2 ms here
constexpr int kI420 = 3;
constexpr int kStereo48k = 7;

struct CServer {
    std::string dir, rec;
    int port = 0;
    pid_t nginx = -1;

    CServer() {
        char tmpl[] = "/tmp/mxbench-online-XXXXXX";
        dir = mkdtemp(tmpl);
        rec = dir + "/vod";
        port = mxtest::FreePort();
        const std::string cmd = "/usr/bin/python3 '" + mxbench::SourceRoot() +
                                "/tools/make_recordings.py' '" + rec + "' R1 >/dev/null";
        if (system(cmd.c_str()) != 0)
            abort();
        nginx = mxbench::StartNginx(dir, port, "/vod/", rec + "/", Url("record.xml"));
    }
    ~CServer() { mxbench::StopNginx(nginx, dir); }
    std::string Url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port) + "/vod/R1/" + name;
    }
};

CServer& Server() {
    static CServer s;
    return s;
}

void Beat() {
    CThreadManager::Instance()->GetMainThread()->HeartBeat();
    timespec pause{0, kBeatPauseNs};
    nanosleep(&pause, nullptr);
}

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

class Host : public IOfflinePlayerSink {
public:
    void OnInit(int r, bool, unsigned int, const CDocumentPageInfo*, int, bool) override {
        init = r;
        initAt = Clock::now();
    }
    void OnAudio(unsigned int, const unsigned char*, unsigned int, unsigned short) override {
        if (!audio)
            audio = true, audioAt = Clock::now();
    }
    void OnVideo(unsigned int t, const unsigned char*, unsigned int) override {
        if (!video && t >= pictureFrom)
            video = true, videoAt = Clock::now();
    }
    void OnVideoParam(unsigned int, unsigned int, unsigned int, bool) override {}
    void OnPage(unsigned int, const unsigned char*, unsigned int, unsigned int,
                unsigned int) override {}
    void OnPage(unsigned int, const unsigned char*, unsigned int, unsigned int, unsigned int,
                const std::string&) override {}
    void OnAnimation(unsigned int) override {}
    void OnAnnotaion(unsigned int, const char*) override {}
    void OnChat(const char*) override {}
    void OnSeek(unsigned int) override {}
    void OnBuffer(bool) override {}
    void OnStop() override {}
    void OnDocIndex(const CDocumentPageInfo*, int) override {}
    int OnGetAudioQueueLen() override { return 0; }

    int init = -1;
    bool audio = false, video = false;
    uint32_t pictureFrom = 0;
    Clock::time_point initAt, audioAt, videoAt;
};

// A fresh engine with an empty cache playing R1's index URL until its first picture.
COfflinePlay* Play(Host& host) {
    const std::string cache = Server().dir + "/cache";
    if (system(("mkdir -p '" + cache + "'").c_str()) != 0)
        abort();
    COfflinePlay* p = new COfflinePlay("", 0, 0, "", kI420, kStereo48k, 0, cache, 0, 0, 0);
    p->Play(Server().Url("record.xml"), &host, 1, "", "", 0, 0, "");
    return p;
}

void Finish(COfflinePlay* p) {
    p->Stop();
    delete p;
    for (int i = 0; i < 20; ++i) Beat();  // requests given up settle
}

void BM_OnlinePlayToFirstAudioAndPicture(benchmark::State& state) {
    Server();
    CThreadManager::Instance();
    double audioMs = 0, videoMs = 0, initMs = 0;
    for (auto _ : state) {
        Host host;
        const auto t0 = Clock::now();
        COfflinePlay* p = Play(host);
        while (!host.audio || !host.video) Beat();
        audioMs += Ms(t0, host.audioAt);
        videoMs += Ms(t0, host.videoAt);
        initMs += Ms(t0, host.initAt);
        Finish(p);
    }
    mxbench::ReportApart(state, "init", initMs, audioMs, videoMs);
}

void BM_OnlineSeek30ToNextPicture(benchmark::State& state) {
    Server();
    CThreadManager::Instance();
    double ms = 0;
    for (auto _ : state) {
        Host host;
        COfflinePlay* p = Play(host);
        while (!host.video) Beat();
        host.video = false;
        host.pictureFrom = 30000;
        const auto t0 = Clock::now();
        p->Seek(30000);
        while (!host.video) Beat();
        ms += Ms(t0, host.videoAt);
        Finish(p);
    }
    state.counters["seek_to_picture_ms"] = ms / state.iterations();
}

// libavformat + libavcodec on main.flv: decodes until the first audio frame and the first
// picture at or past `fromSeconds` (after a seek there when it is not 0).
void DecodeFirst(double fromSeconds, double& audioMs, double& videoMs, Clock::time_point t0,
                 double* openMs = nullptr) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, Server().Url("main.flv").c_str(), nullptr, nullptr) < 0)
        abort();
    avformat_find_stream_info(ctx, nullptr);
    if (openMs)
        *openMs += Ms(t0, Clock::now());
    AVCodecContext* dec[2] = {nullptr, nullptr};
    for (unsigned i = 0; i < ctx->nb_streams && i < 2; ++i) {
        const AVCodec* codec = avcodec_find_decoder(ctx->streams[i]->codecpar->codec_id);
        dec[i] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec[i], ctx->streams[i]->codecpar);
        dec[i]->thread_count = 1;
        avcodec_open2(dec[i], codec, nullptr);
    }
    if (fromSeconds > 0) {
        t0 = Clock::now();
        avformat_seek_file(ctx, -1, INT64_MIN, int64_t(fromSeconds * AV_TIME_BASE), INT64_MAX, 0);
    }
    bool a = fromSeconds > 0, v = false;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    while ((!a || !v) && av_read_frame(ctx, pkt) >= 0) {
        AVCodecContext* c = pkt->stream_index < 2 ? dec[pkt->stream_index] : nullptr;
        const AVRational tb = ctx->streams[pkt->stream_index]->time_base;
        if (c && avcodec_send_packet(c, pkt) >= 0) {
            while (avcodec_receive_frame(c, frame) >= 0) {
                const double t = frame->pts == AV_NOPTS_VALUE ? 0 : frame->pts * av_q2d(tb);
                if (c->codec_type == AVMEDIA_TYPE_AUDIO && !a)
                    a = true, audioMs += Ms(t0, Clock::now());
                if (c->codec_type == AVMEDIA_TYPE_VIDEO && !v && t >= fromSeconds - 0.001)
                    v = true, videoMs += Ms(t0, Clock::now());
            }
        }
        av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    for (AVCodecContext*& c : dec) avcodec_free_context(&c);
    avformat_close_input(&ctx);
}

void BM_LibavOpenToFirstAudioAndPicture(benchmark::State& state) {
    Server();
    avformat_network_init();
    av_log_set_level(AV_LOG_QUIET);
    double audioMs = 0, videoMs = 0, openMs = 0;
    for (auto _ : state) DecodeFirst(0, audioMs, videoMs, Clock::now(), &openMs);
    mxbench::ReportApart(state, "open", openMs, audioMs, videoMs);
}

void BM_LibavSeek30ToNextPicture(benchmark::State& state) {
    Server();
    avformat_network_init();
    av_log_set_level(AV_LOG_QUIET);
    double unused = 0, ms = 0;
    for (auto _ : state) DecodeFirst(30, unused, ms, Clock::now());
    state.counters["seek_to_picture_ms"] = ms / state.iterations();
}

int Quiet() {
    CLogWrapper::Instance()->SetLogLevel(0);
    return 0;
}
const int kQuiet = Quiet();

}  // namespace

BENCHMARK(BM_OnlinePlayToFirstAudioAndPicture)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LibavOpenToFirstAudioAndPicture)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OnlineSeek30ToNextPicture)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LibavSeek30ToNextPicture)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
