// The online reader's start against an index that never ends, or announces more than an index
// can be: the start fails with the reader's failure code instead of filling the cache.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "engine_helpers.h"
#include "net/http/httprequest.h"
#include "playback/engine/offlineplay.h"
#include "support/hostileweb.h"
#include "support/peer.h"
#include "support/recordings.h"
#include "support/testhost.h"

namespace {

// The bytes of every file below `dir`.
uintmax_t FolderBytes(const std::string& dir) {
    uintmax_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file(ec))
            n += e.file_size(ec);
    return n;
}

TEST(OnlineHostile, AnIndexBeyondTheWholeFileBoundFailsTheStart) {
    mxtest::PumpUntil([] { return true; }, 0);
    CHttpSimpleGet::SetTimings(15000, 30000, 20, 2);
    const std::string root = mxtest::TempDir("online-hostile");
    mkdir((root + "/rec").c_str(), 0755);
    std::ofstream(root + "/rec/redirect.xml") << "<conf normal=\"sub/real.xml\"/>";
    mxtest::CHostileWeb web;
    ASSERT_TRUE(web.Start(root));
    web.SetRules(R"({"/rec/endless.xml": {"mode": "endless"},
                     "/rec/sub/real.xml": {"mode": "endless"},
                     "/rec/huge.xml": {"mode": "length", "length": 300000000}})");
    const std::string cache = mxtest::TempDir("online-hostile-cache") + "/";
    std::unique_ptr<COfflinePlay> p(new COfflinePlay("", 0, 0, "", 3, 0, 0, cache, 0, 0, 0));
    for (const char* name : {"endless.xml", "huge.xml", "redirect.xml"}) {
        SCOPED_TRACE(name);
        mxtest::RecordingSink sink;
        EXPECT_EQ(0u, p->Play(web.Url(std::string("/rec/") + name), &sink, 1, "", "", 0, 0, ""));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return !sink.initResult.empty(); }, 30000));
        ASSERT_EQ(1u, sink.initResult.size());
        EXPECT_NE(0, sink.initResult[0]);
        EXPECT_EQ(0u, FolderBytes(cache));
        p->Stop();
    }
    // The engine's own look at the header, then the reader's one fetch.
    EXPECT_GE(2u, web.Requests("/rec/endless.xml"));
    p.reset();
    mxtest::PumpUntil([] { return false; }, 300);
    CHttpSimpleGet::SetTimings(15000, 30000, 100);
    mxtest::RunShell("rm -rf '" + root + "' '" + cache + "'");
}

// A recording whose FLV cannot be had (not there, a redirect loop) fails its start at the host
// once, and nothing plays or stops after it.
TEST(OnlineHostile, AMainFileThatCannotBeHadFailsTheStart) {
    mxtest::PumpUntil([] { return true; }, 0);
    CHttpSimpleGet::SetTimings(15000, 30000, 20, 2);
    mxtest::CHostileWeb web;
    ASSERT_TRUE(web.Start(mxtest::RecordingsDir()));
    const std::string cache = mxtest::TempDir("online-hostile-cache") + "/";
    std::unique_ptr<COfflinePlay> p(new COfflinePlay("", 0, 0, "", 3, 0, 0, cache, 0, 0, 0));
    for (const char* rule : {R"({"mode": "status", "status": 404})", R"({"mode": "loop"})"}) {
        SCOPED_TRACE(rule);
        web.SetRules(std::string(R"({"/R1/main.flv": )") + rule + "}");
        mxtest::RecordingSink sink;
        EXPECT_EQ(0u, p->Play(web.Url("/R1/record.xml"), &sink, 1, "", "", 0, 0, ""));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return !sink.initResult.empty(); }, 20000));
        mxtest::PumpUntil([] { return false; }, 300);
        ASSERT_EQ(1u, sink.initResult.size());
        EXPECT_NE(0, sink.initResult[0]);
        EXPECT_EQ(0, sink.stops);
        EXPECT_EQ(0u, sink.audioCalls);
        p->Stop();
    }
    p.reset();
    mxtest::PumpUntil([] { return false; }, 300);
    CHttpSimpleGet::SetTimings(15000, 30000, 100);
    mxtest::RunShell("rm -rf '" + cache + "'");
}

}  // namespace
