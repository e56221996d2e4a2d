// The download service against a web server that misbehaves on one file of a small recording:
// every run ends with a failure report in bounded requests and bytes, keeps its bookkeeping
// files for a resume, and writes nothing outside its folder.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "net/http/httprequest.h"
#include "playback/mirror/recorddownload.h"
#include "support/fixtures.h"
#include "support/hostileweb.h"
#include "support/peer.h"
#include "support/recordings.h"
#include "support/testhost.h"

namespace {

constexpr uint32_t kRetries = 4;  // a short retry budget keeps the rows quick

class Sink : public IDownloadSink {
public:
    void OnStatus(const char*, IDownloadSink::DownloadStatus status) override {
        statuses.push_back(static_cast<int>(status));
    }
    void OnProcess(const char*, unsigned char percent) override { percents.push_back(percent); }
    bool Ended() const {
        for (int s : statuses)
            if (s == IDownloadSink::DS_FINISH || s == IDownloadSink::DS_FAILURE)
                return true;
        return false;
    }
    bool Failed() const {
        return !statuses.empty() && statuses.back() == IDownloadSink::DS_FAILURE;
    }

    std::vector<int> statuses;
    std::vector<int> percents;
};

long FileSize(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

class MirrorHostile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(mxtest::RecordingsDir().empty());
        CRecordDownload::SetProgressIntervalForTest(50);
        CHttpSimpleGet::SetTimings(15000, 30000, 20, kRetries);
        tmp = mxtest::TempDir("mirrorhostile");
        web = tmp + "/web";
        // main.flv, two pages in doc1/, and an index naming them.
        ASSERT_EQ(0, mxtest::RunShell("mkdir -p '" + web + "/r/doc1' && cp '" +
                                      mxtest::RecordingDir("R1") + "/main.flv' '" + web +
                                      "/r/' && head -c 3000 /dev/urandom > '" + web +
                                      "/r/doc1/1.swf' && head -c 4000 /dev/urandom > '" + web +
                                      "/r/doc1/2.swf'"));
        const char* page =
            "<page id=\"%d\" title=\"t\" content=\"doc1/%d.swf\" height=\"480\" width=\"640\" "
            "starttimestamp=\"%d\" stoptimestamp=\"%d\"/>";
        char p1[256], p2[256];
        snprintf(p1, sizeof p1, page, 1, 1, 0, 5);
        snprintf(p2, sizeof p2, page, 2, 2, 5, 10);
        std::ofstream(web + "/r/record.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<conf duration=\"10\" "
               "flv=\"main.flv\" audiocodec=\"10\">\n<module name=\"document\"><document "
               "id=\"1\" name=\"d\" type=\"1\" timestamp=\"0\">"
            << p1 << p2 << "</document></module>\n</conf>\n";
        ASSERT_TRUE(peer.Start(web));
    }
    void TearDown() override {
        service.Stop();
        mxtest::PumpUntil([] { return false; }, 20);   // deferred deletions
        umount2((tmp + "/disk").c_str(), MNT_DETACH);  // when a full-disk row stopped early
        CRecordDownload::SetProgressIntervalForTest(0);
        CHttpSimpleGet::SetTimings(15000, 30000, 100);
        peer.Stop();
        mxtest::RunShell("rm -rf '" + tmp + "'");
    }
    // Downloads the recording into `dir` until the service reports its end; the time it took.
    double Run(const std::string& dir, Sink& sink, unsigned timeoutMs = 20000) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(0, service.Downlod(peer.Url("/r/record.xml").c_str(),
                                     (dir + "/record.xml").c_str(), "id", &sink));
        EXPECT_TRUE(mxtest::PumpUntil([&] { return sink.Ended(); }, timeoutMs));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::string Source(const std::string& name) const {
        return mxtest::ReadFileText(web + "/r/" + name);
    }

    std::string tmp, web;
    mxtest::CHostileWeb peer;
    CRecordDownloadImp service{1, 0};
};

// One misbehaving file per row: the download fails, having asked a bounded number of times,
// keeps the bookkeeping files and leaves no empty file in place of the one that failed.
TEST_F(MirrorHostile, AFileThatNeverComesFailsTheDownload) {
    struct Row {
        const char* path;
        const char* rule;
        size_t maxRequests;
        bool indexKept;  // the index was read, so the bookkeeping files name what is missing
    } rows[] = {
        {"/r/main.flv", R"({"mode": "loop"})", (kRetries + 1) * 11, true},
        {"/r/main.flv", R"({"mode": "long", "extra": 102400})", 2 * (kRetries + 1), true},
        {"/r/main.flv", R"({"mode": "cut", "at": 200000})", kRetries + 1, true},
        {"/r/doc1/1.swf", R"({"mode": "status", "status": 404})", 1, true},
        {"/r/doc1/2.swf", R"({"mode": "cut", "at": 1000})", kRetries + 1, true},
        {"/r/record.xml", R"({"mode": "length", "length": 300000000})", 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.path) + " " + row.rule);
        peer.SetRules(std::string("{\"") + row.path + "\": " + row.rule + "}");
        const std::string dir = tmp + "/out" + std::to_string(&row - rows);
        const size_t before = peer.Requests(row.path);
        Sink sink;
        const double seconds = Run(dir, sink);
        EXPECT_TRUE(sink.Failed());
        for (int p : sink.percents) EXPECT_LT(p, 100);
        mxtest::PumpUntil([] { return false; }, 200);  // nothing more is asked for
        const size_t requests = peer.Requests(row.path) - before;
        EXPECT_LE(requests, row.maxRequests);
        EXPECT_GE(requests, 1u);
        service.Stop();
        printf("[ figures  ] %s %s: %zu requests, failure reported after %.2f s\n", row.path,
               row.rule, requests, seconds);
        const std::string local = dir + std::string(row.path).substr(2);
        EXPECT_NE(0L, FileSize(local)) << "an empty file stands in for it";
        EXPECT_FALSE(std::ifstream(dir + "/record.xml").good()) << "given its final name";
        EXPECT_EQ(row.indexKept, std::ifstream(dir + "/.downloadinfo.lst").good());
        EXPECT_EQ(row.indexKept, std::ifstream(dir + "/record.xml.xml").good());
    }
}

// An index body that never ends is written up to the whole-file bound, then removed: the
// download fails instead of filling the disk.
TEST_F(MirrorHostile, AnEndlessIndexStopsAtItsBound) {
    peer.SetRules(R"({"/r/record.xml": {"mode": "endless"}})");
    const std::string dir = tmp + "/endless";
    Sink sink;
    const double seconds = Run(dir, sink, 60000);
    EXPECT_TRUE(sink.Failed());
    EXPECT_EQ(1u, peer.Requests("/r/record.xml"));
    EXPECT_EQ(-1L, FileSize(dir + "/record.xml.xml.tmp"));
    printf("[ figures  ] endless index: failure after %.2f s, %zu requests\n", seconds,
           peer.Requests("/r/record.xml"));
}

// Links already in the folder (a page folder to a folder outside, main.flv to a file outside)
// are not written through; the download fails and the outside stays as it was.
TEST_F(MirrorHostile, LinksInTheFolderAreNotWrittenThrough) {
    const std::string dir = tmp + "/linked", outside = tmp + "/outside";
    ASSERT_EQ(
        0, mxtest::RunShell("mkdir -p '" + dir + "' '" + outside + "' && echo keep > '" + outside +
                            "/victim' && ln -s '" + outside + "' '" + dir + "/doc1' && ln -s '" +
                            outside + "/victim' '" + dir + "/main.flv'"));
    Sink sink;
    Run(dir, sink);
    EXPECT_TRUE(sink.Failed());
    EXPECT_EQ("keep\n", mxtest::ReadFileText(outside + "/victim"));
    EXPECT_EQ(-1L, FileSize(outside + "/1.swf"));
    EXPECT_EQ(-1L, FileSize(outside + "/2.swf"));
    EXPECT_EQ(0u, peer.Requests("/r/main.flv"));  // refused before anything was asked
}

// A disk that fills during the media: the request fails at once instead of retrying, the
// bookkeeping files stay, and once there is room a second run resumes and completes.
TEST_F(MirrorHostile, AFullDiskFailsAndResumesLater) {
    const std::string disk = tmp + "/disk";
    ASSERT_EQ(0, mxtest::RunShell("mkdir -p '" + disk + "'"));
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << strerror(errno);
    const std::string dir = disk + "/rec";
    Sink sink;
    const double seconds = Run(dir, sink);
    EXPECT_TRUE(sink.Failed());
    mxtest::PumpUntil([] { return false; }, 300);
    const size_t requests = peer.Requests("/r/main.flv");
    EXPECT_EQ(1u, requests);
    service.Stop();  // persists on a full disk: the list written before stays whole
    printf(
        "[ figures  ] full disk: main.flv asked %zu times, failure after %.2f s, %ld bytes kept\n",
        requests, seconds, FileSize(dir + "/main.flv"));
    EXPECT_GT(FileSize(dir + "/main.flv"), 0L);
    EXPECT_TRUE(std::ifstream(dir + "/.downloadinfo.lst").good());
    ASSERT_EQ(0, mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, "size=8m"));
    Sink again;
    Run(dir, again);
    EXPECT_FALSE(again.Failed());
    EXPECT_EQ(Source("main.flv"), mxtest::ReadFileText(dir + "/main.flv"));
    EXPECT_EQ(Source("doc1/1.swf"), mxtest::ReadFileText(dir + "/doc1/1.swf"));
    EXPECT_EQ(Source("record.xml"), mxtest::ReadFileText(dir + "/record.xml"));
    EXPECT_FALSE(std::ifstream(dir + "/.downloadinfo.lst").good());
    service.Stop();
    mxtest::PumpUntil([] { return false; }, 20);
    umount2(disk.c_str(), MNT_DETACH);
}

}  // namespace
