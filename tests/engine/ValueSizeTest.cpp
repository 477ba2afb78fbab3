// Values that a statement makes inside one call to SQLite, where no stop is
// asked for: past the engine's size limit each is refused at once.
#include "EngineFixture.h"

#include <sqlite3.h>

namespace {

class ValueSizeTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        createDatabase("CREATE TABLE t(x INTEGER);"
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

// Each asks for a value far past the limit, which SQLite would otherwise
// make at full size.
const char *const tooBig[] = {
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

TEST_F(ValueSizeTest, valuesUpToTheLimitAreMade)
{
    Value v;
    ASSERT_EQ(run("SELECT length(printf('%.*c', 16777215, 'x')) + length(zeroblob(16777216))"
                  " + length(hex(zeroblob(8388607)))", &v),
              DBIERR_NONE);
    EXPECT_EQ(v.integer, 16777215 + 16777216 + 16777214);
}

} // namespace
