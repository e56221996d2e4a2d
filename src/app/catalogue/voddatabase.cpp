/*
 * Keeps the catalogue of recordings in one SQLite table. The constructor brings over an old file,
 * opens the database, creates the table and adds columns that an older table lacks, in that order.
 * Changes to single records bind their values to statements prepared once and kept, while listings
 * go through query, which also notes whether the file could be read. Rows are read by column
 * position, so the table, the insert and update texts, bindFields and readRow must agree on one
 * order. If opening fails, m_db stays null and later calls report failure or return nothing.
 */
#include "app/catalogue/voddatabase.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>

#include "app/kit/log.h"
#include "app/kit/loop/runloop.h"
#include "app/kit/store/appdirs.h"
#include "app/kit/store/files.h"
#include "app/kit/text/numbers.h"

// ID is column 0 and the fields follow as 1 to 19, the positions readRow expects from SELECT *. An
// existing table is left as it is, so a new column belongs at the end and also needs a migrate
// call. The spelling of the names must match the statements and the files already on disk.
const char* const VodDataBase::kCreateTable =
    "CREATE TABLE IF NOT EXISTS VODTABLE (ID INTEGER PRIMARY KEY AUTOINCREMENT,downloadid "
    "TEXT,donwloadurl TEXT, state INTEGER ,vodname TEXT,downloadpath TEXT, filesize TEXT,downsize "
    "TEXT,llSiteID TEXT , llUserID TEXT,strUserName TEXT,strAlbAddress TEXT,sertype "
    "INTEGER,domain TEXT,downFlag INTEGER,starttime TEXT,endtime TEXT, sc INTEGER, hostid "
    "INTEGER, cdnlist TEXT)";

namespace {

constexpr const char* kFailed = "数据库操作数据失败!";

// Indexed by Stmt, so the texts must stand in the order of that enum.
const char* const kStatements[] = {
    // kLookup: the row of an id; the last one read wins when several match
    "SELECT * FROM VODTABLE WHERE downloadid=?",
    // kInsert: columns 1-19
    "INSERT INTO VODTABLE (downloadid,donwloadurl,state,vodname,downloadpath,filesize,downsize,"
    "llSiteID,llUserID,strUserName,strAlbAddress,sertype,domain,downFlag,starttime,endtime,sc,"
    "hostid,cdnlist) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
    // kUpdate: columns 2-19 of an id's rows
    "UPDATE VODTABLE SET donwloadurl=?,state=?,vodname=?,downloadpath=?,filesize=?,downsize=?,"
    "llSiteID=?,llUserID=?,strUserName=?,strAlbAddress=?,sertype=?,domain=?,downFlag=?,"
    "starttime=?,endtime=?,sc=?,hostid=?,cdnlist=? WHERE downloadid=?",
    "UPDATE VODTABLE SET state=? WHERE downloadid=?",
    "UPDATE VODTABLE SET downsize=? WHERE downloadid=?",
    "DELETE FROM VODTABLE WHERE downloadid=?",
    // kSelectId: whether an id is catalogued
    "SELECT ID FROM VODTABLE WHERE downloadid=? LIMIT 1",
};
// Guards the count only; two texts in the wrong order would still compile.
static_assert(sizeof(kStatements) / sizeof(kStatements[0]) == 7, "one text per statement");

// SQLITE_STATIC makes SQLite keep the pointer without copying, so the string must live until the
// statement has run and its bindings are cleared.
void bindText(sqlite3_stmt* st, int index, const std::string& text) {
    sqlite3_bind_text(st, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

std::string columnText(sqlite3_stmt* st, int col) {
    const unsigned char* text = sqlite3_column_text(st, col);
    // A NULL column reads as empty text. The bytes are copied because SQLite's pointer is lost at
    // the next step or reset.
    if (!text)
        return std::string();
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(st, col)));
}

// Out-of-range numbers stop at the limits instead of wrapping: 5000000000 reads as 2147483647.
int32_t columnInt(sqlite3_stmt* st, int col) {
    return static_cast<int32_t>(
        std::clamp<sqlite3_int64>(sqlite3_column_int64(st, col), INT32_MIN, INT32_MAX));
}

// Columns 1-19 by position, as far as the statement has them.
downItem readRow(sqlite3_stmt* st) {
    downItem item;
    const int count = sqlite3_column_count(st);
    // Starts at 1 to skip ID. A query given to duceWithSql may return fewer columns, and the
    // fields it lacks keep their defaults; with a single column nothing is read at all.
    for (int col = 1; col < count && col <= 19; ++col) {
        switch (col) {
            case 1:
                item.strDownloadID = columnText(st, col);
                break;
            case 2:
                item.strURL = columnText(st, col);
                break;
            case 3:
                item.state = columnInt(st, col);
                break;
            case 4:
                item.name = columnText(st, col);
                break;
            case 5:
                item.tid = columnText(st, col);
                break;
            case 6:
                item.fileSize = columnText(st, col);
                break;
            case 7:
                item.downLoadedSize = columnText(st, col);
                break;
            case 8:
                // The two ids are TEXT columns, unlike sc and hostid, so they are converted here
                // and in bindFields.
                item.llSiteID = mx::toInt64(columnText(st, col));
                break;
            case 9:
                item.llUserID = mx::toInt64(columnText(st, col));
                break;
            case 10:
                item.strUserName = columnText(st, col);
                break;
            case 11:
                item.strAlbAddress = columnText(st, col);
                break;
            case 12:
                item.nServiceType = columnInt(st, col);
                break;
            case 13:
                item.mDomain = columnText(st, col);
                break;
            case 14:
                item.downFlag = columnInt(st, col);
                break;
            case 15:
                item.starttime = columnText(st, col);
                break;
            case 16:
                item.endtime = columnText(st, col);
                break;
            case 17:
                item.sc = sqlite3_column_int64(st, col);
                break;
            case 18:
                item.hostID = sqlite3_column_int64(st, col);
                break;
            case 19:
                item.cdnList = columnText(st, col);
                break;
        }
    }
    return item;
}

// Columns 2-19 from index `first` on, in the table's order.
void bindFields(sqlite3_stmt* st, int first, const downItem& item, std::string& site,
                std::string& user, const std::string& empty) {
    // Written into the caller's strings because the statement runs after this function returns,
    // when locals would be gone.
    site = std::to_string(item.llSiteID);
    user = std::to_string(item.llUserID);
    int i = first;
    // An absent value is saved as empty text, not NULL. `empty` comes from the caller for the same
    // lifetime reason; a temporary would not last until the step.
    bindText(st, i++, item.strURL ? *item.strURL : empty);
    sqlite3_bind_int(st, i++, item.state);
    bindText(st, i++, item.name ? *item.name : empty);
    bindText(st, i++, item.tid);
    bindText(st, i++, item.fileSize);
    bindText(st, i++, item.downLoadedSize);
    bindText(st, i++, site);
    bindText(st, i++, user);
    bindText(st, i++, item.strUserName);
    bindText(st, i++, item.strAlbAddress);
    sqlite3_bind_int(st, i++, item.nServiceType);
    bindText(st, i++, item.mDomain);
    sqlite3_bind_int(st, i++, item.downFlag);
    bindText(st, i++, item.starttime);
    bindText(st, i++, item.endtime);
    sqlite3_bind_int64(st, i++, item.sc);
    sqlite3_bind_int64(st, i++, item.hostID);
    bindText(st, i++, item.cdnList ? *item.cdnList : empty);
}

}  // namespace

VodDataBase* VodDataBase::shareMyDdataBase() {
    // Never deleted, so the destructor does not run at exit. The first call belongs on the main
    // loop thread too, since the constructor uses execSql.
    static VodDataBase* db = new VodDataBase(mx::AppDirs::documents(), mx::AppDirs::caches());
    return db;
}

VodDataBase::VodDataBase(const std::string& documents, const std::string& caches) {
    // Must precede open, which would otherwise create a new database at the path the old file is
    // copied to.
    moveFromCaches(documents, caches);
    open(documents + "/" + kFileName);
    if (!m_db)
        return;
    execSql(kCreateTable);
    // The order of these three fixes the positions: on a table lacking them they are appended as
    // columns 17, 18 and 19, as in kCreateTable.
    migrate("select sc from VODTABLE", "ALTER TABLE VODTABLE ADD COLUMN sc INTEGER DEFAULT 0",
            "已存在sc字段");
    migrate("select hostid from VODTABLE",
            "ALTER TABLE VODTABLE ADD COLUMN hostid INTEGER DEFAULT 0", "已存在hostid字段");
    migrate("select cdnlist from VODTABLE",
            "ALTER TABLE VODTABLE ADD COLUMN cdnlist TEXT DEFAULT ''", "已存在cdnlist字段");
}

VodDataBase::~VodDataBase() {
    // Statements are finalized first because sqlite3_close refuses a connection that still has
    // some. Slots never used are null, which finalize accepts.
    for (sqlite3_stmt*& st : m_stmts) {
        sqlite3_finalize(st);
        st = nullptr;
    }
    if (m_db)
        sqlite3_close(m_db);
}

void VodDataBase::moveFromCaches(const std::string& documents, const std::string& caches) {
    const std::string from = caches + "/" + kFileName;
    if (!mx::pathExists(from) || mx::isRealDirectory(from))
        return;
    mx::makeFolders(documents);
    // The old file is deleted only after the copy succeeded, so after a failed copy it is still
    // there for the next start to try again.
    if (!mx::copyFileExclusive(from, documents + "/" + kFileName)) {
        MXA_WARNING("拷贝历史数据库失败");
        return;
    }
    if (unlink(from.c_str()) != 0)
        MXA_WARNING("删除历史数据库失败");
}

void VodDataBase::open(const std::string& path) {
    m_path = path;
    // SQLite can create the file but not the folder it lies in.
    mx::makeFolders(mx::parentFolder(path));
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // A handle that failed to open is closed and forgotten: nothing touches it later.
        sqlite3_close(m_db);
        m_db = nullptr;
        MXA_ERROR("数据库打开失败");
        return;
    }
    // No query may attach another file.
    sqlite3_limit(m_db, SQLITE_LIMIT_ATTACHED, 0);
}

void VodDataBase::migrate(const char* probe, const char* alter, const char* exists) {
    sqlite3_stmt* st = nullptr;
    // The probe is only compiled, never run: naming a column the table lacks makes the preparation
    // fail, and that failure leads to the ALTER. A table just made by kCreateTable has the columns
    // and takes the other path.
    if (sqlite3_prepare_v2(m_db, probe, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        execSql(alter);
        return;
    }
    sqlite3_finalize(st);
    MXA_INFO(exists);
}

bool VodDataBase::fail() {
    MXA_ERROR(kFailed);
    return false;
}

// sqlite3_exec runs each statement in the text, and with no callback any rows are dropped.
bool VodDataBase::execSql(const std::string& sql) {
    MXA_ASSERT_MAIN_RETURN(false);
    if (!m_db)
        return fail();
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail();
    return true;
}

sqlite3_stmt* VodDataBase::statement(Stmt which) {
    if (!m_db)
        return nullptr;
    // A reference to the slot, so the statement is prepared at first use and then reused. After a
    // failed preparation the slot is null again and the next call retries. Whoever steps the
    // statement must reset it before it can be bound again.
    sqlite3_stmt*& st = m_stmts[which];
    if (!st && sqlite3_prepare_v3(m_db, kStatements[which], -1, SQLITE_PREPARE_PERSISTENT, &st,
                                  nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        st = nullptr;
    }
    return st;
}

bool VodDataBase::runBound(sqlite3_stmt* st) {
    // The outcome is kept before the reset, and the bindings are cleared because they point at the
    // caller's strings. An update or delete that matches no row also ends in SQLITE_DONE and so
    // counts as success.
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return rc == SQLITE_DONE ? true : fail();
}

bool VodDataBase::insertVodItem(const downItem& item) {
    MXA_ASSERT_MAIN_RETURN(false);
    // The table has no unique constraint on downloadid, so this lookup is what prevents a second
    // row for an id.
    sqlite3_stmt* look = statement(kSelectId);
    if (!look)
        return fail();
    bindText(look, 1, item.strDownloadID);
    const int rc = sqlite3_step(look);
    sqlite3_reset(look);
    sqlite3_clear_bindings(look);
    // A known id is overwritten with the new record, and the answer is true whatever the update
    // reports.
    if (rc == SQLITE_ROW)
        return updataVodItem(item), true;
    // After an error it is unknown whether the id exists, and inserting could duplicate it.
    if (rc != SQLITE_DONE)
        return fail();
    sqlite3_stmt* st = statement(kInsert);
    if (!st)
        return fail();
    // Declared here so that they outlive runBound, as the bindings refer to them.
    std::string site, user;
    const std::string empty;
    bindText(st, 1, item.strDownloadID);
    bindFields(st, 2, item, site, user, empty);
    return runBound(st);
}

bool VodDataBase::updataVodItem(const downItem& item) {
    MXA_ASSERT_MAIN_RETURN(false);
    sqlite3_stmt* st = statement(kUpdate);
    if (!st)
        return fail();
    std::string site, user;
    const std::string empty;
    bindFields(st, 1, item, site, user, empty);
    // bindFields fills 1 to 18 when it starts at 1, which leaves 19 for the id in the WHERE
    // clause.
    bindText(st, 19, item.strDownloadID);
    return runBound(st);
}

bool VodDataBase::updataVodState(const std::string& downloadId, int state) {
    MXA_ASSERT_MAIN_RETURN(false);
    sqlite3_stmt* st = statement(kState);
    if (!st)
        return fail();
    sqlite3_bind_int(st, 1, state);
    bindText(st, 2, downloadId);
    return runBound(st);
}

bool VodDataBase::updataVodDownLoadSize(const std::string& downloadId,
                                        const std::string& downedSize) {
    MXA_ASSERT_MAIN_RETURN(false);
    sqlite3_stmt* st = statement(kSize);
    if (!st)
        return fail();
    bindText(st, 1, downedSize);
    bindText(st, 2, downloadId);
    return runBound(st);
}

bool VodDataBase::updateAllItemState(int from, int to) {
    char sql[96];
    // The new state comes first in the text: from 1 to 2 gives "state=2 WHERE state=1". Even with
    // two ints of 11 characters the text stays well below 96 bytes.
    snprintf(sql, sizeof(sql), "UPDATE  VODTABLE SET  state=%d WHERE state=%d", to, from);
    return execSql(sql);
}

bool VodDataBase::deleteVod(const std::string& downloadId) {
    MXA_ASSERT_MAIN_RETURN(false);
    sqlite3_stmt* st = statement(kDelete);
    if (!st)
        return fail();
    bindText(st, 1, downloadId);
    return runBound(st);
}

bool VodDataBase::deleteAllItems() {
    return execSql("DELETE FROM VODTABLE");
}

std::optional<downItem> VodDataBase::searchVodItem(const std::string& downloadId) {
    MXA_ASSERT_MAIN_RETURN(std::nullopt);
    sqlite3_stmt* st = statement(kLookup);
    if (!st)
        return std::nullopt;
    bindText(st, 1, downloadId);
    // Stays empty both when no row matches and when reading fails at once; the two are not told
    // apart.
    std::optional<downItem> found;
    while (sqlite3_step(st) == SQLITE_ROW) found = readRow(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return found;
}

std::vector<downItem> VodDataBase::query(const char* sql) {
    MXA_ASSERT_MAIN_RETURN({});
    std::vector<downItem> rows;
    // Cleared first, so that each early return leaves the catalogue marked unreadable; only a
    // listing read to its end sets it again.
    m_readable = false;
    if (!m_db)
        return rows;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK || !st) {
        sqlite3_finalize(st);
        MXA_ERROR("VodDataBase: the catalogue cannot be read: " << sqlite3_errmsg(m_db));
        return rows;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) rows.push_back(readRow(st));
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
        // A page cut short or corrupt part-way: what was read is not the catalogue.
        MXA_ERROR("VodDataBase: the catalogue cannot be read: " << sqlite3_errmsg(m_db));
        // Without this a caller could take the rows read so far for the full list.
        rows.clear();
        return rows;
    }
    m_readable = true;
    return rows;
}

std::vector<downItem> VodDataBase::searchAllFiles() {
    return query("SELECT * FROM VODTABLE ");
}
std::vector<downItem> VodDataBase::searchUnDownloadItems() {
    // Below 3 are new, downloading and stopped, and 4 is failed, so of the named states only
    // finished is left out.
    return query("SELECT * FROM VODTABLE WHERE state < 3 OR state = 4 ");
}
std::vector<downItem> VodDataBase::searchAllNeedDownloadItems() {
    return query("SELECT * FROM VODTABLE WHERE downFlag=1");
}
std::vector<downItem> VodDataBase::searchNeedDownloadItems() {
    // The same four states, narrowed to records whose downFlag is 1.
    return query("SELECT * FROM VODTABLE WHERE state in(0,1,2,4) and downFlag=1");
}
std::vector<downItem> VodDataBase::searchUnNeedDownloadItems() {
    return query("SELECT * FROM VODTABLE WHERE  downFlag=0");
}
std::vector<downItem> VodDataBase::searchFinishedItems() {
    return query("SELECT * FROM VODTABLE WHERE  state=3");
}

// Runs a caller's query on its own, leaving m_readable untouched. An error part-way ends the loop,
// and the rows read so far are returned.
std::vector<downItem> VodDataBase::duceWithSql(const std::string& sql) {
    MXA_ASSERT_MAIN_RETURN({});
    std::vector<downItem> rows;
    if (!m_db)
        return rows;
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &st, &tail) !=
            SQLITE_OK ||
        !st) {
        sqlite3_finalize(st);
        return rows;
    }
    // Exactly one statement, and one that changes nothing.
    const char* end = sql.c_str() + sql.size();
    bool single = true;
    // tail is where SQLite stopped after the first statement. Only blanks and semicolons may
    // follow: "SELECT * FROM VODTABLE; " passes, while a DELETE after the semicolon has the whole
    // text refused.
    for (const char* p = tail; p && p < end; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != ';')
            single = false;
    if (!single || !sqlite3_stmt_readonly(st)) {
        sqlite3_finalize(st);
        MXA_ERROR("duceWithSql: only one read-only query is run");
        return rows;
    }
    while (sqlite3_step(st) == SQLITE_ROW) rows.push_back(readRow(st));
    sqlite3_finalize(st);
    return rows;
}
