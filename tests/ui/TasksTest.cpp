// A data folder with the course's tasks, through the real window: the tasks
// page, the current task over the editor, the verdict after Execute without
// a box, and solved tasks kept across a restart.
#include "SessionSupport.h"
#include "TDBGrid.h"
#include "TMemo.h"
#include "TPanel.h"
#include "TQuery.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>

namespace {

class TasksWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid() && home.isValid());
        m_oldXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
    }
    void TearDown() override
    {
        form.reset();
        m_oldXdg.isEmpty() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", m_oldXdg);
    }

    // The training database with the shipped course, as the README builds it.
    void buildCourseFolder()
    {
        QProcess generator;
        generator.start(QStringLiteral(SQLT_BIN_DIR "/mkdatafolder"),
                        {"--db", QStringLiteral(SQLT_BIN_DIR "/Data/training.sqlite"), "--script",
                         QStringLiteral(SQLT_SOURCE_DIR "/data/TEST.sql"), "--tasks",
                         QStringLiteral(SQLT_SOURCE_DIR "/data/course.tasks"), "--out", dir.path() + "/Data"});
        ASSERT_TRUE(generator.waitForFinished(120000));
        ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().constData();
    }

    // The built folder without tasks.
    void copyShippedFolder()
    {
        const QDir built(QStringLiteral(SQLT_BIN_DIR "/Data"));
        QDir(dir.path()).mkdir("Data");
        for (const char *name : {"STRUCTURE.JPG", "Tablizi.JPG", "TEST.sql", "training.sqlite"})
            ASSERT_TRUE(QFile::copy(built.filePath(name), dir.path() + "/Data/" + name)) << name;
        QFile::setPermissions(dir.path() + "/Data/training.sqlite", QFile::ReadOwner | QFile::WriteOwner);
    }

    // Starts the program's window over the folder and waits for its start-up reads.
    void startWindow()
    {
        form = std::make_unique<TForm1>(dir.path() + "/sqltrainer");
        form->Query1->setSession(&session);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QTest::qWait(0);
        ASSERT_TRUE(waitIdle(session));
    }

    void execute(const QString &sql)
    {
        form->Memo1->setText(sql);
        QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
        ASSERT_TRUE(waitIdle(session));
    }

    QString verdict() const { return form->Label2->text(); }
    QString item(int row) const { return form->ListBox1->item(row)->text(); }
    int tasksPage() const { return form->PageControl1->indexOf(form->TabSheet4); }
    void clickTab(int index)
    {
        QTabBar *tabs = form->PageControl1->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
    }

    QTemporaryDir dir;
    QTemporaryDir home;
    ErrorBoxRecorder box;
    workbench::Session session{QStringLiteral(SQLT_BIN_DIR)};
    std::unique_ptr<TForm1> form;

private:
    QByteArray m_oldXdg;
};

// What would show as a dialog: any window of the application but the main one.
QStringList otherWindows(QWidget *main)
{
    QStringList found;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != main && w->isVisible())
            found << w->metaObject()->className();
    return found;
}

} // namespace

TEST_F(TasksWindow, aRightAndAWrongAnswerAreToldOnTheQueriesPageWithoutABox)
{
    buildCourseFolder();
    startWindow();
    ASSERT_TRUE(box.shown.isEmpty()) << box.shown.join('|').toStdString();
    ASSERT_EQ(tasksPage(), 3) << "the tasks page comes after the three";
    EXPECT_EQ(form->PageControl1->tabText(3), "ЗАДАНИЯ");
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet2);
    EXPECT_TRUE(form->Panel4->isVisible());
    EXPECT_EQ(form->currentTask(), 1) << "the first task at the first start";
    EXPECT_EQ(form->Label1->text(), "Задание 1. Выведите названия всех стран.");
    EXPECT_EQ(verdict(), "");

    execute("SELECT CAPTION, ID FROM COUNTRY");
    EXPECT_EQ(verdict(), "Неверно: в результате 2 столбца, а нужно 1");
    EXPECT_TRUE(form->Query1->active()) << "the result stays in the grid";
    EXPECT_EQ(form->DBGrid1->model()->headerData(1, Qt::Horizontal).toString(), "ID");
    EXPECT_TRUE(item(0).endsWith("(попыток: 1)")) << item(0).toStdString();

    execute("SELECT CAPTION FROM COUNTRY WHERE ID > 1");
    EXPECT_TRUE(verdict().startsWith("Неверно: в результате ")) << verdict().toStdString();

    execute("SELECT CAPTION AS НАЗВАНИЕ FROM COUNTRY ORDER BY ID DESC");
    EXPECT_EQ(verdict(), "Верно");
    EXPECT_TRUE(item(0).startsWith("✓")) << item(0).toStdString();
    EXPECT_FALSE(item(1).startsWith("✓"));
    EXPECT_TRUE(box.shown.isEmpty()) << box.shown.join('|').toStdString();
    EXPECT_TRUE(otherWindows(form.get()).isEmpty()) << otherWindows(form.get()).join(' ').toStdString();
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet2);
}

TEST_F(TasksWindow, choosingATaskMakesItCurrentAndTheToolbarFollowsThePageRule)
{
    buildCourseFolder();
    startWindow();
    clickTab(tasksPage());
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet4);
    EXPECT_FALSE(form->Panel1->isEnabled()) << "the toolbar only on the queries page";
    EXPECT_EQ(form->ListBox1->count(), 22);

    QListWidget *list = form->ListBox1;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(11)).center());
    EXPECT_EQ(form->currentTask(), 12);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(form->currentTask(), 13);
    EXPECT_TRUE(form->Label1->text().startsWith("Задание 13. ")) << form->Label1->text().toStdString();
    EXPECT_FALSE(form->Label1->text().contains('\n')) << "the file's line breaks flow in the window";

    clickTab(1);
    EXPECT_TRUE(form->Panel1->isEnabled());
    execute("SELECT COUNT(*) FROM COUNTRY");
    EXPECT_TRUE(verdict().startsWith("Неверно")) << "checked against task 13, not 1: " << verdict().toStdString();
}

TEST_F(TasksWindow, aSolvedTaskStaysSolvedAtTheNextStart)
{
    buildCourseFolder();
    startWindow();
    execute("SELECT CAPTION FROM COUNTRY");
    ASSERT_EQ(verdict(), "Верно");
    execute("SELECT 1");
    ASSERT_TRUE(verdict().startsWith("Неверно"));
    form.reset();

    startWindow();
    ASSERT_EQ(form->ListBox1->count(), 22);
    EXPECT_TRUE(item(0).startsWith("✓")) << "a later wrong answer unsolves nothing: " << item(0).toStdString();
    EXPECT_EQ(form->currentTask(), 2) << "the first task not yet solved";
    EXPECT_EQ(verdict(), "");
}

TEST_F(TasksWindow, aFailingStatementIsAFailureAsEverAndNoVerdict)
{
    buildCourseFolder();
    startWindow();
    execute("SELECT 1");
    ASSERT_TRUE(verdict().startsWith("Неверно"));
    execute("SELECT NOTHING FROM NOWHERE");
    EXPECT_EQ(box.shown.size(), 1);
    EXPECT_EQ(verdict(), "") << "the verdict on the earlier result is gone with it";
    box.shown.clear();
    execute("UPDATE COUNTRY SET CAPTION = CAPTION WHERE ID = 0");
    EXPECT_EQ(box.shown, QStringList{"Error creating cursor handle\r\nThe statement has taken effect: 0 rows updated."});
    EXPECT_EQ(verdict(), "");
    EXPECT_TRUE(item(0).endsWith("(попыток: 1)")) << "only the statement with rows was checked: " << item(0).toStdString();

    execute("SELECT 2");
    ASSERT_TRUE(verdict().startsWith("Неверно"));
    QTest::mouseClick(form->SpeedButton4, Qt::LeftButton);
    EXPECT_EQ(verdict(), "") << "Clear empties the grid and the verdict on it";
}

TEST_F(TasksWindow, EscStopsALongCheckAndNothingIsCounted)
{
    buildCourseFolder();
    startWindow();
    // Each row costs a join of two tables: the first rows come at once, the
    // check's hundred thousand would take minutes.
    const QString slow = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                         "SELECT i, (SELECT COUNT(*) FROM COUNTRY a, COUNTRY b WHERE a.ID + b.ID > i % 7) FROM n";
    form->Memo1->setText(slow);
    bool rowsShownBeforeStop = false;
    QObject::connect(form->DBGrid1->model(), &QAbstractItemModel::dataChanged, form.get(), [&] {
        if (rowsShownBeforeStop || form->DBGrid1->model()->index(0, 0).data().toString() != "1")
            return;
        rowsShownBeforeStop = session.isBusy();
        QTimer::singleShot(200, [] {
            QCoreApplication::postEvent(QCoreApplication::instance(),
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        });
    });
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    ASSERT_TRUE(waitIdle(session, 30000));
    EXPECT_TRUE(rowsShownBeforeStop) << "the grid's first rows are shown while the check still runs";
    ASSERT_EQ(box.shown.size(), 1);
    EXPECT_TRUE(box.shown.first().contains("interrupted")) << box.shown.first().toStdString();
    EXPECT_EQ(session.abandonedRunning(), 0) << "stopped within the grace";
    EXPECT_EQ(verdict(), "");
    EXPECT_FALSE(item(0).contains("попыток"));

    box.shown.clear();
    execute("SELECT CAPTION FROM COUNTRY");
    EXPECT_EQ(verdict(), "Верно");
}

TEST_F(TasksWindow, aFolderWithoutTasksLooksAsBefore)
{
    copyShippedFolder();
    startWindow();
    EXPECT_TRUE(box.shown.isEmpty()) << box.shown.join('|').toStdString();
    EXPECT_EQ(form->PageControl1->count(), 3);
    EXPECT_EQ(tasksPage(), -1);
    EXPECT_TRUE(form->Panel4->isHidden());
    EXPECT_EQ(form->Panel2->geometry().top(), 0) << "the editor stays at the top of the page";
    execute("SELECT CAPTION FROM COUNTRY");
    EXPECT_TRUE(box.shown.isEmpty());
    EXPECT_EQ(verdict(), "");
}

TEST_F(TasksWindow, tasksThatCannotBeReadAreToldOnceAndThePageStaysAway)
{
    copyShippedFolder();
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() + "/Data/training.sqlite").toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE trainer_tasks(n INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    startWindow();
    ASSERT_EQ(box.shown.size(), 1);
    EXPECT_TRUE(box.shown.first().contains("no such column")) << box.shown.first().toStdString();
    EXPECT_TRUE(box.shown.first().contains("trainer_tasks")) << box.shown.first().toStdString();
    EXPECT_EQ(form->PageControl1->count(), 3);
    EXPECT_TRUE(form->Panel4->isHidden());
    execute("SELECT CAPTION FROM COUNTRY");
    EXPECT_EQ(box.shown.size(), 1) << "said once";
    EXPECT_TRUE(form->Query1->active());
}
