// The HLS reader tests against nginx on loopback: R4 served from a location per kind of base
// (fast, slow, stalled, range-less, failing), a recording sink that keeps the audio bytes, and
// ffprobe for packet counts. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include "base/util/util.h"
#include "hls_helpers.h"
#include "playback/reader/dflvreaderimp.h"
#include "playback_helpers.h"
#include "support/httppeers.h"
#include "support/peer.h"
#include "support/recordings.h"
#include "support/testhost.h"

namespace hlsweb {

// At 20, a recording of 40 s plays in about two seconds.
constexpr uint32_t kClockFactor = 20;  // recording time runs this much faster than wall time

// The start is fixed at the first call and shared by all tests of the process, so the clock runs
// on from test to test instead of starting again at 1000. It moves in steps of 20: 50 ms after the
// first call it reads 2000.
inline uint32_t FastTick() {
    static const auto start = std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    return static_cast<uint32_t>(1000 + ms * kClockFactor);
}

class DocSink : public pbtest::RecordingSink {
public:
    // The count is replaced on each call while the times are appended, so the two agree only after
    // a single delivery. Only the first page of each entry is looked at.
    void OnDocIndex(const CDocumentPageInfo* p, unsigned int count) override {
        pageCount = count;
        for (unsigned i = 0; i < count; ++i) pageTimes.push_back(p[i].m_pPages[0].m_dwTimeStamp);
    }
    // Audio payloads are kept, in order, for the decoder comparison.
    void OnPackage(const std::list<CFlvData>& records) override {
        // The base class records the batch first, so Stream() and the batch list work as with the
        // plain sink.
        pbtest::RecordingSink::OnPackage(records);
        // Records with data info attached are left out, so only media payloads of type 8 are
        // joined.
        for (const CFlvData& r : records)
            if (r.m_type == TagType(8) && !r.m_pDataInfo)
                audioBytes += r.GetPayload();
    }
    unsigned pageCount = 0;
    std::vector<uint32_t> pageTimes;
    std::string audioBytes;
};

// An nginx with these locations added, or none when it does not start.
inline mxtest::CNginx* StartNginx(const std::string& locations) {
    // The caller owns the server that is returned; one that fails to start is deleted here.
    auto* web = new mxtest::CNginx;
    if (web->Start(mxtest::HttpWebRoot(), locations))
        return web;
    delete web;
    return nullptr;
}

// Packets of one kind ("a" or "v") that ffprobe reads from a local playlist.
inline int ProbeCount(const std::string& playlist, const char* kind) {
    // Errors are discarded and atoi turns empty output into 0, so a missing ffprobe or an
    // unreadable playlist looks like a stream with no packets.
    std::string out =
        mxtest::ShellOutput(std::string("ffprobe -v error -select_streams ") + kind +
                            ":0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
                            playlist + "' 2>/dev/null | head -1");
    return atoi(out.c_str());
}

// The starting values suit min and max: without audio firstAudio stays 0xFFFFFFFF, and without
// pictures lastVideo stays 0.
struct Counts {
    int audio = 0, video = 0, config = 0;
    uint32_t firstAudio = 0xFFFFFFFF, lastVideo = 0;
    bool monotone = true;
};

inline Counts Count(const pbtest::RecordingSink& sink) {
    Counts c;
    uint32_t lastA = 0;
    for (const pbtest::Rec& r : sink.Stream()) {
        if (r.type == 8) {
            ++c.audio;
            c.firstAudio = std::min(c.firstAudio, r.time);
            // Covers audio only. Equal times pass, and one step backwards keeps it false for the
            // rest of the stream.
            c.monotone = c.monotone && r.time >= lastA;
            lastA = r.time;
        } else if (r.type == TAG_VIDEO_KEY || r.type == TAG_VIDEO_INTER) {
            ++c.video;
            c.lastVideo = std::max(c.lastVideo, r.time);
        } else if (r.type == TAG_AVC_CONFIG) {
            ++c.config;
        }
    }
    return c;
}

// The recordings directory and nginx are shared by the suite, while the cache, sink and reader
// belong to one test. A test calls Open once, then Index if it needs the document index, and
// drives the player itself; TearDown releases it.
class HlsWeb : public ::testing::Test {
protected:
    // Without recordings this returns early and leaves web null, and SetUp then fails each test.
    static void SetUpTestSuite() {
        rec = mxtest::RecordingsDir();
        if (rec.empty())
            return;
        std::string c;
        c += "    location /fast/ { alias " + rec + "/; }\n";
        c += "    location /slow32/ { alias " + rec + "/; limit_rate 32k; }\n";
        // The first 40 KB come at full speed, then 4 KB a second.
        c += "    location /stall/ { alias " + rec + "/; limit_rate_after 40k; limit_rate 4k; }\n";
        // Turns byte ranges off, so a range request is answered with the whole file.
        c += "    location /norange/ { alias " + rec + "/; max_ranges 0; }\n";
        // nginx prefers a matching regex location to a plain prefix, so playlists fail here while
        // the segments under the same base are served.
        c += "    location ~ ^/m503/.*\\.m3u8$ { return 503; }\n";
        c += "    location /m503/ { alias " + rec + "/; }\n";
        // 444 makes nginx close the connection without sending any response.
        c += "    location ~ ^/m444/.*\\.m3u8$ { return 444; }\n";
        c += "    location /m444/ { alias " + rec + "/; }\n";
        // An exact location wins over the prefix one, so just this segment fails.
        c += "    location = /ts503/R4/hls/3.ts { return 503; }\n";
        c += "    location /ts503/ { alias " + rec + "/; }\n";
        c += "    location = /first503/R4/hls/0.ts { return 503; }\n";
        c += "    location /first503/ { alias " + rec + "/; }\n";
        // segment requests of this base are logged, to count them
        accessLog = mxtest::TempDir("hlsaccess") + "/access.log";
        c += "    location /counted/ { alias " + rec + "/; access_log " + accessLog + "; }\n";
        // R4 with a padded playlist that arrives slowly after its first 512 bytes
        half = mxtest::TempDir("hlshalf");
        // A copy is needed because its playlist is rewritten below.
        mxtest::RunShell("cp -r '" + rec + "/R4' '" + half + "/R4'");
        {
            std::string list = mxtest::ReadFileText(rec + "/R4/hls/video.m3u8"), padded;
            size_t pos = 0;
            while (pos < list.size()) {
                size_t end = list.find('\n', pos);
                std::string line = list.substr(pos, end - pos);
                pos = end == std::string::npos ? list.size() : end + 1;
                padded += line + "\n";
                // Each segment name gains 136 bytes, LF included, which stretches the transfer at
                // 1 KB a second. The filler comes after the name, where no #EXTINF is waiting for
                // a line, so it never becomes a segment.
                if (line.size() > 3 && line.compare(line.size() - 3, 3, ".ts") == 0)
                    padded += "#EXT-X-PADDING:" + std::string(120, 'x') + "\n";
            }
            std::ofstream(half + "/R4/hls/video.m3u8") << padded;
        }
        // In a regex location the alias has to name the file itself, hence the captured path.
        c += "    location ~ ^/halfpl/(.*\\.m3u8)$ { alias " + half +
             "/$1; limit_rate_after 512; limit_rate 1k; }\n";
        c += "    location /halfpl/ { alias " + half + "/; }\n";
        web = StartNginx(c);
    }
    static void TearDownTestSuite() {
        delete web;
        web = nullptr;
        // When the suite set nothing up, both strings are empty and nothing is removed.
        for (const std::string& d : {half, accessLog.substr(0, accessLog.rfind('/'))})
            if (!d.empty())
                mxtest::RunShell("rm -rf '" + d + "'");
    }
    void SetUp() override {
        ASSERT_FALSE(rec.empty());
        ASSERT_NE(web, nullptr);
        mxtest::PumpUntil([] { return true; }, 0);
        // Set before Open creates the reader, so the reader never sees the clock change while it
        // runs.
        SetTickSourceForTest(FastTick);
        CHlsPlayer::SetTimingsForTest(250, 100, 0);
        cache = mxtest::TempDir("hlscache") + "/";
    }
    // Also runs when SetUp failed, so the player may be null. The reader goes first, while its
    // clock and cache still exist.
    void TearDown() override {
        if (player) {
            player->Stop();
            DestroyDFlvReader(player);
        }
        // The condition never holds, so this pumps for the full 20 ms.
        mxtest::PumpUntil([] { return false; }, 20);
        SetTickSourceForTest(nullptr);
        CHlsPlayer::SetTimingsForTest(0, 0, 0);
        mxtest::RunShell("rm -rf '" + cache + "'");
    }
    // "closed" gives a free port on loopback instead of a path on nginx.
    std::string Base(const std::string& loc) const {
        return loc == "closed" ? "http://127.0.0.1:" + std::to_string(mxtest::FreePort()) + "/"
                               : web->Url("/" + loc + "/R4/");
    }
    // Makes the reader over these bases and waits for its OnInit.
    void Open(const std::vector<std::string>& locs, unsigned char audioOnly = 0,
              const std::string& recordId = "") {
        std::vector<std::string> bases;
        for (const std::string& l : locs) bases.push_back(Base(l));
        player = static_cast<CHlsPlayer*>(
            CreateHlsPlayer(&sink, bases, "record.xml", "hls/video.m3u8", "hlsaudio/audio.m3u8",
                            cache, 300000, audioOnly, 0, 0, recordId));
        peer.reset(new CHlsPlayerTestPeer(*player));
        ASSERT_EQ(player->Init(0, 0, 0), 0u);
        // Waits for OnInit to arrive, not for success: the test checks sink.result itself.
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.inits > 0; }, 20000));
    }
    // The engine's part: the index (R4's, or the text given) into the cache, then NotifyXmlOK.
    void Index(const std::string& text = "") {
        // The file has to be complete in the cache before NotifyXmlOK; the temporary stream closes
        // at the end of its statement.
        if (text.empty())
            mxtest::RunShell("cp '" + rec + "/R4/record.xml' '" + cache + "record.xml'");
        else
            std::ofstream(cache + "record.xml", std::ios::binary) << text;
        EXPECT_EQ(player->NotifyXmlOK(), 0u);
    }
    bool PlayToEnd(unsigned timeoutMs = 30000) {
        return mxtest::PumpUntil([&] { return sink.stops > 0; }, timeoutMs);
    }
    // Every file the reader stored equals its source; returns how many there were.
    int CheckCache(const std::string& sub) {
        // A missing directory gives an empty list and a count of 0 without a failure, so callers
        // check the count. The stored playlist counts as a file too.
        int n = 0;
        std::string list =
            mxtest::ShellOutput("cd '" + cache + "' && find " + sub + " -type f 2>/dev/null");
        size_t pos = 0;
        while (pos < list.size()) {
            size_t end = list.find('\n', pos);
            std::string f = list.substr(pos, end - pos);
            pos = end == std::string::npos ? list.size() : end + 1;
            if (f.empty())
                continue;
            ++n;
            const std::string got = mxtest::ReadFileText(cache + f);
            const std::string want = mxtest::ReadFileText(rec + "/R4/" + f);
            // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message,
            // which gives only the sizes.
            EXPECT_TRUE(got == want) << f << ": " << got.size() << " bytes, source " << want.size();
        }
        return n;
    }

    static inline std::string rec, half, accessLog;
    static inline mxtest::CNginx* web = nullptr;
    std::string cache;
    DocSink sink;
    CHlsPlayer* player = nullptr;
    std::unique_ptr<CHlsPlayerTestPeer> peer;
};

}  // namespace hlsweb
