// A student whose working copy was made afresh because the installed
// database changed is told so once, at the first Execute, and the
// statement's own outcome still comes.
#include "Session.h"
#include "SessionSupport.h"
#include "TQuery.h"
#include "TestSupport.h"
#include "TrainingFolder.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace workbench;

TEST(WorkingCopyNotice, comesOnceAtTheFirstExecuteAfterTheRenewalBeforeTheStatementsResult)
{
    QTemporaryDir home;
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    ErrorBoxRecorder box;

    TrainingFolder folder({"CREATE TABLE COUNTRY (ID INTEGER)", "INSERT INTO COUNTRY VALUES (1), (2), (3)"});
    const QByteArray folderPath = folder.path().toUtf8(), database = (folder.path() + "training.sqlite").toUtf8();
    const auto readOnly = [&](bool on) {
        chmod(database.constData(), on ? 0444 : 0644);
        chmod(folderPath.constData(), on ? 0555 : 0755);
    };
    readOnly(true);

    // The engine module is one per process: ending the session and using it
    // again is the program's next start.
    Session &session = engineSession();
    {
        TQuery query;
        query.setSession(&session);
        query.setDatabaseName(folder.path());
        query.setSQLText(QStringLiteral("SELECT count(*) FROM COUNTRY"));
        // Executes the statement; its one cell, and what the error box showed meanwhile.
        const auto execute = [&] {
            box.shown.clear();
            query.setActive(false);
            query.setActive(true);
            EXPECT_TRUE(waitIdle(session));
            EXPECT_TRUE(query.active());
            return recordOf(query, 0).value_or(QStringList()).value(0);
        };
        const auto nextStart = [&] {
            query.setActive(false);
            EXPECT_TRUE(session.end(std::chrono::seconds(10)));
        };

        EXPECT_EQ(execute(), "3");
        EXPECT_TRUE(box.shown.isEmpty()) << "a first copy is nothing to tell";

        // The teacher changes the installed database. The next run opens it
        // quietly at start, as the window does to read its tasks, and ends
        // without an Execute: nothing is told yet, nor lost.
        nextStart();
        readOnly(false);
        folder.exec(QStringLiteral("INSERT INTO COUNTRY VALUES (4)"));
        readOnly(true);
        bool opened = false;
        QObject requester;
        session.database(folder.path(), &requester, [&](hDBIDb, std::exception_ptr error) {
            EXPECT_FALSE(error);
            opened = true;
        }, true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return opened; }, 60000));
        EXPECT_TRUE(box.shown.isEmpty()) << "told at an Execute, not at a quiet open";
        nextStart();

        EXPECT_EQ(execute(), "4") << "the statement runs on the new copy, and its result comes";
        ASSERT_EQ(box.shown.size(), 1);
        const QRegularExpression notice(
            "^The installed database has changed: your working copy was made afresh from it\r\n"
            "Your previous copy, with your own tables and changes, is kept as "
            + QRegularExpression::escape(home.path()) + "/sqltrainer/[0-9a-f]+/training-[-0-9]+\\.sqlite\r\n"
            "The statement runs on the new copy\\.$");
        EXPECT_TRUE(notice.match(box.shown.first()).hasMatch()) << box.shown.first().toStdString();

        EXPECT_EQ(execute(), "4");
        EXPECT_TRUE(box.shown.isEmpty()) << "told once: not at the next Execute";
        nextStart();
        EXPECT_EQ(execute(), "4");
        EXPECT_TRUE(box.shown.isEmpty()) << "told once: not at the next start";
        query.setActive(false);
    }

    readOnly(false);
    oldXdg.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", oldXdg);
}
