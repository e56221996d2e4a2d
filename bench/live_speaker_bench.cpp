// The speaker: encode cost of one 60 ms Speex block and of one camera picture (320x240, 640x480)
// through the speaker's encoders beside libavcodec's libspeex and libx264 on the same input and
// settings (thread CPU), and mouth-to-ear delay from speaker A through the fake conference to
// speaker B's OnMixedAudio, with B's host draining its queue in real time (0 to 3 blocks held).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "base/util/util.h"
#include "live/speaker/rtmppublish.h"
#include "media/codec/audioencoder.h"
#include "media/codec/colorzoom.h"
#include "media/codec/h264encoder.h"
#include "support/fixtures.h"
#include "support/httppeers.h"
#include "support/livepeers.h"
#include "support/testhost.h"

namespace {

constexpr uint32_t kBlock = 1920;  // 60 ms of 16 kHz mono PCM

// Samples are stored low byte first, two bytes each, so the string can be passed as 16-bit PCM: a
// sample of -2 becomes FE FF. The peak of 8000 stays well inside the int16_t range.
std::string Tone(double freq, size_t samples) {
    std::string out(samples * 2, '\0');
    for (size_t i = 0; i < samples; ++i) {
        const auto v = int16_t(8000 * std::sin(2 * M_PI * freq * double(i) / 16000));
        out[2 * i] = char(v & 0xFF);
        out[2 * i + 1] = char((v >> 8) & 0xFF);
    }
    return out;
}

// Raw I420 pictures of testsrc2, made once by ffmpeg.
const std::string& Pictures(int w, int h) {
    // Each size is read once and kept for the whole run. Width 320 selects one string and every
    // other width shares the second, so a third size would get the pictures of whichever size
    // filled it first.
    static std::string small, large;
    std::string& out = w == 320 ? small : large;
    if (out.empty()) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        out = mxtest::ReadWholeFile(mxtest::MakeFixture(
            "bench_i420_" + size + ".yuv",
            "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=" + size +
                ":rate=15 -frames:v 60 -pix_fmt yuv420p -f rawvideo \"$OUT\""));
    }
    return out;
}

// The tone and the encoder are set up ahead of the loop, so the timing covers EncodeFrame and a
// little bookkeeping. One encoder serves all iterations and carries its state from block to block,
// as in a running stream.
void BM_SpeakerSpeexBlock(benchmark::State& state) {
    const std::string pcm = Tone(440, 16000);
    AudioEncoder* enc = CreateAudioEncode(0, 16000);
    size_t pos = 0;
    int64_t packets = 0, bytes = 0;
    for (auto _ : state) {
        uint8_t* out = nullptr;
        uint32_t outLen = 0;
        enc->EncodeFrame(reinterpret_cast<const uint8_t*>(pcm.data()) + pos, kBlock, out, outLen);
        benchmark::DoNotOptimize(out);
        ++packets;
        bytes += outLen;
        // The wrap keeps a whole block readable at pos. With 32000 bytes of tone the modulus is
        // 30080, so 28800 is followed by 30720 % 30080 = 640. Every position is a multiple of 640
        // bytes, so a sample is not split.
        pos = (pos + kBlock) % (pcm.size() - kBlock);
    }
    state.counters["bytes_per_packet"] = double(bytes) / double(packets);
    DestroyAudioEncode(enc);
}

// libavcodec's libspeex wrapper, wideband at the speaker's quality and complexity, three frames
// a packet: one packet per 60 ms block (fed as its three 20 ms frames), as the speaker sends.
void BM_LibavcodecSpeexBlock(benchmark::State& state) {
    const std::string pcm = Tone(440, 16000);
    const AVCodec* codec = avcodec_find_encoder_by_name("libspeex");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 16000;
    ctx->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    ctx->compression_level = 6;
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    // With the QSCALE flag set, quality is read from global_quality in lambda units, so the Speex
    // quality of 9 has to be multiplied by FF_QP2LAMBDA.
    ctx->global_quality = 9 * FF_QP2LAMBDA;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "frames_per_packet", "3", 0);
    // The context can be allocated without a codec, so a build lacking libspeex is caught here and
    // ends as a skipped benchmark.
    const int opened = codec ? avcodec_open2(ctx, codec, &opts) : -1;
    av_dict_free(&opts);
    if (opened < 0) {
        state.SkipWithError("no libspeex encoder");
        return;
    }
    AVFrame* frame = av_frame_alloc();
    frame->nb_samples = ctx->frame_size;  // one 20 ms frame; a packet holds three
    frame->format = ctx->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
    av_frame_get_buffer(frame, 0);
    AVPacket* pkt = av_packet_alloc();
    size_t pos = 0;
    int64_t packets = 0, bytes = 0;
    for (auto _ : state) {
        // At 320 samples a frame the offsets are 0, 640 and 1280, which covers the 1920 bytes of
        // the block exactly.
        for (uint32_t off = 0; off < kBlock; off += uint32_t(ctx->frame_size) * 2) {
            // The encoder may still hold a reference to the buffer of the previous send. This call
            // gives the frame its own buffer in that case, so the memcpy below can't alter queued
            // input.
            av_frame_make_writable(frame);
            memcpy(frame->data[0], pcm.data() + pos + off, size_t(ctx->frame_size) * 2);
            if (avcodec_send_frame(ctx, frame) < 0) {
                state.SkipWithError("libspeex refused the block");
                break;
            }
        }
        // Packets are counted as they come out, not per block, because the encoder gathers several
        // frames before it emits one. The loop ends when it asks for more input.
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            ++packets;
            bytes += pkt->size;
            av_packet_unref(pkt);
        }
        pos = (pos + kBlock) % (pcm.size() - kBlock);
    }
    state.counters["bytes_per_packet"] = packets ? double(bytes) / double(packets) : 0;
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}

// The arguments are width and height. The pictures are fetched before the loop, so neither ffmpeg
// nor the file read is timed.
void BM_SpeakerH264Picture(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const std::string& pics = Pictures(w, h);
    // I420 holds a full luma plane and two quarter-size chroma planes: 320x240 gives 76800 + 2 *
    // 19200 = 115200 bytes.
    const size_t bytes = size_t(w) * h * 3 / 2;
    IUniVideoEnecoder* enc = CreateUniH264Enecode();
    enc->Init(w, h, 15, UCPIX_I420, 0);
    size_t n = 0;
    for (auto _ : state) {
        uint8_t* out = nullptr;
        uint32_t outLen = 0;
        uint32_t tag = 0;
        // The 60 pictures are played in a circle, so the step from picture 59 back to 0 is a jump
        // in content. The modulus must match the frame count given to ffmpeg in Pictures.
        enc->EncodeFrame(reinterpret_cast<const uint8_t*>(pics.data()) + (n++ % 60) * bytes,
                         uint32_t(bytes), w, h, out, outLen, tag);
        benchmark::DoNotOptimize(out);
    }
    DestroyUniH264Enecode(enc);
}

// libx264 through libavcodec with the speaker encoder's settings: baseline, constant QP 31,
// one reference, no B-frames, diamond search, one thread, no look-ahead.
void BM_LibavcodecX264Picture(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const std::string& pics = Pictures(w, h);
    const size_t bytes = size_t(w) * h * 3 / 2;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = w;
    ctx->height = h;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 15};
    ctx->gop_size = 300;
    ctx->max_b_frames = 0;
    // The benchmark's CPU time is that of the thread running the loop, so work handed to encoder
    // threads would be missing from the figure.
    ctx->thread_count = 1;
    av_opt_set(ctx->priv_data, "profile", "baseline", 0);
    av_opt_set(ctx->priv_data, "x264-params", "qp=31:ref=1:me=dia:rc-lookahead=0:sync-lookahead=0",
               0);
    if (!codec || avcodec_open2(ctx, codec, nullptr) < 0) {
        state.SkipWithError("no libx264 encoder");
        return;
    }
    AVFrame* frame = av_frame_alloc();
    frame->width = w;
    frame->height = h;
    frame->format = ctx->pix_fmt;
    av_frame_get_buffer(frame, 0);
    AVPacket* pkt = av_packet_alloc();
    int64_t n = 0;
    for (auto _ : state) {
        const uint8_t* src = reinterpret_cast<const uint8_t*>(pics.data()) + (n % 60) * bytes;
        av_frame_make_writable(frame);
        // Rows are copied one by one because linesize may be wider than the picture, while the
        // source rows are packed.
        for (int y = 0; y < h; ++y) memcpy(frame->data[0] + y * frame->linesize[0], src + y * w, w);
        // The chroma planes follow the luma in the source. At 320x240, plane 1 starts at 76800 and
        // plane 2 at 76800 + 160 * 120 = 96000.
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < h / 2; ++y)
                memcpy(frame->data[p] + y * frame->linesize[p],
                       src + w * h + (p - 1) * (w / 2) * (h / 2) + y * (w / 2), w / 2);
        // Timestamps count pictures in units of time_base (1/15 s) and go on rising when the
        // picture index wraps, as the encoder needs increasing values.
        frame->pts = n++;
        avcodec_send_frame(ctx, frame);
        while (avcodec_receive_packet(ctx, pkt) == 0) av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}

// The clock stands still while the thread sleeps, so waiting in the pump adds nothing. Just the
// difference between two readings on the same thread has a meaning.
double ThreadCpuMs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// B's host: a queue drained in real time, 60 ms a block; each block's arrival time noted.
struct CDrainingHost : IMxRtmpPublishSink {
    std::vector<uint32_t> arrivals;
    uint32_t playedUntil = 0;  // tick when the queue runs dry
    int init = -1;
    void OnPublishInit(int code, uint8_t) override { init = code; }
    void OnPublishLeave(int) override {}
    void OnMixedAudio(const uint8_t*, uint32_t, uint32_t) override {
        const uint32_t now = get_tick_count();
        arrivals.push_back(now);
        // A block starts when the queue runs dry, or at once if it is empty. Arrivals at 1000 and
        // 1010 move the end to 1060 and then to 1120.
        playedUntil = std::max(playedUntil, now) + 60;
    }
    int GetAppAudioLen() override {
        const uint32_t now = get_tick_count();
        // Rounded up, so a partly played block still counts: with the end at 1120, tick 1010 gives
        // (110 + 59) / 60 = 2. Comparing first keeps the unsigned subtraction from wrapping once
        // the queue is dry.
        return playedUntil > now ? int((playedUntil - now + 59) / 60) : 0;
    }
};

// Both speakers, their hosts and the pump run on this thread. Blocks go out by the clock, so the
// useful results are the counters computed at the end, not the time per iteration.
void BM_MouthToEarThroughFake(benchmark::State& state) {
    std::string why;
    if (!mxtest::LivePeersAvailable(&why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    mxtest::PumpUntil([] { return true; });
    mxtest::CFakeConference fake;
    if (!fake.Start()) {
        state.SkipWithError("fake conference did not start");
        return;
    }
    constexpr int kBlocks = 100;  // 6 s of speech
    const std::string pcm = Tone(440, kBlock / 2 * kBlocks);
    std::vector<double> delays;
    double cpuPerTick = 0;
    // The pump's own beat loop, measured alone, is taken off the host thread's figure.
    const double idle0 = ThreadCpuMs();
    const uint32_t idleStart = get_tick_count();
    // The condition is never true, so the pump runs for its full 2000 ms. The result is CPU time
    // per millisecond of wall time, to be scaled by the length of the real run.
    mxtest::PumpUntil([] { return false; }, 2000);
    const double idlePerMs = (ThreadCpuMs() - idle0) / double(get_tick_count() - idleStart);
    for (auto _ : state) {
        // The hosts are declared before the publishers, so they are destroyed after them and the
        // sink pointers given to Start stay valid.
        CDrainingHost hostA, hostB;
        CRtmpPublish a(fake.AlbUrl(), "", 1, 11, "a", 0, "", "", "", 0, 0, 0, 3);
        CRtmpPublish b(fake.AlbUrl(), "", 1, 12, "b", 0, "", "", "", 0, 0, 0, 3);
        a.Start(&hostA, 1);
        b.Start(&hostB, 1);
        // Sending starts after both sides have reported code 6, so joining is left out of the
        // delays and the CPU figure.
        mxtest::PumpUntil([&] { return hostA.init == 6 && hostB.init == 6; }, 10000);
        std::vector<uint32_t> sent;
        const uint32_t start = get_tick_count();
        const double cpu0 = ThreadCpuMs();
        mxtest::PumpUntil(
            [&] {
                // Block k is due k * 60 ms after start. The inner loop catches up after a late
                // beat: if the first check comes at 130 ms, blocks 0, 1 and 2 go out together. The
                // tick is noted before SendAudio, so encoding is part of the delay.
                while (sent.size() < kBlocks && get_tick_count() - start >= sent.size() * 60) {
                    sent.push_back(get_tick_count());
                    a.SendAudio(
                        reinterpret_cast<const uint8_t*>(pcm.data()) + (sent.size() - 1) * kBlock,
                        kBlock);
                }
                return hostB.arrivals.size() >= kBlocks;
            },
            kBlocks * 60 + 5000);
        const uint32_t elapsed = get_tick_count() - start;
        // Two speakers share the thread: half of it is one speaker's.
        cpuPerTick = (ThreadCpuMs() - cpu0 - idlePerMs * elapsed) / (elapsed / 40.0) / 2;
        // Arrivals are matched to sends by position, which relies on blocks coming in order with
        // none dropped. The shorter list sets the bound, so a run that timed out still gives
        // figures for what arrived.
        for (size_t i = 0; i < std::min(sent.size(), hostB.arrivals.size()); ++i)
            delays.push_back(double(hostB.arrivals[i] - sent[i]));
        a.Stop();
        b.Stop();
    }
    std::sort(delays.begin(), delays.end());
    if (delays.empty()) {
        state.SkipWithError("nothing arrived");
        return;
    }
    // Integer indexes into the sorted list: 100 delays give entries 50 and 95. Both stay below the
    // size for any non-empty list.
    state.counters["p50_ms"] = delays[delays.size() / 2];
    state.counters["p95_ms"] = delays[delays.size() * 95 / 100];
    state.counters["blocks"] = double(delays.size());
    state.counters["speaker_host_cpu_ms_per_40ms_tick"] = cpuPerTick;
}

}  // namespace

BENCHMARK(BM_SpeakerSpeexBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibavcodecSpeexBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpeakerH264Picture)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibavcodecX264Picture)
    ->Args({320, 240})
    ->Args({640, 480})
    ->Unit(benchmark::kMillisecond);
// One pass takes about six seconds of paced audio, so the count is fixed here instead of letting
// the library choose how often to repeat it.
BENCHMARK(BM_MouthToEarThroughFake)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
