// Closing the window while a statement runs: the program ends within two
// seconds with exit code 0, over SQLite and over the server, also when the
// statement is stuck inside one engine call. Each case runs the program's
// own start and end (app::run) in a child copy of this test program, with
// the engine module found through the library search as an installed one is.
#include "Application.h"
#include "PgServer.h"
#include "Session.h"
#include "TMemo.h"
#include "TQuery.h"
#include "Unit1.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>

namespace {

constexpr const char *kFolderVariable = "SQLT_CLOSING_FOLDER";
constexpr const char *kStatementVariable = "SQLT_CLOSING_STATEMENT";
// How long the statement runs before the window is closed.
constexpr int kRunningMs = 2000;

// The child: the program over the folder named by the environment; it
// presses Execute, and closes the window while the statement runs.
TEST(ClosingChild, DISABLED_ClosesTheWindowWhileItsStatementRuns)
{
    const QString folder = qEnvironmentVariable(kFolderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "run by ClosingDuringAStatement";
    const QString statement = qEnvironmentVariable(kStatementVariable);
    const int code = app::run([&] {
        auto form = std::make_unique<TForm1>(folder + "/sqltrainer");
        TForm1 *window = form.get();
        window->Memo1->setText(statement);
        QTimer::singleShot(0, window, [window] { window->SpeedButton1->click(); });
        QTimer::singleShot(kRunningMs, window, [window] {
            std::printf("closing %s\n", window->Query1->session().isBusy() ? "while busy" : "idle");
            std::fflush(stdout);
            window->close();
        });
        return form;
    });
    std::printf("ended with %d\n", code);
    std::fflush(stdout);
}

enum class Backend { Sqlite, Server };

struct ClosingCase {
    const char *name;
    Backend backend;
    const char *statement;
    bool otherProgramWrites; // the write lock is held elsewhere: the call waits for it
    bool engineStops;        // the engine ends in order (else it is left behind)
};

void PrintTo(const ClosingCase &c, std::ostream *os) { *os << c.name; }

class ClosingDuringAStatement : public ::testing::TestWithParam<ClosingCase> {};

TEST_P(ClosingDuringAStatement, EndsTheProgramWithinTwoSecondsWithExitCodeZero)
{
    const ClosingCase &c = GetParam();
    QTemporaryDir dir;
    const QString data = dir.path() + "/Data/";
    ASSERT_TRUE(QDir().mkpath(data));
    for (const char *name : {"STRUCTURE.JPG", "Tablizi.JPG", "TEST.sql"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(SQLT_BIN_DIR "/Data/") + name, data + name)) << name;

    sqlite3 *raw = nullptr;
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> lock(nullptr, sqlite3_close);
    if (c.backend == Backend::Server) {
        std::string why;
        ASSERT_TRUE(pgtest::serverReady(&why)) << why;
        pgtest::writeServerConf(data.toStdString(), "alice");
    } else {
        ASSERT_TRUE(QFile::copy(QStringLiteral(SQLT_BIN_DIR "/Data/training.sqlite"), data + "training.sqlite"));
        ASSERT_EQ(sqlite3_open(QFile::encodeName(data + "training.sqlite").constData(), &raw), SQLITE_OK);
        lock.reset(raw);
        // As the engine keeps it: another program's write leaves reads free.
        ASSERT_EQ(sqlite3_exec(raw, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
        if (c.otherProgramWrites) {
            ASSERT_EQ(sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        }
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kFolderVariable, dir.path());
    env.insert(kStatementVariable, QString::fromUtf8(c.statement));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LD_LIBRARY_PATH", QStringLiteral(SQLT_BIN_DIR ":") + env.value("LD_LIBRARY_PATH"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=ClosingChild.*", "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForStarted());

    QByteArray output;
    QElapsedTimer sinceClose;
    while (!sinceClose.isValid() && child.waitForReadyRead(60000)) {
        output += child.readAllStandardOutput();
        if (output.contains("closing "))
            sinceClose.start();
    }
    ASSERT_TRUE(sinceClose.isValid()) << "the window was never closed:\n" << output.toStdString();
    const bool ended = child.waitForFinished(10000);
    const qint64 closingMs = sinceClose.elapsed();
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    output += child.readAllStandardOutput();
    ASSERT_TRUE(ended) << "the program hangs:\n" << output.toStdString();
    EXPECT_TRUE(output.contains("closing while busy")) << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_LT(closingMs, 2000) << "from the close to the end of the program";
    EXPECT_EQ(output.contains("ended with 0"), c.engineStops)
        << "the engine ends in order unless a call is stuck in it:\n" << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosingDuringAStatement,
    ::testing::Values(
        ClosingCase{"SqliteRunaway", Backend::Sqlite,
                    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 500000000) "
                    "SELECT x FROM c WHERE x < 0",
                    false, true},
        ClosingCase{"SqliteWaitingForALock", Backend::Sqlite, "DELETE FROM COUNTRY WHERE ID < 0", true, true},
        // SQLite's own LIKE asks nobody whether to stop: about ten seconds in one call.
        ClosingCase{"SqliteStuckInALongLike", Backend::Sqlite,
                    "SELECT printf('%.*c', 300000, 'a') LIKE '%' || printf('%.*c', 20000, 'a') || 'b'", false, false},
        ClosingCase{"ServerLongStatement", Backend::Server, "SELECT pg_sleep(60)", false, true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
