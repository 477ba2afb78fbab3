// Moving through a result over the spool, and stopping long work.
#include "EngineFixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <thread>

namespace {

// More rows than one block of the spool holds, and than one write buffer.
constexpr int rowCount = 20000;

std::string nameOf(int64_t k) { return "row " + std::to_string(k) + " ąж€"; }

// The spool's limit: by default a result this small stays in memory; under a
// small limit most of it goes to a file.
class CursorTest : public EngineTest, public ::testing::WithParamInterface<int64_t> {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        createDatabase("CREATE TABLE big(k INTEGER, s VARCHAR(40), f FLOAT, d DATE);"
                       "WITH RECURSIVE c(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM c WHERE k + 1 < "
                       + std::to_string(rowCount) + ")"
                       " INSERT INTO big SELECT k, 'row ' || k || ' ąж€', k * 0.5,"
                       " date('2000-01-01', '+' || (k % 1000) || ' days') FROM c;");
        db = openDb();
        ASSERT_EQ(DbiSetSpoolLimit(db, GetParam()), DBIERR_NONE);
        ASSERT_EQ(execute(db, "SELECT k, s, f, d FROM big ORDER BY k", &cur), DBIERR_NONE);
        ASSERT_NE(cur, nullptr);
    }

    void expectRecord(int64_t rec)
    {
        SCOPED_TRACE("record " + std::to_string(rec));
        ASSERT_EQ(DbiGetRecord(cur, rec), DBIERR_NONE);
        const Value k = fieldValue(cur, 0);
        EXPECT_EQ(k.storage, dbiINTEGER);
        EXPECT_EQ(k.integer, rec);
        EXPECT_EQ(fieldValue(cur, 1).data, nameOf(rec));
        EXPECT_EQ(fieldValue(cur, 2).real, rec * 0.5);
        EXPECT_EQ(fieldValue(cur, 3).data.size(), 10u);
    }

    std::pair<int64_t, bool> recordCount()
    {
        int64_t count = -1;
        int32_t atEnd = -1;
        EXPECT_EQ(DbiGetRecordCount(cur, &count, &atEnd), DBIERR_NONE);
        return {count, atEnd != 0};
    }

    hDBIDb db = nullptr;
    hDBICur cur = nullptr;
};

TEST_P(CursorTest, startsBeforeTheFirstRecordAndReadsOnlyWhatIsAskedFor)
{
    DBIValue v{};
    EXPECT_EQ(DbiGetField(cur, 0, &v), DBIERR_BOF);
    EXPECT_LE(recordCount().first, 1);
    EXPECT_FALSE(recordCount().second);
    expectRecord(29);
    EXPECT_EQ(recordCount(), std::make_pair(int64_t(30), false));
    EXPECT_EQ(DbiGetRecord(cur, -1), DBIERR_BOF);
}

TEST_P(CursorTest, recordsForwardBackwardAndAtRandomMatchTheTable)
{
    for (int64_t rec = 0; rec < rowCount; rec += 7)
        expectRecord(rec);
    for (int64_t rec = rowCount - 1; rec >= 0; rec -= 13)
        expectRecord(rec);
    std::mt19937 random(12345);
    std::uniform_int_distribution<int64_t> any(0, rowCount - 1);
    for (int i = 0; i < 300; ++i)
        expectRecord(any(random));
}

TEST_P(CursorTest, setToEndReadsEverythingAndThePastEndKeepsTheCurrentRecord)
{
    expectRecord(5);
    ASSERT_EQ(DbiSetToEnd(cur), DBIERR_NONE);
    EXPECT_EQ(recordCount(), std::make_pair(int64_t(rowCount), true));
    EXPECT_EQ(fieldValue(cur, 0).integer, 5) << "reading ahead does not move the cursor";
    EXPECT_EQ(DbiGetRecord(cur, rowCount), DBIERR_EOF);
    EXPECT_EQ(fieldValue(cur, 0).integer, 5);
    expectRecord(rowCount - 1);
    expectRecord(0);
}

INSTANTIATE_TEST_SUITE_P(Spool, CursorTest, ::testing::Values(int64_t(0), int64_t(2) << 20),
                         [](const auto &info) { return info.param ? "mostlyInAFile" : "inMemory"; });

TEST_F(EngineTest, valuesComeBackAsStoredWhateverTheirSize)
{
    createDatabase("CREATE TABLE v(x);");
    hDBIDb db = openDb();
    hDBICur cur = nullptr;
    // big values span write buffers and blocks of the spool
    const std::string sql =
        "WITH RECURSIVE c(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM c WHERE n < 599)"
        " SELECT n, CASE n % 6"
        "  WHEN 0 THEN NULL WHEN 1 THEN -9223372036854775807 - 1 WHEN 2 THEN 9223372036854775807"
        "  WHEN 3 THEN -1.25e300 WHEN 4 THEN 'a' || char(0) || 'b'"
        "  ELSE CASE WHEN n % 100 = 5 THEN zeroblob(3000000) ELSE x'00ff00' END END"
        " FROM c";
    // in memory, and through the file with records larger than a chunk
    for (const int64_t limit : {int64_t(0), int64_t(40) << 20}) {
        SCOPED_TRACE(limit);
        ASSERT_EQ(DbiSetSpoolLimit(db, limit), DBIERR_NONE);
        ASSERT_EQ(execute(db, sql, &cur), DBIERR_NONE);
        for (int pass = 0; pass < 2; ++pass) {
            for (int64_t n = pass ? 599 : 0; pass ? n >= 0 : n < 600; n += pass ? -1 : 1) {
                SCOPED_TRACE(n);
                ASSERT_EQ(DbiGetRecord(cur, n), DBIERR_NONE);
                ASSERT_EQ(fieldValue(cur, 0).integer, n);
                const Value v = fieldValue(cur, 1);
                switch (n % 6) {
                case 0: EXPECT_EQ(v.storage, dbiNULL); break;
                case 1: EXPECT_EQ(v.integer, std::numeric_limits<int64_t>::min()); break;
                case 2: EXPECT_EQ(v.integer, std::numeric_limits<int64_t>::max()); break;
                case 3: EXPECT_EQ(v.real, -1.25e300); break;
                case 4: EXPECT_EQ(v.storage, dbiTEXT); EXPECT_EQ(v.data, std::string("a\0b", 3)); break;
                default:
                    EXPECT_EQ(v.storage, dbiBLOB);
                    EXPECT_EQ(v.data, n % 100 == 5 ? std::string(3000000, '\0') : std::string("\0\xff\0", 3));
                }
            }
        }
        EXPECT_EQ(DbiCloseCursor(&cur), DBIERR_NONE);
    }
}

// Values SQLite keeps in another form than it hands out, after a first row
// of NULLs: texts of a UTF-16 database, whole numbers of a REAL column (kept
// as integers), an empty blob and a blob of zeros made on the fly.
TEST_F(EngineTest, valuesKeptInAnotherFormComeBackAsSqlReadsThem)
{
    createDatabase("PRAGMA encoding = 'UTF-16le';"
                   "CREATE TABLE v(t TEXT, r REAL, b BLOB);"
                   "INSERT INTO v VALUES (NULL, NULL, NULL), ('Ёлка', 2, x'00ff'),"
                   " ('', -0.5, x''), ('abc', 1e300, NULL);");
    hDBIDb db = openDb();
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "SELECT t, r, CASE WHEN b IS NULL AND t = 'abc' THEN zeroblob(2) ELSE b END"
                          " FROM v ORDER BY rowid", &cur), DBIERR_NONE);
    struct Row {
        const char *text;
        double real;
        std::string blob;
    };
    const Row rows[] = {{"Ёлка", 2, std::string("\0\xff", 2)},
                        {"", -0.5, ""},
                        {"abc", 1e300, std::string(2, '\0')}};
    ASSERT_EQ(DbiGetRecord(cur, 0), DBIERR_NONE);
    for (uint16_t f = 0; f < 3; ++f)
        EXPECT_EQ(fieldValue(cur, f).storage, dbiNULL);
    for (int64_t rec = 1; rec <= 3; ++rec) {
        SCOPED_TRACE(rec);
        const Row &row = rows[rec - 1];
        ASSERT_EQ(DbiGetRecord(cur, rec), DBIERR_NONE);
        EXPECT_EQ(fieldValue(cur, 0).storage, dbiTEXT);
        EXPECT_EQ(fieldValue(cur, 0).data, row.text);
        EXPECT_EQ(fieldValue(cur, 1).storage, dbiFLOAT);
        EXPECT_EQ(fieldValue(cur, 1).real, row.real);
        EXPECT_EQ(fieldValue(cur, 2).storage, dbiBLOB);
        EXPECT_EQ(fieldValue(cur, 2).data, row.blob);
    }
    EXPECT_EQ(DbiGetRecord(cur, 4), DBIERR_EOF);
}

// Integers at the edges of every width they may be kept in. The rows come
// from the arms of a compound SELECT merged in order, which hands its rows
// over from two places in turn; a single column reads like several.
TEST_F(EngineTest, integersOfEveryWidthAndRowsOfEveryArmComeBackAsStored)
{
    createDatabase("CREATE TABLE v(x);");
    hDBIDb db = openDb();
    const int64_t edges[] = {0, -1, 127, 128, -128, -129, 32767, 32768, -32768, -32769,
                             2147483647, 2147483648, -2147483647 - 1, -2147483649,
                             std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
    std::string arms;
    for (size_t i = 0; i < std::size(edges); ++i) {
        const int64_t v = edges[i];
        // the smallest integer has no literal: it is computed
        const std::string literal = v == std::numeric_limits<int64_t>::min() ? "(-9223372036854775807 - 1)"
                                                                               : std::to_string(v);
        arms += std::string(i ? " UNION ALL " : "") + "SELECT " + std::to_string(i) + ", " + literal + ", '"
                + std::to_string(v) + "', " + literal + " * 0.5";
    }
    arms += " ORDER BY 1";
    for (const bool oneColumn : {false, true}) {
        SCOPED_TRACE(oneColumn);
        hDBICur cur = nullptr;
        ASSERT_EQ(execute(db, oneColumn ? "WITH t(i, a, b, c) AS (" + arms + ") SELECT a FROM t" : arms, &cur),
                  DBIERR_NONE);
        const uint16_t first = oneColumn ? 0 : 1;
        int64_t rec = 0;
        for (const int64_t v : edges) {
            SCOPED_TRACE(v);
            ASSERT_EQ(DbiGetRecord(cur, rec++), DBIERR_NONE);
            EXPECT_EQ(fieldValue(cur, first).storage, dbiINTEGER);
            EXPECT_EQ(fieldValue(cur, first).integer, v);
            if (!oneColumn) {
                EXPECT_EQ(fieldValue(cur, 2).data, std::to_string(v));
                EXPECT_EQ(fieldValue(cur, 3).real, static_cast<double>(v) * 0.5);
            }
        }
        EXPECT_EQ(DbiGetRecord(cur, rec), DBIERR_EOF);
        EXPECT_EQ(DbiCloseCursor(&cur), DBIERR_NONE);
    }
}

const char *endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ";

TEST_F(EngineTest, busyCallbackStopsAnEndlessStatementInExec)
{
    createDatabase("CREATE TABLE t(x INTEGER);");
    hDBIDb db = openDb();
    StopAfter stop;
    stop.stopAt = 3;
    ASSERT_EQ(DbiSetBusyCallback(db, &StopAfter::callback, &stop), DBIERR_NONE);
    for (const char *tail : {"SELECT count(*) FROM c", "SELECT x FROM c WHERE x < 0",
                                    "INSERT INTO t SELECT x FROM c"}) {
        SCOPED_TRACE(tail);
        stop.calls = 0;
        hDBICur cur = reinterpret_cast<hDBICur>(this);
        EXPECT_EQ(execute(db, std::string(endless) + tail, &cur), DBIERR_INTERRUPTED);
        EXPECT_EQ(cur, nullptr);
        EXPECT_EQ(stop.calls, stop.stopAt);
        EXPECT_EQ(errorInfo(DBIERR_INTERRUPTED).description, sqlite3_errstr(SQLITE_INTERRUPT));
    }
    EXPECT_EQ(queryValue(databasePath(), "SELECT count(*) FROM t"), "0") << "the insert was undone";

    // Without the callback, work runs to its end again.
    ASSERT_EQ(DbiSetBusyCallback(db, nullptr, nullptr), DBIERR_NONE);
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                          "WHERE x < 300000) SELECT count(*) FROM c", &cur),
              DBIERR_NONE);
    ASSERT_EQ(DbiGetRecord(cur, 0), DBIERR_NONE);
    EXPECT_EQ(fieldValue(cur, 0).integer, 300000);
}

TEST_F(EngineTest, aStopAskedForOnceDoesNotStopLaterWork)
{
    createDatabase("CREATE TABLE t(x INTEGER);");
    hDBIDb db = openDb();
    StopAfter stop;
    ASSERT_EQ(DbiSetBusyCallback(db, &StopAfter::callback, &stop), DBIERR_NONE);
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, std::string(endless) + "SELECT count(*) FROM c", &cur), DBIERR_INTERRUPTED);

    // A schema changed elsewhere is read again at the next prepare, long enough
    // for the callback to be asked; it no longer asks to stop.
    stop.stopAt = std::numeric_limits<int>::max();
    std::string tables;
    for (int i = 0; i < 400; ++i)
        tables += "CREATE TABLE extra" + std::to_string(i) + "(a INTEGER, b TEXT);";
    createDatabase(tables);
    hDBIStmt stmt = nullptr;
    EXPECT_EQ(DbiQPrepare(db, "SELECT count(*) FROM extra399", &stmt), DBIERR_NONE);
}

TEST_F(EngineTest, aStopBetweenRowsPausesTheResultAndOneInsideAStepEndsIt)
{
    createDatabase("CREATE TABLE t(x INTEGER);");
    hDBIDb db = openDb();
    StopAfter stop;
    ASSERT_EQ(DbiSetBusyCallback(db, &StopAfter::callback, &stop), DBIERR_NONE);
    // Rows come fast in the first: the stop waits for the row in hand and the
    // same statement reads on later. In the second a row takes long: SQLite
    // stops inside it, and the result ends at what was read.
    const struct {
        const char *name;
        int64_t every;
        bool goesOn;
    } cases[] = {{"fast rows", 1, true}, {"slow rows", 200000, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        stop.stopAt = std::numeric_limits<int>::max();
        hDBICur cur = nullptr;
        ASSERT_EQ(execute(db, std::string(endless) + "SELECT x FROM c WHERE x % " + std::to_string(c.every) + " = 0", &cur),
                  DBIERR_NONE);
        ASSERT_NE(cur, nullptr);
        stop.calls = 0;
        stop.stopAt = 2;
        EXPECT_EQ(DbiSetToEnd(cur), DBIERR_INTERRUPTED);
        const ErrorText error = errorInfo(DBIERR_INTERRUPTED);
        EXPECT_EQ(error.description, sqlite3_errstr(SQLITE_INTERRUPT));
        int64_t count = 0;
        int32_t atEnd = -1;
        ASSERT_EQ(DbiGetRecordCount(cur, &count, &atEnd), DBIERR_NONE);
        EXPECT_EQ(atEnd != 0, !c.goesOn);
        EXPECT_EQ(hasEntry(error, "The result is incomplete: it ends after record " + std::to_string(count)),
                  !c.goesOn);
        ASSERT_GE(count, 1);
        ASSERT_EQ(DbiGetRecord(cur, count - 1), DBIERR_NONE) << "what was read stays readable";
        EXPECT_EQ(fieldValue(cur, 0).integer, count * c.every);
        ASSERT_EQ(DbiGetRecord(cur, 0), DBIERR_NONE);
        EXPECT_EQ(fieldValue(cur, 0).integer, c.every);

        stop.stopAt = std::numeric_limits<int>::max();
        if (c.goesOn) {
            // The records that follow, as if never stopped.
            ASSERT_EQ(DbiGetRecord(cur, count + 2), DBIERR_NONE);
            EXPECT_EQ(fieldValue(cur, 0).integer, (count + 3) * c.every);
        } else {
            EXPECT_EQ(DbiGetRecord(cur, count), DBIERR_EOF);
            EXPECT_EQ(DbiSetToEnd(cur), DBIERR_NONE);
            EXPECT_EQ(DbiGetRecordCount(cur, &count, &atEnd), DBIERR_NONE);
        }
        EXPECT_EQ(DbiCloseCursor(&cur), DBIERR_NONE);
    }
}

TEST_F(EngineTest, anErrorWhileReadingEndsTheResultWithoutRunningItAgain)
{
    createDatabase("CREATE TABLE t(n INTEGER PRIMARY KEY);"
                   "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 5000)"
                   " INSERT INTO t SELECT n FROM c;");
    hDBIDb db = openDb();
    hDBICur cur = nullptr;
    // From record 3000 on a value cannot be computed.
    ASSERT_EQ(execute(db, "SELECT n, CASE WHEN n <= 3000 THEN n ELSE abs(-9223372036854775807 - 1) END FROM t"
                          " ORDER BY n", &cur),
              DBIERR_NONE);
    ASSERT_EQ(DbiGetRecord(cur, 10), DBIERR_NONE);
    // Another copy of the program removes the row that fails.
    runSql(databasePath(), "DELETE FROM t WHERE n > 3000");

    EXPECT_EQ(DbiGetRecord(cur, 4000), DBIERR_QRYEXEC);
    const ErrorText error = errorInfo(DBIERR_QRYEXEC);
    EXPECT_TRUE(hasEntry(error, "integer overflow"));
    EXPECT_TRUE(hasEntry(error, "The result is incomplete: it ends after record 3000"));
    int64_t count = 0;
    int32_t atEnd = 0;
    ASSERT_EQ(DbiGetRecordCount(cur, &count, &atEnd), DBIERR_NONE);
    EXPECT_EQ(count, 3000);
    EXPECT_NE(atEnd, 0);
    // Asking again neither fails again nor reads the changed table.
    EXPECT_EQ(DbiSetToEnd(cur), DBIERR_NONE);
    EXPECT_EQ(DbiGetRecord(cur, 3000), DBIERR_EOF);
    ASSERT_EQ(DbiGetRecord(cur, 2999), DBIERR_NONE);
    EXPECT_EQ(fieldValue(cur, 1).integer, 3000);
}

// A second copy of the program on the same database.
struct OtherCopy {
    explicit OtherCopy(const std::string &path)
    {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 200);
    }
    ~OtherCopy() { sqlite3_close(db); }
    int exec(const std::string &sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
    sqlite3 *db = nullptr;
};

TEST_F(EngineTest, aWriteThatReturnsRowsCommitsAtOnceAndTheRowsStayReadable)
{
    createDatabase("CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER);"
                   "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 3000)"
                   " INSERT INTO t SELECT n, n FROM c;");
    hDBIDb db = openDb();
    OtherCopy other(databasePath());
    for (const char *sql : {"UPDATE t SET v = v + 10000 RETURNING id, v",
                            "INSERT INTO t(v) SELECT v FROM t WHERE id <= 3000 RETURNING id, v",
                            "DELETE FROM t WHERE id > 3000 RETURNING id, v"}) {
        SCOPED_TRACE(sql);
        hDBICur cur = nullptr;
        ASSERT_EQ(execute(db, sql, &cur), DBIERR_NONE);
        ASSERT_NE(cur, nullptr);
        int64_t count = 0;
        int32_t atEnd = 0;
        ASSERT_EQ(DbiGetRecordCount(cur, &count, &atEnd), DBIERR_NONE);
        EXPECT_EQ(count, 3000);
        EXPECT_NE(atEnd, 0);
        ASSERT_EQ(DbiGetRecord(cur, 0), DBIERR_NONE);

        // While the grid shows the returned rows, the other copy writes.
        EXPECT_EQ(other.exec("INSERT INTO t(id, v) VALUES(100000, 0)"), SQLITE_OK) << sqlite3_errmsg(other.db);
        EXPECT_EQ(other.exec("DELETE FROM t WHERE id = 100000"), SQLITE_OK) << sqlite3_errmsg(other.db);
        ASSERT_EQ(DbiGetRecord(cur, 2999), DBIERR_NONE);
        EXPECT_GT(fieldValue(cur, 1).integer, 10000);
        EXPECT_EQ(DbiCloseCursor(&cur), DBIERR_NONE);
    }
    EXPECT_EQ(queryValue(databasePath(), "SELECT count(*) || ' ' || min(v) FROM t"), "3000 10001");
}

TEST_F(EngineTest, aWriteStoppedWhileReturningRowsIsUndone)
{
    createDatabase("CREATE TABLE t(v INTEGER);"
                   "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 300000)"
                   " INSERT INTO t SELECT n FROM c;");
    hDBIDb db = openDb();
    StopAfter stop;
    stop.stopAt = 2;
    ASSERT_EQ(DbiSetBusyCallback(db, &StopAfter::callback, &stop), DBIERR_NONE);
    hDBICur cur = reinterpret_cast<hDBICur>(this);
    EXPECT_EQ(execute(db, "UPDATE t SET v = -v RETURNING v, printf('%0500d', v)", &cur), DBIERR_INTERRUPTED);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(queryValue(databasePath(), "SELECT min(v) FROM t"), "1");
}

// A DELETE waits for the write lock another copy of the program holds. A
// stop ends the wait at once, and the rows stay when the lock is let go
// right after; without a stop the DELETE waits for the lock and is done.
TEST_F(EngineTest, aWriteWaitingForAnotherProgramsLockStopsAtOnceAndLeavesNoChange)
{
    using namespace std::chrono_literals;
    createDatabase("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES (1), (2), (3);");
    hDBIDb db = openDb();
    std::atomic<bool> stop{false};
    const DBIBusyCallback asked = [](void *flag) { return static_cast<std::atomic<bool> *>(flag)->load() ? 1 : 0; };
    ASSERT_EQ(DbiSetBusyCallback(db, asked, &stop), DBIERR_NONE);
    const struct {
        const char *name;
        bool stopAsked;
        DBIResult result;
        const char *rowsLeft;
    } cases[] = {{"stop asked", true, DBIERR_INTERRUPTED, "3"}, {"no stop", false, DBIERR_NONE, "0"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        stop = false;
        OtherCopy other(databasePath());
        ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
        std::atomic<bool> returned{false};
        DBIResult result = DBIERR_NONE;
        ErrorText error;
        // The engine's thread, as the workbench has it.
        std::thread write([&] {
            hDBICur cur = nullptr;
            result = execute(db, "DELETE FROM t", &cur);
            error = errorInfo(result);
            returned = true;
        });
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(returned) << "the write did not wait for the lock";
        stop = c.stopAsked;
        if (c.stopAsked) {
            // Within the workbench's grace, before the lock is let go.
            const auto deadline = std::chrono::steady_clock::now() + 1s;
            while (!returned && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            EXPECT_TRUE(returned) << "the stop did not end the wait";
        }
        EXPECT_EQ(other.exec("COMMIT"), SQLITE_OK);
        write.join();
        EXPECT_EQ(result, c.result);
        if (c.stopAsked) {
            EXPECT_EQ(error.description, sqlite3_errstr(SQLITE_INTERRUPT));
            EXPECT_TRUE(hasEntry(error, sqlite3_errstr(SQLITE_BUSY))) << "it says what it waited for";
        }
        EXPECT_EQ(queryValue(databasePath(), "SELECT count(*) FROM t"), c.rowsLeft);
    }
}

TEST_F(EngineTest, aResultStopsAtItsSpoolLimitAndKeepsWhatItRead)
{
    createDatabase("CREATE TABLE t(id INTEGER PRIMARY KEY, s TEXT);"
                   "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 20000)"
                   " INSERT INTO t SELECT n, printf('%0100d', n) FROM c;");
    hDBIDb db = openDb();
    const int64_t limit = 300 * 1000; // about 2800 records of 106 bytes
    ASSERT_EQ(DbiSetSpoolLimit(db, limit), DBIERR_NONE);

    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "SELECT id, s FROM t ORDER BY id", &cur), DBIERR_NONE);
    ASSERT_EQ(DbiGetRecord(cur, 100), DBIERR_NONE);
    EXPECT_EQ(DbiSetToEnd(cur), DBIERR_SPOOLFULL);
    const ErrorText error = errorInfo(DBIERR_SPOOLFULL);
    EXPECT_EQ(error.description, "The temporary space for the result is full");
    int64_t count = 0;
    int32_t atEnd = 0;
    ASSERT_EQ(DbiGetRecordCount(cur, &count, &atEnd), DBIERR_NONE);
    EXPECT_NE(atEnd, 0);
    EXPECT_GT(count, limit / 120);
    EXPECT_LT(count, limit / 100);
    EXPECT_TRUE(hasEntry(error, "The result is incomplete: it ends after record " + std::to_string(count)));
    EXPECT_EQ(fieldValue(cur, 0).integer, 101) << "the current record stays";
    for (int64_t rec : {count - 1, int64_t(0), count / 2}) {
        ASSERT_EQ(DbiGetRecord(cur, rec), DBIERR_NONE);
        EXPECT_EQ(fieldValue(cur, 0).integer, rec + 1);
        EXPECT_EQ(std::stoll(fieldValue(cur, 1).data), rec + 1);
    }
    EXPECT_EQ(DbiGetRecord(cur, count), DBIERR_EOF);
    EXPECT_EQ(DbiCloseCursor(&cur), DBIERR_NONE);

    // A write whose returned rows outgrow the space has still been carried out.
    EXPECT_EQ(execute(db, "UPDATE t SET s = 'x' || s RETURNING id, s", &cur), DBIERR_SPOOLFULL);
    EXPECT_EQ(cur, nullptr);
    EXPECT_TRUE(hasEntry(errorInfo(DBIERR_SPOOLFULL),
                         "The statement has taken effect, but the rows it returned could not all be kept"));
    EXPECT_EQ(queryValue(databasePath(), "SELECT count(*) FROM t WHERE s LIKE 'x%'"), "20000");

    // Back to the default, the whole result fits.
    ASSERT_EQ(DbiSetSpoolLimit(db, 0), DBIERR_NONE);
    ASSERT_EQ(execute(db, "SELECT id, s FROM t", &cur), DBIERR_NONE);
    EXPECT_EQ(DbiSetToEnd(cur), DBIERR_NONE);
    ASSERT_EQ(DbiGetRecordCount(cur, &count, &atEnd), DBIERR_NONE);
    EXPECT_EQ(count, 20000);
}

// Sets an environment variable for as long as it lives.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::string &value) : m_name(name)
    {
        if (const char *old = std::getenv(name))
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char *m_name;
    std::optional<std::string> m_old;
};

TEST_F(EngineTest, theSpoolFileIsMadeWhereTmpdirPoints)
{
    createDatabase("CREATE TABLE t(id INTEGER PRIMARY KEY, s TEXT);"
                   "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 20000)"
                   " INSERT INTO t SELECT n, printf('%0100d', n) FROM c;");
    hDBIDb db = openDb();
    // A quarter of the limit stays in memory; the rest needs the file.
    ASSERT_EQ(DbiSetSpoolLimit(db, 4 << 20), DBIERR_NONE);
    const std::string missing = folder() + "/no such folder";
    for (const std::string &tmp : {missing, folder()}) {
        SCOPED_TRACE(tmp);
        ScopedEnv env("TMPDIR", tmp);
        hDBICur cur = nullptr;
        ASSERT_EQ(execute(db, "SELECT id, s FROM t", &cur), DBIERR_NONE);
        const DBIResult r = DbiSetToEnd(cur);
        int64_t count = 0;
        int32_t atEnd = 0;
        ASSERT_EQ(DbiGetRecordCount(cur, &count, &atEnd), DBIERR_NONE);
        EXPECT_NE(atEnd, 0);
        if (tmp == missing) {
            EXPECT_EQ(r, DBIERR_OSERROR);
            const ErrorText error = errorInfo(DBIERR_OSERROR);
            EXPECT_TRUE(hasEntry(error, "Cannot create a temporary file: No such file or directory"));
            EXPECT_TRUE(hasEntry(error, "The result is incomplete: it ends after record " + std::to_string(count)));
            EXPECT_GT(count, 5000);
            EXPECT_LT(count, 20000);
        } else {
            EXPECT_EQ(r, DBIERR_NONE);
            EXPECT_EQ(count, 20000);
        }
        for (int64_t rec : {count - 1, int64_t(0)}) {
            ASSERT_EQ(DbiGetRecord(cur, rec), DBIERR_NONE);
            EXPECT_EQ(fieldValue(cur, 0).integer, rec + 1);
        }
        EXPECT_EQ(DbiCloseCursor(&cur), DBIERR_NONE);
    }
}

} // namespace
