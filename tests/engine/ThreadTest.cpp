// Different databases on different threads at once: a statement left
// inside one long SQLite call on its own thread while the next connection
// opens, writes, reads and closes on another, as the workbench does after a
// stop that SQLite could not carry out in time.
#include "EngineFixture.h"

#include <atomic>
#include <thread>

class ThreadTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        createDatabase("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT);"
                       "INSERT INTO t(name) VALUES ('one'), ('two'), ('three');");
    }
};

TEST_F(ThreadTest, anotherDatabaseIsUsedWhileOneIsInsideALongCall)
{
    std::atomic<bool> entering{false}, returned{false};
    DBIResult stuckResult = DBIERR_NONE;
    Value stuckValue;
    // About a second inside SQLite's LIKE, where no stop reaches.
    const std::string longLike =
        "SELECT printf('%.*c', 300000, 'a') LIKE '%' || printf('%.*c', 3000, 'a') || 'b'";
    std::thread stuck([&] {
        hDBIDb db = openDb();
        hDBIStmt stmt = nullptr;
        hDBICur cursor = nullptr;
        stuckResult = DbiQPrepare(db, longLike.c_str(), &stmt);
        entering = true;
        if (stuckResult == DBIERR_NONE)
            stuckResult = DbiQExec(stmt, &cursor);
        returned = true;
        if (stuckResult == DBIERR_NONE && DbiGetRecord(cursor, 0) == DBIERR_NONE)
            stuckValue = fieldValue(cursor, 0);
        // The thread that ran it closes what it holds.
        EXPECT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);
    });
    while (!entering)
        std::this_thread::yield();

    hDBIDb db = openDb();
    hDBICur cursor = nullptr;
    EXPECT_EQ(execute(db, "UPDATE t SET name = upper(name) WHERE id = 2", &cursor), DBIERR_NONE);
    EXPECT_EQ(execute(db, "SELECT name FROM t ORDER BY id", &cursor), DBIERR_NONE);
    const auto rows = readAll(cursor);
    EXPECT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);
    const bool otherStillInside = !returned;
    stuck.join();

    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"one"}, {"TWO"}, {"three"}}));
    EXPECT_TRUE(otherStillInside) << "the second database waited for the first one's call";
    EXPECT_EQ(stuckResult, DBIERR_NONE);
    EXPECT_EQ(stuckValue.storage, dbiINTEGER);
    EXPECT_EQ(stuckValue.integer, 0);
}

// Handles made and dropped on two threads at once: the engine's lists of
// what is open stay whole, and each thread's errors stay its own.
TEST_F(ThreadTest, databasesOpenedAndClosedOnTwoThreadsAtOnce)
{
    const auto work = [&](const char *missingTable, int *failures) {
        for (int i = 0; i < 100; ++i) {
            hDBIDb db = nullptr;
            if (DbiOpenDatabase(folder().c_str(), &db) != DBIERR_NONE) {
                ++*failures;
                continue;
            }
            hDBIStmt stmt = nullptr;
            hDBICur cursor = nullptr;
            const bool read = DbiQPrepare(db, "SELECT name FROM t WHERE id = 3", &stmt) == DBIERR_NONE
                              && DbiQExec(stmt, &cursor) == DBIERR_NONE && DbiGetRecord(cursor, 0) == DBIERR_NONE
                              && fieldValue(cursor, 0).data == "three";
            hDBIStmt bad = nullptr;
            const DBIResult r = DbiQPrepare(db, (std::string("SELECT * FROM ") + missingTable).c_str(), &bad);
            const bool ownError = r == DBIERR_QRYPREPARE
                                  && hasEntry(errorInfo(r), std::string("no such table: ") + missingTable);
            if (!read || !ownError || DbiCloseCursor(&cursor) != DBIERR_NONE || DbiQFree(&stmt) != DBIERR_NONE
                || DbiCloseDatabase(&db) != DBIERR_NONE)
                ++*failures;
        }
    };
    int failuresA = 0, failuresB = 0;
    std::thread a(work, "missing_a", &failuresA);
    std::thread b(work, "missing_b", &failuresB);
    a.join();
    b.join();
    EXPECT_EQ(failuresA, 0);
    EXPECT_EQ(failuresB, 0);
}
