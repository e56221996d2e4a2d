// The codec wrappers beside the bare libraries on the same input: 720p H.264 decoding through
// CreateUniH264Decode against a plain libavcodec send/receive loop, colour conversion against a
// plain sws_scale, and x264 encoding at 640x480 through the exported encoder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "media/codec/colorzoom.h"
#include "media/codec/h264decoder.h"
#include "media/codec/h264encoder.h"

namespace {

// The vector is longer than the packet because of the padding, so readers must pass size and not
// data.size(). The padding is there because libavcodec's bit readers may run past the end of the
// input.
struct Packet {
    std::vector<uint8_t> data;  // with libavcodec's padding behind it
    int size;
    bool key;
};

// The record is the stream's extradata, which a decoder needs before the first packet. The packets
// keep their file order, which is decoding order.
struct Clip {
    std::vector<uint8_t> record;
    std::vector<Packet> packets;
};

std::string WorkDir() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink adds no terminating zero, so the string is built from the returned length. If the
    // link can't be read, "./x" stands in for the program path and the folder becomes
    // "./bench_media".
    std::string dir = n > 0 ? std::string(exe, size_t(n)) : std::string("./x");
    dir = dir.substr(0, dir.rfind('/')) + "/bench_media";
    std::system(("mkdir -p " + dir).c_str());
    return dir;
}

// Made once by ffmpeg next to the program: 10 s of 720p, 30 fps, H.264 in FLV.
const Clip& Clip720() {
    // Filled on the first successful call and shared by both decoding benchmarks. After a failure
    // it stays empty, which callers must check, and the next call tries again.
    static Clip clip;
    if (!clip.packets.empty())
        return clip;
    const std::string path = WorkDir() + "/clip720.flv";
    if (access(path.c_str(), R_OK) != 0) {
        // ffmpeg writes to a .part name that is renamed on success, so an interrupted run can't
        // leave a broken clip that later runs would reuse. The format is named outright because
        // the .part ending doesn't tell it.
        const std::string cmd =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -t 10 "
            "-c:v libx264 -preset veryfast -b:v 3M -g 60 -pix_fmt yuv420p -f flv " +
            path + ".part && mv " + path + ".part " + path;
        if (std::system(cmd.c_str()) != 0)
            return clip;
    }
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return clip;
    avformat_find_stream_info(fmt, nullptr);
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) {
        const AVCodecParameters* par = fmt->streams[index]->codecpar;
        clip.record.assign(par->extradata, par->extradata + par->extradata_size);
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == index) {
                Packet p;
                p.data.assign(pkt->data, pkt->data + pkt->size);
                // The added bytes are zero, and p.size below keeps the real length.
                p.data.resize(size_t(pkt->size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
                p.size = pkt->size;
                p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
                clip.packets.push_back(std::move(p));
            }
            // av_read_frame hands over a new reference each time, so it is released for packets of
            // other streams too.
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&fmt);
    return clip;
}

void BM_DecodeUniH264_720p(benchmark::State& state) {
    const Clip& clip = Clip720();
    if (clip.packets.empty()) {
        state.SkipWithError("no clip");
        return;
    }
    int64_t pictures = 0;
    // Each iteration decodes the whole clip with a new decoder, so every pass starts at the first
    // key frame without leftover state. Creating and destroying the decoder is part of the time.
    for (auto _ : state) {
        IUniVideoDecoder* dec = CreateUniH264Decode(3);
        int w = 0, h = 0;
        dec->SetAVG(clip.record.data(), uint32_t(clip.record.size()), w, h);
        for (const Packet& p : clip.packets) {
            uint8_t* out = nullptr;
            uint32_t outLen = 0;
            // Pictures are counted over all iterations, and just those reported with RV_OK. The
            // fps counter divides this total by the measured time.
            if (dec->DecodeFrame(p.data.data(), uint32_t(p.size), p.key, out, outLen, w, h) ==
                RV_OK)
                ++pictures;
            benchmark::DoNotOptimize(out);
        }
        DestroyUniH264Decode(dec);
    }
    state.counters["fps"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

// The same packets straight into libavcodec, its own AVCC parsing from extradata, no copies out.
void BM_DecodeBareLibavcodec_720p(benchmark::State& state) {
    const Clip& clip = Clip720();
    if (clip.packets.empty()) {
        state.SkipWithError("no clip");
        return;
    }
    int64_t pictures = 0;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        // Decoder threads would do their work outside the thread whose CPU time is measured.
        ctx->thread_count = 1;
        // The context takes ownership and avcodec_free_context frees this block, so it must come
        // from libavutil's allocator and be made anew for each context. It has to be in place
        // before avcodec_open2, which parses it.
        ctx->extradata =
            static_cast<uint8_t*>(av_mallocz(clip.record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        memcpy(ctx->extradata, clip.record.data(), clip.record.size());
        ctx->extradata_size = int(clip.record.size());
        avcodec_open2(ctx, codec, nullptr);
        for (const Packet& p : clip.packets) {
            // The packet borrows the clip's bytes without a buffer reference, so freeing pkt at
            // the end leaves the clip intact.
            pkt->data = const_cast<uint8_t*>(p.data.data());
            pkt->size = p.size;
            avcodec_send_packet(ctx, pkt);
            // A send may yield no picture yet, as the decoder can hold some back for reordering,
            // so just successful receives are counted.
            if (avcodec_receive_frame(ctx, frame) == 0) {
                ++pictures;
                av_frame_unref(frame);
            }
        }
        avcodec_free_context(&ctx);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    state.counters["fps"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

constexpr int kConvW = 1280;
constexpr int kConvH = 720;

// The content is noise-like yet the same on every run, so both converters get identical input.
// Bits 24 to 31 of the product are kept: index 1 gives 0x9E and index 2 gives 0x3C.
std::vector<uint8_t> TestPicture() {
    std::vector<uint8_t> pic(kConvW * kConvH * 3 / 2);
    for (size_t i = 0; i < pic.size(); ++i) pic[i] = uint8_t((i * 2654435761u) >> 24);
    return pic;
}

// I420 to the given output through the wrapper (range 0 the output code).
void BM_ConvertWrapper(benchmark::State& state) {
    const std::vector<uint8_t> pic = TestPicture();
    IColorSpaceZoom* z = CreateColorSpaceZoom();
    // Source and target sizes are equal, so this measures colour conversion without scaling. Init
    // runs once, outside the timed loop.
    z->Init(kConvW, kConvH, UCPIX_I420, kConvW, kConvH, static_cast<UCPixFmt>(state.range(0)), 0,
            0);
    for (auto _ : state) {
        uint8_t* out = nullptr;
        uint32_t len = 0;
        z->ConvertColorSpace(pic.data(), uint32_t(pic.size()), out, len);
        benchmark::DoNotOptimize(out);
    }
    DestoryColorSpaceZoom(z);
    state.counters["Mpixel/s"] = benchmark::Counter(
        double(kConvW) * kConvH * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_ConvertBareSws(benchmark::State& state) {
    const std::vector<uint8_t> pic = TestPicture();
    // Any code other than the first two falls through to RGB565, so a new Arg in the registration
    // needs its own branch here.
    const AVPixelFormat dst = state.range(0) == UCPIX_RGB24  ? AV_PIX_FMT_RGB24
                              : state.range(0) == UCPIX_RGBA ? AV_PIX_FMT_RGBA
                                                             : AV_PIX_FMT_RGB565LE;
    SwsContext* sws = sws_getContext(kConvW, kConvH, AV_PIX_FMT_YUV420P, kConvW, kConvH, dst,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr);
    // Sized for the widest output, RGBA at 4 bytes a pixel, with 1024 bytes to spare; the narrower
    // formats use part of it.
    std::vector<uint8_t> out(size_t(kConvW) * kConvH * 4 + 1024);
    uint8_t* srcData[4];
    int srcStride[4];
    uint8_t* dstData[4];
    int dstStride[4];
    // Alignment 1 means packed rows, matching the layout of TestPicture: strides of 1280 for luma
    // and 640 for each chroma plane.
    av_image_fill_arrays(srcData, srcStride, pic.data(), AV_PIX_FMT_YUV420P, kConvW, kConvH, 1);
    av_image_fill_arrays(dstData, dstStride, out.data(), dst, kConvW, kConvH, 1);
    for (auto _ : state) {
        sws_scale(sws, srcData, srcStride, 0, kConvH, dstData, dstStride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
    state.counters["Mpixel/s"] = benchmark::Counter(
        double(kConvW) * kConvH * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_EncodeUniH264_640x480(benchmark::State& state) {
    constexpr int w = 640, h = 480;
    // The chroma planes keep their initial zeros; the loop below rewrites luma alone.
    std::vector<uint8_t> pic(w * h * 3 / 2);
    IUniVideoEnecoder* enc = CreateUniH264Enecode();
    enc->Init(w, h, 20, UCPIX_I420, 0);
    int64_t frames = 0;
    // Row y of picture n gets the value (y + 3n) & 0xFF, so the gradient moves up three rows a
    // picture: row 0 of picture 1 has the value row 3 had before. Filling the rows is inside the
    // timed loop and counts towards the result.
    for (auto _ : state) {
        // A moving pattern, so every picture carries new content.
        for (int y = 0; y < h; ++y) memset(&pic[size_t(y) * w], (y + frames * 3) & 0xFF, w);
        uint8_t* out = nullptr;
        uint32_t outLen = 0;
        uint32_t tag = 0;
        enc->EncodeFrame(pic.data(), uint32_t(pic.size()), w, h, out, outLen, tag);
        benchmark::DoNotOptimize(out);
        ++frames;
    }
    DestroyUniH264Enecode(enc);
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

}  // namespace

// One iteration decodes about 300 pictures, so a minimum of 3 s is set to average over several
// passes.
BENCHMARK(BM_DecodeUniH264_720p)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_DecodeBareLibavcodec_720p)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ConvertWrapper)
    ->Arg(UCPIX_RGB24)
    ->Arg(UCPIX_RGBA)
    ->Arg(UCPIX_RGB565)
    ->Unit(benchmark::kMicrosecond);
// The arguments must match those of BM_ConvertWrapper, so that each wrapper result has a bare
// counterpart.
BENCHMARK(BM_ConvertBareSws)
    ->Arg(UCPIX_RGB24)
    ->Arg(UCPIX_RGBA)
    ->Arg(UCPIX_RGB565)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeUniH264_640x480)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
