#include "BenchData.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

const char *const selectAll = "SELECT k, s, f, d FROM big";

namespace {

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

} // namespace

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

double plainSqliteToEnd(const std::string &folder, const char *sql, int64_t *rows)
{
    const auto start = std::chrono::steady_clock::now();
    sqlite3 *raw = nullptr;
    sqlite3_open_v2((folder + "/training.sqlite").c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    SqlitePtr db(raw);
    sqlite3_stmt *stmt = nullptr;
    check(sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr) == SQLITE_OK, "prepare");
    int64_t n = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        ++n;
    sqlite3_finalize(stmt);
    *rows = n;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double loadAverage()
{
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

} // namespace bench
