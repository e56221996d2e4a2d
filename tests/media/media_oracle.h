// Test-only helpers around libavformat/libavcodec, the outside oracle of the media tests.
// Header-only so every test file of the binary can use it; test thread only.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include "support/fixtures.h"

namespace mxtest {

struct MediaPacket {
    std::vector<uint8_t> data;
    bool key = false;
    int64_t pts = 0;
};

struct MediaTrack {
    std::vector<uint8_t> extradata;  // the codec's global header (AVC record, AudioSpecificConfig)
    std::vector<MediaPacket> packets;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
};

// Reads the first stream of the given kind with libavformat.
inline bool ReadTrack(const std::string& path, AVMediaType kind, MediaTrack& track) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return false;
    bool ok = avformat_find_stream_info(fmt, nullptr) >= 0;
    const int index = ok ? av_find_best_stream(fmt, kind, -1, -1, nullptr, 0) : -1;
    if (index >= 0) {
        const AVCodecParameters* par = fmt->streams[index]->codecpar;
        track.extradata.assign(par->extradata, par->extradata + par->extradata_size);
        track.width = par->width;
        track.height = par->height;
        track.sampleRate = par->sample_rate;
        track.channels = par->ch_layout.nb_channels;
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == index) {
                MediaPacket mp;
                mp.data.assign(pkt->data, pkt->data + pkt->size);
                mp.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
                mp.pts = pkt->pts;
                track.packets.push_back(std::move(mp));
            }
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&fmt);
    return index >= 0 && !track.packets.empty();
}

// The packets of a track run through one of libavcodec's bitstream filters.
inline std::vector<std::vector<uint8_t>> RunBsf(const char* name, const MediaTrack& track) {
    std::vector<std::vector<uint8_t>> out;
    AVBSFContext* bsf = nullptr;
    if (av_bsf_alloc(av_bsf_get_by_name(name), &bsf) < 0)
        return out;
    bsf->par_in->codec_id = AV_CODEC_ID_H264;
    bsf->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
    bsf->par_in->extradata =
        static_cast<uint8_t*>(av_mallocz(track.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(bsf->par_in->extradata, track.extradata.data(), track.extradata.size());
    bsf->par_in->extradata_size = static_cast<int>(track.extradata.size());
    if (av_bsf_init(bsf) < 0) {
        av_bsf_free(&bsf);
        return out;
    }
    AVPacket* pkt = av_packet_alloc();
    for (const MediaPacket& mp : track.packets) {
        av_new_packet(pkt, static_cast<int>(mp.data.size()));
        memcpy(pkt->data, mp.data.data(), mp.data.size());
        if (mp.key)
            pkt->flags |= AV_PKT_FLAG_KEY;
        av_bsf_send_packet(bsf, pkt);
        while (av_bsf_receive_packet(bsf, pkt) == 0) {
            out.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    }
    av_packet_free(&pkt);
    av_bsf_free(&bsf);
    return out;
}

// The NAL units of an Annex B buffer (start codes of 3 or 4 bytes), without their start codes.
inline std::vector<std::vector<uint8_t>> SplitAnnexB(const uint8_t* p, size_t n) {
    std::vector<std::vector<uint8_t>> units;
    size_t i = 0;
    size_t start = SIZE_MAX;
    while (i + 3 <= n) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if (start != SIZE_MAX) {
                size_t end = i;
                while (end > start && p[end - 1] == 0) --end;
                units.emplace_back(p + start, p + end);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != SIZE_MAX && start < n)
        units.emplace_back(p + start, p + n);
    return units;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return bytes;
}

// PSNR in dB of two byte pictures of the same size (99 when identical).
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    if (se == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// H.264 baseline + AAC (5-byte config) FLV, 320x240, 20 fps, 4 s, key frames every 40.
inline std::string BaselineFlv() {
    return MakeFixture(
        "codec_base320.flv",
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=320x240:rate=20 -f lavfi "
        "-i sine=frequency=440:sample_rate=44100 -t 4 -c:v libx264 -profile:v baseline -g 40 "
        "-pix_fmt yuv420p -c:a aac -ac 2 -f flv \"$OUT\"");
}

}  // namespace mxtest

namespace mxtest {

// ffmpeg's own conversion of a fixture to raw pictures (the oracle of the decoders).
inline std::vector<uint8_t> FfmpegRaw(const std::string& name, const std::string& input,
                                      const std::string& args) {
    const std::string path = MakeFixture(
        name, "ffmpeg -nostdin -loglevel error -i " + input + " " + args + " -f rawvideo \"$OUT\"");
    return path.empty() ? std::vector<uint8_t>() : ReadBytes(path);
}

inline std::string BFramesFlv() {
    return MakeFixture(
        "codec_bframes.flv",
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=320x240:rate=20 -frames:v 20 "
        "-c:v libx264 -profile:v main -bf 2 -g 20 -pix_fmt yuv420p -f flv \"$OUT\"");
}

inline std::string QcifFlv() {
    return MakeFixture(
        "codec_qcif.flv",
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=176x144:rate=20 -frames:v 10 "
        "-c:v libx264 -profile:v baseline -pix_fmt yuv420p -f flv \"$OUT\"");
}

}  // namespace mxtest

namespace mxtest {

// One picture of an encoder setting, for the SPS reader and the decoder's size before a picture.
inline std::string OnePictureFlv(const std::string& name, const std::string& args) {
    return MakeFixture(name, "ffmpeg -nostdin -loglevel error -f lavfi -i " + args +
                                 " -frames:v 1 -f flv \"$OUT\"");
}
inline std::string Hd1080Flv() {
    return OnePictureFlv("codec_sps1080.flv",
                         "testsrc2=size=1920x1080 -c:v libx264 -profile:v high");
}

}  // namespace mxtest
