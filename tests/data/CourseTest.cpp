// The course that ships with the program, built into a data folder with the
// training database the way the README tells a teacher to.
#include "DataTestSupport.h"

#include "DataFolder.h"

#include "dbi.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace datafolder;
using namespace datatest;

namespace {

struct CourseTask {
    int number;
    std::string text;
    std::string reference;
    bool ordered;
};

TEST(Course, everyReferenceRunsInTheProgramsEngineAndReturnsRows)
{
    QTemporaryDir dir;
    const QString data = QStringLiteral(SQLT_SOURCE_DIR "/data/");
    QProcess generator;
    generator.start(QStringLiteral(SQLT_BIN_DIR "/mkdatafolder"),
                    {"--sql", data + "training.sql", "--script", data + "TEST.sql", "--tasks", data + "course.tasks",
                     "--out", dir.path()});
    ASSERT_TRUE(generator.waitForFinished(120000));
    ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().constData();

    std::vector<CourseTask> course;
    {
        const Database db = openDatabase(dir.filePath(kDatabaseName), true);
        const Statement rows = prepare(db.get(), QStringLiteral("SELECT number, text, reference, ordered FROM trainer_tasks ORDER BY number"));
        while (sqlite3_step(rows.get()) == SQLITE_ROW)
            course.push_back({sqlite3_column_int(rows.get(), 0), reinterpret_cast<const char *>(sqlite3_column_text(rows.get(), 1)),
                              reinterpret_cast<const char *>(sqlite3_column_text(rows.get(), 2)), sqlite3_column_int(rows.get(), 3) != 0});
    }
    ASSERT_GE(course.size(), 18u);
    EXPECT_LE(course.size(), 25u);
    EXPECT_EQ(course.front().reference, "SELECT CAPTION FROM COUNTRY");
    EXPECT_FALSE(course.front().ordered);

    // As a student runs them: through the engine, the locked table opened
    // with the password the README gives.
    ASSERT_EQ(DbiInitFn(DBIINTFVER, nullptr), DBIERR_NONE);
    hDBIDb db = nullptr;
    ASSERT_EQ(DbiOpenDatabase(dir.path().toUtf8().constData(), &db), DBIERR_NONE);
    const auto prepare = [&](const CourseTask &task, hDBIStmt *stmt) { return DbiQPrepare(db, task.reference.c_str(), stmt); };
    int locked = 0;
    for (const CourseTask &task : course) {
        hDBIStmt stmt = nullptr;
        if (prepare(task, &stmt) == DBIERR_NEEDPASSWORD)
            ++locked;
        if (stmt)
            DbiQFree(&stmt);
    }
    EXPECT_GE(locked, 1) << "a task on the locked table";
    ASSERT_EQ(DbiAddPassword(db, "zarplata2024"), DBIERR_NONE);
    int ordered = 0;
    for (const CourseTask &task : course) {
        SCOPED_TRACE("task " + std::to_string(task.number) + ": " + task.reference);
        EXPECT_FALSE(task.text.empty());
        hDBIStmt stmt = nullptr;
        hDBICur cur = nullptr;
        ASSERT_EQ(prepare(task, &stmt), DBIERR_NONE);
        ASSERT_EQ(DbiQExec(stmt, &cur), DBIERR_NONE);
        EXPECT_EQ(DbiGetRecord(cur, 0), DBIERR_NONE) << "no rows";
        DbiCloseCursor(&cur);
        DbiQFree(&stmt);
        ordered += task.ordered;
    }
    EXPECT_GE(ordered, 2) << "some tasks are about the order of the rows";
    EXPECT_LT(ordered, int(course.size()) / 2) << "most tasks take the rows in any order";
    DbiCloseDatabase(&db);
    DbiExit();
}

} // namespace
