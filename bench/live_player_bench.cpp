// The RTMP live player through the exported functions, the host beating every 10 ms as an
// application does: Join to OnJoin(6) against the fake conference (prompt onJoinResult); Join to
// the first picture on a live nginx-rtmp stream (the 2 s wait of a server named by its address
// apart), beside libavformat and libavcodec opening the same stream and decoding its first
// picture, as `ffmpeg -i rtmp://... -frames:v 1 -f null -` does; the fake's send of a key frame
// to OnVideoData; and the host thread's CPU per heartbeat and per 40 ms at 1.5 Mb/s.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "api/offlineplayinstance.h"
#include "live/player/liveplayerwrapper.h"
#include "support/fixtures.h"
#include "support/httppeers.h"
#include "support/livehost.h"
#include "support/livepeers.h"
#include "support/peer.h"
#include "support/testhost.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBeatMs = 10;
constexpr int kVideoI420 = 3;
constexpr int kAudioType = 3;  // mono 48000 Hz

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double ThreadCpuMs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// 640x480 H.264 baseline at 1.5 Mb/s, one key frame a second, AAC 48 kHz mono, 30 s.
const std::string& Stream() {
    static const std::string flv = mxtest::MakeFixture(
        "bench_live_1500k.flv",
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x480:rate=25 -f lavfi "
        "-i sine=frequency=440:sample_rate=48000 -t 30 -c:v libx264 -preset veryfast -profile:v "
        "baseline -g 25 -b:v 1500k -maxrate 1500k -bufsize 3000k -pix_fmt yuv420p -c:a aac -ac 1 "
        "-f flv \"$OUT\"");
    return flv;
}

// The peers of one benchmark: the fake (its balancer always, its RTMP when no nginx), and
// optionally nginx-rtmp with ffmpeg publishing the stream into it in a loop.
struct CPeers {
    mxtest::CFakeConference fake;
    mxtest::CNginxRtmp nginx;
    mxtest::CPeerProcess publisher;
    std::string error;

    bool Start(bool withNginx, bool publish) {
        if (!mxtest::LivePeersAvailable(&error))
            return false;
        if (Stream().empty())
            return error = "ffmpeg could not make the stream", false;
        if (!fake.Start())
            return error = "the fake did not start", false;
        std::string server = fake.Host() + ":1935";  // waits for onJoinResult
        std::string url = fake.RtmpUrl("conf1");
        if (withNginx) {
            if (!nginx.Start())
                return error = "nginx did not start", false;
            server = nginx.Host();
            url = nginx.RtmpUrl("conf1");
        }
        fake.Control(
            "{\"cmd\":\"alb\",\"replies\":[],\"default\":{\"result\":\"succeeded\","
            "\"connectsvr\":\"" +
            server + "\"}}");
        if (publish) {
            publisher.Start({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-stream_loop",
                             "-1", "-i", Stream(), "-c", "copy", "-f", "flv", "-rtmp_playpath",
                             "1.flv", url});
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the headers are up
        }
        return true;
    }
};

// The times of one benchmark's iterations, reported as p50, p95 and max counters.
struct CSamples {
    std::vector<double> ms;
    void Add(double v) { ms.push_back(v); }
    void Report(benchmark::State& state) {
        if (ms.empty())
            return;
        std::sort(ms.begin(), ms.end());
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
        state.counters["max_ms"] = ms.back();
    }
};

// A pause of 0-1 s before a join, different each time: the looped stream's key frames come
// once a second, and joins spaced evenly would meet them at one phase only.
void PauseOffGop() {
    static int s_turn = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(++s_turn * 379 % 1000));
}

// One host of the bench: the player made and joined through the exported functions.
struct CJoined {
    mxtest::CLiveHost host;
    CLivePlayerWrapper* wrapper = nullptr;
    Clock::time_point joinedAt, firstPictureAt;

    explicit CJoined(const std::string& alb) {
        host.DrainInRealTime(48000, 1);
        host.m_onLine = [this](const std::string& l) {
            if (l.rfind("OnJoin 6", 0) == 0)
                joinedAt = Clock::now();
            if (l.rfind("OnVideoData", 0) == 0 && firstPictureAt == Clock::time_point())
                firstPictureAt = Clock::now();
        };
        wrapper = CreateRtmpPlayer(7, 8, "bench", alb, "", 0);
    }
    ~CJoined() {
        if (wrapper)
            DestroyRtmpPlayer(wrapper);
        mxtest::BeatUntil([] { return false; }, 100);  // the leave settles
    }
    int Join() { return wrapper->Join(&host, 0, "conf1", "", "", 0, IRtmpPlayer::RATE_NORMAL); }
};

struct CEnv {
    CEnv() {
        ClearOfflinePlayEnv();
        InitOfflinePlayEnv(0, kVideoI420, 0, kAudioType, 1);
    }
    ~CEnv() {
        ClearOfflinePlayEnv();
        LiveTimes() = CLiveTimes();
    }
};

void BM_JoinToJoined(benchmark::State& state) {
    CEnv env;
    CPeers peers;
    if (!peers.Start(false, false)) {
        state.SkipWithError(peers.error.c_str());
        return;
    }
    CSamples samples;
    for (auto _ : state) {
        CJoined j(peers.fake.AlbUrl());
        const Clock::time_point start = Clock::now();
        if (j.Join() != 0 ||
            !mxtest::BeatUntil([&] { return j.joinedAt != Clock::time_point(); }, 5000)) {
            state.SkipWithError("no OnJoin(6)");
            break;
        }
        samples.Add(Ms(j.joinedAt - start));
        state.SetIterationTime(Ms(j.joinedAt - start) / 1000);
    }
    samples.Report(state);
}
BENCHMARK(BM_JoinToJoined)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Join to the first picture on nginx's live stream. Arg: the numeric server's wait in ms (2000
// as shipped; 0 leaves the play request to the first picture).
void BM_JoinToFirstPicture(benchmark::State& state) {
    CEnv env;
    LiveTimes().m_joinWaitMs = uint32_t(state.range(0));
    CPeers peers;
    if (!peers.Start(true, true)) {
        state.SkipWithError(peers.error.c_str());
        return;
    }
    CSamples samples;
    for (auto _ : state) {
        state.PauseTiming();
        PauseOffGop();
        state.ResumeTiming();
        CJoined j(peers.fake.AlbUrl());
        const Clock::time_point start = Clock::now();
        if (j.Join() != 0 ||
            !mxtest::BeatUntil([&] { return j.firstPictureAt != Clock::time_point(); }, 8000)) {
            state.SkipWithError("no picture");
            break;
        }
        samples.Add(Ms(j.firstPictureAt - start));
        state.SetIterationTime(Ms(j.firstPictureAt - start) / 1000);
    }
    samples.Report(state);
}
BENCHMARK(BM_JoinToFirstPicture)
    ->Arg(0)
    ->Arg(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

// libavformat and libavcodec on the same stream: open (connect, handshake, play), then packets
// into the decoder until the first picture comes out.
void BM_FfmpegOpenToFirstPicture(benchmark::State& state) {
    CPeers peers;
    if (!peers.Start(true, true)) {
        state.SkipWithError(peers.error.c_str());
        return;
    }
    const std::string url = peers.nginx.RtmpUrl("conf1");
    CSamples samples;
    for (auto _ : state) {
        state.PauseTiming();
        PauseOffGop();
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        AVFormatContext* fmt = avformat_alloc_context();
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "rtmp_live", "live", 0);
        av_dict_set(&opts, "rtmp_playpath", "1.flv", 0);  // else ".flv" is stripped
        bool ok = avformat_open_input(&fmt, url.c_str(), nullptr, &opts) == 0;
        av_dict_free(&opts);
        ok = ok && avformat_find_stream_info(fmt, nullptr) >= 0;
        const int index =
            ok ? av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
        AVCodecContext* dec = nullptr;
        if (index >= 0) {
            const AVCodecParameters* par = fmt->streams[index]->codecpar;
            dec = avcodec_alloc_context3(avcodec_find_decoder(par->codec_id));
            avcodec_parameters_to_context(dec, par);
            ok = avcodec_open2(dec, nullptr, nullptr) == 0;
        }
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        bool got = false;
        while (ok && !got && av_read_frame(fmt, pkt) == 0) {
            if (pkt->stream_index == index && avcodec_send_packet(dec, pkt) == 0)
                got = avcodec_receive_frame(dec, frame) == 0;
            av_packet_unref(pkt);
        }
        const Clock::time_point end = Clock::now();
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
        if (!got) {
            state.SkipWithError("ffmpeg got no picture");
            break;
        }
        samples.Add(Ms(end - start));
        state.SetIterationTime(Ms(end - start) / 1000);
    }
    samples.Report(state);
}
BENCHMARK(BM_FfmpegOpenToFirstPicture)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

// The FLV tags of a file: (type, body).
std::vector<std::pair<int, std::string>> FlvTags(const std::string& bytes) {
    std::vector<std::pair<int, std::string>> tags;
    size_t at = 13;
    while (at + 11 <= bytes.size()) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
        const size_t len = size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
        if (at + 11 + len + 4 > bytes.size())
            break;
        tags.emplace_back(p[0], bytes.substr(at + 11, len));
        at += 11 + len + 4;
    }
    return tags;
}

std::string Hex(const std::string& b) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// The fake sends the stream's sequence header, then one key frame each iteration; the time from
// the send command to OnVideoData (the control round trip included): the wait for the player's
// 40 ms tick, the decode thread, and the heartbeat that hands the picture over.
void BM_FakeSendToOnVideoData(benchmark::State& state) {
    CEnv env;
    CPeers peers;
    if (!peers.Start(false, false)) {
        state.SkipWithError(peers.error.c_str());
        return;
    }
    std::string config, key;
    for (const auto& t : FlvTags(mxtest::ReadWholeFile(Stream()))) {
        if (t.first != 9 || t.second.size() < 2)
            continue;
        if (uint8_t(t.second[0]) == 0x17 && t.second[1] == 0 && config.empty())
            config = t.second;
        else if (uint8_t(t.second[0]) == 0x17 && t.second[1] == 1 && key.empty())
            key = t.second;
    }
    CJoined j(peers.fake.AlbUrl());
    if (config.empty() || key.empty() || j.Join() != 0 ||
        !mxtest::BeatUntil([&] { return j.joinedAt != Clock::time_point(); }, 5000)) {
        state.SkipWithError("no join or no key frame");
        return;
    }
    auto send = [&](const std::string& body, uint32_t ts) {
        return peers.fake.Send("[{\"kind\":\"video\",\"ts\":" + std::to_string(ts) + ",\"hex\":\"" +
                                   Hex(body) + "\"}]",
                               "\"players\"");
    };
    send(config, 0);
    std::vector<double> delays;
    uint32_t ts = 0;
    for (auto _ : state) {
        const size_t before = j.host.Count("OnVideoData");
        ts += 200;
        const Clock::time_point start = Clock::now();
        Clock::time_point got;
        send(key, ts);
        if (!mxtest::BeatUntil(
                [&] {
                    if (j.host.Count("OnVideoData") > before)
                        got = Clock::now();
                    return got != Clock::time_point();
                },
                3000)) {
            state.SkipWithError("no picture");
            break;
        }
        delays.push_back(Ms(got - start));
        state.SetIterationTime(Ms(got - start) / 1000);
        // A gap that moves the next send across the player's 40 ms tick, so the phase between
        // the two does not lock.
        mxtest::BeatUntil([] { return false; }, 100 + int(delays.size() * 7 % 40));
    }
    std::sort(delays.begin(), delays.end());
    if (!delays.empty()) {
        state.counters["p50_ms"] = delays[delays.size() / 2];
        state.counters["p95_ms"] = delays[delays.size() * 95 / 100];
    }
}
BENCHMARK(BM_FakeSendToOnVideoData)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// The host thread's CPU while the stream plays through the fake at 1.5 Mb/s: per heartbeat
// (median, p95) and per 40 ms of play, the player's tick among them. The decode thread is not
// the host's.
void BM_HostCpuAt1500k(benchmark::State& state) {
    CEnv env;
    CPeers peers;
    if (!peers.Start(false, true)) {
        state.SkipWithError(peers.error.c_str());
        return;
    }
    for (auto _ : state) {
        CJoined j(peers.fake.AlbUrl());
        if (j.Join() != 0 ||
            !mxtest::BeatUntil([&] { return j.host.Count("OnVideoData") > 25; }, 8000)) {
            state.SkipWithError("no pictures");
            break;
        }
        std::vector<double> beats;
        const Clock::time_point start = Clock::now();
        double total = 0;
        while (Clock::now() - start < std::chrono::seconds(5)) {
            const Clock::time_point beat = Clock::now();
            const double cpu0 = ThreadCpuMs();
            OPHeartBeat();
            const double spent = ThreadCpuMs() - cpu0;
            beats.push_back(spent);
            total += spent;
            std::this_thread::sleep_until(beat + std::chrono::milliseconds(kBeatMs));
        }
        const double elapsed = Ms(Clock::now() - start);
        std::sort(beats.begin(), beats.end());
        state.SetIterationTime(elapsed / 1000);
        state.counters["beat_p50_ms"] = beats[beats.size() / 2];
        state.counters["beat_p95_ms"] = beats[beats.size() * 95 / 100];
        state.counters["per_40ms_ms"] = total / (elapsed / 40);
        state.counters["pictures_per_s"] = double(j.host.Count("OnVideoData")) / (elapsed / 1000);
    }
}
BENCHMARK(BM_HostCpuAt1500k)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    mxtest::PumpUntil([] { return true; });  // the thread model on this thread, as a host has it
    avformat_network_init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
