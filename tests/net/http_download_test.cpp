#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <random>
#include <vector>

#include "base/thread/threadidentity.h"
#include "httpclientsink.h"
#include "net/http/httprequest.h"
#include "support/fixtures.h"
#include "support/hostileweb.h"
#include "support/httppeers.h"
#include "support/testhost.h"

namespace {
struct CDownloadSink : IHttpSimpleGetSink {
    std::vector<int> inits, ends;
    bool onCallerThread = true;
    MX_THREAD_ID caller = GetCurrentThreadId();
    void OnInit(int result, CHttpSimpleGet*) override {
        if (!IsEqualCurrentThread(caller))
            onCallerThread = false;
        inits.push_back(result);
    }
    void OnEnd(int result, CHttpSimpleGet*) override {
        if (!IsEqualCurrentThread(caller))
            onCallerThread = false;
        ends.push_back(result);
    }
    bool Over() const { return !ends.empty() || (!inits.empty() && inits.back() != 0); }
};

class HttpSimpleGet : public CHttpSettledTest {
protected:
    void SetUp() override {
        m_root = mxtest::HttpWebRoot();
        ASSERT_TRUE(m_nginx.Start(m_root));
        m_dir = mxtest::TempDir("download");
        m_big = mxtest::ReadWholeFile(m_root + "/big.bin");
    }
    void TearDown() override {
        CHttpSettledTest::TearDown();
        mxtest::RunShell("rm -rf '" + m_dir + "'");
    }
    void WriteFile(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    mxtest::CNginx m_nginx;
    std::string m_root, m_dir, m_big;
};
}  // namespace

TEST_F(HttpSimpleGet, ResumesAndRestarts) {
    struct Case {
        const char* path;
        std::string before = "";  // what the file holds at the start
        unsigned char append;
    } cases[] = {
        {"/files/big.bin", "", 0},
        {"/files/big.bin", m_big.substr(0, 123457), 1},  // resumed after the bytes it holds
        {"/files/big.bin", "junk to be replaced", 0},
        {"/chunked/big.bin", "wrong bytes that a 200 replaces",
         1},  // a 200 to the range starts over
        {"/close/big.bin", "", 0},
        {"/files/big.bin", m_big, 1},  // complete already: 416, then fetched whole again
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string file = m_dir + "/sub" + std::to_string(i) + "/out.bin";
        if (!c.before.empty()) {
            mxtest::RunShell("mkdir -p '" + m_dir + "/sub" + std::to_string(i) + "'");
            WriteFile(file, c.before);
        }
        ++i;
        CSmartPointer<CHttpSimpleGet> get(new CHttpSimpleGet());
        CDownloadSink sink;
        ASSERT_EQ(get->Init(m_nginx.Url(c.path), file, &sink, 0, c.append), RV_OK) << c.path;
        EXPECT_EQ(get->Init(m_nginx.Url(c.path), file, &sink, 0, c.append), RV_ERROR_WRONG_STATUS);
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Over(); }, 30000)) << c.path;
        EXPECT_EQ(sink.inits, std::vector<int>{0}) << c.path;
        EXPECT_EQ(sink.ends, std::vector<int>{0}) << c.path;
        EXPECT_TRUE(mxtest::ReadWholeFile(file) == m_big) << c.path << " case " << i;
        EXPECT_FALSE(get->IsDownloading());
        EXPECT_TRUE(sink.onCallerThread);
        get->Destroy();
    }
}

TEST_F(HttpSimpleGet, FailuresAreReportedOnce) {
    mxtest::CPythonHttpPeer peer;
    ASSERT_TRUE(peer.Start());
    CHttpSimpleGet::SetTimings(50, 300, 50, 3);
    struct Case {
        std::string url;
        int init, end;  // -1: not reported
        bool fileLeft;
    } cases[] = {
        {peer.Url("/drop"), 0, static_cast<int>(RV_ERROR_FAILURE), false},   // no ranges, dropped
        {peer.Url("/stall"), 0, static_cast<int>(RV_ERROR_TIMEOUT), false},  // silent server
        {m_nginx.Url("/files/missing"), static_cast<int>(RV_ERROR_FAILURE), -1, false},
        {"http://127.0.0.1:" + std::to_string(mxtest::FreePort()) + "/x",
         static_cast<int>(RV_ERROR_NETWORK_CONNECT), -1, false},
    };
    for (const Case& c : cases) {
        const std::string file = m_dir + "/f.bin";
        CSmartPointer<CHttpSimpleGet> get(new CHttpSimpleGet());
        CDownloadSink sink;
        ASSERT_EQ(get->Init(c.url, file, &sink, 0, 0), RV_OK) << c.url;
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Over(); }, 10000)) << c.url;
        mxtest::PumpUntil([] { return false; }, 100);
        EXPECT_EQ(sink.inits, std::vector<int>{c.init}) << c.url;
        EXPECT_EQ(sink.ends, c.end < 0 ? std::vector<int>{} : std::vector<int>{c.end}) << c.url;
        EXPECT_EQ(access(file.c_str(), F_OK) == 0, c.fileLeft) << c.url;
        get->Destroy();
        remove(file.c_str());
    }
    {  // a 206 that does not start after the file's bytes is refused
        const std::string file = m_dir + "/partial.bin";
        WriteFile(file, "01234");
        CSmartPointer<CHttpSimpleGet> get(new CHttpSimpleGet());
        CDownloadSink sink;
        ASSERT_EQ(get->Init(peer.Url("/badrange"), file, &sink, 0, 1), RV_OK);
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Over(); }, 10000));
        EXPECT_EQ(sink.inits, std::vector<int>{static_cast<int>(RV_ERROR_FAILURE)});
        EXPECT_EQ(mxtest::ReadWholeFile(file), "01234");
    }
    {  // a failed write ends the download with 10001 (files of this process stop at 64 KiB)
        // The soft limit only: a lowered hard limit could not be raised again without
        // CAP_SYS_RESOURCE, and later tests of this process write large files.
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small{65536, old.rlim_max};
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
        CSmartPointer<CHttpSimpleGet> get(new CHttpSimpleGet());
        CDownloadSink sink;
        ASSERT_EQ(get->Init(m_nginx.Url("/files/big.bin"), m_dir + "/limited.bin", &sink, 0, 0),
                  RV_OK);
        mxtest::PumpUntil([&] { return !sink.ends.empty(); }, 10000);
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(sink.ends, std::vector<int>{static_cast<int>(RV_ERROR_FAILURE)});
        // Not retried, and what was written stays for a resume.
        EXPECT_EQ(mxtest::ReadWholeFile(m_dir + "/limited.bin"), m_big.substr(0, 65536));
    }
    CSmartPointer<CHttpSimpleGet> get(new CHttpSimpleGet());
    CDownloadSink sink;
    EXPECT_EQ(get->Init("", m_dir + "/x", &sink, 0, 0), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(get->Init("ftp://h/x", m_dir + "/x", &sink, 0, 0), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(get->Init(m_nginx.Url("/files/big.bin"), "/proc/nope/x/y", &sink, 0, 0),
              RV_ERROR_FAILURE);
}

// Destroy from the starting thread while the network thread downloads: no report follows.
TEST_F(HttpSimpleGet, DestroyStopsTheDownload) {
    CSmartPointer<CHttpSimpleGet> get(new CHttpSimpleGet());
    CDownloadSink sink;
    ASSERT_EQ(get->Init(m_nginx.Url("/slow/big.bin"), m_dir + "/slow.bin", &sink, 0, 0), RV_OK);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !sink.inits.empty(); }));
    EXPECT_EQ(get->Destroy(), RV_OK);
    EXPECT_FALSE(get->IsDownloading());
    mxtest::PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(sink.ends.empty());
}

// 1 GiB served by nginx, written to a file and compared. The source is sparse, a random 4 KiB
// block every 256 KiB, so that a lost, doubled or misplaced buffer shows while the test costs
// disk for the copy only.
TEST_F(HttpSimpleGet, OneGigabyteComparesEqual) {
    const std::string root = m_dir + "/root";
    ASSERT_EQ(mxtest::RunShell("mkdir -p '" + root + "'"), 0);
    {
        std::ofstream src(root + "/gib.bin", std::ios::binary);
        std::mt19937 rng(20261231);
        std::vector<char> block(4096);
        for (long long at = 0; at < (1LL << 30); at += 256 << 10) {
            for (char& c : block) c = static_cast<char>(rng());
            src.seekp(at);
            src.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        src.seekp((1LL << 30) - 1);
        src.put('\n');
        ASSERT_TRUE(src.good());
    }
    mxtest::CNginx nginx;
    ASSERT_TRUE(nginx.Start(root));
    CSmartPointer<CHttpSimpleGet> get(new CHttpSimpleGet());
    CDownloadSink sink;
    const std::string file = m_dir + "/gib.bin";
    ASSERT_EQ(get->Init(nginx.Url("/files/gib.bin"), file, &sink, 0, 0), RV_OK);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Over(); }, 300000));
    EXPECT_EQ(sink.ends, std::vector<int>{0});
    EXPECT_EQ(mxtest::RunShell("cmp -s '" + root + "/gib.bin' '" + file + "'"), 0);
}

// Servers that answer every attempt without the file getting anywhere cost a bounded number of
// requests, and the file then fails: before the start as OnInit, after it as OnEnd.
TEST_F(HttpSimpleGet, HostileServersCostBoundedRequests) {
    constexpr uint32_t kRetries = 3;
    CHttpSimpleGet::SetTimings(50, 300, 50, kRetries);
    const std::string web = m_dir + "/web";
    mxtest::RunShell("mkdir -p '" + web + "'");
    const std::string body = m_big.substr(0, 100000);
    for (const char* name : {"long.bin", "cut.bin", "gone.bin"}) WriteFile(web + "/" + name, body);
    mxtest::CHostileWeb peer;
    ASSERT_TRUE(peer.Start(web));
    peer.SetRules(R"({"/loop.bin": {"mode": "loop"}, "/long.bin": {"mode": "long"},
                      "/cut.bin": {"mode": "cut", "at": 5000},
                      "/gone.bin": {"mode": "status", "status": 404}})");
    const int failure = static_cast<int>(RV_ERROR_FAILURE);
    struct Case {
        const char* path;
        bool started;        // OnInit(0) came before the failure
        size_t maxRequests;  // what the peer may see at most
        size_t fileBytes;    // what the file keeps for a resume (0: no file)
    } cases[] = {
        // Each attempt follows the client's own redirect bound.
        {"/loop.bin", false, (kRetries + 1) * (CHttpClient::kMaxRedirects + 1), 0},
        // Whole body, then 416 to the rest and a fresh start, once per retry.
        {"/long.bin", true, 2 * (kRetries + 1), 0},
        {"/cut.bin", true, kRetries + 1, 5000},
        {"/gone.bin", false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string file = m_dir + "/" + std::string(c.path + 1);
        CSmartPointer<CHttpSimpleGet> get(new CHttpSimpleGet());
        CDownloadSink sink;
        ASSERT_EQ(get->Init(peer.Url(c.path), file, &sink, 1, 1), RV_OK);
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Over(); }, 10000));
        mxtest::PumpUntil([] { return false; }, 300);  // nothing more is asked for
        const size_t requests = peer.Requests(c.path);
        EXPECT_LE(requests, c.maxRequests);
        EXPECT_GE(requests, c.maxRequests == 1 ? 1u : kRetries + 1);
        if (c.started) {
            EXPECT_EQ(sink.inits, std::vector<int>{0});
            EXPECT_EQ(sink.ends, std::vector<int>{failure});
        } else {
            ASSERT_EQ(sink.inits.size(), 1u);
            EXPECT_NE(sink.inits[0], 0);
            EXPECT_TRUE(sink.ends.empty());
        }
        EXPECT_FALSE(get->IsDownloading());
        if (c.fileBytes == 0)
            EXPECT_NE(access(file.c_str(), F_OK), 0);
        else
            EXPECT_EQ(mxtest::ReadWholeFile(file), body.substr(0, c.fileBytes));
    }
    CHttpSimpleGet::SetTimings(15000, 30000, 100);
}

// A bounded file: a resource that announces more, or sends more without announcing, fails and
// leaves nothing of itself.
TEST_F(HttpSimpleGet, AFileBeyondItsBoundFails) {
    mxtest::CHostileWeb peer;
    ASSERT_TRUE(peer.Start(m_root));
    // The largest length the client takes: behind 10 bytes already held it passes what the
    // 32-bit counts can tell apart.
    peer.SetRules(R"({"/endless": {"mode": "endless"},
                      "/index.xml": {"mode": "length", "length": 300000000},
                      "/big.bin": {"mode": "length", "length": 4294967294}})");
    constexpr uint64_t kBound = 1 << 20;
    const int failure = static_cast<int>(RV_ERROR_FAILURE);
    struct Case {
        std::string url;
        std::vector<int> inits, ends;
        uint64_t bound = kBound;
        std::string before = "";  // what the file holds at the start
    } cases[] = {
        {peer.Url("/endless"), {0}, {failure}},                  // chunked, never ending
        {peer.Url("/index.xml"), {failure}, {}},                 // a length beyond the bound
        {m_nginx.Url("/files/big.bin"), {failure}, {}},          // a real 10 MiB file
        {m_nginx.Url("/chunked/big.bin"), {0}, {failure}},       // the same without a length
        {m_nginx.Url("/files/index.xml"), {0}, {0}},             // within the bound
        {peer.Url("/big.bin"), {failure}, {}, 0, "0123456789"},  // no bound set
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string file = m_dir + "/bounded.bin";
        if (!c.before.empty())
            WriteFile(file, c.before);
        CSmartPointer<CHttpSimpleGet> get(new CHttpSimpleGet());
        get->SetMaxBytes(c.bound);
        CDownloadSink sink;
        ASSERT_EQ(get->Init(c.url, file, &sink, 1, 1), RV_OK);
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Over(); }, 10000));
        EXPECT_EQ(sink.inits, c.inits);
        EXPECT_EQ(sink.ends, c.ends);
        if (c.ends == std::vector<int>{0})
            EXPECT_EQ(mxtest::ReadWholeFile(file), mxtest::ReadWholeFile(m_root + "/index.xml"));
        else
            EXPECT_NE(access(file.c_str(), F_OK), 0);
        remove(file.c_str());
    }
}

// A link already in the folder, to a folder or a file outside it, is not written through.
TEST_F(HttpSimpleGet, WritesFollowNoLink) {
    const std::string save = m_dir + "/save", outside = m_dir + "/outside";
    ASSERT_EQ(mxtest::RunShell("mkdir -p '" + save + "/doc2' '" + outside + "' && echo keep > '" +
                               outside + "/victim' && ln -s '" + outside + "' '" + save +
                               "/doc1' && ln -s '" + outside + "/victim' '" + save +
                               "/main.flv' && ln -s '" + outside + "' '" + save + "/doc2/up'"),
              0);
    struct Case {
        const char* name;
        bool folderSet;
    } cases[] = {
        {"doc1/1.swf", true},
        {"main.flv", true},
        {"doc2/up/1.swf", true},
        {"main.flv", false},  // the last part is checked without a folder too
    };
    for (const Case& c : cases) {
        for (unsigned char append : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (append ? " appended" : " emptied"));
            CSmartPointer<CHttpSimpleGet> get(new CHttpSimpleGet());
            if (c.folderSet)
                get->SetFolder(save);
            CDownloadSink sink;
            EXPECT_EQ(
                get->Init(m_nginx.Url("/files/index.xml"), save + "/" + c.name, &sink, 1, append),
                RV_ERROR_FAILURE);
        }
    }
    EXPECT_EQ(mxtest::ReadWholeFile(outside + "/victim"), "keep\n");
    EXPECT_NE(access((outside + "/1.swf").c_str(), F_OK), 0);
    // A real folder below the save folder still works, and a missing one is made.
    for (const char* name : {"doc2/1.swf", "doc3/1.swf"}) {
        SCOPED_TRACE(name);
        CSmartPointer<CHttpSimpleGet> get(new CHttpSimpleGet());
        get->SetFolder(save);
        CDownloadSink sink;
        ASSERT_EQ(get->Init(m_nginx.Url("/files/index.xml"), save + "/" + name, &sink, 1, 1),
                  RV_OK);
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Over(); }, 10000));
        EXPECT_EQ(sink.ends, std::vector<int>{0});
        EXPECT_EQ(mxtest::ReadWholeFile(save + "/" + name),
                  mxtest::ReadWholeFile(m_root + "/index.xml"));
    }
}
