// The FLV and transport-stream readers from their files, and over the first 1, 4 or all (30 MB) of
// a 720p recording held in memory, Init included, beside libavformat's av_read_frame on the same
// bytes; both sides read every payload byte of every unit. The FLV reader gets an owned package
// (shared, as the reader allows) or, named so, caller memory (copied once); the TS reader's Init
// copies its string, freshly or into a reopened reader's kept storage.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <sstream>
#include <string>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "benchlibav.h"
#include "media/flvreader.h"
#include "media/tsreader.h"
#include "media/ucflvtag.h"

namespace {

// 72 s of 720p at 4 Mb/s with AAC: about 30 MB.
const char* kEncode =
    "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 "
    "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 72 -c:v libx264 -preset ultrafast "
    "-b:v 4M -minrate 4M -maxrate 4M -bufsize 2M -g 60 -pix_fmt yuv420p -c:a aac -b:a 128k -f flv ";

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The recording's file (made once per user).
std::string MediaPath(bool ts) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir =
        std::string(tmp ? tmp : "/tmp") + "/morvex_media_bench_" + std::to_string(getuid());
    return dir + (ts ? "/720p72.ts" : "/720p72.flv");
}

const std::string& Media(bool ts) {
    static std::string flv, tsBytes;
    if (flv.empty()) {
        const std::string flvPath = MediaPath(false), tsPath = MediaPath(true);
        const std::string dir = flvPath.substr(0, flvPath.rfind('/'));
        ::mkdir(dir.c_str(), 0755);
        struct stat st;
        if (::stat(tsPath.c_str(), &st) != 0) {
            const std::string cmd = std::string(kEncode) + "'" + flvPath + ".tmp' && mv '" +
                                    flvPath + ".tmp' '" + flvPath +
                                    "' && ffmpeg -nostdin -loglevel error -y -i '" + flvPath +
                                    "' -c copy -f mpegts '" + tsPath + ".tmp' && mv '" + tsPath +
                                    ".tmp' '" + tsPath + "'";
            if (std::system(cmd.c_str()) != 0)
                std::fprintf(stderr, "ffmpeg failed\n");
        }
        flv = Slurp(flvPath);
        tsBytes = Slurp(tsPath);
    }
    return ts ? tsBytes : flv;
}

using mxbench::LibavRead;
using mxbench::SumBytes;

// Every byte of a unit's chain of blocks.
uint64_t SumPackage(const CDataPackage* pkg) {
    uint64_t sum = 0;
    for (; pkg; pkg = pkg->GetNext())
        sum += SumBytes(pkg->GetTopLevelReadPtr(), pkg->GetTopLevelLength());
    return sum;
}

// The first `mb` MB (0: all); a TS input is cut at a packet boundary.
std::string Prefix(bool ts, int64_t mb) {
    const std::string& all = Media(ts);
    size_t n = mb == 0 ? all.size() : std::min(all.size(), size_t(mb) << 20);
    if (ts)
        n -= n % 188;
    return all.substr(0, n);
}

// Every tag with every payload byte read, as libavformat's side reads its packets.
size_t ReadAllTags(CFlvReader& reader, uint64_t& sum) {
    CUCFlvHeader header(1, 1);
    reader.ReadHeader(header);
    size_t tags = 0;
    sum = 0;
    for (;;) {
        CUCFlvTag* tag = nullptr;
        if (reader.GetNextTag(tag) != RV_OK || !tag)
            break;
        sum += SumPackage(tag->m_data);
        tag->ReleaseReference();
        ++tags;
    }
    return tags;
}

size_t ReadFlvTags(CDataPackage& pkg, uint64_t& sum) {
    CFlvReader reader;
    reader.Init(pkg);
    return ReadAllTags(reader, sum);
}

// Every unit of the TS reader with every payload byte read.
size_t ReadAllUnits(CTSReader& reader, uint64_t& sum) {
    size_t units = 0;
    sum = 0;
    for (;;) {
        std::list<CSmartPointer<CTsTag>> out;
        const int rv = reader.mpegts_read_packet(out);
        units += out.size();
        for (const CSmartPointer<CTsTag>& tag : out) sum += SumPackage(tag->m_data);
        if (rv != 0)
            break;
    }
    return units;
}

void BM_FlvReader(benchmark::State& state) {
    CLogWrapper::Instance()->SetLogLevel(0);
    const std::string bytes = Prefix(false, state.range(0));
    // Storage of its own, as a package read from a file or the network has.
    CDataPackage owned(uint32_t(bytes.size()));
    owned.Write(bytes.data(), uint32_t(bytes.size()));
    size_t tags = 0;
    uint64_t sum = 0;
    for (auto _ : state) tags = ReadFlvTags(owned, sum);
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["units"] = double(tags);
}

void BM_FlvReaderCallerMemory(benchmark::State& state) {
    CLogWrapper::Instance()->SetLogLevel(0);
    const std::string bytes = Prefix(false, state.range(0));
    size_t tags = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        CDataPackage wrapped(uint32_t(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                             uint32_t(bytes.size()));
        tags = ReadFlvTags(wrapped, sum);
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["units"] = double(tags);
}

void BM_FlvLibavformat(benchmark::State& state) {
    const std::string bytes = Prefix(false, state.range(0));
    size_t packets = 0;
    uint64_t sum = 0;
    for (auto _ : state) packets = LibavRead(bytes, "flv", &sum);
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["units"] = double(packets);
}

size_t ReadTsUnits(CTSReader& reader, const std::string& bytes, uint64_t& sum) {
    reader.Init(bytes, 1, 1);
    return ReadAllUnits(reader, sum);
}

void BM_TsReader(benchmark::State& state) {
    CLogWrapper::Instance()->SetLogLevel(0);
    const std::string bytes = Prefix(true, state.range(0));
    size_t units = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        CTSReader reader;
        units = ReadTsUnits(reader, bytes, sum);
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["units"] = double(units);
}

void BM_TsReaderReopened(benchmark::State& state) {
    CLogWrapper::Instance()->SetLogLevel(0);
    const std::string bytes = Prefix(true, state.range(0));
    CTSReader reader;
    uint64_t sum = 0;
    ReadTsUnits(reader, bytes, sum);
    size_t units = 0;
    for (auto _ : state) units = ReadTsUnits(reader, bytes, sum);
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["units"] = double(units);
}

void BM_TsLibavformat(benchmark::State& state) {
    const std::string bytes = Prefix(true, state.range(0));
    size_t packets = 0;
    uint64_t sum = 0;
    for (auto _ : state) packets = LibavRead(bytes, "mpegts", &sum);
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["units"] = double(packets);
}

// The whole recording read from its file (in the page cache after the first run) by each side:
// our readers through their file kinds, libavformat through its own file I/O.
void BM_FlvReaderFile(benchmark::State& state) {
    CLogWrapper::Instance()->SetLogLevel(0);
    Media(false);
    const std::string path = MediaPath(false);
    size_t tags = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        CFlvReader reader;
        reader.Init(path, 1, 0, 1);
        tags = ReadAllTags(reader, sum);
    }
    benchmark::DoNotOptimize(sum);
    state.counters["units"] = double(tags);
}

void BM_TsReaderFile(benchmark::State& state) {
    CLogWrapper::Instance()->SetLogLevel(0);
    Media(true);
    const std::string path = MediaPath(true);
    size_t units = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        CTSReader reader;
        reader.Init(path, 0, 1);
        units = ReadAllUnits(reader, sum);
    }
    benchmark::DoNotOptimize(sum);
    state.counters["units"] = double(units);
}

size_t LibavReadFile(const std::string& path, uint64_t& sum) {
    AVFormatContext* fmt = nullptr;
    size_t packets = 0;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) == 0) {
        fmt->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
        packets = mxbench::ReadPackets(fmt, &sum);
    }
    return packets;
}

void BM_FlvLibavformatFile(benchmark::State& state) {
    Media(false);
    size_t packets = 0;
    uint64_t sum = 0;
    for (auto _ : state) packets = LibavReadFile(MediaPath(false), sum);
    benchmark::DoNotOptimize(sum);
    state.counters["units"] = double(packets);
}

void BM_TsLibavformatFile(benchmark::State& state) {
    Media(true);
    size_t packets = 0;
    uint64_t sum = 0;
    for (auto _ : state) packets = LibavReadFile(MediaPath(true), sum);
    benchmark::DoNotOptimize(sum);
    state.counters["units"] = double(packets);
}

BENCHMARK(BM_FlvReaderFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlvLibavformatFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TsReaderFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TsLibavformatFile)->Unit(benchmark::kMillisecond);

}  // namespace

// Argument: MB of the input (0: all of it, 30 MB of FLV, 31 MB of TS).
#define MX_SIZES ->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_FlvReader) MX_SIZES;
BENCHMARK(BM_FlvReaderCallerMemory) MX_SIZES;
BENCHMARK(BM_FlvLibavformat) MX_SIZES;
BENCHMARK(BM_TsReader) MX_SIZES;
BENCHMARK(BM_TsReaderReopened) MX_SIZES;
BENCHMARK(BM_TsLibavformat) MX_SIZES;

BENCHMARK_MAIN();
