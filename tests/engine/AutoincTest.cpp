// AUTOINC columns of tables a student makes are numbered on INSERT.
#include "EngineFixture.h"

namespace {

struct AutoincCase {
    const char *name;
    std::vector<const char *> statements; // run in order through the engine
    const char *query;                    // its rows, joined, are expected
    const char *expected;
};

class AutoincNumbering : public EngineTest, public ::testing::WithParamInterface<AutoincCase> {};

TEST_P(AutoincNumbering, rowsWithoutAValueTakeTheNextNumber)
{
    createDatabase("CREATE TABLE seed(x INTEGER);");
    hDBIDb db = openDb();
    for (const char *sql : GetParam().statements) {
        hDBICur cursor = nullptr;
        ASSERT_EQ(execute(db, sql, &cursor), DBIERR_NONE) << sql;
    }
    hDBICur cursor = nullptr;
    ASSERT_EQ(execute(db, GetParam().query, &cursor), DBIERR_NONE);
    std::string rows;
    for (const auto &row : readAll(cursor)) {
        for (const std::string &field : row)
            rows += field + ' ';
        rows += '|';
    }
    EXPECT_EQ(rows, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, AutoincNumbering,
    ::testing::Values(
        AutoincCase{"keyLeftOut",
                    {"CREATE TABLE MARKS (ID AUTOINC PRIMARY KEY, MARK SMALLINT)",
                     "INSERT INTO MARKS (MARK) VALUES (5), (4)", "INSERT INTO MARKS (MARK) VALUES (3)"},
                    "SELECT ID, MARK FROM MARKS ORDER BY rowid", "1 5 |2 4 |3 3 |"},
        AutoincCase{"followsTheLargestGivenNumber",
                    {"CREATE TABLE MARKS (ID AUTOINC PRIMARY KEY, MARK SMALLINT)",
                     "INSERT INTO MARKS VALUES (10, 5)", "INSERT INTO MARKS VALUES (NULL, 4)",
                     "INSERT INTO MARKS (MARK) SELECT 3 UNION ALL SELECT 2"},
                    "SELECT ID, MARK FROM MARKS ORDER BY rowid", "10 5 |11 4 |12 3 |13 2 |"},
        AutoincCase{"afterDeletingTheLargest",
                    {"create table m (id AutoInc, v)", "insert into m (v) values ('a'), ('b')",
                     "delete from m where id = 2", "insert into m (v) values ('c')"},
                    "SELECT id, v FROM m ORDER BY rowid", "1 a |2 c |"},
        AutoincCase{"addedColumnNumbersTheRowsThere",
                    {"CREATE TABLE T (NAME VARCHAR(10))", "INSERT INTO T VALUES ('a'), ('b')",
                     "ALTER TABLE T ADD COLUMN N AUTOINC", "INSERT INTO T (NAME) VALUES ('c')"},
                    "SELECT NAME, N FROM T ORDER BY rowid", "a 1 |b 2 |c 3 |"},
        AutoincCase{"temporaryTable",
                    {"CREATE TEMP TABLE T (ID AUTOINC, NAME VARCHAR(10))", "INSERT INTO T (NAME) VALUES ('a'), ('b')"},
                    "SELECT ID, NAME FROM T", "1 a |2 b |"},
        AutoincCase{"renamedTableStillNumbersOnce",
                    {"CREATE TABLE T (ID AUTOINC, NAME VARCHAR(10))", "ALTER TABLE T RENAME TO U",
                     "ALTER TABLE U ADD COLUMN X INTEGER", "INSERT INTO U (NAME) VALUES ('a'), ('b')"},
                    "SELECT ID, NAME FROM U", "1 a |2 b |"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EngineTest, autoincNumberingOutlivesTheSessionAndKeepsTheColumnKind)
{
    createDatabase("CREATE TABLE seed(x INTEGER);");
    {
        hDBIDb db = openDb();
        hDBICur cursor = nullptr;
        ASSERT_EQ(execute(db, "CREATE TABLE MARKS (ID AUTOINC PRIMARY KEY, MARK SMALLINT)", &cursor), DBIERR_NONE);
        ASSERT_EQ(execute(db, "INSERT INTO MARKS (MARK) VALUES (5)", &cursor), DBIERR_NONE);
        DbiCloseDatabase(&db);
    }
    // Another connection, not the engine, inserts: the database numbers by itself.
    runSql(databasePath(), "INSERT INTO MARKS (MARK) VALUES (4);");
    EXPECT_EQ(queryValue(databasePath(), "SELECT group_concat(ID) FROM MARKS"), "1,2");

    hDBIDb db = openDb();
    hDBICur cursor = nullptr;
    ASSERT_EQ(execute(db, "SELECT ID FROM MARKS", &cursor), DBIERR_NONE);
    FLDDesc desc{};
    ASSERT_EQ(DbiGetFieldDesc(cursor, 0, &desc), DBIERR_NONE);
    EXPECT_EQ(desc.fldType, fldINT32);
    EXPECT_EQ(desc.subType, fldstAUTOINC);
}

} // namespace
