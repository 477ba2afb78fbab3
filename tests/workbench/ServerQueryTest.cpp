// The query over a data folder whose server.conf names a PostgreSQL server
// (a throwaway one): the same steps and messages as over SQLite, and a class
// of two students and a teacher working side by side.
#include "Errors.h"
#include "PasswordDialog.h"
#include "PgServer.h"
#include "Session.h"
#include "TQuery.h"
#include "TrainingFolder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

using namespace workbench;

namespace {

class ServerQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(pgtest::serverReady(&why)) << why;
        ASSERT_EQ(pgtest::run("teacher", "SELECT trainer.reset_students()"), "");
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
        std::optional<QString> execute(const QString &text)
        {
            query.setActive(false);
            query.setSQLText(text);
            try {
                query.setActive(true);
            } catch (const EDatabaseError &e) {
                return e.message();
            }
            return std::nullopt;
        }
        QStringList record(qint64 rec)
        {
            QStringList cells;
            EXPECT_TRUE(query.readRecord(rec, cells));
            return cells;
        }
        QTemporaryDir dir;
        TQuery query;
    };
};

TEST_F(ServerQueryTest, everyMessageOfTheExecutePathComesAsOverSqlite)
{
    Student alice("alice");
    EXPECT_EQ(alice.execute(""), QString("No SQL statement available"));
    EXPECT_EQ(alice.execute("SELECT * FROM country WHERE id = :x"), QString("No value for parameter 'x'"));
    EXPECT_EQ(alice.execute("INSERT INTO country VALUES (3, 'Армения', 29.7, false)"),
              QString("Error creating cursor handle"));
    for (int twice = 0; twice < 2; ++twice)
        EXPECT_EQ(alice.execute("INSERT INTO city (caption, country_id) VALUES ('Брест', 2)"),
                  QString("Error creating cursor handle"));
    EXPECT_EQ(pgtest::value("alice", "SELECT count(*) FROM alice.city WHERE caption = 'Брест'"), "2");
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
    std::vector<QString> answers = {"wrong", "sesame"};
    const PasswordDialog previous = setPasswordDialog([&](QString &password) {
        if (asked >= static_cast<int>(answers.size()))
            return false;
        password = answers[asked++];
        return true;
    });
    EXPECT_EQ(alice.execute("SELECT note FROM secret"), std::nullopt);
    EXPECT_EQ(asked, 2);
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
    EXPECT_EQ(alice.execute("DELETE FROM city"), QString("Error creating cursor handle"));
    EXPECT_EQ(bob.execute("UPDATE country SET caption = 'Боб' WHERE id = 1"), QString("Error creating cursor handle"));
    ASSERT_EQ(alice.execute("SELECT count(*) FROM city"), std::nullopt);
    EXPECT_EQ(alice.record(0), QStringList({"0"}));
    ASSERT_EQ(bob.execute("SELECT count(*), min(caption) FROM city"), std::nullopt);
    EXPECT_EQ(bob.record(0), QStringList({"2", "Минск"}));
    ASSERT_EQ(alice.execute("SELECT caption FROM country WHERE id = 1"), std::nullopt);
    EXPECT_EQ(alice.record(0), QStringList({"Россия"}));
    EXPECT_EQ(pgtest::value("teacher", "SELECT caption FROM training.country WHERE id = 1"), "Россия");
    EXPECT_EQ(pgtest::value("teacher", "SELECT count(*) FROM training.city"), "2");

    // The teacher resets alice alone; bob keeps his change.
    alice.query.setActive(false);
    ASSERT_EQ(pgtest::run("teacher", "SELECT trainer.reset_students('alice')"), "");
    ASSERT_EQ(alice.execute("SELECT count(*) FROM city"), std::nullopt);
    EXPECT_EQ(alice.record(0), QStringList({"2"})) << "her own tables again";
    ASSERT_EQ(bob.execute("SELECT caption FROM country WHERE id = 1"), std::nullopt);
    EXPECT_EQ(bob.record(0), QStringList({"Боб"}));
}

TEST_F(ServerQueryTest, unreachableServerIsReportedAtEveryExecuteUntilItAnswers)
{
    QTemporaryDir dir;
    std::ofstream(dir.path().toStdString() + "/server.conf")
        << "host=" << dir.path().toStdString() << " port=1 dbname=training user=alice\n";
    TQuery query;
    query.setSession(&engineSession());
    query.setDatabaseName(dir.path() + "/");
    for (int attempt = 0; attempt < 2; ++attempt) {
        query.setSQLText("SELECT 1");
        try {
            query.setActive(true);
            ADD_FAILURE() << "opened without a server";
        } catch (const EDatabaseError &e) {
            EXPECT_TRUE(e.message().contains("No such file or directory")) << e.message().toStdString();
        }
    }
    pgtest::writeServerConf(dir.path().toStdString(), "alice");
    query.setSQLText("SELECT 1");
    EXPECT_NO_THROW(query.setActive(true));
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
    QStringList cells;
    try {
        alice.query.readRecord(4000, cells);
        ADD_FAILURE() << "read past a lost connection";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains("The result is incomplete: it ends after record 400")) << e.message().toStdString();
    }
    ASSERT_TRUE(alice.query.active());
    bool atEnd = false;
    EXPECT_EQ(alice.query.recordCount(&atEnd), 400);
    EXPECT_TRUE(atEnd);
    EXPECT_EQ(alice.record(399), QStringList({"400"}));
    EXPECT_FALSE(alice.query.readRecord(400, cells));
    EXPECT_EQ(alice.execute("SELECT count(*) FROM country"), std::nullopt) << "the next Execute connects again";
    EXPECT_EQ(alice.record(0), QStringList({"2"}));
}

} // namespace
