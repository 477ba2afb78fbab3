// Preparing and executing statements, and what an error reports.
#include "EngineFixture.h"

#include <sqlite3.h>

namespace {

class StatementTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        createDatabase("CREATE TABLE t(id INTEGER, name VARCHAR(20));"
                       "INSERT INTO t VALUES (1, 'one'), (2, 'two');");
        db = openDb();
    }
    DBIResult prepare(const std::string &sql)
    {
        hDBIStmt stmt = nullptr;
        const DBIResult r = DbiQPrepare(db, sql.c_str(), &stmt);
        EXPECT_EQ(stmt == nullptr, r != DBIERR_NONE);
        if (stmt)
            DbiQFree(&stmt);
        return r;
    }
    std::string rowCount() { return queryValue(databasePath(), "SELECT count(*) FROM t"); }

    hDBIDb db = nullptr;
};

struct TextCase {
    const char *name;
    const char *sql;
    DBIResult expected;
    const char *position; // the "Line, column" entry expected, or null
};

const TextCase textCases[] = {
    {"one statement", "SELECT id FROM t", DBIERR_NONE, nullptr},
    {"with closing semicolon", "SELECT id FROM t;", DBIERR_NONE, nullptr},
    {"with blanks, comments and empty statements after it",
     "SELECT id FROM t ; -- done\r\n/* nothing more */ ;;\r\n", DBIERR_NONE, nullptr},
    {"query text as the workbench sends it", "SELECT id\r\nFROM t\r\n", DBIERR_NONE, nullptr},
    {"two statements", "SELECT 1; SELECT 2", DBIERR_MULTIPLESTMTS, "Line 1, column 11"},
    {"second statement on the next line after a comment",
     "SELECT 1;\r\n-- then\r\nDELETE FROM t", DBIERR_MULTIPLESTMTS, "Line 3, column 1"},
    {"faulty text after the statement", "SELECT 1; nonsense", DBIERR_MULTIPLESTMTS, "Line 1, column 11"},
    {"empty text", "", DBIERR_QRYEMPTY, nullptr},
    {"blanks and line breaks", "  \r\n\t\r\n", DBIERR_QRYEMPTY, nullptr},
    {"comments only", "-- a comment\r\n/* another */\r\n", DBIERR_QRYEMPTY, nullptr},
    {"semicolons only", " ; ;", DBIERR_QRYEMPTY, nullptr},
    {"syntax error", "SELEKT 1", DBIERR_QRYPREPARE, "Line 1, column 1"},
    {"missing column on the third line", "SELECT\r\n  id,\r\n  nowhere FROM t", DBIERR_QRYPREPARE,
     "Line 3, column 3"},
};

class OneStatementRule : public StatementTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(OneStatementRule, textIsPreparedOnlyWhenItHoldsExactlyOneStatement)
{
    const TextCase &c = GetParam();
    EXPECT_EQ(prepare(c.sql), c.expected);
    if (c.expected != DBIERR_NONE) {
        const ErrorText e = errorInfo(c.expected);
        EXPECT_EQ(e.code, c.expected);
        EXPECT_FALSE(e.description.empty());
        if (c.position) {
            EXPECT_TRUE(hasEntry(e, c.position)) << ::testing::PrintToString(e.entries);
        }
    }
    EXPECT_EQ(rowCount(), "2") << "nothing was run";
}

INSTANTIATE_TEST_SUITE_P(Texts, OneStatementRule, ::testing::ValuesIn(textCases),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST_F(StatementTest, errorInfoGivesSqliteTextsAndWhereTheFaultLies)
{
    // Cyrillic text before the fault: columns count characters, not bytes.
    const struct {
        const char *breakName;
        const char *lineBreak;
    } breaks[] = {{"CR LF", "\r\n"}, {"LF", "\n"}, {"CR", "\r"}};
    for (const auto &b : breaks) {
        SCOPED_TRACE(b.breakName);
        const std::string sql = std::string("SELECT 'привет',") + b.lineBreak + "'мир', nosuch" + b.lineBreak + "FROM t";
        ASSERT_EQ(prepare(sql), DBIERR_QRYPREPARE);
        const ErrorText e = errorInfo(DBIERR_QRYPREPARE);
        EXPECT_EQ(e.description, sqlite3_errstr(SQLITE_ERROR));
        EXPECT_EQ(e.entries, (std::vector<std::string>{"no such column: nosuch", "Line 2, column 8"}));
    }
    // Asked about another code, only that code's description comes back.
    const ErrorText other = errorInfo(DBIERR_EOF);
    EXPECT_EQ(other.code, DBIERR_EOF);
    EXPECT_EQ(other.description, "At end of result");
    EXPECT_TRUE(other.entries.empty());
}

TEST_F(StatementTest, fixedTextsForTheEnginesOwnCodes)
{
    ASSERT_EQ(prepare("SELECT 1; SELECT 2"), DBIERR_MULTIPLESTMTS);
    EXPECT_EQ(errorInfo(DBIERR_MULTIPLESTMTS).description, "More than one statement");
    ASSERT_EQ(prepare("  "), DBIERR_QRYEMPTY);
    EXPECT_EQ(errorInfo(DBIERR_QRYEMPTY).description, "No statement");
}

TEST_F(StatementTest, statementWithoutRowsTakesEffectAndGivesNoCursor)
{
    hDBIStmt stmt = nullptr;
    ASSERT_EQ(DbiQPrepare(db, "INSERT INTO t VALUES (3, 'three')", &stmt), DBIERR_NONE);
    hDBICur cur = reinterpret_cast<hDBICur>(this);
    ASSERT_EQ(DbiQExec(stmt, &cur), DBIERR_NONE);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(rowCount(), "3");
    ASSERT_EQ(DbiQExec(stmt, &cur), DBIERR_NONE) << "executing again inserts again";
    EXPECT_EQ(rowCount(), "4");
    EXPECT_EQ(DbiQFree(&stmt), DBIERR_NONE);
    EXPECT_EQ(stmt, nullptr);

    ASSERT_EQ(execute(db, "CREATE TABLE made(x TEXT)", &cur), DBIERR_NONE);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(queryValue(databasePath(), "SELECT count(*) FROM sqlite_schema WHERE name = 'made'"), "1");
}

TEST_F(StatementTest, failuresWhileRunningAreReportedWithSqlitesMessage)
{
    const struct {
        const char *sql;
        const char *message;
    } cases[] = {
        {"SELECT abs(-9223372036854775807 - 1)", "integer overflow"},
        {"INSERT INTO t SELECT 9, 'x' UNION ALL SELECT abs(-9223372036854775807 - 1), 'y'",
         "integer overflow"},
        // defensive mode: the schema cannot be written, even when asked for
        {"DELETE FROM sqlite_schema", "table sqlite_master may not be modified"},
    };
    // Refused as a setting; defensive mode would hold even if it were not.
    EXPECT_EQ(prepare("PRAGMA writable_schema = ON"), DBIERR_NOTAUTHORIZED);
    hDBICur cur = nullptr;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        const DBIResult r = execute(db, c.sql, &cur);
        EXPECT_TRUE(r == DBIERR_QRYEXEC || r == DBIERR_QRYPREPARE) << r;
        EXPECT_EQ(cur, nullptr);
        EXPECT_TRUE(hasEntry(errorInfo(r), c.message)) << ::testing::PrintToString(errorInfo(r).entries);
    }
    EXPECT_EQ(rowCount(), "2") << "a failed statement leaves no trace";
    EXPECT_EQ(queryValue(databasePath(), "SELECT count(*) FROM sqlite_schema"), "1");
}

TEST_F(StatementTest, statementWithAParameterIsNotRunAndTheErrorNamesTheParameter)
{
    const struct {
        const char *sql;
        const char *name;
    } cases[] = {
        {"DELETE FROM t WHERE id = ?", "?"},
        {"DELETE FROM t WHERE id = ?1", "?1"},
        {"DELETE FROM t WHERE id = @p", "@p"},
        {"DELETE FROM t WHERE id = $p", "$p"},
        {"DELETE FROM t WHERE id = :p", ":p"},
        {"SELECT * FROM t WHERE id = ?3 OR id = ?", "?3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        hDBICur cur = nullptr;
        ASSERT_EQ(execute(db, c.sql, &cur), DBIERR_NOPARAMVALUE);
        EXPECT_EQ(cur, nullptr);
        EXPECT_EQ(errorInfo(DBIERR_NOPARAMVALUE).description, std::string("No value for parameter '") + c.name + "'");
    }
    EXPECT_EQ(rowCount(), "2");
}

TEST_F(StatementTest, statementWithOpenCursorIsNotRunAgainUntilTheCursorCloses)
{
    hDBIStmt stmt = nullptr;
    ASSERT_EQ(DbiQPrepare(db, "SELECT id FROM t", &stmt), DBIERR_NONE);
    hDBICur cur = nullptr;
    ASSERT_EQ(DbiQExec(stmt, &cur), DBIERR_NONE);
    ASSERT_NE(cur, nullptr);
    hDBICur second = nullptr;
    EXPECT_EQ(DbiQExec(stmt, &second), DBIERR_INVALIDPARAM);
    ASSERT_EQ(DbiCloseCursor(&cur), DBIERR_NONE);
    EXPECT_EQ(cur, nullptr);
    ASSERT_EQ(DbiQExec(stmt, &second), DBIERR_NONE);
    EXPECT_EQ(readAll(second), (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
}

} // namespace
