// The recording mirror copying a recording from nginx on loopback (a 1 GiB main.flv of random
// bytes behind an FLV header, which the mirror never parses, plus 2,000 small pages) beside
// `wget -q -x -nH -i urls.txt` fetching the same files. Counters: user+sys CPU seconds and peak
// RSS (MiB) of the process doing the copy.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include "benchnginx.h"

#include <cstdio>
#include <fstream>
#include <string>

#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "playback/mirror/remoteplayback.h"

namespace {

constexpr long kGiB = 1024L * 1024 * 1024;
constexpr int kPages = 2000;
constexpr int kPageBytes = 4096;
constexpr long kBeatPauseNs = 1000000;  // the host beats the main thread; here every 1 ms

struct CServer {
    std::string dir;
    int port = 0;
    pid_t nginx = -1;

    CServer() {
        char tmpl[] = "/tmp/mxbench-mirror-XXXXXX";
        dir = mkdtemp(tmpl);
        port = mxtest::FreePort();
        const std::string rec = dir + "/vod/rec";
        // An FLV header, then random bytes: the mirror copies, it does not read media.
        std::string cmd = "mkdir -p " + rec +
                          "/p && printf 'FLV\\001\\005\\000\\000\\000\\011"
                          "\\000\\000\\000\\000' > " +
                          rec + "/main.flv && head -c " + std::to_string(kGiB) +
                          " /dev/urandom >> " + rec + "/main.flv" + " && for i in $(seq 1 " +
                          std::to_string(kPages) + "); do head -c " + std::to_string(kPageBytes) +
                          " /dev/urandom > " + rec + "/p/$i.swf; done";
        if (system(cmd.c_str()) != 0)
            abort();
        std::ofstream index(rec + "/record.xml");
        index << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<conf duration=\"3600\" "
                 "flv=\"main.flv\" audiocodec=\"10\">\n<module name=\"document\">"
                 "<document id=\"1\" name=\"d\" type=\"1\" timestamp=\"0\">";
        for (int i = 1; i <= kPages; ++i)
            index << "<page id=\"" << i << "\" title=\"t\" content=\"p/" << i
                  << ".swf\" height=\"480\" width=\"640\" starttimestamp=\"" << i
                  << "\" stoptimestamp=\"" << i + 1 << "\"/>";
        index << "</document></module>\n</conf>\n";
        index.close();
        std::ofstream urls(dir + "/urls.txt");
        urls << Url("record.xml") << "\n" << Url("main.flv") << "\n";
        for (int i = 1; i <= kPages; ++i) urls << Url("p/" + std::to_string(i) + ".swf") << "\n";
        urls.close();
        nginx = mxbench::StartNginx(dir, port, "/vod/", dir + "/vod/", Url("record.xml"));
    }
    ~CServer() { mxbench::StopNginx(nginx, dir); }
    std::string Url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port) + "/vod/rec/" + name;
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

void BM_MirrorRecording(benchmark::State& state) {
    CServer& s = Server();
    CThreadManager::Instance();
    double cpu = 0;
    for (auto _ : state) {
        const std::string out = s.dir + "/ours/";
        if (system(("rm -rf " + out + " && mkdir -p " + out).c_str()) != 0)
            abort();
        rusage a, b;
        getrusage(RUSAGE_SELF, &a);
        {
            CSmartPointer<CRemotePlayback> mirror(new CRemotePlayback);
            mirror->Init(s.Url("record.xml"), out + "record.xml", out, 0, 1, "");
            uint8_t percent = 0;
            while ((percent = mirror->DownloadPercent()) < 100) Beat();
            if (percent != 100)
                abort();
        }
        getrusage(RUSAGE_SELF, &b);
        cpu += CpuSeconds(b) - CpuSeconds(a);
    }
    rusage r;
    getrusage(RUSAGE_SELF, &r);
    state.counters["cpu_s"] = cpu / state.iterations();
    state.counters["peak_rss_MiB"] = r.ru_maxrss / 1024.0;
    state.SetBytesProcessed(state.iterations() * (kGiB + kPages * kPageBytes));
}

// A wget child: its CPU and peak RSS.
void BM_WgetSameFiles(benchmark::State& state) {
    CServer& s = Server();
    double cpu = 0, rss = 0;
    for (auto _ : state) {
        const std::string out = s.dir + "/wget";
        if (system(("rm -rf " + out + " && mkdir -p " + out).c_str()) != 0)
            abort();
        pid_t pid = fork();
        if (pid == 0) {
            execlp("wget", "wget", "-q", "-x", "-nH", "-P", out.c_str(), "-i",
                   (s.dir + "/urls.txt").c_str(), (char*)nullptr);
            _exit(127);
        }
        int status = 0;
        rusage r;
        wait4(pid, &status, 0, &r);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            abort();
        cpu += CpuSeconds(r);
        rss = r.ru_maxrss / 1024.0;
    }
    state.counters["cpu_s"] = cpu / state.iterations();
    state.counters["peak_rss_MiB"] = rss;
    state.SetBytesProcessed(state.iterations() * (kGiB + kPages * kPageBytes));
}

}  // namespace

BENCHMARK(BM_MirrorRecording)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WgetSameFiles)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
