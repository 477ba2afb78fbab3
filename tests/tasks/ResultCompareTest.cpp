// Comparing a student's result with the reference's, as a table of cases.
#include "ResultCompare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace tasks;

namespace {

Value I(int64_t v) { return Value::ofInteger(v); }
Value F(double v) { return Value::ofFloat(v); }
Value T(const char *v) { return Value::ofText(v); }
Value B(std::string v) { return Value::ofBlob(std::move(v)); }
const Value N;

struct Rows {
    int columns;
    std::vector<Row> rows;
};

ResultRows result(const Rows &rows)
{
    ResultRows r(rows.columns);
    for (const Row &row : rows.rows)
        r.add(row);
    return r;
}

struct Case {
    const char *name;
    Rows student;
    Rows reference;
    bool ordered;
    std::string verdict;
};

class ComparisonCase : public ::testing::TestWithParam<Case> {};

TEST_P(ComparisonCase, saysWhatDiffersInTheStudentsOwnValues)
{
    const Case &c = GetParam();
    EXPECT_EQ(compareResults(result(c.student), result(c.reference), c.ordered).text(), c.verdict);
}

const Rows countries = {1, {{T("Россия")}, {T("Беларусь")}, {T("Казахстан")}}};

INSTANTIATE_TEST_SUITE_P(, ComparisonCase, ::testing::Values(
    Case{"sameRowsInAnyOrder", {1, {{T("Казахстан")}, {T("Россия")}, {T("Беларусь")}}}, countries, false, "Верно"},
    Case{"sameRowsInTheOrder", countries, countries, true, "Верно"},
    Case{"anotherOrderWhenOrdered", {1, {{T("Россия")}, {T("Казахстан")}, {T("Беларусь")}}}, countries, true,
         "Неверно: строки верные, но порядок другой; первая не на своём месте — строка 2: Казахстан"},
    Case{"wrongRowWhenOrderedIsNamedBeforeTheOrder", {1, {{T("Беларусь")}, {T("Россия")}, {T("Минск")}}}, countries, true,
         "Неверно: лишняя строка 3: Минск"},
    Case{"moreColumns", {2, {{T("Россия"), I(1)}}}, countries, false, "Неверно: в результате 2 столбца, а нужно 1"},
    Case{"fewerColumns", {1, {{I(1)}}}, {5, {{I(1), I(2), I(3), I(4), I(5)}}}, false,
         "Неверно: в результате 1 столбец, а нужно 5"},
    Case{"columnOrderMatters", {2, {{I(1), T("a")}}}, {2, {{T("a"), I(1)}}}, false, "Неверно: лишняя строка 1: 1 | a"},
    Case{"rowMissing", {1, {{T("Беларусь")}, {T("Россия")}}}, countries, false, "Неверно: в результате 2 строки, а нужно 3"},
    Case{"noRows", {1, {}}, countries, false, "Неверно: в результате 0 строк, а нужно 3"},
    Case{"rowExtra", {1, {{T("Беларусь")}, {T("Россия")}, {T("Армения")}, {T("Казахстан")}}}, countries, false,
         "Неверно: в результате 4 строки, а нужно 3; лишняя строка 3: Армения"},
    Case{"rowWrongOfAsMany", {1, {{T("Беларусь")}, {T("Армения")}, {T("Россия")}}}, countries, false,
         "Неверно: лишняя строка 2: Армения"},
    Case{"duplicateCounts", {1, {{T("a")}, {T("b")}, {T("a")}}}, {1, {{T("a")}, {T("b")}, {T("b")}}}, false,
         "Неверно: лишняя строка 3: a"},
    Case{"duplicateMissing", {1, {{T("a")}}}, {1, {{T("a")}, {T("a")}}}, false, "Неверно: в результате 1 строка, а нужно 2"},
    Case{"integerEqualsItsFloat", {1, {{I(2)}, {F(-7.0)}}}, {1, {{F(-7.0)}, {F(2.0)}}}, false, "Верно"},
    Case{"floatsWithinTolerance", {2, {{F(0.1 + 0.2), F(1e300 * (1 + 1e-12))}}}, {2, {{F(0.3), F(1e300)}}}, false, "Верно"},
    Case{"floatsBeyondTolerance", {1, {{F(1.000001)}}}, {1, {{F(1.0)}}}, false, "Неверно: лишняя строка 1: 1.000001"},
    Case{"zeroEqualsNegativeZero", {1, {{F(-0.0)}}}, {1, {{I(0)}}}, false, "Верно"},
    Case{"integersExactlyPastAFloatsPrecision", {1, {{I(9007199254740993)}}}, {1, {{I(9007199254740992)}}}, false,
         "Неверно: лишняя строка 1: 9007199254740993"},
    Case{"textIsNotANumber", {1, {{T("1")}}}, {1, {{I(1)}}}, false, "Неверно: лишняя строка 1: 1"},
    Case{"textExactly", {1, {{T("москва")}, {T("Сочи ")}}}, {1, {{T("Москва")}, {T("Сочи")}}}, false,
         "Неверно: лишняя строка 1: москва"},
    Case{"nullEqualsNull", {2, {{N, T("Орлова")}, {T("Орлова"), T("Симонов")}}}, {2, {{T("Орлова"), T("Симонов")}, {N, T("Орлова")}}},
         false, "Верно"},
    Case{"emptyTextIsNotNull", {1, {{T("")}}}, {1, {{N}}}, false, "Неверно: лишняя строка 1: "},
    Case{"nullIsShownAsSuch", {2, {{N, I(5)}}}, {2, {{I(0), I(5)}}}, false, "Неверно: лишняя строка 1: NULL | 5"},
    Case{"bytesAreNotText", {1, {{B("abc")}}}, {1, {{T("abc")}}}, false, "Неверно: лишняя строка 1: (двоичные данные, 3 байта)"},
    Case{"bytesExactly", {1, {{B(std::string("a\0b", 3))}}}, {1, {{B(std::string("a\0b", 3))}}}, false, "Верно"}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(Comparison, countsAreInRussianPluralForms)
{
    const struct {
        std::size_t rows;
        const char *text;
    } counts[] = {{1, "1 строка"}, {2, "2 строки"}, {4, "4 строки"}, {5, "5 строк"}, {11, "11 строк"}, {12, "12 строк"},
                  {14, "14 строк"}, {21, "21 строка"}, {22, "22 строки"}, {111, "111 строк"}, {101, "101 строка"}};
    ResultRows reference(1);
    for (int i = 0; i < 200; ++i)
        reference.add({I(i)});
    for (const auto &count : counts) {
        ResultRows student(1);
        for (std::size_t i = 0; i < count.rows; ++i)
            student.add({I(int64_t(i))});
        EXPECT_EQ(compareResults(student, reference, false).text(),
                  std::string("Неверно: в результате ") + count.text + ", а нужно 200");
    }
}

TEST(Comparison, aResultPastTheLimitIsTooLargeToCompare)
{
    ResultRows student(1, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(student.add({I(i)}));
    EXPECT_FALSE(student.add({I(3)})) << "no use reading on";
    EXPECT_TRUE(student.tooLarge());
    EXPECT_EQ(student.rows().size(), 3u);

    ResultRows small(1);
    small.add({I(0)});
    const Verdict v = compareResults(student, small, false);
    EXPECT_EQ(v.outcome, Verdict::Outcome::TooLarge);
    EXPECT_EQ(v.text(), "Результат слишком велик для сравнения: в нём больше 100000 строк");
    EXPECT_EQ(compareResults(small, student, true).outcome, Verdict::Outcome::TooLarge);

    // At the limit itself a result is still compared.
    ResultRows full(1);
    ResultRows same(1);
    for (std::size_t i = 0; i < kMaxResultRows; ++i) {
        full.add({I(int64_t(kMaxResultRows - i))});
        same.add({I(int64_t(i + 1))});
    }
    EXPECT_EQ(compareResults(full, same, false).text(), "Верно");
    EXPECT_EQ(compareResults(full, same, true).text(),
              "Неверно: строки верные, но порядок другой; первая не на своём месте — строка 1: 100000");
}

TEST(Comparison, aLongRowIsCutBetweenCharacters)
{
    const std::string longText(600, 'x');
    std::string cyrillic;
    for (int i = 0; i < 300; ++i)
        cyrillic += "я";
    const Verdict v = compareResults(result({2, {{T(cyrillic.c_str()), T(longText.c_str())}}}),
                                     result({2, {{T("a"), T("b")}}}), false);
    const std::string text = v.text();
    const std::string head = "Неверно: лишняя строка 1: ";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    const std::string shown = text.substr(head.size());
    EXPECT_EQ(shown, cyrillic.substr(0, 200) + "…");
    EXPECT_EQ(v.row, 1u);
    EXPECT_EQ(v.rowValues.size(), 2u) << "the whole row stays for the program to show";
}

TEST(Comparison, valuesAreCopiedOutOfTheEnginesCursor)
{
    char text[] = "Мин\0ск";
    const DBIValue fromEngine[] = {
        {dbiNULL, 0, 0, nullptr, 0},
        {dbiINTEGER, -42, 0, nullptr, 0},
        {dbiFLOAT, 0, 2.5, nullptr, 0},
        {dbiTEXT, 0, 0, text, int32_t(sizeof text - 1)},
        {dbiBLOB, 0, 0, nullptr, 0},
    };
    Row row;
    for (const DBIValue &v : fromEngine)
        row.push_back(Value::from(v));
    text[0] = 'X'; // the cursor moves on
    ResultRows student(5);
    student.add(row);
    ResultRows reference(5);
    reference.add({N, I(-42), F(2.5), Value::ofText(std::string("Мин\0ск", sizeof "Мин\0ск" - 1)), B("")});
    EXPECT_EQ(compareResults(student, reference, false).text(), "Верно");
}

} // namespace
