// The query over a data folder whose server.conf names a PostgreSQL server
// (a throwaway one): the same steps and messages as over SQLite, and a class
// of two students and a teacher working side by side.
#include "Errors.h"
#include "PasswordDialog.h"
#include "PgServer.h"
#include "Session.h"
#include "SessionSupport.h"
#include "TQuery.h"
#include "TestSupport.h"
#include "TrainingFolder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

using namespace workbench;

namespace {

// Executes text in query and waits for the engine; the message of the error
// the error box showed, without its full stop, or none.
std::optional<QString> executeAndWait(TQuery &query, const QString &text)
{
    query.setActive(false);
    query.setSQLText(text);
    ErrorBoxRecorder box;
    query.setActive(true);
    EXPECT_TRUE(waitIdle(query.session()));
    if (box.shown.isEmpty())
        return std::nullopt;
    EXPECT_EQ(box.shown.size(), 1);
    QString message = box.shown.first();
    if (message.endsWith('.'))
        message.chop(1);
    return message;
}

class ServerQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(pgtest::serverReady(&why)) << why;
        ASSERT_EQ(pgtest::run("teacher", "CALL trainer.reset_students()"), "");
    }

    // A student's program: a data folder of their own and a query on it.
    struct Student {
        explicit Student(const std::string &login)
        {
            pgtest::writeServerConf(dir.path().toStdString(), login);
            query.setSession(&engineSession());
            query.setDatabaseName(dir.path() + "/");
        }
        // Executes text; the message of the error it raised, or none.
        std::optional<QString> execute(const QString &text) { return executeAndWait(query, text); }
        QStringList record(qint64 rec)
        {
            const auto cells = recordOf(query, rec);
            EXPECT_TRUE(cells);
            return cells.value_or(QStringList());
        }
        QTemporaryDir dir;
        TQuery query;
    };
};

TEST_F(ServerQueryTest, everyMessageOfTheExecutePathComesAsOverSqlite)
{
    Student alice("alice");
    EXPECT_EQ(alice.execute(""), QString("No SQL statement available"));
    EXPECT_EQ(alice.execute("SELECT * FROM country WHERE id = :x"), QString("No value for parameter 'x'\r\nLine 1, column 34"));
    const QString noCursor = QStringLiteral("Error creating cursor handle\r\nThe statement has taken effect");
    EXPECT_EQ(alice.execute("INSERT INTO country VALUES (3, 'Армения', 29.7, false)"), noCursor + ": 1 row inserted");
    for (int twice = 0; twice < 2; ++twice)
        EXPECT_EQ(alice.execute("INSERT INTO city (caption, country_id) VALUES ('Брест', 2)"),
                  noCursor + ": 1 row inserted");
    EXPECT_EQ(pgtest::value("alice", "SELECT count(*) FROM alice.city WHERE caption = 'Брест'"), "2");
    EXPECT_EQ(alice.execute("UPDATE city SET caption = 'Гродно' WHERE caption = 'Минск'"), noCursor + ": 1 row updated");
    EXPECT_EQ(alice.execute("UPDATE city SET caption = 'Гродно' WHERE caption = 'Брест'"), noCursor + ": 2 rows updated");
    EXPECT_EQ(alice.execute("CREATE TABLE mine (x integer)"), noCursor) << "no rows to count";
    EXPECT_EQ(alice.execute("DROP TABLE mine"), noCursor);
    const auto syntax = alice.execute("SELECT caption\r\nFRO country");
    ASSERT_TRUE(syntax);
    EXPECT_TRUE(syntax->contains("syntax error at or near \"country\"")) << syntax->toStdString();
    EXPECT_TRUE(syntax->contains("Line 2, column 5")) << syntax->toStdString();

    ASSERT_EQ(alice.execute("SELECT id, caption AS name, caption AS NAME, sea FROM country ORDER BY id"), std::nullopt);
    QStringList names;
    for (const auto &f : alice.query.fields())
        names << f.fieldName();
    EXPECT_EQ(names, QStringList({"id", "name", "name_1", "sea"}));
    EXPECT_EQ(alice.record(2), QStringList({"3", "Армения", "Армения", "False"}));
}

TEST_F(ServerQueryTest, lockedTableAsksForThePasswordUntilItFits)
{
    Student alice("alice");
    int asked = 0;
    std::vector<std::pair<QString, bool>> asks;
    std::vector<QString> answers = {"wrong", "sesame"};
    const PasswordDialog previous = setPasswordDialog([&](const QString &table, bool wasWrong, QString &password) {
        asks.emplace_back(table, wasWrong);
        if (asked >= static_cast<int>(answers.size()))
            return false;
        password = answers[asked++];
        return true;
    });
    EXPECT_EQ(alice.execute("SELECT note FROM secret"), std::nullopt);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(asks, (std::vector<std::pair<QString, bool>>{{"secret", false}, {"secret", true}}));
    EXPECT_EQ(alice.record(0), QStringList({"hidden"}));

    // Bob's program has not been told the password: his copy stays locked.
    Student bob("bob");
    answers.clear();
    const auto refused = bob.execute("SELECT note FROM secret");
    setPasswordDialog(previous);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->contains("permission denied for table secret")) << refused->toStdString();
}

TEST_F(ServerQueryTest, twoStudentsAndTheTeacherEachKeepTheirOwnTables)
{
    Student alice("alice"), bob("bob");
    EXPECT_EQ(alice.execute("DELETE FROM city"),
              QString("Error creating cursor handle\r\nThe statement has taken effect: 2 rows deleted"));
    EXPECT_EQ(bob.execute("UPDATE country SET caption = 'Боб' WHERE id = 1"),
              QString("Error creating cursor handle\r\nThe statement has taken effect: 1 row updated"));
    ASSERT_EQ(alice.execute("SELECT count(*) FROM city"), std::nullopt);
    EXPECT_EQ(alice.record(0), QStringList({"0"}));
    ASSERT_EQ(bob.execute("SELECT count(*), min(caption) FROM city"), std::nullopt);
    EXPECT_EQ(bob.record(0), QStringList({"2", "Минск"}));
    ASSERT_EQ(alice.execute("SELECT caption FROM country WHERE id = 1"), std::nullopt);
    EXPECT_EQ(alice.record(0), QStringList({"Россия"}));
    EXPECT_EQ(pgtest::value("teacher", "SELECT caption FROM training.country WHERE id = 1"), "Россия");
    EXPECT_EQ(pgtest::value("teacher", "SELECT count(*) FROM training.city"), "2");

    // The teacher resets alice alone: bob keeps his change.
    ASSERT_EQ(pgtest::value("teacher", "CALL trainer.reset_students('alice')"), "1");
    ASSERT_EQ(bob.execute("SELECT caption FROM country WHERE id = 1"), std::nullopt);
    EXPECT_EQ(bob.record(0), QStringList({"Боб"}));
}

// A student's session ended from outside: by the teacher's reset, or by the
// server (an administrator, a restart). The program finds it out at the next
// Execute, or before it, when a result left open is closed; either way that
// Execute connects again and says why, once, without running the statement,
// and the one after runs. A loss the student was already told of (reading
// on failed) is not told again, a reset always is.
struct LostSession {
    const char *name;
    bool reset;          // the teacher's reset, or the server ending the session
    enum { idle, resultOpen, readingOn } program;
    const char *told;    // what the next Execute says, or null for nothing
};

class SessionEnded : public ServerQueryTest, public ::testing::WithParamInterface<LostSession> {};

TEST_P(SessionEnded, theNextExecuteConnectsAgainAndSaysWhyOnce)
{
    const LostSession c = GetParam();
    Student alice("alice");
    ASSERT_EQ(alice.execute("DELETE FROM city"),
              QString("Error creating cursor handle\r\nThe statement has taken effect: 2 rows deleted"));
    if (c.program != LostSession::idle) {
        ASSERT_EQ(alice.execute("SELECT g FROM generate_series(1, 5000) g"), std::nullopt);
        EXPECT_EQ(alice.record(0), QStringList({"1"}));
    }
    if (c.reset) {
        ASSERT_EQ(pgtest::value("teacher", "CALL trainer.reset_students('alice')"), "1");
    } else {
        ASSERT_EQ(pgtest::run("admin", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'alice'"), "");
    }
    if (c.program == LostSession::readingOn) {
        ASSERT_TRUE(readAndWait(alice.query, 4000, 1).error);
    }

    const auto said = alice.execute("SELECT count(*) FROM city");
    if (c.told) {
        ASSERT_TRUE(said) << "connected again without a word";
        EXPECT_TRUE(said->startsWith(c.told)) << said->toStdString();
        EXPECT_TRUE(said->endsWith("the statement was not run: execute it again")) << said->toStdString();
        EXPECT_FALSE(alice.query.active());
        ASSERT_EQ(alice.execute("SELECT count(*) FROM city"), std::nullopt) << "told once";
    } else {
        ASSERT_EQ(said, std::nullopt);
    }
    EXPECT_EQ(alice.record(0), QStringList({c.reset ? "2" : "0"}));
}

const char *const resetTold = "The teacher has reset your tables, which ended this program's session on the server";
const char *const lossTold = "The connection to the server was lost: terminating connection due to administrator command\r\n";

INSTANTIATE_TEST_SUITE_P(
    ServerQueryTest, SessionEnded,
    ::testing::Values(LostSession{"resetWhileIdle", true, LostSession::idle, resetTold},
                      LostSession{"resetWithAResultOpen", true, LostSession::resultOpen, resetTold},
                      LostSession{"resetWhileReadingOn", true, LostSession::readingOn, resetTold},
                      LostSession{"endedWhileIdle", false, LostSession::idle, lossTold},
                      LostSession{"endedWithAResultOpen", false, LostSession::resultOpen, lossTold},
                      LostSession{"endedWhileReadingOn", false, LostSession::readingOn, nullptr}),
    [](const ::testing::TestParamInfo<LostSession> &info) { return std::string(info.param.name); });

TEST_F(ServerQueryTest, unreachableServerIsReportedAtEveryExecuteUntilItAnswers)
{
    QTemporaryDir dir;
    std::ofstream(dir.path().toStdString() + "/server.conf")
        << "host=" << dir.path().toStdString() << " port=1 dbname=training user=alice\n";
    TQuery query;
    query.setSession(&engineSession());
    query.setDatabaseName(dir.path() + "/");
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto error = executeAndWait(query, "SELECT 1");
        ASSERT_TRUE(error) << "opened without a server";
        EXPECT_TRUE(error->contains("No such file or directory")) << error->toStdString();
    }
    pgtest::writeServerConf(dir.path().toStdString(), "alice");
    EXPECT_EQ(executeAndWait(query, "SELECT 1"), std::nullopt);
}

// A connection lost while the grid reads on: the error box shows the
// server's message and where the result now ends; the query stays open at
// the records read.
TEST_F(ServerQueryTest, aLostConnectionEndsTheResultAndTheQueryStaysOpenAtWhatWasRead)
{
    Student alice("alice");
    ASSERT_EQ(alice.execute("SELECT g FROM generate_series(1, 5000) g"), std::nullopt);
    for (qint64 rec = 0; rec < 400; ++rec)
        ASSERT_EQ(alice.record(rec), QStringList({QString::number(rec + 1)}));
    ASSERT_EQ(pgtest::run("admin", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'alice'"), "");
    const ReadAnswer past = readAndWait(alice.query, 4000, 1);
    ASSERT_TRUE(past.error) << "read past a lost connection";
    try {
        std::rethrow_exception(past.error);
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains("The result is incomplete: it ends after record 400")) << e.message().toStdString();
    }
    ASSERT_TRUE(alice.query.active());
    EXPECT_EQ(past.records.count, 400);
    EXPECT_TRUE(past.records.atEnd);
    EXPECT_EQ(alice.record(399), QStringList({"400"}));
    EXPECT_FALSE(recordOf(alice.query, 400));
    EXPECT_EQ(alice.execute("SELECT count(*) FROM country"), std::nullopt) << "the next Execute connects again";
    EXPECT_EQ(alice.record(0), QStringList({"2"}));
}

} // namespace
