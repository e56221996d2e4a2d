// R4 through the player engine's online start: the index from the CDN list's first base, the
// HLS reader made from its header, audio, pictures, pages and the annotation to the host, and
// every file the reader cached equal to its source.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/util/util.h"
#include "engine_helpers.h"
#include "playback/engine/offlineplay.h"
#include "support/httppeers.h"
#include "support/peer.h"
#include "support/recordings.h"
#include "support/testhost.h"

namespace {

constexpr uint32_t kClockFactor = 20;  // recording time runs this much faster than wall time

uint32_t FastTick() {
    static const auto start = std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    return static_cast<uint32_t>(1000 + ms * kClockFactor);
}

TEST(HlsEngine, R4OnlineThroughTheEngine) {
    const std::string rec = mxtest::RecordingsDir();
    ASSERT_FALSE(rec.empty());
    mxtest::CNginx web;
    ASSERT_TRUE(web.Start(mxtest::HttpWebRoot(), "    location /a/vod/ { alias " + rec +
                                                     "/; }\n    location /b/vod/ { alias " + rec +
                                                     "/; }\n"));
    mxtest::PumpUntil([] { return true; }, 0);
    SetTickSourceForTest(FastTick);
    const std::string cache = mxtest::TempDir("hlsengine") + "/";
    {
        std::unique_ptr<COfflinePlay> p(new COfflinePlay("", 0, 0, "", 3, 0, 0, cache, 0, 0, 0));
        mxtest::RecordingSink sink;
        const std::string a = web.Url("/a/"), b = web.Url("/b/");
        const std::string cdn = "[{\"cdn\":\"" + a + "\"},{\"cdn\":\"" + b + "\"}]";
        ASSERT_EQ(0u, p->Play(b + "vod/R4/record.xml", &sink, 1, "", "", 0, 0, cdn));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return !sink.initResult.empty(); }, 20000));
        ASSERT_EQ(0, sink.initResult[0]);
        EXPECT_TRUE(sink.haveVideo);
        EXPECT_TRUE(mxtest::PumpUntil([&] { return sink.stops > 0; }, 30000));
        mxtest::PumpUntil([] { return false; }, 100);
        EXPECT_EQ(sink.stops, 1);
        EXPECT_GT(sink.audioCalls, 1000);
        EXPECT_GT(sink.lastAudio, 39000u);
        std::vector<uint32_t> pages;
        for (const auto* e : sink.Named("page")) {
            pages.push_back(e->time);
            const std::string want =
                mxtest::ReadFileText(rec + "/R4/doc/" + (e->time < 20000 ? "1" : "2") + ".png");
            EXPECT_TRUE(e->text == want) << e->time;
        }
        EXPECT_EQ(pages, std::vector<uint32_t>({0, 20000}));
        size_t annotations = sink.Named("annotation").size();
        EXPECT_EQ(annotations, 1u);
        if (annotations) {
            EXPECT_EQ(sink.Named("annotation")[0]->time, 3000u);
        }
        // pictures reach the host (the engine drops late ones at this clock under a sanitizer)
        EXPECT_GE(sink.Named("video").size(), 100u);
        EXPECT_EQ(sink.Named("docindex").size(), 1u);
        p->Stop();
        mxtest::PumpUntil([] { return false; }, 100);
    }
    for (int i = 0; i < 20; ++i) {
        const std::string f = "hls/" + std::to_string(i) + ".ts";
        EXPECT_TRUE(mxtest::ReadFileText(cache + f) == mxtest::ReadFileText(rec + "/R4/" + f)) << f;
    }
    SetTickSourceForTest(nullptr);
    mxtest::RunShell("rm -rf '" + cache + "'");
}

}  // namespace
