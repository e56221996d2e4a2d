// Recordings mirrored from nginx through the exported download service, as an application runs
// it: every folder ends byte-equal to its source, resumes where it stopped, and fails loudly.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/offlineplayinstance.h"
#include "net/http/httprequest.h"
#include "playback/mirror/recorddownload.h"
#include "playback/mirror/remoteplayback.h"
#include "support/fixtures.h"
#include "support/httppeers.h"
#include "support/peer.h"
#include "support/recordings.h"
#include "support/testhost.h"
#include "support/vodweb.h"

namespace {

const char* const kBookkeeping[] = {".downloadinfo.lst", ".downloadnu.max", ".download.path"};

class Sink : public IDownloadSink {
public:
    void OnStatus(const char* id, IDownloadSink::DownloadStatus status) override {
        ids.insert(id);
        events.push_back({'s', static_cast<int>(status)});
        if (onEvent)
            onEvent('s', status);
    }
    void OnProcess(const char* id, unsigned char percent) override {
        ids.insert(id);
        events.push_back({'p', percent});
        if (onEvent)
            onEvent('p', percent);
    }
    int Count(char kind, int value) const {
        int n = 0;
        for (auto& e : events) n += e.first == kind && e.second == value;
        return n;
    }
    bool Ended() const { return Count('s', 2) + Count('s', 3) > 0; }
    // Percentages never fall; 100 comes before the finish, which comes last.
    void ExpectOrderly() const {
        int last = 0;
        for (auto& e : events)
            if (e.first == 'p') {
                EXPECT_GE(e.second, last);
                last = e.second;
            }
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(std::make_pair('s', 2), events.back());
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(std::make_pair('p', 100), events[events.size() - 2]);
        EXPECT_EQ(1, Count('s', 1));
    }

    std::vector<std::pair<char, int>> events;
    std::set<std::string> ids;
    std::function<void(char, int)> onEvent;
};

// Every regular file below `dir`, by its relative name.
void ListFiles(const std::string& dir, const std::string& rel, std::set<std::string>& out) {
    DIR* d = opendir((dir + "/" + rel).c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string r = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (stat((dir + "/" + r).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            ListFiles(dir, r, out);
        else
            out.insert(r);
    }
    closedir(d);
}

std::set<std::string> Files(const std::string& dir) {
    std::set<std::string> out;
    ListFiles(dir, "", out);
    return out;
}

// The mirror holds exactly the source's files (less `skip`, prefixes allowed), byte-equal.
void ExpectSameFolder(const std::string& src, const std::string& dst,
                      const std::set<std::string>& skip) {
    std::set<std::string> want;
    for (const std::string& f : Files(src)) {
        bool skipped = false;
        for (const std::string& s : skip) skipped |= f.compare(0, s.size(), s) == 0;
        if (!skipped)
            want.insert(f);
    }
    EXPECT_EQ(want, Files(dst)) << dst;
    for (const std::string& f : want)
        EXPECT_TRUE(mxtest::ReadFileText(src + "/" + f) == mxtest::ReadFileText(dst + "/" + f))
            << f;
}

using Web = mxtest::CVodWeb;

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(mxtest::RecordingsDir().empty());
        CRecordDownload::SetProgressIntervalForTest(50);
        ClearOfflinePlayEnv();
        out = mxtest::TempDir("mirror");
    }
    void TearDown() override {
        DestroyDownloadService();
        ClearOfflinePlayEnv();
        mxtest::PumpUntil([] { return false; }, 20);  // deferred deletions
        CRecordDownload::SetProgressIntervalForTest(0);
        mxtest::RunShell("rm -rf '" + out + "'");
    }
    IDownloadService* Service(unsigned char swf = 1, const std::string& chatUrl = "") {
        InitOfflinePlayEnv(0, 3, 0, 0, swf);
        return CreateDownloadService(77, 1001, "t", "", chatUrl);
    }
    // Downloads `url` into out/NAME/record.xml until it finishes or fails.
    bool Run(IDownloadService* service, const std::string& url, const std::string& save, Sink& sink,
             unsigned timeoutMs = 30000) {
        EXPECT_EQ(0, service->Downlod(url.c_str(), save.c_str(), "id-1", &sink));
        return mxtest::PumpUntil([&] { return sink.Ended(); }, timeoutMs);
    }
    void ExpectNoBookkeeping(const std::string& dir) {
        for (const char* f : kBookkeeping) EXPECT_FALSE(std::ifstream(dir + "/" + f).good()) << f;
    }

    std::string out;
};

TEST_F(Download, EveryRecordingLandsByteEqual) {
    Web web;
    ASSERT_TRUE(web.ok);
    struct Case {
        const char* name;
        unsigned char swf;
        std::set<std::string> skip;
    };
    const Case cases[] = {
        {"R1", 1, {"meta.json"}},    {"R1-pic", 0, {"meta.json", "doc1/", "doc2/"}},
        {"R2-v2", 1, {"meta.json"}}, {"R2-v3", 1, {"meta.json"}},
        {"R2-v5", 1, {"meta.json"}}, {"R3", 1, {"meta.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearOfflinePlayEnv();
        IDownloadService* service = Service(c.swf);
        ASSERT_NE(nullptr, service);
        Sink sink;
        const std::string dir = out + "/" + c.name;
        ASSERT_TRUE(Run(service, web.Url(std::string("/vod/") + c.name + "/record.xml"),
                        dir + "/record.xml", sink));
        sink.ExpectOrderly();
        EXPECT_EQ(std::set<std::string>{"id-1"}, sink.ids);
        ExpectSameFolder(mxtest::RecordingDir(c.name), dir, c.skip);
        ExpectNoBookkeeping(dir);
        DestroyDownloadService();
    }
}

TEST_F(Download, ChatFromTheHistoryServiceAndTheRedirectedIndex) {
    Web web;
    ASSERT_TRUE(web.ok);
    const int chatPort = mxtest::FreePort();
    mxtest::CPeerProcess chat;
    ASSERT_TRUE(
        chat.Start({"/usr/bin/python3", mxtest::ChatHistoryServerScript(), std::to_string(chatPort),
                    mxtest::RecordingDir("R4") + "/history.json"}));
    ASSERT_TRUE(mxtest::WaitForPort(chatPort));
    const std::string chatUrl = "http://127.0.0.1:" + std::to_string(chatPort) + "/chat";
    {
        SCOPED_TRACE("R4");
        IDownloadService* service = Service(1, chatUrl);
        Sink sink;
        const std::string dir = out + "/R4";
        // The history is asked for under the download id.
        ASSERT_EQ(0, service->Downlod(web.Url("/vod/R4/record.xml").c_str(),
                                      (dir + "/record.xml").c_str(), "rec-4&<x>", &sink));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Ended(); }, 30000));
        sink.ExpectOrderly();
        const std::string text = mxtest::ReadFileText(dir + "/chat.xml");
        EXPECT_NE(std::string::npos, text.find("one")) << text;
        EXPECT_EQ(std::string::npos, text.find("before start")) << text;
        remove((dir + "/chat.xml").c_str());
        ExpectSameFolder(
            mxtest::RecordingDir("R4"), dir,
            {"meta.json", "hls/", "hlsaudio/", "history.json", "doc/1.png", "doc/2.png"});
        ExpectNoBookkeeping(dir);
        DestroyDownloadService();
        ClearOfflinePlayEnv();
    }
    {
        SCOPED_TRACE("R5");
        IDownloadService* service = Service();
        Sink sink;
        const std::string dir = out + "/R5";
        ASSERT_TRUE(Run(service, web.Url("/vod/R5/record.xml"), dir + "/record.xml", sink));
        sink.ExpectOrderly();
        EXPECT_EQ(std::set<std::string>({"main.flv", "record.xml"}), Files(dir));
        EXPECT_EQ(mxtest::ReadFileText(mxtest::RecordingDir("R5") + "/real.xml"),
                  mxtest::ReadFileText(dir + "/record.xml"));
        EXPECT_EQ(mxtest::ReadFileText(mxtest::RecordingDir("R5") + "/main.flv"),
                  mxtest::ReadFileText(dir + "/main.flv"));
    }
}

// Small recordings of the test's own, served under /t/.
std::string OwnRecordings() {
    const std::string root = mxtest::TempDir("ownrec");
    const std::string r6 = mxtest::RecordingDir("R6");
    mxtest::RunShell("mkdir -p '" + root + "/pair' '" + root + "/junk' '" + root +
                     "/self' && cp '" + r6 + "/main.flv' '" + root +
                     "/pair/' && head -c 3000 /dev/urandom > '" + root +
                     "/pair/1.swf' && head -c 5000 /dev/urandom > '" + root +
                     "/pair/11.swf' && touch '" + root + "/block'");
    const std::string page =
        "<page id=\"%d\" title=\"t\" content=\"%s\" height=\"480\" "
        "width=\"640\" starttimestamp=\"%d\" stoptimestamp=\"%d\"/>";
    char p1[256], p2[256];
    snprintf(p1, sizeof p1, page.c_str(), 1, "1.swf", 0, 5);
    snprintf(p2, sizeof p2, page.c_str(), 2, "11.swf", 5, 10);
    std::ofstream(root + "/pair/record.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<conf duration=\"10\" flv=\"main.flv\" "
           "audiocodec=\"10\">\n<module name=\"document\"><document id=\"1\" name=\"d\" "
           "type=\"1\" timestamp=\"0\">"
        << p1 << p2 << "</document></module>\n</conf>\n";
    std::ofstream(root + "/junk/record.xml") << "no index at all\n";
    std::ofstream(root + "/self/record.xml")
        << "<?xml version=\"1.0\"?>\n<conf normal=\"record.xml\" duration=\"10\"></conf>\n";
    return root;
}

TEST_F(Download, FailuresAreReportedAtEveryTickUntilStop) {
    const std::string own = OwnRecordings();
    Web web(own);
    ASSERT_TRUE(web.ok);
    const char* const urls[] = {"/vod503/R1/record.xml", "/t/junk/record.xml",
                                "/vod404/R1/record.xml", "/t/self/record.xml"};
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        ClearOfflinePlayEnv();
        IDownloadService* service = Service();
        Sink sink;
        ASSERT_EQ(0, service->Downlod(web.Url(url).c_str(), (out + "/f/record.xml").c_str(), "id",
                                      &sink));
        EXPECT_TRUE(mxtest::PumpUntil([&] { return sink.Count('s', 3) >= 3; }, 10000));
        EXPECT_EQ(0, sink.Count('s', 2));
        EXPECT_EQ(0, sink.Count('s', 1));
        EXPECT_EQ(0u, static_cast<unsigned>(service->Stop()));
        const size_t seen = sink.events.size();
        mxtest::PumpUntil([] { return false; }, 150);
        EXPECT_EQ(seen, sink.events.size()) << "an event after Stop";
        DestroyDownloadService();
        mxtest::RunShell("rm -rf '" + out + "/f'");
    }
    mxtest::RunShell("rm -rf '" + own + "'");
}

TEST_F(Download, RefusedRequests) {
    Web web;
    ASSERT_TRUE(web.ok);
    IDownloadService* service = Service();
    Sink sink;
    const std::string url = web.Url("/vod/R3/record.xml");
    const std::string save = out + "/R3/record.xml";
    EXPECT_EQ(10008, service->Downlod(nullptr, save.c_str(), "id", &sink));
    EXPECT_EQ(10008, service->Downlod(url.c_str(), nullptr, "id", &sink));
    EXPECT_EQ(10008, service->Downlod(url.c_str(), save.c_str(), nullptr, &sink));
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(10001, service->Downlod(url.c_str(), "record.xml", "id", &sink));
    EXPECT_EQ(1, sink.Count('s', 3));
    sink.events.clear();
    EXPECT_EQ(0, service->Downlod(url.c_str(), save.c_str(), "id", &sink));
    EXPECT_EQ(10015, service->Downlod(url.c_str(), save.c_str(), "id", &sink));
    EXPECT_TRUE(sink.events.empty());
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Ended(); }, 10000));
    sink.ExpectOrderly();
    // A finished folder downloads again as a resume with nothing left.
    Sink again;
    ASSERT_TRUE(Run(service, url, save, again));
    const std::vector<std::pair<char, int>> nothingLeft = {{'s', 1}, {'p', 100}, {'s', 2}};
    EXPECT_EQ(nothingLeft, again.events);
    ExpectSameFolder(mxtest::RecordingDir("R3"), out + "/R3", {"meta.json"});
}

TEST_F(Download, HostMayStopRestartOrDestroyFromItsEvents) {
    Web web;
    ASSERT_TRUE(web.ok);
    const std::string url = web.Url("/vod/R3/record.xml");
    const std::string save = out + "/R3/record.xml";
    {
        IDownloadService* service = Service();
        Sink sink, second;
        // At the finish, the next download starts from inside the event.
        sink.onEvent = [&](char kind, int value) {
            if (kind == 's' && value == 2) {
                EXPECT_EQ(0, service->Downlod(url.c_str(), (out + "/again/record.xml").c_str(),
                                              "id-2", &second));
            }
        };
        ASSERT_TRUE(Run(service, url, save, sink));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return second.Ended(); }, 10000));
        second.ExpectOrderly();
        ExpectSameFolder(mxtest::RecordingDir("R3"), out + "/again", {"meta.json"});
        DestroyDownloadService();
    }
    {
        IDownloadService* service = Service();
        Sink sink;
        sink.onEvent = [&](char, int) { DestroyDownloadService(); };
        mxtest::RunShell("rm -rf '" + out + "/R3'");
        EXPECT_EQ(0, service->Downlod(url.c_str(), save.c_str(), "id", &sink));
        mxtest::PumpUntil([&] { return !sink.events.empty(); }, 10000);
        mxtest::PumpUntil([] { return false; }, 200);
        EXPECT_EQ(1u, sink.events.size());
    }
    {
        IDownloadService* service = Service();
        Sink sink;
        sink.onEvent = [&](char, int) { service->Stop(); };
        EXPECT_EQ(0, service->Downlod(url.c_str(), save.c_str(), "id", &sink));
        mxtest::PumpUntil([&] { return !sink.events.empty(); }, 10000);
        mxtest::PumpUntil([] { return false; }, 200);
        EXPECT_EQ(1u, sink.events.size());
    }
}

long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

void AppendBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

std::string Record(const std::string& name) {
    const uint16_t len = static_cast<uint16_t>(name.size());
    return std::string(1, static_cast<char>(len & 0xFF)) + static_cast<char>(len >> 8) + name;
}

// Each row stops (or breaks) a download of R1 part-way and lets a second one finish it.
TEST_F(Download, ResumesEndByteEqual) {
    Web web;
    ASSERT_TRUE(web.ok);
    const std::string src = mxtest::RecordingDir("R1");
    const long mainSize = FileSize(src + "/main.flv");
    const std::set<std::string> skip = {"meta.json"};
    IDownloadService* service = Service();

    // Stops a download from `base` once main.flv holds `fraction` of its bytes.
    auto stopPartWay = [&](const std::string& dir, const std::string& base, double fraction) {
        Sink sink;
        EXPECT_EQ(0, service->Downlod(web.Url(base + "R1/record.xml").c_str(),
                                      (dir + "/record.xml").c_str(), "id", &sink));
        EXPECT_TRUE(mxtest::PumpUntil(
            [&] { return FileSize(dir + "/main.flv") >= mainSize * fraction; }, 20000));
        service->Stop();
        EXPECT_FALSE(sink.Ended());
        EXPECT_LT(FileSize(dir + "/main.flv"), mainSize);
    };
    auto finish = [&](const std::string& dir, const std::string& base) {
        Sink sink;
        EXPECT_TRUE(Run(service, web.Url(base + "R1/record.xml"), dir + "/record.xml", sink));
        sink.ExpectOrderly();
        ExpectSameFolder(src, dir, skip);
        ExpectNoBookkeeping(dir);
    };

    {
        SCOPED_TRACE("stopped at half, then resumed");
        stopPartWay(out + "/half", "/vodslow/", 0.5);
        EXPECT_TRUE(std::ifstream(out + "/half/.downloadinfo.lst").good());
        EXPECT_TRUE(std::ifstream(out + "/half/record.xml.xml").good());
        finish(out + "/half", "/vod/");
    }
    {
        SCOPED_TRACE("resumed from a base without ranges");
        stopPartWay(out + "/norange", "/vodslow/", 0.5);
        finish(out + "/norange", "/norange/");
    }
    {
        SCOPED_TRACE("stopped before the index was read");
        Sink sink;
        EXPECT_EQ(0, service->Downlod(web.Url("/crawl/R1/record.xml").c_str(),
                                      (out + "/noindex/record.xml").c_str(), "id", &sink));
        mxtest::PumpUntil([] { return false; }, 1000);  // about a quarter of the index
        service->Stop();
        EXPECT_FALSE(std::ifstream(out + "/noindex/record.xml.xml").good());
        finish(out + "/noindex", "/vod/");
    }
    // With ranges the download reconnects and continues; without them it starts the whole
    // file anew.
    for (const char* base : {"/vodslow/", "/slownorange/"}) {
        SCOPED_TRACE(std::string("nginx killed mid-media and started again, base ") + base);
        Sink sink;
        const std::string dir =
            out + "/killed" + (std::string(base) == "/vodslow/" ? "" : "-norange");
        EXPECT_EQ(0, service->Downlod(web.Url(std::string(base) + "R1/record.xml").c_str(),
                                      (dir + "/record.xml").c_str(), "id", &sink));
        EXPECT_TRUE(
            mxtest::PumpUntil([&] { return FileSize(dir + "/main.flv") >= mainSize / 3; }, 20000));
        web.nginx.Kill();
        mxtest::PumpUntil([] { return false; }, 300);
        ASSERT_TRUE(web.nginx.Restart());
        EXPECT_TRUE(mxtest::PumpUntil([&] { return sink.Ended(); }, 30000));
        sink.ExpectOrderly();
        ExpectSameFolder(src, dir, skip);
        ExpectNoBookkeeping(dir);
        service->Stop();
    }

    // Left-over bookkeeping files: a folder stopped part-way, then changed.
    const std::string partial = out + "/partial";
    stopPartWay(partial, "/vodslow/", 0.3);
    struct Row {
        const char* what;
        std::function<void(const std::string&)> change;
    };
    const Row rows[] = {
        {"a record of 32767 bytes",
         [](const std::string& d) {
             AppendBytes(d + "/.downloadinfo.lst",
                         std::string("\xFF\x7F") + std::string(32767, 'a'));
         }},
        {"a record past the end",
         [](const std::string& d) {
             AppendBytes(d + "/.downloadinfo.lst", std::string("\x64\x00") + "short.flv");
         }},
        {"a parent name",
         [](const std::string& d) { AppendBytes(d + "/.downloadinfo.lst", Record("../x.flv")); }},
        {"a media count of 0",
         [](const std::string& d) {
             std::ofstream(d + "/.downloadnu.max", std::ios::binary) << std::string(4, '\0');
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string dir = out + "/left-" + std::to_string(&row - rows);
        mxtest::RunShell("cp -a '" + partial + "' '" + dir + "'");
        row.change(dir);
        finish(dir, "/vod/");
    }
    {
        SCOPED_TRACE("an empty list: nothing pending");
        const std::string dir = out + "/left-empty";
        mxtest::RunShell("cp -a '" + partial + "' '" + dir + "'");
        std::ofstream(dir + "/.downloadinfo.lst", std::ios::trunc);
        Sink sink;
        EXPECT_TRUE(Run(service, web.Url("/vod/R1/record.xml"), dir + "/record.xml", sink));
        const std::vector<std::pair<char, int>> nothingLeft = {{'s', 1}, {'p', 100}, {'s', 2}};
        EXPECT_EQ(nothingLeft, sink.events);
        ExpectNoBookkeeping(dir);
    }
}

// "1.swf" answered 404 stays pending when "11.swf" completes: the download fails rather than
// finish without it, no empty file stands in for it, and a later run fetches it.
TEST_F(Download, AMissingPageStaysPendingByItsExactName) {
    const std::string own = OwnRecordings();
    Web web(own);
    ASSERT_TRUE(web.ok);
    IDownloadService* service = Service();
    const std::string dir = out + "/pair";
    Sink first;
    ASSERT_TRUE(Run(service, web.Url("/t/pair/record.xml"), dir + "/record.xml", first));
    EXPECT_EQ(0, first.Count('s', 2));
    EXPECT_EQ(0, first.Count('p', 100));
    service->Stop();
    EXPECT_TRUE(std::ifstream(dir + "/.downloadinfo.lst").good());
    EXPECT_TRUE(std::ifstream(dir + "/record.xml.xml").good());  // not given its final name
    EXPECT_FALSE(std::ifstream(dir + "/record.xml").good());
    EXPECT_FALSE(std::ifstream(dir + "/1.swf").good());
    EXPECT_EQ(mxtest::ReadFileText(own + "/pair/11.swf"), mxtest::ReadFileText(dir + "/11.swf"));
    remove((own + "/block").c_str());
    Sink second;
    ASSERT_TRUE(Run(service, web.Url("/t/pair/record.xml"), dir + "/record.xml", second));
    second.ExpectOrderly();
    ExpectSameFolder(own + "/pair", dir, {});
    ExpectNoBookkeeping(dir);
    mxtest::RunShell("rm -rf '" + own + "'");
}

// A "ProxyURL" setting: the files come from the proxy address + host + path of the index URL.
TEST_F(Download, FilesComeThroughTheProxyAddress) {
    Web web;
    ASSERT_TRUE(web.ok);
    const std::string home = mxtest::TempDir("proxyhome");
    ASSERT_EQ(0, mxtest::RunShell("mkdir -p '" + home + "/conf' && printf '[general]\\nProxyURL=" +
                                  web.Url("/p") + "\\n' > '" + home + "/conf/setup.cfg'"));
    setenv("MX_RUN_HOME", home.c_str(), 1);  // read while the home folder has no settings file
    IDownloadService* service = Service();
    Sink sink;
    const std::string dir = out + "/R3";
    const bool ended = Run(service, web.Url("/proxyonly/R3/record.xml"), dir + "/record.xml", sink);
    unsetenv("MX_RUN_HOME");
    mxtest::RunShell("rm -rf '" + home + "'");
    ASSERT_TRUE(ended);
    sink.ExpectOrderly();
    ExpectSameFolder(mxtest::RecordingDir("R3"), dir, {"meta.json"});
}

// The host's view of a vodplay run: the page, annotation and chat events with their times and
// texts (wall times left out), and the page files it wrote.
std::string VodplayEvents(const std::string& out) {
    std::istringstream lines(mxtest::ReadFileText(out + "/events.jsonl"));
    std::string line, kept;
    while (std::getline(lines, line)) {
        if (line.find("\"ev\":\"page\"") == std::string::npos &&
            line.find("\"ev\":\"annotation\"") == std::string::npos &&
            line.find("\"ev\":\"init\"") == std::string::npos &&
            line.find("\"ev\":\"stop\"") == std::string::npos)
            continue;
        const size_t wall = line.find(",\"wall\":");
        const size_t end = line.find_first_of(",}", wall + 1);
        line = line.substr(0, wall) + line.substr(end);
        if (line.find("\"ev\":\"stop\"") != std::string::npos)
            line = "stop";  // its time is the last media time heard, which varies with the load
        for (size_t at; (at = line.find(out)) != std::string::npos;)
            line.replace(at, out.size(), "OUT");  // the files lie in each run's own folder
        kept += line + "\n";
    }
    for (const std::string& f : Files(out + "/pages"))
        kept += f + " " + std::to_string(mxtest::ReadFileText(out + "/pages/" + f).size()) + "\n";
    return kept;
}

TEST_F(Download, VodplayPlaysTheMirrorAsItPlaysTheSource) {
    Web web;
    ASSERT_TRUE(web.ok);
    IDownloadService* service = Service();
    Sink sink;
    const std::string dir = out + "/R1";
    ASSERT_TRUE(Run(service, web.Url("/vod/R1/record.xml"), dir + "/record.xml", sink));
    const std::string vodplay =
        std::string(MORVEX_BINARY_DIR) + "/examples/vodplay --quiet --speed 8";
    ASSERT_EQ(0, mxtest::RunShell(vodplay + " --out '" + out + "/play-src' '" +
                                  mxtest::RecordingDir("R1") + "/record.xml' > /dev/null 2>&1"));
    ASSERT_EQ(0, mxtest::RunShell(vodplay + " --out '" + out + "/play-mirror' '" + dir +
                                  "/record.xml' > /dev/null 2>&1"));
    const std::string want = VodplayEvents(out + "/play-src");
    EXPECT_NE(std::string::npos, want.find("\"ev\":\"page\""));
    EXPECT_EQ(want, VodplayEvents(out + "/play-mirror"));
}

// The chat history holds the figure below 100 while it runs; a mirror stopped before it arrived
// fetches it when resumed.
TEST_F(Download, ChatHistoryStoppedBeforeItArrivedComesOnResume) {
    Web web;
    ASSERT_TRUE(web.ok);
    const int chatPort = mxtest::FreePort();
    const std::string history = mxtest::RecordingDir("R4") + "/history.json";
    // First a server that accepts and never answers, then the history service on the same port.
    auto chatServer = [&](mxtest::CPeerProcess& p, bool silent) {
        const bool started =
            silent ? p.Start({"socat", "TCP-LISTEN:" + std::to_string(chatPort) + ",reuseaddr,fork",
                              "SYSTEM:sleep 30"})
                   : p.Start({"/usr/bin/python3", mxtest::ChatHistoryServerScript(),
                              std::to_string(chatPort), history});
        return started && mxtest::WaitForPort(chatPort);
    };
    const std::string chatUrl = "http://127.0.0.1:" + std::to_string(chatPort) + "/chat";
    const std::string dir = out + "/R4";
    const std::string url = web.Url("/vod/R4/record.xml");
    IDownloadService* service = Service(1, chatUrl);
    {
        mxtest::CPeerProcess silent;
        ASSERT_TRUE(chatServer(silent, true));
        Sink sink;
        ASSERT_EQ(0,
                  service->Downlod(url.c_str(), (dir + "/record.xml").c_str(), "rec-4&<x>", &sink));
        // Every file is there; only the history is still being asked for.
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Count('p', 99) >= 2; }, 8000));
        EXPECT_EQ(0, sink.Count('p', 100));
        EXPECT_FALSE(sink.Ended());
        service->Stop();
    }
    EXPECT_FALSE(std::ifstream(dir + "/chat.xml").good());
    mxtest::CPeerProcess answering;
    ASSERT_TRUE(chatServer(answering, false));
    Sink sink;
    ASSERT_TRUE(Run(service, url, dir + "/record.xml", sink));
    sink.ExpectOrderly();
    EXPECT_NE(std::string::npos, mxtest::ReadFileText(dir + "/chat.xml").find("one"));
}

}  // namespace
