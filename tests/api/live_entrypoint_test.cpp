// The live player through the exported entry points and the host's 10 ms heartbeat, against
// the fake conference: join, a network change, destruction.
#include <gtest/gtest.h>

#include <algorithm>

#include "api/offlineplayinstance.h"
#include "live/livesink.h"
#include "live/player/liveplayerwrapper.h"
#include "support/livehost.h"
#include "support/livepeers.h"

TEST(LiveEntryPoint, JoinsThroughTheHeartbeatAndRejoinsOnANetworkChange) {
    std::string why;
    if (!mxtest::LivePeersAvailable(&why))
        GTEST_SKIP() << why;
    ClearOfflinePlayEnv();
    InitOfflinePlayEnv(0, 0, 0, 0, 1);
    mxtest::CFakeConference fake;
    ASSERT_TRUE(fake.Start()) << fake.Output();
    livetest::CRecordingPlayerSink sink;
    auto count = [&](const std::string& line) {
        return std::count(sink.m_lines.begin(), sink.m_lines.end(), line);
    };
    CLivePlayerWrapper* wrapper = CreateRtmpPlayer(7, 8, "viewer", fake.AlbUrl(), "", 0);
    ASSERT_NE(nullptr, wrapper);
    ASSERT_EQ(0, wrapper->Join(&sink, 0, "conf1", "Call", "", 0, IRtmpPlayer::RATE_NORMAL));
    ASSERT_TRUE(mxtest::BeatUntil([&] { return count("OnJoin 6 ") == 1; }));
    NetChange();
    ASSERT_TRUE(mxtest::BeatUntil([&] { return count("OnJoin 6 ") == 2; }));
    EXPECT_EQ(1, count("OnReconnecting"));
    auto pings = fake.Events("{\"ev\":\"alb\"}");
    ASSERT_EQ(2u, pings.size());
    EXPECT_EQ("true", pings[1].Str("fields.failover"));
    DestroyRtmpPlayer(wrapper);
    mxtest::BeatUntil([] { return false; }, 200);
    ClearOfflinePlayEnv();
}
