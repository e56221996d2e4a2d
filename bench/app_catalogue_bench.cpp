// The catalogue with 10,000 rows: one-by-one inserts (each looking its id up first, no index on
// the id), lookups by id, the need-download query and the whole scan, beside the same statements
// run through the bare SQLite C API on a file of its own in the same folder. Files live in
// /dev/shm on both sides, so that the per-statement commit's sync does not drown the work.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "app/catalogue/voddatabase.h"
#include "app/kit/loop/runloop.h"

namespace {

// Both sides share this count, and LookupIds draws its ids modulo it, so with the ids running from
// rec-0 to rec-9999 each lookup hits a stored row.
constexpr int kRows = 10000;
constexpr int kLookups = 1000;

std::string TempFolder() {
    // A writable array, because mkdtemp replaces the X characters in place and returns a pointer
    // to this same buffer. The return copies it into a string before the array goes out of scope.
    char pattern[] = "/dev/shm/mxbench-catalogue-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "/tmp";
}

void RemoveFolder(const std::string& dir) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", dir.c_str());
}

// Depends on i alone, so both databases hold the same rows. The state repeats every 5 rows and
// downFlag every 2, so the pair repeats every 10: rows 1, 5, 7 and 9 of each ten match the
// need-download query, row 3 has state 3 and drops out, which leaves 4,000 of 10,000.
downItem Row(int i) {
    downItem d;
    d.strDownloadID = "rec-" + std::to_string(i);
    d.state = i % 5;
    d.downFlag = i % 2;
    d.strURL = "https://cdn.example/vod/" + d.strDownloadID + "/record.xml";
    d.name = "Subject " + std::to_string(i);
    d.tid = std::to_string(100000 + i);
    d.fileSize = "123456789";
    d.downLoadedSize = std::to_string(i % 100);
    d.llSiteID = 12345;
    d.llUserID = 1000000000LL + i;
    d.strUserName = "viewer";
    d.strAlbAddress = "http://alb.example";
    d.mDomain = "site.example";
    d.starttime = "2026-12-31 10:00:00";
    d.endtime = "2026-12-31 11:00:00";
    d.sc = 2;
    // Starts at 2 to the power 32, so the value needs the 64-bit bind and read used for this
    // column.
    d.hostID = 4294967296LL + i;
    d.cdnList = R"([{"url":"http://cdn1.example"},{"url":"http://cdn2.example"}])";
    return d;
}

// ---- the bare C API doing the same statements

struct Bare {
    sqlite3* db = nullptr;
    sqlite3_stmt* look = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* byId = nullptr;

    explicit Bare(const std::string& file) {
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // The table must exist before the statements below are prepared, since SQLite checks table
        // and column names while it compiles them.
        sqlite3_exec(db, VodDataBase::kCreateTable, nullptr, nullptr, nullptr);
        // LIMIT 1 stops at the first match, but a new id matches nothing and the search walks
        // every row present. Filling 10,000 rows this way visits 0 + 1 + ... + 9,999 = 49,995,000
        // rows.
        sqlite3_prepare_v2(db, "SELECT ID FROM VODTABLE WHERE downloadid=? LIMIT 1", -1, &look,
                           nullptr);
        sqlite3_prepare_v2(
            db,
            "INSERT INTO VODTABLE (downloadid,donwloadurl,state,vodname,downloadpath,filesize,"
            "downsize,llSiteID,llUserID,strUserName,strAlbAddress,sertype,domain,downFlag,"
            "starttime,endtime,sc,hostid,cdnlist) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
            -1, &insert, nullptr);
        // SELECT * makes row() depend on the column order of the table, so a change to that order
        // must be carried into row() as well.
        sqlite3_prepare_v2(db, "SELECT * FROM VODTABLE WHERE downloadid=?", -1, &byId, nullptr);
    }
    ~Bare() {
        // The statements go before the connection: sqlite3_close refuses with SQLITE_BUSY while
        // one of them is still open.
        sqlite3_finalize(look);
        sqlite3_finalize(insert);
        sqlite3_finalize(byId);
        sqlite3_close(db);
    }

    // SQLITE_STATIC makes SQLite keep the pointer without copying the bytes, so the string must
    // live unchanged until the statement has been stepped. A temporary may not be passed here.
    static void text(sqlite3_stmt* st, int i, const std::string& s) {
        sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    }

    void add(const downItem& d) {
        text(look, 1, d.strDownloadID);
        const int found = sqlite3_step(look);
        // The result is saved first, then the statement is reset on both paths. Without the reset
        // the read would stay open during the insert, and the next bind on this statement would be
        // refused.
        sqlite3_reset(look);
        if (found == SQLITE_ROW)
            return;
        // Named locals keep these digits alive until the insert is stepped. Both ids are stored as
        // text, and row() turns them back with strtoll.
        const std::string site = std::to_string(d.llSiteID), user = std::to_string(d.llUserID);
        text(insert, 1, d.strDownloadID);
        // strURL, name and cdnList are dereferenced here and below, so a record must have all
        // three set, as Row does.
        text(insert, 2, *d.strURL);
        sqlite3_bind_int(insert, 3, d.state);
        text(insert, 4, *d.name);
        // The fifth parameter is the downloadpath column, yet it carries tid. row() reads column 5
        // back into tid, so the two must change together.
        text(insert, 5, d.tid);
        text(insert, 6, d.fileSize);
        text(insert, 7, d.downLoadedSize);
        text(insert, 8, site);
        text(insert, 9, user);
        text(insert, 10, d.strUserName);
        text(insert, 11, d.strAlbAddress);
        sqlite3_bind_int(insert, 12, d.nServiceType);
        text(insert, 13, d.mDomain);
        sqlite3_bind_int(insert, 14, d.downFlag);
        text(insert, 15, d.starttime);
        text(insert, 16, d.endtime);
        sqlite3_bind_int64(insert, 17, d.sc);
        sqlite3_bind_int64(insert, 18, d.hostID);
        text(insert, 19, *d.cdnList);
        sqlite3_step(insert);
        // Reset makes the statement ready for the next record but leaves the old bindings in
        // place. They point at strings that may be gone by then, which is why add binds all 19
        // parameters again before each step.
        sqlite3_reset(insert);
    }

    // The text is fetched before its byte count, because the fetch may convert the value and
    // change its length. An SQL NULL becomes an empty string.
    static std::string col(sqlite3_stmt* st, int i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        return t ? std::string(reinterpret_cast<const char*>(t),
                               static_cast<size_t>(sqlite3_column_bytes(st, i)))
                 : std::string();
    }

    // The same copy into a record that the catalogue makes.
    static downItem row(sqlite3_stmt* st) {
        downItem d;
        // Column 0 is the row's ID and is skipped, so every index here equals the parameter number
        // used in add.
        d.strDownloadID = col(st, 1);
        d.strURL = col(st, 2);
        d.state = sqlite3_column_int(st, 3);
        d.name = col(st, 4);
        d.tid = col(st, 5);
        d.fileSize = col(st, 6);
        d.downLoadedSize = col(st, 7);
        d.llSiteID = strtoll(col(st, 8).c_str(), nullptr, 10);
        d.llUserID = strtoll(col(st, 9).c_str(), nullptr, 10);
        d.strUserName = col(st, 10);
        d.strAlbAddress = col(st, 11);
        d.nServiceType = sqlite3_column_int(st, 12);
        d.mDomain = col(st, 13);
        d.downFlag = sqlite3_column_int(st, 14);
        d.starttime = col(st, 15);
        d.endtime = col(st, 16);
        d.sc = sqlite3_column_int64(st, 17);
        d.hostID = sqlite3_column_int64(st, 18);
        d.cdnList = col(st, 19);
        return d;
    }

    // The statement is compiled on each call, so that cost is part of the measured time. If
    // preparing fails, st stays null, the first step returns an error and the result is empty.
    std::vector<downItem> query(const char* sql) {
        std::vector<downItem> rows;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) rows.push_back(row(st));
        sqlite3_finalize(st);
        return rows;
    }

    // There is no early exit after a match: the scan runs to the end of the table, and with
    // duplicate ids the last row would win. When nothing matches, out keeps its former contents.
    bool find(const std::string& id, downItem& out) {
        text(byId, 1, id);
        bool found = false;
        while (sqlite3_step(byId) == SQLITE_ROW) {
            out = row(byId);
            found = true;
        }
        sqlite3_reset(byId);
        return found;
    }
};

// ---- one filled file per side, kept for the read benchmarks

struct Filled {
    // Must stay the first member, since members are built in order of declaration and the two
    // databases below take their paths from it.
    std::string dir = TempFolder();
    VodDataBase catalogue{dir + "/catalogue", dir};
    Bare bare{dir + "/bare.sqlite"};
    Filled() {
        for (int i = 0; i < kRows; ++i) {
            catalogue.insertVodItem(Row(i));
            bare.add(Row(i));
        }
    }
    ~Filled() { RemoveFolder(dir); }
};

// The first caller pays for filling both files, before its timed loop starts. The later read
// benchmarks get the same object and leave its rows unchanged.
Filled& Shared() {
    mx::RunLoop::main();
    static Filled* f = new Filled();
    return *f;
}

std::vector<std::string> LookupIds() {
    // The fixed seed gives both sides the same ids in the same order. An id may come up more than
    // once.
    std::mt19937 rng(7);
    std::vector<std::string> ids;
    for (int i = 0; i < kLookups; ++i) ids.push_back("rec-" + std::to_string(rng() % kRows));
    return ids;
}

void BM_Insert10k_Catalogue(benchmark::State& state) {
    mx::RunLoop::main();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = TempFolder();
        {
            // Opening the database happens while the clock is stopped. The inner block closes it
            // again before its folder is removed, also off the clock.
            VodDataBase db(dir, dir + "/none");
            state.ResumeTiming();
            for (int i = 0; i < kRows; ++i) db.insertVodItem(Row(i));
            state.PauseTiming();
        }
        RemoveFolder(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Insert10k_BareSqlite(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = TempFolder();
        {
            Bare db(dir + "/vod.sqlite");
            state.ResumeTiming();
            // Building the record with Row is timed here and on the catalogue side alike, so it
            // weighs equally on both.
            for (int i = 0; i < kRows; ++i) db.add(Row(i));
            state.PauseTiming();
        }
        RemoveFolder(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SearchVodItem_Catalogue(benchmark::State& state) {
    Filled& f = Shared();
    const auto ids = LookupIds();
    for (auto _ : state)
        for (const auto& id : ids) benchmark::DoNotOptimize(f.catalogue.searchVodItem(id));
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_SearchVodItem_BareSqlite(benchmark::State& state) {
    Filled& f = Shared();
    const auto ids = LookupIds();
    downItem d;
    for (auto _ : state)
        for (const auto& id : ids) benchmark::DoNotOptimize(f.bare.find(id, d));
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_SearchNeedDownloadItems_Catalogue(benchmark::State& state) {
    Filled& f = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(f.catalogue.searchNeedDownloadItems());
}

void BM_SearchNeedDownloadItems_BareSqlite(benchmark::State& state) {
    Filled& f = Shared();
    // Returns 4,000 of the 10,000 rows, each copied into a full record.
    for (auto _ : state)
        benchmark::DoNotOptimize(
            f.bare.query("SELECT * FROM VODTABLE WHERE state in(0,1,2,4) and downFlag=1"));
}

void BM_SearchAllFiles_Catalogue(benchmark::State& state) {
    Filled& f = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(f.catalogue.searchAllFiles());
}

void BM_SearchAllFiles_BareSqlite(benchmark::State& state) {
    Filled& f = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(f.bare.query("SELECT * FROM VODTABLE "));
}

}  // namespace

// One iteration is already 10,000 inserts, so the figure is a single sample and not an average.
BENCHMARK(BM_Insert10k_Catalogue)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Insert10k_BareSqlite)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SearchVodItem_Catalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchVodItem_BareSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNeedDownloadItems_Catalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNeedDownloadItems_BareSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAllFiles_Catalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAllFiles_BareSqlite)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
