// A 1 GiB file from nginx on loopback: the resumable download into a file beside
// `curl -s -o file`, and a streamed GET whose pieces are dropped beside `curl -o /dev/null`.
// Counters: user+sys CPU seconds and peak RSS (MiB) of the process doing the transfer.
#include <benchmark/benchmark.h>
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
        port = 20000 + getpid() % 20000;
        std::string cmd = "head -c " + std::to_string(kGiB) + " /dev/urandom > " + dir + "/gib.bin";
        if (system(cmd.c_str()) != 0)
            abort();
        std::ofstream conf(dir + "/nginx.conf");
        conf << "daemon off;\nmaster_process off;\nuser root;\npid " << dir
             << "/nginx.pid;\nerror_log " << dir
             << "/error.log;\nevents { worker_connections 64; }\nhttp { access_log off; sendfile "
                "on;\n"
             << "  client_body_temp_path " << dir << "/b; proxy_temp_path " << dir
             << "/p; fastcgi_temp_path " << dir << "/f; uwsgi_temp_path " << dir
             << "/u; scgi_temp_path " << dir << "/s;\n"
             << "  server { listen 127.0.0.1:" << port << "; location /files/ { alias " << dir
             << "/; } }\n}\n";
        conf.close();
        nginx = fork();
        if (nginx == 0) {
            execlp("nginx", "nginx", "-c", (dir + "/nginx.conf").c_str(), "-p", dir.c_str(),
                   (char*)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            if (system(("curl -s -o /dev/null " + Url()).c_str()) == 0)
                break;
            usleep(20000);
        }
    }
    ~CServer() {
        kill(nginx, SIGTERM);
        waitpid(nginx, nullptr, 0);
        system(("rm -rf " + dir).c_str());
    }
    std::string Url() const {
        return "http://127.0.0.1:" + std::to_string(port) + "/files/gib.bin";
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

// Our process: CPU of all its threads, peak RSS of its life.
template <class Run>
void Measure(benchmark::State& state, Run run) {
    CServer& s = Server();
    CThreadManager::Instance();
    double cpu = 0;
    for (auto _ : state) {
        rusage a, b;
        getrusage(RUSAGE_SELF, &a);
        run(s);
        getrusage(RUSAGE_SELF, &b);
        cpu += CpuSeconds(b) - CpuSeconds(a);
    }
    rusage r;
    getrusage(RUSAGE_SELF, &r);
    state.counters["cpu_s"] = cpu / state.iterations();
    state.counters["peak_rss_MiB"] = r.ru_maxrss / 1024.0;
    state.SetBytesProcessed(state.iterations() * kGiB);
}

// A curl child: its CPU and peak RSS.
void MeasureCurl(benchmark::State& state, const char* out) {
    CServer& s = Server();
    double cpu = 0, rss = 0;
    for (auto _ : state) {
        pid_t pid = fork();
        if (pid == 0) {
            execlp("curl", "curl", "-s", "-o", out, s.Url().c_str(), (char*)nullptr);
            _exit(127);
        }
        int status = 0;
        rusage r;
        wait4(pid, &status, 0, &r);
        cpu += CpuSeconds(r);
        rss = r.ru_maxrss / 1024.0;
    }
    state.counters["cpu_s"] = cpu / state.iterations();
    state.counters["peak_rss_MiB"] = rss;
    state.SetBytesProcessed(state.iterations() * kGiB);
}

void BM_HttpSimpleGetToFile(benchmark::State& state) {
    Measure(state, [](CServer& s) {
        const std::string file = s.dir + "/ours.bin";
        remove(file.c_str());
        CSmartPointer<CHttpSimpleGet> get(new CHttpSimpleGet());
        CGetSink sink;
        get->Init(s.Url(), file, &sink, 0, 0);
        while (sink.end < 0) Beat();
        get->Destroy();
        if (sink.end != 0)
            abort();
    });
}

void BM_CurlToFile(benchmark::State& state) {
    const std::string file = Server().dir + "/curl.bin";
    MeasureCurl(state, file.c_str());
}

void BM_HttpStreamGetToNowhere(benchmark::State& state) {
    Measure(state, [](CServer& s) {
        CSmartPointer<IHttpRequest> req(CreateHttpRequest());
        CStreamSink sink;
        req->StreamGet(s.Url(), &sink, 0);
        while (sink.last != 0 && sink.last <= 1) Beat();
        if (sink.last != 0 || sink.bytes != static_cast<uint64_t>(kGiB))
            abort();
    });
}

void BM_CurlToDevNull(benchmark::State& state) {
    MeasureCurl(state, "/dev/null");
}

}  // namespace

BENCHMARK(BM_HttpSimpleGetToFile)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlToFile)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpStreamGetToNowhere)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlToDevNull)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
