// The catalogue's SQLite file "vod.sqlite" in the Documents folder with its table VODTABLE, and
// the statements over it. Every value from a record or a caller is a bound parameter. Main loop
// thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/catalogue/downitem.h"
#include "morvex/export.h"

struct sqlite3;
struct sqlite3_stmt;

class MX_EXPORT VodDataBase {
public:
    static constexpr const char* kFileName = "vod.sqlite";
    static const char* const kCreateTable;

    // The process's catalogue in AppDirs' Documents (the old file moved from Caches once).
    static VodDataBase* shareMyDdataBase();

    // A catalogue over the two folders' files (the process's one uses AppDirs').
    VodDataBase(const std::string& documents, const std::string& caches);
    ~VodDataBase();
    VodDataBase(const VodDataBase&) = delete;
    VodDataBase& operator=(const VodDataBase&) = delete;

    bool isOpen() const { return m_db != nullptr; }
    // Whether the file could be read at the last listing (the search* queries): false when it
    // is not open or is no catalogue (cut short, corrupt), so that an empty list is not taken
    // for an empty catalogue.
    bool isReadable() const { return m_db != nullptr && m_readable; }
    const std::string& path() const { return m_path; }

    bool execSql(const std::string& sql);
    bool insertVodItem(const downItem& item);
    bool updataVodItem(const downItem& item);
    bool updataVodState(const std::string& downloadId, int state);
    bool updataVodDownLoadSize(const std::string& downloadId, const std::string& downedSize);
    bool updateAllItemState(int from, int to);
    bool deleteVod(const std::string& downloadId);
    bool deleteAllItems();
    std::optional<downItem> searchVodItem(const std::string& downloadId);
    std::vector<downItem> searchAllFiles();
    std::vector<downItem> searchUnDownloadItems();
    std::vector<downItem> searchAllNeedDownloadItems();
    std::vector<downItem> searchNeedDownloadItems();
    std::vector<downItem> searchUnNeedDownloadItems();
    std::vector<downItem> searchFinishedItems();
    // One read-only query; anything else (a change, a second statement) gives an empty list.
    std::vector<downItem> duceWithSql(const std::string& sql);

private:
    enum Stmt { kLookup, kInsert, kUpdate, kState, kSize, kDelete, kSelectId, kStmtCount };

    void moveFromCaches(const std::string& documents, const std::string& caches);
    void open(const std::string& path);
    void migrate(const char* probe, const char* alter, const char* exists);
    sqlite3_stmt* statement(Stmt which);
    bool runBound(sqlite3_stmt* st);
    std::vector<downItem> query(const char* sql);
    bool fail();

    sqlite3* m_db = nullptr;
    std::string m_path;
    bool m_readable = true;
    sqlite3_stmt* m_stmts[kStmtCount] = {};
};
