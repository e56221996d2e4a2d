// The page player: page open (OpenFile and the first Draw) of a typical page (text in two fonts,
// 50 shapes, a JPEG) and of 1024 x 768 and 2480 x 3508 JPEG pages on llvmpipe, with the peak RSS
// after 100 opens. The bare libjpeg decode of the same pictures runs in pages_kit_bench.
#include <GLES/gl.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pages/swfplayer.h"
#include "pages_bench.h"
#include "support/glstand.h"

namespace {

using pagesbench::Bytes;
using pagesbench::MakeSwf;
using pagesbench::PageJpeg;

// Two box fonts, three text runs, 50 squares and a 320 x 240 JPEG, on a 1024 x 768 page.
Bytes TypicalPage() {
    const std::string jpg = "/tmp/mx-player-bench-pic.jpg";
    const Bytes& pic = PageJpeg(320, 240);
    {
        std::ofstream f(jpg, std::ios::binary);
        f.write(reinterpret_cast<const char*>(pic.data()), std::streamsize(pic.size()));
    }
    std::string tags;
    auto add = [&](const std::string& t) { tags += (tags.empty() ? "" : ",") + t; };
    for (int fid : {1, 2}) {
        std::string glyphs;
        for (int g = 0; g < 20; g++) {
            int w = 300 + 20 * g;
            glyphs += (g ? "," : "") + std::string("[[[0,-600],[") + std::to_string(w) +
                      ",-600],[" + std::to_string(w) + ",0],[0,0]],[[50,-500],[50,-100],[" +
                      std::to_string(w - 50) + ",-100],[" + std::to_string(w - 50) + ",-500]]]";
        }
        add("{\"type\":\"font\",\"code\":48,\"id\":" + std::to_string(fid) + ",\"glyphs\":[" +
            glyphs + "]}");
    }
    add("{\"type\":\"jpeg2\",\"id\":3,\"file\":\"" + jpg + "\"}");
    int id = 10;
    for (int i = 0; i < 50; i++, id++) {
        int x = (i % 10) * 2000 + 100, y = (i / 10) * 2000 + 4000;
        add("{\"type\":\"shape\",\"code\":32,\"id\":" + std::to_string(id) +
            ",\"bound\":[0,0,0,0],\"fills\":[{\"solid\":[" + std::to_string(i * 5) +
            ",100,200,255]}],\"records\":[{\"path\":{\"fill1\":1,\"points\":[[" +
            std::to_string(x) + "," + std::to_string(y) + "],[" + std::to_string(x + 1500) + "," +
            std::to_string(y) + "],[" + std::to_string(x + 1500) + "," + std::to_string(y + 1500) +
            "],[" + std::to_string(x) + "," + std::to_string(y + 1500) + "]]}}]}");
        add("{\"type\":\"place\",\"id\":" + std::to_string(id) +
            ",\"depth\":" + std::to_string(i + 10) + "}");
    }
    add("{\"type\":\"shape\",\"code\":32,\"id\":100,\"bound\":[0,0,0,0],\"fills\":[{\"bitmap\":{"
        "\"id\":3,\"matrix\":{\"scale\":[20,20]}}}],\"records\":[{\"path\":{\"fill1\":1,\"points\":"
        "[[0,0],[6400,0],[6400,4800],[0,4800]]}}]}");
    add("{\"type\":\"place\",\"id\":100,\"depth\":1}");
    for (int t = 0; t < 3; t++) {
        std::string run;
        for (int g = 0; g < 30; g++)
            run += (g ? "," : "") + std::string("[") + std::to_string(g % 20) + ",300]";
        add("{\"type\":\"text\",\"id\":" + std::to_string(200 + t) + ",\"records\":[{\"font\":" +
            std::to_string(1 + t % 2) + ",\"height\":" + std::to_string(300 + 200 * t) +
            ",\"color\":[0,0,0],\"x\":7000,\"y\":" + std::to_string(1000 + 900 * t) +
            ",\"glyphs\":[" + run + "]}]}");
        add("{\"type\":\"place\",\"id\":" + std::to_string(200 + t) +
            ",\"depth\":" + std::to_string(100 + t) + "}");
    }
    Bytes swf = MakeSwf("{\"frame\":[0,20480,0,15360],\"tags\":[" + tags +
                        ",{\"type\":\"showframe\"},{\"type\":\"end\"}]}");
    remove(jpg.c_str());
    return swf;
}

double CurrentRssMb() {
    long pages = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

// OpenFile and the first Draw of the page; CPU time is what the goal (100 ms) counts.
void OpenAndDraw(benchmark::State& state, const Bytes& page) {
    mxtest::Pbuffer pb(1024, 768);
    if (!pb.Ok() || page.empty()) {
        state.SkipWithError("no EGL pbuffer or no page");
        return;
    }
    FILE* saved = stdout;
    stdout = fopen("/dev/null", "w");  // the player's log
    SwfPlayerBase* player = CreateSwfPlayer();
    player->SetViewPort(0, 0, 1024, 768);
    int opens = 0;
    for (auto _ : state) {
        player->OpenFile(const_cast<uint8_t*>(page.data()), int(page.size()), nullptr, 0, ++opens);
        player->Draw(nullptr);
        glFinish();
    }
    state.counters["rss_mb_before_100"] = CurrentRssMb();
    for (int i = 0; i < 100; i++) {
        player->OpenFile(const_cast<uint8_t*>(page.data()), int(page.size()), nullptr, 0, i);
        player->Draw(nullptr);
        // As a host's buffer swap does: llvmpipe keeps each frame's textures until it flushes.
        glFinish();
    }
    glFinish();
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_mb_after_100"] = double(ru.ru_maxrss) / 1024;
    state.counters["rss_mb_after_100"] = CurrentRssMb();
    DestorySwfPlayer(player);
    fclose(stdout);
    stdout = saved;
}

void BM_OpenTypicalPage(benchmark::State& state) {
    static const Bytes page = TypicalPage();
    OpenAndDraw(state, page);
}
BENCHMARK(BM_OpenTypicalPage)->Unit(benchmark::kMillisecond);

void BM_OpenJpegPage(benchmark::State& state) {
    const Bytes& page = PageJpeg(int(state.range(0)), int(state.range(1)));
    OpenAndDraw(state, page);
}
BENCHMARK(BM_OpenJpegPage)->Args({1024, 768})->Args({2480, 3508})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
