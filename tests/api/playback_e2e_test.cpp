// Generated recordings played through the exported functions as a host plays them, checked
// against the recordings' own files and against ffmpeg's decode of the same media.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "api/offlineplayinstance.h"
#include "base/util/util.h"
#include "playback_host.h"
#include "support/fixtures.h"
#include "support/httppeers.h"
#include "support/peer.h"
#include "support/recordings.h"
#include "support/testhost.h"

using e2e::ExpectItemsAtTheirTimes;
using e2e::FfmpegPictures;
using e2e::FileText;
using e2e::Host;
using e2e::ShiftedSnr;

namespace {

// Starts a recording with a fresh environment; the caller pumps.
IOfflinePlayer* Start(Host& host, const std::string& index, int audioType) {
    ClearOfflinePlayEnv();
    InitOfflinePlayEnv(0, 3, 0, audioType, 1);
    IOfflinePlayer* player = CreateOfflinePlayer(0, 0, "t", "", "");
    EXPECT_NE(nullptr, player);
    if (player) {
        EXPECT_EQ(0u, player->Play(index, &host, 1, "", "", 0, 0, ""));
    }
    EXPECT_TRUE(mxtest::PumpUntil([&] { return host.inited; }, 10000));
    EXPECT_EQ(0, host.result);
    return player;
}

// One recording playing from the start; stopped and cleared with the object.
struct Playing {
    Playing(const std::string& name, int audioType) : dir(mxtest::RecordingDir(name)) {
        if (!dir.empty())
            player = Start(host, dir + "/record.xml", audioType);
    }
    ~Playing() {
        if (player)
            player->Stop();
        DestroyOfflinePlayer();
        ClearOfflinePlayEnv();
    }
    const std::string dir;
    Host host;
    IOfflinePlayer* player = nullptr;
};

}  // namespace

TEST(PlaybackEndToEnd, R1AtFourTimesEveryPagePictureAndItem) {
    Playing p("R1", 0);
    ASSERT_NE(nullptr, p.player) << "recording " << p.dir;
    EXPECT_EQ(60000u, p.host.duration);
    const std::vector<std::pair<uint32_t, std::string>> index = {{0, "Welcome"},
                                                                 {15000, "Agenda"},
                                                                 {30000, "Results"},
                                                                 {45000, "Questions"},
                                                                 {55000, "Welcome"}};
    EXPECT_EQ(index, p.host.index);
    EXPECT_EQ(0u, p.player->SpeedPlay(8));
    EXPECT_TRUE(mxtest::PumpUntil([&] { return p.host.stops > 0; }, 60000));
    mxtest::PumpUntil([] { return false; }, 300);  // pictures still on their way
    EXPECT_EQ(1, p.host.stops);

    const std::vector<std::pair<uint32_t, std::string>> pages = {{0, "doc1/1.swf"},
                                                                 {15000, "doc1/2.jpg"},
                                                                 {30000, "doc2/1.swf"},
                                                                 {45000, "doc2/2.jpg"},
                                                                 {55000, "doc1/1.swf"}};
    auto shown = p.host.Named("page");
    ASSERT_EQ(pages.size(), shown.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].first, shown[i]->t);
        EXPECT_TRUE(FileText(p.dir + "/" + pages[i].second) == shown[i]->text) << pages[i].second;
    }
    ExpectItemsAtTheirTimes(p.host, p.dir, 4.0);
    // Every picture shown is ffmpeg's picture of the same time; the media gap has none.
    EXPECT_FALSE(p.host.pictureBeforeSize);
    const auto reference = FfmpegPictures(p.dir + "/main.flv");
    ASSERT_GT(reference.size(), 1000u);
    EXPECT_GT(p.host.pictures.size(), reference.size() * 9 / 10);
    size_t same = 0;
    for (const auto& p : p.host.pictures) {
        auto it = reference.find(p.first);
        if (it != reference.end() && it->second == p.second)
            ++same;
    }
    EXPECT_EQ(p.host.pictures.size(), same);
    EXPECT_GT(p.host.pcm.size(), 0u);
}

TEST(PlaybackEndToEnd, R1PauseSeekAndClosedVideo) {
    Playing p("R1", 0);
    ASSERT_NE(nullptr, p.player) << "recording " << p.dir;
    EXPECT_TRUE(mxtest::PumpUntil([&] { return p.host.audioCalls > 10; }, 10000));
    // Paused: no audio while the host pumps on.
    EXPECT_EQ(0u, p.player->Pause());
    mxtest::PumpUntil([] { return false; }, 100);
    const size_t atPause = p.host.audioCalls;
    mxtest::PumpUntil([] { return false; }, 600);
    EXPECT_EQ(atPause, p.host.audioCalls);
    EXPECT_EQ(0u, p.player->Resume());
    EXPECT_TRUE(mxtest::PumpUntil([&] { return p.host.audioCalls > atPause + 5; }, 5000));

    // A seek lands on the key frame before the target and shows that page again.
    p.host.events.clear();
    EXPECT_EQ(0u, p.player->Seek(41000));
    auto seeks = p.host.Named("seek");
    ASSERT_EQ(1u, seeks.size());
    EXPECT_LE(seeks[0]->t, 42100u);
    EXPECT_GE(seeks[0]->t, 39000u);
    auto pages = p.host.Named("page");
    ASSERT_FALSE(pages.empty());
    EXPECT_TRUE(FileText(p.dir + "/doc2/1.swf") == pages.back()->text);
    EXPECT_TRUE(mxtest::PumpUntil([&] { return p.host.lastMedia >= 43000; }, 10000));
    for (auto* c : p.host.Named("chat")) EXPECT_GE(c->t, 39000u);

    // Closed video: no pictures, audio goes on.
    EXPECT_EQ(0u, p.player->CloseVideo(1));
    mxtest::PumpUntil([] { return false; }, 300);
    const size_t pictures = p.host.videoCalls;
    const size_t audio = p.host.audioCalls;
    mxtest::PumpUntil([] { return false; }, 800);
    EXPECT_EQ(pictures, p.host.videoCalls);
    EXPECT_GT(p.host.audioCalls, audio);
    EXPECT_EQ(0u, p.player->CloseVideo(0));
    EXPECT_TRUE(mxtest::PumpUntil([&] { return p.host.videoCalls > pictures + 5; }, 10000));
}

TEST(PlaybackEndToEnd, R3SpeexAudioMatchesFfmpegSampleForSample) {
    Playing p("R3", 0);  // mono 16000 Hz: no resampling
    ASSERT_NE(nullptr, p.player) << "recording " << p.dir;
    EXPECT_EQ(0u, p.player->SpeedPlay(8));
    EXPECT_EQ(0u, p.player->SpeedPlay(0));  // back to 1.0: plays unchanged
    EXPECT_TRUE(mxtest::PumpUntil([&] { return p.host.stops > 0; }, 60000));
    EXPECT_EQ(0u, p.host.videoCalls);
    const std::string reference =
        mxtest::ShellOutput("ffmpeg -nostdin -v error -c:a libspeex -i '" + p.dir +
                            "/speex.flv' -map 0:a -ar 16000 -ac 1 -f s16le -");
    ASSERT_GT(reference.size(), 16000u * 2 * 10);
    // One Speex frame is 20 ms, 640 bytes.
    EXPECT_NEAR(static_cast<double>(reference.size()), static_cast<double>(p.host.pcm.size()),
                640.0);
    // Aligned at the first shared run of samples.
    const std::string probe = reference.substr(reference.size() / 2, 3200);
    const size_t at = p.host.pcm.find(probe);
    ASSERT_NE(std::string::npos, at);
    const long shift = static_cast<long>(at) - static_cast<long>(reference.size() / 2);
    const size_t from = shift > 0 ? 0 : static_cast<size_t>(-shift);
    const size_t len = std::min(reference.size() - from, p.host.pcm.size() - (from + shift)) - 1280;
    EXPECT_TRUE(reference.compare(from, len, p.host.pcm, from + shift, len) == 0);
}

TEST(PlaybackEndToEnd, R2AacCloseToFfmpegThenPartsToTheEnd) {
    Playing p("R2-v2", 7);  // stereo 48000 Hz
    ASSERT_NE(nullptr, p.player) << "recording " << p.dir;
    EXPECT_TRUE(mxtest::PumpUntil([&] { return p.host.lastMedia >= 5000; }, 20000));
    const std::string played = p.host.pcm;
    EXPECT_EQ(0u, p.player->SpeedPlay(8));
    EXPECT_TRUE(mxtest::PumpUntil([&] { return p.host.stops > 0; }, 60000));
    EXPECT_GT(p.host.videoCalls, 100u);
    ExpectItemsAtTheirTimes(p.host, p.dir, 4.0);

    // FAAD2 and our resampler against ffmpeg's decoder and resampler: the same sound, shifted by
    // the decoders' different delays.
    const std::string ref = mxtest::ShellOutput("ffmpeg -nostdin -v error -i '" + p.dir +
                                                "/part1.flv' -map 0:a -ar 48000 -ac 2 -f s16le -");
    long bestShift = 0;
    const double snr = ShiftedSnr(played, ref, 48000, bestShift);
    EXPECT_GT(snr, 30.0) << "shift " << bestShift;
    RecordProperty("aac_snr_db", static_cast<int>(snr));
}

TEST(PlaybackEndToEnd, R1WithPicturePagesSaysSo) {
    Playing p("R1-pic", 0);
    ASSERT_NE(nullptr, p.player) << "recording " << p.dir;
    EXPECT_FALSE(p.host.docBySWF);
    EXPECT_TRUE(mxtest::PumpUntil([&] { return !p.host.Named("page").empty(); }, 10000));
    const auto pages = p.host.Named("page");
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(FileText(p.dir + "/hls/101_1.png.1"), pages[0]->text);
}

TEST(PlaybackEndToEnd, R4FromTheWebThroughTheCdnList) {
    const std::string rec = mxtest::RecordingsDir();
    ASSERT_FALSE(rec.empty());
    mxtest::CNginx web;
    ASSERT_TRUE(web.Start(mxtest::HttpWebRoot(), "    location /a/vod/ { alias " + rec +
                                                     "/; }\n    location /b/vod/ { alias " + rec +
                                                     "/; }\n"));
    const std::string cache = mxtest::TempDir("hlsapi") + "/";
    const std::string dir = rec + "/R4";
    Host host;
    {
        ClearOfflinePlayEnv();
        InitOfflinePlayEnv(0, 3, 0, 7, 0);  // stereo 48000 Hz, picture pages
        IOfflinePlayer* player = CreateOnlinePlayer(0, 0, "t", "", cache, "");
        ASSERT_NE(nullptr, player);
        const std::string a = web.Url("/a/"), b = web.Url("/b/");
        const std::string cdn = "[{\"cdn\":\"" + a + "\"},{\"cdn\":\"" + b + "\"}]";
        EXPECT_EQ(0u, player->Play(b + "vod/R4/record.xml", &host, 1, "", "", 0, 0, cdn));
        EXPECT_TRUE(mxtest::PumpUntil([&] { return host.inited; }, 10000));
        EXPECT_EQ(0, host.result);
        EXPECT_TRUE(mxtest::PumpUntil([&] { return host.lastMedia >= 5000; }, 20000));
        const std::string played = host.pcm;
        EXPECT_EQ(0u, player->SpeedPlay(8));
        EXPECT_TRUE(mxtest::PumpUntil([&] { return host.stops > 0; }, 60000));
        mxtest::PumpUntil([] { return false; }, 300);  // pictures still on their way
        player->Stop();
        DestroyOfflinePlayer();
        ClearOfflinePlayEnv();
        EXPECT_EQ(1, host.stops);

        // the audio is ffmpeg's decode of the same playlist, as closely as R2's
        const std::string ref =
            mxtest::ShellOutput("ffmpeg -nostdin -v error -i '" + dir +
                                "/hls/video.m3u8' -map 0:a -ar 48000 -ac 2 -f s16le -");
        long shift = 0;
        EXPECT_GT(ShiftedSnr(played, ref, 48000, shift), 30.0) << "shift " << shift;
    }
    // every picture shown is one of ffmpeg's, in order, at its time: exact in the first segment
    // up to its last AAC unit; what follows that unit is carried into the next segment, and
    // each segment's carried units end at its playlist time, a fraction of a frame late
    const auto reference = FfmpegPictures(dir + "/hls/video.m3u8", 90);
    ASSERT_EQ(reference.size(), 1000u);
    EXPECT_GT(host.pictures.size(), 100u);
    // ffmpeg counts from the first picture, the reader from the first unit: AAC's priming
    // puts the audio ahead
    std::istringstream starts(mxtest::ShellOutput(
        "ffprobe -v error -show_entries stream=codec_type,start_pts -of csv=p=0 '" + dir +
        "/hls/0.ts'"));
    long long video = -1, earliest = -1;
    for (std::string line; std::getline(starts, line);) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        const long long pts = std::atoll(line.c_str() + comma + 1);
        if (line.compare(0, comma, "video") == 0)
            video = pts;
        earliest = earliest < 0 ? pts : std::min(earliest, pts);
    }
    ASSERT_GE(video, earliest);
    const uint32_t lead = static_cast<uint32_t>((video - earliest) / 90);
    std::map<std::string, uint32_t> when;
    for (const auto& r : reference) when[r.second] = r.first + lead;
    uint32_t last = 0;
    std::string off;
    for (const auto& p : host.pictures) {
        auto it = when.find(p.second);
        if (it == when.end()) {
            off += "unknown@" + std::to_string(p.first) + " ";
            continue;
        }
        const uint32_t want = it->second;
        const bool ok = want >= last &&
                        (want < 1500 ? p.first == want : p.first >= want && p.first < want + 40);
        if (!ok)
            off += std::to_string(p.first) + "->" + std::to_string(want) + " ";
        last = want;
    }
    EXPECT_TRUE(off.empty()) << off;
    // pages at 0 and 20 s with their files' bytes, the annotation at 3 s
    auto pages = host.Named("page");
    ASSERT_EQ(2u, pages.size());
    EXPECT_EQ(0u, pages[0]->t);
    EXPECT_EQ(20000u, pages[1]->t);
    EXPECT_TRUE(FileText(dir + "/doc/1.png") == pages[0]->text);
    EXPECT_TRUE(FileText(dir + "/doc/2.png") == pages[1]->text);
    auto notes = host.Named("annotation");
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ(3000u, notes[0]->t);
    mxtest::RunShell("rm -rf '" + cache + "'");
}
