// The engine's online start as far as the index: which reader the "conf" header chooses, the
// numbers it reads from it, and a cache that each playback finds empty.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>

#include "engine_helpers.h"
#include "playback/engine/offlineplay.h"
#include "support/logcapture.h"
#include "support/peer.h"
#include "support/testhost.h"

namespace {

const char kNew[] = "starttime=\"2015-03-01 08:00:00\"";

std::unique_ptr<COfflinePlay> NewPlayer(const std::string& cache) {
    return std::unique_ptr<COfflinePlay>(new COfflinePlay("", 0, 0, "", 3, 0, 0, cache, 0, 0, 0));
}

// What the engine logs from starting URL until SINK holds its init result; MEANWHILE runs
// between the start and the wait.
std::string PlayLogged(COfflinePlay& p, const std::string& url, mxtest::RecordingSink& sink,
                       const std::function<void()>& meanwhile) {
    return mxtest::Logged([&] {
        EXPECT_EQ(0u, p.Play(url, &sink, 1, "", "", 0, 0, ""));
        meanwhile();
        EXPECT_TRUE(mxtest::PumpUntil([&] { return !sink.initResult.empty(); }, 20000));
    });
}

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
        {"a duration rounded to the millisecond, as the index reader does",
         std::string("<conf ") + kNew + " duration=\"12.3456\" hls=\"v.m3u8\"/>", "reader=hls",
         "m_dwTotalTime=12346"},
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
    std::unique_ptr<COfflinePlay> p = NewPlayer(cache);
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string name = "r" + std::to_string(n++) + ".xml";
        std::ofstream(root + "/rec/" + name) << row.index;
        // Left by a former playback: gone once this one starts.
        std::ofstream(cache + "stale.flv") << "old bytes";
        mxtest::RecordingSink sink;
        const std::string log =
            PlayLogged(*p, "http://127.0.0.1:" + std::to_string(port) + "/rec/" + name, sink,
                       [&] { EXPECT_FALSE(std::ifstream(cache + "stale.flv").good()); });
        EXPECT_NE(std::string::npos, log.find(row.logged)) << log;
        EXPECT_NE(std::string::npos, log.find(row.total));
        p->Stop();
    }
    p.reset();
    mxtest::PumpUntil([] { return false; }, 300);
    mxtest::RunShell("rm -rf '" + root + "' '" + cache + "'");
}

// Serves each NAME.xml of its folder in two pieces: the first NAME.cut bytes, then the rest once
// NAME.go exists (10 s at most). Anything else is answered 404.
const char kHeldIndexServer[] = R"PY(
import http.server, os, sys, time
root = sys.argv[2]
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        name = os.path.basename(self.path.split("?")[0])
        path = os.path.join(root, name)
        if not name.endswith(".xml") or not os.path.exists(path):
            self.send_error(404); return
        body = open(path, "rb").read()
        cut = int(open(path[:-4] + ".cut").read())
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[:cut]); self.wfile.flush()
        for _ in range(500):
            if os.path.exists(path[:-4] + ".go"): break
            time.sleep(0.02)
        self.wfile.write(body[cut:])
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
)PY";

// An index still arriving is parsed at 512 bytes when its "conf" start tag is whole by then, and
// otherwise once the tag is whole or the download ends: a tag cut short would lose the attributes
// behind the cut and choose the FLV reader for a recording that names its playlist.
TEST(OnlineStart, AnArrivingIndexIsParsedFromItsFirst512BytesWithTheWholeConfTag) {
    mxtest::PumpUntil([] { return true; }, 0);
    const std::string page =
        "<module name=\"document\"><document id=\"1\" name=\"d\" type=\"1\" timestamp=\"0\">"
        "<page id=\"1\" content=\"1.swf\" starttimestamp=\"0\"/></document></module>";
    auto pad = [](size_t n) { return "<!--" + std::string(n, '.') + "-->"; };
    const std::string shortTag = std::string("<conf ") + kNew + " duration=\"10\" hls=\"v.m3u8\">";
    const std::string longTag = std::string("<conf ") + kNew + " title=\"" + std::string(600, 't') +
                                "\" duration=\"10\" hls=\"v.m3u8\">";
    struct Row {
        const char* what;
        std::string index;
        size_t cut;  // bytes sent before the server holds the rest
        bool early;  // parsed while the rest is held
    };
    const Row rows[] = {
        {"300 bytes: parsed when they are all in", shortTag + page + pad(79) + "</conf>", 200,
         false},
        {"2000 bytes, 600 in", shortTag + page + pad(1779) + "</conf>", 600, true},
        {"2000 bytes, 500 in", shortTag + page + pad(1779) + "</conf>", 500, false},
        {"the tag cut at 600 bytes", longTag + page + pad(1000) + "</conf>", 600, false},
    };
    const std::string root = mxtest::TempDir("online-held");
    std::ofstream(root + "/server.py") << kHeldIndexServer;
    const int port = mxtest::FreePort();
    mxtest::CPeerProcess server;
    ASSERT_TRUE(
        server.Start({"/usr/bin/python3", root + "/server.py", std::to_string(port), root}));
    ASSERT_TRUE(mxtest::WaitForPort(port));
    const std::string cache = mxtest::TempDir("online-held-cache") + "/";
    std::unique_ptr<COfflinePlay> p = NewPlayer(cache);
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string name = "h" + std::to_string(n++);
        std::ofstream(root + "/" + name + ".xml") << row.index;
        std::ofstream(root + "/" + name + ".cut") << row.cut;
        mxtest::RecordingSink sink;
        const std::string log = PlayLogged(
            *p, "http://127.0.0.1:" + std::to_string(port) + "/" + name + ".xml", sink, [&] {
                mxtest::PumpUntil([] { return false; }, 600);
                fprintf(stderr, "-- the rest of the index follows --\n");
                std::ofstream(root + "/" + name + ".go") << "";
            });
        const size_t parsed = log.find("COfflinePlay::ParseRecordXml reader=");
        ASSERT_NE(std::string::npos, parsed) << log;
        EXPECT_EQ(row.early, parsed < log.find("-- the rest of the index follows --"));
        EXPECT_EQ(parsed, log.find("COfflinePlay::ParseRecordXml reader=hls"));
        p->Stop();
    }
    p.reset();
    mxtest::PumpUntil([] { return false; }, 300);
}

}  // namespace
