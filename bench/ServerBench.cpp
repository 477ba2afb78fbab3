// An open result on a PostgreSQL server through the engine module: the first
// page and Ctrl+End (the last record) at 10^6 and 10^7 rows. The server is a
// throwaway one, started as the tests start it; the table is made once per
// size in the student's own schema.
#include "DbiSession.h"
#include "PgServer.h"
#include "dbi.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

using bench::dbiCheck;
using bench::Session;
using bench::touchRecord;

// The data folder of the student alice, whose schema holds big_<rows>.
std::string folderWithRows(int64_t rows)
{
    static std::string folder;
    static std::set<int64_t> made;
    if (folder.empty()) {
        std::string why;
        if (!pgtest::serverReady(&why))
            throw std::runtime_error(why);
        char pattern[] = "/tmp/sqlt-bench-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("no temporary folder");
        folder = pattern;
        pgtest::writeServerConf(folder, "alice");
        const std::string error = pgtest::run("teacher", "CALL trainer.reset_students('alice')");
        if (!error.empty())
            throw std::runtime_error(error);
    }
    if (!made.count(rows)) {
        std::fprintf(stderr, "generating %lld rows on the server ...\n", static_cast<long long>(rows));
        const std::string n = std::to_string(rows);
        const std::string error = pgtest::run("alice",
            "CREATE TABLE alice.big_" + n + " AS SELECT g AS k, format('Customer %s of the region %s', "
            "lpad(g::text, 8, '0'), g % 97)::varchar(40) AS s, g * 1.25::float8 AS f, "
            "date '2000-01-01' + (g % 9000) AS d FROM generate_series(1, " + n + ") g; "
            "ANALYZE alice.big_" + n);
        if (!error.empty())
            throw std::runtime_error(error);
        made.insert(rows);
    }
    return folder;
}

std::string selectAll(int64_t rows) { return "SELECT k, s, f, d FROM big_" + std::to_string(rows); }

// Connect, prepare, execute and read the first 30 records.
void BM_ServerFirstPage(benchmark::State &state)
{
    const std::string folder = folderWithRows(state.range(0));
    for (auto _ : state) {
        Session session(folder);
        hDBICur cursor = session.open(selectAll(state.range(0)).c_str());
        for (int64_t rec = 0; rec < 30; ++rec) {
            dbiCheck(DbiGetRecord(cursor, rec), "DbiGetRecord");
            touchRecord(cursor);
        }
    }
}

// Ctrl+End: execute, go to the end and read the last record.
void BM_ServerLastRecord(benchmark::State &state)
{
    const std::string folder = folderWithRows(state.range(0));
    for (auto _ : state) {
        Session session(folder);
        hDBICur cursor = session.open(selectAll(state.range(0)).c_str());
        dbiCheck(DbiSetToEnd(cursor), "DbiSetToEnd");
        int64_t count = 0;
        int32_t atEnd = 0;
        dbiCheck(DbiGetRecordCount(cursor, &count, &atEnd), "DbiGetRecordCount");
        if (count != state.range(0))
            throw std::runtime_error("wrong count " + std::to_string(count));
        dbiCheck(DbiGetRecord(cursor, count - 1), "DbiGetRecord");
        touchRecord(cursor);
    }
}

} // namespace

BENCHMARK(BM_ServerFirstPage)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerLastRecord)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
