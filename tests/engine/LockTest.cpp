// Password-locked tables, the password table itself, and statements that
// would reach files beyond the training database.
#include "EngineFixture.h"

#include <QFileInfo>
#include <sodium.h>

namespace {

std::string hashOf(const std::string &password)
{
    char hash[crypto_pwhash_STRBYTES];
    EXPECT_EQ(crypto_pwhash_str(hash, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                                crypto_pwhash_MEMLIMIT_MIN),
              0);
    return hash;
}

class LockTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_GE(sodium_init(), 0);
        createDatabase("CREATE TABLE Secret(id INTEGER, note VARCHAR(20));"
                       "INSERT INTO Secret VALUES (1, 'hidden');"
                       "CREATE TABLE plain(id INTEGER);"
                       "INSERT INTO plain VALUES (1);"
                       "CREATE TABLE trainer_passwords(table_name TEXT PRIMARY KEY, password_hash TEXT NOT NULL);"
                       "INSERT INTO trainer_passwords VALUES ('SECRET', '" + hashOf("sesame") + "');");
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
    "INSERT INTO secret VALUES (2, 'more')",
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

TEST_F(LockTest, passwordTableIsBeyondReachEvenWithEveryPassword)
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

TEST_F(LockTest, noStatementCanHandTheEngineARawAddress)
{
    // With the two-argument form allowed, this would register a tokenizer at
    // address 0x4141414141414141 and crash the program on its first use.
    hDBICur cur = nullptr;
    EXPECT_EQ(execute(db, "SELECT fts3_tokenizer('evil', x'4141414141414141')", &cur), DBIERR_QRYEXEC);
    EXPECT_EQ(cur, nullptr);
}

} // namespace
