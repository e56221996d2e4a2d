// The HLS live player's media: the play clock on a scripted clock over segments ffmpeg made,
// the held AAC payloads between segments, and a live playlist served by nginx played from its
// live edge, its pictures and sound compared with ffmpeg's decode of the same segments.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "../livesink.h"
#include "base/util/util.h"
#include "live/hls/hlsliveplayer.h"
#include "support/fixtures.h"
#include "support/httppeers.h"
#include "support/testhost.h"

using livetest::CRecordingPlayerSink;

namespace {

std::atomic<uint32_t> g_now{100000};
uint32_t FakeTick() {
    return g_now;
}

// Keeps the sound and the pictures as well as the lines.
struct CMediaSink : CRecordingPlayerSink {
    std::string m_pcm;
    std::vector<uint32_t> m_audioTimes;
    std::vector<std::string> m_pictures;
    std::vector<uint32_t> m_pictureTimes;
    void OnAudioData(uint32_t ts, const uint8_t* pcm, uint32_t len, uint16_t) override {
        m_pcm.append(reinterpret_cast<const char*>(pcm), len);
        m_audioTimes.push_back(ts);
    }
    void OnVideoData(uint32_t ts, const uint8_t* data, uint32_t len, uint32_t w, uint32_t h,
                     int) override {
        m_pictures.emplace_back(reinterpret_cast<const char*>(data), len);
        m_pictureTimes.push_back(ts);
        Add("OnVideoData " + N(w) + "x" + N(h));
    }
};

// An audio-only transport stream of one second, its times from `offset` seconds on.
std::string AudioTs(const std::string& offset) {
    const std::string path = mxtest::MakeFixture(
        "hlslive_aud" + offset + ".ts",
        "ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -c:a aac -ac 2 "
        "-output_ts_offset " +
            offset + " -muxdelay 0 -muxpreload 0 -f mpegts \"$OUT\"");
    return mxtest::ReadWholeFile(path);
}

// A player playing what the test hands it, on the scripted clock.
struct CScriptedPlayer {
    CMediaSink sink;
    std::unique_ptr<CHlsLivePlayer> player;

    explicit CScriptedPlayer(VideoRawType videoType = 0, bool decodeThread = false) {
        mxtest::PumpUntil([] { return true; });
        SetTickSourceForTest(&FakeTick);
        CLivePlayerSettings settings;
        settings.m_audioType = 7;  // 48000 Hz stereo
        settings.m_videoType = videoType;
        player = std::make_unique<CHlsLivePlayer>(settings, IRtmpPlayer::RATE_NORMAL);
        player->PlayTagsForTest(&sink, decodeThread);
    }
    ~CScriptedPlayer() {
        player.reset();
        SetTickSourceForTest(nullptr);
    }
    // Ticks of 40 ms for `ms`.
    void Run(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 40) {
            player->PlayTick();
            g_now += 40;
        }
    }
};

TEST(HlsLiveMedia, HostAudioPacesTheClock) {
    CScriptedPlayer p;
    p.player->AddSegmentForTest(AudioTs("20"));
    const size_t units = p.player->Tags().size();
    ASSERT_GE(units, 40u);  // ADTS frames of 21.3 ms, split out of the PES payloads
    auto played = [&] { return units - p.player->Tags().size(); };
    p.sink.m_appAudioLen = 4;
    p.Run(400);
    EXPECT_EQ(0u, played());  // the host holds enough
    p.sink.m_appAudioLen = 3;
    p.player->PlayTick();
    EXPECT_EQ(1u, played());  // the clock starts at the first unit
    p.Run(200);               // ticks at +0 to +160 ms: the frames up to 149 ms
    EXPECT_GE(played(), 7u);
    EXPECT_LE(played(), 9u);
    // A full host restarts the clock: after it the next unit is due at once, not 2 s late.
    p.sink.m_appAudioLen = 4;
    p.Run(2000);
    const size_t before = played();
    p.sink.m_appAudioLen = 3;
    p.player->PlayTick();
    EXPECT_EQ(before + 1, played());
    // A host that ran dry after a pass gets a second pass at once.
    p.sink.m_appAudioLen = 0;
    p.player->PlayTick();
    EXPECT_EQ(before + 2, played());
    p.Run(2000);
    EXPECT_TRUE(p.player->Tags().empty());
    // The last payload waits for its successor: its span is not known yet.
    EXPECT_FALSE(p.player->HeldTags().empty());
    EXPECT_GE(p.sink.m_audioTimes.size(), units - 2);  // the decoder's first frame gives none
}

TEST(HlsLiveMedia, SpeakingAndClosedAudio) {
    CScriptedPlayer p;
    p.player->AddSegmentForTest(AudioTs("20"));
    const size_t units = p.player->Tags().size();
    // While the viewer speaks: no broadcast audio, and no pacing by the host's queue.
    p.sink.m_appAudioLen = 4;
    p.player->StartSpeaker(1, 1);
    p.Run(200);
    EXPECT_LT(p.player->Tags().size(), units);
    EXPECT_TRUE(p.sink.m_audioTimes.empty());
    p.player->CloseAudio(0);  // changes nothing while speaking
    p.Run(200);
    EXPECT_TRUE(p.sink.m_audioTimes.empty());
    // Speaking ends: the saved (open) audio is back.
    p.player->StartSpeaker(0, 1);
    p.sink.m_appAudioLen = 0;
    p.Run(200);
    const size_t heard = p.sink.m_audioTimes.size();
    EXPECT_GT(heard, 0u);
    // Closed by the host: the units are played out, nothing reaches it.
    p.player->CloseAudio(1);
    const size_t left = p.player->Tags().size();
    p.Run(200);
    EXPECT_LT(p.player->Tags().size(), left);
    EXPECT_EQ(heard, p.sink.m_audioTimes.size());
}

TEST(HlsLiveMedia, NoSinkPlaysNothing) {
    CScriptedPlayer p;
    p.player->AddSegmentForTest(AudioTs("20"));
    p.player->PlayTagsForTest(nullptr);
    p.Run(400);
    EXPECT_TRUE(p.sink.m_audioTimes.empty());
}

// The decode thread behind the host: a key frame posted while inter frames still wait ahead of
// it has them skipped; a second key frame queued behind the first does not skip the frames
// between the two, as the first one already cleared the wait.
TEST(HlsLiveMedia, DecodeThreadSkipsToTheNewestKeyFrame) {
    const std::string ts = mxtest::ReadWholeFile(mxtest::MakeFixture(
        "hlslive_gop3.ts",
        "ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 9 -c:v libx264 "
        "-profile:v baseline -g 3 -keyint_min 3 -sc_threshold 0 -pix_fmt yuv420p -muxdelay 0 "
        "-muxpreload 0 -f mpegts \"$OUT\""));
    ASSERT_FALSE(ts.empty());
    CScriptedPlayer p(3, true);
    p.sink.m_appAudioLen = 2;  // no dry pass: only the clock decides
    p.player->AddSegmentForTest(ts);
    p.player->PlayTick();  // the first key frame alone
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !p.sink.m_pictureTimes.empty(); }, 5000));
    const uint32_t t0 = p.sink.m_pictureTimes[0];
    // Frames 1 to 8 (key frames at 3 and 6) posted while the decode thread is held.
    CMutexWrapper& lock = p.player->DecoderLockForTest();
    lock.Lock();
    g_now += 8 * 40;
    p.player->PlayTick();
    EXPECT_TRUE(p.player->Tags().empty());
    lock.Unlock();
    ASSERT_TRUE(mxtest::PumpUntil(
        [&] {
            return p.sink.m_pictureTimes.size() > 1 && p.sink.m_pictureTimes.back() == t0 + 320;
        },
        5000));
    std::vector<uint32_t> frames;
    for (uint32_t t : p.sink.m_pictureTimes) frames.push_back((t - t0) / 40);
    EXPECT_EQ((std::vector<uint32_t>{0, 3, 4, 5, 6, 7, 8}), frames);
}

// Audio stops after one second of a five-second segment while the host has run dry: the tick's
// second pass plays one more frame at once for as long as audio came within the last 1000 ms,
// then the frames go by the clock alone, one per 40 ms tick.
TEST(HlsLiveMedia, DryPassOnlyWhileAudioFlows) {
    const std::string ts = mxtest::ReadWholeFile(mxtest::MakeFixture(
        "hlslive_audio1s_video5s.ts",
        "ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 -t 5 -map 0:v -map 1:a -c:v libx264 -profile:v "
        "baseline -g 25 -pix_fmt yuv420p -c:a aac -ac 2 -filter:a atrim=0:1 -muxdelay 0 "
        "-muxpreload 0 -f mpegts \"$OUT\""));
    ASSERT_FALSE(ts.empty());
    CScriptedPlayer p(255);  // pictures reach the host within the tick
    p.sink.m_appAudioLen = 0;
    p.player->AddSegmentForTest(ts);
    auto audioLeft = [&] {
        for (const auto& unit : p.player->Tags())
            if (unit->m_tagType == kTsTagAac)
                return true;
        return false;
    };
    ASSERT_TRUE(audioLeft());
    uint32_t lastAudio = 0;
    bool audioDone = false;
    size_t checked = 0;
    for (int i = 0; i < 500 && !p.player->Tags().empty(); ++i) {
        const size_t before = p.sink.m_pictureTimes.size();
        p.player->PlayTick();
        // Frames, not units: the parameter sets go out at their key frame's time.
        std::set<uint32_t> times(p.sink.m_pictureTimes.begin() + long(before),
                                 p.sink.m_pictureTimes.end());
        const size_t frames = times.size();
        if (!audioDone && !audioLeft()) {
            audioDone = true;
            lastAudio = g_now;
        } else if (audioDone && !p.player->Tags().empty()) {
            EXPECT_EQ(g_now - lastAudio <= 1000 ? 2u : 1u, frames) << (g_now - lastAudio);
            ++checked;
        }
        g_now += 40;
    }
    EXPECT_TRUE(audioDone);
    EXPECT_GT(checked, 50u);  // the window and a second of frames after it
}

// A step back in time and the 33-bit wrap, between segments the clock has not restarted for:
// the earlier units are due at once and the clock goes on from them.
TEST(HlsLiveMedia, EarlierUnitsPlayAtOnce) {
    struct Case {
        const char* name;
        const char* firstOffset;
        const char* laterOffset;
    };
    const Case cases[] = {
        {"step back of 10 s", "20", "10"},
        // Right across the wrap at 95443.7 s: continuous on the 33-bit clock, but its
        // milliseconds start again near 0.
        {"33-bit wrap", "95442.7", "0"},
    };
    for (const Case& c : cases) {
        CScriptedPlayer p;
        p.sink.m_appAudioLen = 2;  // no dry pass: only the clock decides
        p.player->AddSegmentForTest(AudioTs(c.firstOffset));
        p.Run(600);
        const size_t played = p.sink.m_audioTimes.size();
        ASSERT_GT(played, 10u) << c.name;
        // The next segment comes while units of the first still wait: no clock restart.
        p.player->GetTsTags(AudioTs(c.laterOffset));
        p.Run(1200);
        size_t later = 0;
        for (size_t i = played; i < p.sink.m_audioTimes.size(); ++i) {
            if (p.sink.m_audioTimes[i] < p.sink.m_audioTimes[0])
                ++later;
        }
        EXPECT_GT(later, 20u) << c.name;  // about 0.6 s of the later segment's 1 s
        EXPECT_LT(later, 50u) << c.name;  // and paced, not all at once
    }
}

// The nginx peer over a web folder the test writes the live playlist into.
class HlsLiveNginx : public ::testing::Test {
protected:
    void SetUp() override {
        mxtest::PumpUntil([] { return true; });
        m_set = mxtest::MakeFixture(
            "hlslive_set",
            "mkdir -p \"$OUT\" && ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f "
            "lavfi -i sine=frequency=440:sample_rate=48000 -t 8 -c:v libx264 -profile:v baseline "
            "-g 50 -pix_fmt yuv420p -c:a aac -ac 2 -ar 48000 -f hls -hls_time 1 -hls_list_size 0 "
            "-hls_flags split_by_time -hls_segment_filename \"$OUT/%d.ts\" \"$OUT/all.m3u8\"");
        ASSERT_FALSE(m_set.empty());
        char tmpl[] = "/tmp/hlsliveXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        m_dir = tmpl;
        m_web = m_dir + "/web";
        ASSERT_EQ(0, mxtest::RunShell("mkdir -p " + m_web));
        ASSERT_TRUE(m_nginx.Start(m_web, "    location /hls/ { alias " + m_web + "/; access_log " +
                                             m_dir + "/hls.log; }\n"));
    }
    void TearDown() override {
        // The players' requests are deleted from zero-delay timers of this thread: they go
        // before the process does.
        mxtest::PumpUntil([] { return false; }, 200);
        m_nginx.Stop();
        if (!m_dir.empty())
            mxtest::RunShell("rm -rf " + m_dir);
    }
    // The playlist of segments [0, last], copied into the web folder first.
    void Publish(int last, int target = 1) { Publish(m_set, last, target); }
    void Publish(const std::string& set, int last, int target) {
        std::ostringstream list;
        list << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" << target
             << "\n#EXT-X-MEDIA-SEQUENCE:0\n";
        for (int i = 0; i <= last; ++i) {
            mxtest::RunShell("cp -n " + set + "/" + std::to_string(i) + ".ts " + m_web + "/");
            list << "#EXTINF:1.000000,\n" << i << ".ts\n";
        }
        std::ofstream(m_web + "/live.m3u8.tmp") << list.str();
        ::rename((m_web + "/live.m3u8.tmp").c_str(), (m_web + "/live.m3u8").c_str());
    }
    // The segment files nginx served.
    std::vector<std::string> Served() {
        std::vector<std::string> out;
        std::istringstream log(mxtest::ReadWholeFile(m_dir + "/hls.log"));
        for (std::string line; std::getline(log, line);) {
            const size_t at = line.find("GET /hls/");
            const size_t end = line.find(' ', at + 9);
            if (at != std::string::npos && line.find(".ts ", at) != std::string::npos)
                out.push_back(line.substr(at + 9, end - at - 9));
        }
        return out;
    }
    std::string Concat(int from, int to) {
        std::string c = "concat:";
        for (int i = from; i <= to; ++i)
            c += (i > from ? "|" : "") + m_set + "/" + std::to_string(i) + ".ts";
        return c;
    }

    std::string m_set, m_dir, m_web;
    mxtest::CNginx m_nginx;
};

// Signal to noise (dB) of `ours` against `ref` (s16 stereo) with ours shifted by `shift`
// frames, over `count` samples from `skip` on (all when 0).
double Snr(const std::string& ours, const std::string& ref, long shift, long skip, long count) {
    const auto* a = reinterpret_cast<const int16_t*>(ours.data());
    const auto* b = reinterpret_cast<const int16_t*>(ref.data());
    const long na = long(ours.size() / 2), nb = long(ref.size() / 2);
    double sig = 0, noise = 0;
    for (long i = skip; i < na && (count == 0 || i < skip + count); ++i) {
        const long j = i + 2 * shift;
        if (j < 0 || j >= nb)
            continue;
        sig += double(b[j]) * b[j];
        noise += double(b[j] - a[i]) * (b[j] - a[i]);
    }
    return sig <= 0 ? -1000 : noise <= 0 ? 200 : 10 * std::log10(sig / noise);
}

// The SNR at the best shift within +-`range` frames of `expected`, the shift found on a
// short stretch first.
double BestSnr(const std::string& ours, const std::string& ref, long expected, long range) {
    const long skip = 8192;  // the decoders' first frames differ
    long best = expected;
    double bestSnr = -1000;
    for (long shift = expected - range; shift <= expected + range; ++shift) {
        const double snr = Snr(ours, ref, shift, skip, 4096);
        if (snr > bestSnr) {
            bestSnr = snr;
            best = shift;
        }
    }
    return Snr(ours, ref, best, skip, 0);
}

TEST_F(HlsLiveNginx, LiveEdgeStartPicturesAndSound) {
    Publish(5);
    CLivePlayerSettings settings;
    settings.m_videoType = 3;  // I420
    settings.m_audioType = 7;  // 48000 Hz stereo
    CHlsLivePlayer player(settings, IRtmpPlayer::RATE_NORMAL);
    CMediaSink sink;
    player.StartForTest(&sink, m_nginx.Url("/hls/"), "live.m3u8");
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !player.IsRateSwitching(); }, 10000));
    // Only the two newest segments are fetched; the older names go to the history unread.
    EXPECT_EQ((std::vector<std::string>{"4.ts", "5.ts"}), Served());
    EXPECT_EQ((std::list<std::string>{"0.ts", "1.ts", "2.ts", "3.ts", "4.ts", "5.ts"}),
              player.History());
    Publish(7);
    ASSERT_TRUE(mxtest::PumpUntil(
        [&] {
            return player.Waiting().empty() && player.Tags().empty() &&
                   player.History().size() == 8;
        },
        15000));
    mxtest::PumpUntil([] { return false; }, 500);  // the last pictures come back
    EXPECT_EQ((std::vector<std::string>{"4.ts", "5.ts", "6.ts", "7.ts"}), Served());
    player.Leave(0);

    // The pictures: a contiguous run of ffmpeg's decode of the fetched segments, starting after
    // the frames of segment 4 that only primed the decoder.
    const std::string yuv = mxtest::ShellOutput("ffmpeg -v error -i '" + Concat(4, 7) +
                                                "' -f rawvideo -pix_fmt yuv420p -");
    const size_t frame = 160 * 120 * 3 / 2;
    ASSERT_EQ(0u, yuv.size() % frame);
    std::vector<std::string> ref;
    for (size_t at = 0; at < yuv.size(); at += frame) ref.push_back(yuv.substr(at, frame));
    ASSERT_GE(sink.m_pictures.size(), 60u);
    auto start = std::find(ref.begin(), ref.end(), sink.m_pictures[0]);
    ASSERT_NE(ref.end(), start);
    // Segment 5 (25 frames each) opens with an inter frame: what came before it only primed
    // the decoder, but for the units held over from segment 4's last AAC payload on.
    EXPECT_GE(start - ref.begin(), 18);
    EXPECT_LE(start - ref.begin(), 25);
    // Each picture is ffmpeg's frame of its time (25 frames/s). A decode thread that fell
    // behind skips the inter frames still queued when a key frame comes (every 50 frames), so a
    // gap may only end at a key frame; on a quiet machine there is none.
    const long first = long(start - ref.begin());
    long previous = first - 1;
    for (size_t i = 0; i < sink.m_pictures.size(); ++i) {
        const long k = first + long((sink.m_pictureTimes[i] - sink.m_pictureTimes[0]) / 40);
        ASSERT_LT(size_t(k), ref.size());
        ASSERT_TRUE(sink.m_pictures[i] == ref[size_t(k)]) << "picture " << i << ", frame " << k;
        ASSERT_GT(k, previous) << "picture " << i;
        if (k != previous + 1) {
            EXPECT_EQ(0, k % 50) << "frames " << previous + 1 << " to " << k - 1 << " skipped";
        }
        previous = k;
    }
    EXPECT_NE(std::string::npos, sink.m_lines.front().find("160x120"));

    // The sound against ffmpeg's decode of the same segments.
    const std::string pcm = mxtest::ShellOutput("ffmpeg -v error -i '" + Concat(4, 7) +
                                                "' -vn -f s16le -ac 2 -ar 48000 -");
    const double startSec =
        std::atof(mxtest::ShellOutput("ffprobe -v error -select_streams a:0 -show_entries "
                                      "stream=start_time -of csv=p=0 " +
                                      m_set + "/4.ts")
                      .c_str());
    ASSERT_FALSE(sink.m_audioTimes.empty());
    const long expected = long((sink.m_audioTimes[0] - startSec * 1000) * 48);
    EXPECT_GE(BestSnr(sink.m_pcm, pcm, expected, 2048), 60.0);
}

// The playlist faults a live server shows, one after the other on one player: CRLF lines, no
// target duration, no final newline, the same text twice, a 404 segment, a truncated one, a name
// the URL parser refuses, a comment after "#EXTINF", twelve new names at once. Nothing sticks:
// the good segment behind each fault is fetched.
TEST_F(HlsLiveNginx, PlaylistFaults) {
    const CHlsLiveTimes saved = HlsLiveTimes();
    HlsLiveTimes().m_pollMsPerTarget = 100;  // polls every 0.3 s, 1 s for a target of 10
    for (int i = 0; i <= 7; ++i)
        mxtest::RunShell("cp " + m_set + "/" + std::to_string(i) + ".ts " + m_web + "/");
    mxtest::RunShell("head -c 1500 " + m_web + "/3.ts > " + m_web + "/trunc.ts");
    for (int i = 0; i < 13; ++i)
        mxtest::RunShell("cp " + m_set + "/4.ts " + m_web + "/c" + std::to_string(i) + ".ts");
    auto write = [&](const std::string& text) {
        std::ofstream(m_web + "/live.m3u8.tmp") << text;
        ::rename((m_web + "/live.m3u8.tmp").c_str(), (m_web + "/live.m3u8").c_str());
    };
    auto polls = [&] {
        const std::string log = mxtest::ReadWholeFile(m_dir + "/hls.log");
        size_t n = 0;
        for (size_t at = 0; (at = log.find("live.m3u8?", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    write("#EXTM3U\r\n#EXTINF:1.0,\r\n0.ts\r\n#EXTINF:1.0,\r\n1.ts\r\n#EXTINF:1.0,\r\nnolf.ts");
    CLivePlayerSettings settings;
    settings.m_audioType = 7;
    CHlsLivePlayer player(settings, IRtmpPlayer::RATE_NORMAL);
    CMediaSink sink;
    player.StartForTest(&sink, m_nginx.Url("/hls/"), "live.m3u8");
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !player.IsRateSwitching(); }, 10000));
    EXPECT_EQ((std::vector<std::string>{"0.ts", "1.ts"}), Served());
    EXPECT_EQ(300u, player.LastPollDelayMs());  // no target duration: max(3, 0) halves
    // The same text again adds nothing.
    const size_t before = polls();
    ASSERT_TRUE(mxtest::PumpUntil([&] { return polls() >= before + 2; }, 5000));
    EXPECT_EQ((std::list<std::string>{"0.ts", "1.ts"}), player.History());

    write(
        "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1,\nmissing.ts\n#EXTINF:1,\ntrunc.ts\n"
        "#EXTINF:1,\nbad name.ts\n#EXTINF:1,\n# a comment\n5.ts\n#EXTINF:1,\n2.ts\n");
    ASSERT_TRUE(mxtest::PumpUntil(
        [&] {
            return player.History().size() == 7 && player.Waiting().empty() &&
                   !player.IsDownloading();
        },
        5000));
    EXPECT_EQ((std::list<std::string>{"0.ts", "1.ts", "missing.ts", "trunc.ts", "bad name.ts",
                                      "# a comment", "2.ts"}),
              player.History());
    EXPECT_EQ((std::vector<std::string>{"0.ts", "1.ts", "missing.ts", "trunc.ts", "2.ts"}),
              Served());
    ASSERT_TRUE(mxtest::PumpUntil([&] { return player.LastPollDelayMs() == 1000; }, 3000));

    // Twelve new names: all fetched in order, one at a time; the history keeps eleven.
    std::string list = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    for (int i = 0; i < 12; ++i) list += "#EXTINF:1,\nc" + std::to_string(i) + ".ts\n";
    write(list);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return Served().size() == 17 && player.Waiting().empty(); },
                                  10000));
    const std::vector<std::string> served = Served();
    for (int i = 0; i < 12; ++i) EXPECT_EQ("c" + std::to_string(i) + ".ts", served[5 + i]);
    ASSERT_EQ(11u, player.History().size());
    EXPECT_EQ("c1.ts", player.History().front());
    EXPECT_EQ("c11.ts", player.History().back());

    // One more name on a playlist of thirteen: only it is fetched, not c0 and c1, which the
    // history of eleven no longer holds but which come before names it does.
    write(list + "#EXTINF:1,\nc12.ts\n");
    ASSERT_TRUE(
        mxtest::PumpUntil([&] { return Served().size() >= 18 && !player.IsDownloading(); }, 10000));
    const size_t afterNew = polls();
    ASSERT_TRUE(mxtest::PumpUntil([&] { return polls() >= afterNew + 2; }, 5000));
    EXPECT_EQ(18u, Served().size());
    EXPECT_EQ("c12.ts", Served().back());
    EXPECT_EQ("c2.ts", player.History().front());
    player.Leave(0);
    HlsLiveTimes() = saved;
}

// VideoRawType 255: the host gets the H.264 stream itself (Annex B, no size), and a closed
// video keeps the frames since the last key frame for the moment it opens again.
TEST_F(HlsLiveNginx, PassThroughAndTheGopCache) {
    Publish(3);
    CLivePlayerSettings settings;
    settings.m_videoType = 255;
    settings.m_audioType = 7;
    CHlsLivePlayer player(settings, IRtmpPlayer::RATE_NORMAL);
    CMediaSink sink;
    player.StartForTest(&sink, m_nginx.Url("/hls/"), "live.m3u8");
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.m_pictures.size() >= 30; }, 10000));
    EXPECT_EQ(0, sink.m_pictures[0].compare(0, 4, std::string("\0\0\0\1", 4)));
    for (const std::string& line : sink.m_lines) EXPECT_EQ("OnVideoData 0x0", line);
    player.CloseVideo(1);
    const size_t closedAt = sink.m_pictures.size();
    mxtest::PumpUntil([] { return false; }, 400);
    EXPECT_EQ(closedAt, sink.m_pictures.size());  // nothing while closed
    player.CloseVideo(0);
    // The cache is handed over at once, at the time of its newest frame.
    const size_t replayed = sink.m_pictures.size() - closedAt;
    EXPECT_GE(replayed, 5u);
    for (size_t i = closedAt; i < sink.m_pictures.size(); ++i)
        EXPECT_EQ(sink.m_pictureTimes.back(), sink.m_pictureTimes[i]);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return player.Tags().empty(); }, 10000));
    mxtest::PumpUntil([] { return false; }, 200);
    player.Leave(0);
    // What the host got decodes with ffmpeg, the cache's frames in their place.
    std::string stream;
    for (const std::string& p : sink.m_pictures) stream += p;
    const std::string path = m_dir + "/pass.h264";
    std::ofstream(path, std::ios::binary) << stream;
    const std::string yuv = mxtest::ShellOutput("ffmpeg -v error -f h264 -i " + path +
                                                " -f rawvideo -pix_fmt yuv420p -");
    const size_t frame = 160 * 120 * 3 / 2;
    EXPECT_EQ(0u, yuv.size() % frame);
    EXPECT_GE(yuv.size() / frame, sink.m_pictures.size() - 2);  // but the parameter sets
}

// The 33-bit wrap of the 90 kHz clock inside a segment, and a step back of 10 s inside one,
// from a playlist that grows while it plays; the host holds two blocks, so only the play clock
// paces (no dry pass).
TEST_F(HlsLiveNginx, TimestampStepsKeepPlaying) {
    // ffmpeg's HLS muxer with its times shifted by `offset` seconds.
    auto source = [](const char* offset) {
        return std::string(
                   "mkdir -p \"$OUT\" && ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 "
                   "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 5 -c:v libx264 -profile:v "
                   "baseline -g 25 -pix_fmt yuv420p -c:a aac -ac 2 -ar 48000 -output_ts_offset ") +
               offset +
               " -f hls -hls_time 1 -hls_list_size 0 -hls_segment_filename \"$OUT/%d.ts\" "
               "\"$OUT/all.m3u8\"";
    };
    struct Case {
        const char* name;
        std::string command;
    } cases[] = {
        // 95440 s + 1.4 s of mux delay: the wrap comes 2.3 s in, inside segment 2.
        {"hlslive_wrap", source("95440")},
        // Segment 2 followed by segment 3 again, 10 s earlier.
        {"hlslive_step", source("20") +
                             " && ffmpeg -v error -copyts -i \"$OUT/3.ts\" -c copy "
                             "-output_ts_offset -10 -muxdelay 0 -muxpreload 0 -f mpegts "
                             "\"$OUT/back.ts\" && cat \"$OUT/back.ts\" >> \"$OUT/2.ts\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string set = mxtest::MakeFixture(c.name, c.command);
        ASSERT_FALSE(set.empty());
        mxtest::RunShell("rm -f " + m_web + "/*");
        Publish(set, 1, 1);
        CLivePlayerSettings settings;
        settings.m_videoType = 3;
        settings.m_audioType = 7;
        CHlsLivePlayer player(settings, IRtmpPlayer::RATE_NORMAL);
        CMediaSink sink;
        sink.m_appAudioLen = 2;
        player.StartForTest(&sink, m_nginx.Url("/hls/"), "live.m3u8");
        for (int last = 2; last <= 4; ++last) {
            mxtest::PumpUntil([] { return false; }, 600);
            Publish(set, last, 1);
        }
        ASSERT_TRUE(mxtest::PumpUntil(
            [&] {
                return player.History().size() == 5 && player.Waiting().empty() &&
                       player.Tags().empty();
            },
            12000))
            << player.Tags().size() << " units left, the first at "
            << (player.Tags().empty() ? -1 : player.Tags().front()->m_timestamp) << " type "
            << (player.Tags().empty() ? 0 : player.Tags().front()->m_tagType) << ", the last at "
            << (player.Tags().empty() ? -1 : player.Tags().back()->m_timestamp);
        // Segments 1 to 4 played: about 4 s of 21.3 ms frames, less the held last payload.
        EXPECT_GE(sink.m_audioTimes.size(), 150u);
        EXPECT_GE(sink.m_pictures.size(), 75u);
    }
}

}  // namespace
