// The local recording reader over a generated one-hour recording: everything read in get-all mode
// (records per second, peak heap), and 100 random seeks with and without the key-frame index;
// beside libavformat reading every packet of the same file in-process (the time peer), and
// "ffmpeg -i main.flv -c copy -f null -" (process start, probing and muxer included: for the
// child's peak RSS, not the time).
// Then the three-part recording R2-v2 read whole in get-all mode beside libavformat reading its
// three FLVs one after the other, and R1's two FLVs read while they grow (the writer appends a
// step to a file whenever its reader runs dry) beside libavformat reading through an I/O callback
// that appends the same steps when it runs dry; our index parse (Init) is timed apart, since the
// peer has none.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/thread/threadmgr.h"
#include "playback/reader/dflvreaderimp.h"
#include "playback/reader/localplayback.h"

#include "benchlibav.h"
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

std::string Recording(const std::string& name) {
    return mxbench::Recording("reader_bench", name);
}

size_t LibavformatReadAll(const std::vector<std::string>& paths, size_t& bytes);

// The in-process peer of BM_ReaderGetAll: every packet of the same FLV.
void BM_LibavformatGetAll(benchmark::State& state) {
    const std::string flv = HourDir() + "/main.flv";
    size_t packets = 0, bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        packets = LibavformatReadAll({flv}, bytes);
    }
    state.counters["records"] = double(packets);
    state.counters["records_per_s"] =
        benchmark::Counter(double(packets) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["payload_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_LibavformatGetAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every packet of the FLVs in `paths`, one after the other, through libavformat's own file I/O;
// without parsers, the units the reader gives.
size_t LibavformatReadAll(const std::vector<std::string>& paths, size_t& bytes) {
    size_t packets = 0;
    AVPacket* pkt = av_packet_alloc();
    for (const std::string& path : paths) {
        AVFormatContext* fmt = nullptr;
        if (avformat_open_input(&fmt, path.c_str(), av_find_input_format("flv"), nullptr) != 0)
            continue;
        fmt->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
        while (av_read_frame(fmt, pkt) >= 0) {
            ++packets;
            bytes += size_t(pkt->size);
            av_packet_unref(pkt);
        }
        avformat_close_input(&fmt);
    }
    av_packet_free(&pkt);
    return packets;
}

void BM_ReaderMultiPart(benchmark::State& state) {
    const std::string index = Recording("R2-v2") + "/record.xml";
    CThreadManager::Instance();
    size_t records = 0, bytes = 0;
    for (auto _ : state) {
        CountingSink sink;
        if (!mxbench::ReadAll(&sink, index) || sink.m_result != 0) {
            state.SkipWithError("no recording");
            return;
        }
        records = sink.m_records;
        bytes = sink.m_bytes;
    }
    state.counters["records"] = double(records);
    state.counters["payload_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_ReaderMultiPart)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibavformatMultiPart(benchmark::State& state) {
    const std::string dir = Recording("R2-v2");
    size_t packets = 0, bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        packets =
            LibavformatReadAll({dir + "/part1.flv", dir + "/part2.flv", dir + "/part3.flv"}, bytes);
    }
    state.counters["records"] = double(packets);
    state.counters["payload_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_LibavformatMultiPart)->Unit(benchmark::kMillisecond)->UseRealTime();

// A file of the recording written in steps: the first `head` bytes at once, then `step` more at a
// time.
class CGrowingFile {
public:
    CGrowingFile(const std::string& source, const std::string& target, size_t head, size_t step)
        : m_step(step) {
        std::ifstream in(source, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        m_bytes = s.str();
        m_fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        Write(std::min(head, m_bytes.size()));
    }
    ~CGrowingFile() { ::close(m_fd); }
    CGrowingFile(const CGrowingFile&) = delete;
    CGrowingFile& operator=(const CGrowingFile&) = delete;
    // Appends the next step; false once the file is whole.
    bool Grow() {
        if (m_written >= m_bytes.size())
            return false;
        Write(std::min(m_step, m_bytes.size() - m_written));
        return true;
    }
    bool Whole() const { return m_written >= m_bytes.size(); }

private:
    void Write(size_t n) {
        if (::write(m_fd, m_bytes.data() + m_written, n) != ssize_t(n))
            std::abort();
        m_written += n;
    }
    std::string m_bytes;
    size_t m_written = 0, m_step;
    int m_fd = -1;
};

// R1 copied into a fresh folder with its FLVs cut inside a tag (above the size a growing file
// opens at), outside the timed part.
std::string GrowingCopy() {
    const std::string dir = Recording("R1");
    const std::string grow = dir + "-growing";
    const std::string cmd = "rm -rf '" + grow + "' && cp -a '" + dir + "' '" + grow + "'";
    if (std::system(cmd.c_str()) != 0)
        std::abort();
    return grow;
}
constexpr size_t kMainHead = 20000, kSubHead = 17000;

void BM_ReaderGrowing(benchmark::State& state) {
    const std::string src = Recording("R1");
    CThreadManager::Instance();
    CLogWrapper::Instance()->SetLogLevel(0);
    const size_t step = size_t(state.range(0));
    size_t records = 0, dry = 0;
    double initMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string grow = GrowingCopy();
        state.ResumeTiming();
        CGrowingFile main(src + "/main.flv", grow + "/main.flv", kMainHead, step);
        CGrowingFile sub(src + "/sub.flv", grow + "/sub.flv", kSubHead, step);
        {
            CLocalPlayback reader;
            reader.SetArrivingQuery([&](const std::string& name) {
                return (name == "main.flv" && !main.Whole()) || (name == "sub.flv" && !sub.Whole());
            });
            state.PauseTiming();
            const auto initStart = std::chrono::steady_clock::now();
            const RvResult init = reader.Init(grow + "/record.xml", 0, 0, 0, 1, 0, 1);
            initMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                initStart)
                          .count();
            state.ResumeTiming();
            if (RV_FAILED(init)) {
                state.SkipWithError("no recording");
                return;
            }
            records = dry = 0;
            for (;;) {
                CFlvData r;
                const RvResult rv = reader.GetNextDataPackage(r);
                if (rv == RV_ERROR_PARTIAL_DATA) {
                    ++dry;
                    if (!main.Grow() && !sub.Grow())
                        std::abort();  // whole files never run dry
                    sub.Grow();
                    continue;
                }
                if (RV_FAILED(rv))
                    break;
                ++records;
            }
        }
    }
    state.counters["records"] = double(records);
    state.counters["dry_reads"] = double(dry);
    state.counters["init_ms"] = initMs / double(state.iterations());  // not in the time
}
BENCHMARK(BM_ReaderGrowing)->Arg(16 << 10)->Arg(256 << 10)->Unit(benchmark::kMillisecond);

// libavformat reading a growing file through an I/O callback that appends the next step whenever
// it has read all that is written.
struct CGrowingInput {
    CGrowingFile* file;
    int fd;
};
int ReadGrowing(void* opaque, uint8_t* buf, int size) {
    CGrowingInput* in = static_cast<CGrowingInput*>(opaque);
    for (;;) {
        const ssize_t got = ::read(in->fd, buf, size_t(size));
        if (got > 0)
            return int(got);
        if (got < 0 || !in->file->Grow())
            return AVERROR_EOF;
    }
}

size_t LibavformatGrowing(CGrowingFile& file, const std::string& path) {
    CGrowingInput in{&file, ::open(path.c_str(), O_RDONLY)};
    constexpr int kBuffer = 32768;  // libavformat's own file buffer size
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
    AVIOContext* io = avio_alloc_context(buffer, kBuffer, 0, &in, ReadGrowing, nullptr, nullptr);
    AVFormatContext* fmt = avformat_alloc_context();
    fmt->pb = io;
    fmt->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN | AVFMT_FLAG_CUSTOM_IO;
    size_t packets = 0;
    if (avformat_open_input(&fmt, nullptr, av_find_input_format("flv"), nullptr) == 0)
        packets = mxbench::ReadPackets(fmt);
    av_freep(&io->buffer);
    avio_context_free(&io);
    ::close(in.fd);
    return packets;
}

void BM_LibavformatGrowing(benchmark::State& state) {
    const std::string src = Recording("R1");
    const size_t step = size_t(state.range(0));
    size_t packets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string grow = GrowingCopy();
        state.ResumeTiming();
        CGrowingFile main(src + "/main.flv", grow + "/main.flv", kMainHead, step);
        CGrowingFile sub(src + "/sub.flv", grow + "/sub.flv", kSubHead, step);
        packets = LibavformatGrowing(main, grow + "/main.flv");
        packets += LibavformatGrowing(sub, grow + "/sub.flv");
    }
    state.counters["records"] = double(packets);
}
BENCHMARK(BM_LibavformatGrowing)->Arg(16 << 10)->Arg(256 << 10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
