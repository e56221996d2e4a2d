// The HLS recording reader against nginx on loopback: R4 played through with its cache checked
// byte for byte, bases that are slow, stalled, range-less or failing, and seeks while segments
// arrive. ffprobe gives the packet counts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include "base/util/util.h"
#include "hls_helpers.h"
#include "playback/chat/vodchatinfo.h"
#include "playback/reader/dflvreaderimp.h"
#include "playback_helpers.h"
#include "support/httppeers.h"
#include "support/peer.h"
#include "support/recordings.h"
#include "support/testhost.h"

namespace {

constexpr uint32_t kClockFactor = 20;  // recording time runs this much faster than wall time

uint32_t FastTick() {
    static const auto start = std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    return static_cast<uint32_t>(1000 + ms * kClockFactor);
}

class DocSink : public pbtest::RecordingSink {
public:
    void OnDocIndex(const CDocumentPageInfo* p, unsigned int count) override {
        pageCount = count;
        for (unsigned i = 0; i < count; ++i) pageTimes.push_back(p[i].m_pPages[0].m_dwTimeStamp);
    }
    unsigned pageCount = 0;
    std::vector<uint32_t> pageTimes;
};

std::string Shell(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

// Packets of one kind ("a" or "v") that ffprobe reads from a local playlist.
int ProbeCount(const std::string& playlist, const char* kind) {
    std::string out = Shell(std::string("ffprobe -v error -select_streams ") + kind +
                            ":0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
                            playlist + "' 2>/dev/null | head -1");
    return atoi(out.c_str());
}

struct Counts {
    int audio = 0, video = 0, config = 0;
    uint32_t firstAudio = 0xFFFFFFFF, lastVideo = 0;
    bool monotone = true;
};

Counts Count(const pbtest::RecordingSink& sink) {
    Counts c;
    uint32_t lastA = 0;
    for (const pbtest::Rec& r : sink.Stream()) {
        if (r.type == 8) {
            ++c.audio;
            c.firstAudio = std::min(c.firstAudio, r.time);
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

class HlsWeb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rec = mxtest::RecordingsDir();
        if (rec.empty())
            return;
        std::string c;
        c += "    location /fast/ { alias " + rec + "/; }\n";
        c += "    location /slow32/ { alias " + rec + "/; limit_rate 32k; }\n";
        c += "    location /stall/ { alias " + rec + "/; limit_rate_after 40k; limit_rate 4k; }\n";
        c += "    location /norange/ { alias " + rec + "/; max_ranges 0; }\n";
        c += "    location ~ ^/m503/.*\\.m3u8$ { return 503; }\n";
        c += "    location /m503/ { alias " + rec + "/; }\n";
        c += "    location ~ ^/m444/.*\\.m3u8$ { return 444; }\n";
        c += "    location /m444/ { alias " + rec + "/; }\n";
        c += "    location = /ts503/R4/hls/3.ts { return 503; }\n";
        c += "    location /ts503/ { alias " + rec + "/; }\n";
        // R4 with a padded playlist that arrives slowly after its first 512 bytes
        half = mxtest::TempDir("hlshalf");
        mxtest::RunShell("cp -r '" + rec + "/R4' '" + half + "/R4'");
        {
            std::string list = mxtest::ReadFileText(rec + "/R4/hls/video.m3u8"), padded;
            size_t pos = 0;
            while (pos < list.size()) {
                size_t end = list.find('\n', pos);
                std::string line = list.substr(pos, end - pos);
                pos = end == std::string::npos ? list.size() : end + 1;
                padded += line + "\n";
                if (line.size() > 3 && line.compare(line.size() - 3, 3, ".ts") == 0)
                    padded += "#EXT-X-PADDING:" + std::string(120, 'x') + "\n";
            }
            std::ofstream(half + "/R4/hls/video.m3u8") << padded;
        }
        c += "    location ~ ^/halfpl/(.*\\.m3u8)$ { alias " + half +
             "/$1; limit_rate_after 512; limit_rate 1k; }\n";
        c += "    location /halfpl/ { alias " + half + "/; }\n";
        web = new mxtest::CNginx;
        if (!web->Start(mxtest::HttpWebRoot(), c)) {
            delete web;
            web = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete web;
        web = nullptr;
        if (!half.empty())
            mxtest::RunShell("rm -rf '" + half + "'");
    }
    void SetUp() override {
        ASSERT_FALSE(rec.empty());
        ASSERT_NE(web, nullptr);
        mxtest::PumpUntil([] { return true; }, 0);
        SetTickSourceForTest(FastTick);
        CHlsPlayer::SetTimingsForTest(250, 100, 0);
        cache = mxtest::TempDir("hlscache") + "/";
    }
    void TearDown() override {
        if (player) {
            player->Stop();
            DestroyDFlvReader(player);
        }
        mxtest::PumpUntil([] { return false; }, 20);
        SetTickSourceForTest(nullptr);
        CHlsPlayer::SetTimingsForTest(0, 0, 0);
        mxtest::RunShell("rm -rf '" + cache + "'");
    }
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
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.inits > 0; }, 20000));
    }
    // The engine's part: the index into the cache, then NotifyXmlOK.
    void Index() {
        mxtest::RunShell("cp '" + rec + "/R4/record.xml' '" + cache + "record.xml'");
        EXPECT_EQ(player->NotifyXmlOK(), 0u);
    }
    bool PlayToEnd(unsigned timeoutMs = 30000) {
        return mxtest::PumpUntil([&] { return sink.stops > 0; }, timeoutMs);
    }
    // Every file the reader stored equals its source; returns how many there were.
    int CheckCache(const std::string& sub) {
        int n = 0;
        std::string list = Shell("cd '" + cache + "' && find " + sub + " -type f 2>/dev/null");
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
            EXPECT_TRUE(got == want) << f << ": " << got.size() << " bytes, source " << want.size();
        }
        return n;
    }

    static std::string rec, half;
    static mxtest::CNginx* web;
    std::string cache;
    DocSink sink;
    CHlsPlayer* player = nullptr;
    std::unique_ptr<CHlsPlayerTestPeer> peer;
};

std::string HlsWeb::rec, HlsWeb::half;
mxtest::CNginx* HlsWeb::web = nullptr;

TEST_F(HlsWeb, PlaysR4ThroughAndCachesByteEqual) {
    Open({"fast"});
    ASSERT_EQ(sink.result, 0);
    EXPECT_EQ(sink.audio, 1u);
    EXPECT_EQ(sink.video, 1u);
    EXPECT_EQ(sink.soundType, 10u);
    EXPECT_EQ(sink.videoCodec, 7u);
    EXPECT_EQ(peer->Segments(), 20u);
    Index();
    EXPECT_EQ(sink.pageTimes, std::vector<uint32_t>({0, 20000}));
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    EXPECT_EQ(player->Start(0, 1, 0), RV_ERROR_WRONG_STATUS);
    ASSERT_TRUE(PlayToEnd());
    EXPECT_EQ(sink.stops, 1);
    Counts c = Count(sink);
    const std::string m3u8 = rec + "/R4/hls/video.m3u8";
    EXPECT_EQ(c.video, ProbeCount(m3u8, "v"));
    // the last AAC unit of the recording plays whole, as one record
    int audio = ProbeCount(m3u8, "a");
    EXPECT_LE(c.audio, audio);
    EXPECT_GE(c.audio, audio - 12);
    EXPECT_TRUE(c.monotone);
    EXPECT_LT(c.firstAudio, 100u);
    EXPECT_NEAR(double(c.lastVideo), 39960.0, 100.0);
    EXPECT_GE(c.config, 1);
    // pages at 0 and 20 s as paths into the cache, the annotation
    std::vector<uint32_t> pages;
    bool anno = false;
    for (const pbtest::Rec& r : sink.Stream()) {
        if (r.kind == DATA_PAGE) {
            pages.push_back(r.time);
            EXPECT_EQ(r.info.rfind(cache, 0), 0u) << r.info;
        }
        anno = anno || r.kind == DATA_ANNOTATION;
    }
    EXPECT_EQ(pages, std::vector<uint32_t>({0, 20000}));
    EXPECT_TRUE(anno);
    EXPECT_EQ(CheckCache("hls"), 21);
    EXPECT_EQ(CheckCache("hlsaudio"), 1);  // the other mode's playlist
    EXPECT_EQ(CheckCache("doc"), 2);
    EXPECT_EQ(CheckCache("anno.xml"), 1);
    EXPECT_EQ(peer->HlsCursor(), 0u);
}

TEST_F(HlsWeb, AudioOnly) {
    Open({"fast"}, 1);
    ASSERT_EQ(sink.result, 0);
    EXPECT_EQ(sink.video, 0u);
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    ASSERT_TRUE(PlayToEnd());
    Counts c = Count(sink);
    EXPECT_EQ(c.video, 0);
    EXPECT_GT(c.audio, 1700);
    EXPECT_EQ(CheckCache("hlsaudio"), int(peer->Segments()) + 1);
}

TEST_F(HlsWeb, BaseTable) {
    struct Row {
        const char* name;
        std::vector<std::string> bases;
        bool prestoreFirst;  // segment 0 already cached: segment 1 is the first download
        int init;
        uint32_t cursor;
    } rows[] = {
        {"fast, fast stays", {"fast", "fast"}, false, 0, 0},
        {"32k, fast moves", {"slow32", "fast"}, false, 0, 1},
        {"stall, fast restarts from the kept bytes", {"stall", "fast"}, true, 0, 1},
        {"stall, no-range base", {"stall", "norange"}, true, 0, 1},
        {"first segment stalls while it streams", {"stall", "fast"}, false, 0, 1},
        {"playlist 503", {"m503", "fast"}, false, int(RV_ERROR_NETWORK_HTTP_STATUS), 0},
        {"playlist 444", {"m444", "fast"}, false, 0, 1},
        {"closed port", {"closed", "fast"}, false, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        player = nullptr;
        sink = DocSink();
        SetUp();
        if (r.prestoreFirst)
            mxtest::RunShell("mkdir -p '" + cache + "hls' && cp '" + rec + "/R4/hls/0.ts' '" +
                             cache + "hls/'");
        Open(r.bases);
        EXPECT_EQ(sink.result, r.init);
        if (r.init != 0)
            continue;
        ASSERT_EQ(player->Start(0, 1, 0), 0u);
        // the first few segments are enough to see the move
        EXPECT_TRUE(mxtest::PumpUntil([&] { return peer->CurIndex() >= 4; }, 30000));
        EXPECT_EQ(peer->HlsCursor(), r.cursor);
        EXPECT_GE(CheckCache("hls"), 3);
    }
}

TEST_F(HlsWeb, MissingSegmentSkipped) {
    Open({"ts503"});
    ASSERT_EQ(sink.result, 0);
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    ASSERT_TRUE(PlayToEnd());
    size_t inGap = 0, after = 0;
    for (const pbtest::Rec& r : sink.Stream()) {
        if (r.IsMedia() && r.time >= 6200 && r.time < 7700)
            ++inGap;
        if (r.IsMedia() && r.time >= 8000)
            ++after;
    }
    EXPECT_EQ(inGap, 0u);
    EXPECT_GT(after, 1000u);
}

TEST_F(HlsWeb, SeekTable) {
    Open({"fast"});
    ASSERT_EQ(sink.result, 0);
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    uint32_t real = 1;
    // 0 while the first segment streams in: it streams again from its start
    ASSERT_TRUE(peer->PlayInDownload());
    EXPECT_EQ(player->Skip(0, real), 0u);
    EXPECT_EQ(real, 0u);
    EXPECT_TRUE(peer->PlayInDownload());
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !peer->PlayInDownload(); }, 10000));

    // 1.5 s past the IDR at 4 s (the segment before it is read too)
    std::list<CFlvData> lead;
    EXPECT_EQ(player->SkipByGetGroupVideo(5500, real, lead), 0u);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !peer->SeekDue(); }, 10000));
    // the reader needed segments 1 and 2 and starts its times at segment 1
    EXPECT_EQ(peer->StartTsTime(), 2000u);
    size_t mark = sink.batches.size();
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.batches.size() > mark + 5; }, 5000));
    uint32_t firstAudio = 0xFFFFFFFF;
    for (size_t b = mark; b < sink.batches.size(); ++b)
        for (const auto& r : sink.batches[b])
            if (r.type == 8)
                firstAudio = std::min(firstAudio, r.time);
    EXPECT_GE(firstAudio, 5400u);
    EXPECT_LT(firstAudio, 5700u);

    // into segment 5 while paused: resumed, needs 4 and 5
    player->Pause(1);
    EXPECT_EQ(player->Skip(11000, real), 0u);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !peer->SeekDue(); }, 10000));
    EXPECT_EQ(peer->StartTsTime(), 8000u);

    // past the end of the complete list: OnStop(total), position kept
    uint32_t index = peer->CurIndex();
    EXPECT_EQ(player->Skip(50000, real), RV_ERROR_FAILURE);
    EXPECT_EQ(sink.stopTime, 40000u);
    EXPECT_EQ(peer->CurIndex(), index);
}

TEST_F(HlsWeb, SeekLeadInThroughTheList) {
    Open({"fast"});
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    // let segments 0..3 arrive
    ASSERT_TRUE(mxtest::PumpUntil(
        [&] {
            struct stat st;
            return stat((cache + "hls/3.ts").c_str(), &st) == 0;
        },
        10000));
    std::list<CFlvData> lead;
    uint32_t real = 0;
    EXPECT_EQ(player->SkipByGetGroupVideo(5500, real, lead), 0u);
    ASSERT_FALSE(lead.empty());
    EXPECT_EQ(lead.front().m_type, TAG_AVC_CONFIG);
    int keys = 0;
    for (const CFlvData& r : lead) {
        EXPECT_EQ(r.m_dwTimeStamp, 5500u);
        EXPECT_NE(r.m_type, TagType(8));
        keys += r.m_type == TAG_VIDEO_KEY;
    }
    EXPECT_EQ(keys, 1);
    // the IDR at 4 s and the pictures after it up to 5.5 s: 37 at 25 fps, with the
    // parameter sets in front
    EXPECT_GE(lead.size(), 38u);
    EXPECT_LE(lead.size(), 40u);
}

TEST_F(HlsWeb, SeekPastAHalfReadPlaylistWaitsForTheWholeOne) {
    Open({"halfpl"});
    ASSERT_EQ(sink.result, 0);
    // the first 512 bytes name only the first few segments
    ASSERT_LT(peer->Segments(), 15u);
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    uint32_t real = 0;
    EXPECT_EQ(player->Skip(30000, real), 0u);
    EXPECT_EQ(real, 30000u);
    EXPECT_TRUE(peer->SeekPending());
    // the whole list arrives over the other channel, the seek is carried out
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !peer->SeekPending() && !peer->SeekDue(); }, 20000));
    EXPECT_EQ(peer->Segments(), 20u);
    EXPECT_EQ(peer->StartTsTime(), 28000u);
    // beyond the whole list: OnStop with its total
    EXPECT_EQ(player->Skip(50000, real), RV_ERROR_FAILURE);
    EXPECT_EQ(sink.stopTime, 40000u);
}

TEST_F(HlsWeb, SpeedTwoAndBackKeepsTimesContinuous) {
    Open({"fast"}, 1);
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    player->Speed(2.0f);
    mxtest::PumpUntil([] { return false; }, 300);
    player->Speed(1.0f);
    ASSERT_TRUE(PlayToEnd());
    uint32_t last = 0, widest = 0;
    bool first = true;
    for (const pbtest::Rec& r : sink.Stream()) {
        if (r.type != 8)
            continue;
        if (!first) {
            // segments start at their playlist times, which differ from the audio's own by a
            // few tens of ms
            EXPECT_GE(r.time + 60, last);
            if (r.time > last)
                widest = std::max(widest, r.time - last);
        }
        first = false;
        last = r.time;
    }
    // AAC frames are 23 ms apart; a segment's carried last unit may start at the playlist's
    // time of the next one (up to one unit of about 350 ms); a lost segment would show
    EXPECT_LT(widest, 400u);
    EXPECT_GT(last, 39000u);
}

TEST_F(HlsWeb, ServerKilledMidSegmentAndRestarted) {
    Open({"slow32"});
    ASSERT_EQ(sink.result, 0);
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    // segment 1 on its way (about 3 s at 32 KiB/s), then the server dies and comes back
    ASSERT_TRUE(mxtest::PumpUntil([&] { return peer->CurIndex() >= 1; }, 20000));
    mxtest::PumpUntil([] { return false; }, 400);
    web->Kill();
    mxtest::PumpUntil([] { return false; }, 500);
    ASSERT_TRUE(web->Restart());
    EXPECT_TRUE(mxtest::PumpUntil([&] { return peer->CurIndex() >= 4; }, 40000));
    EXPECT_GE(CheckCache("hls"), 4);
}

TEST_F(HlsWeb, HistoryChatInItsSpan) {
    const int port = mxtest::FreePort();
    mxtest::CPeerProcess chat;
    ASSERT_TRUE(chat.Start({"/usr/bin/python3", mxtest::ChatHistoryServerScript(),
                            std::to_string(port), rec + "/R4/history.json"},
                           cache + "chat-server.log"));
    ASSERT_TRUE(mxtest::WaitForPort(port, 10000));
    CVodChatInfo* info = CVodChatInfo::Instance();
    const CVodChatInfo saved = *info;
    info->m_strURL = "http://127.0.0.1:" + std::to_string(port) + "/clientapi/chathistory";
    info->m_llUserID = 1001;
    info->m_llSiteID = 77;
    Open({"fast"}, 0, "rec-4&<x>");
    ASSERT_EQ(sink.result, 0);
    Index();
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    ASSERT_TRUE(PlayToEnd());
    *info = saved;
    std::vector<uint32_t> times;
    std::string texts;
    for (const pbtest::Rec& r : sink.Stream())
        if (r.kind == DATA_CHAT) {
            times.push_back(r.time);
            texts += r.info + "|";
        }
    // the history's messages inside the recording's 40 s, none before or after it
    EXPECT_EQ(times, std::vector<uint32_t>({10000, 11000, 13000, 25000})) << texts;
    for (const char* t : {"one", "two", "three", "four", "five"})
        EXPECT_NE(texts.find(t), std::string::npos) << t << " in " << texts;
    EXPECT_EQ(texts.find("before start"), std::string::npos);
    EXPECT_EQ(texts.find("after end"), std::string::npos);
}

}  // namespace
