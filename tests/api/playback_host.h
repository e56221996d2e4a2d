// The host of the end-to-end playback tests: records every event as a host sees it, and the
// checks against the recordings' own files and ffmpeg's decode. Test thread only.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/offlineplayinstance.h"
#include "base/util/util.h"
#include "support/fixtures.h"

namespace e2e {

struct Ev {
    std::string name;
    uint32_t t;
    std::string text;
    uint32_t media;  // the last audio time the host had heard when the event came
};

class Host : public IOfflinePlayerSink {
public:
    void OnInit(int r, bool video, unsigned int total, const CDocumentPageInfo* info, int n,
                bool swf) override {
        result = r;
        haveVideo = video;
        docBySWF = swf;
        duration = total;
        for (int i = 0; info && i < n; ++i)
            for (int p = 0; p < info[i].m_nPageNum; ++p)
                index.push_back({info[i].m_pPages[p].m_dwTimeStamp, info[i].m_pPages[p].m_szTitle});
        inited = true;
    }
    void OnAudio(unsigned int t, const unsigned char* d, unsigned int len,
                 unsigned short) override {
        pcm.append(reinterpret_cast<const char*>(d), len);
        lastMedia = t;
        ++audioCalls;
    }
    void OnVideo(unsigned int t, const unsigned char* d, unsigned int len) override {
        std::string md5;
        CUtilAPI::HexMD5(d, len, md5);
        pictures[t] = md5;
        ++videoCalls;
        if (!sizeKnown)
            pictureBeforeSize = true;
    }
    void OnVideoParam(unsigned int, unsigned int h, unsigned int w, bool real) override {
        if (!sizeCalls++)
            firstSize = {w, h};
        sizeKnown |= real;
    }
    void OnPage(unsigned int, const unsigned char*, unsigned int, unsigned int,
                unsigned int) override {}
    void OnPage(unsigned int t, const unsigned char* d, unsigned int len, unsigned int,
                unsigned int, const std::string&) override {
        events.push_back(
            {"page", t, std::string(reinterpret_cast<const char*>(d), len), lastMedia});
    }
    void OnAnimation(unsigned int step) override {
        events.push_back({"animation", lastMedia, std::to_string(step), lastMedia});
    }
    void OnAnnotaion(unsigned int t, const char* xml) override {
        events.push_back({"annotation", t, xml, lastMedia});
    }
    void OnChat(const char* text) override {
        events.push_back({"chat", lastMedia, text, lastMedia});
    }
    void OnSeek(unsigned int t) override { events.push_back({"seek", t, "", lastMedia}); }
    void OnBuffer(bool b) override { buffering += b ? 1 : 0; }
    void OnStop() override { ++stops; }
    void OnDocIndex(const CDocumentPageInfo*, int) override {}
    int OnGetAudioQueueLen() override { return 0; }

    std::vector<const Ev*> Named(const std::string& name) const {
        std::vector<const Ev*> out;
        for (const Ev& e : events)
            if (e.name == name)
                out.push_back(&e);
        return out;
    }

    bool inited = false, sizeKnown = false, pictureBeforeSize = false, docBySWF = true;
    bool haveVideo = false;
    std::pair<unsigned int, unsigned int> firstSize;  // width, height of the first OnVideoParam
    int sizeCalls = 0;
    int result = -1, stops = 0, buffering = 0;
    unsigned int duration = 0, lastMedia = 0;
    size_t audioCalls = 0, videoCalls = 0;
    std::vector<std::pair<uint32_t, std::string>> index;
    std::vector<Ev> events;
    std::map<uint32_t, std::string> pictures;
    std::string pcm;
};

inline std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ffmpeg's decode of the video of `media`: the MD5 of each I420 picture by its time in ms.
// FLV times are ms; `ticksPerMs` 90 reads transport-stream times (ffmpeg counts them from the
// media's first packet of any stream).
inline std::map<uint32_t, std::string> FfmpegPictures(const std::string& media,
                                                      long long ticksPerMs = 1) {
    std::map<uint32_t, std::string> out;
    std::istringstream lines(mxtest::ShellOutput(
        "ffmpeg -nostdin -v error -i '" + media +
        "' -map 0:v -pix_fmt yuv420p -enc_time_base -1 -fps_mode passthrough -f framemd5 -"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        unsigned stream = 0;
        long long dts = 0, pts = 0;
        char md5[64] = {0};
        if (sscanf(line.c_str(), "%u, %lld, %lld, %*d, %*d, %63s", &stream, &dts, &pts, md5) != 4)
            continue;
        out[static_cast<uint32_t>(pts / ticksPerMs)] = md5;
    }
    return out;
}

// The SNR in dB of `played` against `ref` (both s16 stereo), over 3 s at `rate` once the two are
// aligned: different AAC decoders and resamplers delay the same sound differently.
inline double ShiftedSnr(const std::string& played, const std::string& ref, size_t rate,
                         long& bestShift) {
    const int16_t* a = reinterpret_cast<const int16_t*>(played.data());
    const int16_t* b = reinterpret_cast<const int16_t*>(ref.data());
    const size_t window = rate * 2 * 3;  // 3 s of samples
    EXPECT_GT(played.size() / 2, window + 8192 * 2);
    EXPECT_GT(ref.size() / 2, window + 8192 * 2);
    if (played.size() / 2 <= window + 8192 * 2 + 8192 || ref.size() / 2 <= window + 8192 * 2 + 8192)
        return 0;
    // A tone correlates at every period: the shift is the one with the least difference.
    double best = -1;
    bestShift = 0;
    for (long shift = -4096; shift <= 4096; ++shift) {  // in stereo frames
        const size_t ia = 8192 * 2 + static_cast<size_t>(shift > 0 ? shift * 2 : 0);
        const size_t ib = 8192 * 2 + static_cast<size_t>(shift < 0 ? -shift * 2 : 0);
        double diff = 0;
        for (size_t i = 0; i < 24000; ++i) {
            const double d = static_cast<double>(a[ia + i]) - b[ib + i];
            diff += d * d;
        }
        if (best < 0 || diff < best)
            best = diff, bestShift = shift;
    }
    const size_t ia = 8192 * 2 + static_cast<size_t>(bestShift > 0 ? bestShift * 2 : 0);
    const size_t ib = 8192 * 2 + static_cast<size_t>(bestShift < 0 ? -bestShift * 2 : 0);
    double signal = 0, noise = 0;
    for (size_t i = 0; i < window; ++i) {
        signal += static_cast<double>(b[ib + i]) * b[ib + i];
        const double d = static_cast<double>(a[ia + i]) - b[ib + i];
        noise += d * d;
    }
    return 10 * std::log10(signal / (noise + 1));
}

struct JsonDeleter {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};

// Every annotation, animation and chat event against the items the recording's generator wrote
// (its meta.json): the same text in the same order, an annotation's own time exact, and each
// delivered within one play step (50 ms of wall time at `speed`) of its item's media time.
inline void ExpectItemsAtTheirTimes(const Host& host, const std::string& dir, double speed) {
    std::unique_ptr<cJSON, JsonDeleter> meta(cJSON_Parse(FileText(dir + "/meta.json").c_str()));
    const cJSON* items = cJSON_GetObjectItemCaseSensitive(meta.get(), "events");
    ASSERT_TRUE(cJSON_IsArray(items)) << dir;
    std::vector<const Ev*> got;
    for (const Ev& e : host.events)
        if (e.name == "annotation" || e.name == "animation" || e.name == "chat")
            got.push_back(&e);
    ASSERT_EQ(static_cast<size_t>(cJSON_GetArraySize(items)), got.size());
    const double step = 50 * speed;
    size_t i = 0;
    const cJSON* item;
    cJSON_ArrayForEach(item, items) {
        const std::string kind = cJSON_GetObjectItemCaseSensitive(item, "kind")->valuestring;
        const uint32_t ms =
            static_cast<uint32_t>(cJSON_GetObjectItemCaseSensitive(item, "ms")->valuedouble);
        const Ev& e = *got[i++];
        EXPECT_EQ(kind, e.name) << kind << " at " << ms;
        EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(item, "text")->valuestring, e.text)
            << kind << " at " << ms;
        if (kind == "annotation") {
            EXPECT_EQ(ms, e.t);
        }
        EXPECT_NEAR(ms, e.media, step) << kind << " at " << ms;
    }
}

}  // namespace e2e
