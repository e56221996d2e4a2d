/*
 * Runs the download catalogue at two levels: VodDataBase on vod.sqlite files in a temporary
 * folder, and VodManage on the catalogue that the whole process shares. The fixture's tests open a
 * database in an inner scope, let it close, then inspect, move or damage the file from outside
 * before opening it again. Where a constructor has no result to check, the captured log shows
 * which path it took. The VodManage tests see each other's rows and folders, so each starts by
 * emptying the catalogue.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/appsupport.h"
#include "app/catalogue/voddatabase.h"
#include "app/catalogue/vodmanage.h"
#include "app/kit/store/appdirs.h"
#include "app/kit/store/files.h"
#include "support/fixtures.h"
#include "support/logcapture.h"
#include "support/recordings.h"

namespace {

// The values differ from field to field, so a column stored or read in the wrong place breaks the
// round-trip comparison. llUserID and hostID do not fit in 32 bits: 4294967296 is 2^32 and would
// come back as 0 if it were cut to an int.
downItem Item(const std::string& id, int state = 0, int downFlag = 1) {
    downItem d;
    d.strDownloadID = id;
    d.state = state;
    d.downFlag = downFlag;
    d.strURL = "https://cdn.example/" + id + "/record.xml";
    d.name = "subject " + id;
    d.tid = "tid-" + id;
    d.fileSize = "1234";
    d.downLoadedSize = "5";
    d.llSiteID = 7;
    d.llUserID = -9000000000LL;
    d.strUserName = "alice";
    d.strAlbAddress = "http://alb.example";
    d.mDomain = "site.example";
    d.starttime = "2026-12-31 10:00:00";
    d.endtime = "2026-12-31 11:00:00";
    d.sc = 2;
    d.hostID = 4294967296LL;
    d.cdnList = R"([{"url":"http://c1"}])";
    return d;
}

// The shell sees the command between double quotes, so it may contain single quotes, as SQL texts
// do, but no double quote, dollar sign or backtick.
std::string Sqlite(const std::string& file, const std::string& command) {
    return mxtest::ShellOutput("sqlite3 '" + file + "' \"" + command + "\"");
}

// Each test gets its own pair of folders. VodDataBase takes the folder it works in first and the
// one searched for a left-over file second; tests swap these arguments to plant a file in Caches.
class CatalogueFiles : public testing::Test {
protected:
    void SetUp() override {
        dir = mxtest::TempDir("catalogue");
        docs = dir + "/Documents";
        caches = dir + "/Caches";
        ::mkdir(docs.c_str(), 0755);
        ::mkdir(caches.c_str(), 0755);
    }
    // The databases are locals of the test body, so they are closed by the time the folder is
    // removed.
    void TearDown() override { mxtest::RunShell("rm -rf '" + dir + "'"); }
    std::string dir, docs, caches;
};

TEST_F(CatalogueFiles, FreshFileHoldsExactlyTheCreateStatement) {
    { VodDataBase db(docs, caches); }
    // SQLite keeps the statement as given, less its IF NOT EXISTS.
    std::string create = VodDataBase::kCreateTable;
    // The 14 characters include the trailing space. If the statement lost this phrase, find would
    // give npos and replace would throw, failing the test.
    create.replace(create.find("IF NOT EXISTS "), 14, "");
    // SQLite adds the sqlite_sequence table by itself for an AUTOINCREMENT key, so it belongs in
    // the expected schema.
    EXPECT_EQ(create + ";\n" + "CREATE TABLE sqlite_sequence(name,seq);\n",
              Sqlite(docs + "/vod.sqlite", ".schema"));
    // 17 columns of the old table plus sc, hostid and cdnlist.
    EXPECT_EQ("20\n",
              Sqlite(docs + "/vod.sqlite", "SELECT count(*) FROM pragma_table_info('VODTABLE')"));
}

TEST_F(CatalogueFiles, OldFileGainsTheLastThreeColumnsThenLogsThatTheyExist) {
    const std::string file = docs + "/vod.sqlite";
    // The 17-column table of earlier releases, with one row.
    Sqlite(file,
           "CREATE TABLE VODTABLE (ID INTEGER PRIMARY KEY AUTOINCREMENT,downloadid TEXT,"
           "donwloadurl TEXT, state INTEGER ,vodname TEXT,downloadpath TEXT, filesize TEXT,"
           "downsize TEXT,llSiteID TEXT , llUserID TEXT,strUserName TEXT,strAlbAddress TEXT,"
           "sertype INTEGER,domain TEXT,downFlag INTEGER,starttime TEXT,endtime TEXT);"
           "INSERT INTO VODTABLE (downloadid,state,llSiteID,downFlag) VALUES ('old',3,'12',1);");
    // The first opening has to add the columns without losing the row. llSiteID is a TEXT column
    // here, so '12' must be converted to the number 12, and the added columns must read as 0 or
    // empty text for a row that never had them. A failing ASSERT inside the lambda leaves only the
    // lambda; the log checks below still run.
    std::string log = mxtest::Logged([&] {
        VodDataBase db(docs, caches);
        auto old = db.searchVodItem("old");
        ASSERT_TRUE(old);
        EXPECT_EQ(3, old->state);
        EXPECT_EQ(12, old->llSiteID);
        EXPECT_EQ(0, old->sc);
        EXPECT_EQ(0, old->hostID);
        EXPECT_EQ("", old->cdnList);
    });
    EXPECT_EQ(std::string::npos, log.find("已存在sc字段"));
    // On the second opening the columns are present, so each of the three additions must report
    // that its column exists. The texts are compared byte for byte with the log.
    log = mxtest::Logged([&] { VodDataBase db(docs, caches); });
    for (const char* line : {"已存在sc字段", "已存在hostid字段", "已存在cdnlist字段"})
        EXPECT_NE(std::string::npos, log.find(line)) << line;
}

TEST_F(CatalogueFiles, FileLeftInCachesMovesUnlessDocumentsHasOne) {
    { VodDataBase db(caches, dir); }  // a catalogue file in Caches
    {
        // The second folder is dir, which holds no vod.sqlite. With caches there, the file planted
        // above would be moved over before the insert.
        VodDataBase db(docs, dir);
        db.insertVodItem(Item("cached"));
    }
    // rename replaces the empty file in Caches, leaving Documents without a catalogue and Caches
    // with one that has a recognisable row.
    std::rename((docs + "/vod.sqlite").c_str(), (caches + "/vod.sqlite").c_str());
    {
        VodDataBase db(docs, caches);
        EXPECT_TRUE(db.searchVodItem("cached"));
    }
    // The file was moved and not copied, so the next opening has nothing left to bring over.
    EXPECT_FALSE(mx::pathExists(caches + "/vod.sqlite"));

    // Documents has one now: the Caches file stays and is not used.
    { VodDataBase db(caches, dir); }
    // The new file in Caches is empty, so finding the row proves that the one in Documents was
    // kept and used.
    const std::string log = mxtest::Logged([&] {
        VodDataBase db(docs, caches);
        EXPECT_TRUE(db.searchVodItem("cached"));
    });
    EXPECT_NE(std::string::npos, log.find("拷贝历史数据库失败"));
    EXPECT_TRUE(mx::pathExists(caches + "/vod.sqlite"));
}

TEST_F(CatalogueFiles, FileThatCannotOpenFailsEveryOperation) {
    ::mkdir((docs + "/vod.sqlite").c_str(), 0755);  // a folder in the file's place
    // SQLite cannot open a folder as a database. The object still gets constructed, so its
    // operations have to answer false, no record or an empty list without a working connection
    // behind them.
    const std::string log = mxtest::Logged([&] {
        VodDataBase db(docs, caches);
        EXPECT_FALSE(db.isOpen());
        EXPECT_FALSE(db.insertVodItem(Item("a")));
        EXPECT_FALSE(db.searchVodItem("a"));
        EXPECT_TRUE(db.searchAllFiles().empty());
        EXPECT_FALSE(db.deleteAllItems());
    });
    EXPECT_NE(std::string::npos, log.find("数据库打开失败"));
}

// A file that is no catalogue, or one cut short, says so instead of listing nothing.
TEST_F(CatalogueFiles, UnreadableFileIsReportedNotListedEmpty) {
    const std::string file = docs + "/vod.sqlite";
    {
        VodDataBase db(docs, caches);
        EXPECT_TRUE(db.searchAllFiles().empty());
        EXPECT_TRUE(db.isReadable());  // empty, but read
        // One transaction around the 300 inserts spares a separate commit to disk for each row.
        ASSERT_TRUE(db.execSql("BEGIN"));
        for (int i = 0; i < 300; ++i) ASSERT_TRUE(db.insertVodItem(Item("id" + std::to_string(i))));
        ASSERT_TRUE(db.execSql("COMMIT"));
    }
    // Read only after the scope above has closed the database, so that the committed rows are in
    // the file.
    const std::string whole = mxtest::ReadFileText(file);
    // The damaged copies need a file of several pages. The last case also subtracts 4096 from an
    // unsigned size, which would wrap round for a shorter file.
    ASSERT_GT(whole.size(), 8192u);
    // The damage reaches different depths: half the file, SQLite's 100-byte header alone, no
    // header at all, and an intact first 4096 bytes followed by ruined ones. In the last case the
    // start looks valid and the trouble appears only when rows are fetched.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut short", whole.substr(0, whole.size() / 2)},
        {"header only", whole.substr(0, 100)},
        {"garbage", std::string(4096, 'x')},
        {"pages overwritten", whole.substr(0, 4096) + std::string(whole.size() - 4096, '\xA5')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream is destroyed at the end of the statement, so the bytes are flushed
        // and the file closed before the database opens it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        const std::string log = mxtest::Logged([&] {
            VodDataBase db(docs, caches);
            // An empty list is also what an empty catalogue gives; isReadable is what tells the
            // two apart, so both are checked after the same search.
            EXPECT_TRUE(db.searchAllFiles().empty());
            EXPECT_FALSE(db.isReadable());
        });
        EXPECT_NE(std::string::npos, log.find("the catalogue cannot be read"));
    }
}

TEST_F(CatalogueFiles, RecordsRoundTripAndTheQueriesSelectByStateAndFlag) {
    VodDataBase db(docs, caches);
    // Values that would break a statement built from text.
    downItem quoted = Item("it's \"q\"; DROP TABLE VODTABLE;--");
    downItem absent;
    absent.strDownloadID = "absent";
    // 6442450944 needs 33 bits, so it catches a 32-bit bind or read.
    absent.hostID = 2147483648LL * 3;
    EXPECT_TRUE(db.insertVodItem(quoted));
    EXPECT_TRUE(db.insertVodItem(absent));
    auto back = db.searchVodItem(quoted.strDownloadID);
    ASSERT_TRUE(back);
    EXPECT_EQ(quoted, *back);
    auto empty = db.searchVodItem("absent");
    ASSERT_TRUE(empty);
    EXPECT_EQ("", empty->starttime);
    EXPECT_EQ("", empty->endtime);
    EXPECT_EQ("", empty->strURL);  // absent is stored as empty text
    EXPECT_EQ(2147483648LL * 3, empty->hostID);

    // A second insert of one id resets its row.
    downItem again = Item(quoted.strDownloadID, 4, 0);
    again.name = "second";
    EXPECT_TRUE(db.insertVodItem(again));
    // Two rows and not three: the second insert of the quoted id took over the existing row, and
    // the row of the other id is untouched.
    EXPECT_EQ(2u, db.searchAllFiles().size());
    EXPECT_EQ("second", db.searchVodItem(quoted.strDownloadID)->name);
    EXPECT_TRUE(db.updataVodDownLoadSize(quoted.strDownloadID, "77"));
    EXPECT_EQ("77", db.searchVodItem(quoted.strDownloadID)->downLoadedSize);
    EXPECT_TRUE(db.deleteVod(quoted.strDownloadID));
    EXPECT_FALSE(db.searchVodItem(quoted.strDownloadID));
    EXPECT_TRUE(db.deleteAllItems());

    // One row per (state, flag).
    for (int state = 0; state <= 4; ++state)
        for (int flag = 0; flag <= 1; ++flag)
            db.insertVodItem(Item(std::to_string(state) + "/" + std::to_string(flag), state, flag));
    // The rows are joined in the order the query returned them, so the expected texts below check
    // order as well as selection. The loop above inserts by state, then by flag.
    auto ids = [](const std::vector<downItem>& rows) {
        std::string s;
        for (const auto& r : rows) s += r.strDownloadID + " ";
        return s;
    };
    // State 3 counts as finished and 0, 1, 2 and 4 as unfinished. The queries differ in two
    // choices: whether state 3 is left out and whether the flag must be 1. So 3/1 is missing from
    // searchNeedDownloadItems but present in searchAllNeedDownloadItems.
    EXPECT_EQ("0/0 0/1 1/0 1/1 2/0 2/1 4/0 4/1 ", ids(db.searchUnDownloadItems()));
    EXPECT_EQ("0/1 1/1 2/1 4/1 ", ids(db.searchNeedDownloadItems()));
    EXPECT_EQ("0/1 1/1 2/1 3/1 4/1 ", ids(db.searchAllNeedDownloadItems()));
    EXPECT_EQ("0/0 1/0 2/0 3/0 4/0 ", ids(db.searchUnNeedDownloadItems()));
    EXPECT_EQ("3/0 3/1 ", ids(db.searchFinishedItems()));
    // The arguments are the old state, then the new one. The rows 1/0 and 1/1 join the state 2
    // rows and still come first, as their place in the table does not change.
    EXPECT_TRUE(db.updateAllItemState(1, 2));
    EXPECT_EQ("", ids(db.duceWithSql("SELECT * FROM VODTABLE WHERE state=1")));
    EXPECT_EQ("1/0 1/1 2/0 2/1 ", ids(db.duceWithSql("SELECT * FROM VODTABLE WHERE state=2")));
    EXPECT_TRUE(db.updataVodState("0/0", 3));
    EXPECT_EQ(3, db.searchVodItem("0/0")->state);
}

TEST_F(CatalogueFiles, DuceWithSqlRunsOneReadOnlyQueryOnly) {
    VodDataBase db(docs, caches);
    db.insertVodItem(Item("a"));
    db.insertVodItem(Item("b"));
    // The second text starts with a valid SELECT, so looking at the first statement alone would
    // let the DELETE through. An empty result does not prove that nothing ran, which is why the
    // rows are counted after the loop, and once more from outside for the UPDATE.
    for (const char* sql : {"DELETE FROM VODTABLE", "SELECT 1; DELETE FROM VODTABLE",
                            "UPDATE VODTABLE SET state=9", "ATTACH '/tmp/x.db' AS x", "nonsense"}) {
        SCOPED_TRACE(sql);
        EXPECT_TRUE(db.duceWithSql(sql).empty());
    }
    EXPECT_EQ(2u, db.searchAllFiles().size());
    EXPECT_EQ("0\n", Sqlite(docs + "/vod.sqlite", "SELECT count(*) FROM VODTABLE WHERE state=9"));
    // Rows are read by position up to the query's columns.
    auto narrow = db.duceWithSql("SELECT ID, downloadid, donwloadurl FROM VODTABLE;");
    ASSERT_EQ(2u, narrow.size());
    EXPECT_EQ("a", narrow[0].strDownloadID);
    EXPECT_EQ(Item("a").strURL, narrow[0].strURL);
    // Item sets llSiteID to 7, but the query has just three columns and that field lies beyond
    // them, so it keeps its default of 0. The closing semicolon of the query does not count as a
    // second statement.
    EXPECT_EQ(0, narrow[0].llSiteID);
    // A row with a single column still makes one item, filled only as far as that column goes.
    EXPECT_EQ(1u, db.duceWithSql("SELECT 1").size());
}

// Through the process's catalogue in the test home's Documents.
TEST(VodManage, DeleteItemRemovesOnlyRealFoldersNamedByTheId) {
    VodManage* m = VodManage::shareManage();
    // The catalogue is shared with the other tests of the process, so rows left by them have to go
    // first.
    ASSERT_TRUE(m->deleteAllItem());
    const std::string docs = mx::AppDirs::documents();
    const std::string downloads = docs + "/MorvexVodDownloads";
    mx::makeFolders(downloads + "/keep");
    mx::makeFolders(docs + "/onLine/cache");
    mx::makeFolders(docs + "/victim");
    std::ofstream(docs + "/victim/file") << "x";
    // This folder lies outside Documents and is reachable only through the link made below; a
    // delete that followed the link would take the file in it.
    const std::string elsewhere = mxtest::TempDir("linked");
    std::ofstream(elsewhere + "/precious") << "x";
    ::symlink(elsewhere.c_str(), (downloads + "/link").c_str());

    // Each id is a path that must not be removed when appended to a folder: the folder itself, its
    // parent, a nested path, a name with a NUL that C functions would read as "..", names the
    // application uses in Documents, and a symbolic link. The explicit length 4 keeps the NUL and
    // the x in the string.
    const std::string ids[] = {
        "",       ".",          "..",  "a/b", std::string("..\0x", 4), "MorvexVodDownloads",
        "onLine", "vod.sqlite", "link"};
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        downItem d = Item(id);
        ASSERT_TRUE(VodDataBase::shareMyDdataBase()->insertVodItem(d));
        // The record goes and the call succeeds even when the id names no removable folder;
        // otherwise such a row could never be cleared from the list.
        EXPECT_TRUE(m->deleteItem(id));
        EXPECT_FALSE(m->findDownItem(id));
        // Checked after every id, so that the trace names the one that did the damage.
        EXPECT_TRUE(mx::isRealDirectory(downloads + "/keep"));
        EXPECT_TRUE(mx::isRealDirectory(docs + "/onLine/cache"));
        EXPECT_TRUE(mx::pathExists(docs + "/vod.sqlite"));
        EXPECT_TRUE(mx::pathExists(elsewhere + "/precious"));
    }
    EXPECT_TRUE(mx::pathExists(downloads + "/link"));  // a link is no folder of ours
    // A real folder named by the id goes, in both places.
    mx::makeFolders(downloads + "/victim/sub");
    VodDataBase::shareMyDdataBase()->insertVodItem(Item("victim"));
    EXPECT_TRUE(m->deleteItem("victim"));
    EXPECT_FALSE(mx::pathExists(downloads + "/victim"));
    EXPECT_FALSE(mx::pathExists(docs + "/victim"));
    // No id at all is answered with no record or false, not treated as an empty id that might
    // match a row.
    EXPECT_FALSE(m->findDownItem(std::nullopt));
    EXPECT_FALSE(m->updateItem(std::nullopt));
    mxtest::RunShell("rm -rf '" + elsewhere + "'");
}

TEST(VodManage, UnDownloadedListsDifferOnlyByTheFlag) {
    VodManage* m = VodManage::shareManage();
    ASSERT_TRUE(m->deleteAllItem());
    VodDataBase* db = VodDataBase::shareMyDdataBase();
    db->insertVodItem(Item("flag0", 1, 0));
    db->insertVodItem(Item("flag1", 1, 1));
    db->insertVodItem(Item("done", 3, 1));
    // flag0 and flag1 are both in state 1 and so unfinished; done is in state 3. Asking for the
    // flag as well leaves flag1 alone.
    EXPECT_EQ(2u, m->getListOfUnDownloadedItem().size());
    ASSERT_EQ(1u, m->searchNeedDownloadAndUnFinishedItems().size());
    EXPECT_EQ("flag1", m->searchNeedDownloadAndUnFinishedItems()[0].strDownloadID);
    EXPECT_EQ(3u, m->getListDownItem().size());
    EXPECT_TRUE(m->updateAllItemState(1, 2));
    EXPECT_EQ(2, m->findDownItem(std::string("flag0"))->state);
    // Only rows in the old state 1 change, so the finished one keeps its 3.
    EXPECT_EQ(3, m->findDownItem(std::string("done"))->state);
}

}  // namespace
