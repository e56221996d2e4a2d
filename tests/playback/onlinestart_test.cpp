// The engine's online start as far as the index: which reader the "conf" header chooses, the
// numbers it reads from it, and a cache that each playback finds empty.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "engine_helpers.h"
#include "playback/engine/offlineplay.h"
#include "support/logcapture.h"
#include "support/peer.h"
#include "support/testhost.h"

namespace {

const char kNew[] = "starttime=\"2015-03-01 08:00:00\"";

TEST(OnlineStart, TheConfHeaderAloneChoosesTheReaderAndItsNumbers) {
    mxtest::PumpUntil([] { return true; }, 0);
    struct Row {
        const char* what;
        std::string index;
        const char* logged;  // what the engine's choice line holds
        const char* total;   // the duration line
    };
    const std::string page =
        "<module name=\"document\"><document id=\"1\" name=\"d\" type=\"1\" timestamp=\"0\">"
        "<page id=\"1\" content=\"1.swf\" hls=\"p/1.png\" starttimestamp=\"0\"/></document>"
        "</module>";
    const Row rows[] = {
        {"pages with hls attributes, no playlist",
         std::string("<conf ") + kNew + " duration=\"10\" flv=\"main.flv\">" + page + "</conf>",
         "reader=flv", "m_dwTotalTime=10000"},
        {"a playlist in the header",
         std::string("<conf ") + kNew + " duration=\"10\" hls=\"v.m3u8\" kbps=\"512\">" + page +
             "</conf>",
         "reader=hls bandwidth=512000", "m_dwTotalTime=10000"},
        {"kbps not a number",
         std::string("<conf ") + kNew + " duration=\"nan\" hls=\"v.m3u8\" kbps=\"nan\"/>",
         "reader=hls bandwidth=200000", "m_dwTotalTime=0"},
        {"negative", std::string("<conf ") + kNew + " duration=\"-3\" hls=\"v.m3u8\" kbps=\"-5\"/>",
         "reader=hls bandwidth=200000", "m_dwTotalTime=0"},
        {"beyond 32 bits",
         std::string("<conf ") + kNew + " duration=\"1e10\" hls=\"v.m3u8\" kbps=\"1e12\"/>",
         "reader=hls bandwidth=200000", "m_dwTotalTime=0"},
    };
    const std::string root = mxtest::TempDir("online-www");
    mkdir((root + "/rec").c_str(), 0755);
    const int port = mxtest::FreePort();
    mxtest::CPeerProcess server;
    ASSERT_TRUE(server.Start({"/usr/bin/python3", "-m", "http.server", std::to_string(port),
                              "--bind", "127.0.0.1", "--directory", root}));
    ASSERT_TRUE(mxtest::WaitForPort(port));
    const std::string cache = mxtest::TempDir("online-cache") + "/";
    std::unique_ptr<COfflinePlay> p(new COfflinePlay("", 0, 0, "", 3, 0, 0, cache, 0, 0, 0));
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string name = "r" + std::to_string(n++) + ".xml";
        std::ofstream(root + "/rec/" + name) << row.index;
        // Left by a former playback: gone once this one starts.
        std::ofstream(cache + "stale.flv") << "old bytes";
        mxtest::RecordingSink sink;
        const std::string log = mxtest::Logged([&] {
            EXPECT_EQ(0u, p->Play("http://127.0.0.1:" + std::to_string(port) + "/rec/" + name,
                                  &sink, 1, "", "", 0, 0, ""));
            EXPECT_FALSE(std::ifstream(cache + "stale.flv").good());
            EXPECT_TRUE(mxtest::PumpUntil([&] { return !sink.initResult.empty(); }, 20000));
        });
        EXPECT_NE(std::string::npos, log.find(row.logged)) << log;
        EXPECT_NE(std::string::npos, log.find(row.total));
        p->Stop();
    }
    p.reset();
    mxtest::PumpUntil([] { return false; }, 300);
    mxtest::RunShell("rm -rf '" + root + "' '" + cache + "'");
}

}  // namespace
