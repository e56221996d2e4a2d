// Audio alone, on the same frames: AAC through our FAAD2 wrapper beside libavcodec's AAC decoder
// (60 s of 44.1 kHz stereo ADTS frames made by ffmpeg, decoded at the stream's own rate, so no
// resampling on either side, into interleaved 16-bit on both), and our resampler beside bare
// libswresample converting the same 16-bit stereo PCM from 44.1 to 48 kHz in the same 1024-sample
// steps. Speex likewise: 60 s of 16 kHz wideband packets of three frames (as the recordings carry
// them, made by ffmpeg into FLV) through our libspeex wrapper at 16 kHz mono beside libavcodec's
// libspeex wrapper and its own Speex decoder.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The fixture's folder, made once per user.
std::string FixtureDir() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir =
        std::string(tmp ? tmp : "/tmp") + "/morvex_audio_bench_" + std::to_string(getuid());
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

// The ADTS frames of the fixture, each whole, made once per user.
const std::vector<std::string>& Frames() {
    static std::vector<std::string> frames;
    if (!frames.empty())
        return frames;
    const std::string path = FixtureDir() + "/sine60.aac";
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

// The Speex packets of the fixture (the audio tags' bodies behind their 0xB6 byte).
const std::vector<std::string>& SpeexPackets() {
    static std::vector<std::string> packets;
    if (!packets.empty())
        return packets;
    const std::string path = FixtureDir() + "/speex60.flv";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const std::string cmd =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=16000 "
            "-t 60 -c:a libspeex -frames_per_packet 3 -ar 16000 -ac 1 -f flv '" +
            path + ".tmp' && mv '" + path + ".tmp' '" + path + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "ffmpeg failed\n");
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string all = s.str();
    constexpr size_t kHeader = 9 + 4, kTagHeader = 11;
    for (size_t at = kHeader; at + kTagHeader <= all.size();) {
        const unsigned char* h = reinterpret_cast<const unsigned char*>(all.data() + at);
        const size_t len = (size_t(h[1]) << 16) | (size_t(h[2]) << 8) | h[3];
        if (at + kTagHeader + len + 4 > all.size())
            break;
        if (h[0] == 8 && len > 1)
            packets.push_back(all.substr(at + kTagHeader + 1, len - 1));
        at += kTagHeader + len + 4;
    }
    return packets;
}

// Our decoder of `kind` (0 AAC, 1 Speex) over `packets`, at the stream's own rate and channels.
void Ours(benchmark::State& state, const std::vector<std::string>& packets, int32_t kind,
          int32_t rate, int32_t channels) {
    CLogWrapper::Instance()->SetLogLevel(0);
    size_t pcm = 0;
    for (auto _ : state) {
        IUniAudioDecoder* dec = CreateUniAudioDecode(kind, rate, channels);
        pcm = 0;
        for (const std::string& p : packets) {
            uint8_t* out = nullptr;
            uint32_t outLen = 0;
            uint16_t level = 0;
            dec->Decode(reinterpret_cast<const uint8_t*>(p.data()), int32_t(p.size()), out, outLen,
                        level);
            pcm += outLen;
        }
        DestroyUniAudioDecode(dec);
    }
    state.counters["pcm_MB"] = double(pcm) / 1e6;
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

// libavcodec's `codec` over `packets`, one thread; `setup` fills the context before it opens.
// A decoder's own sample format (AAC's float planar) goes through libswresample into interleaved
// 16-bit at the stream's rate and channels, the output ours gives.
template <class Setup>
void Libavcodec(benchmark::State& state, const AVCodec* codec,
                const std::vector<std::string>& packets, int channels, Setup setup) {
    if (!codec) {
        state.SkipWithError("no such decoder");
        return;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t samples = 0;
    std::vector<int16_t> pcm;
    for (auto _ : state) {
        AVCodecContext* c = avcodec_alloc_context3(codec);
        c->thread_count = 1;
        setup(c);
        avcodec_open2(c, codec, nullptr);
        SwrContext* swr = nullptr;
        samples = 0;
        for (const std::string& p : packets) {
            pkt->data = reinterpret_cast<uint8_t*>(const_cast<char*>(p.data()));
            pkt->size = int(p.size());
            if (avcodec_send_packet(c, pkt) == 0)
                while (avcodec_receive_frame(c, frame) == 0) {
                    if (frame->format != AV_SAMPLE_FMT_S16 && !swr) {
                        swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_S16,
                                            frame->sample_rate, &frame->ch_layout,
                                            AVSampleFormat(frame->format), frame->sample_rate, 0,
                                            nullptr);
                        swr_init(swr);
                    }
                    if (swr) {
                        pcm.resize(size_t(frame->nb_samples) * size_t(channels));
                        uint8_t* out = reinterpret_cast<uint8_t*>(pcm.data());
                        swr_convert(swr, &out, frame->nb_samples,
                                    const_cast<const uint8_t**>(frame->extended_data),
                                    frame->nb_samples);
                        benchmark::DoNotOptimize(pcm.data());
                    }
                    samples += size_t(frame->nb_samples);
                    av_frame_unref(frame);
                }
        }
        swr_free(&swr);
        avcodec_free_context(&c);
    }
    av_frame_free(&frame);
    pkt->data = nullptr;
    pkt->size = 0;
    av_packet_free(&pkt);
    state.counters["pcm_MB"] = double(samples) * 2 * channels / 1e6;
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SpeexOurs(benchmark::State& state) {
    Ours(state, SpeexPackets(), 1, 16000, 1);
}
BENCHMARK(BM_SpeexOurs)->Unit(benchmark::kMillisecond);

// The 80-byte Speex header that tells a decoder the stream's mode and frames per packet (FLV
// carries none; our decoder reads until the packet's bits end).
std::string SpeexHeader() {
    std::string h(80, '\0');
    auto put = [&h](size_t at, int32_t v) {
        for (int i = 0; i < 4; ++i) h[at + size_t(i)] = char((uint32_t(v) >> (8 * i)) & 0xFF);
    };
    h.replace(0, 8, "Speex   ");
    h.replace(8, 5, "1.2.1");
    put(28, 1);      // header version
    put(32, 80);     // header size
    put(36, 16000);  // rate
    put(40, 1);      // mode: wideband
    put(44, 4);      // mode bitstream version
    put(48, 1);      // channels
    put(52, -1);     // bitrate
    put(56, 320);    // frame size
    put(60, 0);      // vbr
    put(64, 3);      // frames per packet
    return h;
}

// libavcodec's decoder `name` ("libspeex" or its own "speex") on the same packets.
void SpeexLibavcodec(benchmark::State& state, const char* name) {
    Libavcodec(state, avcodec_find_decoder_by_name(name), SpeexPackets(), 1, [](AVCodecContext* c) {
        c->sample_rate = 16000;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        av_channel_layout_copy(&c->ch_layout, &mono);
        const std::string header = SpeexHeader();
        c->extradata =
            static_cast<uint8_t*>(av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        memcpy(c->extradata, header.data(), header.size());
        c->extradata_size = int(header.size());
    });
}
void BM_SpeexLibavcodecLibspeex(benchmark::State& state) {
    SpeexLibavcodec(state, "libspeex");
}
void BM_SpeexLibavcodecNative(benchmark::State& state) {
    SpeexLibavcodec(state, "speex");
}
BENCHMARK(BM_SpeexLibavcodecLibspeex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpeexLibavcodecNative)->Unit(benchmark::kMillisecond);

void BM_AacFaad2(benchmark::State& state) {
    Ours(state, Frames(), 0, 44100, 2);
}
BENCHMARK(BM_AacFaad2)->Unit(benchmark::kMillisecond);

void BM_AacLibavcodec(benchmark::State& state) {
    Libavcodec(state, avcodec_find_decoder(AV_CODEC_ID_AAC), Frames(), 2, [](AVCodecContext*) {});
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
