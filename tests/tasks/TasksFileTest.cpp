// The teacher's tasks file, and what a reference statement says of its rows.
#include "SqlScan.h"
#include "TasksFile.h"

#include <gtest/gtest.h>

#include <string>

using namespace tasks;

namespace {

TEST(TasksFile, readsTasksWithCommentsBlankLinesAndSqlOfSeveralLines)
{
    const std::string file =
        "\xEF\xBB\xBF# Курс: первые запросы\r\n"
        "\r\n"
        "== 1 ==\r\n"
        "Выведите названия всех стран.\r\n"
        "--- ответ\r\n"
        "SELECT CAPTION FROM COUNTRY;\r\n"
        "\r\n"
        "# --- соединения ---\r\n"
        "==  7  ==\n"
        "\n"
        "Города и их страны,\n"
        "\n"
        "  по алфавиту.   \n"
        "  --- ответ  \n"
        "SELECT c.CAPTION, k.CAPTION   -- город; страна\n"
        "# a comment line in the middle of the statement\n"
        "FROM CITY c JOIN COUNTRY k ON k.ID = c.COUNTRY_ID\n"
        "ORDER BY 1\n"
        "\n";
    const std::vector<Task> tasks = parseTasks(file);
    ASSERT_EQ(tasks.size(), 2u);

    EXPECT_EQ(tasks[0].number, 1);
    EXPECT_EQ(tasks[0].line, 3);
    EXPECT_EQ(tasks[0].text, "Выведите названия всех стран.");
    EXPECT_EQ(tasks[0].reference, "SELECT CAPTION FROM COUNTRY;");
    EXPECT_FALSE(tasks[0].ordered);

    EXPECT_EQ(tasks[1].number, 7);
    EXPECT_EQ(tasks[1].line, 9);
    EXPECT_EQ(tasks[1].text, "Города и их страны,\n\n  по алфавиту.");
    EXPECT_EQ(tasks[1].reference, "SELECT c.CAPTION, k.CAPTION   -- город; страна\n"
                                  "FROM CITY c JOIN COUNTRY k ON k.ID = c.COUNTRY_ID\n"
                                  "ORDER BY 1");
    EXPECT_TRUE(tasks[1].ordered);
    // Lines of the file, past the comment line left out of the statement.
    EXPECT_EQ(tasks[1].lineOf(0), 15);
    EXPECT_EQ(tasks[1].lineOf(tasks[1].reference.find("FROM")), 17);
    EXPECT_EQ(tasks[1].lineOf(tasks[1].reference.find("ORDER")), 18);
}

struct BadFile {
    const char *name;
    std::string text;
    int line;
    std::string message;
};

class TasksFileFault : public ::testing::TestWithParam<BadFile> {};

TEST_P(TasksFileFault, isRefusedWithItsLine)
{
    const BadFile &bad = GetParam();
    try {
        parseTasks(bad.text);
        FAIL() << "accepted";
    } catch (const TasksFileError &e) {
        EXPECT_EQ(e.line(), bad.line);
        EXPECT_EQ(std::string(e.what()), bad.message);
    }
}

const std::string good = "== 1 ==\nСтраны.\n--- ответ\nSELECT 1\n";

INSTANTIATE_TEST_SUITE_P(, TasksFileFault, ::testing::Values(
    BadFile{"empty", "", 1, "the file holds no task: a task begins with a line \"== 1 ==\""},
    BadFile{"onlyComments", "# nothing yet\n\n", 1, "the file holds no task: a task begins with a line \"== 1 ==\""},
    BadFile{"textBeforeFirstTask", "\nСтраны.\n" + good, 2, "text before the first task: a task begins with a line \"== 1 ==\""},
    BadFile{"headerWithoutNumber", good + "== Задание 2 ==\nТекст\n--- ответ\nSELECT 2\n", 5,
            "a line beginning with \"==\" starts a task: write it as \"== N ==\" with a number N from 1 to 99999"},
    BadFile{"headerUnclosed", good + "== 2\n", 5,
            "a line beginning with \"==\" starts a task: write it as \"== N ==\" with a number N from 1 to 99999"},
    BadFile{"headerZero", "== 0 ==\nТекст\n--- ответ\nSELECT 1\n", 1,
            "a line beginning with \"==\" starts a task: write it as \"== N ==\" with a number N from 1 to 99999"},
    BadFile{"headerTooLarge", "== 100000 ==\nТекст\n--- ответ\nSELECT 1\n", 1,
            "a line beginning with \"==\" starts a task: write it as \"== N ==\" with a number N from 1 to 99999"},
    BadFile{"sameNumberTwice", good + "\n== 2 ==\nДругое.\n--- ответ\nSELECT 2\n== 1 ==\nЕщё.\n--- ответ\nSELECT 3\n", 10,
            "Task 1 is given twice (first at line 1)"},
    BadFile{"emptyText", "== 1 ==\n\n# only a comment\n--- ответ\nSELECT 1\n", 1, "Task 1 has no text"},
    BadFile{"noMarker", good + "== 2 ==\nТекст без ответа.\nSELECT 2\n", 5,
            "Task 2 has no line \"--- ответ\" with its reference statement after the text"},
    BadFile{"emptyReference", "== 1 ==\nТекст.\n--- ответ\n\n-- only a comment;\n;\n== 2 ==\nТекст.\n--- ответ\nSELECT 1\n", 3,
            "Task 1: the reference statement after \"--- ответ\" is empty"},
    BadFile{"emptyReferenceAtEnd", good + "== 2 ==\nТекст.\n--- ответ\n", 7,
            "Task 2: the reference statement after \"--- ответ\" is empty"},
    BadFile{"secondMarker", "== 1 ==\nТекст.\n--- ответ\nSELECT 1\n--- ответ\nSELECT 2\n", 5,
            "Task 1: a second \"--- ответ\" line"},
    BadFile{"twoStatements", "== 1 ==\nТекст.\n--- ответ\nSELECT 1;\n# comment\n  -- and another\nDELETE FROM COUNTRY\n", 7,
            "Task 1: the reference holds a second statement; give one"},
    BadFile{"twoStatementsOnOneLine", "== 1 ==\nТекст.\n--- ответ\nSELECT ';'; SELECT 2\n", 4,
            "Task 1: the reference holds a second statement; give one"},
    BadFile{"windows1251", good + "== 2 ==\n\xD1\xF2\xF0\xE0\xED\xFB\n--- ответ\nSELECT 2\n", 6,
            "bytes that are not UTF-8: save the file as UTF-8"},
    BadFile{"overlongUtf8", good + "\n\n\xC0\xAF\n", 7, "bytes that are not UTF-8: save the file as UTF-8"},
    BadFile{"zeroByte", std::string("== 1 ==\nТекст\0\n--- ответ\nSELECT 1\n", 34), 2,
            "a zero byte: the file must be UTF-8 text"}),
    [](const ::testing::TestParamInfo<BadFile> &info) { return std::string(info.param.name); });

struct Ordering {
    const char *name;
    const char *sql;
    bool ordered;
};

class ReferenceOrdering : public ::testing::TestWithParam<Ordering> {};

TEST_P(ReferenceOrdering, isTheStatementsOwnTopLevelOrderBy)
{
    EXPECT_EQ(ordersRows(GetParam().sql), GetParam().ordered);
}

INSTANTIATE_TEST_SUITE_P(, ReferenceOrdering, ::testing::Values(
    Ordering{"none", "SELECT CAPTION FROM COUNTRY", false},
    Ordering{"plain", "SELECT CAPTION FROM COUNTRY ORDER BY CAPTION", true},
    Ordering{"lowerCaseAndLimit", "select caption from country order by 1 limit 3", true},
    Ordering{"commentsBetween", "SELECT 1 ORDER/* why */\n-- so\n  BY 1", true},
    Ordering{"trailingSemicolonAndComment", "SELECT 1 ORDER BY 1; -- done", true},
    Ordering{"inSubquery", "SELECT * FROM (SELECT CAPTION FROM COUNTRY ORDER BY 1) c", false},
    Ordering{"inWindow", "SELECT CAPTION, rank() OVER (ORDER BY AREA DESC) FROM COUNTRY", false},
    Ordering{"inAggregate", "SELECT group_concat(CAPTION ORDER BY CAPTION) FROM COUNTRY", false},
    Ordering{"inCommonTableExpression", "WITH c AS (SELECT * FROM COUNTRY ORDER BY 1 LIMIT 3) SELECT * FROM c", false},
    Ordering{"afterCommonTableExpression", "WITH c AS (SELECT * FROM COUNTRY) SELECT * FROM c ORDER BY 1", true},
    Ordering{"compound", "SELECT 1 UNION SELECT 2 ORDER BY 1 DESC", true},
    Ordering{"inString", "SELECT 'ORDER BY x' FROM COUNTRY", false},
    Ordering{"inQuotedNames", "SELECT \"ORDER\" BY_, [order] by2, `ORDER` FROM t", false},
    Ordering{"inComment", "SELECT 1 -- ORDER BY 1\n", false},
    Ordering{"inBlockComment", "SELECT 1 /* ORDER BY 1 */", false},
    Ordering{"wordsAround", "SELECT ORDER_ID, BY_WHOM FROM ORDERS", false},
    Ordering{"orderWithoutBy", "SELECT 1 AS \"x\" ORDER", false},
    Ordering{"unclosedParenthesis", "SELECT (1 ORDER BY 1", false}),
    [](const ::testing::TestParamInfo<Ordering> &info) { return std::string(info.param.name); });

TEST(SqlScan, findsWhereASecondStatementBegins)
{
    EXPECT_EQ(secondStatementAt("SELECT 1"), std::string_view::npos);
    EXPECT_EQ(secondStatementAt("SELECT 1;;  -- end\n/* c */ ;"), std::string_view::npos);
    EXPECT_EQ(secondStatementAt("SELECT 'a;b', \"c;\", [d;] -- e;f\n"), std::string_view::npos);
    EXPECT_EQ(secondStatementAt("SELECT 1; SELECT 2"), 10u);
    EXPECT_EQ(secondStatementAt("SELECT 'it''s;'; x"), 17u);
    EXPECT_FALSE(holdsStatement(" ; -- nothing\n/* at all */"));
    EXPECT_TRUE(holdsStatement("-- a\nVALUES (1)"));
}

} // namespace
