// A database's tasks through the engine: the list with the user's state,
// checking an answer against the reference the engine runs itself, and the
// user's record of it, which outlives the connection, the working copy's
// renewal and a second program.
#include "EngineFixture.h"

#include <QDir>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstdlib>

namespace {

const std::string kTasksTable =
    "CREATE TABLE trainer_tasks(number INTEGER PRIMARY KEY, text TEXT NOT NULL, reference TEXT NOT NULL,"
    " ordered INTEGER NOT NULL);";

struct TaskRow {
    int number;
    std::string text;
    bool solved;
    int tries;
    bool operator==(const TaskRow &o) const
    {
        return number == o.number && text == o.text && solved == o.solved && tries == o.tries;
    }
};

void PrintTo(const TaskRow &t, std::ostream *os)
{
    *os << "{" << t.number << ", " << t.text << ", solved " << t.solved << ", tries " << t.tries << "}";
}

class TasksTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(m_home.isValid());
        m_oldXdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        setenv("XDG_DATA_HOME", m_home.path().toUtf8().constData(), 1);
    }
    void TearDown() override
    {
        EngineTest::TearDown();
        chmod(folder().c_str(), 0755);
        chmod(databasePath().c_str(), 0644);
        m_oldXdg.empty() ? unsetenv("XDG_DATA_HOME") : setenv("XDG_DATA_HOME", m_oldXdg.c_str(), 1);
    }

    // A course of three tasks, one over a locked table, one ordered.
    void createCourse()
    {
        createDatabase("CREATE TABLE country(id INTEGER PRIMARY KEY, caption VARCHAR(20), area REAL);"
                       "INSERT INTO country VALUES (1, 'Россия', 17.1), (2, 'Франция', 0.55), (3, 'Чили', 0.76);"
                       "CREATE TABLE salary(who TEXT, amount INTEGER);"
                       "INSERT INTO salary VALUES ('Иванов', 100), ('Петров', 200);"
                       "CREATE TABLE trainer_passwords(table_name TEXT PRIMARY KEY, password_hash TEXT NOT NULL);"
                       "INSERT INTO trainer_passwords VALUES ('SALARY', '" + hashOf("sesame") + "');"
                       + kTasksTable +
                       "INSERT INTO trainer_tasks VALUES"
                       " (7, 'Площади по убыванию.', 'SELECT caption, area FROM country ORDER BY area DESC', 1),"
                       " (1, 'Названия всех стран.', 'SELECT caption FROM country', 0),"
                       " (12, 'Сумма зарплат.', 'SELECT sum(amount) FROM salary', 0);");
    }

    std::vector<TaskRow> tasksOf(hDBIDb db)
    {
        int32_t count = -1;
        const DBIResult r = DbiGetTasks(db, &count);
        EXPECT_EQ(r, DBIERR_NONE) << errorInfo(r).description;
        std::vector<TaskRow> list;
        for (int32_t i = 0; i < count; ++i) {
            DBITask t{};
            EXPECT_EQ(DbiGetTask(db, i, &t), DBIERR_NONE);
            list.push_back({t.number, t.text, t.solved != 0, t.tries});
        }
        return list;
    }

    // Runs sql as the student's answer to task number.
    DBIResult answer(hDBIDb db, const std::string &sql, int number, DBIVerdict &verdict)
    {
        hDBICur cur = nullptr;
        const DBIResult r = execute(db, sql, &cur);
        EXPECT_EQ(r, DBIERR_NONE) << sql;
        if (!cur)
            return r;
        verdict = DBIVerdict{};
        const DBIResult checked = DbiCheckAnswer(cur, number, &verdict);
        DbiCloseCursor(&cur);
        return checked;
    }

    QTemporaryDir m_home;
    std::string m_oldXdg;
};

TEST_F(TasksTest, aDatabaseWithoutTasksHasNoneAndNoTaskToCheck)
{
    createDatabase("CREATE TABLE t(a INTEGER); INSERT INTO t VALUES (1);");
    hDBIDb db = openDb();
    EXPECT_TRUE(tasksOf(db).empty());
    DBIVerdict v{};
    EXPECT_EQ(answer(db, "SELECT a FROM t", 1, v), DBIERR_NOSUCHTASK);
    DBITask t{};
    EXPECT_EQ(DbiGetTask(db, 0, &t), DBIERR_INVALIDPARAM);
    EXPECT_TRUE(QDir(m_home.path()).isEmpty()) << "nothing is kept for a folder without tasks";
}

TEST_F(TasksTest, tasksComeByNumberWithTheirTextsAndNothingSolvedYet)
{
    createCourse();
    hDBIDb db = openDb();
    EXPECT_EQ(tasksOf(db), (std::vector<TaskRow>{{1, "Названия всех стран.", false, 0},
                                                  {7, "Площади по убыванию.", false, 0},
                                                  {12, "Сумма зарплат.", false, 0}}));
    DBITask t{};
    EXPECT_EQ(DbiGetTask(db, 3, &t), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiGetTask(db, -1, &t), DBIERR_INVALIDPARAM);
    DBIVerdict v{};
    EXPECT_EQ(answer(db, "SELECT caption FROM country", 2, v), DBIERR_NOSUCHTASK);
}

struct AnswerCase {
    const char *name;
    int task;
    const char *sql;
    bool right;
    const char *text;   // the verdict's beginning
    const char *hidden = "SELECT"; // of the reference's, never shown
};

class Answers : public TasksTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, theVerdictSaysWhetherTheRowsAreTheReferences)
{
    createCourse();
    hDBIDb db = openDb();
    DBIVerdict v{};
    const DBIResult r = answer(db, GetParam().sql, GetParam().task, v);
    ASSERT_EQ(r, DBIERR_NONE) << errorInfo(r).description;
    EXPECT_EQ(v.right != 0, GetParam().right) << v.text;
    EXPECT_EQ(std::string(v.text).rfind(GetParam().text, 0), 0u) << v.text;
    EXPECT_EQ(v.tries, 1);
    EXPECT_EQ(v.solved != 0, GetParam().right);
    // Never what only the reference has.
    EXPECT_EQ(std::string(v.text).find(GetParam().hidden), std::string::npos) << v.text;
}

INSTANTIATE_TEST_SUITE_P(
    Engine, Answers,
    ::testing::Values(
        AnswerCase{"anyOrder", 1, "SELECT caption FROM country ORDER BY id DESC", true, "Верно"},
        AnswerCase{"otherColumnName", 1, "SELECT caption AS name FROM country", true, "Верно"},
        AnswerCase{"missingRows", 1, "SELECT caption FROM country WHERE id <> 2", false, "Неверно: в результате 2 строки, а нужно 3", "Франция"},
        AnswerCase{"extraRow", 1, "SELECT caption FROM country UNION ALL SELECT 'Атлантида'", false, "Неверно: в результате 4 строки, а нужно 3; лишняя строка 4: Атлантида"},
        AnswerCase{"columns", 1, "SELECT caption, id FROM country", false, "Неверно: в результате 2 столбца, а нужно 1"},
        AnswerCase{"ordered", 7, "SELECT caption, area FROM country ORDER BY area DESC", true, "Верно"},
        AnswerCase{"wrongOrder", 7, "SELECT caption, area FROM country ORDER BY area", false, "Неверно: строки верные, но порядок другой"},
        // The reference reads the locked table without its password; the student's answer needs none either.
        AnswerCase{"lockedTableReference", 12, "SELECT 300", true, "Верно"},
        AnswerCase{"lockedTableWrong", 12, "SELECT 299.0", false, "Неверно", "300"},
        AnswerCase{"tooLarge", 1,
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 100001) SELECT i FROM n", false,
                   "Результат слишком велик для сравнения"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TasksTest, theRecordCountsEveryAnswerAndSolvedStaysForTheNextConnection)
{
    createCourse();
    hDBIDb db = openDb();
    DBIVerdict v{};
    ASSERT_EQ(answer(db, "SELECT 1", 1, v), DBIERR_NONE);
    EXPECT_EQ((std::pair<int, int>(v.solved, v.tries)), (std::pair<int, int>(0, 1)));
    ASSERT_EQ(answer(db, "SELECT caption FROM country", 1, v), DBIERR_NONE);
    EXPECT_EQ((std::pair<int, int>(v.solved, v.tries)), (std::pair<int, int>(1, 2)));
    ASSERT_EQ(answer(db, "SELECT 1", 1, v), DBIERR_NONE);
    EXPECT_FALSE(v.right);
    EXPECT_EQ((std::pair<int, int>(v.solved, v.tries)), (std::pair<int, int>(1, 3))) << "a wrong answer later unsolves nothing";
    ASSERT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);

    db = openDb();
    EXPECT_EQ(tasksOf(db), (std::vector<TaskRow>{{1, "Названия всех стран.", true, 3},
                                                  {7, "Площади по убыванию.", false, 0},
                                                  {12, "Сумма зарплат.", false, 0}}));
}

TEST_F(TasksTest, twoProgramsAtOnceBothCount)
{
    createCourse();
    hDBIDb first = openDb();
    hDBIDb second = openDb();
    DBIVerdict v{};
    ASSERT_EQ(answer(first, "SELECT 1", 7, v), DBIERR_NONE);
    ASSERT_EQ(answer(second, "SELECT caption, area FROM country ORDER BY area DESC", 7, v), DBIERR_NONE);
    EXPECT_EQ((std::pair<int, int>(v.solved, v.tries)), (std::pair<int, int>(1, 2)));
    ASSERT_EQ(answer(first, "SELECT 2", 7, v), DBIERR_NONE);
    EXPECT_EQ((std::pair<int, int>(v.solved, v.tries)), (std::pair<int, int>(1, 3)));
}

TEST_F(TasksTest, theRecordOutlivesTheWorkingCopysRenewalAndForgetsAChangedAnswer)
{
    createCourse();
    chmod(databasePath().c_str(), 0444);
    chmod(folder().c_str(), 0555);
    hDBIDb db = openDb();
    DBIVerdict v{};
    ASSERT_EQ(answer(db, "SELECT caption FROM country", 1, v), DBIERR_NONE);
    ASSERT_EQ(answer(db, "SELECT 300", 12, v), DBIERR_NONE);
    ASSERT_TRUE(v.solved);
    ASSERT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);

    // The teacher rebuilds the folder's database, with another answer to task 12.
    chmod(folder().c_str(), 0755);
    chmod(databasePath().c_str(), 0644);
    runSql(databasePath(), "UPDATE trainer_tasks SET reference = 'SELECT max(amount) FROM salary' WHERE number = 12;"
                           "INSERT INTO country VALUES (4, 'Перу', 1.28);");
    chmod(databasePath().c_str(), 0444);
    chmod(folder().c_str(), 0555);
    db = openDb();
    EXPECT_EQ(tasksOf(db), (std::vector<TaskRow>{{1, "Названия всех стран.", true, 1},
                                                  {7, "Площади по убыванию.", false, 0},
                                                  {12, "Сумма зарплат.", false, 0}}));
    ASSERT_EQ(answer(db, "SELECT caption FROM country", 1, v), DBIERR_NONE);
    EXPECT_TRUE(v.right) << "the reference runs on the renewed copy: " << v.text;
}

TEST_F(TasksTest, aStoppedCheckRecordsNothingAndTheCursorStillReads)
{
    createCourse();
    hDBIDb db = openDb();
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 300000) SELECT i FROM n", &cur),
              DBIERR_NONE);
    StopAfter stop;
    ASSERT_EQ(DbiSetBusyCallback(db, &StopAfter::callback, &stop), DBIERR_NONE);
    DBIVerdict v{};
    EXPECT_EQ(DbiCheckAnswer(cur, 1, &v), DBIERR_INTERRUPTED);
    EXPECT_GE(stop.calls, 1);
    ASSERT_EQ(DbiSetBusyCallback(db, nullptr, nullptr), DBIERR_NONE);
    EXPECT_EQ(DbiGetRecord(cur, 0), DBIERR_NONE);
    EXPECT_EQ(fieldValue(cur, 0).integer, 1);
    EXPECT_EQ(tasksOf(db)[0].tries, 0);
}

TEST_F(TasksTest, aReferenceThatNoLongerRunsIsTheTasksFailureAndShowsNothingOfIt)
{
    createCourse();
    hDBIDb db = openDb();
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "ALTER TABLE country RENAME COLUMN area TO size", &cur), DBIERR_NONE);
    DBIVerdict v{};
    ASSERT_EQ(answer(db, "SELECT caption, size FROM country", 7, v), DBIERR_TASKS);
    const ErrorText e = errorInfo(DBIERR_TASKS);
    for (const std::string &entry : e.entries) {
        EXPECT_EQ(entry.find("area"), std::string::npos) << entry;
        EXPECT_EQ(entry.find("ORDER"), std::string::npos) << entry;
    }
    EXPECT_EQ(tasksOf(db)[1].tries, 0);
}

TEST_F(TasksTest, tasksThatCannotBeReadAreRefusedWithTheTable)
{
    createDatabase("CREATE TABLE trainer_tasks(n INTEGER, words TEXT);");
    hDBIDb db = openDb();
    int32_t count = -1;
    EXPECT_EQ(DbiGetTasks(db, &count), DBIERR_TASKS);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(hasEntry(errorInfo(DBIERR_TASKS), "Table: trainer_tasks"));
}

TEST_F(TasksTest, theTasksStayOutOfEveryStudentsStatementWhileTheyAreRead)
{
    createCourse();
    hDBIDb db = openDb();
    ASSERT_EQ(tasksOf(db).size(), 3u);
    hDBICur cur = nullptr;
    EXPECT_EQ(execute(db, "SELECT reference FROM trainer_tasks", &cur), DBIERR_NOTAUTHORIZED);
    EXPECT_EQ(execute(db, "SELECT * FROM salary", &cur), DBIERR_NEEDPASSWORD) << "the reference's reading opened no lock";
}

TEST_F(TasksTest, aClosedCursorIsNoAnswer)
{
    createCourse();
    hDBIDb db = openDb();
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "SELECT caption FROM country", &cur), DBIERR_NONE);
    hDBICur stale = cur;
    ASSERT_EQ(DbiCloseCursor(&cur), DBIERR_NONE);
    DBIVerdict v{};
    EXPECT_EQ(DbiCheckAnswer(stale, 1, &v), DBIERR_INVALIDHNDL);
    EXPECT_EQ(DbiCheckAnswer(nullptr, 1, &v), DBIERR_INVALIDHNDL);
}

} // namespace
