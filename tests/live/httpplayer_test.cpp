// The HTTP-FLV live player behind the real wrapper: the fixture's segments served by nginx and
// announced by the fake over the control channel, decoded to what ffmpeg decodes; the segment
// list's rules; the pacing on a scripted clock; the fallback from RTMP; the GOP cache.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "hostilews.h"
#include "httpfixture.h"
#include "live/player/rtmpplayer.h"
#include "support/httppeers.h"
#include "support/logcapture.h"

using livetest::CHttpPlayerTest;
using livetest::CRecord;
using livetest::RecordFiles;

namespace {

constexpr uint32_t kFrameMs = 50;  // the fixture's 20 fps

std::string ReadAll(const std::string& path) {
    return mxtest::ReadWholeFile(path);
}

// ffmpeg's decode of the segments in order, as one stream.
void FfmpegDecode(const std::string& dir, std::string& yuv, std::string& pcm) {
    std::ofstream(dir + "/concat.txt") << "file 'seg0.flv'\nfile 'seg1.flv'\n";
    const std::string in =
        "ffmpeg -hide_banner -loglevel error -y -f concat -safe 0 -i '" + dir + "/concat.txt' ";
    mxtest::RunShell(in + "-an -vsync passthrough -f rawvideo -pix_fmt yuv420p '" + dir +
                     "/ref.yuv'");
    mxtest::RunShell(in + "-vn -f s16le -ac 1 -ar 48000 '" + dir + "/ref.pcm'");
    yuv = ReadAll(dir + "/ref.yuv");
    pcm = ReadAll(dir + "/ref.pcm");
}

// The signal-to-noise ratio of `got` against `ref` (16-bit mono) at the best offset within
// +-4096 samples, over their overlap.
double SnrDb(const std::string& got, const std::string& ref) {
    const int16_t* g = reinterpret_cast<const int16_t*>(got.data());
    const int16_t* r = reinterpret_cast<const int16_t*>(ref.data());
    const long ng = long(got.size() / 2), nr = long(ref.size() / 2);
    double best = -1e9;
    for (long off = -4096; off <= 4096; ++off) {
        double sig = 0, noise = 0;
        long n = 0;
        for (long i = std::max(0L, -off); i < ng && i + off < nr; ++i, ++n) {
            const double d = double(g[i]) - double(r[i + off]);
            sig += double(r[i + off]) * r[i + off];
            noise += d * d;
        }
        if (n < 48000)
            continue;
        best = std::max(best, noise == 0 ? 200.0 : 10 * std::log10(sig / noise));
        if (best >= 200.0)
            break;
    }
    return best;
}

}  // namespace

// The fixture's two segments, announced as ffmpeg listed them, with "close" on the last: the
// pictures are ffmpeg's decode of the same frames, the PCM ffmpeg's within 60 dB, and the end
// of the broadcast comes after the last segment played.
TEST_F(CHttpPlayerTest, PlaysTheSegmentsAsFfmpegDecodesThemThenStops) {
    const std::string segs = livetest::LiveSegments();
    ASSERT_FALSE(segs.empty());
    for (const char* f : {"seg0.flv", "seg1.flv", "list.csv"})
        Copy(segs + "/" + f, m_streamDir + f);
    std::string refYuv, refPcm;
    FfmpegDecode(m_streamDir, refYuv, refPcm);
    const size_t frameBytes = 320 * 240 * 3 / 2;
    ASSERT_GE(refYuv.size(), 70 * frameBytes);

    Join(3);
    uint8_t type = 9;
    EXPECT_EQ(0, Player()->GetAudioType(type));
    EXPECT_EQ(0, type);
    EXPECT_EQ(0, Player()->SwitchRate(IRtmpPlayer::RATE_LOW));
    ASSERT_TRUE(m_fake
                    .Control("{\"cmd\":\"ws_segments\",\"csv\":\"" + m_streamDir +
                             "list.csv\",\"dir\":\"" + m_streamDir + "\",\"url\":\"\"}")
                    .Num("ok"));
    ASSERT_TRUE(m_fake.Control("{\"cmd\":\"ws_segments_end\"}").Num("ok"));
    ASSERT_TRUE(WaitLine("OnStopped 4", 15000));
    EXPECT_EQ(1u, m_web.Requests("/live/conf1/seg0.flv"));
    EXPECT_EQ(1u, m_web.Requests("/live/conf1/seg1.flv"));
    EXPECT_EQ(1u, m_sink.Count("OnBroadcastStatus 1"));
    EXPECT_EQ(0u, m_sink.Count("OnBroadcastStatus 0"));

    // Every picture is the decode of the frame its timestamp names, in order from the first
    // key frame (the fixture's video starts 21 ms in), over both segments. A decode thread
    // that falls behind (sanitizers, load) skips pictures the host has not taken yet, so the
    // run may have holes; what is shown is exact.
    ASSERT_GE(m_sink.m_pictures.size(), 20u);
    // The first picture shown may itself be one skipped: frames are counted from the video's
    // start, the part of a frame period before the first key frame.
    const uint32_t first = m_sink.m_pictures[0].ts;
    const uint32_t start = first % kFrameMs;
    EXPECT_GE(m_sink.m_pictures.back().ts, first + 2000);
    EXPECT_LT(first, 10 * kFrameMs);
    uint32_t last = 0;
    for (size_t i = 0; i < m_sink.m_pictures.size(); ++i) {
        const auto& p = m_sink.m_pictures[i];
        ASSERT_EQ(0u, (p.ts - start) % kFrameMs) << p.ts;
        const size_t index = (p.ts - start) / kFrameMs;
        ASSERT_EQ(frameBytes, p.bytes.size());
        ASSERT_LT((index + 1) * frameBytes, refYuv.size() + 1);
        EXPECT_TRUE(p.bytes == refYuv.substr(index * frameBytes, frameBytes)) << "picture " << i;
        if (i) {
            EXPECT_GT(p.ts, last);
        }
        last = p.ts;
    }
    EXPECT_GE(SnrDb(m_sink.m_pcm, refPcm), 60.0);
    EXPECT_GE(m_sink.m_pcm.size(), refPcm.size() * 9 / 10);
}

// The segment list as the server announces it: the base URL from "url" and the top server, a
// repeated name fetched once, 22 names forgetting the first, a 404 dropped, a size mismatch
// only logged, headerless and empty segments dropped without stalling what follows, and a
// pause segment reported when it ends.
TEST_F(CHttpPlayerTest, SegmentListRules) {
    const std::string segs = livetest::LiveSegments();
    ASSERT_FALSE(segs.empty());
    const std::string seg0 = ReadAll(segs + "/seg0.flv");
    const std::string tiny = seg0.substr(0, 3000);  // header, metadata, configs, first frames
    // The base URL is given by "url": its host, "/", then the top server without its port.
    const std::string dir = m_web.Root() + "/base/top.example/live/conf1/";
    mxtest::RunShell("mkdir -p '" + dir + "'");
    for (const char* name : {"b.flv", "tiny.flv", "pause.flv"}) std::ofstream(dir + name) << tiny;
    std::ofstream(dir + "headerless.flv") << std::string(500, 'x');
    std::ofstream(dir + "empty.flv");
    for (int i = 0; i < 22; ++i) std::ofstream(dir + "n" + std::to_string(i) + ".flv") << tiny;

    m_sink.m_realQueue = false;
    m_sink.m_appAudioLen = 100;  // the host holds enough audio: nothing plays yet
    Join(3);
    CHttpPlayer* player = Player();
    ASSERT_TRUE(player);
    const uint32_t size = uint32_t(tiny.size());
    ASSERT_TRUE(Ws(RecordFiles({{"b.flv", "", size}}, "http://" + m_web.Server() + "/base")));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return player->GetPlayListCount() == 1; }));
    EXPECT_EQ("http://" + m_web.Server() + "/base/top.example/live/conf1/", player->GetBaseUrl());
    EXPECT_EQ(1u, m_web.Requests("/base/top.example/live/conf1/b.flv"));

    std::string log = mxtest::Logged([&] {
        ASSERT_TRUE(Ws(RecordFiles({{"b.flv", "", size},
                                    {"missing.flv", "", 10},
                                    {"headerless.flv", "", 500},
                                    {"empty.flv", "", 0},
                                    {"tiny.flv", "", size + 1},
                                    {"pause.flv", "pause", size}})));
        ASSERT_TRUE(Ws(RecordFiles({{"b.flv", "", size}, {"tiny.flv", "", size}})));
        ASSERT_TRUE(mxtest::PumpUntil([&] {
            return player->GetDownloadCount() == 0 && player->GetPlayListCount() == 5 &&
                   m_web.Requests("/base/top.example/live/conf1/pause.flv") == 1;
        }));
    });
    EXPECT_EQ(1u, m_web.Requests("/base/top.example/live/conf1/b.flv"));        // once, not again
    EXPECT_EQ(1u, m_web.Requests("/base/top.example/live/conf1/missing.flv"));  // no retry on 404
    EXPECT_NE(std::string::npos, log.find("http request flv file failed"));
    EXPECT_NE(std::string::npos, log.find("dowonload flv file size error"));

    // Playing: the bad ones are dropped and the rest play; the pause segment reports 0 at its
    // end and the next one 1.
    log = mxtest::Logged([&] {
        m_sink.m_appAudioLen = 0;
        ASSERT_TRUE(WaitLine("OnBroadcastStatus 0"));
        EXPECT_EQ(1u, m_sink.Count("OnBroadcastStatus 1"));
        ASSERT_TRUE(Ws(RecordFiles({{"n0.flv", "", size}})));
        ASSERT_TRUE(WaitCount("OnBroadcastStatus 1", 2));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return player->GetPlayListCount() == 0; }));
    });
    for (const char* name : {"b.flv", "tiny.flv", "pause.flv", "n0.flv"})
        EXPECT_NE(std::string::npos, log.find(std::string("start play flv name:") + name)) << name;
    EXPECT_NE(std::string::npos, log.find("read flv file header fail... name=headerless.flv"))
        << log;
    EXPECT_NE(std::string::npos, log.find("name=empty.flv"));
    const std::vector<std::string>& lines = m_sink.m_lines;
    const auto paused = std::find(lines.begin(), lines.end(), "OnBroadcastStatus 0");
    EXPECT_NE(lines.end(), std::find(paused, lines.end(), "OnBroadcastStatus 1"));

    // 22 distinct names: the first is forgotten and fetched again when announced again.
    std::vector<CRecord> many;
    for (int i = 1; i < 22; ++i) many.push_back({"n" + std::to_string(i) + ".flv", "", size});
    ASSERT_TRUE(Ws(RecordFiles(many)));
    ASSERT_TRUE(mxtest::PumpUntil(
        [&] { return m_web.Requests("/base/top.example/live/conf1/n21.flv") == 1; }));
    ASSERT_TRUE(Ws(RecordFiles({{"n21.flv", "", size}, {"b.flv", "", size}})));
    ASSERT_TRUE(mxtest::PumpUntil(
        [&] { return m_web.Requests("/base/top.example/live/conf1/b.flv") == 2; }));
    EXPECT_EQ(1u, m_web.Requests("/base/top.example/live/conf1/n21.flv"));
}

namespace {

std::atomic<uint32_t> g_now{500000};
uint32_t FakeTick() {
    return g_now;
}

}  // namespace

// On a scripted clock: nothing plays while the host holds 4 frames of audio; the two
// segments play over their own length and the second starts within one tick of the first's
// end; a host that ran dry gets the next tag at once.
TEST_F(CHttpPlayerTest, PacingOnAScriptedClock) {
    const std::string segs = livetest::LiveSegments();
    ASSERT_FALSE(segs.empty());
    for (const char* f : {"seg0.flv", "seg1.flv"}) Copy(segs + "/" + f, m_streamDir + f);
    m_sink.m_realQueue = false;
    m_sink.m_appAudioLen = 4;
    Join(3);
    CHttpPlayer* player = Player();
    ASSERT_TRUE(Ws(RecordFiles({{"seg0.flv", "", 0}, {"seg1.flv", "", 0}})));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return player->GetPlayListCount() == 2; }));
    EXPECT_EQ(0u, m_sink.Count("OnAudioData"));
    EXPECT_EQ(0u, m_sink.Count("OnBroadcastStatus"));

    // From here on no pumping: only the ticks given run.
    SetTickSourceForTest(&FakeTick);
    m_sink.m_realQueue = true;
    m_sink.m_queuedMs = 0;
    m_sink.m_queueTick = g_now;
    const uint32_t start = g_now;
    std::vector<uint32_t> segStart;
    size_t played = 0;
    for (int i = 0; i < 200 && player->GetPlayListCount() + (played ? 0 : 1) > 0; ++i) {
        const size_t before = player->GetPlayListCount();
        player->PlayTick();
        if (player->GetPlayListCount() < before)
            segStart.push_back(g_now - start);
        played = m_sink.Count("OnAudioData");
        g_now += 40;
    }
    for (int i = 0; i < 60; ++i, g_now += 40) player->PlayTick();
    SetTickSourceForTest(nullptr);
    ASSERT_EQ(2u, segStart.size());
    EXPECT_EQ(0u, segStart[0]);
    // The first segment holds 2 s of media: the second opens within one tick of its end.
    EXPECT_GE(segStart[1], 2000u - 40u);
    EXPECT_LE(segStart[1], 2000u + 80u);
    // Audio timestamps run on without a hole across the boundary.
    const auto& ts = m_sink.m_audioTs;
    ASSERT_GT(ts.size(), 150u);
    for (size_t i = 1; i < ts.size(); ++i) EXPECT_LE(ts[i] - ts[i - 1], 30u) << i;
    // Delivered no faster than real time, each segment over its own length.
    const auto& at = m_sink.m_audioTick;
    EXPECT_GE(at.back() - at.front() + 120, ts.back() - ts.front());
}

namespace {

int g_rtmpMade = 0;
ILivePlayer* MakeRtmp(const CLivePlayerSettings& s) {
    ++g_rtmpMade;
    return new CRtmpPlayer(s);
}

}  // namespace

// Nothing on :1935: four failed connects, a ping with failover=false, and this player joins;
// the host never sees 8.
TEST_F(CHttpPlayerTest, RtmpFallbackJoinsOverHttp) {
    CLivePlayerWrapper::SetPlayerMakers({&MakeRtmp, &MakeHttpPlayer, nullptr});
    LiveTimes().m_connectRetryMs = 30;
    ASSERT_TRUE(m_fake.Set("\"listen\": false"));
    SetBalancer("{\"result\":\"succeeded\",\"connectsvr\":\"" + m_fake.Host() + ":1935\"}");
    g_rtmpMade = 0;
    const long since = m_fake.NextSeq();
    Join(3);
    EXPECT_EQ(1, g_rtmpMade);
    EXPECT_EQ(0u, m_sink.Count("OnJoin 8"));
    EXPECT_EQ(1, m_wrapper->GetPlayType());
    const auto pings = m_fake.Events("{\"ev\":\"alb\"}", since);
    ASSERT_EQ(2u, pings.size());
    EXPECT_EQ("false", pings[1].Str("fields.failover"));
    const auto opens = WaitEvents("{\"ev\":\"ws_open\"}", 1, since);
    ASSERT_EQ(1u, opens.size());
    EXPECT_EQ("16", opens[0].Str("fields.jointype"));
}

// Pass-through: while video is closed the GOP is cached; reopening hands it over at once, all
// with the newest cached timestamp.
TEST_F(CHttpPlayerTest, ReopenedVideoHandsTheCachedGopAtOnce) {
    const std::string segs = livetest::LiveSegments();
    ASSERT_FALSE(segs.empty());
    Copy(segs + "/seg0.flv", m_streamDir + "seg0.flv");
    Join(255);
    ASSERT_TRUE(Ws(RecordFiles({{"seg0.flv", "", 0}})));
    ASSERT_TRUE(WaitCount("OnVideoData", 3));
    EXPECT_EQ(0, m_wrapper->CloseVideo(1));
    const size_t shown = m_sink.Count("OnVideoData");
    mxtest::PumpUntil([] { return false; }, 1100);  // key frames each second: past one of them
    EXPECT_EQ(shown, m_sink.Count("OnVideoData"));
    EXPECT_EQ(0, m_wrapper->CloseVideo(0));
    const size_t after = m_sink.Count("OnVideoData");
    ASSERT_GT(after, shown + 1);
    std::string ts;
    for (size_t i = m_sink.m_lines.size() - (after - shown); i < m_sink.m_lines.size(); ++i) {
        const std::string& l = m_sink.m_lines[i];
        ASSERT_EQ(0u, l.rfind("OnVideoData ", 0)) << l;
        const std::string t = l.substr(12, l.find(' ', 12) - 12);
        if (ts.empty())
            ts = t;
        EXPECT_EQ(ts, t);
        EXPECT_NE(std::string::npos, l.find(" 0x0")) << l;
    }
    // Annex-B: a start code first.
    ASSERT_FALSE(m_sink.m_pictures.empty());
    EXPECT_EQ(0, m_sink.m_pictures.back().bytes.compare(0, 4, std::string("\0\0\0\1", 4)));
}

// A lost channel while segments remain: the player rejoins with failover=true and the audio runs
// on without a hole; lost again once everything played: the host hears OnReconnecting and the
// wrapper's next player joins.
TEST_F(CHttpPlayerTest, LostChannelRejoinsWhilePlayingThenHandsOver) {
    const std::string segs = livetest::LiveSegments();
    ASSERT_FALSE(segs.empty());
    for (const char* f : {"seg0.flv", "seg1.flv"}) Copy(segs + "/" + f, m_streamDir + f);
    Join(3);
    CHttpPlayer* player = Player();
    ASSERT_TRUE(Ws(RecordFiles({{"seg0.flv", "", 0}, {"seg1.flv", "", 0}})));
    ASSERT_TRUE(WaitCount("OnAudioData", 10));
    ASSERT_TRUE(m_fake.Control("{\"cmd\":\"ws_drop\"}").Num("ok"));
    auto opens = WaitEvents("{\"ev\":\"ws_open\"}", 2);
    ASSERT_EQ(2u, opens.size());
    EXPECT_EQ("true", opens[1].Str("fields.failover"));
    ASSERT_TRUE(mxtest::PumpUntil([&] {
        return player->GetPlayStatus() == CLiveControl::ST_PLAYING &&
               !player->GetControl().IsReconnectPlaying();
    }));
    EXPECT_FALSE(m_sink.Has("OnReconnecting"));
    EXPECT_EQ(1u, m_sink.Count("OnJoin 6"));  // the rejoin is the wrapper's OnJoin2, not the host's
    // Both segments play out; the media time has no hole across the rejoin.
    ASSERT_TRUE(mxtest::PumpUntil(
        [&] {
            return player->GetPlayListCount() == 0 && !m_sink.m_audioTs.empty() &&
                   m_sink.m_audioTs.back() >= 3900;
        },
        10000));
    const auto& ts = m_sink.m_audioTs;
    for (size_t i = 1; i < ts.size(); ++i) EXPECT_LE(ts[i] - ts[i - 1], 30u) << i;
    mxtest::PumpUntil([] { return false; }, 200);  // the last segment's reader ends
    const long since = m_fake.NextSeq();
    ASSERT_TRUE(m_fake.Control("{\"cmd\":\"ws_drop\"}").Num("ok"));
    ASSERT_TRUE(WaitLine("OnReconnecting"));
    EXPECT_EQ(1u, WaitEvents("{\"ev\":\"alb\"}", 1, since).size());
    opens = WaitEvents("{\"ev\":\"ws_open\"}", 1, since);
    ASSERT_EQ(1u, opens.size());
    EXPECT_EQ("true", opens[0].Str("fields.failover"));
    EXPECT_TRUE(WaitCount("OnJoin 6", 2));
}

namespace {

void Be(std::string& out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += char((v >> (8 * i)) & 0xFF);
}

// An FLV segment of script-data tags only: "onXmlNotify" with an ECMA array whose first value
// is the conference XML, as a string (AMF0 2) or a long string (AMF0 12), at the times given.
std::string ScriptSegment(const std::vector<std::pair<uint32_t, std::string>>& tags) {
    std::string flv = std::string("FLV\x01\x05", 5);
    Be(flv, 9, 4);
    Be(flv, 0, 4);
    bool longString = false;
    for (const auto& t : tags) {
        std::string body = "\x02";
        Be(body, 11, 2);
        body += "onXmlNotify";
        body += '\x08';
        Be(body, 1, 4);
        Be(body, 4, 2);
        body += "data";
        if (longString) {
            body += '\x0C';
            Be(body, uint32_t(t.second.size()), 4);
        } else {
            body += '\x02';
            Be(body, uint32_t(t.second.size()), 2);
        }
        longString = !longString;
        body += t.second;
        body += std::string("\x00\x00\x09", 3);
        flv += '\x12';
        Be(flv, uint32_t(body.size()), 3);
        Be(flv, t.first & 0xFFFFFF, 3);
        flv += char(t.first >> 24);
        Be(flv, 0, 3);
        flv += body;
        Be(flv, uint32_t(body.size() + 11), 4);
    }
    return flv;
}

}  // namespace

// Conference messages inside the stream's script data reach the handler with the tag's time.
TEST_F(CHttpPlayerTest, ScriptTagsCarryConferenceMessagesWithTheirTime) {
    std::ofstream(m_streamDir + "script.flv")
        << ScriptSegment({{100,
                           "<msgs><module name=\"annotation\"><command a=\"1\"/></module>"
                           "<module name=\"usernum\"><usernum num=\"5\"/></module></msgs>"},
                          {200, "<msgs><ems type=\"text\" lang=\"en\">late</ems></msgs>"},
                          {300, "<msgs>not closed"}});
    Join(3);
    ASSERT_TRUE(Ws(RecordFiles({{"script.flv", "", 0}})));
    ASSERT_TRUE(WaitLine("OnLiveText en late"));
    const auto& l = m_sink.m_lines;
    const auto at = std::find(l.begin(), l.end(), "OnAnnotation 100 <command a=\"1\" />\n");
    ASSERT_NE(l.end(), at);
    ASSERT_NE(l.end(), at + 1);
    EXPECT_EQ("OnUserCount 5", *(at + 1));
}

// A connect server that accepts the join and then sends garbage (a frame of 2^62 bytes, a length
// with the top bit set, bytes that are no frame, half a frame before the end) is joined again
// less and less often, as an unreachable balancer is pinged, instead of at once every time.
TEST_F(CHttpPlayerTest, GarbageAfterTheJoinRejoinsLessAndLessOften) {
    ASSERT_EQ(1, m_fake.Control("{\"cmd\":\"ws_listen\",\"on\":false}").Num("ok"));
    LiveTimes().m_pingRetryMs = 100;
    LiveTimes().m_pingRetryMaxMs = 800;
    for (const char* mode : {"huge", "len63", "raw", "cut"}) {
        SCOPED_TRACE(mode);
        livetest::CHostileWs server;
        ASSERT_TRUE(server.Start(m_fake.Host(), mode));
        Join(3);
        mxtest::PumpUntil([] { return false; }, 2000);
        // At once, then after 100, 200, 400 and 800 ms: six joins at most in two seconds.
        EXPECT_GE(server.Number("conns"), 2);
        EXPECT_LE(server.Number("conns"), 7);
        m_wrapper->Leave(0);
        m_wrapper.reset();
        mxtest::PumpUntil([] { return false; }, 100);
    }
}
