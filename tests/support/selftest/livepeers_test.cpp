// The live peers held to ffmpeg: what ffmpeg publishes into the fake conference server (or
// nginx-rtmp) and plays back from it decodes to the source's pictures, from the first key frame.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/fixtures.h"
#include "support/httppeers.h"
#include "support/livepeers.h"

namespace mxtest {
namespace {

// 2 s of H.264 baseline and AAC, a key frame a second.
std::string SourceFlv() {
    return MakeFixture("live_source.flv",
                       "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=320x240:rate=20 "
                       "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -c:v libx264 "
                       "-profile:v baseline -g 20 -pix_fmt yuv420p -c:a aac -ac 2 -f flv \"$OUT\"");
}

// The picture hashes of a framemd5 listing, in order.
std::vector<std::string> Hashes(const std::string& listing) {
    std::vector<std::string> out;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        out.push_back(line.substr(line.rfind(',') + 1));
    }
    return out;
}

std::vector<std::string> SourceHashes() {
    return Hashes(ShellOutput("ffmpeg -nostdin -loglevel error -i '" + SourceFlv() +
                              "' -map 0:v:0 -f framemd5 -"));
}

// ffmpeg playing "1.flv" of `url` into a framemd5 listing.
class CFfmpegPlayer {
public:
    bool Start(const std::string& url) {
        m_dir = TempDir("ffplay");
        return m_proc.Start(
            {"ffmpeg", "-nostdin", "-loglevel", "warning", "-rtmp_playpath", "1.flv", "-rtmp_live",
             "live", "-i", url, "-map", "0:v:0", "-f", "framemd5", m_dir + "/out.md5"},
            m_dir + "/ffmpeg.log");
    }
    int Wait() { return m_proc.WaitExit(30000); }
    std::string Listing() const { return ReadWholeFile(m_dir + "/out.md5"); }
    std::string Log() const { return ReadWholeFile(m_dir + "/ffmpeg.log"); }
    ~CFfmpegPlayer() {
        m_proc.Stop();
        if (!m_dir.empty())
            RunShell("rm -rf '" + m_dir + "'");
    }

private:
    CPeerProcess m_proc;
    std::string m_dir;
};

struct RelayCase {
    friend void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    const char* knobs;  // fake knobs, "" for none
    std::vector<std::string> publishArgs;
};

class FakeRelay : public ::testing::TestWithParam<RelayCase> {};

TEST_P(FakeRelay, FfmpegPlaysWhatFfmpegPublished) {
    std::string why;
    if (!LivePeersAvailable(&why)) {
        GTEST_SKIP() << why;
    }
    const RelayCase& c = GetParam();
    const std::vector<std::string> want = SourceHashes();
    ASSERT_EQ(want.size(), 40u);

    CFakeConference fake;
    ASSERT_TRUE(fake.Start()) << fake.Output();
    if (*c.knobs) {
        ASSERT_TRUE(fake.Set(c.knobs));
    }
    CFfmpegPlayer player;
    ASSERT_TRUE(player.Start(fake.RtmpUrl("conf1")));
    ASSERT_EQ(fake.Wait(R"({"ev":"message","name":"play"})", 1, 10000).size(), 1u) << fake.Output();

    CFfmpegPublisher pub;
    ASSERT_TRUE(pub.Start(SourceFlv(), fake.RtmpUrl("conf1"), "1.flv", c.publishArgs));
    EXPECT_EQ(pub.Wait(), 0) << pub.Log();
    EXPECT_EQ(player.Wait(), 0) << player.Log();
    EXPECT_EQ(Hashes(player.Listing()), want) << player.Log() << fake.Output();

    // The fake decoded both sides: the publisher's connect and media, the player's play.
    auto connect = fake.Events(R"({"ev":"message","name":"connect"})");
    ASSERT_EQ(connect.size(), 2u);
    EXPECT_EQ(connect[0].Str("values.0.app"), "conf1");
    auto publish = fake.Events(R"({"ev":"message","name":"publish"})");
    ASSERT_EQ(publish.size(), 1u);
    auto video = fake.Events(R"({"ev":"message","kind":"video","conn":)" +
                             std::to_string(int(publish[0].Num("conn"))) + "}");
    ASSERT_GT(video.size(), 40u);
    EXPECT_EQ(video[0].Str("head").substr(0, 4), "1700");  // the AVC sequence header
    const bool offset = !c.publishArgs.empty();
    EXPECT_EQ(video.back().Num("ts") > 0xFFFFFF, offset) << video.back().Text();
    EXPECT_TRUE(fake.Events(R"({"ev":"error"})").empty()) << fake.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FakeRelay,
    ::testing::Values(
        RelayCase{"Plain", "", {}},
        RelayCase{"PastTwentyFourBits", "", {"-output_ts_offset", "16780"}},
        // Small chunks of audio and video interleaved, on chunk stream ids of 2 and 3 bytes.
        RelayCase{"InterleavedWideIds",
                  R"("chunk_size":128,"interleave":true,"batch_ms":60,"audio_csid":70,)"
                  R"("video_csid":400)",
                  {}},
        RelayCase{"OneByteChunksPastTwentyFourBits",
                  R"("chunk_size":1,"write_piece":4096)",
                  {"-output_ts_offset", "16780"}}),
    [](const ::testing::TestParamInfo<RelayCase>& info) { return info.param.name; });

TEST(NginxRtmpPeer, FfmpegPlaysWhatFfmpegPublished) {
    std::string why;
    if (!LivePeersAvailable(&why)) {
        GTEST_SKIP() << why;
    }
    CNginxRtmp nginx;
    // Play.Stop when the publisher leaves, which ends ffmpeg's play.
    ASSERT_TRUE(nginx.Start("", 128, {"conf1 play_restart on;"}))
        << ReadWholeFile(nginx.Dir() + "/error.log");
    CFfmpegPlayer player;
    ASSERT_TRUE(player.Start(nginx.RtmpUrl("conf1")));
    ASSERT_TRUE(nginx.WaitForLog("play: name='1.flv'"));
    CFfmpegPublisher pub;
    ASSERT_TRUE(pub.Start(SourceFlv(), nginx.RtmpUrl("conf1")));
    EXPECT_EQ(pub.Wait(), 0) << pub.Log();
    EXPECT_EQ(player.Wait(), 0) << player.Log();
    EXPECT_EQ(Hashes(player.Listing()), SourceHashes()) << player.Log();
}

TEST(FakeConferenceControl, KnobsAndScenarioSteps) {
    std::string why;
    if (!LivePeersAvailable(&why)) {
        GTEST_SKIP() << why;
    }
    CFakeConference fake;
    ASSERT_TRUE(fake.Start()) << fake.Output();
    EXPECT_FALSE(fake.Set(R"("no_such_knob":1)"));
    EXPECT_FALSE(fake.Send("[]"));  // nobody connected yet
    // A play refused by its status code reaches the player; ffmpeg gives up on it.
    ASSERT_TRUE(fake.Set(R"("play_code":"NetStream.Play.StreamNotFound")"));
    CFfmpegPlayer player;
    ASSERT_TRUE(player.Start(fake.RtmpUrl("conf1")));
    EXPECT_NE(player.Wait(), 0);
    auto play = fake.Events(R"({"ev":"message","name":"play"})");
    ASSERT_EQ(play.size(), 1u);
    EXPECT_EQ(fake.Wait(R"({"ev":"close","conn":)" + std::to_string(int(play[0].Num("conn"))) + "}")
                  .size(),
              1u);
    // The port closed: connect refused, logged by nobody.
    ASSERT_TRUE(fake.Set(R"("listen":false)"));
    EXPECT_FALSE(WaitForPort(1935, 100, fake.Host().c_str()));
    ASSERT_TRUE(fake.Control(R"({"cmd":"reset"})").Num("ok"));
    EXPECT_TRUE(WaitForPort(1935, 1000, fake.Host().c_str()));

    // The balancer: scripted replies in order, then the default; every query logged.
    ASSERT_TRUE(fake.Control(R"({"cmd":"alb","replies":[{"result":"failed","reason":"5"},)"
                             R"({"body":"<other/>"},{"close":true}]})")
                    .Num("ok"));
    const std::string get = "curl -s '" + fake.AlbUrl() + "/albcmd/ping?siteid=1&confid=c%261'";
    EXPECT_NE(ShellOutput(get).find(R"(<PingResult result="failed" reason="5"/>)"),
              std::string::npos);
    EXPECT_EQ(ShellOutput(get).find("PingResult"), std::string::npos);
    EXPECT_EQ(ShellOutput(get), "");
    EXPECT_NE(ShellOutput(get).find("result=\"succeeded\" connectsvr=\"" + fake.Host() + ":1935\""),
              std::string::npos);
    auto pings = fake.Events(R"({"ev":"alb","path":"/albcmd/ping"})");
    ASSERT_EQ(pings.size(), 4u);
    EXPECT_EQ(pings[0].Str("fields.confid"), "c&1");
    EXPECT_EQ(pings[0].Json("keys"), R"(["siteid","confid"])");
}

}  // namespace
}  // namespace mxtest
