// The HLS recording reader without a network: choice of base URL, rate averaging, AAC frame
// splitting and its look-ahead, paced delivery on a hand-set clock, settings and the cache.
#include <gtest/gtest.h>
#include <atomic>

#include <sys/stat.h>

#include "base/buffer/datapackage.h"
#include "base/rvresult.h"
#include "base/util/util.h"
#include "hls_helpers.h"
#include "playback/hls/hlsplayer.h"
#include "playback_helpers.h"
#include "support/fixtures.h"
#include "support/peer.h"

namespace {

// Read by the network thread's loop as well, once a test schedules a timer.
std::atomic<uint32_t> g_tick{1000};
uint32_t HandTick() {
    return g_tick.load();
}

CSmartPointer<CTsTag> Unit(TsTagType type, int64_t ts, const std::string& bytes = "x") {
    CDataPackage pkg(uint32_t(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                     uint32_t(bytes.size()));
    return CSmartPointer<CTsTag>(new CTsTag(type, ts, pkg));
}

// One ADTS frame (no CRC) of `len` bytes whose header gives `claimed` (default: len).
std::string Adts(size_t len, size_t claimed = 0) {
    if (!claimed)
        claimed = len;
    std::string f(std::max<size_t>(len, 7), '\x11');
    f[0] = '\xFF';
    f[1] = '\xF1';
    f[3] = char((claimed >> 11) & 3);
    f[4] = char((claimed >> 3) & 0xFF);
    f[5] = char((claimed & 7) << 5);
    return f;
}

CHlsPlayer* NewPlayer(IDFlvReaderSink* sink, size_t bases = 1, unsigned bandwidth = 300000,
                      const std::string& m3u8 = "hls/video.m3u8", const std::string& audio = "",
                      unsigned char audioOnly = 0, const std::string& cache = "/tmp/x/") {
    return new CHlsPlayer(sink, std::vector<std::string>(bases, "http://127.0.0.1:9/"),
                          "record.xml", m3u8, audio, cache, bandwidth, audioOnly, 0, 0, "");
}

TEST(HlsUnits, SelectCdnIndexTable) {
    pbtest::RecordingSink sink;
    const uint32_t N = 0xFFFFFFFFu;
    struct Case {
        std::vector<uint32_t> bps;
        uint32_t current, want;
        std::string text;
    } cases[] = {
        {{N, 500, N}, 0, 2, "[NULL,500 NULL,]"},  // the first untried after the current
        {{800, 300, 600}, 1, 0, "[800 300 600 ]"},
        {{300, 200}, 0, 0, "[300 200 ]"},           // URL 0 competes, also as the current one
        {{300, 300, 300}, 2, 0, "[300 300 300 ]"},  // ties keep the earlier candidate
        {{100, 200, 900}, 5, 5, "[100 200 900 ]"},  // current past the list
        {{N}, 0, 0, "[NULL,]"},                     // one base: nothing to move to
    };
    for (const Case& c : cases) {
        std::unique_ptr<CHlsPlayer> p(NewPlayer(&sink, c.bps.size()));
        CHlsPlayerTestPeer(*p).SetBps(c.bps);
        std::string text;
        EXPECT_EQ(p->SelectCdnIndex(c.current, text), c.want) << c.text;
        EXPECT_EQ(text, c.text);
    }
}

TEST(HlsUnits, SetCdnBpsAverages) {
    pbtest::RecordingSink sink;
    std::unique_ptr<CHlsPlayer> p(NewPlayer(&sink, 2));
    const std::pair<uint32_t, uint32_t> steps[] = {
        {400, 400},
        {600, 500},
        {401, 450},
        {0xFFFFFFFFu, 450},          // not measured: unchanged
        {0xFFFFFFFEu, 2147483872u},  // in 64 bits: a 32-bit sum would wrap to a tiny rate
    };
    for (auto s : steps) {
        p->SetCdnBps(1, s.first);
        EXPECT_EQ(p->GetBpsList()[1], s.second) << s.first;
    }
    EXPECT_EQ(p->GetBpsList()[0], 0xFFFFFFFFu);
}

TEST(HlsUnits, GetAudioPackageSplitsFrames) {
    struct Case {
        const char* name;
        std::string data;
        long long ts, duration;
        std::vector<std::pair<int64_t, size_t>> frames;  // timestamp, length
    } cases[] = {
        {"three frames over 6000 ticks",
         Adts(10) + Adts(12) + Adts(9),
         1000,
         6000,
         {{1000, 10}, {3000, 12}, {5000, 9}}},
        {"a length under the header is no frame", Adts(8, 5) + Adts(10), 0, 100, {{0, 10}}},
        {"no duration: every frame at the unit's time",
         Adts(8) + Adts(8),
         77,
         0,
         {{77, 8}, {77, 8}}},
        {"negative duration as well", Adts(8) + Adts(8), 77, -90, {{77, 8}, {77, 8}}},
        {"garbage gives no frame", std::string(40, '\0'), 0, 100, {}},
        {"a frame past the end is left", Adts(8) + Adts(30).substr(0, 20), 0, 100, {{0, 8}}},
    };
    for (const Case& c : cases) {
        std::list<CSmartPointer<CTsTag>> out;
        CHlsPlayer::GetAudioPackage(c.data, c.ts, c.duration, out);
        ASSERT_EQ(out.size(), c.frames.size()) << c.name;
        size_t i = 0;
        for (const auto& f : out) {
            EXPECT_EQ(f->m_tagType, 33u) << c.name;
            EXPECT_EQ(f->m_timestamp, c.frames[i].first) << c.name << " #" << i;
            EXPECT_EQ(f->m_data->GetPackageLength(), c.frames[i].second) << c.name;
            ++i;
        }
    }
}

TEST(HlsUnits, AacEndWithinTwentyUnitsAndTooLongDropped) {
    pbtest::RecordingSink sink;
    struct Case {
        const char* name;
        int videos;          // video units between the two AAC units
        int64_t secondAac;   // timestamp of the next AAC unit
        int64_t wantSecond;  // timestamp of the first unit's second frame, -1 when dropped
    } cases[] = {
        {"20 video units: end from the first of them", 20, 9000, 900},
        {"19 video units: end from the next AAC unit", 19, 9000, 4500},
        {"next AAC 179999 ticks on", 0, 179999, 89999},
        {"next AAC 180000 ticks on: dropped", 0, 180000, -1},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CHlsPlayer> p(NewPlayer(&sink));
        CHlsPlayerTestPeer peer(*p);
        std::list<CSmartPointer<CTsTag>> units;
        units.push_back(Unit(33, 0, Adts(8) + Adts(8)));
        for (int k = 0; k < c.videos; ++k) units.push_back(Unit(1, 1800 + 90 * k));
        units.push_back(Unit(33, c.secondAac, Adts(8)));
        peer.Split(units);
        std::vector<int64_t> aac;
        for (const auto& u : units)
            if (u->m_tagType == 33)
                aac.push_back(u->m_timestamp);
        // the last AAC unit's end is unknown: it waits in the remainder with the units after
        // the previous one (the stretch its frames will be merged into)
        ASSERT_EQ(peer.Remain().size(), size_t(c.videos) + 1) << c.name;
        EXPECT_EQ(peer.Remain().back()->m_timestamp, c.secondAac) << c.name;
        if (c.wantSecond < 0) {
            EXPECT_TRUE(aac.empty()) << c.name;
        } else {
            ASSERT_EQ(aac.size(), 2u) << c.name;
            EXPECT_EQ(aac[0], 0);
            EXPECT_EQ(aac[1], c.wantSecond) << c.name;
        }
    }
}

class HlsPacing : public ::testing::Test {
protected:
    void SetUp() override {
        g_tick = 1000;
        SetTickSourceForTest(HandTick);
        player.reset(NewPlayer(&sink));
        peer.reset(new CHlsPlayerTestPeer(*player));
        peer->Playing();
    }
    void TearDown() override { SetTickSourceForTest(nullptr); }
    // The record times delivered by one pass at `tick`.
    std::vector<uint32_t> PassAt(uint32_t tick) {
        g_tick = tick;
        size_t before = sink.batches.size();
        peer->Pass();
        std::vector<uint32_t> times;
        for (size_t b = before; b < sink.batches.size(); ++b)
            for (const auto& r : sink.batches[b]) times.push_back(r.time);
        return times;
    }
    void Units(std::vector<uint32_t> ms) {
        for (uint32_t t : ms) peer->Tags().push_back(Unit(33, int64_t(t) * 90, Adts(8)));
    }
    pbtest::RecordingSink sink;
    std::unique_ptr<CHlsPlayer> player;
    std::unique_ptr<CHlsPlayerTestPeer> peer;
};

TEST_F(HlsPacing, RealTimeSpeedAndJumps) {
    using V = std::vector<uint32_t>;
    Units({0, 40, 80});
    EXPECT_EQ(PassAt(1000), V({0}));  // due at once
    EXPECT_EQ(PassAt(1039), V());
    EXPECT_EQ(PassAt(1040), V({40}));
    EXPECT_EQ(PassAt(1079), V());
    EXPECT_EQ(PassAt(1080), V({80}));
}

TEST_F(HlsPacing, SpeedTwo) {
    using V = std::vector<uint32_t>;
    player->Speed(2.0f);
    Units({0, 1000});
    EXPECT_EQ(PassAt(1000), V({0}));
    EXPECT_EQ(PassAt(1499), V());
    EXPECT_EQ(PassAt(1500), V({1000}));
}

TEST_F(HlsPacing, JumpOverOneSecondRebases) {
    using V = std::vector<uint32_t>;
    struct Case {
        uint32_t third;
        V soon;  // a pass 50 ms after the second unit went out
    } cases[] = {
        {1040, V()},        // exactly 1000 ms on: paced as usual
        {1041, V({1041})},  // beyond: the pacing is re-based and the unit is due at once
    };
    for (const Case& c : cases) {
        SetUp();
        Units({0, 40, c.third});
        EXPECT_EQ(PassAt(1000), V({0}));
        EXPECT_EQ(PassAt(1040), V({40}));
        EXPECT_EQ(PassAt(1090), c.soon) << c.third;
    }
}

TEST_F(HlsPacing, PauseAndResumeRebase) {
    using V = std::vector<uint32_t>;
    Units({0, 40, 5000});
    EXPECT_EQ(PassAt(1000), V({0}));
    EXPECT_EQ(player->Pause(1), 0u);
    EXPECT_EQ(player->Pause(1), 0u);  // already paused: no change
    EXPECT_EQ(player->Pause(0), 0u);
    EXPECT_EQ(PassAt(1010), V({40}));  // the pacing base was reset: due at once
}

TEST(HlsUnits, SettingsAndStates) {
    pbtest::RecordingSink sink;
    struct Case {
        const char* name;
        IDFlvReaderSink* sink;
        size_t bases;
        unsigned bandwidth;
        std::string m3u8, audio;
        unsigned char audioOnly;
        std::string cache;
    } bad[] = {
        {"no sink", nullptr, 1, 300000, "hls/v.m3u8", "", 0, "/tmp/c/"},
        {"no base", &sink, 0, 300000, "hls/v.m3u8", "", 0, "/tmp/c/"},
        {"no bandwidth", &sink, 1, 0, "hls/v.m3u8", "", 0, "/tmp/c/"},
        {"no cache", &sink, 1, 300000, "hls/v.m3u8", "", 0, ""},
        {"audio-only without its playlist", &sink, 1, 300000, "hls/v.m3u8", "", 1, "/tmp/c/"},
        {"playlist leaving the cache", &sink, 1, 300000, "../v.m3u8", "", 0, "/tmp/c/"},
    };
    for (const Case& c : bad) {
        std::unique_ptr<CHlsPlayer> p(
            NewPlayer(c.sink, c.bases, c.bandwidth, c.m3u8, c.audio, c.audioOnly, c.cache));
        EXPECT_EQ(p->Init(0, 0, 0), RV_ERROR_FAILURE) << c.name;
    }
    std::unique_ptr<CHlsPlayer> p(NewPlayer(&sink));
    EXPECT_EQ(p->Start(0, 0, 0), RV_ERROR_WRONG_STATUS);  // before OnInit
    uint32_t real = 0;
    EXPECT_EQ(p->Skip(1000, real), RV_ERROR_FAILURE);
    std::list<CFlvData> l;
    EXPECT_EQ(p->QueryTimestamp(0, real, real), RV_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(p->GetPageAnnoByTimeStamp(0, l), RV_ERROR_NOT_IMPLEMENTED);
    // no index read yet: no list, and none kept for later
    const CDocumentPageInfo* pages = reinterpret_cast<const CDocumentPageInfo*>(1);
    unsigned count = 7;
    EXPECT_EQ(p->GetPageTimestampIndex(pages, count), 0u);
    EXPECT_EQ(pages, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(p->SwitchAudioOnly(1), RV_ERROR_FAILURE);  // no audio-only playlist
    EXPECT_EQ(p->SwitchAudioOnly(0), 0u);                // already there
}

TEST(HlsUnits, SaveFileDataMakesLevelsAndWritesWhole) {
    pbtest::RecordingSink sink;
    std::string dir = mxtest::TempDir("hlssave");
    std::unique_ptr<CHlsPlayer> p(NewPlayer(&sink, 1, 300000, "hls/v.m3u8", "", 0, dir + "/"));
    CHlsPlayerTestPeer peer(*p);
    EXPECT_EQ(peer.Save(dir + "/hls/seg/0.ts", "abc"), 0u);
    EXPECT_EQ(mxtest::ReadFileText(dir + "/hls/seg/0.ts"), "abc");
    struct stat st;
    EXPECT_NE(stat((dir + "/hls/seg/0.ts.part").c_str(), &st), 0);  // no half file left
    EXPECT_EQ(peer.Save(dir + "/empty.ts", ""), 0u);  // nothing written: still missing
    EXPECT_NE(stat((dir + "/empty.ts").c_str(), &st), 0);
    EXPECT_EQ(peer.Save(dir + "/hls/seg/0.ts/x", "abc"), RV_ERROR_FAILURE);  // a file in the way
    EXPECT_EQ(mxtest::ReadFileText(dir + "/hls/seg/0.ts"), "abc");
    mxtest::RunShell("rm -rf '" + dir + "'");
}

}  // namespace
