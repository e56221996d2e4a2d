// The HTTP-FLV live player against the tests' fake conference and nginx on loopback: Join to
// OnJoin(6), Join to the first picture beside the RTMP player of the same wrapper and beside
// libavformat/libavcodec opening the same segment over HTTP and decoding its first frame
// in-process, the host thread's CPU per 40 ms play tick,
// and the delay of the pictures behind an ffmpeg publisher writing 2-second segments in real
// time.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "../tests/fuzz/live_null_sink.h"
#include "base/util/util.h"
#include "live/http/httpplayer.h"
#include "live/player/liveplayerwrapper.h"
#include "support/fixtures.h"
#include "support/httppeers.h"
#include "support/livepeers.h"
#include "support/peer.h"
#include "support/testhost.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time is read for the calling thread only, so work done on other threads never enters the
// figure. Two readings can be subtracted only when both were taken on the same thread.
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Builds in two steps: a 4-second FLV, then that file cut into 2-second pieces without
// re-encoding. Returns the folder of the pieces, or an empty string as soon as the first step
// fails; the caller has to check for it.
std::string Segments() {
    // The key frame distance matters here: 20 frames at 20 frames per second puts a key frame at
    // least every second, and a stream copy can only cut at key frames, so a cut at 2 seconds is
    // possible. The delay and RTMP benchmarks open this same file by its name under FixtureDir(),
    // so the name must stay in step with theirs.
    const std::string flv = mxtest::MakeFixture(
        "rtmpplayer_main.flv",
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=20 -f "
        "lavfi -i sine=frequency=440:sample_rate=48000 -t 4 -c:v libx264 -profile:v baseline "
        "-g 20 -pix_fmt yuv420p -c:a aac -ac 1 -f flv \"$OUT\"");
    if (flv.empty())
        return "";
    return mxtest::MakeFixture(
        "httpflv_segments",
        "mkdir -p \"$OUT\" && ffmpeg -hide_banner -loglevel error -i '" + flv +
            "' -c copy -f segment -segment_format flv -segment_time 2 -segment_list_type csv "
            "-segment_list \"$OUT/list.csv\" \"$OUT/seg%d.flv\"");
}

// Records when the player reports its events and stands in for a sound device that plays at real
// speed. The benchmarks poll these fields as the conditions of their PumpUntil calls. Each
// iteration creates its own sink before the wrapper, so the sink outlives the wrapper that was
// given its address.
struct CSink : public CNullSink {
    // Zero means no join result yet; the waits end on any other code, so the code itself has to be
    // checked afterwards.
    int joined = 0;
    int stopped = 0;
    // Parallel vectors: entry i of both belongs to the same picture, its media timestamp in one
    // and its arrival tick in the other.
    std::vector<uint32_t> pictureTs, pictureTick;
    // Tick at which the audio received so far would have finished playing.
    uint32_t playedUntil = 0;
    Clock::time_point joinedAt;
    void OnJoin(int code, const std::string&) override {
        joined = code;
        joinedAt = Clock::now();
    }
    void OnAudioData(uint32_t, const uint8_t*, uint32_t len, uint16_t) override {
        const uint32_t now = get_tick_count();
        // 48000 samples of 2 bytes are 96 bytes per millisecond, so 1920 bytes add 20 ms. The
        // maximum restarts the clock after a gap: with playedUntil at 1000 and now at 1200, those
        // 20 ms end at 1220, not at 1020.
        playedUntil = std::max(playedUntil, now) + len / 96;  // 48 kHz mono 16-bit
    }
    int GetAppAudioLen() override {
        const uint32_t now = get_tick_count();
        // Converts the audio still to be played into whole blocks of 21 ms: 210 ms left gives 10,
        // less than 21 ms gives 0. The comparison comes first because the subtraction is unsigned
        // and would wrap once playback has caught up.
        return playedUntil > now ? int((playedUntil - now) / 21) : 0;
    }
    void OnVideoData(uint32_t ts, const uint8_t*, uint32_t, uint32_t, uint32_t, int) override {
        pictureTs.push_back(ts);
        pictureTick.push_back(get_tick_count());
    }
    void OnStopped(int) override { ++stopped; }
};

// The peers, started once for the whole program.
struct CPeers {
    mxtest::CFakeConference fake;
    mxtest::CLiveWeb web;
    std::string dir;  // the stream folder
    // Empty when the setup succeeded. Otherwise it holds the reason, and each benchmark skips
    // itself with that text before touching the peers.
    std::string error;

    CPeers() {
        if (!mxtest::LivePeersAvailable(&error))
            return;
        mxtest::PumpUntil([] { return true; });
        const std::string segs = Segments();
        // The order counts: the web server is started with the fake's host, so the fake must be up
        // first, and the short circuit stops at the first failure.
        if (segs.empty() || !fake.Start() || !web.Start(fake.Host(), 8081)) {
            error = "peers did not start";
            return;
        }
        fake.Control("{\"cmd\":\"ws_listen\"}");
        dir = web.Root() + "/live/conf1/";
        mxtest::RunShell("mkdir -p '" + dir + "' && cp '" + segs + "'/seg*.flv '" + dir + "'");
        // The default reply sends players to nginx with forcehttp set. It stays in force until
        // replaced; the RTMP benchmark replaces it and has to put it back.
        fake.Control(
            "{\"cmd\":\"alb\",\"replies\":[],\"default\":{\"result\":\"succeeded\","
            "\"connectsvr\":\"" +
            web.Server() + "\",\"forcehttp\":\"true\"}}");
    }
    // The segments announced right behind the join result (or nothing).
    void Announce(bool on) {
        // The text is embedded in a JSON string, so its quotes need a backslash that survives the
        // C++ literal: three backslashes and a quote in the source become one backslash and a
        // quote in the message.
        const std::string recs =
            "<module name=\\\"recordfiles\\\"><recordfiles url=\\\"\\\"><record "
            "name=\\\"seg0.flv\\\" duration=\\\"2000\\\" status=\\\"\\\" filesize=\\\"0\\\"/>"
            "<record name=\\\"seg1.flv\\\" duration=\\\"2000\\\" status=\\\"close\\\" "
            "filesize=\\\"0\\\"/></recordfiles></module>";
        fake.Set(on ? "\"ws_after_join\": [\"" + recs + "\"]" : "\"ws_after_join\": []");
    }
};

CPeers& Peers() {
    static CPeers* peers = new CPeers();  // lives as long as the program
    return *peers;
}

std::unique_ptr<CLivePlayerWrapper> Wrapper(CPeers& p) {
    return std::make_unique<CLivePlayerWrapper>(7, 8, "bench", p.fake.AlbUrl(), 3, 3, 0, "", 0, 1);
}

// Leaves, destroys the wrapper while its sink still exists, then pumps for 50 ms with a condition
// that never holds, so that leftover work is handled before the next iteration. The caller's
// pointer is null afterwards.
void Finish(std::unique_ptr<CLivePlayerWrapper>& w) {
    w->Leave(0);
    w.reset();
    mxtest::PumpUntil([] { return false; }, 50);
}

void BM_HttpJoinToJoined(benchmark::State& state) {
    CPeers& p = Peers();
    if (!p.error.empty()) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    p.Announce(false);
    for (auto _ : state) {
        CSink sink;
        auto w = Wrapper(p);
        // The clock starts after the wrapper is built and is read again before Finish, so neither
        // construction nor teardown is part of the result.
        const auto t0 = Clock::now();
        w->Join(&sink, 0, "conf1", "", "", 0, IRtmpPlayer::RATE_NORMAL);
        mxtest::PumpUntil([&] { return sink.joined != 0; }, 10000);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (sink.joined != 6)
            state.SkipWithError("no join");
        Finish(w);
    }
}

void BM_HttpJoinToFirstPicture(benchmark::State& state) {
    CPeers& p = Peers();
    if (!p.error.empty()) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    p.Announce(true);
    double joinMs = 0, afterJoinMs = 0;
    for (auto _ : state) {
        CSink sink;
        auto w = Wrapper(p);
        const auto t0 = Clock::now();
        w->Join(&sink, 0, "conf1", "", "", 0, IRtmpPlayer::RATE_NORMAL);
        mxtest::PumpUntil([&] { return !sink.pictureTs.empty(); }, 10000);
        const auto t1 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        if (sink.pictureTs.empty())
            state.SkipWithError("no picture");
        // Splits the iteration at the moment OnJoin ran: joined after 30 ms and a picture after 80
        // ms adds 30 to one sum and 50 to the other. Both are divided by the iteration count after
        // the loop.
        joinMs += std::chrono::duration<double, std::milli>(sink.joinedAt - t0).count();
        afterJoinMs += std::chrono::duration<double, std::milli>(t1 - sink.joinedAt).count();
        Finish(w);
    }
    // The join has no step in the peer's run: the part after it is what compares with the peer.
    state.counters["join_ms"] = joinMs / double(state.iterations());
    state.counters["join_to_picture_ms"] = afterJoinMs / double(state.iterations());
    // The setting lives in the shared fake, and later benchmarks that do not set it themselves
    // rely on it being off.
    p.Announce(false);
}

// The outside counterpart: libavformat's HTTP client and FLV demuxer, libavcodec's H.264
// decoder, opening seg0.flv on the same nginx and decoding until the first frame.
void BM_LibavHttpFirstPicture(benchmark::State& state) {
    CPeers& p = Peers();
    if (!p.error.empty()) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    const std::string url = "http://" + p.web.Server() + "/live/conf1/seg0.flv";
    avformat_network_init();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        AVFormatContext* fmt = nullptr;
        bool got = false;
        // When opening fails, libavformat leaves fmt null, and avformat_close_input accepts that,
        // so success and failure share the cleanup below.
        if (avformat_open_input(&fmt, url.c_str(), nullptr, nullptr) == 0 &&
            avformat_find_stream_info(fmt, nullptr) >= 0) {
            const int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
            const AVCodec* codec =
                vi >= 0 ? avcodec_find_decoder(fmt->streams[vi]->codecpar->codec_id) : nullptr;
            AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
            if (ctx && avcodec_parameters_to_context(ctx, fmt->streams[vi]->codecpar) >= 0 &&
                avcodec_open2(ctx, codec, nullptr) == 0) {
                AVPacket* pkt = av_packet_alloc();
                AVFrame* frame = av_frame_alloc();
                // A decoder may need more than one packet before it returns a frame; a receive
                // that yields nothing just moves on to the next packet. Each packet is
                // unreferenced before the next read.
                while (!got && av_read_frame(fmt, pkt) >= 0) {
                    if (pkt->stream_index == vi && avcodec_send_packet(ctx, pkt) == 0)
                        got = avcodec_receive_frame(ctx, frame) == 0;
                    av_packet_unref(pkt);
                }
                // A null packet starts draining, which brings out a frame the decoder was still
                // holding when the file ended.
                if (!got && avcodec_send_packet(ctx, nullptr) == 0)
                    got = avcodec_receive_frame(ctx, frame) == 0;
                av_frame_free(&frame);
                av_packet_free(&pkt);
            }
            avcodec_free_context(&ctx);
        }
        avformat_close_input(&fmt);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (!got)
            state.SkipWithError("libav decoded nothing");
    }
}

// The two segments played out: the host thread's CPU per 40 ms tick, less the pump's own beat
// measured alone.
void BM_HttpHostCpuPerTick(benchmark::State& state) {
    CPeers& p = Peers();
    if (!p.error.empty()) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    // Cost of pumping with nothing to play: 20 ms of CPU over 1000 ms gives 0.02 per millisecond.
    // It must be measured before a player exists.
    const double idle0 = ThreadCpuMs();
    const uint32_t idleStart = get_tick_count();
    mxtest::PumpUntil([] { return false; }, 1000);
    const double idlePerMs = (ThreadCpuMs() - idle0) / double(get_tick_count() - idleStart);
    p.Announce(true);
    double perTick = 0;
    for (auto _ : state) {
        CSink sink;
        auto w = Wrapper(p);
        w->Join(&sink, 0, "conf1", "", "", 0, IRtmpPlayer::RATE_NORMAL);
        mxtest::PumpUntil([&] { return !sink.pictureTs.empty(); }, 10000);
        // Counting starts at the first picture, which keeps the join and the opening of the stream
        // out of the figure.
        const double cpu0 = ThreadCpuMs();
        const uint32_t start = get_tick_count();
        mxtest::PumpUntil([&] { return sink.stopped != 0; }, 15000);
        const uint32_t elapsed = get_tick_count() - start;
        // With 280 ms of CPU over 4000 ms and an idle cost of 0.02, 80 ms are taken off and the
        // remaining 200 ms are spread over 100 ticks: 2 ms per tick. The value is overwritten, not
        // summed, which fits the single iteration registered below.
        perTick = (ThreadCpuMs() - cpu0 - idlePerMs * elapsed) / (elapsed / 40.0);
        Finish(w);
    }
    p.Announce(false);
    state.counters["host_cpu_ms_per_40ms_tick"] = perTick;
}

// ffmpeg writes the fixture as 2-second segments in real time (-re) into nginx's folder, the
// fake announces each when ffmpeg lists it: each picture's arrival behind the moment its media
// time was published (ffmpeg's start taken as media time 0; its process start is counted).
void BM_HttpDelayBehindPublisher(benchmark::State& state) {
    CPeers& p = Peers();
    if (!p.error.empty()) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    std::vector<double> delays;
    for (auto _ : state) {
        const std::string dir = p.web.Root() + "/live/live2/";
        // Starts from an empty folder, so that a list.csv or segments left by an earlier run
        // cannot be announced as new.
        mxtest::RunShell("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
        CSink sink;
        auto w = Wrapper(p);
        w->Join(&sink, 0, "live2", "", "", 0, IRtmpPlayer::RATE_NORMAL);
        mxtest::PumpUntil([&] { return sink.joined != 0; }, 10000);
        // Given before ffmpeg starts, so the fake is already watching the list when the first
        // segment is entered.
        p.fake.Control("{\"cmd\":\"ws_segments\",\"csv\":\"" + dir + "list.csv\",\"dir\":\"" + dir +
                       "\",\"url\":\"\",\"poll_ms\":10}");
        mxtest::CPeerProcess ffmpeg;
        const uint32_t t0 = get_tick_count();
        ffmpeg.Start({"ffmpeg",
                      "-nostdin",
                      "-hide_banner",
                      "-loglevel",
                      "error",
                      "-re",
                      "-i",
                      mxtest::FixtureDir() + "/rtmpplayer_main.flv",
                      "-c",
                      "copy",
                      "-f",
                      "segment",
                      "-segment_format",
                      "flv",
                      "-segment_time",
                      "2",
                      "-segment_list_type",
                      "csv",
                      "-segment_list",
                      dir + "list.csv",
                      dir + "seg%d.flv"},
                     dir + "ffmpeg.log");
        // Polls for the exit without blocking, so the host loop keeps running and the player goes
        // on working while ffmpeg writes.
        mxtest::PumpUntil([&] { return ffmpeg.WaitExit(0) >= 0; }, 15000);
        p.fake.Control("{\"cmd\":\"ws_segments_end\"}");
        mxtest::PumpUntil([&] { return sink.stopped != 0; }, 10000);
        // A picture with timestamp 500 that arrives 2600 ms after t0 is 2100 ms behind. As a
        // segment is announced only once it is listed, its first pictures carry the segment's
        // whole length in their delay.
        for (size_t i = 0; i < sink.pictureTs.size(); ++i)
            delays.push_back(double(sink.pictureTick[i] - t0) - double(sink.pictureTs[i]));
        Finish(w);
    }
    std::sort(delays.begin(), delays.end());
    if (delays.empty()) {
        state.SkipWithError("no pictures");
        return;
    }
    // Needs the sorted vector: with 80 pictures this takes index 40, the upper of the two middle
    // values.
    state.counters["delay_p50_ms"] = delays[delays.size() / 2];
    state.counters["delay_min_ms"] = delays.front();
    state.counters["delay_max_ms"] = delays.back();
    state.counters["pictures"] = double(delays.size());
}

// The RTMP player of the same wrapper beside it: the fixture published in a loop (-re) through
// the fake's RTMP relay, Join to the first picture (the relay starts each player at the next key
// frame, one second apart).
void BM_RtmpJoinToFirstPicture(benchmark::State& state) {
    CPeers& p = Peers();
    if (!p.error.empty()) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    // Same kind of reply as in the setup, but naming the fake's RTMP port and without forcehttp,
    // so the same Join call leads to the RTMP player.
    p.fake.Control(
        "{\"cmd\":\"alb\",\"replies\":[],\"default\":{\"result\":\"succeeded\","
        "\"connectsvr\":\"" +
        p.fake.Host() + ":1935\"}}");
    mxtest::CPeerProcess ffmpeg;
    ffmpeg.Start({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-stream_loop",
                  "-1", "-i", mxtest::FixtureDir() + "/rtmpplayer_main.flv", "-c", "copy", "-f",
                  "flv", "-rtmp_playpath", "1.flv", p.fake.RtmpUrl("conf1")},
                 p.dir + "ffmpeg-rtmp.log");
    mxtest::PumpUntil([] { return false; }, 1500);  // the publisher is on
    for (auto _ : state) {
        CSink sink;
        auto w = Wrapper(p);
        const auto t0 = Clock::now();
        w->Join(&sink, 0, "conf1", "", "", 0, IRtmpPlayer::RATE_NORMAL);
        mxtest::PumpUntil([&] { return !sink.pictureTs.empty(); }, 10000);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (sink.pictureTs.empty())
            state.SkipWithError("no picture");
        Finish(w);
    }
    // The publisher loops endlessly and does not exit by itself. After it the HTTP reply is
    // restored, because HTTP benchmarks registered later run against the same fake.
    ffmpeg.Stop();
    p.fake.Control(
        "{\"cmd\":\"alb\",\"replies\":[],\"default\":{\"result\":\"succeeded\","
        "\"connectsvr\":\"" +
        p.web.Server() + "\",\"forcehttp\":\"true\"}}");
}

}  // namespace

// UseManualTime makes the library report what SetIterationTime was given; without it the reported
// time would include wrapper construction and Finish.
BENCHMARK(BM_HttpJoinToJoined)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpJoinToFirstPicture)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtmpJoinToFirstPicture)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibavHttpFirstPicture)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
// No manual time here or in the next one: their results are the counters, and the reported time is
// just the length of the run.
BENCHMARK(BM_HttpHostCpuPerTick)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HttpDelayBehindPublisher)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
