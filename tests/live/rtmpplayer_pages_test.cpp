// Document pages of the RTMP live player: announced by the fake conference, fetched from nginx
// serving a folder the test writes, handed to the host in order with their annotations and
// animation steps; the document clear after the last page; a missing page retried, then failed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <fstream>
#include <memory>

#include "fakefixture.h"
#include "live/player/docpage.h"
#include "live/player/liveplayerwrapper.h"
#include "live/player/rtmpplayer.h"
#include "livesink.h"
#include "support/fixtures.h"
#include "support/httppeers.h"
#include "support/peer.h"

using livetest::CRecordingPlayerSink;

namespace {

ILivePlayer* MakeRtmp(const CLivePlayerSettings& s) {
    return new CRtmpPlayer(s);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class RtmpPlayerPagesTest : public livetest::CFakeConferenceTest {
protected:
    void SetUp() override {
        livetest::CFakeConferenceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_makers = CLivePlayerWrapper::SetPlayerMakers({&MakeRtmp, nullptr, nullptr});
        m_times = LiveTimes();
        LiveTimes().m_joinWaitMs = 150;
        LiveTimes().m_pageFetchDelayMs = 30;
        m_root = mxtest::TempDir("pages");
        ASSERT_FALSE(m_root.empty());
        ASSERT_EQ(0, mkdir((m_root + "/conf1").c_str(), 0755));
        WriteFile(m_root + "/conf1/12_3.swf", std::string(1000, 's'));
        WriteFile(m_root + "/conf1/12_4.png", std::string(777, 'p'));
        WriteFile(m_root + "/conf1/12_5.png", std::string(555, 'q'));
        // The player asks the connect server itself (port 80 of the fake's host).
        ASSERT_TRUE(m_nginx.Start(m_root, "    listen " + m_fake.Host() +
                                              ":80;\n    location /pddata/ { alias " + m_root +
                                              "/; access_log " + m_root +
                                              "/pages.log;\n      if ($uri ~ \"/77_\") { set "
                                              "$limit_rate 2k; }\n    }\n"));
    }
    void TearDown() override {
        m_wrapper.reset();
        mxtest::PumpUntil([] { return false; }, 100);
        CLivePlayerWrapper::SetPlayerMakers(m_makers);
        LiveTimes() = m_times;
        if (!m_root.empty())
            mxtest::RunShell("rm -rf '" + m_root + "'");
    }
    void Join(uint8_t inMemory, uint8_t bySwf, const std::string& pageDir = "") {
        ASSERT_TRUE(m_fake
                        .Control("{\"cmd\":\"alb\",\"replies\":[],\"default\":{\"result\":"
                                 "\"succeeded\",\"connectsvr\":\"" +
                                 m_fake.Host() + "\"}}")
                        .Valid());
        m_wrapper = std::make_unique<CLivePlayerWrapper>(7, 8, "viewer", m_fake.AlbUrl(), 0, 0, 0,
                                                         pageDir, inMemory, bySwf);
        ASSERT_EQ(0, m_wrapper->Join(&m_sink, 3, "conf1", "Call", "app", 0, {}));
        ASSERT_TRUE(WaitLine("OnJoin 6 "));
    }
    // The index of the first line starting with `prefix`, or -1.
    int Find(const std::string& prefix) const {
        for (size_t i = 0; i < m_sink.m_lines.size(); ++i) {
            if (m_sink.m_lines[i].rfind(prefix, 0) == 0)
                return int(i);
        }
        return -1;
    }
    bool WaitLine(const std::string& prefix, unsigned ms = 5000) {
        return mxtest::PumpUntil([&] { return Find(prefix) >= 0; }, ms);
    }
    int Count(const std::string& prefix) const {
        return int(std::count_if(m_sink.m_lines.begin(), m_sink.m_lines.end(),
                                 [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    bool SendImage(uint32_t doc, uint32_t page, const std::string& anno, int frame) {
        std::string values =
            "640,480,0,0," + std::to_string(page) + "," + std::to_string(doc) + ",\"" + anno + "\"";
        if (frame >= 0)
            values += ",0," + std::to_string(frame);
        return m_fake.Send("[{\"kind\":\"notify\",\"name\":\"onImageData\",\"values\":[" + values +
                           "]}]");
    }
    CRtmpPlayer* Player() { return static_cast<CRtmpPlayer*>(m_wrapper->GetPlayer()); }
    int Requests(const std::string& name) const {
        const std::string log = mxtest::ReadWholeFile(m_root + "/pages.log");
        int n = 0;
        for (size_t at = log.find(name); at != std::string::npos; at = log.find(name, at + 1)) ++n;
        return n;
    }

    mxtest::CNginx m_nginx;
    std::string m_root;
    CRecordingPlayerSink m_sink;
    std::unique_ptr<CLivePlayerWrapper> m_wrapper;
    CLivePlayerMakers m_makers;
    CLiveTimes m_times;
};

}  // namespace

TEST(LivePageDir, NamesAndTheFoldersNeverEmptied) {
    std::string name;
    SetupPageName(12, 3, name, 1);
    EXPECT_EQ("12_3.swf", name);
    SetupPageName(12, 3, name, 0);
    EXPECT_EQ("12_3.png", name);
    struct {
        const char* dir;
        bool may;
    } rows[] = {{"", false},          {"/", false},          {"//", false},
                {"..", false},        {"../", false},        {"/tmp/../", false},
                {"/tmp/x/..", false}, {"/tmp/pages/", true}, {"/tmp/..x/", true}};
    for (const auto& row : rows) EXPECT_EQ(row.may, LivePageDirMayBeEmptied(row.dir)) << row.dir;
    bool isPrivate = false;
    EXPECT_EQ("/tmp/p/", LivePageDir("/tmp/p", isPrivate));
    EXPECT_FALSE(isPrivate);
    const std::string made = LivePageDir("", isPrivate);
    ASSERT_TRUE(isPrivate);
    struct stat st {};
    ASSERT_EQ(0, stat(made.c_str(), &st));
    LivePageDirEmpty(made, true);
    EXPECT_NE(0, stat(made.c_str(), &st));
}

TEST_F(RtmpPlayerPagesTest, PageThenItsStepsAndAnnotationsInOrder) {
    Join(0, 1);
    const std::string dir = Player()->GetPageDir();
    EXPECT_EQ(0u, dir.find("/tmp/morvex-pages-")) << dir;  // no folder given: a private one
    ASSERT_TRUE(SendImage(12, 3, "<a1/>", 5));
    ASSERT_TRUE(
        m_fake.Send("[{\"kind\":\"notify\",\"name\":\"onAnnoData\",\"values\":"
                    "[\"<line/>\"]}]"));
    ASSERT_TRUE(WaitLine("OnAnnotation "));
    const std::string page = "OnPageFile 0 " + dir + "12_3.swf 640x480 " + dir + "12_3.swf.xml";
    ASSERT_EQ(page, m_sink.m_lines[Find("OnPageFile")]);
    EXPECT_LT(Find("OnPageFile"), Find("OnAnimationStep 5"));
    EXPECT_LT(Find("OnAnimationStep 5"), Find("OnAnnotation 0 <line/>"));
    EXPECT_EQ(std::string(1000, 's'), mxtest::ReadWholeFile(dir + "12_3.swf"));
    // The same page again: its annotation text appended to the same file, shown again.
    ASSERT_TRUE(SendImage(12, 3, "<a2/>", -1));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return Count("OnPageFile") == 2; }));
    EXPECT_EQ("<a1/><a2/>", mxtest::ReadWholeFile(dir + "12_3.swf.xml"));
    const std::string log = mxtest::ReadWholeFile(m_root + "/pages.log");
    const size_t at = log.find("/pddata/");
    ASSERT_NE(std::string::npos, at);
    EXPECT_EQ("/pddata/conf1/12_3.swf?uid=8", log.substr(at, log.find(' ', at) - at));
    EXPECT_EQ(1, Requests("12_3.swf"));  // fetched once, kept
    m_wrapper.reset();
    mxtest::PumpUntil([] { return false; }, 100);
    struct stat st {};
    EXPECT_NE(0, stat(dir.c_str(), &st)) << "the private folder goes with the player";
}

TEST_F(RtmpPlayerPagesTest, InMemoryPagesAsBytesLatePagesAsFilesThenTheClear) {
    Join(1, 0);
    const std::string dir = Player()->GetPageDir();
    // Fetched ahead: handed over as bytes when due.
    ASSERT_TRUE(
        m_fake.Send("[{\"kind\":\"invoke\",\"name\":\"onEms\",\"tid\":0,\"values\":[null,42,"
                    "\"<ems type=\\\"fetchPage\\\" docId=\\\"12\\\" pageId=\\\"4\\\"/>\"]}]"));
    ASSERT_TRUE(mxtest::PumpUntil([&] {
        const CDocPage* p = Player()->FindPage("12_4.png");
        return p && p->IsInFile();
    }));
    ASSERT_TRUE(SendImage(12, 4, "", -1));
    ASSERT_TRUE(WaitLine("OnPageData "));
    EXPECT_EQ("OnPageData 0 777 640x480", m_sink.m_lines[Find("OnPageData")]);
    // Due while still downloading: once, as a file, when it arrives; the clear waits for it.
    LiveTimes().m_pageFetchDelayMs = 300;
    ASSERT_TRUE(SendImage(12, 5, "", -1));
    ASSERT_TRUE(m_fake.Send("[{\"kind\":\"notify\",\"name\":\"onDocumentClear\",\"values\":[]}]"));
    ASSERT_TRUE(WaitLine("OnDocumentSwitch 0 "));
    const int late = Find("OnPageFile 0 " + dir + "12_5.png 640x480 " + dir + "12_5.png.xml");
    ASSERT_GE(late, 0) << ::testing::PrintToString(m_sink.m_lines);
    EXPECT_LT(late, Find("OnDocumentSwitch 0 "));
    mxtest::PumpUntil([] { return false; }, 200);
    EXPECT_EQ(1, Count("OnPageFile"));
    EXPECT_EQ(1, Count("OnPageData"));
    EXPECT_EQ(1, Count("OnDocumentSwitch"));
}

TEST_F(RtmpPlayerPagesTest, MissingPageRetriedThreeTimesThenFailed) {
    Join(0, 0);
    ASSERT_TRUE(
        m_fake.Send("[{\"kind\":\"invoke\",\"name\":\"onEms\",\"tid\":0,\"values\":[null,42,"
                    "\"<ems type=\\\"fetchPage\\\" docId=\\\"99\\\" pageId=\\\"1\\\"/>\"]}]"));
    ASSERT_TRUE(mxtest::PumpUntil([&] {
        const CDocPage* p = Player()->FindPage("99_1.png");
        return p && p->IsFailed();
    }));
    mxtest::PumpUntil([] { return false; }, 150);
    EXPECT_EQ(4, Requests("99_1.png"));  // the first request and three retries
    // An annotation with no page to show is dropped.
    ASSERT_TRUE(
        m_fake.Send("[{\"kind\":\"notify\",\"name\":\"onAnnoData\",\"values\":"
                    "[\"<x/>\"]}]"));
    mxtest::PumpUntil([] { return false; }, 150);
    EXPECT_EQ(-1, Find("OnAnnotation"));
    EXPECT_EQ(-1, Find("OnPage"));
}

// Five pages announced before the host saw any: the oldest is dropped unshown and four stay.
// While the oldest kept one is on show, newer ones pile up behind it instead (the host lags).
TEST_F(RtmpPlayerPagesTest, PagesBeyondThreeAheadAreTrimmedUnlessTheOldestIsOnShow) {
    for (int p = 1; p <= 7; ++p)
        WriteFile(m_root + "/conf1/20_" + std::to_string(p) + ".png", std::string(100 + p, 'x'));
    Join(0, 0);
    const std::string dir = Player()->GetPageDir();
    for (uint32_t p = 1; p <= 5; ++p) Player()->OnImageData(640, 480, 20, p, 0, "");
    EXPECT_EQ(4u, Player()->GetShowedCount());
    // One page step by hand: 20_2, first in the list, goes on show (waiting for its bytes).
    Player()->PushPages();
    Player()->OnImageData(640, 480, 20, 6, 0, "");
    Player()->OnImageData(640, 480, 20, 7, 0, "");
    EXPECT_EQ(6u, Player()->GetShowedCount());
    const std::string last = "OnPageFile 0 " + dir + "20_7.png 640x480 " + dir + "20_7.png.xml";
    ASSERT_TRUE(WaitLine(last));
    // A page still downloading when a newer one is due is passed over; the rest in order.
    std::vector<int> shown;
    for (const std::string& l : m_sink.m_lines)
        if (l.rfind("OnPageFile", 0) == 0)
            shown.push_back(l[13 + dir.size() + 3] - '0');
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << ::testing::PrintToString(shown);
    EXPECT_EQ(shown.end(), std::adjacent_find(shown.begin(), shown.end()));
    EXPECT_LE(2, *std::min_element(shown.begin(), shown.end())) << "20_1 was trimmed";
    EXPECT_EQ(last, m_sink.m_lines.back());
}

// A page folder the player cannot write into (a file stands where a folder should be): the page
// fails after its download and is fetched again while due, never shown.
TEST_F(RtmpPlayerPagesTest, UnwritablePageFolderNeverShowsThePage) {
    WriteFile(m_root + "/plain", "a file");
    Join(0, 0, m_root + "/plain/pages");
    EXPECT_EQ(m_root + "/plain/pages/", Player()->GetPageDir());
    ASSERT_TRUE(SendImage(12, 4, "", -1));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return Requests("12_4.png") >= 2; }));
    const CDocPage* page = Player()->FindPage("12_4.png");
    ASSERT_NE(nullptr, page);
    EXPECT_FALSE(page->IsInFile());
    EXPECT_EQ(-1, Find("OnPage"));
    EXPECT_EQ("a file", mxtest::ReadWholeFile(m_root + "/plain"));
}

// A page due while its download is under way (document 77 is served at 2 kB/s): the download
// is kept, not started over, and the page comes late as a file when it ends.
TEST_F(RtmpPlayerPagesTest, PageDueWhileDownloadingIsFetchedOnce) {
    WriteFile(m_root + "/conf1/77_1.png", std::string(3000, 'z'));
    LiveTimes().m_pageFetchDelayMs = 0;  // the download starts before the first page step
    Join(0, 0);
    const std::string dir = Player()->GetPageDir();
    ASSERT_TRUE(SendImage(77, 1, "", -1));
    ASSERT_TRUE(WaitLine("OnPageFile"));
    EXPECT_EQ("OnPageFile 0 " + dir + "77_1.png 640x480 " + dir + "77_1.png.xml",
              m_sink.m_lines[Find("OnPageFile")]);
    EXPECT_EQ(std::string(3000, 'z'), mxtest::ReadWholeFile(dir + "77_1.png"));
    EXPECT_EQ(1, Requests("77_1.png"));
}

// In memory: a late page read back for its hand-over and not taken as bytes is released after
// its time (seam); due again, it is read back from its file and handed over as bytes.
TEST_F(RtmpPlayerPagesTest, ReleasedPageIsReadBackWhenDueAgain) {
    LiveTimes().m_pageReleaseMs = 600;     // well after the late hand-over reads it back
    LiveTimes().m_pageFetchDelayMs = 100;  // due before it is there: shown late, as a file
    Join(1, 0);
    ASSERT_TRUE(SendImage(12, 5, "", -1));
    ASSERT_TRUE(WaitLine("OnPageFile"));
    const CDocPage* page = Player()->FindPage("12_5.png");
    ASSERT_NE(nullptr, page);
    ASSERT_TRUE(
        mxtest::PumpUntil([&] { return page->GetStatus() == CDocPage::PAGE_IN_FILE; }, 3000));
    ASSERT_TRUE(SendImage(12, 5, "", -1));
    ASSERT_TRUE(WaitLine("OnPageData"));
    EXPECT_EQ("OnPageData 0 555 640x480", m_sink.m_lines[Find("OnPageData")]);
    EXPECT_EQ(CDocPage::PAGE_IN_MEMORY, page->GetStatus());
    EXPECT_EQ(1, Requests("12_5.png"));
}
