// The page player: page open (OpenFile and the first Draw) of a typical page (text in two fonts,
// 50 shapes, a JPEG) and of 1024 x 768 and 2480 x 3508 JPEG pages on llvmpipe, with the peak RSS
// after 100 opens; one tick of a Dissolve transition and of a Strips effect beside cairo filling
// the same page and cells. The bare libjpeg decode of the same pictures runs in pages_kit_bench.
#include <GLES/gl.h>
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pages/maskgeometry.h"
#include "pages/swfplayer.h"
#include "pages_bench.h"
#include "support/glstand.h"
#include "support/peer.h"

namespace {

using pagesbench::Bytes;
using pagesbench::MakeSwf;
using pagesbench::PageJpeg;

// Two box fonts, three text runs, 50 squares and a 320 x 240 JPEG, on a 1024 x 768 page; with
// inSprite the squares stand in one sprite named "body".
Bytes TypicalPage(bool inSprite = false) {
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
    std::string squares;
    for (int i = 0; i < 50; i++, id++) {
        int x = (i % 10) * 2000 + 100, y = (i / 10) * 2000 + 4000;
        add("{\"type\":\"shape\",\"code\":32,\"id\":" + std::to_string(id) +
            ",\"bound\":[0,0,0,0],\"fills\":[{\"solid\":[" + std::to_string(i * 5) +
            ",100,200,255]}],\"records\":[{\"path\":{\"fill1\":1,\"points\":[[" +
            std::to_string(x) + "," + std::to_string(y) + "],[" + std::to_string(x + 1500) + "," +
            std::to_string(y) + "],[" + std::to_string(x + 1500) + "," + std::to_string(y + 1500) +
            "],[" + std::to_string(x) + "," + std::to_string(y + 1500) + "]]}}]}");
        squares += (squares.empty() ? "" : ",") + std::string("{\"type\":\"place\",\"id\":") +
                   std::to_string(id) + ",\"depth\":" + std::to_string(i + 10) + "}";
    }
    if (inSprite) {
        add("{\"type\":\"sprite\",\"id\":300,\"tags\":[" + squares +
            ",{\"type\":\"showframe\"},{\"type\":\"end\"}]}");
        add("{\"type\":\"place\",\"id\":300,\"depth\":10,\"name\":\"body\"}");
    } else {
        add(squares);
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
    return double(mxtest::ResidentKiB()) / 1024;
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

// The ticks of a running effect (CallOnTimer and the Draw it asks for) on a 1024 x 768
// pbuffer: a Dissolve transition (its overlay of up to 480 boxes over the page, the two ticks
// that show only the background skipped) and a Strips effect on the page's shapes (their
// clip mask of up to 256 cells). The goal is a tick well under a 30 ms timer.
struct TickSink : SwfPlayerSink {
    void OnBeginDraw(SwfPlayerBase*) override {}
    void OnEndDraw(SwfPlayerBase*) override {}
    void OnSetTimer(SwfPlayerBase*) override { timer = true; }
    void OnKillTimer(SwfPlayerBase*) override { timer = false; }
    void NeedDraw(SwfPlayerBase*) override {}
    void OnOpenComplete(SwfPlayerBase*, int) override {}
    bool timer = false;
};

void Ticks(benchmark::State& state, const Bytes& page, const std::string& xml, int step, int skip) {
    mxtest::Pbuffer pb(1024, 768);
    if (!pb.Ok() || page.empty()) {
        state.SkipWithError("no EGL pbuffer or no page");
        return;
    }
    FILE* saved = stdout;
    stdout = fopen("/dev/null", "w");
    TickSink sink;
    SwfPlayerBase* player = CreateSwfPlayer();
    player->SetSink(&sink);
    player->SetViewPort(0, 0, 1024, 768);
    std::string text = xml;
    player->OpenFile(const_cast<uint8_t*>(page.data()), int(page.size()), &text[0],
                     int(text.size()), 1);
    player->Draw(nullptr);
    glFinish();
    int64_t ticks = 0;
    for (auto _ : state) {
        if (!sink.timer) {
            state.PauseTiming();
            player->GotoAnimation(step, true);
            for (int i = 0; i < skip; i++) player->CallOnTimer();
            state.ResumeTiming();
        }
        player->CallOnTimer();
        player->Draw(nullptr);
        glFinish();
        ticks++;
    }
    state.counters["ticks"] = double(ticks);
    DestorySwfPlayer(player);
    fclose(stdout);
    stdout = saved;
}

void BM_TickDissolveTransition(benchmark::State& state) {
    static const Bytes page = TypicalPage(false);
    Ticks(state, page, "<slide type=\"Dissolve\"></slide>", 0, 2);
}
BENCHMARK(BM_TickDissolveTransition)->Unit(benchmark::kMillisecond);

void BM_TickStripsEffect(benchmark::State& state) {
    static const Bytes page = TypicalPage(true);
    Ticks(state, page,
          "<slide><animations><Effect><MovieClip>body</MovieClip><Type>Strips</Type>"
          "<Direction>RightDown</Direction></Effect></animations></slide>",
          1, 0);
}
BENCHMARK(BM_TickStripsEffect)->Unit(benchmark::kMillisecond);

// The peer: cairo fills the same page's 50 squares and scaled picture at 1024 x 768, then the
// same covered cells (Dissolve: rows 1 .. n of a 32 x 32 grid in the background colour) or, for
// Strips, the squares again clipped to the shown cells, one tick's share per iteration.
struct CairoPage {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1024, 768);
    cairo_surface_t* picture = nullptr;
    CairoPage() {
        const std::string jpg = "/tmp/mx-player-bench-peer.jpg", ppm = jpg + ".ppm";
        const Bytes& pic = PageJpeg(320, 240);
        std::ofstream(jpg, std::ios::binary)
            .write(reinterpret_cast<const char*>(pic.data()), std::streamsize(pic.size()));
        if (system(("djpeg -rgb -ppm -outfile '" + ppm + "' '" + jpg + "'").c_str()) == 0) {
            std::ifstream f(ppm, std::ios::binary);
            std::string magic;
            int w = 0, h = 0, maxval = 0;
            f >> magic >> w >> h >> maxval;
            f.get();
            std::vector<unsigned char> rgb(size_t(w) * h * 3);
            f.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
            picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
            unsigned char* px = cairo_image_surface_get_data(picture);
            const int stride = cairo_image_surface_get_stride(picture);
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) {
                    const unsigned char* s = &rgb[(size_t(y) * w + x) * 3];
                    uint32_t v = uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2];
                    memcpy(px + y * stride + x * 4, &v, 4);
                }
            }
            cairo_surface_mark_dirty(picture);
        }
        remove(jpg.c_str());
        remove(ppm.c_str());
    }
    ~CairoPage() {
        if (picture)
            cairo_surface_destroy(picture);
        cairo_surface_destroy(surface);
    }
    static void Squares(cairo_t* cr) {
        for (int i = 0; i < 50; i++) {
            const int x = (i % 10) * 2000 + 100, y = (i / 10) * 2000 + 4000;
            cairo_set_source_rgb(cr, i * 5 / 255.0, 100 / 255.0, 200 / 255.0);
            cairo_rectangle(cr, x, y, 1500, 1500);
            cairo_fill(cr);
        }
    }
    void Page(cairo_t* cr) const {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        if (picture) {
            cairo_save(cr);
            cairo_scale(cr, 20, 20);
            cairo_set_source_surface(cr, picture, 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
        }
        Squares(cr);
    }
};

void BM_CairoDissolveCells(benchmark::State& state) {
    static const CairoPage page;
    const int* table = pagemask::DissolveTable();
    int k = 2;
    for (auto _ : state) {
        cairo_t* cr = cairo_create(page.surface);
        cairo_scale(cr, 1024.0 / 20480, 768.0 / 15360);
        page.Page(cr);
        const int rows = 16 - k;  // after tick k: n = floor(16 (1 - k / 16))
        cairo_set_source_rgb(cr, 0, 0, 0);
        for (int r = 1; r <= rows; r++) {
            for (int e = 0; e < 32; e++) {
                const int v = table[r * 32 + e];
                cairo_rectangle(cr, (v % 32) * 640.0, (v / 32) * 480.0, 640, 480);
            }
        }
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(page.surface);
        k = k == 16 ? 2 : k + 1;
    }
}
BENCHMARK(BM_CairoDissolveCells)->Unit(benchmark::kMillisecond);

void BM_CairoStripsCells(benchmark::State& state) {
    static const CairoPage page;
    int k = 0;
    for (auto _ : state) {
        cairo_t* cr = cairo_create(page.surface);
        cairo_scale(cr, 1024.0 / 20480, 768.0 / 15360);
        page.Page(cr);
        const int n = k;  // floor(16 p) after tick k, p = k / 16
        const double x0 = 100, y0 = 4000, w = 19400, h = 9500;  // the squares' area
        for (int j = 0; j < 16; j++) {
            for (int i = 0; i < 16; i++) {
                if (i + j > 16 - n)
                    cairo_rectangle(cr, x0 + j * w / 16, y0 + i * h / 16, w / 16, h / 16);
            }
        }
        cairo_clip(cr);
        CairoPage::Squares(cr);
        cairo_destroy(cr);
        cairo_surface_flush(page.surface);
        k = (k + 1) % 17;
    }
}
BENCHMARK(BM_CairoStripsCells)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
