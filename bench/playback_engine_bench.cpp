// The player's media path at full speed: the recording reader in get-all mode over the generated
// 60 s recording R1, every audio frame and every picture decoded with the player's decoders and
// formats (AAC to stereo 48000 Hz, H.264 to I420), reported as times real time ("x_realtime");
// beside libavformat + libavcodec in this process doing the same (one decoding thread, AAC through
// libavcodec, libswresample to stereo 48000 Hz), and beside the ffmpeg program for reference
// (its process start and probing included). Argument: 0 both streams, 1 audio only (FAAD2's
// share beside libavcodec's AAC decoder), 2 video only.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "base/thread/threadmgr.h"
#include "media/codec/audiodecoder.h"
#include "media/codec/h264decoder.h"
#include "playback/reader/dflvreaderimp.h"

#include "benchsource.h"

namespace {

// Numerator of the x_realtime counters, so it must match the length of the recording. Ten passes
// in 5 s of wall time give 60 * 10 / 5 = 120 times real time.
constexpr double kRecordingSeconds = 60.0;
constexpr int kI420 = 3;

// R1, made once per user.
const std::string& RecordingDir() {
    // Built on the first call and reused afterwards. The benchmarks call this before their loops,
    // so making the recording is never timed.
    static const std::string dir = mxbench::Recording("engine_bench", "R1");
    return dir;
}

// Decodes each record inside the OnPackage callback and keeps only totals, so decoding time counts
// towards the pass that delivers the records. It owns both decoders from construction to
// destruction, and a new sink therefore starts with fresh decoder state.
class DecodingSink : public IDFlvReaderSink {
public:
    DecodingSink()
        : m_audio(CreateUniAudioDecode(0, 48000, 2)), m_video(CreateUniH264Decode(kI420)) {}
    ~DecodingSink() override {
        DestroyUniAudioDecode(m_audio);
        DestroyUniH264Decode(m_video);
    }
    void OnInit(int result, unsigned short, unsigned short, unsigned short, unsigned short,
                unsigned int, const std::list<CDocumentInfo*>*, FlvSoundType,
                FlvVideoCodec) override {
        m_result = result;
    }
    void OnPackage(const std::list<CFlvData>& records) override {
        for (const CFlvData& r : records) {
            if (!r.m_pData || r.m_wSource != kFlvSourceMain)
                continue;
            // Everything that is not audio counts as video here. Video only therefore still lets
            // the AVC configuration record through to SetAVG, and audio only drops it along with
            // the pictures.
            const bool audio = r.m_type == TagType(8);
            if ((audio && m_streams == 2) || (!audio && m_streams == 1))
                continue;
            // Held in a named local because bytes points into it until the decode call below is
            // done.
            const std::string data = r.GetPayload();
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
            // Reset for every record, so a decode call that leaves them untouched adds no PCM and
            // counts no picture.
            uint8_t* out = nullptr;
            uint32_t outLen = 0;
            if (r.m_type == TagType(8)) {
                uint16_t level = 0;
                m_audio->Decode(bytes, static_cast<int32_t>(data.size()), out, outLen, level);
                m_pcm += outLen;
            } else if (r.m_type == TAG_AVC_CONFIG) {
                int w = 0, h = 0;
                m_video->SetAVG(bytes, static_cast<uint32_t>(data.size()), w, h);
            } else if (r.m_type == TAG_VIDEO_KEY || r.m_type == TAG_VIDEO_INTER) {
                int w = 0, h = 0;
                // A picture counts only when the call returns 0 and also delivers output; a frame
                // accepted without output is not counted.
                if (m_video->DecodeFrame(bytes, static_cast<uint32_t>(data.size()),
                                         r.m_type == TAG_VIDEO_KEY, out, outLen, w, h) == 0 &&
                    outLen)
                    ++m_pictures;
            }
        }
    }
    void OnStop(unsigned int) override {}
    void OnDocIndex(const CDocumentPageInfo*, unsigned int) override {}
    // Decoded sound is counted and dropped, so there is never a queue to report.
    int OnGetAudioQueueLen() override { return 0; }

    int m_result = -1;
    int m_streams = 0;  // 0 both, 1 audio only, 2 video only
    size_t m_pcm = 0, m_pictures = 0;

private:
    IUniAudioDecoder* m_audio;
    IUniVideoDecoder* m_video;
};

void BM_GetAllWithDecoding(benchmark::State& state) {
    const std::string index = RecordingDir() + "/record.xml";
    // Called ahead of the loop so that any set-up done by the first call stays out of the timing.
    CThreadManager::Instance();
    size_t pictures = 0, pcm = 0;
    for (auto _ : state) {
        DecodingSink sink;
        sink.m_streams = static_cast<int>(state.range(0));
        if (!mxbench::ReadAll(&sink, index)) {
            state.SkipWithError("no recording");
            return;
        }
        // Copied out before the sink dies at the end of the iteration, and assigned rather than
        // added, so the counters describe one pass however many iterations run.
        pictures = sink.m_pictures;
        pcm = sink.m_pcm;
    }
    state.counters["pictures"] = static_cast<double>(pictures);
    state.counters["pcm_MB"] = static_cast<double>(pcm) / 1e6;
    state.counters["x_realtime"] = benchmark::Counter(
        kRecordingSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time is used for the rate because CPU time of the benchmark thread alone would miss work
// done on other threads.
BENCHMARK(BM_GetAllWithDecoding)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same file through libavformat and libavcodec in this process, one thread: every packet of
// the chosen streams decoded, audio converted to stereo 48000 Hz 16-bit as ours is.
void BM_LibavDecodeOneThread(benchmark::State& state) {
    const std::string flv = RecordingDir() + "/main.flv";
    const int streams = static_cast<int>(state.range(0));
    size_t pictures = 0, pcm = 0;
    for (auto _ : state) {
        // Cleared per pass, so the totals compare directly with those of BM_GetAllWithDecoding.
        pictures = pcm = 0;
        AVFormatContext* fmt = nullptr;
        if (avformat_open_input(&fmt, flv.c_str(), nullptr, nullptr) != 0 ||
            avformat_find_stream_info(fmt, nullptr) < 0) {
            state.SkipWithError("no recording");
            return;
        }
        // Indexed by stream number. A null slot marks a stream that is not wanted, and its packets
        // are dropped in the read loop.
        std::vector<AVCodecContext*> decoders(fmt->nb_streams, nullptr);
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            const AVCodecParameters* par = fmt->streams[i]->codecpar;
            const bool audio = par->codec_type == AVMEDIA_TYPE_AUDIO;
            if ((!audio && par->codec_type != AVMEDIA_TYPE_VIDEO) || (audio && streams == 2) ||
                (!audio && streams == 1))
                continue;
            const AVCodec* codec = avcodec_find_decoder(par->codec_id);
            AVCodecContext* c = avcodec_alloc_context3(codec);
            avcodec_parameters_to_context(c, par);
            // Has to be set before avcodec_open2, which fixes the threading of the context.
            c->thread_count = 1;  // as our single decode thread
            avcodec_open2(c, codec, nullptr);
            decoders[i] = c;
        }
        // Created by drain from the first decoded audio frame, whose layout, format and rate it
        // needs. With video only it stays null, which swr_free accepts.
        SwrContext* swr = nullptr;
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        std::vector<uint8_t> out;
        // Takes every frame that is ready, as one packet may yield none or several. The loop ends
        // when the decoder wants more input or, after the final flush, has nothing left.
        auto drain = [&](AVCodecContext* c) {
            while (avcodec_receive_frame(c, frame) == 0) {
                if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
                    ++pictures;
                } else {
                    if (!swr) {
                        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
                        swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, 48000,
                                            &frame->ch_layout, AVSampleFormat(frame->format),
                                            frame->sample_rate, 0, nullptr);
                        swr_init(swr);
                    }
                    // An upper bound that includes samples buffered in the resampler. Each stereo
                    // 16-bit sample takes 4 bytes, so 1024 converted samples add 4096 to pcm.
                    const int room = swr_get_out_samples(swr, frame->nb_samples);
                    out.resize(size_t(room) * 4);
                    uint8_t* dst = out.data();
                    const int got = swr_convert(swr, &dst, room,
                                                const_cast<const uint8_t**>(frame->extended_data),
                                                frame->nb_samples);
                    if (got > 0)
                        pcm += size_t(got) * 4;
                }
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(fmt, pkt) >= 0) {
            // The index is checked because a stream can turn up during reading, after the vector
            // was sized.
            AVCodecContext* c =
                pkt->stream_index < int(decoders.size()) ? decoders[pkt->stream_index] : nullptr;
            if (c && avcodec_send_packet(c, pkt) == 0)
                drain(c);
            // Needed for skipped packets too, since the next av_read_frame reuses pkt.
            av_packet_unref(pkt);
        }
        for (AVCodecContext* c : decoders) {
            if (!c)
                continue;
            // A null packet starts the flush, releasing pictures held back for reordering; without
            // it the last ones would be missing from the count. The resampler and frame must
            // outlive this loop because drain uses them.
            avcodec_send_packet(c, nullptr);
            drain(c);
            avcodec_free_context(&c);
        }
        swr_free(&swr);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avformat_close_input(&fmt);
    }
    state.counters["pictures"] = static_cast<double>(pictures);
    state.counters["pcm_MB"] = static_cast<double>(pcm) / 1e6;
    state.counters["x_realtime"] = benchmark::Counter(
        kRecordingSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibavDecodeOneThread)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// For reference only (not the same work): the ffmpeg program decoding both streams to nowhere,
// its start, probing and threads included.
void BM_FfmpegDecodeToNull(benchmark::State& state) {
    const std::string flv = RecordingDir() + "/main.flv";
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-i", flv.c_str(), "-f", "null",
                   "-", static_cast<char*>(nullptr));
            // Reached only if execlp fails. _exit avoids running the exit handlers and flushing
            // the stdio buffers copied from the parent, and 127 makes the parent report the
            // failure.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // The exit code is meaningful only after a normal exit, so death by a signal is tested
        // first.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(
        kRecordingSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// The work happens in a child process, so only wall time can measure it.
BENCHMARK(BM_FfmpegDecodeToNull)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
