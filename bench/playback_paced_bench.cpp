// Paced playback of the generated 60 s recording R1 through the exported player, as a host plays
// it: a heartbeat every 10 ms on the main thread, audio drained at wall time as a sound card
// would. Speed 1 and 4 (argument: the speed value, 0 or 8), with video or with it closed
// (CloseVideo(1): pictures kept undecoded, as a host hiding its view does). Counters:
// delivered media time minus wall time times the speed, sampled at every delivery (p50, p99 and
// the largest distance, ms), the host thread's CPU per heartbeat (us) and the process's CPU.
// Beside it ffplay -nodisp -autoexit on the same main.flv (SDL's dummy audio device, which plays
// at real time; speed 4 through atempo), its process CPU: ffplay without a display decodes audio
// only, so the rows with video closed are its counterpart. MORVEX_PACED_MS cuts every run short
// (ms).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "api/offlineplayinstance.h"
#include "base/log/log.h"
#include "playback/engine/offlineplayer.h"

#include "benchsource.h"

namespace {

constexpr int kBeatMs = 10;            // the host's heartbeat period
constexpr int kPictureFormatI420 = 3;  // the decoder's planar output
constexpr int kStereo48k = 7;          // the audio type of 16-bit stereo at 48 kHz
constexpr int kRate = 48000, kChannels = 2;

long long NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

long long ThreadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

double CpuSeconds(const rusage& r) {
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// 0: the whole recording.
long long CutMs() {
    const char* cut = std::getenv("MORVEX_PACED_MS");
    return cut ? std::atoll(cut) : 0;
}

const std::string& RecordingDir() {
    static const std::string dir = mxbench::Recording("paced_bench", "R1");
    return dir;
}

// Counts what it is given and holds the audio a sound card would still play.
class PacedHost : public IOfflinePlayerSink {
public:
    explicit PacedHost(double speed) : m_speed(speed) {}

    void OnInit(int nResult, bool, unsigned int, const CDocumentPageInfo*, int, bool) override {
        m_inited = true;
        m_initResult = nResult;
    }
    void OnAudio(unsigned int t, const unsigned char*, unsigned int len, unsigned short) override {
        const long long ms = static_cast<long long>(len) * 1000 / (kRate * kChannels * 2);
        m_held.push_back(ms);
        Delivered(t);
    }
    void OnVideo(unsigned int t, const unsigned char*, unsigned int) override {
        ++m_pictures;
        Delivered(t);
    }
    void OnVideoParam(unsigned int, unsigned int, unsigned int, bool) override {}
    void OnPage(unsigned int, const unsigned char*, unsigned int, unsigned int,
                unsigned int) override {}
    void OnPage(unsigned int, const unsigned char*, unsigned int, unsigned int, unsigned int,
                const std::string&) override {}
    void OnAnimation(unsigned int) override {}
    void OnAnnotaion(unsigned int, const char*) override {}
    void OnChat(const char*) override {}
    void OnSeek(unsigned int) override {}
    void OnBuffer(bool) override {}
    void OnStop() override { m_stopped = true; }
    void OnDocIndex(const CDocumentPageInfo*, int) override {}
    int OnGetAudioQueueLen() override { return static_cast<int>(m_held.size()); }

    // The sound card's side: plays `ms` of the held audio.
    void Drain(long long ms) {
        while (ms > 0 && !m_held.empty()) {
            const long long take = std::min(ms, m_held.front());
            m_held.front() -= take;
            ms -= take;
            if (m_held.front() <= 0)
                m_held.pop_front();
        }
    }

    bool m_inited = false, m_stopped = false;
    int m_initResult = -1;
    long long m_pictures = 0;
    std::vector<double> m_lead;  // ms of media time ahead (+) or behind (-) the wall clock

private:
    void Delivered(unsigned int t) {
        const long long now = NowUs();
        if (m_firstWall < 0) {
            m_firstWall = now;
            m_firstMedia = t;
        }
        m_lead.push_back((double(t) - double(m_firstMedia)) -
                         m_speed * double(now - m_firstWall) / 1000.0);
    }

    const double m_speed;
    std::deque<long long> m_held;
    long long m_firstWall = -1;
    unsigned int m_firstMedia = 0;
};

double Quantile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * double(v.size())))];
}

// Range(0): speed value (0 or 8); range(1): 1 with video closed.
void BM_PacedPlayback(benchmark::State& state) {
    const int speedValue = int(state.range(0));
    const bool videoClosed = state.range(1) != 0;
    const double speed = IOfflinePlayer::SpeedFactor(speedValue);
    const std::string index = RecordingDir() + "/record.xml";
    CLogWrapper::Instance()->SetLogLevel(0);
    InitOfflinePlayEnv(0, kPictureFormatI420, 0, kStereo48k, 1);
    const long long cut = CutMs();
    double p50 = 0, p99 = 0, worst = 0, cpuPerBeat = 0, cpu = 0;
    long long pictures = 0;
    for (auto _ : state) {
        PacedHost host(speed);
        IOfflinePlayer* player = CreateOfflinePlayer(0, 0, "bench", "", "");
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const long long started = NowUs();
        if (!player || player->Play(index, &host, 1, "", "", 0, 0, "") != 0) {
            state.SkipWithError("Play failed");
            return;
        }
        if (videoClosed)
            player->CloseVideo(1);
        bool speedSet = speedValue == 0;
        long long beats = 0, beatCpu = 0, lastDrain = NowUs();
        while (!host.m_stopped && !(host.m_inited && host.m_initResult != 0)) {
            const long long beatStart = NowUs();
            const long long cpuStart = ThreadCpuUs();
            OPHeartBeat();
            host.Drain((NowUs() - lastDrain) / 1000);
            lastDrain += (NowUs() - lastDrain) / 1000 * 1000;
            if (!speedSet && host.m_inited) {
                speedSet = true;
                player->SpeedPlay(speedValue);
            }
            beatCpu += ThreadCpuUs() - cpuStart;
            ++beats;
            if (cut > 0 && NowUs() - started > cut * 1000)
                break;
            const long long rest = kBeatMs * 1000 - (NowUs() - beatStart);
            if (rest > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(rest));
        }
        player->Stop();
        DestroyOfflinePlayer();
        getrusage(RUSAGE_SELF, &after);
        if (host.m_initResult != 0) {
            state.SkipWithError("the recording did not open");
            return;
        }
        p50 = Quantile(host.m_lead, 0.5);
        p99 = Quantile(host.m_lead, 0.99);
        worst = 0;
        for (double d : host.m_lead) worst = std::max(worst, std::abs(d));
        cpuPerBeat = beats ? double(beatCpu) / double(beats) : 0;
        cpu = CpuSeconds(after) - CpuSeconds(before);
        pictures = host.m_pictures;
    }
    state.counters["lead_p50_ms"] = p50;
    state.counters["lead_p99_ms"] = p99;
    state.counters["lead_maxabs_ms"] = worst;
    state.counters["host_cpu_us_per_beat"] = cpuPerBeat;
    state.counters["cpu_s"] = cpu;
    state.counters["pictures"] = double(pictures);
}

// ffplay on the same main.flv; its process CPU (start and probing included: a program only).
void BM_Ffplay(benchmark::State& state) {
    const int speedValue = int(state.range(0));
    const std::string flv = RecordingDir() + "/main.flv";
    const long long cut = CutMs();
    const double speed = IOfflinePlayer::SpeedFactor(speedValue);
    double cpu = 0;
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            std::vector<std::string> args = {"ffplay", "-nodisp", "-autoexit", "-loglevel",
                                             "error"};
            if (cut > 0) {
                args.push_back("-t");
                args.push_back(std::to_string(double(cut) * speed / 1000.0));
            }
            if (speedValue != 0) {  // atempo takes at most 2 a stage
                args.push_back("-af");
                args.push_back("atempo=2,atempo=2");
            }
            args.push_back(flv);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execvp("ffplay", argv.data());
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("ffplay failed");
            return;
        }
        cpu = CpuSeconds(usage);
    }
    state.counters["cpu_s"] = cpu;
}

}  // namespace

#define MX_PACED ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_PacedPlayback)->Args({0, 0})->Args({0, 1})->Args({8, 0})->Args({8, 1}) MX_PACED;
BENCHMARK(BM_Ffplay)->Arg(0)->Arg(8) MX_PACED;

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ClearOfflinePlayEnv();
    DestroyAll();
    return 0;
}
