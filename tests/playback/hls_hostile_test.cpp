// The HLS recording reader against a server that misbehaves on purpose: a segment or a playlist
// whose body never ends, a segment always cut short, also with a host that beats rarely. Each is
// given up after a bounded cost and R4 plays on to its end.
#include <gtest/gtest.h>

#include "hls_web.h"
#include "net/transport/transportimp.h"
#include "support/hostileweb.h"
#include "support/logcapture.h"

namespace {

using namespace hlsweb;

constexpr uint32_t kTestSegmentCap = 4u * 1024 * 1024;

class HlsHostile : public HlsWeb {
protected:
    void SetUp() override {
        HlsWeb::SetUp();
        ASSERT_TRUE(hostile.Start(rec));
        CHlsPlayer::SetSegmentCapForTest(kTestSegmentCap);
    }
    void TearDown() override {
        mxtest::SetBeatPauseMs(0);
        HlsWeb::TearDown();
        CHlsPlayer::SetSegmentCapForTest(0);
    }
    mxtest::CHostileWeb hostile;
};

TEST_F(HlsHostile, WhatNeverEndsOrIsAlwaysCutIsGivenUpAndPlayGoesOn) {
    struct Row {
        const char* what;
        const char* file;  // the file the rule spoils
        const char* rule;
        size_t maxRequests;
        const char* logged;
        uint32_t audioFrom;    // audio is delivered from about here on
        unsigned beatPauseMs;  // a host whose thread beats rarely takes the bytes slowly
    } rows[] = {
        {"the first segment never ends", "hls/0.ts", R"({"mode": "endless"})", 1, "over the cap",
         2000, 0},
        {"a later segment never ends", "hls/5.ts", R"({"mode": "endless"})", 1, "over the cap", 0,
         0},
        // 1 s of the reader's clock a beat: the watchdog's restarts, which the server answers
        // with the whole body again, end as fruitless attempts do (a restart that still
        // brought a few bytes more counts anew; without the count, 60 in the 30 s)
        {"a slow host, the first segment never ends", "hls/0.ts", R"({"mode": "endless"})", 12,
         "no byte more", 2000, 50},
        {"a slow host, a later segment never ends", "hls/5.ts", R"({"mode": "endless"})", 12,
         "no byte more", 0, 50},
        // what of it arrived plays
        {"the first segment is always cut", "hls/0.ts", R"({"mode": "cut", "at": 50000})", 6,
         "no byte more", 0, 0},
        {"a later segment is always cut", "hls/5.ts", R"({"mode": "cut", "at": 50000})", 6,
         "no byte more", 0, 0},
        {"the audio-only playlist never ends", "hlsaudio/audio.m3u8", R"({"mode": "endless"})", 1,
         "other request file given up, over the cap", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sink = DocSink();
        const std::string path = std::string("/R4/") + row.file;
        hostile.SetRules("{\"" + path + "\": " + row.rule + "}");
        const size_t before = hostile.Requests(path);
        CThreadProxyTransport::TakePeakQueuedUp();
        const std::string log = mxtest::Logged([&] {
            player = static_cast<CHlsPlayer*>(
                CreateHlsPlayer(&sink, {hostile.Url("/R4/")}, "record.xml", "hls/video.m3u8",
                                "hlsaudio/audio.m3u8", cache, 300000, 0, 0, 0, ""));
            ASSERT_EQ(player->Init(0, 0, 0), 0u);
            ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.inits > 0; }, 10000));
            ASSERT_EQ(sink.result, 0);
            ASSERT_EQ(player->Start(0, 1, 0), 0u);
            mxtest::SetBeatPauseMs(row.beatPauseMs);
            EXPECT_TRUE(mxtest::PumpUntil([&] { return sink.stops > 0; }, 30000));
            mxtest::SetBeatPauseMs(0);
        });
        // however slowly the host takes them, the bytes waiting between the threads stay near
        // the proxy's bound, far below the cap
        const uint32_t peak = CThreadProxyTransport::TakePeakQueuedUp();
        EXPECT_LE(peak, CThreadProxyTransport::kQueuedRecvBound + 2 * kNetRecvBufferSize);
        fprintf(stderr, "%s: %u KiB at most on the way up, %zu requests\n", row.what, peak >> 10,
                hostile.Requests(path) - before);
        EXPECT_NE(log.find(row.logged), std::string::npos);
        EXPECT_GE(hostile.Requests(path) - before, 1u);
        EXPECT_LE(hostile.Requests(path) - before, row.maxRequests);
        Counts c = Count(sink);
        EXPECT_NEAR(double(c.firstAudio), double(row.audioFrom), 100.0);
        EXPECT_NEAR(double(c.lastVideo), 39960.0, 100.0);
        // what was given up is not in the cache as if it were whole
        EXPECT_EQ(mxtest::ReadFileText(cache + row.file).size(), 0u);
        player->Stop();
        DestroyDFlvReader(player);
        player = nullptr;
        mxtest::RunShell("rm -rf '" + cache + "' && mkdir -p '" + cache + "'");
    }
}

}  // namespace
