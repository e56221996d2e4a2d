/*
 * Checks the heartbeat timer that VodEvnManage keeps on the main run loop, first by its timer id
 * and then by letting it drive a real playback. The manager and the loop are shared by the whole
 * process, so each test ends with clearEnv to take the timer off again.
 */
#include <gtest/gtest.h>

#include "api/offlineplayinstance.h"
#include "app/engine/vodevnmanage.h"
#include "app/kit/loop/runloop.h"
#include "support/recordings.h"

namespace {

TEST(VodEvnManage, OneHeartbeatTimerUntilClearedThenANewOne) {
    mx::RunLoop& loop = mx::RunLoop::main();
    VodEvnManage* env = VodEvnManage::shareManage();
    // Timers are counted relative to this, since the shared loop may already hold others.
    const size_t before = loop.timerCount();
    env->setVodEvn(downItem());
    const auto first = env->heartTimer();
    // Setting the environment again keeps the running timer: same id, and still just one more than
    // before.
    env->setVodEvn(downItem());
    EXPECT_EQ(first, env->heartTimer());
    EXPECT_EQ(before + 1, loop.timerCount());
    env->clearEnv();
    EXPECT_FALSE(loop.isTimerValid(first));
    EXPECT_EQ(before, loop.timerCount());
    env->startBitHeart();
    EXPECT_NE(first, env->heartTimer());
    EXPECT_TRUE(loop.isTimerValid(env->heartTimer()));
    env->clearEnv();
}

struct Sink : IOfflinePlayerSink {
    // Stays -1 until OnInit reports, so the wait below can tell no answer from result 0.
    int init = -1;
    unsigned audioBytes = 0;
    void OnInit(int r, bool, unsigned, const CDocumentPageInfo*, int, bool) override { init = r; }
    void OnAudio(unsigned, const unsigned char*, unsigned len, unsigned short) override {
        audioBytes += len;
    }
    void OnVideo(unsigned, const unsigned char*, unsigned) override {}
    void OnVideoParam(unsigned, unsigned, unsigned, bool) override {}
    void OnPage(unsigned, const unsigned char*, unsigned, unsigned, unsigned) override {}
    void OnPage(unsigned, const unsigned char*, unsigned, unsigned, unsigned,
                const std::string&) override {}
    void OnAnimation(unsigned) override {}
    void OnAnnotaion(unsigned, const char*) override {}
    void OnChat(const char*) override {}
    void OnSeek(unsigned) override {}
    void OnBuffer(bool) override {}
    void OnStop() override {}
    void OnDocIndex(const CDocumentPageInfo*, int) override {}
    int OnGetAudioQueueLen() override { return 0; }
};

// The main loop's heartbeat is the engine's only pump here.
TEST(VodEvnManage, HeartbeatAloneDrivesAnOfflinePlayback) {
    const std::string dir = mxtest::RecordingDir("R1");
    ASSERT_FALSE(dir.empty());
    VodEvnManage* env = VodEvnManage::shareManage();
    // Starts the heartbeat, without which the wait below would see neither OnInit nor audio.
    env->setVodEvn(downItem());
    IOfflinePlayer* player = CreateOfflinePlayer(0, 0, "", "", "");
    ASSERT_NE(nullptr, player);
    Sink sink;
    ASSERT_EQ(0u, player->Play(dir + "/record.xml", &sink, 1, "", "", 0, 0, ""));
    mx::RunLoop::main().runUntil([&] { return sink.init >= 0 && sink.audioBytes > 0; }, 1000);
    EXPECT_EQ(0, sink.init);
    EXPECT_GT(sink.audioBytes, 0u);
    // Play was given the address of the local sink, so playback is stopped and the player
    // destroyed before the sink goes away.
    player->Stop();
    DestroyOfflinePlayer();
    env->clearEnv();
    ClearOfflinePlayEnv();
}

}  // namespace
