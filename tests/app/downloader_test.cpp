#include <dirent.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/offlineplayinstance.h"
#include "app/appsupport.h"
#include "app/catalogue/voddatabase.h"
#include "app/catalogue/vodmanage.h"
#include "app/download/voddownloader.h"
#include "app/engine/vodevnmanage.h"
#include "app/fakedownload.h"
#include "app/kit/app.h"
#include "app/kit/loop/runloop.h"
#include "app/kit/net/httpclient.h"
#include "app/kit/store/appdirs.h"
#include "app/kit/store/files.h"
#include "app/kit/store/userdefaults.h"
#include "app/player/vodplayer.h"
#include "support/httppeers.h"
#include "support/recordings.h"

namespace {

using apptest::FakeDownloadService;

struct Recorder : VodDownLoadDelegate {
    std::vector<std::string> events;
    std::function<void(const std::string&, int)> onPosition;
    std::optional<downItem> added;

    void onAddItemResult(int result, const std::optional<downItem>& item) override {
        events.push_back("add:" + std::to_string(result) + (item ? ":" + item->strDownloadID : ""));
        added = item;
    }
    void onDLStart(const std::string& id) override { events.push_back("start:" + id); }
    void onDLPosition(const std::string& id, int percent) override {
        events.push_back("pos:" + id + ":" + std::to_string(percent));
        if (onPosition)
            onPosition(id, percent);
    }
    void onDLFinish(const std::string& id) override { events.push_back("finish:" + id); }
    void onDLError(const std::string& id, int status) override {
        events.push_back("error:" + id + ":" + std::to_string(status));
    }
    void onDLStop(const std::string& id) override { events.push_back("stop:" + id); }

    bool has(const std::string& e) const {
        return std::find(events.begin(), events.end(), e) != events.end();
    }
};

downItem Row(const std::string& id, int state = 0) {
    downItem d;
    d.strDownloadID = id;
    d.state = state;
    d.downFlag = 1;
    d.strURL = "http://127.0.0.1:1/" + id + "/record.xml";
    d.mDomain = "site.example:8443";
    d.sc = 2;
    d.llSiteID = 5;
    d.llUserID = 6;
    d.strUserName = "alice";
    d.strAlbAddress = "http://alb.example";
    return d;
}

int State(const std::string& id) {
    auto row = VodDataBase::shareMyDdataBase()->searchVodItem(id);
    return row ? row->state : -1;
}

class DownloaderTest : public testing::Test {
protected:
    void SetUp() override {
        VodDownLoader::setServiceMaker(FakeDownloadService::Maker());
        FakeDownloadService::script() = {0, 5, 50, 100};
        FakeDownloadService::refuseWith() = 0;
        FakeDownloadService::made().clear();
        FakeDownloadService::destroyedInsideReport() = 0;
        ASSERT_TRUE(VodManage::shareManage()->deleteAllItem());
        loader = VodDownLoader::initWithDelegate(&rec);
    }
    void TearDown() override {
        loader.reset();
        FakeDownloadService::Destroy();
    }

    bool RunUntil(const std::string& event, uint32_t ms = 3000) {
        return mx::RunLoop::main().runUntil([&] { return rec.has(event); }, ms);
    }

    Recorder rec;
    std::unique_ptr<VodDownLoader> loader;
};

TEST_F(DownloaderTest, ProgressThenFinishWithTheServiceDestroyedInItsReport) {
    VodDataBase::shareMyDdataBase()->insertVodItem(Row("d1"));
    int stateAtFive = -1;
    std::string sizeAtFive;
    rec.onPosition = [&](const std::string& id, int percent) {
        if (percent == 5) {
            stateAtFive = State(id);
            sizeAtFive = VodDataBase::shareMyDdataBase()->searchVodItem(id)->downLoadedSize;
        }
    };
    loader->start(std::string("d1"), false);
    EXPECT_TRUE(loader->isDownloading());
    ASSERT_TRUE(RunUntil("finish:d1"));
    EXPECT_EQ((std::vector<std::string>{"pos:d1:0", "start:d1", "pos:d1:5", "pos:d1:50",
                                        "pos:d1:100", "finish:d1"}),
              rec.events);
    EXPECT_EQ(1, stateAtFive);
    EXPECT_EQ("5", sizeAtFive);
    EXPECT_EQ(3, State("d1"));
    EXPECT_EQ(1, FakeDownloadService::destroyedInsideReport());
    EXPECT_EQ(nullptr, FakeDownloadService::current());
    EXPECT_FALSE(loader->isDownloading());
    const std::string dir = *loader->vodDownloadPath("d1");
    EXPECT_EQ(mx::AppDirs::documents() + "/MorvexVodDownloads/d1", dir);
    EXPECT_TRUE(mx::pathExists(dir + "/record.xml"));
    EXPECT_TRUE(mx::pathExists(dir + "/1.flv"));

    // Finished: stop and termination change nothing.
    loader->stop("d1");
    mx::App::willTerminate();
    EXPECT_EQ(3, State("d1"));
    EXPECT_FALSE(rec.has("stop:d1"));
}

TEST_F(DownloaderTest, FailureMarksFourAndGivesTheServiceBack) {
    FakeDownloadService::script() = {5, 255};
    VodDataBase::shareMyDdataBase()->insertVodItem(Row("f1"));
    loader->download(Row("f1"), false);
    ASSERT_TRUE(RunUntil("error:f1:0"));
    EXPECT_EQ((std::vector<std::string>{"start:f1", "pos:f1:5", "error:f1:0"}), rec.events);
    EXPECT_EQ(4, State("f1"));
    EXPECT_EQ(1, FakeDownloadService::destroyedInsideReport());
    EXPECT_FALSE(loader->isDownloading());
    // The next download gets a service again.
    FakeDownloadService::script() = {100};
    loader->download(Row("f2"), false);
    EXPECT_TRUE(RunUntil("finish:f2"));
}

TEST_F(DownloaderTest, StartsStopsAndTermination) {
    auto* db = VodDataBase::shareMyDdataBase();
    for (const char* id : {"a", "b", "other"}) db->insertVodItem(Row(id, 1));
    FakeDownloadService::script() = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

    // Chat API URL of the record's domain and sc, or none; the record's values to the engine.
    loader->download(Row("a"), true);
    ASSERT_EQ(1u, FakeDownloadService::made().size());
    EXPECT_EQ("https://site.example:8443/clientapi/apichannel?sc=2",
              FakeDownloadService::made()[0].chatApiUrl);
    EXPECT_EQ(5, FakeDownloadService::made()[0].siteId);
    EXPECT_EQ("alice", FakeDownloadService::made()[0].userName);
    EXPECT_EQ(mx::AppDirs::documents() + "/MorvexVodDownloads/a/record.xml",
              FakeDownloadService::current()->m_save);

    // A held service starts nothing and reports nothing.
    loader->download(Row("b"), false);
    EXPECT_EQ(1u, FakeDownloadService::made().size());
    EXPECT_TRUE(rec.events.empty() || rec.events.back().rfind("pos:a", 0) == 0);

    // Termination right after the start marks that id stopped and no other row.
    mx::App::willTerminate();
    EXPECT_EQ(2, State("a"));
    EXPECT_EQ(1, State("b"));
    EXPECT_EQ(1, State("other"));

    // stop: of another id stops the running one too.
    db->updataVodState("a", 1);
    loader->stop("b");
    EXPECT_EQ(2, State("a"));
    EXPECT_EQ(2, State("b"));
    EXPECT_TRUE(rec.has("stop:b"));
    EXPECT_EQ(nullptr, FakeDownloadService::current());
    EXPECT_FALSE(loader->isDownloading());
    loader->stop("a");  // no service: nothing
    EXPECT_FALSE(rec.has("stop:a"));

    loader->download(Row("c"), false);
    EXPECT_EQ("", FakeDownloadService::made().back().chatApiUrl);
    // delete: of the running id stops it first, then removes folder and row.
    db->insertVodItem(Row("c"));
    EXPECT_TRUE(loader->deleteItem("c"));
    EXPECT_TRUE(rec.has("stop:c"));
    EXPECT_EQ(nullptr, FakeDownloadService::current());
    EXPECT_FALSE(mx::pathExists(mx::AppDirs::documents() + "/MorvexVodDownloads/c"));
    EXPECT_EQ(-1, State("c"));
    // delete: without a folder still deletes the row.
    EXPECT_TRUE(loader->deleteItem("other"));
    EXPECT_EQ(-1, State("other"));
}

TEST_F(DownloaderTest, RefusedStartsReport13AndRecover) {
    FakeDownloadService::refuseWith() = 10015;
    loader->download(Row("r1"), false);
    EXPECT_EQ((std::vector<std::string>{"add:13"}), rec.events);
    EXPECT_EQ(nullptr, FakeDownloadService::current());
    EXPECT_FALSE(loader->isDownloading());
    mx::App::willTerminate();
    EXPECT_EQ(-1, State("r1"));

    // Ids that name no folder never reach the service.
    for (const std::string& id :
         {std::string(""), std::string(".."), std::string("a/b"), std::string("..\0x", 4)}) {
        loader->download(Row(id), false);
        EXPECT_EQ(1u, FakeDownloadService::made().size());
        EXPECT_FALSE(loader->vodDownloadPath(id));
    }
    EXPECT_EQ(5u, rec.events.size());

    FakeDownloadService::refuseWith() = 0;
    FakeDownloadService::script() = {100};
    loader->download(Row("r1"), false);
    EXPECT_TRUE(RunUntil("finish:r1"));
}

TEST_F(DownloaderTest, AutomaticDownloadSetting) {
    mx::UserDefaults::standard().remove("autodownload");
    EXPECT_TRUE(loader->isAutoDownloading());
    loader->setAutoDownloading(false);
    EXPECT_TRUE(mx::UserDefaults::standard().boolForKey("autodownload"));
    EXPECT_FALSE(loader->isAutoDownloading());
    loader->setAutoDownloading(true);
    EXPECT_TRUE(loader->isAutoDownloading());
    loader->setVodTimeFlag(true);
    EXPECT_TRUE(VodGlobaleConfig::sharedInstance()->vodTimeFlag);
    loader->setVodTimeFlag(false);
}

mx::Json JsonReply(const std::string& body) {
    mx::Json r = mx::Json::object();
    r.set("body", body);
    return r;
}

TEST_F(DownloaderTest, AddItemVariantsReachTheirLoginForms) {
    apptest::FakeSite site;
    ASSERT_TRUE(site.running());
    mx::HttpClient::shared().setCaFile(apptest::CertDir() + "/ca.pem");
    mx::Json routes = mx::Json::object();
    routes.set("/training/site/accessVodInfo",
               JsonReply(R"({"result":1,"ipad":1,"vodId":"fromAccess","subject":"Sub"})"));
    routes.set("/training/site/loginVodEnhanced",
               JsonReply(R"({"result":1,"userId":8,"siteId":"9","tid":"t","connectSvr":"alb",)"
                         R"("xmlUrl":"https://x/record.xml","hostId":3,"cdnList":[]})"));
    routes.set("/noipad/site/accessVodInfo", JsonReply(R"({"result":1,"ipad":0})"));
    site.setRoutes(routes);
    const std::string domain = site.hostPort();
    auto paths = [&](size_t from) {
        std::string s;
        auto all = site.requests();
        for (size_t i = from; i < all.size(); ++i)
            s += all[i].get("path").text().value_or("") + " ";
        return s;
    };
    auto wait = [&] {
        mx::RunLoop::main().runUntil([&] { return !rec.events.empty(); }, 5000);
        std::string e = rec.events.empty() ? "" : rec.events.back();
        rec.events.clear();
        return e;
    };
    const std::string access = "/training/site/accessVodInfo /training/site/loginVodEnhanced ";
    const std::string direct = "/training/site/loginVodEnhanced ";

    VodParam p;
    p.domain = domain;
    p.serviceType = "training";
    p.vodID = "param-id";
    p.nickName = "nick";
    p.downFlag = 1;
    size_t n = site.requests().size();
    loader->addItem(p);
    EXPECT_EQ("add:1:param-id", wait());
    EXPECT_EQ(direct, paths(n));
    auto row = VodDataBase::shareMyDdataBase()->searchVodItem("param-id");
    ASSERT_TRUE(row);
    EXPECT_EQ("https://x/record.xml", row->strURL);
    EXPECT_EQ(domain, row->mDomain);
    EXPECT_EQ(1, row->downFlag);
    EXPECT_EQ(9, row->llSiteID);
    EXPECT_EQ(8, row->llUserID);
    EXPECT_EQ("http://alb", row->strAlbAddress);
    EXPECT_EQ(0, row->hostID);  // direct
    EXPECT_EQ("0", row->fileSize);
    ASSERT_TRUE(rec.added);
    EXPECT_EQ(row->strURL, rec.added->strURL);
    EXPECT_EQ(row->tid, rec.added->tid);

    p.vodID.reset();
    n = site.requests().size();
    loader->addItem(p);
    EXPECT_EQ("add:1:fromAccess", wait());
    EXPECT_EQ(access, paths(n));
    EXPECT_EQ(3, VodDataBase::shareMyDdataBase()->searchVodItem("fromAccess")->hostID);

    n = site.requests().size();
    loader->addItem(domain, std::string("1"), std::string("l"), std::string("nick2"),
                    std::string("v"), std::string("p"), 0, std::string("training"), false, false,
                    std::nullopt, 0);
    EXPECT_EQ("add:1:fromAccess", wait());
    EXPECT_EQ(access, paths(n));
    EXPECT_NE(std::string::npos,
              site.requests().back().get("query").text()->find("nickName=nick2"));

    n = site.requests().size();
    loader->addItem(domain, std::string("1"), std::string("l"), std::string("v"), std::string("p"),
                    std::string("given-id"), 0, std::string("training"), false, std::nullopt, 0);
    EXPECT_EQ("add:1:given-id", wait());
    EXPECT_EQ(direct, paths(n));

    n = site.requests().size();
    loader->addItem(domain, std::string("1"), std::string("l"), std::string("v"), std::string("p"),
                    0, std::string("training"), false, std::nullopt, 0);
    EXPECT_EQ("add:1:fromAccess", wait());
    EXPECT_EQ(access, paths(n));

    // 18 stores nothing.
    const size_t rows = VodDataBase::shareMyDdataBase()->searchAllFiles().size();
    loader->addItem(domain, std::string("1"), std::string("l"), std::string("v"), std::string("p"),
                    0, std::string("noipad"), false, std::nullopt, 0);
    EXPECT_EQ("add:18", wait());
    EXPECT_EQ(rows, VodDataBase::shareMyDdataBase()->searchAllFiles().size());

    // A re-add resets the row: state 0, no progress.
    VodDataBase::shareMyDdataBase()->updataVodState("given-id", 3);
    VodDataBase::shareMyDdataBase()->updataVodDownLoadSize("given-id", "77");
    loader->addItem(domain, std::string("1"), std::string("l"), std::string("v"), std::string("p"),
                    std::string("given-id"), 0, std::string("training"), false, std::nullopt, 0);
    EXPECT_EQ("add:1:given-id", wait());
    row = VodDataBase::shareMyDdataBase()->searchVodItem("given-id");
    EXPECT_EQ(0, row->state);
    EXPECT_EQ("", row->downLoadedSize);

    // A downloader gone before its login ends gets nothing.
    {
        auto gone = VodDownLoader::initWithDelegate(&rec);
        gone->addItem(p);
    }
    mx::RunLoop::main().runFor(300);
    EXPECT_TRUE(rec.events.empty());
}

}  // namespace

namespace {

void ListFiles(const std::string& root, const std::string& rel, std::set<std::string>& out) {
    DIR* d = opendir((root + "/" + rel).c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = rel.empty() ? name : rel + "/" + name;
        if (mx::isRealDirectory(root + "/" + path))
            ListFiles(root, path, out);
        else
            out.insert(path);
    }
    closedir(d);
}

struct PlaySink : IOfflinePlayerSink {
    int init = -1;
    void OnInit(int r, bool, unsigned, const CDocumentPageInfo*, int, bool) override { init = r; }
    void OnAudio(unsigned, const unsigned char*, unsigned, unsigned short) override {}
    void OnVideo(unsigned, const unsigned char*, unsigned) override {}
    void OnVideoParam(unsigned, unsigned, unsigned, bool) override {}
    void OnPage(unsigned, const unsigned char*, unsigned, unsigned, unsigned) override {}
    void OnPage(unsigned, const unsigned char*, unsigned, unsigned, unsigned,
                const std::string&) override {}
    void OnAnimation(unsigned) override {}
    void OnAnnotaion(unsigned, const char*) override {}
    void OnChat(const char*) override {}
    void OnSeek(unsigned) override {}
    void OnBuffer(bool) override {}
    void OnStop() override {}
    void OnDocIndex(const CDocumentPageInfo*, int) override {}
    int OnGetAudioQueueLen() override { return 0; }
};

// The whole road through the engine's own download service: the login at the fake site names
// the record XML on nginx; the folder ends equal to the generated recording.
TEST(DownloaderEndToEnd, R1LoggedInDownloadedAndPlayable) {
    const std::string source = mxtest::RecordingDir("R1");
    ASSERT_FALSE(source.empty());
    mxtest::CNginx nginx;
    ASSERT_TRUE(nginx.Start(mxtest::HttpWebRoot(),
                            "    location /vod/ { alias " + mxtest::RecordingsDir() + "/; }\n"));
    apptest::FakeSite site;
    ASSERT_TRUE(site.running());
    mx::HttpClient::shared().setCaFile(apptest::CertDir() + "/ca.pem");
    mx::Json routes = mx::Json::object();
    routes.set("/training/site/loginVodEnhanced",
               JsonReply(R"({"result":1,"userId":8,"siteId":9,"xmlUrl":")" +
                         nginx.Url("/vod/R1/record.xml") + R"("})"));
    site.setRoutes(routes);
    ASSERT_TRUE(VodManage::shareManage()->deleteAllItem());
    VodDownLoader::setServiceMaker(VodDownLoader::engineServiceMaker());
    Recorder rec;
    auto loader = VodDownLoader::initWithDelegate(&rec);
    loader->addItem(site.hostPort(), std::string("1"), std::string("l"), std::string(""),
                    std::string(""), std::string("r1-id"), 1, std::string("training"), false,
                    std::nullopt, 0);
    ASSERT_TRUE(mx::RunLoop::main().runUntil([&] { return rec.has("add:1:r1-id"); }, 5000));
    loader->start(std::string("r1-id"), false);
    ASSERT_TRUE(mx::RunLoop::main().runUntil(
        [&] { return rec.has("finish:r1-id") || rec.has("error:r1-id:0"); }, 30000));
    EXPECT_TRUE(rec.has("finish:r1-id"));
    EXPECT_TRUE(rec.has("start:r1-id"));
    EXPECT_EQ(3, State("r1-id"));
    const std::string dir = *loader->vodDownloadPath("r1-id");
    std::set<std::string> want, got;
    ListFiles(source, "", want);
    want.erase("meta.json");  // the generator's own notes
    ListFiles(dir, "", got);
    EXPECT_EQ(want, got);
    for (const std::string& f : want)
        EXPECT_TRUE(mxtest::ReadFileText(source + "/" + f) == mxtest::ReadFileText(dir + "/" + f))
            << f;

    // Offline play of the folder through the engine.
    VodEvnManage::shareManage()->setVodEvn(downItem());
    IOfflinePlayer* player = CreateOfflinePlayer(0, 0, "", "", "");
    ASSERT_NE(nullptr, player);
    PlaySink sink;
    ASSERT_EQ(0u, player->Play(dir + "/record.xml", &sink, 1, "", "", 0, 0, ""));
    mx::RunLoop::main().runUntil([&] { return sink.init >= 0; }, 3000);
    EXPECT_EQ(0, sink.init);
    player->Stop();
    DestroyOfflinePlayer();

    // And through the player object, from the catalogue's record.
    struct Host : VodPlayDelegate {
        int init = -1, pages = 0;
        std::vector<VodDocInfo> docs;
        void onInit(int r, bool, uint32_t, const std::vector<VodDocInfo>& d) override {
            init = r;
            docs = d;
        }
        void onPage(uint32_t, uint32_t, uint32_t) override { ++pages; }
    } host;
    const std::optional<downItem> item = VodManage::shareManage()->findDownItem("r1-id");
    ASSERT_TRUE(item);
    mx::ViewController window({{0, 0}, {960, 480}});
    {
        VodPlayer vod;
        vod.initPlay(window, {{0, 0}, {320, 240}}, {{320, 0}, {640, 480}}, *item, &host);
        vod.OfflinePlay(false);
        EXPECT_TRUE(mx::RunLoop::main().runUntil([&] { return host.pages > 0; }, 5000));
        EXPECT_EQ(0, host.init);
        ASSERT_FALSE(host.docs.empty());
        EXPECT_EQ("Slides A", host.docs[0].docName);
        vod.stop();
    }
    VodEvnManage::shareManage()->clearEnv();
    loader.reset();
    ClearOfflinePlayEnv();
}

}  // namespace
