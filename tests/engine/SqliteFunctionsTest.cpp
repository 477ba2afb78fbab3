// The engine's connections use SQLite's own functions: on the same file a
// plain SQLite connection gives the same query plans and the same answers of
// LIKE, GLOB, instr, replace, trim, printf and format, value and type, in
// either text encoding of the database.
#include "EngineFixture.h"

#include <sqlite3.h>

#include <cctype>
#include <cstring>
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


// A value as a connection gives it, or the error it gives instead.
struct Answer {
    std::string type; // SQLite's name of the storage class, or "error"
    std::string bytes;
    bool operator==(const Answer &o) const { return type == o.type && bytes == o.bytes; }
};

void PrintTo(const Answer &a, std::ostream *out) { *out << a.type << " " << ::testing::PrintToString(a.bytes); }

template <typename T>
std::string bytesOf(T v)
{
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

// The engine's limit on the size of a value, which SQLite's functions keep to.
constexpr int maxValueBytes = 16 << 20;

struct PlainCloser {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};

// A connection of the test's own to the same file.
std::unique_ptr<sqlite3, PlainCloser> openPlain(const std::string &path)
{
    sqlite3 *raw = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    std::unique_ptr<sqlite3, PlainCloser> db(raw);
    sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, maxValueBytes);
    // Until it reads the file a connection takes its text for UTF-8, and
    // SELECT printf('%s', x'41') reads nothing.
    EXPECT_EQ(sqlite3_exec(raw, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr), SQLITE_OK);
    return db;
}

Answer plainAnswer(const std::string &path, const std::string &expression)
{
    auto db = openPlain(path);
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(db.get(), ("SELECT " + expression).c_str(), -1, &stmt, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt);
    Answer a;
    if (rc != SQLITE_ROW) {
        a = {"error", sqlite3_errmsg(db.get())};
    } else {
        switch (sqlite3_column_type(stmt, 0)) {
        case SQLITE_INTEGER: a = {"integer", bytesOf(sqlite3_column_int64(stmt, 0))}; break;
        case SQLITE_FLOAT: a = {"real", bytesOf(sqlite3_column_double(stmt, 0))}; break;
        case SQLITE_TEXT:
            a.type = "text";
            a.bytes.assign(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)),
                           static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
            break;
        case SQLITE_BLOB:
            a.type = "blob";
            a.bytes.assign(static_cast<const char *>(sqlite3_column_blob(stmt, 0)),
                           static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
            break;
        default: a.type = "null"; break;
        }
    }
    sqlite3_finalize(stmt);
    return a;
}

class SqliteFunctionsTest : public EngineTest {
protected:
    void startWith(const std::string &encoding, const std::string &sql)
    {
        createDatabase("PRAGMA encoding = '" + encoding + "';" + sql);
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

    Answer engineAnswer(const std::string &expression)
    {
        hDBICur cur = nullptr;
        DBIResult r = execute(db, "SELECT " + expression, &cur);
        if (r == DBIERR_NONE)
            r = DbiGetRecord(cur, 0);
        if (r != DBIERR_NONE) {
            const ErrorText e = errorInfo(r);
            return {"error", e.entries.empty() ? e.description : e.entries.front()};
        }
        const Value v = fieldValue(cur, 0);
        switch (v.storage) {
        case dbiINTEGER: return {"integer", bytesOf(v.integer)};
        case dbiFLOAT: return {"real", bytesOf(v.real)};
        case dbiTEXT: return {"text", v.data};
        case dbiBLOB: return {"blob", v.data};
        default: return {"null", ""};
        }
    }

    hDBIDb db = nullptr;
};

const char *const encodings[] = {"UTF-8", "UTF-16le"};

// Each is computed for every random case by a plain connection and kept; the
// engine must give the same value of the same type.
const char *const callsOnCases[] = {
    "a LIKE b",
    "b LIKE a",
    "b LIKE a ESCAPE e",
    "b NOT LIKE a ESCAPE e",
    "b GLOB a",
    "a GLOB b",
    "instr(b, a)",
    "instr(b, substr(b, 1 + id % 5, 1 + id % 3))",
    "replace(b, a, c)",
    "replace(b, substr(b, 1 + id % 4, 1 + id % 2), c)",
    "trim(b)",
    "trim(b, a)",
    "ltrim(b, a)",
    "rtrim(b, a)",
    "printf('%s|%5.2s|%-4d|%q|%c', a, b, c, e, b)",
    "format('%.3s %!.2s %w', a, b, c)",
};

class CallsOnCases : public SqliteFunctionsTest,
                     public ::testing::WithParamInterface<std::tuple<const char *, const char *>> {};

TEST_P(CallsOnCases, giveWhatAPlainConnectionGives)
{
    const std::string call = std::get<0>(GetParam());
    startWith(std::get<1>(GetParam()), Cases().sql(1000));
    runSql(databasePath(), "ALTER TABLE cases ADD COLUMN expected; UPDATE cases SET expected = " + call + ";");
    const auto differing = rows("SELECT id, quote(a), quote(b), quote(c), quote(e), quote(expected), quote(" + call +
                                ") FROM cases WHERE NOT (" + call + " IS expected AND typeof(" + call +
                                ") = typeof(expected))");
    for (const auto &row : differing)
        ADD_FAILURE() << "case " << row[0] << ": a=" << row[1] << " b=" << row[2] << " c=" << row[3]
                      << " e=" << row[4] << " plain: " << row[5] << " engine: " << row[6];
    // The cases are not all one answer.
    const auto answers = rows("SELECT count(DISTINCT quote(expected)) FROM cases");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_GT(std::stoi(answers[0][0]), 1);
}

INSTANTIATE_TEST_SUITE_P(Functions, CallsOnCases,
                         ::testing::Combine(::testing::ValuesIn(callsOnCases), ::testing::ValuesIn(encodings)));

// Calls whose arguments are chosen: other types than text, escapes, NULLs,
// errors, and values at and past the size limit.
const char *const chosenCalls[] = {
    "replace(5, '', 'x')",
    "replace(5, '5', 'x')",
    "replace(1.5, '.', ',')",
    "replace(x'616263', 'b', x'00')",
    "replace('abc', NULL, 'x')",
    "replace('abc', 'b', NULL)",
    "instr(12345, 34)",
    "instr(x'010203', x'0203')",
    "instr('абвгд', 'вг')",
    "instr('', '')",
    "instr('a', NULL)",
    "'10%' LIKE '10!%' ESCAPE '!'",
    "'10x' LIKE '10!%' ESCAPE '!'",
    "'a_c' LIKE 'a#_c' ESCAPE '#'",
    "'abc' LIKE 'a#_c' ESCAPE '#'",
    "'a\\b' LIKE 'a\\\\b' ESCAPE '\\'",
    "'ABC' LIKE 'abc'",
    "'Жук' LIKE 'жук'",
    "'a' LIKE 'a' ESCAPE NULL",
    "'a' LIKE 'a' ESCAPE 'ab'",
    "'a' LIKE 'a' ESCAPE ''",
    "x'61' LIKE 'a'",
    "5 LIKE 5",
    "NULL LIKE 'a'",
    "like('a%', 'abc')",
    "like('a!%', 'a%', '!')",
    "glob('a*', 'abc')",
    "'a*c' GLOB 'a[*]c'",
    "'abc' GLOB 'a[^b]c'",
    "'a]c' GLOB 'a[]]c'",
    "'ABC' GLOB 'abc'",
    "'a' LIKE printf('%.*c', 50001, 'a')",
    "trim('  x  ')",
    "trim('xxaxx', 'x')",
    "ltrim('абвгд', 'ба')",
    "rtrim(12300, 0)",
    "trim(5.50, '0')",
    "trim(x'00410000', x'00')",
    "trim('ab', '')",
    "trim(NULL)",
    "trim('a', NULL)",
    "printf('%s', x'414243')",
    "printf('%s|%d|%f|%.2s', x'41420043', x'3132', x'', x'd0b6d0b6')",
    "printf('%c%q%Q', x'e0b0', x'41270042', x'00')",
    "format('%.3s', x'414243444546')",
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
    "printf('%s %d %f', x'414243', '12abc', 'x')",
    "printf('%d%T%d', 1, 2)",
    "printf('%5', 1)",
    "printf('%')",
    "printf('')",
    "printf(NULL, 1)",
    "printf()",
    "printf(12, 3)",
    "printf('%.*d', 2147483648, 5)",
    "format('%s and %s', 'this', 'that')",
    "printf('%0999999999d', 1)",
    "printf('%*s', 999999999, 'x')",
    "printf('%.*f', 100000000, 1.5)",
    "printf('%.*e', 999999999, 1.5)",
};

class ChosenCalls : public SqliteFunctionsTest,
                    public ::testing::WithParamInterface<std::tuple<const char *, const char *>> {};

TEST_P(ChosenCalls, giveWhatAPlainConnectionGives)
{
    const std::string call = std::get<0>(GetParam());
    startWith(std::get<1>(GetParam()), "CREATE TABLE t(x);");
    EXPECT_EQ(engineAnswer(call), plainAnswer(databasePath(), call));
}

INSTANTIATE_TEST_SUITE_P(Functions, ChosenCalls,
                         ::testing::Combine(::testing::ValuesIn(chosenCalls), ::testing::ValuesIn(encodings)));

// SQLite's planner reads a prefix of LIKE (on a NOCASE column) and of GLOB
// (on a BINARY one) through an index only when like() and glob() are its own.
TEST_F(SqliteFunctionsTest, queryPlansAreAPlainConnections)
{
    startWith("UTF-8", "CREATE TABLE COUNTRY(ID INTEGER PRIMARY KEY, CAPTION VARCHAR(40) COLLATE NOCASE, CODE TEXT);"
                       "CREATE INDEX COUNTRY_CAPTION ON COUNTRY(CAPTION);"
                       "CREATE INDEX COUNTRY_CODE ON COUNTRY(CODE);"
                       "INSERT INTO COUNTRY(CAPTION, CODE) VALUES ('Россия', 'RU'), ('Romania', 'RO'), ('Чад', 'TD');");
    const struct {
        const char *where;
        bool searches; // as SQLite plans it
    } cases[] = {
        {"CAPTION LIKE 'Ro%'", true},
        {"CAPTION LIKE 'Ро%'", true},
        {"CODE GLOB 'R*'", true},
        {"CODE GLOB 'Ро*'", true},
        {"CAPTION GLOB 'Ро*'", false},
        {"CODE LIKE 'R%'", false},
        {"CAPTION LIKE '%ia'", false},
    };
    for (const auto &c : cases) {
        const std::string sql = std::string("EXPLAIN QUERY PLAN SELECT * FROM COUNTRY WHERE ") + c.where;
        SCOPED_TRACE(sql);
        std::vector<std::string> engine, plain;
        for (const auto &row : rows(sql))
            engine.push_back(row.at(3));
        auto conn = openPlain(databasePath());
        sqlite3_stmt *stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(conn.get(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            plain.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 3)));
        sqlite3_finalize(stmt);
        EXPECT_EQ(engine, plain);
        ASSERT_EQ(engine.size(), 1u);
        EXPECT_EQ(engine[0].find("USING INDEX") != std::string::npos, c.searches) << engine[0];
    }
}

} // namespace
