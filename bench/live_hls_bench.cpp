// The HLS live player: one segment demultiplexed into its play units (the TS reader, the sort
// and the AAC split) beside libavformat reading the same bytes from memory; the host thread's
// CPU per 40 ms play tick; and a start from a live playlist served by nginx to the first
// picture beside libavformat's HLS demuxer opening the same playlist and decoding its first
// picture, both in this process.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "../tests/fuzz/live_null_sink.h"
#include "base/log/log.h"
#include "base/thread/threadmgr.h"
#include "base/util/util.h"
#include "benchnginx.h"
#include "live/hls/hlsliveplayer.h"

namespace {

constexpr int kPort = 28731;
constexpr size_t kIoBuffer = 65536;

// 640x360 at 25 frames/s with AAC, 2 s segments with a key frame each: the set once per run.
struct CSet {
    std::string dir;
    std::string segment;  // the bytes of segment 2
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
        nginx = mxbench::StartNginx(dir, kPort, "/hls/", dir + "/",
                                    "http://127.0.0.1:" + std::to_string(kPort) + "/hls/live.m3u8");
    }
    ~CSet() { mxbench::StopNginx(nginx, dir); }
    std::string Url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(kPort) + "/hls/" + name;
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

struct CMemory {
    const std::string* bytes;
    size_t pos = 0;
};

int ReadMemory(void* opaque, uint8_t* buf, int n) {
    auto* m = static_cast<CMemory*>(opaque);
    const size_t take = std::min(m->bytes->size() - m->pos, size_t(n));
    if (!take)
        return AVERROR_EOF;
    memcpy(buf, m->bytes->data() + m->pos, take);
    m->pos += take;
    return int(take);
}

// libavformat's MPEG-TS demuxer over the same bytes: every packet, without parsers.
void BM_LiveHlsDemuxLibavformat(benchmark::State& state) {
    const std::string& seg = Set().segment;
    size_t packets = 0;
    for (auto _ : state) {
        CMemory input{&seg};
        auto* ioBuffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
        AVIOContext* io =
            avio_alloc_context(ioBuffer, kIoBuffer, 0, &input, ReadMemory, nullptr, nullptr);
        AVFormatContext* fmt = avformat_alloc_context();
        fmt->pb = io;
        fmt->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN | AVFMT_FLAG_CUSTOM_IO;
        packets = 0;
        if (avformat_open_input(&fmt, nullptr, av_find_input_format("mpegts"), nullptr) == 0) {
            AVPacket* pkt = av_packet_alloc();
            while (av_read_frame(fmt, pkt) >= 0) {
                ++packets;
                av_packet_unref(pkt);
            }
            av_packet_free(&pkt);
            avformat_close_input(&fmt);
        } else {
            avformat_free_context(fmt);
        }
        av_freep(&io->buffer);
        avio_context_free(&io);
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

// libavformat's HLS demuxer on the same live playlist (it starts three segments from the end),
// its stream information read, then decoding until the first picture.
void BM_LiveHlsFirstPictureLibavformat(benchmark::State& state) {
    const std::string url = Set().Url("live.m3u8");
    for (auto _ : state) {
        AVFormatContext* fmt = nullptr;
        if (avformat_open_input(&fmt, url.c_str(), nullptr, nullptr) != 0) {
            state.SkipWithError("open failed");
            break;
        }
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
        if (!got) {
            state.SkipWithError("no picture");
            break;
        }
    }
}

}  // namespace

BENCHMARK(BM_LiveHlsDemux)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveHlsDemuxLibavformat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveHlsTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveHlsFirstPicture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LiveHlsFirstPictureLibavformat)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    CThreadManager::Instance();
    CLogWrapper::Instance()->SetLogLevel(0);
    av_log_set_level(AV_LOG_ERROR);
    avformat_network_init();
    Set();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
