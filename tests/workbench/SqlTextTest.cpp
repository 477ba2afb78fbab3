// The statement text: cutting the editor's text into lines, the query text,
// the parameter scan, and engine error messages.
#include "QtPrinters.h"
#include "EngineError.h"
#include "SqlText.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace workbench;

namespace {

struct LinesCase {
    const char *name;
    QString text;
    QStringList lines;
};

void PrintTo(const LinesCase &c, std::ostream *os) { *os << c.name; }

class SqlLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(SqlLines, EditorTextIsCutAtEveryKindOfBreak)
{
    EXPECT_EQ(splitSqlLines(GetParam().text), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SqlLines,
    ::testing::Values(
        LinesCase{"EmptyTextHasNoLines", "", {}},
        LinesCase{"OneLineWithoutBreak", "SELECT 1", {"SELECT 1"}},
        LinesCase{"FinalBreakAddsNoLine", "SELECT 1\r\n", {"SELECT 1"}},
        LinesCase{"CrLfCrAndLfEachEndALine", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        LinesCase{"LfCrLeavesAnEmptyLineBetween", "a\n\rb", {"a", "", "b"}},
        LinesCase{"OnlyBreaksGiveEmptyLines", "\r\n\r\n", {"", ""}},
        LinesCase{"NothingIsTrimmedOrSplitAtSemicolons", "  a; b  \r\n\t", {"  a; b  ", "\t"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(QueryText, EveryLineIsFollowedByCrLf)
{
    EXPECT_EQ(joinQueryText({"SELECT *", "FROM T"}), QString("SELECT *\r\nFROM T\r\n"));
    EXPECT_EQ(joinQueryText({""}), QString("\r\n"));
    EXPECT_EQ(joinQueryText({}), QString());
}

struct ScanCase {
    const char *name;
    QString text;
    QString expected;
    QStringList params;
};

void PrintTo(const ScanCase &c, std::ostream *os) { *os << c.name; }

class ParamScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ParamScanTest, ReplacesParametersOutsideQuotes)
{
    const ParamScan scan = scanParams(GetParam().text);
    EXPECT_EQ(scan.text, GetParam().expected);
    EXPECT_EQ(scan.names, GetParam().params);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParamScanTest,
    ::testing::Values(
        ScanCase{"NoParameter", "SELECT A FROM T\r\n", "SELECT A FROM T\r\n", {}},
        ScanCase{"ColonInQuotesStays", "SELECT A FROM T WHERE A = :x AND B = 'a:b'\r\n",
                 "SELECT A FROM T WHERE A = ? AND B = 'a:b'\r\n", {"x"}},
        ScanCase{"DoubleQuotesHideTooOnlyUntilClosed", "\"a:b\" :c", "\"a:b\" ?", {"c"}},
        ScanCase{"DoubledQuoteFlipsTwice", "'it''s' :p", "'it''s' ?", {"p"}},
        ScanCase{"DoubleColonFoldsToOne", "SELECT '1'::x", "SELECT '1':x", {}},
        ScanCase{"DoubleColonOutsideQuotes", "a::b :c", "a:b ?", {"c"}},
        ScanCase{"TripleColonFoldsThenStartsAParameter", ":::x", ":?", {"x"}},
        ScanCase{"EachDelimiterEndsAName", ":a :b,:c;:d):e\r:f\n:g", "? ?,?;?)?\r?\n?",
                 {"a", "b", "c", "d", "e", "f", "g"}},
        ScanCase{"TabEqualsAndPlusArePartOfTheName", ":a\tb=c+d e", "? e", {"a\tb=c+d"}},
        ScanCase{"LoneColonBeforeBlankHasEmptyName", "A = : AND 1", "A = ? AND 1", {""}},
        ScanCase{"ColonAtTheEnd", "A = :", "A = ?", {""}},
        ScanCase{"QuotedNameKeepsBlanksAndIsCleaned", "A = :'my name' + 1", "A = ? + 1", {"my name"}},
        ScanCase{"DoubleQuotedNameIsCleaned", "A = :\"x y\",", "A = ?,", {"x y"}},
        ScanCase{"QuoteInsideNameFlipsTheFlag", "A = :a'b c' d", "A = ? d", {"a'b c'"}},
        ScanCase{"ANameUsedTwiceGivesTwoEntries", ":x + :x", "? + ?", {"x", "x"}},
        ScanCase{"ParameterAtLineEnd", "WHERE A = :x\r\n", "WHERE A = ?\r\n", {"x"}},
        // A comment written so: "::" for a colon, quotes in pairs.
        ScanCase{"CommentWithDoubledColonAndPairedQuotes", "-- Задание 1:: don''t \"x\"\r\nSELECT 'a:b'\r\n",
                 "-- Задание 1: don''t \"x\"\r\nSELECT 'a:b'\r\n", {}}),
    [](const auto &info) { return std::string(info.param.name); });

struct PlaceCase {
    const char *name;
    QString editorText;
    QString param;
    QString place;
};

void PrintTo(const PlaceCase &c, std::ostream *os) { *os << c.name; }

class ParamPlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(ParamPlace, FirstParameterIsPlacedAtItsColonInTheEditorsText)
{
    const PlaceCase &c = GetParam();
    const QString queryText = joinQueryText(splitSqlLines(c.editorText));
    const ParamScan scan = scanParams(queryText);
    ASSERT_FALSE(scan.names.isEmpty());
    ASSERT_EQ(scan.colons.size(), scan.names.size());
    EXPECT_EQ(scan.names.first(), c.param);
    EXPECT_EQ(textPlace(queryText, scan.colons.first()), c.place);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParamPlace,
    ::testing::Values(
        PlaceCase{"ColonInACommentOnLineOne", "-- Задание 1: страны\r\nSELECT * FROM COUNTRY", "",
                  "Line 1, column 13"},
        // The folded "::" still counts two columns, as the editor shows it.
        PlaceCase{"OnLineThreeAfterDoubleColons", "SELECT 1\r\n-- Шаг:: 2\r\nWHERE A::B = :id", "id",
                  "Line 3, column 14"},
        PlaceCase{"QuotedName", "SELECT * FROM T\r\nWHERE N = :'my name'", "my name", "Line 2, column 11"},
        PlaceCase{"LoneColonBeforeBlank", "A = : AND 1", "", "Line 1, column 5"},
        PlaceCase{"CrOnlyBreaks", "SELECT *\rFROM T\rWHERE A = :x", "x", "Line 3, column 11"},
        PlaceCase{"LfOnlyBreaks", "SELECT *\nFROM T\nWHERE A = :x", "x", "Line 3, column 11"},
        PlaceCase{"LfCrIsTwoBreaks", "a\n\r:x", "x", "Line 3, column 1"},
        PlaceCase{"CharacterBeyondTheBmpIsOneColumn", "SELECT '\U0001F600', :x", "x", "Line 1, column 13"},
        // An unpaired quote in a comment turns the string after it inside out.
        PlaceCase{"UnpairedQuoteInAComment", "-- don't\r\nSELECT 'a:b'", "b'\r\n", "Line 2, column 10"}),
    [](const auto &info) { return std::string(info.param.name); });

struct MessageCase {
    const char *name;
    DBIResult code;
    const char *description;
    std::vector<const char *> entries;
    QString expected;
};

void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.name; }

class EngineMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(EngineMessage, JoinsDistinctTextsWithCrLf)
{
    const MessageCase &c = GetParam();
    DBIErrInfo info{};
    info.code = c.code;
    std::strncpy(info.description, c.description, DBI_MAX_MSG - 1);
    info.entryCount = int32_t(c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i)
        std::strncpy(info.entries[i], c.entries[i], DBI_MAX_MSG - 1);
    EXPECT_EQ(engineErrorMessage(info), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineMessage,
    ::testing::Values(
        MessageCase{"DescriptionThenEntries", 0x2e01, "SQL logic error", {"near \"SELEC\": syntax error"},
                    "SQL logic error\r\nnear \"SELEC\": syntax error"},
        MessageCase{"EachTextOnlyOnce", 0x2e01, "SQL logic error", {"SQL logic error", "x", "x"},
                    "SQL logic error\r\nx"},
        MessageCase{"EntriesWithoutDescription", 0x3301, "", {"unable to open database file"},
                    "unable to open database file"},
        MessageCase{"NoTextGivesTheCode", 0x2e0a, "", {}, "BDE error $2E0A"},
        MessageCase{"EmptyEntriesCountAsNoText", 0x0042, "", {"", ""}, "BDE error $0042"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
