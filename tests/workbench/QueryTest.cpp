// Opening a query against a training folder: the order of the checks, the
// messages, the fields, locked tables and stopping a runaway statement.
#include "QtPrinters.h"
#include "PasswordDialog.h"
#include "Session.h"
#include "TQuery.h"
#include "TrainingFolder.h"

#include "Errors.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace workbench;

namespace {

// Replaces the password dialog for its lifetime with scripted answers.
class PasswordAnswers {
public:
    // Each answer is a password, or an empty optional for Cancel.
    explicit PasswordAnswers(std::vector<std::optional<QString>> answers)
        : m_answers(std::move(answers)), m_previous(setPasswordDialog([this](QString &password) {
              ++asked;
              if (m_next >= m_answers.size() || !m_answers[m_next]) {
                  ++m_next;
                  return false;
              }
              password = *m_answers[m_next++];
              return true;
          }))
    {
    }
    ~PasswordAnswers() { setPasswordDialog(std::move(m_previous)); }

    int asked = 0;

private:
    std::vector<std::optional<QString>> m_answers;
    size_t m_next = 0;
    PasswordDialog m_previous;
};

// What a failed open raised.
struct Failure {
    QString message;
    bool fromEngine;
    unsigned code;
};

class QueryTest : public ::testing::Test {
protected:
    QueryTest()
        : folder({"CREATE TABLE COUNTRY (ID INTEGER, CAPTION VARCHAR(30))",
                  "INSERT INTO COUNTRY VALUES (1, 'Россия'), (2, 'Франция'), (3, 'Чили')"})
    {
        query.setSession(&engineSession());
        query.setDatabaseName(folder.path());
    }

    // Opens text and returns the error it raised, or none.
    std::optional<Failure> openError(const QString &text)
    {
        query.setActive(false);
        query.setSQLText(text);
        try {
            query.setActive(true);
        } catch (const EDatabaseError &e) {
            EXPECT_FALSE(query.active()) << "a failed open leaves the query closed";
            EXPECT_TRUE(query.fields().empty());
            const auto *engine = dynamic_cast<const EDBEngineError *>(&e);
            return Failure{e.message(), engine != nullptr, engine ? engine->code() : 0};
        }
        return std::nullopt;
    }

    TrainingFolder folder;
    TQuery query;
};

struct FailureCase {
    const char *name;
    const char *sql;
    const char *message;     // the exact message, or null for the engine's own text
    unsigned engineCode;     // for engine errors: the code
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class QueryFailure : public QueryTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(QueryFailure, RaisesItsMessageAndLeavesTheQueryClosed)
{
    const FailureCase &c = GetParam();
    const auto error = openError(QString::fromUtf8(c.sql));
    ASSERT_TRUE(error) << "the query opened";
    if (c.message) {
        EXPECT_EQ(error->message, QString::fromUtf8(c.message));
        EXPECT_FALSE(error->fromEngine);
    } else {
        EXPECT_TRUE(error->fromEngine) << error->message.toStdString();
        EXPECT_EQ(error->code, c.engineCode);
        EXPECT_FALSE(error->message.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueryFailure,
    ::testing::Values(
        FailureCase{"EmptyEditor", "", "No SQL statement available", 0},
        FailureCase{"OnlyLineBreaksGoToTheEngine", "\r\n\r\n", nullptr, DBIERR_QRYEMPTY},
        FailureCase{"SyntaxError", "SELEC * FROM COUNTRY", nullptr, DBIERR_QRYPREPARE},
        FailureCase{"MissingTable", "SELECT * FROM NOWHERE", nullptr, DBIERR_QRYPREPARE},
        FailureCase{"Parameter", "SELECT * FROM COUNTRY WHERE ID = :x", "No value for parameter 'x'", 0},
        FailureCase{"ParameterWithEmptyName", "SELECT * FROM COUNTRY WHERE ID = : ", "No value for parameter ''", 0},
        FailureCase{"SyntaxErrorComesBeforeTheParameter", "SELEC * FROM COUNTRY WHERE ID = :x", nullptr,
                    DBIERR_QRYPREPARE},
        FailureCase{"TwoStatementsAreOneText", "SELECT 1;\r\nSELECT 2", nullptr, DBIERR_MULTIPLESTMTS},
        FailureCase{"StatementWithoutRows", "UPDATE COUNTRY SET ID = ID", "Error creating cursor handle", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(QueryTest, InsertTakesEffectAlthoughNoCursorComesBack)
{
    for (int run = 1; run <= 2; ++run) {
        const auto error = openError("INSERT INTO COUNTRY VALUES (9, 'Перу')");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, QString("Error creating cursor handle"));
        EXPECT_EQ(folder.scalar("SELECT count(*) FROM COUNTRY WHERE ID = 9"), QString::number(run));
    }
}

TEST_F(QueryTest, ParametersOfOtherFormsAreNeverSilentlyNull)
{
    const char *const cases[][2] = {
        {"DELETE FROM COUNTRY WHERE ID = ?", "No value for parameter '?'"},
        {"DELETE FROM COUNTRY WHERE ID = ?1", "No value for parameter '?1'"},
        {"DELETE FROM COUNTRY WHERE ID = @p", "No value for parameter '@p'"},
        {"DELETE FROM COUNTRY WHERE ID = $p", "No value for parameter '$p'"},
        // "::" reaches the engine as ':'.
        {"DELETE FROM COUNTRY WHERE ID = ::p", "No value for parameter ':p'"},
    };
    const QString before = folder.scalar("SELECT count(*) FROM COUNTRY");
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        const auto error = openError(QString::fromUtf8(c[0]));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, QString::fromUtf8(c[1]));
        EXPECT_FALSE(query.active());
    }
    EXPECT_EQ(folder.scalar("SELECT count(*) FROM COUNTRY"), before);
}

TEST_F(QueryTest, OpenResultHasNamedFieldsAndReadsRecordsOnDemand)
{
    ASSERT_FALSE(openError("SELECT ID, CAPTION, CAPTION AS caption, 1 AS [a::b]\r\nFROM COUNTRY ORDER BY ID"));
    ASSERT_TRUE(query.active());
    QStringList names;
    for (const auto &f : query.fields())
        names << f.fieldName();
    // "::" reaches the engine as ':'.
    EXPECT_EQ(names, QStringList({"ID", "CAPTION", "caption_1", "a:b"}));

    bool atEnd = true;
    EXPECT_LT(query.recordCount(&atEnd), 3);
    EXPECT_FALSE(atEnd) << "opening must not read the whole result";

    QStringList cells;
    ASSERT_TRUE(query.readRecord(2, cells));
    EXPECT_EQ(cells.at(1), QString("Чили"));
    ASSERT_TRUE(query.readRecord(0, cells));
    EXPECT_EQ(cells.at(0), QString("1"));
    EXPECT_FALSE(query.readRecord(3, cells));
    EXPECT_EQ(query.readToEnd(), 3);
}

TEST_F(QueryTest, SameTextTwicePreparesAgainAndTheFolderStaysOpen)
{
    const QString text = "SELECT CAPTION FROM COUNTRY ORDER BY ID";
    ASSERT_FALSE(openError(text));
    // A change made outside between the runs shows up: the statement is not reused.
    folder.exec("UPDATE COUNTRY SET CAPTION = 'Бразилия' WHERE ID = 1");
    ASSERT_FALSE(openError(text));
    QStringList cells;
    ASSERT_TRUE(query.readRecord(0, cells));
    EXPECT_EQ(cells, QStringList({"Бразилия"}));
}

TEST_F(QueryTest, MissingFolderIsAnEngineErrorAndIsTriedAgainNextTime)
{
    QTemporaryDir parent;
    const QString later = parent.path() + "/later/";
    query.setDatabaseName(later);
    const auto error = openError("SELECT 1");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->fromEngine) << error->message.toStdString();
    EXPECT_TRUE(QDir().mkpath(later));
    EXPECT_FALSE(QFile::exists(later + "training.sqlite")) << "the engine must not create the database";

    ASSERT_TRUE(QFile::copy(folder.path() + "training.sqlite", later + "training.sqlite"));
    EXPECT_FALSE(openError("SELECT count(*) FROM COUNTRY"));
}

TEST_F(QueryTest, LockedTableAsksForThePasswordUntilCancelled)
{
    folder.exec("CREATE TABLE SECRET (CODE INTEGER)");
    folder.exec("INSERT INTO SECRET VALUES (42)");
    folder.lock("SECRET", "swordfish");

    PasswordAnswers answers({QString("wrong"), std::nullopt});
    const auto error = openError("SELECT CODE FROM SECRET");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->fromEngine);
    EXPECT_EQ(error->code, unsigned(DBIERR_NEEDPASSWORD));
    EXPECT_EQ(answers.asked, 2) << "a wrong password asks again";
}

TEST_F(QueryTest, LockedTableOpensWithTheRightPassword)
{
    folder.exec("CREATE TABLE SECRET (CODE INTEGER)");
    folder.exec("INSERT INTO SECRET VALUES (42)");
    folder.lock("SECRET", "swordfish");

    PasswordAnswers answers({QString("swordfish")});
    ASSERT_FALSE(openError("SELECT CODE FROM SECRET"));
    QStringList cells;
    ASSERT_TRUE(query.readRecord(0, cells));
    EXPECT_EQ(cells, QStringList({"42"}));
    // The password stays known for the run.
    ASSERT_FALSE(openError("SELECT CODE FROM SECRET"));
    EXPECT_EQ(answers.asked, 1);
}

TEST_F(QueryTest, EscStopsARunawayStatement)
{
    // A statement that never finds a row. While the engine works, the user
    // types into another control, then presses Esc.
    QLineEdit other;
    other.show();
    QTimer::singleShot(BusyMonitor::kPatienceMs + 100, &other, [&other] {
        QCoreApplication::postEvent(&other, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    });
    QTimer::singleShot(BusyMonitor::kPatienceMs + 200, [] {
        QCoreApplication::postEvent(QCoreApplication::instance(),
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    });
    const QString runaway =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 500000000) "
        "SELECT x FROM c WHERE x < 0";
    unsigned code = 0;
    try {
        query.setSQLText(runaway);
        query.setActive(true);
        QStringList cells;
        query.readRecord(0, cells);
    } catch (const EDBEngineError &e) {
        code = e.code();
    }
    EXPECT_EQ(code, unsigned(DBIERR_INTERRUPTED));
    QCoreApplication::processEvents();
    EXPECT_EQ(other.text(), QString()) << "input while the engine works is dropped";
    EXPECT_FALSE(engineSession().busy().isBusy());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // The engine takes the next statement as usual.
    EXPECT_FALSE(openError("SELECT 1"));
}

void everyOpenReportsTheMissingModule()
{
    QTemporaryDir empty;
    Session session(empty.path());
    TQuery query;
    query.setSession(&session);
    query.setDatabaseName(empty.path());
    query.setSQLText(QString()); // the engine start comes before the empty-text check
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            query.setActive(true);
            ADD_FAILURE() << "opened without an engine";
        } catch (const EDBEngineError &e) {
            EXPECT_EQ(e.code(), 0x2108u);
            EXPECT_EQ(e.message(), QString("An error occurred while attempting to initialize the Borland "
                                           "Database Engine (error $2108)"));
        }
        EXPECT_FALSE(query.active());
    }
}

TEST(QueryWithoutEngine, EveryOpenReportsTheMissingModule)
{
    EXPECT_IN_FRESH_PROCESS(everyOpenReportsTheMissingModule());
}

} // namespace
