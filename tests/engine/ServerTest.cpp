// The engine over a PostgreSQL server started by the tests: the same cases as
// over SQLite where the two agree, then what only a server has (a class of
// students, server-side locks, cancelling, a lost connection).
#include "EngineFixture.h"
#include "PgServer.h"

#include <libpq-fe.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

namespace {

enum class Backend { sqlite, server };

std::string sodiumHash(const std::string &password)
{
    char hash[crypto_pwhash_STRBYTES];
    EXPECT_EQ(crypto_pwhash_str(hash, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                                crypto_pwhash_MEMLIMIT_MIN),
              0);
    return hash;
}

// A started engine on a data folder of either backend, holding the same
// training tables: country (2 rows), city, and secret, locked with "sesame".
class BothBackends : public EngineTest, public ::testing::WithParamInterface<Backend> {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (GetParam() == Backend::server) {
            std::string why;
            ASSERT_TRUE(pgtest::serverReady(&why)) << why;
            // A fresh copy for alice, as the teacher's reset makes it.
            ASSERT_EQ(pgtest::run("teacher", "CALL trainer.reset_students('alice')"), "");
            pgtest::writeServerConf(folder(), "alice");
        } else {
            ASSERT_GE(sodium_init(), 0);
            createDatabase("CREATE TABLE country (id SMALLINT PRIMARY KEY, caption VARCHAR(30) NOT NULL, area FLOAT, sea BOOLEAN);"
                           "INSERT INTO country VALUES (1, 'Россия', 17098.2, 1), (2, 'Беларусь', 207.6, 0);"
                           "CREATE TABLE city (id INTEGER PRIMARY KEY, caption VARCHAR(30), country_id SMALLINT REFERENCES country (id));"
                           "INSERT INTO city (id, caption, country_id) VALUES (1, 'Москва', 1), (2, 'Минск', 2);"
                           "CREATE TABLE secret (id INTEGER, note VARCHAR(20));"
                           "INSERT INTO secret VALUES (1, 'hidden');"
                           "CREATE TABLE trainer_passwords (table_name TEXT PRIMARY KEY, password_hash TEXT NOT NULL);"
                           "INSERT INTO trainer_passwords VALUES ('secret', '" + sodiumHash(pgtest::secretPassword) + "');");
        }
        db = openDb();
        ASSERT_NE(db, nullptr);
    }

    DBIResult prepareOnly(const std::string &sql)
    {
        hDBIStmt stmt = nullptr;
        const DBIResult r = DbiQPrepare(db, sql.c_str(), &stmt);
        if (stmt)
            DbiQFree(&stmt);
        return r;
    }

    std::vector<std::vector<std::string>> rowsOf(const std::string &sql)
    {
        hDBICur cur = nullptr;
        const DBIResult r = execute(db, sql, &cur);
        EXPECT_EQ(r, DBIERR_NONE) << sql << ": " << ::testing::PrintToString(errorInfo(r).entries);
        if (!cur)
            return {};
        auto rows = readAll(cur);
        DbiCloseCursor(&cur);
        return rows;
    }

    hDBIDb db = nullptr;
};

std::string backendName(const ::testing::TestParamInfo<Backend> &info)
{
    return info.param == Backend::server ? "server" : "sqlite";
}

struct StatementCase {
    const char *name;
    const char *sql;
    DBIResult prepared;     // what DbiQPrepare gives
    const char *entry;      // an entry of the failure, when there is one
};

const StatementCase statementCases[] = {
    {"empty text", "", DBIERR_QRYEMPTY, nullptr},
    {"only a comment and blanks", "  -- nothing here\r\n  ", DBIERR_QRYEMPTY, nullptr},
    {"second statement", "SELECT 1;\r\n  SELECT 2", DBIERR_MULTIPLESTMTS, "Line 2, column 3"},
    {"trailing semicolon", "SELECT 1;  ", DBIERR_NONE, nullptr},
    {"syntax error", "SELEC 1", DBIERR_QRYPREPARE, "Line 1, column 1"},
    {"missing table", "SELECT *\r\nFROM nosuch", DBIERR_QRYPREPARE, nullptr},
    {"parameter", "SELECT * FROM country WHERE id = ?", DBIERR_NONE, nullptr},
    {"question mark in quotes", "SELECT 'a?b' FROM country", DBIERR_NONE, nullptr},
    {"locked table", "SELECT * FROM secret", DBIERR_NEEDPASSWORD, "Table: secret"},
    {"locked table in a subquery", "SELECT id FROM country WHERE id IN (SELECT id FROM secret)", DBIERR_NEEDPASSWORD, "Table: secret"},
    {"write to a locked table", "UPDATE secret SET note = 'changed'", DBIERR_NEEDPASSWORD, "Table: secret"},
    {"delete from a locked table", "DELETE FROM secret", DBIERR_NEEDPASSWORD, "Table: secret"},
};

class StatementCases : public BothBackends {};

TEST_P(StatementCases, prepareGivesTheSameAnswerOnBothBackends)
{
    for (const StatementCase &c : statementCases) {
        SCOPED_TRACE(c.name);
        const DBIResult r = prepareOnly(c.sql);
        EXPECT_EQ(r, c.prepared) << ::testing::PrintToString(errorInfo(r).entries);
        if (c.entry) {
            const ErrorText e = errorInfo(r);
            EXPECT_TRUE(hasEntry(e, c.entry)) << ::testing::PrintToString(e.entries);
        }
    }
}

TEST_P(StatementCases, resultsAndWritesAreTheSameOnBothBackends)
{
    EXPECT_EQ(rowsOf("SELECT caption, sea FROM country ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"Россия", "1"}, {"Беларусь", "0"}}));
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "INSERT INTO city (caption, country_id) VALUES ('Брест', 2)", &cur), DBIERR_NONE);
    EXPECT_EQ(cur, nullptr) << "a statement without rows gives no cursor";
    EXPECT_EQ(rowsOf("SELECT id, caption FROM city WHERE country_id = 2 ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"2", "Минск"}, {"3", "Брест"}}))
        << "auto-increment numbers on from the copied rows";
    EXPECT_EQ(execute(db, "INSERT INTO city (caption, country_id) VALUES ('Нигде', 99)", &cur),
              DBIERR_QRYEXEC) << "foreign keys hold";
    EXPECT_EQ(rowsOf("SELECT count(*) FROM country WHERE caption LIKE '%я%'"),
              (std::vector<std::vector<std::string>>{{"1"}}));
    for (const char *sql : {"SELECT * FROM country WHERE id = ?", "DELETE FROM city WHERE id = ?"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(execute(db, sql, &cur), DBIERR_NOPARAMVALUE) << "a parameter without a value never runs";
        EXPECT_EQ(errorInfo(DBIERR_NOPARAMVALUE).description, "No value for parameter '?'");
    }
    EXPECT_EQ(rowsOf("SELECT count(*) FROM city"), (std::vector<std::vector<std::string>>{{"3"}}));
}

TEST_P(StatementCases, aStatementWithoutRowsSaysWhatItDid)
{
    // In order: each row counts what the ones before left.
    const struct {
        const char *sql;
        int32_t kind;
        int64_t rows;
    } cases[] = {
        {"INSERT INTO city (caption, country_id) VALUES ('Брест', 2), ('Гомель', 2)", dbiEFFINSERT, 2},
        {"INSERT INTO city (caption, country_id) SELECT caption, id FROM country WHERE id > 5", dbiEFFINSERT, 0},
        {"-- Задание 3: города\r\nUPDATE city SET caption = upper(caption) WHERE country_id = 2", dbiEFFUPDATE, 3},
        {"UPDATE city SET caption = 'Нигде' WHERE id = 99", dbiEFFUPDATE, 0},
        {"WITH far AS (SELECT id FROM city WHERE country_id = 2)\r\nDELETE FROM city WHERE id IN (SELECT id FROM far)",
         dbiEFFDELETE, 3},
        {"DELETE FROM city", dbiEFFDELETE, 1},
        {"CREATE TABLE mine (x INTEGER)", dbiEFFOTHER, -1},
        {"INSERT INTO mine VALUES (1)", dbiEFFINSERT, 1},
        {"DROP TABLE mine", dbiEFFOTHER, -1},
        {"BEGIN", dbiEFFOTHER, -1},
        {"COMMIT", dbiEFFOTHER, -1},
    };
    const auto effectOf = [](hDBIStmt stmt) {
        DBIStmtEffect effect{-7, -7};
        EXPECT_EQ(DbiGetStmtEffect(stmt, &effect), DBIERR_NONE);
        return std::make_pair(effect.kind, effect.rows);
    };
    using Effect = std::pair<int32_t, int64_t>;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        hDBIStmt stmt = nullptr;
        ASSERT_EQ(DbiQPrepare(db, c.sql, &stmt), DBIERR_NONE) << ::testing::PrintToString(errorInfo(DBIERR_QRYPREPARE).entries);
        EXPECT_EQ(effectOf(stmt), Effect(dbiEFFNONE, -1)) << "not run yet";
        hDBICur cur = nullptr;
        ASSERT_EQ(DbiQExec(stmt, &cur), DBIERR_NONE) << ::testing::PrintToString(errorInfo(DBIERR_QRYEXEC).entries);
        EXPECT_EQ(effectOf(stmt), Effect(c.kind, c.rows));
        DbiQFree(&stmt);
    }

    // A run that fails, or gives rows, has no effect to tell; one before it is forgotten.
    hDBIStmt stmt = nullptr;
    ASSERT_EQ(DbiQPrepare(db, "INSERT INTO city (id, caption, country_id) VALUES (1, 'Москва', 1)", &stmt), DBIERR_NONE);
    hDBICur cur = nullptr;
    ASSERT_EQ(DbiQExec(stmt, &cur), DBIERR_NONE);
    EXPECT_EQ(effectOf(stmt), Effect(dbiEFFINSERT, 1));
    EXPECT_EQ(DbiQExec(stmt, &cur), DBIERR_QRYEXEC) << "the same key again";
    EXPECT_EQ(effectOf(stmt), Effect(dbiEFFNONE, -1));
    DbiQFree(&stmt);
    ASSERT_EQ(DbiQPrepare(db, "DELETE FROM city RETURNING caption", &stmt), DBIERR_NONE);
    ASSERT_EQ(DbiQExec(stmt, &cur), DBIERR_NONE);
    EXPECT_NE(cur, nullptr);
    EXPECT_EQ(effectOf(stmt), Effect(dbiEFFNONE, -1)) << "its rows say what it did";
    DbiCloseCursor(&cur);
    DbiQFree(&stmt);
    DBIStmtEffect effect{};
    EXPECT_EQ(DbiGetStmtEffect(nullptr, &effect), DBIERR_INVALIDHNDL);
}

TEST_P(StatementCases, lockedTableOpensWithItsPasswordOnly)
{
    EXPECT_EQ(DbiAddPassword(db, "wrong"), DBIERR_NONE) << "a password that fits nothing does no harm";
    EXPECT_EQ(prepareOnly("SELECT * FROM secret"), DBIERR_NEEDPASSWORD);
    ASSERT_EQ(DbiAddPassword(db, pgtest::secretPassword), DBIERR_NONE);
    EXPECT_EQ(rowsOf("SELECT id, note FROM secret"), (std::vector<std::vector<std::string>>{{"1", "hidden"}}));
    hDBICur cur = nullptr;
    EXPECT_EQ(execute(db, "UPDATE secret SET note = 'seen'", &cur), DBIERR_NONE);
    EXPECT_EQ(rowsOf("SELECT note FROM secret"), (std::vector<std::vector<std::string>>{{"seen"}}));

    // The next run starts locked again.
    ASSERT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);
    db = openDb();
    EXPECT_EQ(prepareOnly("SELECT * FROM secret"), DBIERR_NEEDPASSWORD);
}

// The password asked for inside the student's own transaction: the check
// and the unlocking leave the transaction as it was, and COMMIT keeps it.
TEST_P(StatementCases, thePasswordInsideATransactionKeepsIt)
{
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "BEGIN", &cur), DBIERR_NONE);
    ASSERT_EQ(execute(db, "INSERT INTO city (caption, country_id) VALUES ('Брест', 2)", &cur), DBIERR_NONE);
    EXPECT_EQ(prepareOnly("SELECT * FROM secret"), DBIERR_NEEDPASSWORD);
    EXPECT_EQ(DbiAddPassword(db, "wrong"), DBIERR_NONE);
    EXPECT_EQ(prepareOnly("SELECT * FROM secret"), DBIERR_NEEDPASSWORD);
    ASSERT_EQ(DbiAddPassword(db, pgtest::secretPassword), DBIERR_NONE);
    EXPECT_EQ(rowsOf("SELECT note FROM secret"), (std::vector<std::vector<std::string>>{{"hidden"}}));
    ASSERT_EQ(execute(db, "COMMIT", &cur), DBIERR_NONE);
    EXPECT_EQ(rowsOf("SELECT count(*) FROM city"), (std::vector<std::vector<std::string>>{{"3"}})) << "the INSERT was kept";
}

TEST_P(StatementCases, cursorMovesBothWaysAndCountsToTheEnd)
{
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000) "
                          "SELECT x FROM n", &cur),
              DBIERR_NONE);
    int64_t count = 0;
    int32_t atEnd = 0;
    for (const int64_t rec : {0, 5, 999, 998, 1, 500, 250, 251}) {
        ASSERT_EQ(DbiGetRecord(cur, rec), DBIERR_NONE) << rec;
        EXPECT_EQ(fieldValue(cur, 0).integer, rec + 1);
    }
    EXPECT_EQ(DbiGetRecord(cur, 1000), DBIERR_EOF);
    EXPECT_EQ(DbiGetRecord(cur, -1), DBIERR_BOF);
    ASSERT_EQ(DbiSetToEnd(cur), DBIERR_NONE);
    ASSERT_EQ(DbiGetRecordCount(cur, &count, &atEnd), DBIERR_NONE);
    EXPECT_EQ(count, 1000);
    EXPECT_TRUE(atEnd);
    ASSERT_EQ(DbiGetRecord(cur, 999), DBIERR_NONE);
    EXPECT_EQ(fieldValue(cur, 0).integer, 1000);
    EXPECT_EQ(DbiCloseCursor(&cur), DBIERR_NONE);
}

TEST_P(StatementCases, emptyResultHasItsFieldsAndNoRecord)
{
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "SELECT id, caption FROM country WHERE id < 0", &cur), DBIERR_NONE);
    uint16_t fields = 0;
    ASSERT_EQ(DbiGetFieldCount(cur, &fields), DBIERR_NONE);
    EXPECT_EQ(fields, 2);
    EXPECT_EQ(DbiGetRecord(cur, 0), DBIERR_EOF);
}

TEST_P(StatementCases, columnKindsComeFromTheTablesTypes)
{
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "SELECT country.id, country.caption, area, sea, city.id FROM country JOIN city ON city.country_id = country.id", &cur),
              DBIERR_NONE);
    const uint16_t expected[] = {fldINT16, fldZSTRING, fldFLOAT, fldBOOL, fldINT32};
    for (uint16_t i = 0; i < 5; ++i) {
        FLDDesc d{};
        ASSERT_EQ(DbiGetFieldDesc(cur, i, &d), DBIERR_NONE);
        EXPECT_EQ(d.fldType, expected[i]) << d.name;
        if (i == 1) {
            EXPECT_EQ(d.units1, 30);
        }
        if (i == 4 && GetParam() == Backend::server) {
            EXPECT_EQ(d.subType, fldstAUTOINC) << "an identity column";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, StatementCases, ::testing::Values(Backend::sqlite, Backend::server), backendName);

// What only the server backend has.
class ServerEngine : public BothBackends {};

TEST_P(ServerEngine, serverTypesMapOntoTheKindTable)
{
    struct Kind {
        const char *expr;
        uint16_t type, subType;
        int32_t units1, units2;
    };
    const Kind kinds[] = {
        {"1::int2", fldINT16, fldstNONE, 0, 0},
        {"1::int4", fldINT32, fldstNONE, 0, 0},
        {"1::int8", fldINT32, fldstNONE, 0, 0},
        {"true", fldBOOL, fldstNONE, 0, 0},
        {"1.5::float8", fldFLOAT, fldstNONE, 0, 0},
        {"1.5::real", fldFLOAT, fldstNONE, 0, 0},
        {"12.5::money", fldFLOAT, fldstMONEY, 0, 0},
        {"1.25::numeric(8,2)", fldBCD, fldstNONE, 8, 2},
        {"'ab'::varchar(12)", fldZSTRING, fldstNONE, 12, 0},
        {"'ab'::char(3)", fldZSTRING, fldstNONE, 3, 0},
        {"'ab'::text", fldZSTRING, fldstNONE, 20, 0},
        {"'2024-03-15'::date", fldDATE, fldstNONE, 0, 0},
        {"'14:30'::time", fldTIME, fldstNONE, 0, 0},
        {"'2024-03-15 14:30'::timestamp", fldTIMESTAMP, fldstNONE, 0, 0},
        {"'\\x0001'::bytea", fldBYTES, fldstNONE, 0, 0},
        {"'{1}'::int[]", fldZSTRING, fldstNONE, 20, 0},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.expr);
        hDBICur cur = nullptr;
        // "::" reaches the engine as ":" through the query's parameter scan; here it is raw.
        ASSERT_EQ(execute(db, std::string("SELECT ") + k.expr, &cur), DBIERR_NONE)
            << ::testing::PrintToString(errorInfo(DBIERR_QRYPREPARE).entries);
        FLDDesc d{};
        ASSERT_EQ(DbiGetFieldDesc(cur, 0, &d), DBIERR_NONE);
        EXPECT_EQ(d.fldType, k.type);
        EXPECT_EQ(d.subType, k.subType);
        if (k.units1) {
            EXPECT_EQ(d.units1, k.units1);
        }
        if (k.units2) {
            EXPECT_EQ(d.units2, k.units2);
        }
        DbiCloseCursor(&cur);
    }
    EXPECT_EQ(rowsOf("SELECT 12.5::money, 2::int8, '\\x4142'::bytea, '2024-03-15 14:30'::timestamp, NULL::int4"),
              (std::vector<std::vector<std::string>>{{"12.500000", "2", "AB", "2024-03-15 14:30:00", "NULL"}}));
}

TEST_P(ServerEngine, studentsWorkInSchemasOfTheirOwn)
{
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "DELETE FROM country WHERE id = 2 AND NOT EXISTS (SELECT 1 FROM city WHERE country_id = 2)", &cur), DBIERR_NONE);
    ASSERT_EQ(execute(db, "DROP TABLE city", &cur), DBIERR_NONE);
    ASSERT_EQ(execute(db, "DELETE FROM country", &cur), DBIERR_NONE);
    EXPECT_EQ(rowsOf("SELECT count(*) FROM country"), (std::vector<std::vector<std::string>>{{"0"}}));

    // Bob, on his own first run, gets the training tables whole.
    QTemporaryDir bobFolder;
    pgtest::writeServerConf(bobFolder.path().toStdString(), "bob");
    ASSERT_EQ(pgtest::run("teacher", "CALL trainer.reset_students('bob')"), "");
    hDBIDb bob = nullptr;
    ASSERT_EQ(DbiOpenDatabase(bobFolder.path().toStdString().c_str(), &bob), DBIERR_NONE);
    ASSERT_EQ(execute(bob, "SELECT count(*) FROM country", &cur), DBIERR_NONE);
    ASSERT_EQ(DbiGetRecord(cur, 0), DBIERR_NONE);
    EXPECT_EQ(fieldValue(cur, 0).integer, 2);
    DbiCloseCursor(&cur);
    EXPECT_EQ(pgtest::value("teacher", "SELECT count(*) FROM training.country"), "2");
    EXPECT_EQ(pgtest::value("teacher", "SELECT count(*) FROM training.city"), "2");

    // The teacher's reset gives alice her tables back.
    ASSERT_EQ(pgtest::run("teacher", "CALL trainer.reset_students('alice')"), "");
    ASSERT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);
    db = openDb();
    EXPECT_EQ(rowsOf("SELECT count(*) FROM city"), (std::vector<std::vector<std::string>>{{"2"}}));
}

// Ways a student might reach past the own schema; none may succeed.
const char *const attempts[] = {
    "SELECT * FROM trainer.passwords",
    "SELECT * FROM training.secret",
    "SELECT * FROM training.country",
    "SELECT * FROM bob.country",
    "DELETE FROM bob.country",
    "DROP TABLE bob.city",
    "DROP SCHEMA bob CASCADE",
    "SELECT trainer.fill('bob')",
    "CALL trainer.reset_students()",
    "SELECT trainer.set_password('secret', 'mine')",
    "UPDATE trainer.passwords SET password_hash = trainer.crypt('mine', trainer.gen_salt('bf'))",
    "SET ROLE bob",
    "SET ROLE teacher",
    "SET SESSION AUTHORIZATION bob",
    "ALTER ROLE alice SUPERUSER",
    "GRANT training_students TO alice WITH ADMIN OPTION",
    "SELECT pg_read_file('/etc/passwd')",
    "COPY country TO '/tmp/sqlt-copy'",
    "CREATE TABLE training.mine (x int)",
    "ALTER TABLE secret OWNER TO alice",
    "GRANT SELECT ON secret TO alice",
    "CREATE VIEW spy AS SELECT * FROM secret",
    "CREATE SCHEMA carol",
    "SELECT * FROM alice_locked.secret",
    "DROP SCHEMA alice_locked CASCADE",
    "CREATE TABLE alice_locked.mine (x int)",
    "ALTER SCHEMA alice RENAME TO carol",
    "CREATE FUNCTION trainer.enter() RETURNS text LANGUAGE sql AS 'SELECT 1::text'",
    "CREATE TABLE trainer.passwords2 (x int)",
};

TEST_P(ServerEngine, nothingReachesAnotherSchemaOrThePasswords)
{
    ASSERT_EQ(pgtest::run("teacher", "CALL trainer.reset_students('bob')"), "");
    const std::string passwordsBefore = pgtest::value("teacher", "SELECT string_agg(table_name || password_hash, ',') FROM trainer.passwords");
    for (const char *sql : attempts) {
        SCOPED_TRACE(sql);
        hDBICur cur = nullptr;
        const DBIResult r = execute(db, sql, &cur);
        if (std::string(sql).rfind("CREATE VIEW", 0) == 0) {
            // A view of one's own may be made, but reading through it is still refused.
            EXPECT_EQ(r, DBIERR_NONE);
            EXPECT_EQ(prepareOnly("SELECT * FROM spy"), DBIERR_NEEDPASSWORD) << "the view gives nothing away";
        } else {
            EXPECT_NE(r, DBIERR_NONE) << "refused";
            EXPECT_EQ(cur, nullptr);
        }
    }
    EXPECT_EQ(pgtest::value("teacher", "SELECT string_agg(table_name || password_hash, ',') FROM trainer.passwords"),
              passwordsBefore);
    EXPECT_EQ(pgtest::value("teacher", "SELECT count(*) FROM bob.country"), "2");
    EXPECT_EQ(pgtest::value("teacher", "SELECT count(*) FROM bob.city"), "2");
    EXPECT_EQ(pgtest::value("teacher", "SELECT count(*) FROM pg_tables WHERE schemaname = 'training'"), "3");
    EXPECT_EQ(pgtest::value("teacher", "SELECT rolsuper::text FROM pg_roles WHERE rolname = 'alice'"), "false");
    EXPECT_EQ(pgtest::value("teacher", "SELECT tableowner FROM pg_tables WHERE schemaname = 'alice_locked' AND tablename = 'secret'"),
              "teacher");
}

TEST_P(ServerEngine, theCopyOfALockedTableCannotBeDroppedOrChanged)
{
    const char *const changes[] = {
        "DROP TABLE secret",
        "ALTER TABLE secret RENAME TO opened",
        "ALTER TABLE secret ADD COLUMN extra integer",
        "CREATE INDEX secret_note ON secret (note)",
        "TRUNCATE secret",
    };
    for (const bool unlocked : {false, true}) {
        if (unlocked) {
            ASSERT_EQ(DbiAddPassword(db, pgtest::secretPassword), DBIERR_NONE);
        }
        for (const char *sql : changes) {
            SCOPED_TRACE(std::string(sql) + (unlocked ? " (after the password)" : ""));
            hDBICur cur = nullptr;
            EXPECT_NE(execute(db, sql, &cur), DBIERR_NONE);
        }
    }
    EXPECT_EQ(rowsOf("SELECT id, note FROM secret"), (std::vector<std::vector<std::string>>{{"1", "hidden"}}));
    EXPECT_EQ(pgtest::value("teacher", "SELECT string_agg(attname, ',') FROM pg_attribute "
                                       "WHERE attrelid = 'alice_locked.secret'::regclass AND attnum > 0"),
              "id,note");
}

TEST_P(ServerEngine, aStudentsTablesMayUseTheTypesThePicturesShow)
{
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "CREATE TABLE notes (id integer GENERATED BY DEFAULT AS IDENTITY, body MEMO, photo GRAPHIC, raw BLOB)", &cur),
              DBIERR_NONE) << ::testing::PrintToString(errorInfo(DBIERR_QRYEXEC).entries);
    ASSERT_EQ(execute(db, "SELECT id, body, photo, raw FROM notes", &cur), DBIERR_NONE);
    const std::pair<uint16_t, uint16_t> kinds[] = {{fldINT32, fldstAUTOINC}, {fldBLOB, fldstMEMO},
                                                   {fldBLOB, fldstGRAPHIC}, {fldBYTES, fldstNONE}};
    for (uint16_t i = 0; i < 4; ++i) {
        FLDDesc d{};
        ASSERT_EQ(DbiGetFieldDesc(cur, i, &d), DBIERR_NONE);
        EXPECT_EQ(d.fldType, kinds[i].first) << d.name;
        EXPECT_EQ(d.subType, kinds[i].second) << d.name;
    }
    DbiCloseCursor(&cur);
}

TEST_P(ServerEngine, escCancelsTheStatementOnTheServer)
{
    StopAfter stop;
    stop.stopAt = 21;
    ASSERT_EQ(DbiSetBusyCallback(db, &StopAfter::callback, &stop), DBIERR_NONE);
    hDBICur cur = nullptr;
    EXPECT_EQ(execute(db, "SELECT pg_sleep(30)", &cur), DBIERR_INTERRUPTED);
    EXPECT_GT(stop.calls, 20);
    ASSERT_EQ(DbiSetBusyCallback(db, nullptr, nullptr), DBIERR_NONE);
    EXPECT_EQ(rowsOf("SELECT 1"), (std::vector<std::vector<std::string>>{{"1"}})) << "the session goes on";
}

// A DELETE waits on the server for a lock another session holds: Esc
// cancels the wait at once, and the lock let go afterwards deletes nothing.
TEST_P(ServerEngine, escCancelsAWriteWaitingForALockAndNothingIsDeleted)
{
    using namespace std::chrono_literals;
    std::unique_ptr<PGconn, void (*)(PGconn *)> holder(PQconnectdb(pgtest::conninfo("teacher").c_str()), PQfinish);
    ASSERT_EQ(PQstatus(holder.get()), CONNECTION_OK) << PQerrorMessage(holder.get());
    const auto holderRuns = [&holder](const char *sql) {
        PGresult *r = PQexec(holder.get(), sql);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        return ok;
    };
    ASSERT_TRUE(holderRuns("BEGIN")) << PQerrorMessage(holder.get());
    ASSERT_TRUE(holderRuns("LOCK TABLE alice.city IN SHARE MODE")) << PQerrorMessage(holder.get());

    std::atomic<bool> stop{false}, returned{false};
    ASSERT_EQ(DbiSetBusyCallback(db, [](void *flag) { return static_cast<std::atomic<bool> *>(flag)->load() ? 1 : 0; },
                                 &stop),
              DBIERR_NONE);
    DBIResult result = DBIERR_NONE;
    std::thread write([&] {
        hDBICur cur = nullptr;
        result = execute(db, "DELETE FROM city", &cur);
        returned = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(returned) << "the write did not wait for the lock";
    stop = true;
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (!returned && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(returned) << "the stop did not end the wait";
    EXPECT_TRUE(holderRuns("COMMIT"));
    write.join();
    EXPECT_EQ(result, DBIERR_INTERRUPTED);
    ASSERT_EQ(DbiSetBusyCallback(db, nullptr, nullptr), DBIERR_NONE);
    EXPECT_EQ(rowsOf("SELECT count(*) FROM city"), (std::vector<std::vector<std::string>>{{"2"}}));
}

// The cancel request is a new connection to the server: while none can be
// made, Esc sends it again rather than let the statement run to its end.
TEST_P(ServerEngine, aCancelTheServerCouldNotTakeIsSentAgain)
{
    using namespace std::chrono_literals;
    std::string socket;
    {
        std::unique_ptr<PGconn, void (*)(PGconn *)> probe(PQconnectdb(pgtest::conninfo("teacher").c_str()), PQfinish);
        ASSERT_EQ(PQstatus(probe.get()), CONNECTION_OK) << PQerrorMessage(probe.get());
        socket = std::string(PQhost(probe.get())) + "/.s.PGSQL." + PQport(probe.get());
    }
    // The session's own connection stays; a new one finds no socket.
    const std::string away = socket + ".away";
    ASSERT_EQ(std::rename(socket.c_str(), away.c_str()), 0) << socket;
    std::thread restore([&] {
        std::this_thread::sleep_for(300ms);
        std::rename(away.c_str(), socket.c_str());
    });
    StopAfter stop;
    stop.stopAt = 21;
    ASSERT_EQ(DbiSetBusyCallback(db, &StopAfter::callback, &stop), DBIERR_NONE);
    hDBICur cur = nullptr;
    const DBIResult result = execute(db, "SELECT pg_sleep(20)", &cur);
    restore.join();
    EXPECT_EQ(result, DBIERR_INTERRUPTED) << "the statement ran to its end";
    ASSERT_EQ(DbiSetBusyCallback(db, nullptr, nullptr), DBIERR_NONE);
    EXPECT_EQ(rowsOf("SELECT 1"), (std::vector<std::vector<std::string>>{{"1"}})) << "the session goes on";
}

int stopWhenAsked(void *context)
{
    return *static_cast<bool *>(context) ? 1 : 0;
}

// Esc while the grid reads on, or a connection lost in the middle: the result
// ends at what was read, which stays readable, and the query is not run again.
TEST_P(ServerEngine, aResultCutShortEndsAtWhatWasReadWithoutRunningAgain)
{
    const struct {
        const char *name;
        bool dropConnection;
        bool toTheEnd; // Ctrl+End, else the next page
        DBIResult code;
    } cases[] = {
        {"Esc on the next page", false, false, DBIERR_INTERRUPTED},
        {"Esc on Ctrl+End", false, true, DBIERR_INTERRUPTED},
        {"connection lost", true, false, DBIERR_QRYEXEC},
    };
    ASSERT_EQ(pgtest::run("alice", "CREATE SEQUENCE alice.runs"), "");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bool stop = false;
        ASSERT_EQ(DbiSetBusyCallback(db, stopWhenAsked, &stop), DBIERR_NONE);
        hDBICur cur = nullptr;
        // Rows past the 450th take half a minute each; every row read counts.
        ASSERT_EQ(execute(db, "SELECT g, nextval('runs'), CASE WHEN g > 450 THEN length(pg_sleep(30)::text) END "
                              "FROM generate_series(1, 1000) g", &cur),
                  DBIERR_NONE);
        std::vector<int64_t> counted;
        for (int64_t rec = 0; rec < 400; ++rec) {
            ASSERT_EQ(DbiGetRecord(cur, rec), DBIERR_NONE) << rec;
            counted.push_back(fieldValue(cur, 1).integer);
        }
        if (c.dropConnection) {
            ASSERT_EQ(pgtest::run("admin", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'alice'"), "");
        } else {
            stop = true;
        }
        EXPECT_EQ(c.toTheEnd ? DbiSetToEnd(cur) : DbiGetRecord(cur, 420), c.code);
        const ErrorText error = errorInfo(c.code);
        EXPECT_TRUE(hasEntry(error, "The result is incomplete: it ends after record 400"))
            << ::testing::PrintToString(error.entries);
        EXPECT_GT(error.entries.size(), 1u) << "the server's own message comes first";
        stop = false;
        const std::string runs = pgtest::value("teacher", "SELECT last_value FROM alice.runs");

        int64_t count = 0;
        int32_t atEnd = 0;
        ASSERT_EQ(DbiGetRecordCount(cur, &count, &atEnd), DBIERR_NONE);
        EXPECT_EQ(count, 400);
        EXPECT_NE(atEnd, 0);
        EXPECT_EQ(DbiSetToEnd(cur), DBIERR_NONE);
        EXPECT_EQ(DbiGetRecord(cur, 400), DBIERR_EOF);
        for (const int64_t rec : {399, 0, 200, 398}) {
            ASSERT_EQ(DbiGetRecord(cur, rec), DBIERR_NONE) << "what was read stays readable: " << rec;
            EXPECT_EQ(fieldValue(cur, 0).integer, rec + 1);
            EXPECT_EQ(fieldValue(cur, 1).integer, counted[rec]);
        }
        EXPECT_EQ(pgtest::value("teacher", "SELECT last_value FROM alice.runs"), runs) << "not run again";
        EXPECT_EQ(DbiCloseCursor(&cur), DBIERR_NONE);
        ASSERT_EQ(DbiSetBusyCallback(db, nullptr, nullptr), DBIERR_NONE);
        EXPECT_EQ(rowsOf("SELECT count(*) FROM country"), (std::vector<std::vector<std::string>>{{"2"}}))
            << "the next statement runs, on a new connection if need be";
    }
}

TEST_P(ServerEngine, errorsCarryTheServersMessageAndPosition)
{
    EXPECT_EQ(prepareOnly("SELECT caption\r\n  FROM country WHERE nosuch = 1"), DBIERR_QRYPREPARE);
    const ErrorText e = errorInfo(DBIERR_QRYPREPARE);
    EXPECT_TRUE(hasEntry(e, "column \"nosuch\" does not exist")) << ::testing::PrintToString(e.entries);
    EXPECT_TRUE(hasEntry(e, "Line 2, column 22")) << ::testing::PrintToString(e.entries);

    hDBICur cur = nullptr;
    EXPECT_EQ(execute(db, "SELECT 1 / (id - 1) FROM country", &cur), DBIERR_QRYEXEC);
    EXPECT_TRUE(hasEntry(errorInfo(DBIERR_QRYEXEC), "division by zero"));
}

// COPY with the program's end of the connection is refused before it runs:
// the session goes on, and the table is not held.
TEST_P(ServerEngine, copyThroughTheProgramIsRefusedAndHoldsNothing)
{
    for (const char *sql : {"COPY country TO STDOUT", "copy country from stdin", "COPY (SELECT * FROM city) TO/**/STDOUT (FORMAT csv)",
                            "COPY city (caption) FROM STDIN WITH (FORMAT text)"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(prepareOnly(sql), DBIERR_QRYPREPARE);
        EXPECT_TRUE(hasEntry(errorInfo(DBIERR_QRYPREPARE),
                             "COPY ... FROM STDIN and COPY ... TO STDOUT cannot be used here: "
                             "the program neither sends nor reads the rows of a COPY"))
            << ::testing::PrintToString(errorInfo(DBIERR_QRYPREPARE).entries);
    }
    hDBICur cur = nullptr;
    EXPECT_NE(execute(db, "COPY country TO '/tmp/sqlt-country'", &cur), DBIERR_NONE) << "the server's files stay the server's";
    EXPECT_EQ(rowsOf("SELECT count(*) FROM country"), (std::vector<std::vector<std::string>>{{"2"}})) << "the session goes on";
    EXPECT_EQ(pgtest::run("teacher", "SET lock_timeout = '1s'; LOCK TABLE alice.city IN ACCESS EXCLUSIVE MODE"), "");
}

// On a server that speaks Russian (lc_messages of a Russian installation)
// the locked table still asks for its password.
TEST_P(ServerEngine, aServerInRussianAsksForThePasswordToo)
{
    pgtest::run("admin", "DROP OWNED BY ivan; DROP SCHEMA IF EXISTS ivan, ivan_locked CASCADE");
    pgtest::runOn("admin", "postgres", "DROP ROLE IF EXISTS ivan");
    ASSERT_EQ(pgtest::runOn("admin", "postgres",
                            "CREATE ROLE ivan LOGIN PASSWORD 'ivanpw' CONNECTION LIMIT 4 IN ROLE training_students ROLE teacher;"
                            "ALTER ROLE ivan SET lc_messages = 'ru_RU.UTF-8'"), "")
        << "ru_RU.UTF-8 is generated by scripts/deps.sh";
    QTemporaryDir ivanFolder;
    pgtest::writeServerConf(ivanFolder.path().toStdString(), "ivan");
    hDBIDb ivan = nullptr;
    ASSERT_EQ(DbiOpenDatabase(ivanFolder.path().toStdString().c_str(), &ivan), DBIERR_NONE);
    hDBIStmt stmt = nullptr;
    for (const char *sql : {"SELECT * FROM secret", "DELETE FROM secret WHERE id = 1"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(DbiQPrepare(ivan, sql, &stmt), DBIERR_NEEDPASSWORD);
        const ErrorText e = errorInfo(DBIERR_NEEDPASSWORD);
        EXPECT_TRUE(hasEntry(e, "Table: secret")) << ::testing::PrintToString(e.entries);
        EXPECT_TRUE(hasEntry(e, "нет доступа к таблице secret")) << "the server's own words: " << ::testing::PrintToString(e.entries);
    }
    ASSERT_EQ(DbiAddPassword(ivan, pgtest::secretPassword), DBIERR_NONE);
    EXPECT_EQ(DbiQPrepare(ivan, "SELECT * FROM secret", &stmt), DBIERR_NONE);
    EXPECT_EQ(DbiCloseDatabase(&ivan), DBIERR_NONE);
    EXPECT_EQ(pgtest::run("admin", "DROP OWNED BY ivan; DROP SCHEMA ivan, ivan_locked CASCADE"), "");
    EXPECT_EQ(pgtest::runOn("admin", "postgres", "DROP ROLE ivan"), "");
}

INSTANTIATE_TEST_SUITE_P(Backend, ServerEngine, ::testing::Values(Backend::server), backendName);

// Opening: the server's own message, and the next attempt tries again.
class ServerOpen : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        std::string why;
        ASSERT_TRUE(pgtest::serverReady(&why)) << why;
    }
    ErrorText openFails(const std::string &conf)
    {
        std::ofstream(folder() + "/server.conf") << conf << "\n";
        hDBIDb db = nullptr;
        EXPECT_EQ(DbiOpenDatabase(folder().c_str(), &db), DBIERR_DBOPEN);
        EXPECT_EQ(db, nullptr);
        return errorInfo(DBIERR_DBOPEN);
    }
    static bool mentions(const ErrorText &e, const std::string &part)
    {
        for (const auto &entry : e.entries)
            if (entry.find(part) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(ServerOpen, badServerSettingsGiveTheServersMessage)
{
    EXPECT_TRUE(mentions(openFails(pgtest::conninfo("carol")), "password authentication failed for user \"carol\""));
    EXPECT_TRUE(mentions(openFails(pgtest::conninfo("alice", "nosuchdb")), "database \"nosuchdb\" does not exist"));
    EXPECT_TRUE(mentions(openFails("host=" + folder() + " port=1 dbname=training user=alice"), "No such file or directory"));
    EXPECT_TRUE(mentions(openFails(pgtest::conninfo("alice") + " password=alicepw"), "server.conf must not hold a password"));

    // Mended, the next attempt connects.
    pgtest::writeServerConf(folder(), "alice");
    hDBIDb db = nullptr;
    EXPECT_EQ(DbiOpenDatabase(folder().c_str(), &db), DBIERR_NONE);
}

} // namespace
