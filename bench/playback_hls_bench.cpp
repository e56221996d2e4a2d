// The HLS recording reader on R4 from nginx on loopback, beside libavformat reading the same
// playlist in-process: time from start to the first audio and video record (libavformat: to its
// first packet of each), time from a seek to 30 s to the next picture (libavformat: seek and read
// to the next video packet), and the CPU of reading one stored segment's units (libavformat:
// demuxing the same segment as TS to its last packet, without probing or decoding).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/log/log.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "benchlibav.h"
#include "benchnginx.h"
#include "benchsource.h"
#include "playback/hls/hlsplayer.h"

class CHlsPlayerTestPeer {
public:
    static uint32_t ReadSegment(CHlsPlayer& p, const std::string& name) {
        p.m_tags.clear();
        p.m_tags_remain.clear();
        return p.GetAllTags(name, nullptr, 0, 1, 1) == 0 ? uint32_t(p.m_tags.size()) : 0;
    }
};

namespace {

constexpr long kBeatPauseNs = 200000;  // the host beats its main thread every 0.2 ms here

struct CServer {
    std::string dir, rec;
    int port = 0;
    pid_t nginx = -1;

    CServer() {
        char tmpl[] = "/tmp/mxbench-hls-XXXXXX";
        dir = mkdtemp(tmpl);
        rec = dir + "/vod";
        port = mxtest::FreePort();
        const std::string cmd = "/usr/bin/python3 '" + mxbench::SourceRoot() +
                                "/tools/make_recordings.py' '" + rec + "' R4 >/dev/null";
        if (system(cmd.c_str()) != 0)
            abort();
        nginx = mxbench::StartNginx(dir, port, "/vod/", rec + "/", Url("record.xml"));
    }
    ~CServer() { mxbench::StopNginx(nginx, dir); }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port) + "/vod/R4/"; }
    std::string Url(const std::string& name) const { return Base() + name; }
};

CServer& Server() {
    static CServer s;
    return s;
}

double CpuSeconds() {
    rusage r;
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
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

class FirstSink : public IDFlvReaderSink {
public:
    void OnInit(int result, unsigned short, unsigned short, unsigned short, unsigned short,
                unsigned int, const std::list<CDocumentInfo*>*, FlvSoundType,
                FlvVideoCodec) override {
        init = result;
        initAt = Clock::now();
    }
    void OnPackage(const std::list<CFlvData>& records) override {
        for (const CFlvData& r : records) {
            if (r.m_type == TagType(8) && !audio)
                audio = true, audioAt = Clock::now();
            if ((r.m_type == TAG_VIDEO_KEY || r.m_type == TAG_VIDEO_INTER) &&
                r.m_dwTimeStamp >= pictureFrom && !video)
                video = true, videoAt = Clock::now();
        }
    }
    void OnStop(unsigned int) override {}
    void OnDocIndex(const CDocumentPageInfo*, unsigned int) override {}
    int OnGetAudioQueueLen() override { return 0; }

    int init = -1;
    bool audio = false, video = false;
    uint32_t pictureFrom = 0;
    Clock::time_point initAt, audioAt, videoAt;
};

CHlsPlayer* Open(FirstSink& sink, const std::string& cache) {
    if (system(("rm -rf '" + cache + "' && mkdir -p '" + cache + "'").c_str()) != 0)
        abort();
    return new CHlsPlayer(&sink, {Server().Base()}, "record.xml", "hls/video.m3u8",
                          "hlsaudio/audio.m3u8", cache + "/", 300000, 0, 0, 0, "");
}

// Init (the playlist and the first segment streaming in) to the first records.
void BM_HlsStartToFirstRecords(benchmark::State& state) {
    CServer& s = Server();
    CThreadManager::Instance();
    double audioMs = 0, videoMs = 0, initMs = 0;
    for (auto _ : state) {
        FirstSink sink;
        CHlsPlayer* p = Open(sink, s.dir + "/cache");
        const auto t0 = Clock::now();
        p->Init(0, 0, 0);
        while (sink.init < 0) Beat();
        p->Start(0, 1, 0);
        while (!sink.audio || !sink.video) Beat();
        audioMs += Ms(t0, sink.audioAt);
        videoMs += Ms(t0, sink.videoAt);
        initMs += Ms(t0, sink.initAt);
        p->Stop();
        delete p;
    }
    mxbench::ReportApart(state, "init", initMs, audioMs, videoMs);
}

// The same playlist in libavformat: open, then read to the first packet of each stream.
void BM_LibavformatOpenToFirstPackets(benchmark::State& state) {
    CServer& s = Server();
    avformat_network_init();
    av_log_set_level(AV_LOG_QUIET);
    double audioMs = 0, videoMs = 0, openMs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        AVFormatContext* ctx = nullptr;
        if (avformat_open_input(&ctx, s.Url("hls/video.m3u8").c_str(), nullptr, nullptr) < 0)
            abort();
        avformat_find_stream_info(ctx, nullptr);
        openMs += Ms(t0, Clock::now());
        bool a = false, v = false;
        AVPacket* pkt = av_packet_alloc();
        while ((!a || !v) && av_read_frame(ctx, pkt) >= 0) {
            const auto type = ctx->streams[pkt->stream_index]->codecpar->codec_type;
            if (type == AVMEDIA_TYPE_AUDIO && !a)
                a = true, audioMs += Ms(t0, Clock::now());
            if (type == AVMEDIA_TYPE_VIDEO && !v)
                v = true, videoMs += Ms(t0, Clock::now());
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        avformat_close_input(&ctx);
    }
    mxbench::ReportApart(state, "open", openMs, audioMs, videoMs);
}

// Seek(30000) while playing: to the next picture at or past 30 s (segments 14 and 15 fetched).
void BM_HlsSeek30ToNextPicture(benchmark::State& state) {
    CServer& s = Server();
    CThreadManager::Instance();
    double ms = 0;
    for (auto _ : state) {
        FirstSink sink;
        CHlsPlayer* p = Open(sink, s.dir + "/cache");
        p->Init(0, 0, 0);
        while (sink.init < 0) Beat();
        p->Start(0, 1, 0);
        while (!sink.video) Beat();
        sink.video = false;
        sink.pictureFrom = 30000;
        const auto t0 = Clock::now();
        uint32_t real = 0;
        p->Skip(30000, real);
        while (!sink.video) Beat();
        ms += Ms(t0, sink.videoAt);
        p->Stop();
        delete p;
    }
    state.counters["seek_to_picture_ms"] = ms / state.iterations();
}

void BM_LibavformatSeek30ToNextPicture(benchmark::State& state) {
    CServer& s = Server();
    avformat_network_init();
    av_log_set_level(AV_LOG_QUIET);
    double ms = 0;
    for (auto _ : state) {
        AVFormatContext* ctx = nullptr;
        if (avformat_open_input(&ctx, s.Url("hls/video.m3u8").c_str(), nullptr, nullptr) < 0)
            abort();
        avformat_find_stream_info(ctx, nullptr);
        const auto t0 = Clock::now();
        avformat_seek_file(ctx, -1, INT64_MIN, 30 * int64_t(AV_TIME_BASE), INT64_MAX, 0);
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(ctx, pkt) >= 0) {
            const bool video =
                ctx->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            av_packet_unref(pkt);
            if (video)
                break;
        }
        ms += Ms(t0, Clock::now());
        av_packet_free(&pkt);
        avformat_close_input(&ctx);
    }
    state.counters["seek_to_picture_ms"] = ms / state.iterations();
}

// CPU of reading one stored 2 s segment into units, AAC split into frames.
void BM_HlsGetAllTagsPerSegment(benchmark::State& state) {
    CServer& s = Server();
    FirstSink sink;
    CHlsPlayer p(&sink, {s.Base()}, "record.xml", "hls/video.m3u8", "", s.rec + "/R4/", 300000, 0,
                 0, 0, "");
    uint32_t units = 0;
    const double c0 = CpuSeconds();
    for (auto _ : state) units = CHlsPlayerTestPeer::ReadSegment(p, "hls/5.ts");
    state.counters["cpu_ms_per_segment"] = (CpuSeconds() - c0) * 1000 / state.iterations();
    state.counters["units"] = units;
}

void BM_LibavformatDemuxSegment(benchmark::State& state) {
    CServer& s = Server();
    av_log_set_level(AV_LOG_QUIET);
    const std::string seg = s.rec + "/R4/hls/5.ts";
    uint32_t packets = 0;
    const double c0 = CpuSeconds();
    for (auto _ : state) {
        AVFormatContext* ctx = nullptr;
        // The format named and nothing probed or decoded, as our side knows it reads TS.
        if (avformat_open_input(&ctx, seg.c_str(), av_find_input_format("mpegts"), nullptr) < 0)
            abort();
        ctx->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
        packets = uint32_t(mxbench::ReadPackets(ctx));
    }
    state.counters["cpu_ms_per_segment"] = (CpuSeconds() - c0) * 1000 / state.iterations();
    state.counters["packets"] = packets;
}

int Quiet() {
    CLogWrapper::Instance()->SetLogLevel(0);
    return 0;
}
const int kQuiet = Quiet();

}  // namespace

BENCHMARK(BM_HlsStartToFirstRecords)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibavformatOpenToFirstPackets)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HlsSeek30ToNextPicture)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibavformatSeek30ToNextPicture)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HlsGetAllTagsPerSegment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibavformatDemuxSegment)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
