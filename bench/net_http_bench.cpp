// A 64 MiB or 1 GiB file from nginx on loopback: the resumable download into a fresh file beside
// libcurl writing a fresh file, a streamed GET whose pieces are dropped beside libcurl dropping
// them, both again with the body chunked, and a download resumed from half a file beside libcurl
// resuming it; libcurl runs in this process, so no process start is timed. Counters: user+sys CPU
// seconds of this process during the transfer, the main thread's share of them, and its peak RSS
// (MiB).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "benchnginx.h"
#include "net/http/httpget.h"
#include "net/http/httprequest.h"

namespace {

constexpr long kGiB = 1024L * 1024 * 1024;
constexpr long kBeatPauseNs = 1000000;  // the host beats the main thread; here every 1 ms

struct CServer {
    std::string dir;
    int port = 0;
    pid_t nginx = -1;

    CServer() {
        char tmpl[] = "/tmp/mxbench-http-XXXXXX";
        dir = mkdtemp(tmpl);
        port = mxtest::FreePort();
        std::string cmd = "head -c " + std::to_string(kGiB) + " /dev/urandom > " + dir +
                          "/gib.bin && head -c " + std::to_string(kGiB / 16) + " " + dir +
                          "/gib.bin > " + dir + "/mib64.bin";
        if (system(cmd.c_str()) != 0)
            abort();
        // A filter that never matches takes the length away: the body goes chunked.
        nginx = mxbench::StartNginx(dir, port, "/files/", dir + "/", Url(kGiB / 16),
                                    "    location /chunked/ { alias " + dir +
                                        "/; sub_filter_types *; sub_filter NOMATCH x; }\n");
    }
    ~CServer() { mxbench::StopNginx(nginx, dir); }
    // The file of `bytes` bytes (1 GiB or 64 MiB).
    std::string Url(long bytes = kGiB, const char* location = "files") const {
        return "http://127.0.0.1:" + std::to_string(port) + "/" + location + "/" +
               (bytes == kGiB ? "gib.bin" : "mib64.bin");
    }
};

CServer& Server() {
    static CServer s;
    return s;
}

double CpuSeconds(const rusage& r) {
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void Beat() {
    CThreadManager::Instance()->GetMainThread()->HeartBeat();
    timespec pause{0, kBeatPauseNs};
    nanosleep(&pause, nullptr);
}

struct CGetSink : IHttpSimpleGetSink {
    int end = -1;
    void OnInit(int, CHttpSimpleGet*) override {}
    void OnEnd(int result, CHttpSimpleGet*) override { end = result; }
};

struct CStreamSink : IHttpRequestSink {
    int last = -1;
    uint64_t bytes = 0;
    void OnRequestEnd(int result, IHttpRequest*, CDataPackage& body) override {
        bytes += body.GetPackageLength();
        last = result;
    }
};

// CPU of all this process's threads during each run, peak RSS of its life; range(0) is the size.
template <class Run>
void Measure(benchmark::State& state, Run run) {
    CServer& s = Server();
    CThreadManager::Instance();
    const long bytes = long(state.range(0));
    double cpu = 0, host = 0;
    for (auto _ : state) {
        rusage a, b, ha, hb;
        getrusage(RUSAGE_SELF, &a);
        getrusage(RUSAGE_THREAD, &ha);
        run(s, bytes);
        getrusage(RUSAGE_THREAD, &hb);
        getrusage(RUSAGE_SELF, &b);
        cpu += CpuSeconds(b) - CpuSeconds(a);
        host += CpuSeconds(hb) - CpuSeconds(ha);
    }
    rusage r;
    getrusage(RUSAGE_SELF, &r);
    state.counters["cpu_s"] = cpu / state.iterations();
    state.counters["host_cpu_s"] = host / state.iterations();  // the calling (main) thread's
    state.counters["peak_rss_MiB"] = r.ru_maxrss / 1024.0;
    state.SetBytesProcessed(state.iterations() * bytes);
}

size_t CurlToFile(char* data, size_t size, size_t n, void* file) {
    return fwrite(data, size, n, static_cast<FILE*>(file));
}
size_t CurlDrop(char*, size_t size, size_t n, void*) {
    return size * n;
}

// The curl program's receive buffer (libcurl's own default is 16 KiB).
constexpr long kCurlProgramBuffer = 100 * 1024;

CURL* CurlEasy(const std::string& url) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kCurlProgramBuffer);
    return curl;
}

// libcurl's easy interface into `file` (null: the bytes are dropped), as `curl -o` does.
void CurlGet(const std::string& url, FILE* file) {
    CURL* curl = CurlEasy(url);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, file ? CurlToFile : CurlDrop);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK)
        abort();
}

void BM_HttpSimpleGetToFile(benchmark::State& state) {
    Measure(state, [](CServer& s, long bytes) {
        const std::string file = s.dir + "/ours.bin";
        remove(file.c_str());
        CSmartPointer<CHttpSimpleGet> get(new CHttpSimpleGet());
        CGetSink sink;
        get->Init(s.Url(bytes), file, &sink, 0, 0);
        while (sink.end < 0) Beat();
        get->Destroy();
        if (sink.end != 0)
            abort();
    });
}

void BM_CurlToFile(benchmark::State& state) {
    Measure(state, [](CServer& s, long bytes) {
        const std::string file = s.dir + "/curl.bin";
        remove(file.c_str());  // a fresh file, as ours gets
        FILE* f = fopen(file.c_str(), "wb");
        CurlGet(s.Url(bytes), f);
        fclose(f);
    });
}

void BM_HttpStreamGetToNowhere(benchmark::State& state) {
    Measure(state, [](CServer& s, long bytes) {
        CSmartPointer<IHttpRequest> req(CreateHttpRequest());
        CStreamSink sink;
        req->StreamGet(s.Url(bytes), &sink, 0);
        while (sink.last != 0 && sink.last <= 1) Beat();
        if (sink.last != 0 || sink.bytes != static_cast<uint64_t>(bytes))
            abort();
    });
}

void BM_CurlToNowhere(benchmark::State& state) {
    Measure(state, [](CServer& s, long bytes) { CurlGet(s.Url(bytes), nullptr); });
}

// The same file as a chunked body (no length), streamed and dropped, or saved to a fresh file.
void BM_HttpStreamGetChunked(benchmark::State& state) {
    Measure(state, [](CServer& s, long bytes) {
        CSmartPointer<IHttpRequest> req(CreateHttpRequest());
        CStreamSink sink;
        req->StreamGet(s.Url(bytes, "chunked"), &sink, 0);
        while (sink.last != 0 && sink.last <= 1) Beat();
        if (sink.last != 0 || sink.bytes != static_cast<uint64_t>(bytes))
            abort();
    });
}

void BM_CurlChunkedToNowhere(benchmark::State& state) {
    Measure(state, [](CServer& s, long bytes) { CurlGet(s.Url(bytes, "chunked"), nullptr); });
}

void BM_HttpSimpleGetChunkedToFile(benchmark::State& state) {
    Measure(state, [](CServer& s, long bytes) {
        const std::string file = s.dir + "/ours-chunked.bin";
        remove(file.c_str());
        CSmartPointer<CHttpSimpleGet> get(new CHttpSimpleGet());
        CGetSink sink;
        get->Init(s.Url(bytes, "chunked"), file, &sink, 0, 0);
        while (sink.end < 0) Beat();
        get->Destroy();
        struct stat st;
        if (sink.end != 0 || stat(file.c_str(), &st) != 0 || st.st_size != bytes)
            abort();
    });
}

void BM_CurlChunkedToFile(benchmark::State& state) {
    Measure(state, [](CServer& s, long bytes) {
        const std::string file = s.dir + "/curl-chunked.bin";
        remove(file.c_str());
        FILE* f = fopen(file.c_str(), "wb");
        CurlGet(s.Url(bytes, "chunked"), f);
        fclose(f);
    });
}

// A resumed download: the target file holds the first half already (written outside the timed
// part); ours asks for the rest with a Range as it does on its own, libcurl with
// CURLOPT_RESUME_FROM_LARGE appending to the file. Range(0) is the size of the whole file.
template <class Run>
void MeasureResume(benchmark::State& state, const char* name, Run run) {
    CServer& s = Server();
    CThreadManager::Instance();
    const long bytes = long(state.range(0));
    const std::string file = s.dir + "/" + name;
    const std::string source = s.dir + (bytes == kGiB ? "/gib.bin" : "/mib64.bin");
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        remove(file.c_str());
        if (system(("head -c " + std::to_string(bytes / 2) + " " + source + " > " + file).c_str()))
            abort();
        state.ResumeTiming();
        rusage a, b;
        getrusage(RUSAGE_SELF, &a);
        run(s, bytes, file);
        getrusage(RUSAGE_SELF, &b);
        cpu += CpuSeconds(b) - CpuSeconds(a);
        struct stat st;
        if (stat(file.c_str(), &st) != 0 || st.st_size != bytes)
            abort();  // the resumed file must be whole
    }
    state.counters["cpu_s"] = cpu / state.iterations();
    state.SetBytesProcessed(state.iterations() * bytes / 2);
}

void BM_HttpSimpleGetResume(benchmark::State& state) {
    MeasureResume(state, "ours-resume.bin", [](CServer& s, long bytes, const std::string& file) {
        CSmartPointer<CHttpSimpleGet> get(new CHttpSimpleGet());
        CGetSink sink;
        // Appending: the kept half is where the Range starts (without it the file starts anew).
        get->Init(s.Url(bytes), file, &sink, 0, 1);
        while (sink.end < 0) Beat();
        get->Destroy();
        if (sink.end != 0)
            abort();
    });
}

void BM_CurlResume(benchmark::State& state) {
    MeasureResume(state, "curl-resume.bin", [](CServer& s, long bytes, const std::string& file) {
        FILE* f = fopen(file.c_str(), "ab");
        CURL* curl = CurlEasy(s.Url(bytes));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, f);
        curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, curl_off_t(bytes / 2));
        const CURLcode rc = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        fclose(f);
        if (rc != CURLE_OK)
            abort();
    });
}

}  // namespace

// 1 GiB, then 64 MiB; three runs each (repetitions come from --benchmark_repetitions).
#define MX_RUNS \
    ->Arg(kGiB)->Arg(kGiB / 16)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_HttpSimpleGetToFile) MX_RUNS;
BENCHMARK(BM_CurlToFile) MX_RUNS;
BENCHMARK(BM_HttpStreamGetToNowhere) MX_RUNS;
BENCHMARK(BM_CurlToNowhere) MX_RUNS;
// Chunked bodies at 64 MiB only: nginx's body filter costs both sides the same, but 1 GiB of it
// is mostly nginx.
#define MX_CHUNKED_RUNS \
    ->Arg(kGiB / 16)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_HttpStreamGetChunked) MX_CHUNKED_RUNS;
BENCHMARK(BM_CurlChunkedToNowhere) MX_CHUNKED_RUNS;
BENCHMARK(BM_HttpSimpleGetChunkedToFile) MX_CHUNKED_RUNS;
BENCHMARK(BM_CurlChunkedToFile) MX_CHUNKED_RUNS;
BENCHMARK(BM_HttpSimpleGetResume)
    ->Arg(kGiB / 16)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CurlResume)
    ->Arg(kGiB / 16)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
