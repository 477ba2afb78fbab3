// The SQL lexer: quotes, comments, parameters, dollar quotes and statement
// ends, as SQLite and as PostgreSQL read them.
#include "sql/SqlScanner.h"

#include <gtest/gtest.h>

namespace {

using sqlscan::Dialect;
using sqlscan::Kind;

// A token as "kind(text)", "!" after one the text ends inside, "_" for blanks.
std::string rendered(std::string_view sql, Dialect dialect)
{
    static const char *const names[] = {"blank", "comment", "string", "name", "dollar", "param", "word", "end", "other"};
    std::string out;
    for (const sqlscan::Token &t : sqlscan::tokens(sql, dialect)) {
        if (!out.empty())
            out += ' ';
        if (t.kind == Kind::blank) {
            out += '_';
            continue;
        }
        out += names[static_cast<int>(t.kind)];
        out += '(' + std::string(sql.substr(t.begin, t.end - t.begin)) + ')';
        if (!t.closed)
            out += '!';
    }
    return out;
}

struct ScanCase {
    const char *name;
    Dialect dialect;
    const char *sql;
    const char *tokens;
};

constexpr Dialect lite = Dialect::sqlite;
constexpr Dialect pg = Dialect::postgres;

const ScanCase scanCases[] = {
    // quotes
    {"doubled_quote_stays_in_the_string", lite, "'it''s'x", "string('it''s') word(x)"},
    {"doubled_quote_stays_in_the_name", pg, "\"a\"\"b\".c", "name(\"a\"\"b\") other(.) word(c)"},
    {"brackets_quote_a_name_in_sqlite", lite, "[a b]", "name([a b])"},
    {"brackets_are_no_quote_on_the_server", pg, "[a b]", "other([) word(a) _ word(b) other(])"},
    {"backticks_quote_a_name_in_sqlite", lite, "`a``b`", "name(`a``b`)"},
    {"string_the_text_ends_inside", lite, "'abc", "string('abc)!"},
    {"escape_string_on_the_server", pg, "E'a\\'b' c", "string(E'a\\'b') _ word(c)"},
    {"no_escapes_in_sqlite", lite, "E'a\\'b'", "word(E) string('a\\') word(b) string(')!"},
    {"e_inside_a_word_starts_no_escape_string", pg, "tE'a\\'", "word(tE) string('a\\')"},
    {"quote_hides_comment_and_semicolon", lite, "'--;' \"/*\"", "string('--;') _ name(\"/*\")"},
    // comments
    {"line_comment_ends_before_the_line_break", lite, "a -- b\nc", "word(a) _ comment(-- b) _ word(c)"},
    {"line_comment_at_the_end", pg, "a --", "word(a) _ comment(--)"},
    {"block_comment", lite, "/* a */b", "comment(/* a */) word(b)"},
    {"block_comments_nest_on_the_server", pg, "/* /* */ */x", "comment(/* /* */ */) word(x)"},
    {"block_comments_do_not_nest_in_sqlite", lite, "/* /* */ */x", "comment(/* /* */) _ other(*) other(/) word(x)"},
    {"slash_star_slash_opens_only", lite, "/*/ x", "comment(/*/ x)!"},
    {"block_comment_the_text_ends_inside", pg, "x /* a", "word(x) _ comment(/* a)!"},
    {"comment_hides_quotes", lite, "/* ' */'x'", "comment(/* ' */) string('x')"},
    // parameters
    {"sqlite_parameters", lite, "? ?12 :name @n $v", "param(?) _ param(?12) _ param(:name) _ param(@n) _ param($v)"},
    {"sqlite_colon_alone_is_no_parameter", lite, "a : b", "word(a) _ other(:) _ word(b)"},
    {"numbered_parameter_ends_at_its_digits", lite, "?1a", "param(?1) word(a)"},
    {"server_parameters", pg, "? $12", "param(?) _ param($12)"},
    {"server_question_mark_takes_no_digits", pg, "?1", "param(?) word(1)"},
    {"server_cast_is_no_parameter", pg, "x::int", "word(x) other(:) other(:) word(int)"},
    {"server_at_is_an_operator", pg, "@x", "other(@) word(x)"},
    {"quotes_hide_parameters", lite, "':a' \"?\"", "string(':a') _ name(\"?\")"},
    // dollar quotes
    {"empty_tag", pg, "$$a;'b$$;", "dollar($$a;'b$$) end(;)"},
    {"named_tag_holds_other_tags", pg, "$f$ $$ $g$ $f$x", "dollar($f$ $$ $g$ $f$) word(x)"},
    {"dollar_in_a_word_is_no_tag", pg, "a$b$ c", "word(a$b$) _ word(c)"},
    {"tag_may_not_start_with_a_digit", pg, "$1$", "param($1) other($)"},
    {"dollar_quote_the_text_ends_inside", pg, "$x$ abc", "dollar($x$ abc)!"},
    {"no_dollar_quotes_in_sqlite", lite, "$$", "other($) other($)"},
    // statement ends and words
    {"semicolons_end_statements", lite, "a;;b", "word(a) end(;) end(;) word(b)"},
    {"words_take_digits_underscores_and_utf8", lite, "_x1 \xd0\xa1\xd0\xb0", "word(_x1) _ word(\xd0\xa1\xd0\xb0)"},
};

class SqlScanner : public ::testing::TestWithParam<ScanCase> {};

TEST_P(SqlScanner, cutsTextIntoTokens)
{
    EXPECT_EQ(rendered(GetParam().sql, GetParam().dialect), GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(Cases, SqlScanner, ::testing::ValuesIn(scanCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SqlScannerStatement, nextStatementStartsPastBlanksCommentsAndEmptyStatements)
{
    const std::string_view sql = "a; -- c\n /* d */ ; b";
    EXPECT_EQ(sqlscan::statementStart(sql, 1, lite, true), sql.find('b'));
    EXPECT_EQ(sqlscan::statementStart(sql, 2, lite, false), sql.rfind(';')) << "a semicolon stops it when told";
    EXPECT_EQ(sqlscan::statementStart("x /* open", 1, lite, true), 2u) << "an open comment is no blank";
    EXPECT_EQ(sqlscan::statementStart(" ; ", 0, pg, true), 3u);
}

TEST(SqlScannerName, quotedNamesAndStringsGiveTheNameTheyStandFor)
{
    const auto nameOf = [](std::string_view sql) {
        return sqlscan::nameOf(sql, sqlscan::tokenAt(sql, 0, lite));
    };
    EXPECT_EQ(nameOf("\"a\"\"b\""), "a\"b");
    EXPECT_EQ(nameOf("[x]]"), "x");
    EXPECT_EQ(nameOf("`a``b`"), "a`b");
    EXPECT_EQ(nameOf("'it''s'"), "it's");
    EXPECT_EQ(nameOf("word"), "word");
    EXPECT_EQ(nameOf("\"open"), "open");
}

TEST(SqlScannerVerb, theStatementsOwnWordComesPastCommentsAndAWithClause)
{
    const std::pair<const char *, const char *> cases[] = {
        {"insert into t values (1)", "INSERT"},
        {"-- Задание 1: вставка\r\n/* x */ Replace INTO t VALUES (1)", "REPLACE"},
        {"WITH x AS (SELECT 1) DELETE FROM t WHERE a IN x", "DELETE"},
        {"WITH RECURSIVE x(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM x WHERE n < 3), "
         "y AS NOT MATERIALIZED (SELECT (1)) UPDATE t SET a = (SELECT max(n) FROM x)", "UPDATE"},
        {"with \"as\"(a) as (select ')'), [update] as (select 1) select * from \"as\"", "SELECT"},
        {"(SELECT 1)", ""},
        {"WITH x AS (SELECT 1);", ""},
        {"  ", ""},
    };
    for (const auto &[sql, verb] : cases)
        EXPECT_EQ(sqlscan::leadingVerb(sql, lite), verb) << sql;
}

} // namespace
