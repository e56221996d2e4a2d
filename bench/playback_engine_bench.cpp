// The player's media path at full speed: the recording reader in get-all mode over the generated
// 60 s recording R1, every audio frame and every picture decoded with the player's decoders and
// formats (AAC to stereo 48000 Hz, H.264 to I420), reported as times real time ("x_realtime");
// beside "ffmpeg -i main.flv -f null -", which decodes the same streams.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>

#include "base/thread/threadmgr.h"
#include "media/codec/audiodecoder.h"
#include "media/codec/h264decoder.h"
#include "playback/reader/dflvreaderimp.h"

#include "benchsource.h"

namespace {

constexpr double kRecordingSeconds = 60.0;
constexpr int kI420 = 3;

// R1, made once per user.
const std::string& RecordingDir() {
    static std::string dir;
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        const std::string root =
            std::string(tmp ? tmp : "/tmp") + "/morvex_engine_bench_" + std::to_string(getuid());
        dir = root + "/R1";
        struct stat st;
        if (::stat((dir + "/record.xml").c_str(), &st) != 0) {
            const std::string cmd = "rm -rf '" + root + "' && /usr/bin/python3 '" +
                                    mxbench::SourceRoot() + "/tools/make_recordings.py' '" + root +
                                    "' R1";
            if (std::system(cmd.c_str()) != 0)
                std::fprintf(stderr, "making the recording failed\n");
        }
    }
    return dir;
}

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
            const std::string data = r.GetPayload();
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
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
                if (m_video->DecodeFrame(bytes, static_cast<uint32_t>(data.size()),
                                         r.m_type == TAG_VIDEO_KEY, out, outLen, w, h) == 0 &&
                    outLen)
                    ++m_pictures;
            }
        }
    }
    void OnStop(unsigned int) override {}
    void OnDocIndex(const CDocumentPageInfo*, unsigned int) override {}
    int OnGetAudioQueueLen() override { return 0; }

    int m_result = -1;
    size_t m_pcm = 0, m_pictures = 0;

private:
    IUniAudioDecoder* m_audio;
    IUniVideoDecoder* m_video;
};

void BM_GetAllWithDecoding(benchmark::State& state) {
    const std::string index = RecordingDir() + "/record.xml";
    CThreadManager::Instance();
    size_t pictures = 0, pcm = 0;
    for (auto _ : state) {
        DecodingSink sink;
        if (!mxbench::ReadAll(&sink, index)) {
            state.SkipWithError("no recording");
            return;
        }
        pictures = sink.m_pictures;
        pcm = sink.m_pcm;
    }
    state.counters["pictures"] = static_cast<double>(pictures);
    state.counters["pcm_MB"] = static_cast<double>(pcm) / 1e6;
    state.counters["x_realtime"] = benchmark::Counter(
        kRecordingSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetAllWithDecoding)->Unit(benchmark::kMillisecond)->UseRealTime();

// The outside counterpart: ffmpeg decoding both streams of the same file to nowhere.
void BM_FfmpegDecodeToNull(benchmark::State& state) {
    const std::string flv = RecordingDir() + "/main.flv";
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-i", flv.c_str(), "-f", "null",
                   "-", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(
        kRecordingSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegDecodeToNull)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
