// Values that a statement makes inside one call to SQLite, where no stop is
// asked for: past the engine's size limit each is refused at once, and
// printf and format give what SQLite's own give.
#include "EngineFixture.h"

#include <sqlite3.h>

namespace {

class ValueSizeTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // An index on printf: the schema may use it wherever the built-in may be used.
        createDatabase("CREATE TABLE t(x INTEGER);"
                       "CREATE INDEX t_code ON t(printf('%05d', x));"
                       "INSERT INTO t VALUES (7);");
        db = openDb();
    }

    // Runs sql to its end: the first code that is not DBIERR_NONE, and the
    // first field of the first record.
    DBIResult run(const std::string &sql, Value *first = nullptr)
    {
        hDBICur cur = nullptr;
        DBIResult r = execute(db, sql, &cur);
        if (r == DBIERR_NONE && cur)
            r = DbiSetToEnd(cur);
        if (r == DBIERR_NONE && cur && first) {
            EXPECT_EQ(DbiGetRecord(cur, 0), DBIERR_NONE);
            *first = fieldValue(cur, 0);
        }
        return r;
    }

    hDBIDb db = nullptr;
};

// Each asks for a value far past the limit. SQLite 3.40 ran the first for
// seconds (%c repeated once per unit of precision), and made the others at
// full size before giving NULL or the value.
const char *const tooBig[] = {
    "SELECT printf('%.*c', 2000000000, 'x')",
    "SELECT printf('%.*c', 1000073400010, 'x')", // SQLite cuts it to an int
    "SELECT printf('%.2000000000c', 'x')",
    "SELECT format('%.*c', 16777217, 'x')",
    "SELECT printf('%d%.*x', 1, 999999999, 255)", // the '*' of the second conversion
    "SELECT printf('%.*d', -999999999, 1)",       // a negative precision counts as its size
    "SELECT printf('%0999999999d', 1)",
    "SELECT printf('%*s', 999999999, 'x')",
    "SELECT printf('%-*d', -2000000000, 1)",
    "SELECT printf('%.*f', 100000000, 1.5)",
    "SELECT printf('%.*e', 999999999, 1.5)",
    "SELECT zeroblob(16777217)",
    "SELECT zeroblob(16777216) || x'00'",
    "SELECT randomblob(999999999)",
    "SELECT hex(zeroblob(8388609))",
    "SELECT quote(zeroblob(8388608))",
    "SELECT replace('ab', 'a', zeroblob(16777216))",
    "SELECT upper(printf('%.*c', 10000000, 'x') || printf('%.*c', 10000000, 'y'))",
};

class TooBig : public ValueSizeTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(TooBig, isRefusedAsTooBig)
{
    EXPECT_EQ(run(GetParam()), DBIERR_QRYEXEC);
    const ErrorText e = errorInfo(DBIERR_QRYEXEC);
    EXPECT_EQ(e.description, sqlite3_errstr(SQLITE_TOOBIG)) << ::testing::PrintToString(e.entries);
}

INSTANTIATE_TEST_SUITE_P(Statements, TooBig, ::testing::ValuesIn(tooBig));

// The same text as SQLite's own printf gives on a plain connection, NULL
// and quoting included.
const char *const formats[] = {
    "printf('%d %5d %-5d| %05d %+d % d %,d', 42, 42, 42, 42, 42, 42, 1234567)",
    "printf('%s|%10s|%-10s|%.2s|%!.2s|%!5s|', 'abc', 'abc', 'abc', 'abc', 'абв', 'аб')",
    "printf('%f %.2f %10.3f %e %E %g %G %!.3g %.0f %#.0f', 3.14159, 2.5, -1.5, 12345.678, 0.00012, 1e-7, 1e20, 1.0, 2.5, 2.5)",
    "printf('%x %X %o %#x %#o %p %u', 255, 255, 8, 255, 8, 255, -1)",
    "printf('%c%c%.3c|%5c|%-5c|%5.3c|', 'a', 'бв', 'z', 'q', 'r', 's')",
    "printf('%q|%Q|%Q|%w|%.2q', 'it''s', 'it''s', NULL, 'a\"b', 'xyz')",
    "printf('%r %r %r %r %r %r', 1, 2, 3, 11, 22, 101)",
    "printf('%*d|%-*d|%*d|%.*f|%*.*f|%.*s', 6, 42, 6, 42, -6, 42, 2, 3.14159, 8, 3, 2.71828, 2, 'abc')",
    "printf('100%% %n%s %5n|', 'done')",
    "printf('%d %s', 1)",
    "printf('%lld %ld %lli', 9223372036854775807, -1, -9223372036854775808)",
    "printf('%.*c', 1000, 'x')",
    "printf('%s %d %f', x'414243', '12abc', 'x')",
    "printf('%d%T%d', 1, 2)",
    "printf('%5', 1)",
    "printf('ab%2000000000')", // no conversion: SQLite stops there
    "printf('%')",
    "printf('')",
    "printf(NULL, 1)",
    "printf()",
    "printf(12, 3)",
    "printf('%.*d', 2147483648, 5)", // cut to an int: the least one
    "format('%s and %s', 'this', 'that')",
};

class Formats : public ValueSizeTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(Formats, giveWhatSqlitesOwnPrintfGives)
{
    const std::string quoted = std::string("SELECT quote(") + GetParam() + ")";
    Value v;
    ASSERT_EQ(run(quoted, &v), DBIERR_NONE) << errorInfo(DBIERR_QRYEXEC).description;
    EXPECT_EQ(v.data, queryValue(databasePath(), quoted));
}

INSTANTIATE_TEST_SUITE_P(Calls, Formats, ::testing::ValuesIn(formats));

TEST_F(ValueSizeTest, valuesUpToTheLimitAreMade)
{
    Value v;
    ASSERT_EQ(run("SELECT length(printf('%.*c', 16777215, 'x')) + length(zeroblob(16777216))"
                  " + length(hex(zeroblob(8388607)))", &v),
              DBIERR_NONE);
    EXPECT_EQ(v.integer, 16777215 + 16777216 + 16777214);
}

TEST_F(ValueSizeTest, anIndexOnPrintfIsReadAndKeptUp)
{
    Value v;
    ASSERT_EQ(run("INSERT INTO t VALUES (8)"), DBIERR_NONE);
    ASSERT_EQ(run("SELECT x FROM t WHERE printf('%05d', x) = '00008'", &v), DBIERR_NONE);
    EXPECT_EQ(v.integer, 8);
    EXPECT_EQ(queryValue(databasePath(), "PRAGMA integrity_check"), "ok");
}

} // namespace
