// Media fixtures of the format readers (made by ffmpeg at test time) and libavformat's view of
// them, the outside oracle. Header-only; test thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media_oracle.h"
#include "support/fixtures.h"

namespace mxtest {

inline std::string Ffmpeg(const std::string& name, const std::string& args) {
    return MakeFixture(name, "ffmpeg -nostdin -loglevel error " + args);
}

constexpr const char* kVideoSrc = "-f lavfi -i testsrc2=size=320x240:rate=20 ";
constexpr const char* kAudioSrc = "-f lavfi -i sine=frequency=440:sample_rate=44100 ";
constexpr const char* kBaseline =
    "-c:v libx264 -profile:v baseline -g 40 -pix_fmt yuv420p -c:a aac -ac 2 ";

// H.264 baseline + AAC, 10 s, key frames every 2 s.
inline std::string MainFlv() {
    return Ffmpeg("fmt_main.flv",
                  std::string(kVideoSrc) + kAudioSrc + "-t 10 " + kBaseline + "-f flv \"$OUT\"");
}
// Speex, 3 frames a packet (audio byte 0xB6).
inline std::string SpeexFlv() {
    return Ffmpeg("fmt_speex.flv",
                  "-f lavfi -i sine=sample_rate=16000 -t 4 -c:a libspeex -ar 16000 -ac 1 "
                  "-frames_per_packet 3 -f flv \"$OUT\"");
}
// Timestamps past 24 bits: every tag uses the extension byte.
inline std::string Ts32Flv() {
    return Ffmpeg("fmt_ts32.flv", std::string(kVideoSrc) + kAudioSrc + "-t 3 " + kBaseline +
                                      "-output_ts_offset 16777 -f flv \"$OUT\"");
}
// The main FLV with an extra block after its header: 05 00 and five bytes.
inline std::string NonPlainFlv(bool goodMarker = true) {
    return MakeFixture(goodMarker ? "fmt_nonplain.flv" : "fmt_nonplain_bad.flv",
                       "f=" + MainFlv() + "; { head -c 13 \"$f\"; printf '\\005\\" +
                           (goodMarker ? "000" : "001") +
                           "abcde'; tail -c +14 \"$f\"; } > \"$OUT\"");
}
// Three parts of one recording, each starting at 0, with the part list (name,start,end).
inline std::string PartsDir() {
    return MakeFixture(
        "fmt_parts",
        std::string("mkdir -p \"$OUT\" && ffmpeg -nostdin -loglevel error ") + kVideoSrc +
            kAudioSrc + "-t 10 " + kBaseline +
            "-f segment -segment_format flv -segment_time 3 -reset_timestamps 1 "
            "-segment_list \"$OUT/list.csv\" -segment_list_type csv \"$OUT/part%d.flv\"");
}

// Main profile, two slices a picture, B-frames.
inline std::string MainTs() {
    return Ffmpeg("fmt_main.ts",
                  std::string(kVideoSrc) + kAudioSrc +
                      "-t 6 -c:v libx264 -profile:v main -bf 3 -x264-params slices=2 -g 50 "
                      "-pix_fmt yuv420p -c:a aac -ac 2 -f mpegts \"$OUT\"");
}
// ffmpeg's 192-byte form; it declares AAC as stream type 0x06 without a descriptor.
inline std::string M2ts() {
    return Ffmpeg("fmt_main.m2ts",
                  "-i " + MainTs() + " -c copy -mpegts_m2ts_mode 1 -f mpegts \"$OUT\"");
}
// The main stream with `before` bytes ahead of and `after` bytes behind every packet.
inline std::string PaddedTs(const std::string& name, int before, int after) {
    return MakeFixture(
        name,
        "python3 -c 'import sys; d=open(sys.argv[1],\"rb\").read(); b=int(sys.argv[3]); "
        "a=int(sys.argv[4]); open(sys.argv[2],\"wb\").write(b\"\".join(bytes(b)+d[i:i+188]+"
        "bytes(a) for i in range(0,len(d),188)))' " +
            MainTs() + " \"$OUT\" " + std::to_string(before) + " " + std::to_string(after));
}
inline std::string Prefix192Ts() {
    return PaddedTs("fmt_main192.ts", 4, 0);
}
inline std::string Fec204Ts() {
    return PaddedTs("fmt_main204.ts", 0, 16);
}
// An HLS set of 2-second segments 0.ts, 1.ts, ...
inline std::string HlsDir() {
    return MakeFixture(
        "fmt_hls",
        std::string("mkdir -p \"$OUT\" && ffmpeg -nostdin -loglevel error ") + kVideoSrc +
            kAudioSrc + "-t 6 " + kBaseline +
            "-f hls -hls_time 2 -hls_list_size 0 -force_key_frames 'expr:gte(t,n_forced*2)' "
            "-hls_segment_filename \"$OUT/%d.ts\" \"$OUT/video.m3u8\"");
}
// Audio only and smaller than the 8192-byte probe.
inline std::string TinyAudioTs() {
    return Ffmpeg("fmt_tiny.ts",
                  std::string(kAudioSrc) + "-t 0.1 -c:a aac -ac 1 -f mpegts \"$OUT\"");
}
inline std::string Ac3Ts() {
    return Ffmpeg("fmt_ac3.ts", std::string(kAudioSrc) + "-t 1 -c:a ac3 -f mpegts \"$OUT\"");
}
// Flips one CRC byte of the first table section on `pid` (every one when all is set).
inline std::string BadCrcTs(const std::string& name, int pid, bool all) {
    return MakeFixture(name,
                       "python3 -c 'import sys\n"
                       "d=bytearray(open(sys.argv[1],\"rb\").read()); pid=int(sys.argv[3]); n=0\n"
                       "for i in range(0,len(d),188):\n"
                       "  p=d[i:i+188]\n"
                       "  if ((p[1]&0x1f)<<8|p[2])!=pid or not p[1]&0x40: continue\n"
                       "  s=i+5+p[4]; l=((d[s+1]&0xf)<<8|d[s+2])+3; d[s+l-1]^=0xff; n+=1\n"
                       "  if sys.argv[4]==\"0\": break\n"
                       "open(sys.argv[2],\"wb\").write(d)' " +
                           MainTs() + " \"$OUT\" " + std::to_string(pid) + (all ? " 1" : " 0"));
}

// One audio or video packet as libavformat's FLV reader gives it.
struct FlvPacket {
    bool video;
    uint32_t size;
    int64_t dts;
    bool key;
    int64_t pos;
};

inline std::vector<FlvPacket> LibavFlvPackets(const std::string& path) {
    std::vector<FlvPacket> out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return out;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        const AVStream* st = fmt->streams[pkt->stream_index];
        out.push_back({st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO, uint32_t(pkt->size),
                       pkt->dts, (pkt->flags & AV_PKT_FLAG_KEY) != 0, pkt->pos});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return out;
}

// One PES as libavformat's transport-stream reader gives it without parsers.
struct TsPacket {
    bool video;
    int64_t pts;
    std::vector<uint8_t> data;
};

inline std::vector<TsPacket> LibavTsPackets(const std::string& path) {
    std::vector<TsPacket> out;
    AVFormatContext* fmt = avformat_alloc_context();
    fmt->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return out;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        const AVStream* st = fmt->streams[pkt->stream_index];
        out.push_back({st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO, pkt->pts,
                       std::vector<uint8_t>(pkt->data, pkt->data + pkt->size)});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return out;
}

}  // namespace mxtest
