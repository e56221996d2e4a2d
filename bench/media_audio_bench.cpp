// Audio alone, on the same frames: AAC through our FAAD2 wrapper beside libavcodec's AAC decoder
// (60 s of 44.1 kHz stereo ADTS frames made by ffmpeg, decoded at the stream's own rate, so no
// resampling on either side), and our resampler beside bare libswresample converting the same
// 16-bit stereo PCM from 44.1 to 48 kHz in the same 1024-sample steps.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "base/log/log.h"
#include "media/codec/audiodecoder.h"
#include "media/codec/audioresample.h"

namespace {

constexpr double kSeconds = 60.0;
constexpr int kStepSamples = 1024;  // one AAC frame's worth

// The ADTS frames of the fixture, each whole, made once per user.
const std::vector<std::string>& Frames() {
    static std::vector<std::string> frames;
    if (!frames.empty())
        return frames;
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir =
        std::string(tmp ? tmp : "/tmp") + "/morvex_audio_bench_" + std::to_string(getuid());
    ::mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/sine60.aac";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const std::string cmd =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 "
            "-f lavfi -i sine=frequency=660:sample_rate=44100 -filter_complex amerge -t 60 "
            "-c:a aac -b:a 128k -f adts '" +
            path + ".tmp' && mv '" + path + ".tmp' '" + path + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "ffmpeg failed\n");
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string all = s.str();
    for (size_t at = 0; at + 7 <= all.size();) {
        const unsigned char* h = reinterpret_cast<const unsigned char*>(all.data() + at);
        if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0)
            break;
        const size_t len = ((h[3] & 3u) << 11) | (size_t(h[4]) << 3) | (h[5] >> 5);
        if (len < 7 || at + len > all.size())
            break;
        frames.push_back(all.substr(at, len));
        at += len;
    }
    return frames;
}

void BM_AacFaad2(benchmark::State& state) {
    CLogWrapper::Instance()->SetLogLevel(0);
    const std::vector<std::string>& frames = Frames();
    size_t pcm = 0;
    for (auto _ : state) {
        IUniAudioDecoder* dec = CreateUniAudioDecode(0, 44100, 2);
        pcm = 0;
        for (const std::string& f : frames) {
            uint8_t* out = nullptr;
            uint32_t outLen = 0;
            uint16_t level = 0;
            dec->Decode(reinterpret_cast<const uint8_t*>(f.data()), int32_t(f.size()), out, outLen,
                        level);
            pcm += outLen;
        }
        DestroyUniAudioDecode(dec);
    }
    state.counters["pcm_MB"] = double(pcm) / 1e6;
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AacFaad2)->Unit(benchmark::kMillisecond);

void BM_AacLibavcodec(benchmark::State& state) {
    const std::vector<std::string>& frames = Frames();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t samples = 0;
    for (auto _ : state) {
        AVCodecContext* c = avcodec_alloc_context3(codec);
        c->thread_count = 1;
        avcodec_open2(c, codec, nullptr);
        samples = 0;
        for (const std::string& f : frames) {
            pkt->data = reinterpret_cast<uint8_t*>(const_cast<char*>(f.data()));
            pkt->size = int(f.size());
            if (avcodec_send_packet(c, pkt) == 0)
                while (avcodec_receive_frame(c, frame) == 0) {
                    samples += size_t(frame->nb_samples);
                    av_frame_unref(frame);
                }
        }
        avcodec_free_context(&c);
    }
    av_frame_free(&frame);
    pkt->data = nullptr;
    pkt->size = 0;
    av_packet_free(&pkt);
    state.counters["pcm_MB"] = double(samples) * 4 / 1e6;  // as 16-bit stereo, for comparison
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AacLibavcodec)->Unit(benchmark::kMillisecond);

// 60 s of 16-bit stereo at 44.1 kHz, decoded once.
const std::string& Pcm() {
    static std::string pcm;
    if (pcm.empty()) {
        CLogWrapper::Instance()->SetLogLevel(0);
        IUniAudioDecoder* dec = CreateUniAudioDecode(0, 44100, 2);
        for (const std::string& f : Frames()) {
            uint8_t* out = nullptr;
            uint32_t outLen = 0;
            uint16_t level = 0;
            if (dec->Decode(reinterpret_cast<const uint8_t*>(f.data()), int32_t(f.size()), out,
                            outLen, level) == RV_OK &&
                out)
                pcm.append(reinterpret_cast<const char*>(out), outLen);
        }
        DestroyUniAudioDecode(dec);
    }
    return pcm;
}

void BM_ResampleOurs(benchmark::State& state) {
    const std::string& pcm = Pcm();
    const size_t step = kStepSamples * 4;
    size_t made = 0;
    for (auto _ : state) {
        IAudioResample* r = CreateAudioResample();
        r->Init(2, 16, 48000, 2, 16, 44100);
        made = 0;
        for (size_t at = 0; at + step <= pcm.size(); at += step) {
            uint8_t* out = nullptr;
            int32_t outLen = 0;
            r->ReSample(reinterpret_cast<const uint8_t*>(pcm.data() + at), int32_t(step), out,
                        outLen);
            made += size_t(outLen);
        }
        DestoryAudioResample(r);
    }
    state.counters["out_MB"] = double(made) / 1e6;
}
BENCHMARK(BM_ResampleOurs)->Unit(benchmark::kMillisecond);

void BM_ResampleSwr(benchmark::State& state) {
    const std::string& pcm = Pcm();
    const size_t step = kStepSamples * 4;
    std::vector<uint8_t> out(size_t(kStepSamples) * 4 * 2);
    size_t made = 0;
    for (auto _ : state) {
        SwrContext* swr = nullptr;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, 48000, &stereo, AV_SAMPLE_FMT_S16,
                            44100, 0, nullptr);
        swr_init(swr);
        made = 0;
        for (size_t at = 0; at + step <= pcm.size(); at += step) {
            const uint8_t* in = reinterpret_cast<const uint8_t*>(pcm.data() + at);
            uint8_t* dst = out.data();
            const int got = swr_convert(swr, &dst, kStepSamples * 2, &in, kStepSamples);
            if (got > 0)
                made += size_t(got) * 4;
        }
        swr_free(&swr);
    }
    state.counters["out_MB"] = double(made) / 1e6;
}
BENCHMARK(BM_ResampleSwr)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
