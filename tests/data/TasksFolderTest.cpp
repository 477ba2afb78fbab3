// Tasks of a course in a data folder: the generator runs every reference
// statement before anything is written and keeps the tasks out of reach.
#include "DataTestSupport.h"

#include "DataFolder.h"
#include "Schema.h"

#include "dbi.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace datafolder;
using namespace datatest;

namespace {

// A small database with a locked table.
const char *const kSchoolSql = R"(
CREATE TABLE COUNTRY (ID INTEGER PRIMARY KEY, CAPTION VARCHAR(30) NOT NULL, AREA FLOAT);
CREATE TABLE CITY (ID INTEGER PRIMARY KEY, CAPTION VARCHAR(30), COUNTRY_ID INTEGER REFERENCES COUNTRY (ID));
CREATE TABLE PAY (ID INTEGER PRIMARY KEY, AMOUNT MONEY);
CREATE TABLE trainer_passwords (table_name TEXT PRIMARY KEY, password_hash TEXT NOT NULL);
INSERT INTO COUNTRY VALUES (1, 'Россия', 17098.2), (2, 'Беларусь', 207.6);
INSERT INTO CITY VALUES (1, 'Москва', 1), (2, 'Минск', 2), (3, 'Сочи', 1);
INSERT INTO PAY VALUES (1, 100.5);
INSERT INTO trainer_passwords VALUES ('PAY', 'HASH');
)";

// Hashing is slow by design: once for all tests.
QByteArray schoolSql()
{
    static const QByteArray sql = QByteArray(kSchoolSql).replace("HASH", hashPassword("секрет"));
    return sql;
}

const char *const kGoodTasks =
    "# Курс для проверки\n"
    "== 1 ==\n"
    "Названия всех стран.\n"
    "--- ответ\n"
    "SELECT CAPTION FROM COUNTRY;\n"
    "\n"
    "== 5 ==\n"
    "Города России\n"
    "по алфавиту.\n"
    "--- ответ\n"
    "SELECT CITY.CAPTION FROM CITY\n"
    "JOIN COUNTRY ON COUNTRY.ID = CITY.COUNTRY_ID\n"
    "WHERE COUNTRY.CAPTION = 'Россия' ORDER BY 1\n"
    "== 3 ==\n"
    "Зарплаты (таблица под паролем).\n"
    "--- ответ\n"
    "SELECT AMOUNT FROM PAY\n";

struct StoredTask {
    int number;
    std::string text;
    std::string reference;
    int ordered;
    bool operator==(const StoredTask &o) const
    {
        return number == o.number && text == o.text && reference == o.reference && ordered == o.ordered;
    }
};

void PrintTo(const StoredTask &t, std::ostream *os)
{
    *os << t.number << " [" << t.text << "] [" << t.reference << "] " << t.ordered;
}

std::vector<StoredTask> storedTasks(const QString &database)
{
    const Database db = openDatabase(database, true);
    const Statement rows = prepare(db.get(), QStringLiteral("SELECT number, text, reference, ordered FROM trainer_tasks ORDER BY number"));
    std::vector<StoredTask> tasks;
    while (sqlite3_step(rows.get()) == SQLITE_ROW)
        tasks.push_back({sqlite3_column_int(rows.get(), 0), reinterpret_cast<const char *>(sqlite3_column_text(rows.get(), 1)),
                         reinterpret_cast<const char *>(sqlite3_column_text(rows.get(), 2)), sqlite3_column_int(rows.get(), 3)});
    return tasks;
}

class TasksFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        writeBytes(path("school.sql"), schoolSql());
        writeBytes(path("course.tasks"), kGoodTasks);
    }

    QString path(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }

    DataFolderRequest request(const char *tasks) const
    {
        DataFolderRequest r;
        r.sqlPath = path("school.sql");
        r.outDir = path("Data");
        r.tasksPath = tasks ? path(tasks) : QString();
        return r;
    }

    QTemporaryDir dir;
};

TEST_F(TasksFolder, tasksGoIntoTheDatabaseButNotIntoThePicturesOrTheExample)
{
    makeDataFolder(request("course.tasks"));
    const QString database = path("Data/training.sqlite");
    const std::vector<StoredTask> expected = {
        {1, "Названия всех стран.", "SELECT CAPTION FROM COUNTRY;", 0},
        {3, "Зарплаты (таблица под паролем).", "SELECT AMOUNT FROM PAY", 0},
        {5, "Города России\nпо алфавиту.",
         "SELECT CITY.CAPTION FROM CITY\nJOIN COUNTRY ON COUNTRY.ID = CITY.COUNTRY_ID\nWHERE COUNTRY.CAPTION = 'Россия' ORDER BY 1", 1},
    };
    EXPECT_EQ(storedTasks(database), expected);

    const Database db = openDatabase(database, true);
    const Schema schema = readSchema(db.get());
    for (const Table &table : schema.tables)
        EXPECT_NE(table.name, kTasksTable);
    EXPECT_FALSE(readBytes(path("Data/TEST.sql")).contains("trainer_tasks"));
}

TEST_F(TasksFolder, theDatabasesOwnTasksStayAndAreCheckedAgain)
{
    makeDataFolder(request("course.tasks"));
    // Built again from the folder's database, without a tasks file.
    QFile::rename(path("Data/training.sqlite"), path("with-tasks.sqlite"));
    DataFolderRequest again;
    again.dbPath = path("with-tasks.sqlite");
    again.outDir = path("Data");
    makeDataFolder(again);
    EXPECT_EQ(storedTasks(path("Data/training.sqlite")).size(), 3u);

    // A new tasks file takes their place.
    writeBytes(path("other.tasks"), "== 2 ==\nГорода.\n--- ответ\nSELECT CAPTION FROM CITY\n");
    again.tasksPath = path("other.tasks");
    makeDataFolder(again);
    const std::vector<StoredTask> replaced = {{2, "Города.", "SELECT CAPTION FROM CITY", 0}};
    EXPECT_EQ(storedTasks(path("Data/training.sqlite")), replaced);

    // Tables changed under the tasks: the folder is refused.
    execute(openDatabase(path("with-tasks.sqlite"), false).get(), QStringLiteral("DROP TABLE CITY"));
    again.tasksPath.clear();
    try {
        makeDataFolder(again);
        FAIL() << "accepted";
    } catch (const Error &e) {
        EXPECT_EQ(e.message().toStdString(), "Table trainer_tasks, task 5: the reference statement fails: no such table: CITY");
    }
    EXPECT_EQ(storedTasks(path("Data/training.sqlite")), replaced) << "the old folder stays";
}

struct TasksRun {
    const char *name;
    std::string tasks; // the file tasks.txt
    const char *args;  // before --out Data; tasks.txt, school.sql, school.sqlite lie beside
    std::string message;
};

class TasksRefused : public ::testing::TestWithParam<TasksRun> {};

TEST_P(TasksRefused, withTheTaskAndLineAndNothingWritten)
{
    const TasksRun &run = GetParam();
    QTemporaryDir dir;
    const QDir home(dir.path());
    ASSERT_TRUE(home.mkpath(QStringLiteral("Data")));
    for (const QString &name : {kDatabaseName, kStructureName, kTablesName, kScriptName})
        writeBytes(home.filePath(QStringLiteral("Data/") + name), "old " + name.toUtf8());
    writeBytes(home.filePath(QStringLiteral("school.sql")), schoolSql());
    createDatabase(home.filePath(QStringLiteral("school.sqlite")), QString::fromUtf8(schoolSql()));
    writeBytes(home.filePath(QStringLiteral("tasks.txt")), QByteArray::fromStdString(run.tasks));

    QProcess generator;
    generator.setWorkingDirectory(dir.path());
    generator.start(QStringLiteral(SQLT_BIN_DIR "/mkdatafolder"),
                    QString::fromUtf8(run.args).split(QLatin1Char(' ')) + QStringList{"--out", "Data"});
    ASSERT_TRUE(generator.waitForFinished(120000));
    EXPECT_EQ(generator.exitCode(), 1);
    QStringList lines;
    for (const QString &line : QString::fromUtf8(generator.readAllStandardError()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("mkdatafolder: ")))
            lines << line.mid(14);
    EXPECT_EQ(lines.join(QLatin1Char('\n')).toStdString(), run.message);

    for (const QString &name : {kDatabaseName, kStructureName, kTablesName, kScriptName})
        EXPECT_EQ(readBytes(home.filePath(QStringLiteral("Data/") + name)), "old " + name.toUtf8());
    EXPECT_EQ(home.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 4) << "a new folder is left";
}

const std::string head = "== 1 ==\nСтраны.\n--- ответ\nSELECT CAPTION FROM COUNTRY\n\n";

INSTANTIATE_TEST_SUITE_P(, TasksRefused, ::testing::Values(
    TasksRun{"faultOfTheFile", head + "== 1 ==\nЕщё раз.\n--- ответ\nSELECT 1\n", "--sql school.sql --tasks tasks.txt",
             "Tasks tasks.txt, line 6: Task 1 is given twice (first at line 1)"},
    TasksRun{"noSuchFile", "", "--sql school.sql --tasks missing.tasks", "Tasks missing.tasks: no such file"},
    TasksRun{"referenceFailsOnItsLine", head + "== 2 ==\nГорода.\n--- ответ\nSELECT CAPTION\n  FROM CITY\n  WHERE NAME = 1\n",
             "--db school.sqlite --tasks tasks.txt",
             "Tasks tasks.txt, task 2, line 11: the reference statement fails: no such column: NAME"},
    TasksRun{"noRows", head + "== 7 ==\nНичего.\n--- ответ\n\nSELECT CAPTION FROM CITY WHERE ID > 100\n",
             "--sql school.sql --tasks tasks.txt", "Tasks tasks.txt, task 7, line 10: the reference statement returns no rows"},
    TasksRun{"changesTheDatabase", head + "== 2 ==\nУдалить.\n--- ответ\nDELETE FROM CITY RETURNING ID\n",
             "--sql school.sql --tasks tasks.txt",
             "Tasks tasks.txt, task 2, line 9: the reference statement would change the database; give a query"},
    TasksRun{"readsThePasswords", head + "== 2 ==\nПароли.\n--- ответ\nSELECT count(*) FROM Trainer_Passwords\n",
             "--sql school.sql --tasks tasks.txt",
             "Tasks tasks.txt, task 2, line 9: the reference statement reads table trainer_passwords, which no statement may read"},
    TasksRun{"readsTheTasks", head + "== 2 ==\nОтветы.\n--- ответ\nSELECT reference FROM trainer_tasks\n",
             "--sql school.sql --tasks tasks.txt",
             "Tasks tasks.txt, task 2, line 9: the reference statement fails: no such table: trainer_tasks"},
    TasksRun{"hasAParameter", head + "== 2 ==\nСтрана.\n--- ответ\nSELECT CAPTION FROM COUNTRY WHERE ID = :id\n",
             "--sql school.sql --tasks tasks.txt",
             "Tasks tasks.txt, task 2, line 9: the reference statement has a parameter (:id), which nothing gives a value"},
    TasksRun{"faultOfTheFileBeforeTheServerIsReached", head + "== 1 ==\nЕщё раз.\n--- ответ\nSELECT 1\n",
             "--server dbname=none --sql school.sql --tasks tasks.txt",
             "Tasks tasks.txt, line 6: Task 1 is given twice (first at line 1)"}),
    [](const ::testing::TestParamInfo<TasksRun> &info) { return std::string(info.param.name); });

} // namespace
