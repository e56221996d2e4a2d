// The cost of one written log line: an info line with a few numbers and a pointer, through the
// macros into standard error, beside a bare fprintf(stderr) of the same line (time stamp from
// gettimeofday and localtime_r, the same fields). Standard error is /dev/null (arg 0) or a fresh
// file (arg 1) on both sides; the lines themselves are checked equal once, outside the timing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/log/log.h"

namespace {

// Standard error pointed at /dev/null or a fresh file for the life of one benchmark.
class CStderrTo {
public:
    explicit CStderrTo(bool file) {
        fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        if (file) {
            char tmpl[] = "/tmp/mxbench-log-XXXXXX";
            const int fd = mkstemp(tmpl);
            m_path = tmpl;
            dup2(fd, STDERR_FILENO);
            close(fd);
        } else {
            const int fd = open("/dev/null", O_WRONLY);
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
    }
    ~CStderrTo() {
        fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        if (!m_path.empty())
            unlink(m_path.c_str());
    }
    CStderrTo(const CStderrTo&) = delete;
    CStderrTo& operator=(const CStderrTo&) = delete;

    // What has gone into the file so far (the first 511 bytes).
    std::string Written() const {
        fflush(stderr);
        char buf[512] = {};
        size_t n = 0;
        if (FILE* f = fopen(m_path.c_str(), "r")) {
            n = fread(buf, 1, sizeof(buf) - 1, f);
            fclose(f);
        }
        return std::string(buf, n);
    }

private:
    int m_saved = -1;
    std::string m_path;
};

const unsigned kTime = 1834567, kReal = 1834000, kFrames = 37;
const void* const kThis = reinterpret_cast<const void*>(0x55d0c0ffee10);

void Ours() {
    MX_INFO_TRACE("CDFlvReaderImp::SkipByGetGroupVideo time="
                  << kTime << " real=" << kReal << " frames=" << kFrames << " this=" << kThis);
}

void Bare() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm local;
    const time_t secs = tv.tv_sec;
    localtime_r(&secs, &local);
    const int thread = int(uint32_t(static_cast<unsigned long>(pthread_self())));
    fprintf(stderr,
            "%02d:%02d:%02d.%03d t=%d INFO: CDFlvReaderImp::SkipByGetGroupVideo time=%u real=%u "
            "frames=%u this=%p\n",
            local.tm_hour, local.tm_min, local.tm_sec, int(tv.tv_usec / 1000), thread, kTime, kReal,
            kFrames, kThis);
}

// Both lines from the stamp's end on, to see that the two sides write the same bytes.
std::string Tail(void (*line)()) {
    CStderrTo to(true);
    line();
    const std::string s = to.Written();
    return s.size() > 12 ? s.substr(12) : s;
}

bool SameLines() {
    CLogWrapper::Instance()->SetLogLevel(CLogWrapper::kMaxLevel);
    return Tail(Ours) == Tail(Bare);
}

void BM_LogLine(benchmark::State& state) {
    if (!SameLines()) {
        state.SkipWithError("the two lines differ");
        return;
    }
    CStderrTo to(state.range(0) != 0);
    for (auto _ : state) Ours();
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_BareFprintf(benchmark::State& state) {
    CStderrTo to(state.range(0) != 0);
    for (auto _ : state) Bare();
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The macro with its level off: the check alone.
void BM_LogLineOff(benchmark::State& state) {
    CLogWrapper::Instance()->SetLogLevel(1);
    for (auto _ : state) Ours();
    CLogWrapper::Instance()->SetLogLevel(CLogWrapper::kMaxLevel);
}

}  // namespace

// Arg: 0 into /dev/null, 1 into a file.
BENCHMARK(BM_LogLine)->Arg(0)->Arg(1);
BENCHMARK(BM_BareFprintf)->Arg(0)->Arg(1);
BENCHMARK(BM_LogLineOff);

BENCHMARK_MAIN();
