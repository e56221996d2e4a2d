// A host that answers the player's calls by destroying, stopping or restarting it from inside
// them, as hosts do from their OnStop and OnInit.
#include <gtest/gtest.h>

#include <string>

#include "api/offlineplayinstance.h"
#include "support/recordings.h"
#include "support/testhost.h"

namespace {

// What the host does from inside a callback; kNone leaves it a plain listener.
enum class Act { kNone, kDestroy, kStop, kPlayAgain };

// A sink that carries out one scripted act in its first OnInit or first OnStop and counts what
// reaches it. The same object serves the replay too, so its counters run on across both playbacks.
class ReentrantHost : public IOfflinePlayerSink {
public:
    // The result and duration are stored before the act, as the test reads them even when the act
    // destroys the player. Counting first also means that an OnInit arriving during the act sees 2
    // and does not act again.
    void OnInit(int r, bool, unsigned int total, const CDocumentPageInfo*, int, bool) override {
        result = r;
        duration = total;
        ++inits;
        if (inits == 1)
            Do(onInit);
    }
    // A second OnInit marks the replay as begun, so audio from then on is counted separately from
    // the first playback's.
    void OnAudio(unsigned int, const unsigned char*, unsigned int, unsigned short) override {
        ++audioCalls;
        if (inits > 1)
            ++audioAfterReplay;
    }
    void OnVideo(unsigned int, const unsigned char*, unsigned int) override {}
    void OnVideoParam(unsigned int, unsigned int, unsigned int, bool) override {}
    void OnPage(unsigned int, const unsigned char*, unsigned int, unsigned int,
                unsigned int) override {}
    void OnPage(unsigned int, const unsigned char*, unsigned int, unsigned int, unsigned int,
                const std::string&) override {}
    void OnAnimation(unsigned int) override {}
    void OnAnnotaion(unsigned int, const char*) override {}
    void OnChat(const char*) override {}
    void OnSeek(unsigned int) override {}
    void OnBuffer(bool) override {}
    // The count goes up before the act, so an OnStop raised from within the act would be counted
    // but could not recurse.
    void OnStop() override {
        ++stops;
        if (stops == 1)
            Do(onStop);
    }
    void OnDocIndex(const CDocumentPageInfo*, int) override {}
    int OnGetAudioQueueLen() override { return 0; }

    // Runs while the player is still inside its call to the host, so the player must survive being
    // stopped, restarted or released at this point.
    void Do(Act act) {
        switch (act) {
            case Act::kDestroy:
                EXPECT_EQ(RV_OK, DestroyOfflinePlayer());
                // The pointer is dead after the release. Null also tells the end of the test that
                // there is nothing left to destroy.
                player = nullptr;
                break;
            case Act::kStop:
                EXPECT_EQ(RV_OK, player->Stop());
                break;
            case Act::kPlayAgain:
                // Restarts the same recording on the same player with this same sink, using the
                // arguments of the test's first Play.
                EXPECT_EQ(RV_OK, player->Play(index, this, 1, "", "", 0, 0, ""));
                break;
            case Act::kNone:
                break;
        }
    }

    Act onInit = Act::kNone, onStop = Act::kNone;
    IOfflinePlayer* player = nullptr;
    std::string index;
    // The result starts at -1 so that an OnInit that never came cannot pass for success, which is
    // 0.
    int result = -1, inits = 0, stops = 0;
    unsigned int duration = 0;
    size_t audioCalls = 0, audioAfterReplay = 0;
};

struct Case {
    const char* name;
    Act onInit;
    Act onStop;
};

// Runs each scenario on a fresh environment: play, wait for OnInit, jump near the end, wait for
// OnStop, then check that the player's slot can be used again.
TEST(HostReentry, DestroyStopOrPlayFromInsideTheCallbacks) {
    const std::string dir = mxtest::RecordingDir("R3");
    ASSERT_FALSE(dir.empty());
    const Case cases[] = {
        {"destroy in OnStop", Act::kNone, Act::kDestroy},
        {"stop in OnStop", Act::kNone, Act::kStop},
        {"play again in OnStop", Act::kNone, Act::kPlayAgain},
        {"destroy in OnInit", Act::kDestroy, Act::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearOfflinePlayEnv();
        InitOfflinePlayEnv(0, 3, 0, 0, 1);
        // Declared before the player is made and alive until the row ends, because the player
        // calls into it while the loop is pumped.
        ReentrantHost host;
        host.onInit = c.onInit;
        host.onStop = c.onStop;
        host.index = dir + "/record.xml";
        host.player = CreateOfflinePlayer(0, 0, "t", "", "");
        ASSERT_NE(nullptr, host.player);
        EXPECT_EQ(RV_OK, host.player->Play(host.index, &host, 1, "", "", 0, 0, ""));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return host.inits > 0; }, 10000));
        EXPECT_EQ(0, host.result);
        if (c.onInit == Act::kDestroy) {
            // The condition is never true, so this simply pumps for 300 ms and gives late
            // callbacks their chance to show up in the counts below.
            mxtest::PumpUntil([] { return false; }, 300);  // nothing more reaches the host
            EXPECT_EQ(1, host.inits);
            EXPECT_EQ(0u, host.audioCalls);
        } else {
            // Close to the end, so that the recording ends soon.
            ASSERT_GT(host.duration, 1500u);
            // The check above keeps this unsigned subtraction from wrapping: a duration of 1000
            // would give 4294966796 instead of a position near the end.
            EXPECT_EQ(RV_OK, host.player->Seek(host.duration - 1500));
            ASSERT_TRUE(mxtest::PumpUntil([&] { return host.stops > 0; }, 20000));
            mxtest::PumpUntil([] { return false; }, 300);
            // Still one after the extra 300 ms: stopping inside OnStop must not report a second
            // stop, and neither may the ended playback once a replay has begun.
            EXPECT_EQ(1, host.stops);
        }
        if (c.onStop == Act::kPlayAgain) {
            // The new playback plays: the ended one's stop must not reach it.
            EXPECT_EQ(2, host.inits);
            EXPECT_TRUE(mxtest::PumpUntil([&] { return host.audioAfterReplay > 10; }, 10000));
        }
        // Null in the rows that destroyed the player themselves. Stop's result is not checked,
        // since in the "stop in OnStop" row the player has already been stopped.
        if (host.player) {
            host.player->Stop();
            EXPECT_EQ(RV_OK, DestroyOfflinePlayer());
        }
        // A released player is gone from the environment: a new one can be made.
        IOfflinePlayer* next = CreateOfflinePlayer(0, 0, "t", "", "");
        EXPECT_NE(nullptr, next);
        DestroyOfflinePlayer();
        // Pumped while host is still in scope and before the environment goes, so leftovers of
        // this row cannot run into the next one.
        mxtest::PumpUntil([] { return false; }, 50);  // deferred deletions run
        ClearOfflinePlayEnv();
    }
}

}  // namespace
