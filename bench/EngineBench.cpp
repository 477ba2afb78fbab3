// What an open result costs through the engine module: the first page at
// growing sizes, reaching the last record against plain SQLite stepping,
// and the memory an open result holds after going to its end and back.
// Wall time is noisy on a shared machine: cpu_ratio (CPU time of all
// threads) and load1 (the load average when measured) say how far to trust it.
#include "BenchData.h"
#include "DbiSession.h"
#include "dbi.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using bench::dbiCheck;
using bench::selectAll;
using bench::Session;
using bench::touchRecord;


// The records a grid of this many rows shows.
constexpr int64_t gridRows = 30;

void check(bool ok, const std::string &what)
{
    if (!ok)
        throw std::runtime_error(what);
}

// The grid's calls after Execute: its first page read, then Ctrl+End: the
// result read to its end and the last page read. Returns the record count.
int64_t firstPageThenLast(hDBICur cursor)
{
    for (int64_t rec = 0; rec < gridRows; ++rec) {
        dbiCheck(DbiGetRecord(cursor, rec), "DbiGetRecord");
        touchRecord(cursor);
    }
    dbiCheck(DbiSetToEnd(cursor), "DbiSetToEnd");
    int64_t count = 0;
    int32_t atEnd = 0;
    dbiCheck(DbiGetRecordCount(cursor, &count, &atEnd), "DbiGetRecordCount");
    for (int64_t rec = count - gridRows; rec < count; ++rec) {
        dbiCheck(DbiGetRecord(cursor, rec), "DbiGetRecord");
        touchRecord(cursor);
    }
    return count;
}

// Resident bytes of the process: all of them, and those not backed by a
// file (a mapped database file's pages are the system's cache, not ours).
struct Resident {
    long all = 0;
    long anonymous = 0;
};

Resident resident()
{
    long pages = 0, all = 0, shared = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld %ld", &pages, &all, &shared) != 3)
            all = shared = 0;
        std::fclose(f);
    }
    const long page = sysconf(_SC_PAGESIZE);
    return {all * page, (all - shared) * page};
}

// Bytes on disk of the files this process holds open but has deleted (the
// spool's file has no name from the start).
double deletedFilesOnDiskMB()
{
    double bytes = 0;
    if (DIR *fds = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(fds)) {
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            char target[4096];
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            struct stat st {};
            if (n > 0 && std::string(target, static_cast<size_t>(n)).find(" (deleted)") != std::string::npos
                && stat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                bytes += static_cast<double>(st.st_blocks) * 512;
        }
        closedir(fds);
    }
    return bytes / (1024.0 * 1024.0);
}

double fileMB(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / (1024.0 * 1024.0) : -1;
}

// Open the database, prepare, execute and read the first 30 records.
void BM_FirstPage(benchmark::State &state)
{
    try {
        const std::string folder = bench::folderWithRows(state.range(0));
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
        const std::string folder = bench::folderWithRows(state.range(0));
        double engineSeconds = 0, sqliteSeconds = 0, engineCpu = 0, sqliteCpu = 0;
        int64_t rows = 0;
        for (auto _ : state) {
            int64_t plainRows = 0;
            const double cpu0 = bench::cpuSeconds();
            sqliteSeconds += bench::plainSqliteToEnd(folder, selectAll, &plainRows);
            const double cpu1 = bench::cpuSeconds();
            sqliteCpu += cpu1 - cpu0;

            const auto start = std::chrono::steady_clock::now();
            {
                Session session(folder);
                rows = firstPageThenLast(session.open(selectAll));
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            engineSeconds += seconds;
            engineCpu += bench::cpuSeconds() - cpu1;
            state.SetIterationTime(seconds);
            check(rows == plainRows, "the engine and SQLite disagree on the row count");
        }
        state.counters["rows"] = static_cast<double>(rows);
        state.counters["sqlite_s"] = sqliteSeconds / static_cast<double>(state.iterations());
        state.counters["engine_s"] = engineSeconds / static_cast<double>(state.iterations());
        state.counters["ratio"] = engineSeconds / sqliteSeconds;
        // CPU time too: on a shared machine the wall-clock ratio is noisy.
        state.counters["cpu_ratio"] = engineCpu / sqliteCpu;
        state.counters["load1"] = bench::loadAverage();
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// Once the result has been read to its end: Ctrl+Home (the first page read
// back from the spool) and a second Ctrl+End (the last page again).
void BM_PagesReadBack(benchmark::State &state)
{
    try {
        const std::string folder = bench::folderWithRows(state.range(0));
        Session session(folder);
        hDBICur cursor = session.open(selectAll);
        dbiCheck(DbiSetToEnd(cursor), "DbiSetToEnd");
        int64_t count = 0;
        int32_t atEnd = 0;
        dbiCheck(DbiGetRecordCount(cursor, &count, &atEnd), "DbiGetRecordCount");
        const int64_t firstOfPage[] = {0, count - gridRows};
        const int64_t page = state.range(1);
        for (auto _ : state) {
            // the other page first, so that this one is not the block in hand
            for (const int64_t start : {firstOfPage[1 - page], firstOfPage[page]}) {
                const auto t0 = std::chrono::steady_clock::now();
                for (int64_t rec = start; rec < start + gridRows; ++rec) {
                    dbiCheck(DbiGetRecord(cursor, rec), "DbiGetRecord");
                    touchRecord(cursor);
                }
                if (start == firstOfPage[page])
                    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            }
        }
        state.SetLabel(page ? "second Ctrl+End" : "Ctrl+Home");
        state.counters["load1"] = bench::loadAverage();
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// Resident memory an open result adds once it has been to its end and back,
// and the spool's bytes on disk beside the database file's.
void BM_ResultMemory(benchmark::State &state)
{
    try {
        const std::string folder = bench::folderWithRows(state.range(0));
        Resident added;
        double spoolMB = 0;
        for (auto _ : state) {
            Session session(folder);
            hDBICur warm = session.open(selectAll); // SQLite's page cache and our code paged in
            dbiCheck(DbiGetRecord(warm, 0), "DbiGetRecord");
            session.closeResult();

            const Resident before = resident();
            hDBICur cursor = session.open(selectAll);
            firstPageThenLast(cursor);
            dbiCheck(DbiGetRecord(cursor, 0), "DbiGetRecord");
            touchRecord(cursor);
            const Resident after = resident();
            added = {after.all - before.all, after.anonymous - before.anonymous};
            spoolMB = deletedFilesOnDiskMB();
        }
        state.counters["added_MB"] = static_cast<double>(added.all) / (1024.0 * 1024.0);
        state.counters["added_anon_MB"] = static_cast<double>(added.anonymous) / (1024.0 * 1024.0);
        state.counters["spool_MB"] = spoolMB;
        state.counters["database_MB"] = fileMB(folder + "/training.sqlite");
        state.counters["load1"] = bench::loadAverage();
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// Closing a result that has been read to its end, and the next Execute up to
// its first page: dropping a large spool must not hold that up.
void BM_NextExecuteAfterLargeResult(benchmark::State &state)
{
    try {
        const std::string folder = bench::folderWithRows(state.range(0));
        Session session(folder);
        for (auto _ : state) {
            dbiCheck(DbiSetToEnd(session.open(selectAll)), "DbiSetToEnd");
            const auto start = std::chrono::steady_clock::now();
            hDBICur cursor = session.open(selectAll); // closes the one read to its end
            for (int64_t rec = 0; rec < gridRows; ++rec) {
                dbiCheck(DbiGetRecord(cursor, rec), "DbiGetRecord");
                touchRecord(cursor);
            }
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        state.counters["load1"] = bench::loadAverage();
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

BENCHMARK(BM_FirstPage)->RangeMultiplier(10)->Range(10000, 10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastRecord)->RangeMultiplier(10)->Range(10000, 10000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PagesReadBack)->Args({10000000, 0})->Args({10000000, 1})->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResultMemory)->Arg(10000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextExecuteAfterLargeResult)->Arg(10000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
