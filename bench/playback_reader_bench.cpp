// The local recording reader over a generated one-hour recording: everything read in get-all mode
// (records per second, peak heap), and 100 random seeks with and without the key-frame index;
// beside "ffmpeg -i main.flv -c copy -f null -" on the same file (time and the child's peak RSS).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <random>
#include <string>

#include "base/buffer/datapackage.h"
#include "base/thread/threadmgr.h"
#include "playback/reader/dflvreaderimp.h"

#include "benchsource.h"

namespace {

constexpr int kSeeks = 100;
constexpr uint32_t kHourMs = 3600 * 1000;
constexpr size_t kHeapSampleEvery = 256;  // batches between two heap readings

// The recording's folder, made once per user (about 100 MB).
const std::string& HourDir() {
    static std::string dir;
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        const std::string root =
            std::string(tmp ? tmp : "/tmp") + "/morvex_playback_bench_" + std::to_string(getuid());
        ::mkdir(root.c_str(), 0755);
        dir = root + "/hour";
        struct stat st;
        if (::stat((dir + "/noindex.xml").c_str(), &st) != 0) {
            const std::string cmd =
                "rm -rf '" + dir + ".tmp' && /usr/bin/python3 '" + mxbench::SourceRoot() +
                "/tools/make_playback_fixtures.py' hour '" + dir + ".tmp' && rm -rf '" + dir +
                "' && mv '" + dir + ".tmp' '" + dir + "'";
            if (std::system(cmd.c_str()) != 0)
                std::fprintf(stderr, "making the recording failed\n");
        }
    }
    return dir;
}

size_t HeapInUse() {
    return mallinfo2().uordblks;
}

class CountingSink : public IDFlvReaderSink {
public:
    void OnInit(int result, unsigned short, unsigned short, unsigned short, unsigned short,
                unsigned int, const std::list<CDocumentInfo*>*, FlvSoundType,
                FlvVideoCodec) override {
        m_result = result;
    }
    void OnPackage(const std::list<CFlvData>& records) override {
        m_records += records.size();
        for (const CFlvData& r : records)
            if (r.m_pData)
                m_bytes += r.m_pData->GetPackageLength();
        if (++m_batches % kHeapSampleEvery == 0) {
            const size_t heap = HeapInUse();
            if (heap > m_peak)
                m_peak = heap;
        }
    }
    void OnStop(unsigned int) override { ++m_stops; }
    void OnDocIndex(const CDocumentPageInfo*, unsigned int) override {}
    int OnGetAudioQueueLen() override { return 0; }

    int m_result = -1;
    size_t m_records = 0, m_bytes = 0, m_batches = 0, m_peak = 0, m_stops = 0;
};

void BM_ReaderGetAll(benchmark::State& state) {
    const std::string index = HourDir() + "/record.xml";
    CThreadManager::Instance();
    size_t records = 0, bytes = 0, peak = 0;
    for (auto _ : state) {
        CountingSink sink;
        const size_t base = HeapInUse();
        sink.m_peak = base;
        if (!mxbench::ReadAll(&sink, index)) {
            state.SkipWithError("no recording");
            return;
        }
        records = sink.m_records;
        bytes = sink.m_bytes;
        peak = sink.m_peak - base;
    }
    state.counters["records"] = static_cast<double>(records);
    state.counters["records_per_s"] = benchmark::Counter(
        static_cast<double>(records) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["payload_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
    struct rusage self {};
    getrusage(RUSAGE_SELF, &self);
    state.counters["peak_rss_bytes"] = static_cast<double>(self.ru_maxrss) * 1024;
}
BENCHMARK(BM_ReaderGetAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100 seeks to times drawn with a fixed seed, each taking the group of pictures up to the target.
void Seeks(benchmark::State& state, const char* indexName) {
    const std::string index = HourDir() + "/" + indexName;
    CThreadManager::Instance();
    CountingSink sink;
    IDFlvReader* reader = CreateDFlvReader(&sink, index, "", 0, 0, 0, 0, "", 1, "");
    if (!reader) {
        state.SkipWithError("no recording");
        return;
    }
    reader->Init(0, 1, 1);
    reader->Start(0, 1, 0);
    size_t frames = 0;
    for (auto _ : state) {
        std::mt19937 random(20151231);
        std::uniform_int_distribution<uint32_t> when(0, kHourMs - 1);
        for (int i = 0; i < kSeeks; ++i) {
            std::list<CFlvData> group;
            unsigned int real = 0;
            reader->SkipByGetGroupVideo(when(random), real, group);
            frames += group.size();
        }
    }
    reader->Stop();
    DestroyDFlvReader(reader);
    state.counters["seeks_per_s"] =
        benchmark::Counter(double(kSeeks) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["frames_per_seek"] = double(frames) / (double(kSeeks) * state.iterations());
}

void BM_SeekWithKeyFrameIndex(benchmark::State& state) {
    Seeks(state, "record.xml");
}
void BM_SeekByReadingTheFile(benchmark::State& state) {
    Seeks(state, "noindex.xml");
}
BENCHMARK(BM_SeekWithKeyFrameIndex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeekByReadingTheFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The outside counterpart: ffmpeg demuxing the same FLV and copying every packet to nowhere.
void BM_FfmpegCopyToNull(benchmark::State& state) {
    const std::string flv = HourDir() + "/main.flv";
    long peakKb = 0;
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-i", flv.c_str(), "-c", "copy",
                   "-f", "null", "-", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        peakKb = usage.ru_maxrss;
    }
    state.counters["peak_rss_bytes"] = static_cast<double>(peakKb) * 1024;
}
BENCHMARK(BM_FfmpegCopyToNull)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
