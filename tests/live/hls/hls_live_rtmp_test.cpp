// nginx-rtmp's own HLS output ("hls on") of a stream ffmpeg publishes in real time, played from
// its live edge: its "1.flv-N.ts" names and "#EXT-X-DISCONTINUITY" lines, a playlist that grows
// while the player polls it.
#include <gtest/gtest.h>

#include <string>

#include "../livesink.h"
#include "live/hls/hlsliveplayer.h"
#include "support/fixtures.h"
#include "support/httppeers.h"
#include "support/livepeers.h"
#include "support/peer.h"
#include "support/testhost.h"

namespace {

// Plays one short live broadcast from end to end. ffmpeg makes a clip, a publisher pushes it to
// nginx, nginx writes the playlist and segments into a temporary folder it also serves over HTTP,
// and the player polls that playlist. The sink only counts audio callbacks and pictures of exactly
// 160x120, so a picture decoded at another size never satisfies the wait. The player starts only
// once the playlist has three entries.
struct CSizeSink : livetest::CRecordingPlayerSink {
    void OnAudioData(uint32_t, const uint8_t*, uint32_t, uint16_t) override { ++m_audio; }
    void OnVideoData(uint32_t, const uint8_t*, uint32_t, uint32_t w, uint32_t h, int) override {
        if (w == 160 && h == 120)
            ++m_pictures;
    }
    size_t m_pictures = 0;
    size_t m_audio = 0;
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search moves on by one character after a hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
    return n;
}

TEST(HlsLiveNginxRtmp, PlaysThePublishedStreamFromItsLiveEdge) {
    mxtest::PumpUntil([] { return true; });
    std::string why;
    if (!mxtest::LivePeersAvailable(&why))
        GTEST_SKIP() << why;
    // At 25 fps, "-g 25" puts a key frame at each second, which lets nginx cut the one-second
    // fragments asked for below.
    const std::string flv = mxtest::MakeFixture(
        "hlslive_publish.flv",
        "ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -t 30 -c:v libx264 -profile:v baseline -g 25 "
        "-pix_fmt yuv420p -c:a aac -ac 2 -f flv \"$OUT\"");
    ASSERT_FALSE(flv.empty());
    const std::string dir = mxtest::TempDir("rtmphls");
    mxtest::CNginxRtmp nginx;
    ASSERT_TRUE(nginx.Start("", 4096,
                            {"conf1 hls on; hls_path " + dir +
                             "; hls_fragment 1s; hls_playlist_length 6s; hls_cleanup off;"},
                            "    location /hls/ { alias " + dir + "/; }"));
    mxtest::CFfmpegPublisher publisher;
    ASSERT_TRUE(publisher.Start(flv, nginx.RtmpUrl("conf1"), "1.flv"));
    const std::string list = dir + "/1.flv.m3u8";
    ASSERT_TRUE(mxtest::PumpUntil(
        [&] { return Count(mxtest::ReadWholeFile(list), "#EXTINF") >= 3; }, 15000))
        << publisher.Log();
    // Taken before the player starts, as the baseline that its history must outgrow.
    const size_t atStart = Count(mxtest::ReadWholeFile(list), "#EXTINF");
    CLivePlayerSettings settings;
    settings.m_videoType = 3;
    settings.m_audioType = 6;
    CHlsLivePlayer player(settings, IRtmpPlayer::RATE_NORMAL);
    CSizeSink sink;
    player.StartForTest(&sink, "http://" + nginx.Host() + "/hls/", "1.flv.m3u8");
    // Two seconds of pictures: the edge and what the publisher added meanwhile.
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.m_pictures >= 50; }, 15000))
        << mxtest::ReadWholeFile(list);
    EXPECT_GT(sink.m_audio, 40u);
    ASSERT_FALSE(player.History().empty());
    // A find result of 0 means the name begins with "1.flv-"; a match further in would fail.
    EXPECT_EQ(0u, player.History().back().find("1.flv-"));
    EXPECT_GT(player.History().size(), atStart);  // the names added since the start
    player.Leave(0);
    publisher.Stop();
    // The condition is never true, so this pumps for the full 200 ms before nginx stops and the
    // folder goes.
    mxtest::PumpUntil([] { return false; }, 200);
    nginx.Stop();
    mxtest::RunShell("rm -rf " + dir);
}

}  // namespace
