// The HLS reader on a recording of 6 s segments with one IDR each, 40 pictures a second: the
// watchdog's slow-rate rule against nginx bases paced to a share of what real time needs, and a
// seek 3.5 s past an IDR whose lead-in is longer than one delivery batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "hls_web.h"
#include "support/logcapture.h"

namespace {

using namespace hlsweb;

constexpr uint32_t kSegmentMs = 6000;
constexpr uint32_t kFps = 40;

std::string LongGopDir() {
    static const std::string dir = [] {
        const std::string cmd =
            "mkdir -p \"$OUT/hls\" && ffmpeg -v error -nostdin "
            "-f lavfi -i testsrc2=size=320x240:rate=40:duration=24 "
            "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=24 "
            "-c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 240 -keyint_min 240 "
            "-x264-params scenecut=0:threads=1:sliced-threads=0 "
            "-force_key_frames 'expr:gte(t,n_forced*6)' -c:a aac -ac 2 -b:a 64k "
            "-fflags +bitexact -flags:v +bitexact -flags:a +bitexact -threads 1 "
            "-f hls -hls_time 6 -hls_list_size 0 -hls_segment_filename \"$OUT/hls/%d.ts\" "
            "\"$OUT/hls/video.m3u8\"";
        return mxtest::MakeFixture(
            "hls6s-" + std::to_string(std::hash<std::string>()(cmd) % 1000000007), cmd);
    }();
    return dir;
}

class HlsLongGop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = LongGopDir();
        if (dir.empty())
            return;
        // the bases' pace from the size of segment 1, the first one fetched
        const double s = double(mxtest::ReadFileText(dir + "/hls/1.ts").size());
        if (s < 50000)
            return;
        auto bytes = [](double v) { return std::to_string(long(v)); };
        std::string c;
        c += "    location /fast/ { alias " + dir + "/; }\n";
        // a twentieth of the segment a second: a third of what 6 s need
        c += "    location /third/ { alias " + dir + "/; limit_rate " + bytes(s / 20) + "; }\n";
        // three quarters at once, then a fortieth a second: behind real time, yet above 0.8 of
        // it until past the segment's duration
        c += "    location /near/ { alias " + dir + "/; limit_rate_after " + bytes(s * 0.75) +
             "; limit_rate " + bytes(s / 40) + "; }\n";
        web = StartNginx(c);
    }
    static void TearDownTestSuite() {
        delete web;
        web = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        ASSERT_NE(web, nullptr);
        mxtest::PumpUntil([] { return true; }, 0);
        CHlsPlayer::SetTimingsForTest(250, 100, 0);
        cache = mxtest::TempDir("hls6cache") + "/";
    }
    void TearDown() override {
        Close();
        SetTickSourceForTest(nullptr);
        CHlsPlayer::SetTimingsForTest(0, 0, 0);
        mxtest::RunShell("rm -rf '" + cache + "'");
    }
    void Close() {
        if (player) {
            player->Stop();
            DestroyDFlvReader(player);
            player = nullptr;
        }
        mxtest::PumpUntil([] { return false; }, 20);
    }
    void Open(const std::vector<std::string>& locs) {
        std::vector<std::string> bases;
        for (const std::string& l : locs) bases.push_back(web->Url("/" + l + "/"));
        sink = DocSink();
        player = static_cast<CHlsPlayer*>(CreateHlsPlayer(
            &sink, bases, "record.xml", "hls/video.m3u8", "", cache, 300000, 0, 0, 0, ""));
        peer.reset(new CHlsPlayerTestPeer(*player));
        ASSERT_EQ(player->Init(0, 0, 0), 0u);
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.inits > 0; }, 20000));
        ASSERT_EQ(sink.result, 0);
    }
    bool Stored(int segment) const {
        const std::string f = "hls/" + std::to_string(segment) + ".ts";
        const std::string got = mxtest::ReadFileText(cache + f);
        return !got.empty() && got == mxtest::ReadFileText(dir + "/" + f);
    }

    static inline std::string dir;
    static inline mxtest::CNginx* web = nullptr;
    std::string cache;
    DocSink sink;
    CHlsPlayer* player = nullptr;
    std::unique_ptr<CHlsPlayerTestPeer> peer;
};

// The numbers that follow each `key` in the log.
std::vector<long> Numbers(const std::string& log, const std::string& key) {
    std::vector<long> out;
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
        out.push_back(std::atol(log.c_str() + at + key.size()));
    return out;
}

TEST_F(HlsLongGop, WatchdogSlowRateRule) {
    const std::string kSlow = "download too slow dwDiffTime=";
    const std::string kRestart = "download too slow and switch cdn redownload diff time=";
    enum Restart { kNone, kWithin, kPast };  // a restart onto the other base, and when
    struct Row {
        const char* name;
        std::vector<std::string> bases;
        bool slowSeen;  // the fRate < 0.8 warning, after 3 s and within the duration
        Restart restart;
        uint32_t cursor;
    } rows[] = {
        {"a third of real time, two bases: left within the duration",
         {"third", "fast"},
         true,
         kWithin,
         1},
        {"a third of real time, one base: warned, kept", {"third"}, true, kNone, 0},
        {"above 0.8 of real time: left only past the duration", {"near", "fast"}, false, kPast, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Close();
        mxtest::RunShell("rm -rf '" + cache + "' && mkdir -p '" + cache + "hls' && cp '" + dir +
                         "/hls/0.ts' '" + cache + "hls/'");
        // rates are measured on the real clock: no hand or fast tick here
        SetTickSourceForTest(nullptr);
        const std::string log = mxtest::Logged([&] {
            Open(r.bases);
            ASSERT_EQ(player->Start(0, 1, 0), 0u);
            // segment 1 is the first download; watch it past its duration
            if (r.bases.size() > 1)
                EXPECT_TRUE(mxtest::PumpUntil([&] { return Stored(1); }, 20000));
            else
                mxtest::PumpUntil([] { return false; }, kSegmentMs + 500);
        });
        std::vector<long> slow = Numbers(log, kSlow), restarts = Numbers(log, kRestart);
        EXPECT_EQ(!slow.empty(), r.slowSeen) << log.size();
        for (long d : slow) {
            EXPECT_GT(d, 3000);
            EXPECT_LE(d, long(kSegmentMs));
        }
        // one restart: the resumed download ends on the fast base
        ASSERT_EQ(restarts.size(), r.restart == kNone ? 0u : 1u);
        if (r.restart == kWithin) {
            EXPECT_GT(restarts[0], 3000);
            EXPECT_LE(restarts[0], long(kSegmentMs));
        } else if (r.restart == kPast) {
            EXPECT_GT(restarts[0], long(kSegmentMs));
        }
        EXPECT_EQ(peer->HlsCursor(), r.cursor);
    }
}

TEST_F(HlsLongGop, SeekThreeAndAHalfSecondsPastAnIdr) {
    SetTickSourceForTest(FastTick);
    Open({"fast"});
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return Stored(0) && Stored(1); }, 10000));
    const uint32_t target = kSegmentMs + 3500;
    const size_t pictures = 3500 * kFps / 1000;  // the IDR at 6 s and the slices up to 9.5 s

    // returned in the caller's list: the parameter sets, the IDR, every slice before the target
    std::list<CFlvData> lead;
    uint32_t real = 0;
    ASSERT_EQ(player->SkipByGetGroupVideo(target, real, lead), 0u);
    EXPECT_FALSE(peer->SeekDue());
    // the configuration (one record per parameter set once the converter knows both, as it
    // does when a picture went out before the seek), the IDR, then every slice
    std::vector<uint32_t> kinds;
    for (const CFlvData& rec : lead) {
        kinds.push_back(uint32_t(rec.m_type));
        EXPECT_EQ(rec.m_dwTimeStamp, target);
    }
    const size_t configs = size_t(
        std::find_if(kinds.begin(), kinds.end(), [](uint32_t k) { return k != TAG_AVC_CONFIG; }) -
        kinds.begin());
    EXPECT_GE(configs, 1u);
    EXPECT_LE(configs, 2u);
    ASSERT_EQ(kinds.size(), configs + pictures);
    EXPECT_EQ(kinds[configs], uint32_t(TAG_VIDEO_KEY));
    EXPECT_EQ(size_t(std::count(kinds.begin(), kinds.end(), uint32_t(TAG_VIDEO_INTER))),
              pictures - 1);
    // then no audio from before the target
    size_t mark = sink.batches.size();
    ASSERT_TRUE(mxtest::PumpUntil([&] { return peer->LastTagTime() >= target + 500; }, 5000));
    uint32_t firstAudio = 0xFFFFFFFF;
    for (size_t b = mark; b < sink.batches.size(); ++b)
        for (const pbtest::Rec& rec : sink.batches[b])
            if (rec.type == 8)
                firstAudio = std::min(firstAudio, rec.time);
    EXPECT_GE(firstAudio, target);
    EXPECT_LT(firstAudio, target + 100);

    // the same lead-in to the sink goes out in batches of at most 100 records
    mark = sink.batches.size();
    ASSERT_EQ(player->Skip(target, real), 0u);
    ASSERT_GE(sink.batches.size(), mark + 2);
    EXPECT_EQ(sink.batches[mark].size(), 100u);
    EXPECT_EQ(sink.batches[mark + 1].size(), pictures + 2 - 100);  // both sets known by now
    for (size_t b = mark; b < mark + 2; ++b)
        for (const pbtest::Rec& rec : sink.batches[b]) EXPECT_EQ(rec.time, target);
}

}  // namespace
