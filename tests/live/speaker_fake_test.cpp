// The speaker against the fake conference server: set-up outcomes, the bodies it sends as the
// fake parses them, two speakers hearing each other through the fake's relay (held to ffmpeg's
// decode), remote voices on cue, video through ffmpeg, pass-through H.264, leaving and
// reconnecting, and deletion from inside the host's calls.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "base/util/util.h"
#include "live/speaker/rtmppublish.h"
#include "live/speaker/speakerbody.h"
#include "media/codec/audiodecoder.h"
#include "support/fixtures.h"
#include "support/httppeers.h"
#include "support/livepeers.h"
#include "support/testhost.h"

namespace {

using mxtest::CFakeConference;
using mxtest::CJsonValue;
using mxtest::PumpUntil;

constexpr int64_t kUserId = 0x1234567890LL;  // the SSRC is its low 32 bits
constexpr uint32_t kBlock = 1920;            // 60 ms of 16 kHz mono PCM

struct CHost : IMxRtmpPublishSink {
    std::vector<int> inits, leaves;
    std::string pcm;
    size_t mixedCalls = 0;
    int appAudioLen = 0;
    std::function<int()> lenFn;  // overrides appAudioLen when set
    std::function<void()> onInit, onMixed;
    void OnPublishInit(int code, uint8_t) override {
        inits.push_back(code);
        if (onInit)
            onInit();
    }
    void OnPublishLeave(int reason) override { leaves.push_back(reason); }
    void OnMixedAudio(const uint8_t* data, uint32_t len, uint32_t) override {
        pcm.append(reinterpret_cast<const char*>(data), len);
        ++mixedCalls;
        if (onMixed)
            onMixed();
    }
    int GetAppAudioLen() override { return lenFn ? lenFn() : appAudioLen; }
};

std::string Tone(double freq, size_t samples, size_t offset = 0) {
    std::string out(samples * 2, '\0');
    for (size_t i = 0; i < samples; ++i) {
        const auto v = int16_t(8000 * std::sin(2 * M_PI * freq * double(i + offset) / 16000));
        out[2 * i] = char(v & 0xFF);
        out[2 * i + 1] = char((v >> 8) & 0xFF);
    }
    return out;
}

// Power of one frequency in 16 kHz PCM (Goertzel).
double Power(const std::string& pcm, double freq) {
    const double k = 2 * std::cos(2 * M_PI * freq / 16000);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const double x = int16_t(uint8_t(pcm[i]) | uint8_t(pcm[i + 1]) << 8);
        const double s = x + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

class SpeakerFake : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!mxtest::LivePeersAvailable(&why))
            GTEST_SKIP() << why;
        PumpUntil([] { return true; });
        CRtmpPublishTimes t;
        t.setupMs = 1500;
        CRtmpPublish::SetTimesForTest(t);
        ASSERT_TRUE(m_fake.Start()) << m_fake.Output();
    }
    void TearDown() override {
        for (CRtmpPublish* s : m_speakers) delete s;
        m_speakers.clear();
        PumpUntil([] { return false; }, 50);
        CRtmpPublish::SetTimesForTest(CRtmpPublishTimes());
    }
    // A stand-alone speaker through the fake's balancer.
    CRtmpPublish* NewSpeaker(int64_t userId = kUserId, VideoRawType camera = 3) {
        m_speakers.push_back(new CRtmpPublish(m_fake.AlbUrl(), "", 1, userId, "al ice", 0, "", "",
                                              "", 0, 0, 0, camera));
        return m_speakers.back();
    }
    bool Ready(CHost& host) {
        return PumpUntil([&] { return !host.inits.empty(); }, 8000) && host.inits[0] == 6;
    }
    // Pumps for about ms while `each` runs every 60 ms.
    void Run(unsigned ms, const std::function<void(unsigned)>& each) {
        const uint32_t start = get_tick_count();
        unsigned n = 0;
        PumpUntil(
            [&] {
                while (get_tick_count() - start >= n * 60 && n * 60 < ms) each(n++);
                return get_tick_count() - start >= ms;
            },
            ms + 1000);
    }
    // The fake's events matching `match`, waited for while this thread keeps beating.
    std::vector<CJsonValue> WaitEvents(const std::string& match, size_t count,
                                       unsigned timeoutMs = 5000, long since = 0) {
        std::vector<CJsonValue> got;
        uint32_t polled = get_tick_count() - 1000;
        PumpUntil(
            [&] {
                if (get_tick_count() - polled >= 20) {
                    polled = get_tick_count();
                    got = m_fake.Events(match, since);
                }
                return got.size() >= count;
            },
            timeoutMs);
        return got;
    }
    std::string VoiceFile(const std::string& name, const std::string& args) {
        const std::string path = mxtest::FixtureDir() + "/" + name + ".jsonl";
        EXPECT_EQ(0, mxtest::RunShell("/usr/bin/python3 " + std::string(MORVEX_SOURCE_DIR) +
                                      "/tools/make_voice.py " + path + " " + args));
        return path;
    }
    // The newest connection of the fake that plays "webvoice", its id and play stream.
    std::pair<int, int> VoiceConn() {
        CJsonValue conns = m_fake.Control(R"({"cmd":"conns"})");
        for (size_t i = conns.Size("conns"); i-- > 0;) {
            const std::string c = "conns." + std::to_string(i);
            if (conns.Size(c + ".plays"))
                return {int(conns.Num(c + ".conn")), int(conns.Num(c + ".plays.0.0"))};
        }
        return {0, 0};
    }

    CFakeConference m_fake;
    std::vector<CRtmpPublish*> m_speakers;
};

TEST_F(SpeakerFake, SetupOutcomes) {
    struct {
        const char* what;
        const char* control;  // a control command run first, "" for none
        const char* knobs;    // fake knobs, "" for none
        int code;
    } cases[] = {
        {"ready", "", "", 6},
        {"balancer reason 3", R"({"cmd":"alb","replies":[{"result":"failed","reason":"3"}]})", "",
         11},
        {"balancer reason 4", R"({"cmd":"alb","replies":[{"result":"failed","reason":"4"}]})", "",
         8},
        {"balancer reason 5", R"({"cmd":"alb","replies":[{"result":"failed","reason":"5"}]})", "",
         12},
        {"balancer reason 6", R"({"cmd":"alb","replies":[{"result":"failed","reason":"6"}]})", "",
         11},
        {"no PingResult: the wait times out", R"({"cmd":"alb","replies":[{"body":"<x/>"}]})", "",
         9},
        {"connect refused", "", R"("listen":false)", 8},
        {"bad stream name", "", R"("voice_publish_code":"NetStream.Publish.BadName")", 10},
        // The session reports a refused play: refused, not timed out.
        {"play refused", "", R"("play_code":"NetStream.Play.Failed")", 10},
        {"silent after the handshake", "", R"("silent":"handshake")", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_fake.Control(R"({"cmd":"reset"})").Num("ok"));
        if (*c.control) {
            ASSERT_TRUE(m_fake.Control(c.control).Num("ok"));
        }
        if (*c.knobs) {
            ASSERT_TRUE(m_fake.Set(c.knobs));
        }
        CHost host;
        CRtmpPublish* s = NewSpeaker();
        ASSERT_EQ(0, s->Start(&host, 1));
        ASSERT_TRUE(PumpUntil([&] { return !host.inits.empty(); }, 8000));
        EXPECT_EQ(std::vector<int>{c.code}, host.inits);
        s->Stop();
    }
    // The stand-alone ping: no idc key, empty conference id and name, failover false.
    auto pings = m_fake.Events(R"({"ev":"alb"})");
    ASSERT_FALSE(pings.empty());
    EXPECT_EQ(pings[0].Json("keys"),
              R"(["siteid","confid","servicetype","userid","confname","failover","public"])");
    EXPECT_EQ(pings[0].Str("fields.failover"), "false");
    EXPECT_EQ(pings[0].Str("fields.userid"), std::to_string(kUserId));
    EXPECT_EQ(pings[0].Str("fields.confid"), "");
}

TEST_F(SpeakerFake, StartRefusals) {
    CHost host;
    CRtmpPublish* s = NewSpeaker();
    EXPECT_EQ(10001, s->Start(&host, 4));
    EXPECT_EQ(10001, s->Start(nullptr, 1));
    CRtmpPublish none("", "", 1, 1, "", 0, "", "", "", 0, 0, 0, 3);
    EXPECT_EQ(10008, none.Start(&host, 1));
    // No AAC encoder exists: an AAC conference cannot be spoken in.
    CRtmpPublish aac(m_fake.AlbUrl(), "", 1, 1, "", 0, "", "", "", 0, 1, 0, 3);
    EXPECT_EQ(10001, aac.Start(&host, 1));
    ASSERT_EQ(0, s->Start(&host, 1));
    EXPECT_EQ(10001, s->Start(&host, 1));                                       // already running
    EXPECT_EQ(10001, s->SendAudio(reinterpret_cast<const uint8_t*>("xx"), 2));  // not ready yet
}

TEST_F(SpeakerFake, AudioBodiesAsTheFakeParsesThem) {
    CHost host;
    CRtmpPublish* s = NewSpeaker();
    ASSERT_EQ(0, s->Start(&host, 1));
    ASSERT_TRUE(Ready(host)) << m_fake.Output();
    EXPECT_EQ(10001, s->SendVideo(reinterpret_cast<const uint8_t*>("x"), 1, 1, 1));  // audio only

    const std::string pcm = Tone(440, kBlock / 2 * 5);
    // 1000 bytes are held; 920 more complete a block; then four more blocks.
    ASSERT_EQ(0, s->SendAudio(reinterpret_cast<const uint8_t*>(pcm.data()), 1000));
    ASSERT_EQ(0, s->SendAudio(reinterpret_cast<const uint8_t*>(pcm.data()) + 1000, 920));
    auto first = WaitEvents(R"({"ev":"message","kind":"audio"})", 1, 5000);
    ASSERT_EQ(first.size(), 1u) << m_fake.Control(R"({"cmd":"log"})").Text();
    for (int i = 1; i < 5; ++i) {
        ASSERT_EQ(0,
                  s->SendAudio(reinterpret_cast<const uint8_t*>(pcm.data()) + i * kBlock, kBlock));
        PumpUntil([] { return false; }, 60);
    }
    auto audio = WaitEvents(R"({"ev":"message","kind":"audio"})", 5, 5000);
    ASSERT_EQ(audio.size(), 5u);
    uint32_t lastTime = 0;
    const auto firstTime = uint32_t(audio[0].Num("voice.mtime"));
    for (size_t i = 0; i < audio.size(); ++i) {
        const CJsonValue& a = audio[i];
        SCOPED_TRACE(a.Text());
        EXPECT_EQ(a.Num("voice.ok"), 1);
        EXPECT_EQ(a.Num("voice.codec"), 0xB6);
        EXPECT_EQ(a.Num("voice.v"), 3);
        EXPECT_EQ(a.Num("voice.pt"), 97);
        EXPECT_EQ(a.Num("voice.x"), 1);
        EXPECT_EQ(a.Num("voice.seq"), double(i));
        EXPECT_EQ(a.Num("voice.ts"), double(i * 960));
        EXPECT_EQ(a.Num("voice.ssrc"), double(uint32_t(kUserId)));
        EXPECT_EQ(a.Num("voice.length"), a.Num("voice.payload"));
        EXPECT_GE(a.Num("voice.energy"), 1);
        // Media time: the publish details (12345) plus the time since the publish.
        const auto t = uint32_t(a.Num("voice.mtime"));
        EXPECT_GE(t, 12345u);
        EXPECT_LT(t, 12345u + 5000);
        EXPECT_GE(t, lastTime);
        // The RTMP time starts at 0 (the session sends deltas) and moves with the media time.
        EXPECT_EQ(uint32_t(a.Num("ts")), t - firstTime);
        lastTime = t;
    }
    auto connect = m_fake.Events(R"({"ev":"message","name":"connect"})");
    ASSERT_EQ(connect.size(), 1u);
    EXPECT_EQ(connect[0].Str("values.0.app"),
              "_webvoice?fakeclient=true&servicetype=0&siteid=1&userid=" + std::to_string(kUserId) +
                  "&username=al+ice&userappdata=&failover=false");
    EXPECT_EQ(m_fake.Events(R"({"ev":"message","name":"publish","values.1":"audio"})").size(), 1u);
    EXPECT_EQ(m_fake.Events(R"({"ev":"message","name":"play","values.1":"webvoice"})").size(), 1u);
}

TEST_F(SpeakerFake, TwoSpeakersHearEachOtherThroughTheRelay) {
    CHost hostA, hostB;
    CRtmpPublish* a = NewSpeaker(1001);
    CRtmpPublish* b = NewSpeaker(1002);
    ASSERT_EQ(0, a->Start(&hostA, 1));
    ASSERT_TRUE(Ready(hostA));
    ASSERT_EQ(0, b->Start(&hostB, 1));
    ASSERT_TRUE(Ready(hostB));
    const size_t blocks = 34;  // about 2 s
    const std::string toneA = Tone(440, kBlock / 2 * blocks),
                      toneB = Tone(660, kBlock / 2 * blocks);
    Run(unsigned(blocks * 60), [&](unsigned n) {
        if (n < blocks) {
            a->SendAudio(reinterpret_cast<const uint8_t*>(toneA.data()) + n * kBlock, kBlock);
            b->SendAudio(reinterpret_cast<const uint8_t*>(toneB.data()) + n * kBlock, kBlock);
        }
    });
    PumpUntil(
        [&] { return hostA.pcm.size() >= blocks * kBlock && hostB.pcm.size() >= blocks * kBlock; },
        3000);
    ASSERT_GE(hostA.pcm.size(), blocks * kBlock * 9 / 10);
    ASSERT_GE(hostB.pcm.size(), blocks * kBlock * 9 / 10);
    EXPECT_GT(10 * std::log10(Power(hostA.pcm, 660) / Power(hostA.pcm, 440)), 20);
    EXPECT_GT(10 * std::log10(Power(hostB.pcm, 440) / Power(hostB.pcm, 660)), 20);

    // ffmpeg's decode of what the fake kept of A equals what B's decoder gave B.
    CJsonValue conns = m_fake.Control(R"({"cmd":"conns"})");
    std::string flvA;
    for (size_t i = 0; i < conns.Size("conns"); ++i)
        if (conns.Num("conns." + std::to_string(i) + ".channel") == 1)
            flvA = conns.Str("conns." + std::to_string(i) + ".flv");
    ASSERT_FALSE(flvA.empty());
    const std::string ref = mxtest::ShellOutput(
        "ffmpeg -nostdin -loglevel error -c:a libspeex -i '" + flvA + "' -f s16le -");
    ASSERT_GE(ref.size(), hostB.pcm.size());
    EXPECT_TRUE(ref.compare(0, hostB.pcm.size(), hostB.pcm) == 0);
}

TEST_F(SpeakerFake, RemoteVoicesOnCue) {
    // Made before the speaker starts: its first tick comes a second after it is ready, and the
    // cues must all land before that.
    std::vector<std::pair<std::string, std::string>> files = {
        {"voice_aac", "--aac --count 3 --channel 5"},
        {"voice_cut", "--count 3 --channel 5 --truncate 18"},
        {"voice_seq", "--seqs 5,6,6,8 --count 4 --channel 1"},
        {"voice_wrap", "--seqs 65535,0 --count 2 --channel 2"},
        {"voice_third", "--count 2 --channel 3"},
        {"voice_more", "--seq-start 9 --count 22 --channel 1"},
    };
    std::map<std::string, std::string> path;
    for (const auto& f : files) path[f.first] = VoiceFile(f.first, f.second);
    // One tick a second, so the cues below land between two ticks.
    CRtmpPublishTimes t = CRtmpPublish::Times();
    t.tickMs = 1000;
    CRtmpPublish::SetTimesForTest(t);
    CHost host;
    host.appAudioLen = 4;  // the host is full: nothing is decoded, queues stay to be seen
    CRtmpPublish* s = NewSpeaker();
    ASSERT_EQ(0, s->Start(&host, 1));
    ASSERT_TRUE(Ready(host));
    const auto conn = VoiceConn();
    ASSERT_GT(conn.first, 0);
    auto cue = [&](const std::string& name) {
        const long since = m_fake.NextSeq();
        CJsonValue r =
            m_fake.Control(R"({"cmd":"voice","interval_ms":0,"conn":)" +
                           std::to_string(conn.first) + R"(,"file":")" + path[name] + "\"}");
        ASSERT_TRUE(r.Num("ok"));
        ASSERT_EQ(WaitEvents(R"({"ev":"voice_done"})", 1, 5000, since).size(), 1u);
        PumpUntil([] { return false; }, 30);
    };
    using Channels = std::vector<std::pair<uint8_t, size_t>>;
    PumpUntil([] { return false; }, 100);  // just behind a tick
    // Bodies a Speex speaker cannot take make no channel: AAC, and bodies cut short.
    cue("voice_aac");
    cue("voice_cut");
    EXPECT_EQ(s->GetChannels(), Channels{});
    // 5, 6, 6, 8: the repeat dropped, the gap kept; 65535, 0 wraps without a fault.
    cue("voice_seq");
    cue("voice_wrap");
    EXPECT_EQ(s->GetChannels(), (Channels{{1, 3}, {2, 2}}));
    // A third voice while two exist is dropped.
    cue("voice_third");
    EXPECT_EQ(s->GetChannels(), (Channels{{1, 3}, {2, 2}}));
    // Thinning: channel 1 at 25 packets keeps 23 after a tick (the 10th and 20th go).
    cue("voice_more");
    EXPECT_EQ(s->GetChannels(), (Channels{{1, 25}, {2, 2}}));
    ASSERT_TRUE(PumpUntil([&] { return s->GetChannels()[0].second != 25; }, 2000));
    EXPECT_EQ(s->GetChannels(), (Channels{{1, 23}, {2, 2}}));

    // The host takes two blocks: both are mixes of the two voices.
    host.lenFn = [&] { return host.mixedCalls >= 2 ? 4 : 0; };
    ASSERT_TRUE(PumpUntil([&] { return host.mixedCalls == 2; }, 2000));
    PumpUntil([] { return false; }, 50);
    // Two packets of channel 1 went; the tick's thinning then takes 2 of its 21.
    EXPECT_EQ(s->GetChannels(), (Channels{{1, 19}, {2, 0}}));
    EXPECT_EQ(host.pcm.size(), 2u * kBlock);
    // Both fall idle (time seam) and are removed at the next step; then a third is taken.
    t.channelIdleMs = 300;
    CRtmpPublish::SetTimesForTest(t);
    PumpUntil([] { return false; }, 400);
    host.lenFn = nullptr;
    host.appAudioLen = 0;
    ASSERT_TRUE(PumpUntil([&] { return s->GetChannels().empty(); }, 2500));
    cue("voice_third");
    EXPECT_EQ(s->GetChannels(), (Channels{{3, 2}}));
}

TEST_F(SpeakerFake, ThinningByQueueLength) {
    // The first tick comes this long after the speaker is ready: the whole cue lands before it.
    CRtmpPublishTimes t = CRtmpPublish::Times();
    t.tickMs = 1500;
    CRtmpPublish::SetTimesForTest(t);
    struct {
        size_t queued, kept;  // one tick: every 10th of 21-50, every 5th of 51-100, every 3rd above
    } rows[] = {{25, 23}, {60, 48}, {120, 80}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.queued);
        CHost host;
        host.appAudioLen = 4;  // full: nothing is decoded
        CRtmpPublish* s = NewSpeaker();
        ASSERT_EQ(0, s->Start(&host, 1));
        ASSERT_TRUE(Ready(host));
        const auto conn = VoiceConn();
        const std::string file =
            VoiceFile("voice_" + std::to_string(r.queued),
                      "--seconds 8 --channel 1 --count " + std::to_string(r.queued));
        m_fake.Control(R"({"cmd":"voice","interval_ms":0,"conn":)" + std::to_string(conn.first) +
                       R"(,"file":")" + file + "\"}");
        ASSERT_TRUE(PumpUntil(
            [&] { return !s->GetChannels().empty() && s->GetChannels()[0].second == r.queued; },
            1000));
        ASSERT_TRUE(PumpUntil([&] { return s->GetChannels()[0].second != r.queued; }, 2500));
        EXPECT_EQ(s->GetChannels()[0].second, r.kept);
        s->Stop();
    }
}

TEST_F(SpeakerFake, VideoThroughFfmpeg) {
    CRtmpPublishTimes t = CRtmpPublish::Times();
    t.keyFrameMs = 1000;
    CRtmpPublish::SetTimesForTest(t);
    const std::string raw = mxtest::MakeFixture(
        "speaker_i420_320x240.yuv",
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=320x240:rate=15 -frames:v 36 "
        "-pix_fmt yuv420p -f rawvideo \"$OUT\"");
    const std::string frames = mxtest::ReadWholeFile(raw);
    const uint32_t frameBytes = 320 * 240 * 3 / 2;
    ASSERT_EQ(frames.size(), 36u * frameBytes);
    CHost host;
    CRtmpPublish* s = NewSpeaker(kUserId, 3);  // I420 camera
    ASSERT_EQ(0, s->Start(&host, 2));
    ASSERT_TRUE(Ready(host));
    EXPECT_EQ(10001, s->SendAudio(reinterpret_cast<const uint8_t*>("xx"), 2));  // video only
    const auto* bytes = reinterpret_cast<const uint8_t*>(frames.data());
    EXPECT_EQ(10001, s->SendVideo(bytes, frameBytes - 1, 320, 240));  // short frame
    EXPECT_EQ(10001, s->SendVideo(bytes, frameBytes, 0, 240));
    const uint32_t start = get_tick_count();
    unsigned sent = 0;
    PumpUntil(
        [&] {
            while (sent < 36 && get_tick_count() - start >= sent * 1000 / 15)
                EXPECT_EQ(0, s->SendVideo(bytes + sent++ * frameBytes, frameBytes, 320, 240));
            return sent == 36 && get_tick_count() - start > 36 * 1000 / 15 + 300;
        },
        6000);
    // A new size: a new configuration, then a key frame.
    const long since = m_fake.NextSeq();
    std::string small(160 * 120 * 3 / 2, '\x80');
    EXPECT_EQ(0, s->SendVideo(reinterpret_cast<const uint8_t*>(small.data()),
                              uint32_t(small.size()), 160, 120));
    auto after = WaitEvents(R"({"ev":"message","kind":"video"})", 2, 5000, since);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].Num("voice.kind"), 0);
    EXPECT_EQ(after[0].Num("voice.width"), 160);
    EXPECT_EQ(after[0].Num("voice.height"), 120);
    EXPECT_EQ(after[1].Num("voice.kind"), 1);

    auto video = m_fake.Events(R"({"ev":"message","kind":"video"})");
    ASSERT_GE(video.size(), 30u);
    EXPECT_EQ(video[0].Num("voice.kind"), 0);  // the configuration first
    EXPECT_EQ(video[0].Num("voice.width"), 320);
    EXPECT_EQ(video[1].Num("voice.kind"), 1);
    // A key frame at least every second of media time (the forced-key period here).
    double lastKey = video[1].Num("ts");
    for (const auto& v : video) {
        EXPECT_EQ(v.Num("voice.ok"), 1) << v.Text();
        if (v.Num("voice.kind") == 1)
            lastKey = v.Num("ts");
        EXPECT_LE(v.Num("ts") - lastKey, 1200) << v.Text();
        if (v.Num("voice.kind") != 0) {
            EXPECT_EQ(v.Num("voice.pt"), 98);
            EXPECT_EQ(v.Num("voice.ssrc"), double(uint32_t(kUserId)));
        }
    }

    // ffmpeg decodes the fake's FLV to the frames sent (each decoded picture against the
    // nearest sent one, at least 30 dB).
    CJsonValue conns = m_fake.Control(R"({"cmd":"conns"})");
    const std::string flv = conns.Str("conns.0.flv");
    ASSERT_FALSE(flv.empty());
    const std::string decoded =
        mxtest::ShellOutput("ffmpeg -nostdin -loglevel error -i '" + flv +
                            "' -vsync passthrough -frames:v 30 -pix_fmt yuv420p -f rawvideo -");
    ASSERT_GE(decoded.size(), 30u * frameBytes);
    for (size_t i = 0; i < 30; ++i) {
        double best = 0;
        // Frames waiting for the encoder are dropped at each forced key frame: the decoded
        // picture is at or behind its sent index.
        for (size_t j = i; j < std::min<size_t>(36, i + 10); ++j) {
            double se = 0;
            for (uint32_t k = 0; k < 320 * 240; ++k) {
                const double d = double(uint8_t(decoded[i * frameBytes + k])) -
                                 double(uint8_t(frames[j * frameBytes + k]));
                se += d * d;
            }
            const double psnr = se ? 10 * std::log10(255.0 * 255 * 320 * 240 / se) : 99;
            best = std::max(best, psnr);
        }
        EXPECT_GE(best, 30) << "frame " << i;
    }
}

TEST_F(SpeakerFake, PassThroughH264) {
    const std::string file = mxtest::MakeFixture(
        "speaker_annexb.h264",
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=320x240:rate=15 -frames:v 5 "
        "-c:v libx264 -profile:v baseline -g 15 -pix_fmt yuv420p -bsf:v h264_mp4toannexb -f h264 "
        "\"$OUT\"");
    const std::string es = mxtest::ReadWholeFile(file);
    std::vector<std::pair<uint32_t, uint32_t>> units;
    ASSERT_TRUE(speakerbody::SplitAnnexB(reinterpret_cast<const uint8_t*>(es.data()),
                                         uint32_t(es.size()), units));
    // Each NAL unit with its start code, by type.
    std::string sps, pps, idr, slice;
    for (const auto& u : units) {
        const std::string nal = std::string("\0\0\0\1", 4) + es.substr(u.first, u.second);
        const int type = es[u.first] & 0x1F;
        if (type == 7)
            sps = nal;
        else if (type == 8)
            pps = nal;
        else if (type == 5 && idr.empty())
            idr = nal;
        else if (type == 1 && slice.empty())
            slice = nal;
    }
    ASSERT_FALSE(sps.empty() || pps.empty() || idr.empty() || slice.empty());
    CHost host;
    CRtmpPublish* s = NewSpeaker(kUserId, kVideoRawPassThrough);
    ASSERT_EQ(0, s->Start(&host, 2));
    ASSERT_TRUE(Ready(host));
    auto send = [&](const std::string& buf) {
        return s->SendVideo(reinterpret_cast<const uint8_t*>(buf.data()), uint32_t(buf.size()), 0,
                            0);
    };
    // Before the parameter sets nothing goes out; nor for a buffer without a start code.
    EXPECT_EQ(0, send(slice));
    EXPECT_EQ(0, send(idr.substr(4)));
    EXPECT_EQ(0, send(sps + pps + idr));
    EXPECT_EQ(0, send(slice));
    auto video = WaitEvents(R"({"ev":"message","kind":"video"})", 3, 5000);
    ASSERT_EQ(video.size(), 3u);
    EXPECT_EQ(video[0].Num("voice.kind"), 0);
    EXPECT_EQ(video[1].Num("voice.kind"), 1);
    EXPECT_EQ(video[2].Num("voice.kind"), 2);
    EXPECT_EQ(video[1].Num("voice.seq"), 0);
    EXPECT_EQ(video[2].Num("voice.seq"), 1);
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(m_fake.Events(R"({"ev":"message","kind":"video"})").size(), 3u);
}

TEST_F(SpeakerFake, ServerStopAndDroppedConnection) {
    CHost host;
    CRtmpPublish* s = NewSpeaker();
    ASSERT_EQ(0, s->Start(&host, 1));
    ASSERT_TRUE(Ready(host));
    // A drop: the stand-alone speaker connects again to the same server, failover false.
    const long since = m_fake.NextSeq();
    ASSERT_TRUE(m_fake.Control(R"({"cmd":"drop","conn":"all"})").Num("ok"));
    ASSERT_TRUE(PumpUntil([&] { return host.inits.size() == 2; }, 5000));
    EXPECT_EQ(host.inits, (std::vector<int>{6, 6}));
    auto again = m_fake.Events(R"({"ev":"message","name":"connect"})", since);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0].Str("values.0.app").find("&failover=false"), std::string::npos);
    EXPECT_EQ(m_fake.Events(R"({"ev":"alb"})").size(), 1u);  // no second ping

    // The server stops the stream: OnPublishLeave(4), then the speaker stops.
    const auto conn = VoiceConn();
    ASSERT_TRUE(m_fake.Send(
        R"([{"kind":"invoke","name":"onStatus","stream":)" + std::to_string(conn.second) +
            R"(,"values":[null,{"level":"status","code":"NetStream.Play.Stop"}]}])",
        std::to_string(conn.first)));
    ASSERT_TRUE(PumpUntil([&] { return !host.leaves.empty(); }));
    EXPECT_EQ(host.leaves, std::vector<int>{4});
    EXPECT_TRUE(PumpUntil([&] { return s->GetStatus() == CRtmpPublish::PUBLISH_STATUS_NONE; }));
}

TEST_F(SpeakerFake, DestroyedInsideHostCallsAndStoppedWithWorkInFlight) {
    // Inside OnPublishInit.
    {
        CHost host;
        auto* s = new CRtmpPublish(m_fake.AlbUrl(), "", 1, 5, "", 0, "", "", "", 0, 0, 0, 3);
        host.onInit = [&] { CRtmpPublish::DestroyLater(s); };
        ASSERT_EQ(0, s->Start(&host, 3));
        ASSERT_TRUE(PumpUntil([&] { return !host.inits.empty(); }, 8000));
        PumpUntil([] { return false; }, 100);
        EXPECT_EQ(host.inits.size(), 1u);
    }
    // Inside OnMixedAudio, with more voices queued.
    {
        CHost host;
        auto* s = new CRtmpPublish(m_fake.AlbUrl(), "", 1, 6, "", 0, "", "", "", 0, 0, 0, 3);
        ASSERT_EQ(0, s->Start(&host, 3));
        ASSERT_TRUE(Ready(host));
        host.onMixed = [&] {
            CRtmpPublish::DestroyLater(s);
            host.onMixed = nullptr;
        };
        const auto conn = VoiceConn();
        m_fake.Control(R"({"cmd":"voice","interval_ms":0,"conn":)" + std::to_string(conn.first) +
                       R"(,"file":")" + VoiceFile("voice_ten", "--count 10 --channel 1") + "\"}");
        ASSERT_TRUE(PumpUntil([&] { return host.mixedCalls > 0; }));
        PumpUntil([] { return false; }, 200);
        EXPECT_EQ(host.mixedCalls, 1u);
    }
    // Inside GetAppAudioLen, asked while voices wait.
    {
        CHost host;
        auto* s = new CRtmpPublish(m_fake.AlbUrl(), "", 1, 8, "", 0, "", "", "", 0, 0, 0, 3);
        ASSERT_EQ(0, s->Start(&host, 1));
        ASSERT_TRUE(Ready(host));
        bool destroyed = false;
        host.lenFn = [&] {
            if (!destroyed && !s->GetChannels().empty() && s->GetChannels()[0].second > 0) {
                destroyed = true;
                CRtmpPublish::DestroyLater(s);
            }
            return 0;
        };
        const auto conn = VoiceConn();
        m_fake.Control(R"({"cmd":"voice","interval_ms":0,"conn":)" + std::to_string(conn.first) +
                       R"(,"file":")" + VoiceFile("voice_ten", "--count 10 --channel 1") + "\"}");
        ASSERT_TRUE(PumpUntil([&] { return destroyed; }));
        PumpUntil([] { return false; }, 200);
        EXPECT_EQ(host.mixedCalls, 0u);
    }
    // Inside OnPublishLeave, from the session's stop report.
    {
        struct CLeaver : CHost {
            CRtmpPublish* speaker = nullptr;
            void OnPublishLeave(int reason) override {
                CHost::OnPublishLeave(reason);
                CRtmpPublish::DestroyLater(speaker);
            }
        } leaver;
        leaver.speaker = new CRtmpPublish(m_fake.AlbUrl(), "", 1, 9, "", 0, "", "", "", 0, 0, 0, 3);
        ASSERT_EQ(0, leaver.speaker->Start(&leaver, 1));
        ASSERT_TRUE(Ready(leaver));
        const auto c = VoiceConn();
        ASSERT_TRUE(m_fake.Send(
            R"([{"kind":"invoke","name":"onStatus","stream":)" + std::to_string(c.second) +
                R"(,"values":[null,{"level":"status","code":"NetStream.Play.Stop"}]}])",
            std::to_string(c.first)));
        ASSERT_TRUE(PumpUntil([&] { return !leaver.leaves.empty(); }));
        PumpUntil([] { return false; }, 200);
        EXPECT_EQ(leaver.leaves, std::vector<int>{4});
    }
    // Stop with encode work in flight, then deleted.
    {
        CHost host;
        CRtmpPublish* s = NewSpeaker(7, 3);
        ASSERT_EQ(0, s->Start(&host, 3));
        ASSERT_TRUE(Ready(host));
        const std::string pcm = Tone(440, kBlock / 2 * 20);
        const std::string frame(320 * 240 * 3 / 2, '\x40');
        for (int i = 0; i < 10; ++i) {
            s->SendAudio(reinterpret_cast<const uint8_t*>(pcm.data()), uint32_t(pcm.size()));
            s->SendVideo(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size()),
                         320, 240);
        }
        s->Stop();
        PumpUntil([] { return false; }, 200);
        EXPECT_EQ(s->GetStatus(), CRtmpPublish::PUBLISH_STATUS_NONE);
    }
}

TEST_F(SpeakerFake, AttachedToAKnownServer) {
    struct COwner : IRtmpPublishOwner {
        std::vector<int> inits, leaves;
        int reconnecting = 0;
        void OnPublishInit(int result, uint8_t) override { inits.push_back(result); }
        void OnPublishLeave(int reason) override { leaves.push_back(reason); }
        void OnPublishReconnecting() override { ++reconnecting; }
    } owner;
    CHost host;
    // The server as a live player registers it: scheme and port are dropped (port 1935).
    m_speakers.push_back(new CRtmpPublish(m_fake.AlbUrl(), "", 1, kUserId, "u", 0, "c&1 x#", "",
                                          "data", 0, 0, 0, 3));
    CRtmpPublish* s = m_speakers.back();
    s->RegisterWrapper(&owner, "rtmp://" + m_fake.Host() + ":1999");
    ASSERT_EQ(0, s->Start(&host, 1));
    ASSERT_TRUE(PumpUntil([&] { return !owner.inits.empty(); }, 8000));
    EXPECT_EQ(owner.inits, std::vector<int>{6});
    EXPECT_TRUE(host.inits.empty());                        // reports go to the owner
    EXPECT_TRUE(m_fake.Events(R"({"ev":"alb"})").empty());  // no ping
    auto connect = m_fake.Events(R"({"ev":"message","name":"connect"})");
    ASSERT_EQ(connect.size(), 1u);
    EXPECT_EQ(connect[0].Str("values.0.app").substr(0, 50),
              "c%261%20x%23_webvoice?fakeclient=true&servicetype=");
    EXPECT_NE(connect[0].Str("values.0.app").find("&userappdata=data&failover=false"),
              std::string::npos);
    // A drop: the owner restarts the speaker, which does not reconnect by itself.
    ASSERT_TRUE(m_fake.Control(R"({"cmd":"drop","conn":"all"})").Num("ok"));
    ASSERT_TRUE(PumpUntil([&] { return owner.reconnecting > 0; }, 3000));
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(m_fake.Events(R"({"ev":"message","name":"connect"})").size(), 1u);
}

}  // namespace
