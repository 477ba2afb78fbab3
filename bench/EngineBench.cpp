// What an open result costs through the engine module: the first page at
// growing sizes, reaching the last record against plain SQLite stepping,
// and the memory an open result holds after going to its end and back.
#include "dbi.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const selectAll = "SELECT k, s, f, d FROM big";

struct SqliteCloser {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;

void check(bool ok, const std::string &what)
{
    if (!ok)
        throw std::runtime_error(what);
}

void exec(sqlite3 *db, const std::string &sql)
{
    char *error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    check(rc == SQLITE_OK, sql + ": " + message);
}

std::string dataRoot()
{
    const char *env = std::getenv("SQLT_BENCH_DATA");
    if (env && *env)
        return env;
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/sqltrainer-bench-data";
}

// The folder of a training database with rows rows, made once and kept.
std::string folderWithRows(int64_t rows)
{
    static std::map<int64_t, std::string> made;
    auto it = made.find(rows);
    if (it != made.end())
        return it->second;

    const std::string root = dataRoot();
    const std::string folder = root + "/rows-" + std::to_string(rows);
    const std::string file = folder + "/training.sqlite";
    if (access(file.c_str(), R_OK) != 0) {
        mkdir(root.c_str(), 0755);
        mkdir(folder.c_str(), 0755);
        // Built under another name, so an interrupted run leaves no half database behind.
        const std::string partial = file + ".partial";
        std::remove(partial.c_str());
        std::fprintf(stderr, "generating %lld rows in %s ...\n", static_cast<long long>(rows), file.c_str());
        sqlite3 *raw = nullptr;
        const int rc = sqlite3_open(partial.c_str(), &raw);
        SqlitePtr db(raw);
        check(rc == SQLITE_OK, "cannot create " + partial);
        exec(db.get(), "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;");
        exec(db.get(), "BEGIN;"
                       "CREATE TABLE big(k INTEGER PRIMARY KEY, s VARCHAR(40), f FLOAT, d DATE);"
                       "WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < "
                       + std::to_string(rows) + ")"
                       " INSERT INTO big SELECT k, printf('Customer %08d of the region %d', k, k % 97),"
                       " k * 1.25, date('2000-01-01', '+' || (k % 9000) || ' days') FROM c;"
                       "COMMIT;");
        // The engine opens in WAL mode; switch here so no benchmark pays for it.
        exec(db.get(), "PRAGMA journal_mode = WAL;");
        db.reset();
        check(std::rename(partial.c_str(), file.c_str()) == 0, "cannot rename " + partial);
    }
    made[rows] = folder;
    return folder;
}

void dbiCheck(DBIResult r, const char *what)
{
    if (r != DBIERR_NONE) {
        DBIErrInfo info;
        DbiGetErrorInfo(r, &info);
        throw std::runtime_error(std::string(what) + ": " + info.description
                                 + (info.entryCount ? std::string(" / ") + info.entries[0] : ""));
    }
}

// A started engine with one open database, closed on every path.
class Session {
public:
    explicit Session(const std::string &folder)
    {
        dbiCheck(DbiInitFn(DBIINTFVER, nullptr), "DbiInitFn");
        dbiCheck(DbiOpenDatabase(folder.c_str(), &m_db), "DbiOpenDatabase");
    }
    ~Session()
    {
        if (m_cursor)
            DbiCloseCursor(&m_cursor);
        if (m_stmt)
            DbiQFree(&m_stmt);
        DbiCloseDatabase(&m_db);
        DbiExit();
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    hDBICur open(const char *sql)
    {
        closeResult();
        dbiCheck(DbiQPrepare(m_db, sql, &m_stmt), "DbiQPrepare");
        dbiCheck(DbiQExec(m_stmt, &m_cursor), "DbiQExec");
        return m_cursor;
    }
    void closeResult()
    {
        if (m_cursor)
            DbiCloseCursor(&m_cursor);
        if (m_stmt)
            DbiQFree(&m_stmt);
    }

private:
    hDBIDb m_db = nullptr;
    hDBIStmt m_stmt = nullptr;
    hDBICur m_cursor = nullptr;
};

// Reads every field of the current record, as the grid does when it paints.
void touchRecord(hDBICur cursor)
{
    for (uint16_t f = 0; f < 4; ++f) {
        DBIValue v;
        DbiGetField(cursor, f, &v);
        benchmark::DoNotOptimize(v);
    }
}

int64_t lastRecord(hDBICur cursor)
{
    dbiCheck(DbiSetToEnd(cursor), "DbiSetToEnd");
    int64_t count = 0;
    int32_t atEnd = 0;
    dbiCheck(DbiGetRecordCount(cursor, &count, &atEnd), "DbiGetRecordCount");
    dbiCheck(DbiGetRecord(cursor, count - 1), "DbiGetRecord");
    touchRecord(cursor);
    return count;
}

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double plainSqliteToEnd(const std::string &folder, int64_t *rows)
{
    const auto start = std::chrono::steady_clock::now();
    sqlite3 *raw = nullptr;
    sqlite3_open_v2((folder + "/training.sqlite").c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    SqlitePtr db(raw);
    sqlite3_stmt *stmt = nullptr;
    check(sqlite3_prepare_v2(raw, selectAll, -1, &stmt, nullptr) == SQLITE_OK, "prepare");
    int64_t n = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        ++n;
    sqlite3_finalize(stmt);
    *rows = n;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// Open the database, prepare, execute and read the first 30 records.
void BM_FirstPage(benchmark::State &state)
{
    try {
        const std::string folder = folderWithRows(state.range(0));
        for (auto _ : state) {
            Session session(folder);
            hDBICur cursor = session.open(selectAll);
            for (int64_t rec = 0; rec < 30; ++rec) {
                dbiCheck(DbiGetRecord(cursor, rec), "DbiGetRecord");
                touchRecord(cursor);
            }
        }
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// The last record through the engine; the plain SQLite floor is timed in the
// same iterations and the ratio reported as a counter.
void BM_LastRecord(benchmark::State &state)
{
    try {
        const std::string folder = folderWithRows(state.range(0));
        double engineSeconds = 0, sqliteSeconds = 0, engineCpu = 0, sqliteCpu = 0;
        int64_t rows = 0;
        for (auto _ : state) {
            int64_t plainRows = 0;
            const double cpu0 = cpuSeconds();
            sqliteSeconds += plainSqliteToEnd(folder, &plainRows);
            const double cpu1 = cpuSeconds();
            sqliteCpu += cpu1 - cpu0;

            const auto start = std::chrono::steady_clock::now();
            {
                Session session(folder);
                rows = lastRecord(session.open(selectAll));
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            engineSeconds += seconds;
            engineCpu += cpuSeconds() - cpu1;
            state.SetIterationTime(seconds);
            check(rows == plainRows, "the engine and SQLite disagree on the row count");
        }
        state.counters["rows"] = static_cast<double>(rows);
        state.counters["sqlite_s"] = sqliteSeconds / static_cast<double>(state.iterations());
        state.counters["engine_s"] = engineSeconds / static_cast<double>(state.iterations());
        state.counters["ratio"] = engineSeconds / sqliteSeconds;
        // CPU time too: on a shared machine the wall-clock ratio is noisy.
        state.counters["cpu_ratio"] = engineCpu / sqliteCpu;
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// Resident memory an open result adds once it has been to its end and back.
void BM_ResultMemory(benchmark::State &state)
{
    try {
        const std::string folder = folderWithRows(state.range(0));
        long added = 0;
        for (auto _ : state) {
            Session session(folder);
            hDBICur warm = session.open(selectAll); // SQLite's page cache and our code paged in
            dbiCheck(DbiGetRecord(warm, 0), "DbiGetRecord");
            session.closeResult();

            const long before = residentBytes();
            hDBICur cursor = session.open(selectAll);
            lastRecord(cursor);
            dbiCheck(DbiGetRecord(cursor, 0), "DbiGetRecord");
            touchRecord(cursor);
            added = residentBytes() - before;
        }
        state.counters["added_MB"] = static_cast<double>(added) / (1024.0 * 1024.0);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

BENCHMARK(BM_FirstPage)->RangeMultiplier(10)->Range(10000, 10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastRecord)->RangeMultiplier(10)->Range(10000, 10000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResultMemory)->Arg(10000000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
