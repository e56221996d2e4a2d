// The RTMP live player's media: the pacing by the host's audio queue on a scripted clock, and
// a fixture published by ffmpeg into the fake conference decoded to the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "base/buffer/datapackage.h"
#include "base/util/util.h"
#include "fakefixture.h"
#include "live/player/liveplayerwrapper.h"
#include "live/player/rtmpplayer.h"
#include "livesink.h"
#include "support/fixtures.h"
#include "support/livepeers.h"
#include "support/testhost.h"

using livetest::CRecordingPlayerSink;

namespace {

std::atomic<uint32_t> g_now{100000};  // the network threads read ticks too
uint32_t FakeTick() {
    return g_now;
}

// A player brought to "playing" by hand, its clock scripted; nothing is pumped, so no timer or
// network event runs meanwhile.
struct CPacedPlayer {
    CRecordingPlayerSink sink;
    CLivePlayerWrapper wrapper{1, 2, "u", "", 0, 0, 0, "", 0, 1};
    std::unique_ptr<CRtmpPlayer> player;

    CPacedPlayer() {
        mxtest::PumpUntil([] { return true; });  // the thread model, as the host has it
        SetTickSourceForTest(&FakeTick);
        CLivePlayerSettings settings;
        settings.m_userId = 2;
        player = std::make_unique<CRtmpPlayer>(settings);
        std::string connect = "127.0.0.1", top;
        UserStatus status;
        player->RegisterWrapper(&wrapper, connect, top, 0, status);
        LiveTimes().m_connectRetryMs = 3600000;
        player->Join(&sink, 0, "c", "", "", 0, {});
        player->OnConnect(0);
        player->OnJoinResult(0);
        player->OnPlay(0);
    }
    ~CPacedPlayer() {
        player.reset();
        SetTickSourceForTest(nullptr);
        LiveTimes() = CLiveTimes();
        // The connect the player started ends and its objects go before the process does.
        mxtest::PumpUntil([] { return false; }, 300);
    }
    void Audio(int n, uint32_t delta = 20) {
        static const char kSpeex[] = "\xb6\x1e\x9d\x20\x00\x10\x55\x44";
        for (int i = 0; i < n; ++i) {
            CDataPackage body(8, kSpeex, CDataPackage::DONT_DELETE, 8);
            player->OnRecvAVData(body, 1, delta);
        }
    }
    void Video(int n) {
        static const char kInter[] = "\x27\x01\x00\x00\x00\x00\x00\x00\x01\x41";
        for (int i = 0; i < n; ++i) {
            CDataPackage body(10, kInter, CDataPackage::DONT_DELETE, 10);
            player->OnRecvAVData(body, 0, 40);
        }
    }
    // One play tick later: how many records were handed on.
    size_t Tick(int held) {
        g_now += 40;
        sink.m_appAudioLen = held;
        const size_t before = player->GetBufferedCount();
        player->PushAudioVideo();
        return before - player->GetBufferedCount();
    }
    // Past the start-up phase: the first audio record ends it.
    void EndStartup() {
        Audio(1);
        Tick(0);
    }
};

}  // namespace

TEST(RtmpPlayerMedia, HostQueueSteersTheAudioPace) {
    {
        CPacedPlayer p;
        p.EndStartup();
        p.Audio(12);
        EXPECT_EQ(2u, p.Tick(0));  // the host holds nothing: two per tick
        EXPECT_EQ(2u, p.Tick(0));
    }
    {
        CPacedPlayer p;
        p.EndStartup();
        p.Audio(30);
        EXPECT_EQ(1u, p.Tick(4));  // a few held: one per tick
        EXPECT_EQ(1u, p.Tick(4));
        // Many held: one every 120 ms, every third tick.
        std::vector<size_t> got;
        for (int i = 0; i < 6; ++i) got.push_back(p.Tick(8));
        EXPECT_EQ((std::vector<size_t>{0, 0, 1, 0, 0, 1}), got);
    }
    {
        CPacedPlayer p;
        p.EndStartup();
        p.Audio(5);  // below the target of 10
        p.Tick(0);   // moves the next paced step on
        p.Audio(2);
        std::vector<size_t> got;
        for (int i = 0; i < 3; ++i) got.push_back(p.Tick(3));
        EXPECT_EQ((std::vector<size_t>{0, 0, 0}), got);  // the buffer fills instead
        EXPECT_EQ(1u, p.Tick(2));                        // the host ran low
    }
    {
        CPacedPlayer p;
        p.EndStartup();
        p.Video(7);
        EXPECT_EQ(7u, p.Tick(0));  // video only: all of it each tick
    }
}

TEST(RtmpPlayerMedia, StartupVideoFlowsUntilTheFirstAudio) {
    CPacedPlayer p;
    p.Video(3);
    EXPECT_EQ(3u, p.Tick(5));
    p.Video(2);
    p.Audio(3);
    EXPECT_EQ(3u, p.Tick(5));  // two video and the first audio, which ends the phase
    EXPECT_EQ(1u, p.Tick(5));  // then paced
}

TEST(RtmpPlayerMedia, TimelineBufferingAndVideoEnd) {
    CPacedPlayer p;
    p.EndStartup();
    p.sink.m_lines.clear();
    // An empty buffer for over a second: one OnBuffering(1), and the next record ends it.
    for (int i = 0; i < 30; ++i) p.Tick(0);
    EXPECT_EQ(1, std::count(p.sink.m_lines.begin(), p.sink.m_lines.end(), "OnBuffering 1"));
    p.Video(1);
    p.Tick(0);
    EXPECT_EQ("OnBuffering 0", p.sink.m_lines.back());
    // The presenter's video ends with three frames still buffered: the end comes after them.
    p.Video(3);
    p.player->OnShowVideo(0);
    p.player->CheckVideoEnd();
    EXPECT_NE("OnVideoEnd", p.sink.m_lines.back());
    p.Tick(0);
    p.player->CheckVideoEnd();
    EXPECT_EQ("OnVideoEnd", p.sink.m_lines.back());
    // A begin before the end was shown cancels it without OnVideoBegin.
    p.Video(1);
    p.player->OnShowVideo(0);
    p.player->OnShowVideo(1);
    p.Tick(0);
    p.player->CheckVideoEnd();
    EXPECT_EQ(0, std::count(p.sink.m_lines.begin(), p.sink.m_lines.end(), "OnVideoBegin"));
    EXPECT_EQ(1, std::count(p.sink.m_lines.begin(), p.sink.m_lines.end(), "OnVideoEnd"));
}

namespace {

ILivePlayer* MakeRtmp(const CLivePlayerSettings& s) {
    return new CRtmpPlayer(s);
}

std::string Fixture() {
    return mxtest::MakeFixture(
        "rtmpplayer_main.flv",
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=20 -f "
        "lavfi -i sine=frequency=440:sample_rate=48000 -t 4 -c:v libx264 -profile:v baseline "
        "-g 20 -pix_fmt yuv420p -c:a aac -ac 1 -f flv \"$OUT\"");
}

class RtmpPlayerDecode : public livetest::CFakeConferenceTest,
                         public ::testing::WithParamInterface<int> {};

}  // namespace

// The fixture through the fake to the host: pictures at the fixture's size, decoded audio,
// or with VideoRawType 255 the Annex-B frames themselves.
TEST_P(RtmpPlayerDecode, PublishedFixtureReachesTheHost) {
    const int videoType = GetParam();
    const std::string flv = Fixture();
    ASSERT_FALSE(flv.empty());
    CLivePlayerMakers before = CLivePlayerWrapper::SetPlayerMakers({&MakeRtmp, nullptr, nullptr});
    ASSERT_TRUE(m_fake
                    .Control("{\"cmd\":\"alb\",\"replies\":[],\"default\":{\"result\":"
                             "\"succeeded\",\"connectsvr\":\"" +
                             m_fake.Host() + ":1935\"}}")
                    .Valid());
    CRecordingPlayerSink sink;
    auto wrapper = std::make_unique<CLivePlayerWrapper>(7, 8, "viewer", m_fake.AlbUrl(), videoType,
                                                        3, 0, "", 0, 1);
    ASSERT_EQ(0, wrapper->Join(&sink, 0, "conf1", "", "", 0, {}));
    ASSERT_TRUE(mxtest::PumpUntil([&] {
        return std::find(sink.m_lines.begin(), sink.m_lines.end(), "OnJoin 6 ") !=
               sink.m_lines.end();
    }));
    mxtest::CFfmpegPublisher publisher;
    ASSERT_TRUE(publisher.Start(flv, m_fake.RtmpUrl("conf1"), "1.flv"));
    size_t pictures = 0, audio = 0;
    mxtest::PumpUntil(
        [&] {
            pictures = audio = 0;
            for (const std::string& l : sink.m_lines) {
                pictures += l.rfind("OnVideoData", 0) == 0;
                audio += l.rfind("OnAudioData", 0) == 0;
            }
            return pictures >= 40 && audio >= 60;
        },
        10000);
    EXPECT_GE(pictures, 40u);
    EXPECT_GE(audio, 60u);
    const std::string size = videoType == 255 ? " 0x0" : " 320x240";
    for (const std::string& l : sink.m_lines) {
        if (l.rfind("OnVideoData", 0) == 0) {
            EXPECT_NE(std::string::npos, l.find(size)) << l;
            if (videoType == 0) {
                EXPECT_NE(std::string::npos, l.find(" 230400 ")) << l;  // RGB24
            }
        }
        // 48 kHz mono 16-bit: 1024 samples of AAC are 2048 bytes.
        if (l.rfind("OnAudioData", 0) == 0) {
            EXPECT_NE(std::string::npos, l.find(" 2048 ")) << l;
        }
    }
    wrapper->Leave(0);
    wrapper.reset();
    publisher.Stop();
    mxtest::PumpUntil([] { return false; }, 200);
    CLivePlayerWrapper::SetPlayerMakers(before);
}

INSTANTIATE_TEST_SUITE_P(VideoTypes, RtmpPlayerDecode, ::testing::Values(0, 255));
