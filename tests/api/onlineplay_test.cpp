// Recordings played from nginx on loopback through CreateOnlinePlayer, as a host plays an index
// URL: the same events as the recording's own folder gives locally, a dead base before a live
// one, and seeks, pauses and a killed server over a rate-limited base.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "api/offlineplayinstance.h"
#include "base/util/util.h"
#include "playback_host.h"
#include "support/fixtures.h"
#include "support/httppeers.h"
#include "support/peer.h"
#include "support/recordings.h"
#include "support/testhost.h"

using e2e::FileText;
using e2e::Host;

namespace {

// Recording time runs this much faster than wall time. Low enough that a tick delayed under
// load still hands the engine a batch below its flood guard.
std::atomic<uint32_t> g_factor{1};  // read by every thread's clock

uint32_t ScaledTick() {
    static const auto start = std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    return static_cast<uint32_t>(1000 + ms * g_factor);
}

// nginx over the recordings: /vod/ fast, /slow32/ and /slow256/ at 32 and 256 KiB/s
// (/slow32norange/ without ranges), dead bases
// (/b503/, /b444/), every request logged.
class Web {
public:
    Web() {
        const std::string rec = mxtest::RecordingsDir();
        if (rec.empty())
            return;
        log = mxtest::TempDir("online-access") + "/access.log";
        std::string c = "    access_log " + log + ";\n";
        c += "    location /vod/ { alias " + rec + "/; }\n";
        c += "    location /slow32/ { alias " + rec + "/; limit_rate 32k; }\n";
        c += "    location /slow256/ { alias " + rec + "/; limit_rate 256k; }\n";
        c += "    location /slow32norange/ { alias " + rec + "/; limit_rate 32k; max_ranges 0; }\n";
        c += "    location /b503/ { return 503; }\n";
        c += "    location /b444/ { return 444; }\n";
        ok = nginx.Start(mxtest::HttpWebRoot(), c);
    }
    ~Web() {
        nginx.Stop();
        if (!log.empty())
            mxtest::RunShell("rm -rf \"$(dirname '" + log + "')\"");
    }
    std::string Url(const std::string& path) const { return nginx.Url(path); }
    // The request lines logged so far that hold `text`.
    int Requests(const std::string& text) const {
        int n = 0;
        const std::string all = FileText(log);
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    mxtest::CNginx nginx;
    std::string log;
    bool ok = false;
};

// One online player with a fresh environment and cache; stopped and cleared with the object.
struct Online {
    Online(const std::string& url, const std::string& cdn, uint32_t factor, int audioType = 0) {
        g_factor = factor;
        SetTickSourceForTest(ScaledTick);
        ClearOfflinePlayEnv();
        InitOfflinePlayEnv(0, 3, 0, audioType, 1);
        cache = mxtest::TempDir("online-play");
        player = CreateOnlinePlayer(0, 0, "t", "", cache, "");
        EXPECT_NE(nullptr, player);
        if (player) {
            EXPECT_EQ(0u, player->Play(url, &host, 1, "", "", 0, 0, cdn));
        }
        EXPECT_TRUE(mxtest::PumpUntil([&] { return host.inited; }, 20000));
    }
    ~Online() {
        if (player)
            player->Stop();
        DestroyOfflinePlayer();
        ClearOfflinePlayEnv();
        mxtest::PumpUntil([] { return false; }, 50);  // requests given up settle
        SetTickSourceForTest(nullptr);
        mxtest::RunShell("rm -rf '" + cache + "'");
    }
    std::string cache;
    Host host;
    IOfflinePlayer* player = nullptr;
};

// The same recording played from its folder, at the same clock.
void PlayLocally(const std::string& index, uint32_t factor, Host& host) {
    g_factor = factor;
    SetTickSourceForTest(ScaledTick);
    ClearOfflinePlayEnv();
    InitOfflinePlayEnv(0, 3, 0, 0, 1);
    IOfflinePlayer* player = CreateOfflinePlayer(0, 0, "t", "", "");
    ASSERT_NE(nullptr, player);
    EXPECT_EQ(0u, player->Play(index, &host, 1, "", "", 0, 0, ""));
    EXPECT_TRUE(mxtest::PumpUntil([&] { return host.stops > 0; }, 90000));
    mxtest::PumpUntil([] { return false; }, 300);  // pictures still on their way
    player->Stop();
    DestroyOfflinePlayer();
    ClearOfflinePlayEnv();
    SetTickSourceForTest(nullptr);
}

std::vector<std::pair<uint32_t, std::string>> Timed(const Host& host, const char* name) {
    std::vector<std::pair<uint32_t, std::string>> out;
    for (const e2e::Ev* e : host.Named(name)) out.push_back({e->t, e->text});
    return out;
}
std::vector<std::string> Texts(const Host& host, const char* name) {
    std::vector<std::string> out;
    for (const e2e::Ev* e : host.Named(name)) out.push_back(e->text);
    return out;
}

class OnlineRecording : public ::testing::TestWithParam<const char*> {};

constexpr int kStereo48k = 7;

// ffmpeg's pictures of a recording by their time on its time line: R2's parts (the same media
// in every version) shifted by their start.
std::map<uint32_t, std::string> ReferencePictures(const std::string& name) {
    if (name.compare(0, 2, "R2") != 0)
        return e2e::FfmpegPictures(mxtest::RecordingDir(name) + "/main.flv");
    std::map<uint32_t, std::string> out;
    const std::string v2 = mxtest::RecordingDir("R2-v2");
    for (const auto& part : {std::make_pair("part1.flv", 0u), std::make_pair("part3.flv", 30000u)})
        for (const auto& p : e2e::FfmpegPictures(v2 + "/" + part.first))
            out[p.first + part.second] = p.second;
    return out;
}

// The media files whose audio a recording plays online, in order.
std::vector<std::string> AudioFiles(const std::string& name) {
    const std::string dir = mxtest::RecordingDir(name);
    if (name == "R3")
        return {dir + "/speex.flv"};
    if (name.compare(0, 2, "R2") == 0) {
        const std::string v2 = mxtest::RecordingDir("R2-v2");
        return {v2 + "/part1.flv", v2 + "/part2.flv", v2 + "/part3.flv"};
    }
    return {dir + "/main.flv"};
}

TEST_P(OnlineRecording, PlaysFromTheWebAsFromItsFolder) {
    Web web;
    ASSERT_TRUE(web.ok);
    const std::string name = GetParam();
    const std::string dir = mxtest::RecordingDir(name);
    constexpr uint32_t kFactor = 5;
    Host local;
    // A redirecting index plays from its folder by the index it names.
    PlayLocally(dir + (name == "R5" ? "/real.xml" : "/record.xml"), kFactor, local);
    ASSERT_EQ(1, local.stops);

    Online o(web.Url("/vod/" + name + "/record.xml"), "", kFactor, kStereo48k);
    ASSERT_EQ(0, o.host.result);
    EXPECT_EQ(local.duration, o.host.duration);
    EXPECT_EQ(local.index, o.host.index);
    EXPECT_TRUE(mxtest::PumpUntil([&] { return o.host.stops > 0; }, 90000));
    mxtest::PumpUntil([] { return false; }, 300);
    EXPECT_EQ(1, o.host.stops);

    EXPECT_EQ(Timed(local, "page"), Timed(o.host, "page"));
    EXPECT_EQ(Timed(local, "annotation"), Timed(o.host, "annotation"));
    EXPECT_EQ(Texts(local, "animation"), Texts(o.host, "animation"));
    EXPECT_EQ(Texts(local, "chat"), Texts(o.host, "chat"));
    if (FileText(dir + "/meta.json").find("\"events\"") != std::string::npos)
        e2e::ExpectItemsAtTheirTimes(o.host, dir, kFactor * 3);  // a tick late under load
    // Every picture one of ffmpeg's at its time (the decode thread drops frames up to the next
    // key frame when it falls behind, so a loaded machine shows fewer of them).
    const auto reference = ReferencePictures(name);
    size_t same = 0;
    for (const auto& p : o.host.pictures) {
        auto it = reference.find(p.first);
        EXPECT_TRUE(it != reference.end() && it->second == p.second) << "picture at " << p.first;
        same += it != reference.end() && it->second == p.second;
    }
    EXPECT_GE(same * 10, reference.size() * 8);
    // The sound against ffmpeg's decode (R1's second stream is not played online).
    std::string ref;
    for (const std::string& media : AudioFiles(name))
        ref += mxtest::ShellOutput("ffmpeg -nostdin -v error " +
                                   std::string(name == "R3" ? "-c:a libspeex " : "") + "-i '" +
                                   media + "' -map 0:a -ar 48000 -ac 2 -f s16le -");
    EXPECT_NEAR(static_cast<double>(ref.size()), static_cast<double>(o.host.pcm.size()),
                48000.0 * 4 * 0.3);
    if (name != "R3") {
        long shift = 0;
        EXPECT_GT(e2e::ShiftedSnr(o.host.pcm, ref, 48000, shift), 30.0) << "shift " << shift;
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, OnlineRecording,
                         ::testing::Values("R1", "R2-v2", "R2-v3", "R2-v5", "R3", "R5", "R6"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

// The host's OnInit and first size carry the index's header even when the reader starts at
// once on a whole index; a later playback on the same player must not keep the former's.
TEST(OnlineHeader, OnInitAndTheFirstSizeAreTheIndexs) {
    Web web;
    ASSERT_TRUE(web.ok);
    struct Case {
        const char* name;
        bool video;
        std::pair<unsigned int, unsigned int> size;
    };
    // R1 and R3 by the FLV reader, R4 by the HLS reader.
    const Case cases[] = {
        {"R1", true, {320, 240}}, {"R3", false, {0, 0}}, {"R4", true, {320, 240}}};
    Online o(web.Url("/vod/R1/record.xml"), "", 5);
    ASSERT_NE(nullptr, o.player);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name != std::string("R1")) {
            o.player->Stop();
            o.host = Host();
            EXPECT_EQ(0u, o.player->Play(web.Url(std::string("/vod/") + c.name + "/record.xml"),
                                         &o.host, 1, "", "", 0, 0, ""));
            EXPECT_TRUE(mxtest::PumpUntil([&] { return o.host.inited; }, 20000));
        }
        EXPECT_EQ(0, o.host.result);
        EXPECT_EQ(c.video, o.host.haveVideo);
        ASSERT_LT(0, o.host.sizeCalls);
        EXPECT_EQ(c.size, o.host.firstSize);
    }
}

TEST(OnlineCdn, ADeadFirstBaseLeavesIndexAndPartsToTheNext) {
    Web web;
    ASSERT_TRUE(web.ok);
    const std::string closed = "http://127.0.0.1:" + std::to_string(mxtest::FreePort()) + "/vod/";
    struct Row {
        const char* what;
        std::string dead;  // the base the URL names, first in the list
        const char* logged;
    } rows[] = {
        {"503", web.Url("/b503/"), "/b503/R2-v2/"},
        {"444", web.Url("/b444/"), "/b444/R2-v2/"},
        {"closed port", closed, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string cdn =
            "[{\"cdn\":\"" + row.dead + "\"},{\"cdn\":\"" + web.Url("/vod/") + "\"}]";
        Online o(row.dead + "R2-v2/record.xml", cdn, 8);
        ASSERT_EQ(0, o.host.result);
        EXPECT_TRUE(mxtest::PumpUntil([&] { return o.host.stops > 0; }, 60000));
        EXPECT_EQ(1, o.host.stops);
        for (const char* part : {"part1.flv", "part2.flv", "part3.flv", "anno.xml"})
            EXPECT_GE(web.Requests(std::string("/vod/R2-v2/") + part), 1) << part;
        if (row.logged) {
            // The dead base was asked for the index alone.
            EXPECT_EQ(web.Requests(row.logged), web.Requests(std::string(row.logged) + "record"));
        }
    }
    {
        SCOPED_TRACE("all dead");
        const std::string cdn = "[{\"cdn\":\"" + web.Url("/b503/") + "\"},{\"cdn\":\"" +
                                web.Url("/b444/") + "\"},{\"cdn\":\"" + closed + "\"}]";
        Online o(web.Url("/b503/R2-v2/record.xml"), cdn, 1);
        mxtest::PumpUntil([] { return false; }, 300);
        EXPECT_EQ(8, o.host.result);
    }
}

// Waits until the host has heard audio at or past `t`.
bool HeardUntil(const Host& host, uint32_t t, unsigned ms = 20000) {
    return mxtest::PumpUntil([&] { return host.audioCalls > 0 && host.lastMedia >= t; }, ms);
}

TEST(OnlineSlow, SeeksPauseAndSpeedWhilePartsArrive) {
    Web web;
    ASSERT_TRUE(web.ok);
    Online o(web.Url("/slow256/R2-v2/record.xml"), "", 1);
    ASSERT_EQ(0, o.host.result);
    ASSERT_TRUE(HeardUntil(o.host, 500));
    // Into the part still arriving, at a place it holds already.
    EXPECT_EQ(0u, o.player->Seek(3000));
    const size_t afterFirst = o.host.audioCalls;
    ASSERT_TRUE(HeardUntil(o.host, 3500));
    EXPECT_GT(o.host.audioCalls, afterFirst);
    // Into a part not fetched yet.
    EXPECT_EQ(0u, o.player->Seek(32000));
    ASSERT_TRUE(HeardUntil(o.host, 32500));
    // Back to 0: the first part resumes where its file stopped.
    EXPECT_EQ(0u, o.player->Seek(0));
    EXPECT_TRUE(mxtest::PumpUntil([&] { return o.host.lastMedia < 1000; }, 10000));
    ASSERT_TRUE(HeardUntil(o.host, 1500));
    // Paused, nothing; resumed, on from where it stopped.
    EXPECT_EQ(0u, o.player->Pause());
    mxtest::PumpUntil([] { return false; }, 100);
    const uint32_t atPause = o.host.lastMedia;
    const size_t calls = o.host.audioCalls;
    mxtest::PumpUntil([] { return false; }, 500);
    EXPECT_EQ(calls, o.host.audioCalls);
    EXPECT_EQ(0u, o.player->Resume());
    ASSERT_TRUE(mxtest::PumpUntil([&] { return o.host.audioCalls > calls; }, 5000));
    EXPECT_LE(o.host.lastMedia, atPause + 200);
    // Speed 2 for a while, then back: times go on without a jump, twice as fast meanwhile.
    const auto wall0 = std::chrono::steady_clock::now();
    const uint32_t media0 = o.host.lastMedia;
    EXPECT_EQ(0u, o.player->SpeedPlay(4));  // factor 2.0
    mxtest::PumpUntil([] { return false; }, 1500);
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
    EXPECT_NEAR(2 * wallMs, o.host.lastMedia - media0, 600);
    EXPECT_EQ(0u, o.player->SpeedPlay(0));
    const uint32_t media1 = o.host.lastMedia;
    mxtest::PumpUntil([] { return false; }, 1000);
    EXPECT_NEAR(1000, o.host.lastMedia - media1, 400);
    // Past the duration: the end.
    EXPECT_EQ(0u, o.player->Seek(50000));
    EXPECT_TRUE(mxtest::PumpUntil([&] { return o.host.stops > 0; }, 5000));
    EXPECT_EQ(1, o.host.stops);
}

TEST(OnlineSlow, AServerKilledMidPartIsWaitedForWithoutCatchingUp) {
    // With ranges the download resumes by itself; without, the part fails and is fetched
    // again from its start.
    for (const char* base : {"/slow32/", "/slow32norange/"}) {
        SCOPED_TRACE(base);
        Web web;
        ASSERT_TRUE(web.ok);
        Online o(web.Url(std::string(base) + "R1/record.xml"), "", 1);
        ASSERT_EQ(0, o.host.result);
        ASSERT_TRUE(HeardUntil(o.host, 500));
        web.nginx.Kill();
        // The part runs dry: empty batches, each reported as buffering.
        const int before = o.host.buffering;
        EXPECT_TRUE(mxtest::PumpUntil([&] { return o.host.buffering > before + 2; }, 15000));
        const uint32_t dry = o.host.lastMedia;
        mxtest::PumpUntil([] { return false; }, 1500);
        EXPECT_EQ(dry, o.host.lastMedia);
        ASSERT_TRUE(web.nginx.Restart());
        ASSERT_TRUE(HeardUntil(o.host, dry + 100));
        // On at the pace of the clock from where it stopped, not the stall's worth at once.
        const uint32_t resumed = o.host.lastMedia;
        mxtest::PumpUntil([] { return false; }, 1000);
        EXPECT_LT(o.host.lastMedia - resumed, 1500u);
        EXPECT_LT(resumed - dry, 600u);
    }
}

}  // namespace
