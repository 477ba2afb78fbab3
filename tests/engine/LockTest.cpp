// Password-locked tables, the password table itself, and statements that
// would reach files beyond the training database.
#include "EngineFixture.h"

#include <QFileInfo>

namespace {

class LockTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        createDatabase("CREATE TABLE plain(id INTEGER PRIMARY KEY);"
                       "INSERT INTO plain VALUES (1);"
                       "CREATE TABLE Secret(id INTEGER, note VARCHAR(20), plain_id INTEGER REFERENCES plain(id));"
                       "INSERT INTO Secret VALUES (1, 'hidden', 1);"
                       "CREATE TABLE other(id INTEGER);"
                       "CREATE TABLE trainer_passwords(table_name TEXT PRIMARY KEY, password_hash TEXT NOT NULL);"
                       "INSERT INTO trainer_passwords VALUES ('SECRET', '" + hashOf("sesame") + "');"
                       "CREATE TABLE trainer_tasks(number INTEGER PRIMARY KEY, text TEXT NOT NULL, reference TEXT NOT NULL, ordered INTEGER NOT NULL);"
                       "INSERT INTO trainer_tasks VALUES (1, 'Страны', 'SELECT CAPTION FROM COUNTRY', 0);");
        passwordsBefore = dumpPasswords();
        db = openDb();
    }

    std::string dumpPasswords()
    {
        return queryValue(databasePath(), "SELECT group_concat(table_name || ':' || password_hash, ';') FROM trainer_passwords");
    }

    DBIResult prepare(const std::string &sql)
    {
        hDBIStmt stmt = nullptr;
        const DBIResult r = DbiQPrepare(db, sql.c_str(), &stmt);
        if (stmt)
            DbiQFree(&stmt);
        return r;
    }

    std::string passwordsBefore;
    hDBIDb db = nullptr;
};

// Each reaches the locked table in its own way.
const char *const lockedStatements[] = {
    "SELECT * FROM secret",
    "SELECT count(*) FROM SECRET",
    "SELECT id FROM plain WHERE id IN (SELECT id FROM Secret)",
    "UPDATE secret SET note = 'changed'",
    "DELETE FROM secret",
    "INSERT INTO secret VALUES (2, 'more', 1)",
    "DROP TABLE secret",
    "ALTER TABLE secret RENAME TO opened",
    "ALTER TABLE secret ADD COLUMN extra INTEGER",
    "CREATE INDEX secret_note ON secret(note)",
    "CREATE TRIGGER spy AFTER UPDATE ON secret BEGIN SELECT 1; END",
};

TEST_F(LockTest, lockedTableNeedsItsPasswordAndOpensOnlyWithTheRightOne)
{
    for (const char *sql : lockedStatements) {
        SCOPED_TRACE(sql);
        ASSERT_EQ(prepare(sql), DBIERR_NEEDPASSWORD);
        const ErrorText e = errorInfo(DBIERR_NEEDPASSWORD);
        EXPECT_EQ(e.description, "Table needs a password");
        EXPECT_TRUE(hasEntry(e, "Table: SECRET")) << ::testing::PrintToString(e.entries);
    }
    // Neither a view nor a trigger is a way around the lock.
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "CREATE TEMP VIEW window_on AS SELECT * FROM plain, secret", &cur), DBIERR_NONE);
    EXPECT_EQ(prepare("SELECT * FROM window_on"), DBIERR_NEEDPASSWORD);
    ASSERT_EQ(execute(db, "CREATE TEMP TRIGGER spy AFTER INSERT ON plain BEGIN "
                          "UPDATE plain SET id = (SELECT id FROM secret); END",
                      &cur),
              DBIERR_NONE);
    EXPECT_EQ(prepare("INSERT INTO plain VALUES (5)"), DBIERR_NEEDPASSWORD);

    ASSERT_EQ(DbiAddPassword(db, "Sesame"), DBIERR_NONE);
    ASSERT_EQ(DbiAddPassword(db, ""), DBIERR_NONE);
    EXPECT_EQ(prepare("SELECT * FROM secret"), DBIERR_NEEDPASSWORD) << "a wrong password keeps it locked";

    ASSERT_EQ(DbiAddPassword(db, "sesame"), DBIERR_NONE);
    ASSERT_EQ(execute(db, "SELECT note FROM secret", &cur), DBIERR_NONE);
    EXPECT_EQ(readAll(cur), (std::vector<std::vector<std::string>>{{"hidden"}}));
    ASSERT_EQ(execute(db, "UPDATE secret SET note = 'seen'", &cur), DBIERR_NONE);
    EXPECT_EQ(queryValue(databasePath(), "SELECT note FROM Secret"), "seen");

    // The password holds for this database handle only.
    hDBIDb other = openDb();
    hDBIStmt stmt = nullptr;
    EXPECT_EQ(DbiQPrepare(other, "SELECT * FROM secret", &stmt), DBIERR_NEEDPASSWORD);
}

// Ways around the lock that see every table at once, or that would change
// the locked table's stored definition from outside it.
const char *const leakingStatements[] = {
    "PRAGMA foreign_key_check",
    "PRAGMA foreign_key_check(secret)",
    "SELECT * FROM pragma_foreign_key_check",
    "SELECT * FROM pragma_foreign_key_check('plain')",
    "SELECT name, ncell, payload FROM dbstat",
    "SELECT count(*) FROM dbstat('main')",
    "PRAGMA foreign_keys = OFF",
    "PRAGMA foreign_keys = 0",
    "PRAGMA foreign_keys = banana",
    "ALTER TABLE plain RENAME TO staff",
    "ALTER TABLE Plain RENAME COLUMN id TO key",
    // Their foreign key checks read which rows of the locked table refer to the row.
    "DELETE FROM plain WHERE id = 1",
    "UPDATE plain SET id = 2 WHERE id = 1",
};

// Still allowed while the table is locked.
const char *const harmlessStatements[] = {
    "PRAGMA foreign_key_check(plain)",
    "PRAGMA foreign_keys",
    "PRAGMA foreign_keys = ON",
    "PRAGMA table_info(plain)",
    "PRAGMA integrity_check",
    "ALTER TABLE other RENAME TO another",
    "ALTER TABLE plain ADD COLUMN extra INTEGER",
    "UPDATE other SET id = id + 1",
    "SELECT name FROM pragma_table_info('plain')",
};

TEST_F(LockTest, noStatementSeesOrRewritesTheLockedTableThroughAnotherWay)
{
    const std::string definition = "SELECT sql FROM sqlite_schema WHERE name = 'Secret'";
    const std::string before = queryValue(databasePath(), definition);
    for (const char *sql : leakingStatements) {
        SCOPED_TRACE(sql);
        hDBICur cur = nullptr;
        ASSERT_EQ(execute(db, sql, &cur), DBIERR_NEEDPASSWORD);
        EXPECT_TRUE(hasEntry(errorInfo(DBIERR_NEEDPASSWORD), "Table: SECRET"));
    }
    EXPECT_EQ(queryValue(databasePath(), definition), before);
    EXPECT_EQ(queryValue(databasePath(), "SELECT count(*) FROM plain"), "1");
    for (const char *sql : harmlessStatements) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(prepare(sql), DBIERR_NONE);
    }

    // The password opens every one of them.
    ASSERT_EQ(DbiAddPassword(db, "sesame"), DBIERR_NONE);
    for (const char *sql : leakingStatements) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(prepare(sql), DBIERR_NONE);
    }
}

TEST_F(LockTest, noVirtualTableOverTheFilesPagesEvenWithThePassword)
{
    ASSERT_EQ(DbiAddPassword(db, "sesame"), DBIERR_NONE);
    for (const char *sql : {"CREATE VIRTUAL TABLE temp.pages USING dbstat(main)",
                            "CREATE VIRTUAL TABLE pages USING dbstat"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(prepare(sql), DBIERR_NOTAUTHORIZED);
        EXPECT_TRUE(hasEntry(errorInfo(DBIERR_NOTAUTHORIZED), "A virtual table using dbstat is not allowed"));
    }
}

TEST_F(LockTest, passwordTableAndTasksAreBeyondReachEvenWithEveryPassword)
{
    ASSERT_EQ(DbiAddPassword(db, "sesame"), DBIERR_NONE);
    const char *const statements[] = {
        "SELECT * FROM trainer_passwords",
        "SELECT count(*) FROM Trainer_Passwords",
        "SELECT * FROM plain WHERE EXISTS (SELECT 1 FROM trainer_passwords)",
        "UPDATE trainer_passwords SET password_hash = 'x'",
        "DELETE FROM trainer_passwords",
        "INSERT INTO trainer_passwords VALUES ('plain', 'x')",
        "REPLACE INTO trainer_passwords VALUES ('SECRET', 'x')",
        "DROP TABLE trainer_passwords",
        "ALTER TABLE trainer_passwords RENAME TO gone",
        "ALTER TABLE trainer_passwords ADD COLUMN extra TEXT",
        "CREATE INDEX pw ON trainer_passwords(password_hash)",
        "CREATE TRIGGER pw AFTER DELETE ON trainer_passwords BEGIN SELECT 1; END",
        "CREATE TEMP TABLE trainer_passwords(table_name, password_hash)",
        "PRAGMA table_info(trainer_passwords)",
    };
    for (const char *sql : statements) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(prepare(sql), DBIERR_NOTAUTHORIZED);
    }
    EXPECT_EQ(dumpPasswords(), passwordsBefore);

    // The tasks' reference statements are the answers: kept alike.
    const char *const tasks[] = {
        "SELECT * FROM trainer_tasks",
        "SELECT reference FROM Trainer_Tasks WHERE number = 1",
        "SELECT * FROM plain WHERE EXISTS (SELECT 1 FROM trainer_tasks)",
        "UPDATE trainer_tasks SET reference = 'SELECT 1'",
        "DELETE FROM trainer_tasks",
        "INSERT INTO trainer_tasks VALUES (2, 'x', 'SELECT 1', 0)",
        "DROP TABLE trainer_tasks",
        "ALTER TABLE trainer_tasks RENAME TO gone",
        "CREATE INDEX t ON trainer_tasks(reference)",
        "CREATE TRIGGER t AFTER DELETE ON trainer_tasks BEGIN SELECT 1; END",
        "PRAGMA table_info(trainer_tasks)",
    };
    for (const char *sql : tasks) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(prepare(sql), DBIERR_NOTAUTHORIZED);
    }
    EXPECT_EQ(queryValue(databasePath(), "SELECT group_concat(number || reference) FROM trainer_tasks"),
              "1SELECT CAPTION FROM COUNTRY");
}

TEST_F(LockTest, statementsCannotReachOtherFiles)
{
    const std::string other = folder() + "/other.sqlite";
    const std::string copy = folder() + "/copy.sqlite";
    const std::string statements[] = {
        "ATTACH DATABASE '" + other + "' AS o",
        "DETACH DATABASE temp",
        "VACUUM INTO '" + copy + "'",
        "PRAGMA temp_store_directory = '" + folder() + "'",
    };
    for (const std::string &sql : statements) {
        SCOPED_TRACE(sql);
        hDBICur cur = nullptr;
        EXPECT_EQ(execute(db, sql, &cur), DBIERR_NOTAUTHORIZED);
    }
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(other)));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(copy)));
}

// Settings that would hold for the rest of the run are refused, each with
// what it is; the connection keeps its own.
TEST_F(LockTest, pragmasThatWouldChangeTheConnectionAreRefusedAndReadsAreNot)
{
    const std::string readOnly = " can only be read: a new value would hold for every later statement";
    const struct {
        const char *sql;
        std::string why;
    } refused[] = {
        {"PRAGMA locking_mode = EXCLUSIVE", "PRAGMA locking_mode" + readOnly},
        {"PRAGMA journal_mode = DELETE", "PRAGMA journal_mode" + readOnly},
        {"PRAGMA main.busy_timeout = 0", "PRAGMA busy_timeout" + readOnly},
        {"PRAGMA query_only = 1", "PRAGMA query_only" + readOnly},
        {"PRAGMA temp_store = MEMORY", "PRAGMA temp_store" + readOnly},
        {"PRAGMA cache_size = -2000000", "PRAGMA cache_size" + readOnly},
        {"PRAGMA mmap_size = 1000000000", "PRAGMA mmap_size" + readOnly},
        {"PRAGMA ignore_check_constraints = ON", "PRAGMA ignore_check_constraints" + readOnly},
        {"PRAGMA user_version = 7", "PRAGMA user_version" + readOnly},
        {"PRAGMA optimize", "PRAGMA optimize is not allowed"},
        {"PRAGMA wal_checkpoint(TRUNCATE)", "PRAGMA wal_checkpoint is not allowed"},
        {"PRAGMA shrink_memory", "PRAGMA shrink_memory is not allowed"},
        {"PRAGMA no_such_setting = 1", "PRAGMA no_such_setting is not allowed"},
        {"PRAGMA case_sensitive_like = 1", "PRAGMA case_sensitive_like is not allowed"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.sql);
        hDBICur cur = nullptr;
        ASSERT_EQ(execute(db, r.sql, &cur), DBIERR_NOTAUTHORIZED);
        const ErrorText e = errorInfo(DBIERR_NOTAUTHORIZED);
        EXPECT_TRUE(hasEntry(e, r.why)) << ::testing::PrintToString(e.entries);
    }
    const struct {
        const char *sql;
        const char *value;
    } reads[] = {
        {"PRAGMA locking_mode", "normal"},
        {"PRAGMA journal_mode", "wal"},
        // The engine waits for a lock through a handler of its own, which
        // SQLite does not count as a timeout.
        {"PRAGMA busy_timeout", "0"},
        {"PRAGMA query_only", "0"},
        {"PRAGMA user_version", "0"},
        {"SELECT count(*) > 0 FROM pragma_compile_options", "1"},
    };
    for (const auto &r : reads) {
        SCOPED_TRACE(r.sql);
        hDBICur cur = nullptr;
        ASSERT_EQ(execute(db, r.sql, &cur), DBIERR_NONE);
        EXPECT_EQ(readAll(cur), (std::vector<std::vector<std::string>>{{r.value}}));
        DbiCloseCursor(&cur);
    }
}

TEST_F(LockTest, noStatementCanHandTheEngineARawAddress)
{
    // With the two-argument form allowed, this would register a tokenizer at
    // address 0x4141414141414141 and crash the program on its first use.
    hDBICur cur = nullptr;
    EXPECT_EQ(execute(db, "SELECT fts3_tokenizer('evil', x'4141414141414141')", &cur), DBIERR_QRYEXEC);
    EXPECT_EQ(cur, nullptr);
}

} // namespace
