// instr, replace, LIKE, GLOB and trim on the engine's connections: what
// SQLite's own give for the same arguments, and the work a single call can
// take, which SQLite's own do inside one call where no stop reaches them,
// stops when asked.
#include "EngineFixture.h"

#include <sqlite3.h>

#include <cctype>
#include <limits>
#include <random>

namespace {

// Pieces of text the cases are made of: wildcards of both kinds, escapes,
// set brackets, letters in both cases, Latin-1 and Cyrillic letters, a
// character of four bytes, and bytes that are no character (a lone
// continuation, a lone lead, 0xFF, a surrogate, U+FFFD itself).
const char *const pieces[] = {
    "a", "A", "b", "B", "z", " ", "%", "_", "*", "?", "[", "]", "^", "-", "\\",
    "\xC3\xA9", "\xC3\x89", "\xD0\xB6", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
    "\x80", "\xC3", "\xFF", "\xED\xA0\x80", "\xEF\xBF\xBD",
};
const std::vector<std::string> likeWildcards = {"%", "_", "\\"};
const std::vector<std::string> globWildcards = {"*", "?", "[a-b]", "[^a]", "[]a]", "[b-]", "[^]-a]"};
const char *const escapes[] = {"\\", "%", "_", "a", "\xC3\xA9", "[", "*"};

std::string repeated(const std::string &s, int times)
{
    std::string out;
    while (times-- > 0)
        out += s;
    return out;
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Random arguments that match each other often enough: a pattern made of
// pieces and wildcards, and a string made from the same pieces with each
// wildcard filled, now and then changed or made anew.
class Cases {
public:
    std::string sql(int count)
    {
        std::string sql = "BEGIN; CREATE TABLE cases(id INTEGER PRIMARY KEY, a, b, c, e);";
        for (int id = 1; id <= count; ++id) {
            const auto &wildcards = id % 2 ? likeWildcards : globWildcards;
            std::string pattern, string;
            for (size_t n = pick(7); n > 0; --n) {
                const bool wild = pick(3) == 0;
                const std::string token = wild ? wildcards[pick(wildcards.size())] : piece();
                pattern += token;
                string += wild ? fill(token) : pick(12) == 0 ? otherCase(token) : token;
            }
            if (pick(4) == 0)
                string = text(8);
            sql += "INSERT INTO cases VALUES(" + std::to_string(id) + "," + literal(pattern) + "," +
                   literal(string) + "," + literal(text(3)) + ",'" + escapes[pick(std::size(escapes))] + "');";
        }
        // Other kinds of value: numbers, NULL, blobs.
        sql += "INSERT INTO cases(a, b, c, e) VALUES (12, 3124, 4, '\\'), ('1_%', 1.5, NULL, '%'),"
               "(NULL, 'a', 'b', NULL), (x'61', 'a', x'', '_'), ('a%', x'61C3A962', 'b', 'a'),"
               "(x'C3', x'61C3A962', x'00', '\\'), ('', '', '', '['), (x'0061', 'b', 'c', '*');";
        // A "character" of 301 bytes: a lead byte and 300 continuation bytes.
        const std::string longChar = "C3" + repeated("80", 300);
        sql += "INSERT INTO cases(a, b, c, e) VALUES (CAST(x'" + longChar + "' AS TEXT), CAST(x'" + longChar + "61" +
               longChar + "' AS TEXT), 'a', 'a'); COMMIT;";
        return sql;
    }

private:
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_random); }
    std::string piece() { return pieces[pick(std::size(pieces))]; }

    std::string text(size_t most)
    {
        std::string t;
        for (size_t n = pick(most + 1); n > 0; --n)
            t += piece();
        return t;
    }

    std::string fill(const std::string &wildcard)
    {
        if (wildcard == "%" || wildcard == "*")
            return text(3);
        if (wildcard == "_" || wildcard == "?")
            return piece();
        if (wildcard[0] == '[') // one of the set, or one just beside it
            return std::string(1, "aAbc]^-"[pick(7)]);
        return wildcard;
    }

    static std::string otherCase(std::string s)
    {
        for (char &c : s)
            c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
        return s;
    }

    // Text of any bytes, NUL aside; now and then a blob of the same bytes.
    std::string literal(const std::string &bytes)
    {
        if (pick(20) == 0)
            return "x'" + hex(bytes) + "'";
        return "CAST(x'" + hex(bytes) + "' AS TEXT)";
    }

    std::mt19937 m_random{20261215};
};

class TextMatchingTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        createDatabase(Cases().sql(3000));
        db = openDb();
    }

    // The rows of sql through the engine, each field as text.
    std::vector<std::vector<std::string>> rows(const std::string &sql)
    {
        hDBICur cur = nullptr;
        const DBIResult r = execute(db, sql, &cur);
        EXPECT_EQ(r, DBIERR_NONE) << sql << "\n" << errorInfo(r).description;
        return cur ? readAll(cur) : std::vector<std::vector<std::string>>{};
    }

    // What SQLite's own functions say of sql on a plain connection: its error, or "".
    std::string plainError(const std::string &sql)
    {
        sqlite3 *plain = nullptr;
        sqlite3_open(databasePath().c_str(), &plain);
        const int rc = sqlite3_exec(plain, sql.c_str(), nullptr, nullptr, nullptr);
        const std::string error = rc == SQLITE_OK ? "" : sqlite3_errmsg(plain);
        sqlite3_close(plain);
        return error;
    }

    hDBIDb db = nullptr;
};

// Each is computed for every case by SQLite's own function on a plain
// connection and kept; the engine's must give the same value of the same type.
const char *const calls[] = {
    "a LIKE b",
    "b LIKE a",
    "b LIKE a ESCAPE e",
    "b GLOB a",
    "a GLOB b",
    "instr(b, a)",
    "instr(b, c)",
    "instr(b, substr(b, 1 + id % 5, 1 + id % 3))",
    "instr(a || b, substr(b, 2))",
    "replace(b, a, c)",
    "replace(b, substr(b, 1 + id % 4, 1 + id % 2), c)",
    "replace(b || b, c, a)",
    "trim(b)",
    "trim(b, a)",
    "trim(a, c)",
    "ltrim(b, a)",
    "rtrim(b, a)",
    "ltrim(' ' || b || ' ')",
    "rtrim(' ' || b || ' ')",
};

class Calls : public TextMatchingTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(Calls, giveWhatSqlitesOwnGive)
{
    const std::string call = GetParam();
    runSql(databasePath(), "ALTER TABLE cases ADD COLUMN expected; UPDATE cases SET expected = " + call + ";");
    const auto differing = rows("SELECT id, quote(a), quote(b), quote(c), quote(e), quote(expected), quote(" + call +
                                ") FROM cases WHERE NOT (" + call + " IS expected AND typeof(" + call +
                                ") = typeof(expected))");
    for (const auto &row : differing)
        ADD_FAILURE() << "case " << row[0] << ": a=" << row[1] << " b=" << row[2] << " c=" << row[3]
                      << " e=" << row[4] << " SQLite: " << row[5] << " engine: " << row[6];
    // The cases are not all one answer.
    const auto answers = rows("SELECT count(DISTINCT quote(expected)) FROM cases");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_GT(std::stoi(answers[0][0]), 1);
}

INSTANTIATE_TEST_SUITE_P(Functions, Calls, ::testing::ValuesIn(calls));

TEST_F(TextMatchingTest, errorsAreSqlitesOwn)
{
    const std::string statements[] = {
        "SELECT 'a' LIKE 'a' ESCAPE 'ab'",
        "SELECT 'a' LIKE 'a' ESCAPE ''",
        "SELECT 'a' LIKE printf('%.*c', 50001, 'a')",
        "SELECT 'a' GLOB printf('%.*c', 50001, 'a')",
    };
    for (const std::string &sql : statements) {
        SCOPED_TRACE(sql);
        const std::string expected = plainError(sql);
        ASSERT_NE(expected, "");
        hDBICur cur = nullptr;
        EXPECT_EQ(execute(db, sql, &cur), DBIERR_QRYEXEC);
        EXPECT_TRUE(hasEntry(errorInfo(DBIERR_QRYEXEC), expected)) << expected;
    }
    // Just inside the limits all is well.
    EXPECT_EQ(rows("SELECT 'a' LIKE printf('%.*c', 50000, 'a'), length(replace(printf('%.*c', 4194304, 'a'), 'a', "
                   "'aaaa')), ('a' LIKE 'a' ESCAPE NULL) IS NULL"),
              (std::vector<std::vector<std::string>>{{"0", "16777216", "1"}}));
}

// Each of these once took seconds or never ended inside one call.
const char *const longCalls[] = {
    "SELECT printf('%.*c', 300000, 'a') LIKE '%' || printf('%.*c', 20000, 'a') || 'b'",
    "SELECT printf('%.*c', 300000, 'a') GLOB '*' || printf('%.*c', 20000, 'a') || 'b'",
    "SELECT printf('%.*c', 300000, 'a') GLOB '*[a]' || printf('%.*c', 20000, '?') || 'b'",
    "SELECT printf('%.*c', 300000, 'ж') LIKE '%' || printf('%.*c', 20000, 'ж') || 'b'",
    "SELECT length(trim(printf('%.*c', 30000, 'a'), printf('%.*c', 30000, 'b') || 'a'))",
    "SELECT length(rtrim(printf('%.*c', 30000, 'a'), printf('%.*c', 30000, 'b') || 'a'))",
};

class LongCalls : public TextMatchingTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(LongCalls, stopWhenAsked)
{
    StopAfter stop;
    ASSERT_EQ(DbiSetBusyCallback(db, &StopAfter::callback, &stop), DBIERR_NONE);
    hDBICur cur = nullptr;
    EXPECT_EQ(execute(db, GetParam(), &cur), DBIERR_INTERRUPTED);
    EXPECT_EQ(errorInfo(DBIERR_INTERRUPTED).description, sqlite3_errstr(SQLITE_INTERRUPT));
    EXPECT_GE(stop.calls, 1);

    // Without a stop the connection works on.
    ASSERT_EQ(DbiSetBusyCallback(db, nullptr, nullptr), DBIERR_NONE);
    EXPECT_EQ(rows("SELECT 'abc' LIKE 'a%', trim('  x  ')"), (std::vector<std::vector<std::string>>{{"1", "x"}}));
}

INSTANTIATE_TEST_SUITE_P(Statements, LongCalls, ::testing::ValuesIn(longCalls));

TEST_F(TextMatchingTest, longSearchesForNothingEndWithTheirAnswer)
{
    // SQLite's own compared the needle at every place: minutes for these.
    EXPECT_EQ(rows("SELECT instr(printf('%.*c', 1000000, 'a'), printf('%.*c', 500000, 'a') || 'b'),"
                   " length(replace(printf('%.*c', 1000000, 'a'), printf('%.*c', 500000, 'a') || 'b', 'x')),"
                   " instr(printf('%.*c', 1000000, 'ж') || 'b', printf('%.*c', 500000, 'ж') || 'b')"),
              (std::vector<std::vector<std::string>>{{"0", "1000000", "500001"}}));
}

TEST_F(TextMatchingTest, anIndexOnTheseFunctionsIsReadAndKeptUp)
{
    runSql(databasePath(), "CREATE TABLE w(x TEXT);"
                           "CREATE INDEX w_trimmed ON w(trim(x), replace(x, 'a', 'b'), instr(x, 'b'));"
                           "CREATE INDEX w_pattern ON w(x) WHERE x LIKE 'a%' AND x GLOB '*b';"
                           "INSERT INTO w VALUES (' ab '), ('ab');");
    rows("INSERT INTO w VALUES (' xa '), ('acb')");
    EXPECT_EQ(rows("SELECT x FROM w WHERE trim(x) = 'xa' UNION ALL SELECT x FROM w WHERE x LIKE 'a%' AND x GLOB '*b'"
                   " ORDER BY 1"),
              (std::vector<std::vector<std::string>>{{" xa "}, {"ab"}, {"acb"}}));
    EXPECT_EQ(queryValue(databasePath(), "PRAGMA integrity_check"), "ok");
}

} // namespace
