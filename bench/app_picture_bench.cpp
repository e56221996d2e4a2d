// The player's picture path: one decoded 640 x 480 RGB24 picture made into an image and redrawn
// at a 1280 x 720 display size (the player's own conversion and scaling), beside plain Cairo
// wrapping the same bytes in a surface and scaling them with the same filter. Same bytes in,
// same size out, one thread.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/kit/loop/runloop.h"
#include "app/player/vodplayer.h"

namespace {

constexpr int kW = 640, kH = 480, kOutW = 1280, kOutH = 720;

const std::string& Picture() {
    static const std::string rgb = [] {
        std::string s(size_t{kW} * kH * 3, '\0');
        for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7 + i / 1920) & 255);
        return s;
    }();
    return rgb;
}

void BM_PlayerPictureToDisplaySize(benchmark::State& state) {
    mx::RunLoop::main();
    const std::string& rgb = Picture();
    const auto* data = reinterpret_cast<const unsigned char*>(rgb.data());
    for (auto _ : state) {
        mx::Image picture = VodPlayer::convertBitmapRGBA8ToUIImage(data, rgb.size(), kW, kH);
        mx::Image shown = VodPlayer::imageWithImage(picture, {kOutW, kOutH});
        benchmark::DoNotOptimize(shown.surface());
    }
}
BENCHMARK(BM_PlayerPictureToDisplaySize)->Unit(benchmark::kMillisecond);

void BM_PlainCairoPictureToDisplaySize(benchmark::State& state) {
    const std::string& rgb = Picture();
    for (auto _ : state) {
        // The bytes into a Cairo RGB24 surface, then scaled bilinear into a new surface.
        cairo_surface_t* in = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
        unsigned char* px = cairo_image_surface_get_data(in);
        const int stride = cairo_image_surface_get_stride(in);
        for (int y = 0; y < kH; ++y) {
            const auto* src = reinterpret_cast<const unsigned char*>(rgb.data()) + y * kW * 3;
            auto* dst = reinterpret_cast<uint32_t*>(px + y * stride);
            for (int x = 0; x < kW; ++x, src += 3)
                dst[x] = 0xFF000000u | (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | src[2];
        }
        cairo_surface_mark_dirty(in);
        cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kOutW, kOutH);
        cairo_t* cr = cairo_create(out);
        cairo_scale(cr, double(kOutW) / kW, double(kOutH) / kH);
        cairo_set_source_surface(cr, in, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(out);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(out));
        cairo_surface_destroy(out);
        cairo_surface_destroy(in);
    }
}
BENCHMARK(BM_PlainCairoPictureToDisplaySize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
