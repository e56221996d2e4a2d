// The live player through the exported entry points and the host's 10 ms heartbeat, against
// the fake conference: join, a network change, destruction.
#include <gtest/gtest.h>

#include <algorithm>

#include "api/offlineplayinstance.h"
#include "live/httpfixture.h"
#include "live/livesink.h"
#include "live/player/liveplayerwrapper.h"
#include "support/livehost.h"
#include "support/livepeers.h"

// Joins once, reports a network change and expects a full second join: one OnReconnecting, another
// OnJoin with code 6 and a second request to the balancer that is marked as a failover.
TEST(LiveEntryPoint, JoinsThroughTheHeartbeatAndRejoinsOnANetworkChange) {
    std::string why;
    // Without the helper programs the test is skipped with the reason, not failed.
    if (!mxtest::LivePeersAvailable(&why))
        GTEST_SKIP() << why;
    ClearOfflinePlayEnv();
    InitOfflinePlayEnv(0, 0, 0, 0, 1);
    mxtest::CFakeConference fake;
    ASSERT_TRUE(fake.Start()) << fake.Output();
    livetest::CRecordingPlayerSink sink;
    // Compares whole lines, so the trailing space in "OnJoin 6 " matters. The sink keeps its
    // lines, so the counts add up over both joins.
    auto count = [&](const std::string& line) {
        return std::count(sink.m_lines.begin(), sink.m_lines.end(), line);
    };
    CLivePlayerWrapper* wrapper = CreateRtmpPlayer(7, 8, "viewer", fake.AlbUrl(), "", 0);
    ASSERT_NE(nullptr, wrapper);
    // A return of 0 means only that the join was started. Its outcome arrives later as an OnJoin
    // line while the heartbeat runs, so the wait below is needed.
    ASSERT_EQ(0, wrapper->Join(&sink, 0, "conf1", "Call", "", 0, IRtmpPlayer::RATE_NORMAL));
    ASSERT_TRUE(mxtest::BeatUntil([&] { return count("OnJoin 6 ") == 1; }));
    NetChange();
    // Two in total: the first join's line is still in the list.
    ASSERT_TRUE(mxtest::BeatUntil([&] { return count("OnJoin 6 ") == 2; }));
    EXPECT_EQ(1, count("OnReconnecting"));
    auto pings = fake.Events("{\"ev\":\"alb\"}");
    // Must stop the test on a mismatch, as the next check indexes the second request.
    ASSERT_EQ(2u, pings.size());
    EXPECT_EQ("true", pings[1].Str("fields.failover"));
    DestroyRtmpPlayer(wrapper);
    // Beats on for 200 ms after the destruction, so that remaining work can run while the
    // environment, the sink and the fake still exist.
    mxtest::BeatUntil([] { return false; }, 200);
    ClearOfflinePlayEnv();
}

// The HTTP-FLV player through the exported entry points: the balancer forces HTTP, the fake
// answers over its WebSocket side and nginx serves two segments; the broadcast plays to its
// close and the host hears OnStopped(4).
TEST(LiveEntryPoint, ForcedHttpPlaysTheSegmentsToTheEnd) {
    std::string why;
    if (!mxtest::LivePeersAvailable(&why))
        GTEST_SKIP() << why;
    const std::string segs = livetest::LiveSegments();
    ASSERT_FALSE(segs.empty());
    ClearOfflinePlayEnv();
    // The second argument is the picture type, 3 for I420, and the fourth the audio type, 3 for
    // mono 48000 Hz.
    InitOfflinePlayEnv(0, 3, 0, 3, 1);
    mxtest::CFakeConference fake;
    ASSERT_TRUE(fake.Start()) << fake.Output();
    // The WebSocket side must be listening before the balancer's answer sends the player there.
    ASSERT_EQ(1, fake.Control("{\"cmd\":\"ws_listen\"}").Num("ok"));
    mxtest::CLiveWeb web;
    ASSERT_TRUE(web.Start(fake.Host(), 8081));
    // The segments go under the conference's name, conf1, the same one that Join is given below.
    // They are in place before the player hears of them.
    mxtest::RunShell("mkdir -p '" + web.Root() + "/live/conf1' && cp '" + segs + "'/seg*.flv '" +
                     web.Root() + "/live/conf1/'");
    // With no queued replies, the default answers the balancer request. It names the web server as
    // the one to connect to, and forcehttp is the string "true", not a JSON boolean.
    ASSERT_TRUE(fake.Control("{\"cmd\":\"alb\",\"replies\":[],\"default\":{\"result\":"
                             "\"succeeded\",\"connectsvr\":\"" +
                             web.Server() + "\",\"forcehttp\":\"true\"}}")
                    .Valid());
    livetest::CRecordingPlayerSink sink;
    // Counts lines that begin with the prefix: rfind with position 0 can match only at the start.
    // Media lines carry further values, so comparing whole lines would miss them.
    auto count = [&](const std::string& prefix) {
        return std::count_if(sink.m_lines.begin(), sink.m_lines.end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    CLivePlayerWrapper* wrapper = CreateRtmpPlayer(7, 8, "viewer", fake.AlbUrl(), "", 0);
    ASSERT_NE(nullptr, wrapper);
    ASSERT_EQ(0, wrapper->Join(&sink, 0, "conf1", "Call", "", 0, IRtmpPlayer::RATE_NORMAL));
    ASSERT_TRUE(mxtest::BeatUntil([&] { return count("OnJoin 6 ") == 1; }));
    // Describes two segments, the second marked "close", which is what ends the broadcast. The
    // text is sent only after the join, when the player is connected to receive it.
    const std::string records =
        livetest::RecordFiles({{"seg0.flv", "", 0}, {"seg1.flv", "close", 0}});
    ASSERT_EQ(1,
              fake.Control("{\"cmd\":\"ws_send\",\"texts\":[" + livetest::JsonStr(records) + "]}")
                  .Num("ok"));
    ASSERT_TRUE(mxtest::BeatUntil([&] { return count("OnStopped 4") == 1; }, 15000));
    // Lower bounds, not exact counts: they show that pictures and sound really came through before
    // the stop.
    EXPECT_GE(count("OnVideoData"), 20);
    EXPECT_GE(count("OnAudioData"), 100);
    // The announced close must count as the end of the broadcast, not as a lost connection to be
    // joined again.
    EXPECT_EQ(0, count("OnReconnecting"));
    // OnStopped does not release the wrapper; the host still has to destroy it.
    DestroyRtmpPlayer(wrapper);
    mxtest::BeatUntil([] { return false; }, 200);
    ClearOfflinePlayEnv();
}
