// Opening a query against a training folder: the order of the checks, the
// messages, the fields, locked tables and stopping a runaway statement.
#include "QtPrinters.h"
#include "PasswordDialog.h"
#include "Session.h"
#include "SessionSupport.h"
#include "TQuery.h"
#include "TestSupport.h"
#include "TrainingFolder.h"

#include "Errors.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace workbench;

namespace {

// Replaces the password dialog for its lifetime with scripted answers.
class PasswordAnswers {
public:
    // What one ask said: the table named, and whether the last password was wrong.
    using Ask = std::pair<QString, bool>;

    // Each answer is a password, or an empty optional for Cancel.
    explicit PasswordAnswers(std::vector<std::optional<QString>> answers)
        : m_answers(std::move(answers)),
          m_previous(setPasswordDialog([this](const QString &table, bool wasWrong, QString &password) {
              ++asked;
              asks.emplace_back(table, wasWrong);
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
    std::vector<Ask> asks;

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

// Opens text in query, waits for the engine's answers, and returns the error
// the open raised (which the error box showed, once), or none.
std::optional<Failure> openError(TQuery &query, const QString &text)
{
    query.setActive(false);
    query.setSQLText(text);
    ErrorBoxRecorder box;
    std::exception_ptr failure;
    const auto connection =
        QObject::connect(&query, &TQuery::failed, [&failure](std::exception_ptr error) { failure = error; });
    query.setActive(true);
    EXPECT_TRUE(waitIdle(query.session()));
    QObject::disconnect(connection);
    if (!failure) {
        EXPECT_TRUE(query.active());
        EXPECT_TRUE(box.shown.isEmpty()) << box.shown.join('|').toStdString();
        return std::nullopt;
    }
    EXPECT_FALSE(query.active()) << "a failed open leaves the query closed";
    EXPECT_FALSE(query.opening());
    EXPECT_TRUE(query.fields().empty());
    try {
        std::rethrow_exception(failure);
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(box.shown, QStringList{toolkit::errorBoxText(e.message())}) << "the error box shows it, once";
        const auto *engine = dynamic_cast<const EDBEngineError *>(&e);
        return Failure{e.message(), engine != nullptr, engine ? engine->code() : 0};
    } catch (...) {
        ADD_FAILURE() << "not a database error";
    }
    return Failure{};
}

class QueryTest : public ::testing::Test {
protected:
    QueryTest()
        : folder({"CREATE TABLE COUNTRY (ID INTEGER, CAPTION VARCHAR(30))",
                  "INSERT INTO COUNTRY VALUES (1, 'Россия'), (2, 'Франция'), (3, 'Чили')"})
    {
        query.setSession(&engineSession());
        query.setDatabaseName(folder.path());
    }

    // Opens text, waits for the engine's answers, and returns the error the
    // open raised, or none.
    std::optional<Failure> openError(const QString &text) { return ::openError(query, text); }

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
        FailureCase{"Parameter", "SELECT * FROM COUNTRY WHERE ID = :x",
                    "No value for parameter 'x'\r\nLine 1, column 34", 0},
        FailureCase{"ParameterWithEmptyName", "SELECT * FROM COUNTRY WHERE ID = : ",
                    "No value for parameter ''\r\nLine 1, column 34", 0},
        FailureCase{"ColonInACommentIsAParameter", "-- Задание 1: страны\r\nSELECT * FROM COUNTRY",
                    "No value for parameter ''\r\nLine 1, column 13", 0},
        FailureCase{"ParameterAfterFoldedColonsOnLineThree",
                    "-- Задание 2:: города\nSELECT CAPTION AS \"a::b\"\rFROM COUNTRY /* a::b */ WHERE ID = :id",
                    "No value for parameter 'id'\r\nLine 3, column 36", 0},
        FailureCase{"SyntaxErrorComesBeforeTheParameter", "SELEC * FROM COUNTRY WHERE ID = :x", nullptr,
                    DBIERR_QRYPREPARE},
        FailureCase{"TwoStatementsAreOneText", "SELECT 1;\r\nSELECT 2", nullptr, DBIERR_MULTIPLESTMTS},
        FailureCase{"StatementWithoutRows", "UPDATE COUNTRY SET ID = ID",
                    "Error creating cursor handle\r\nThe statement has taken effect: 3 rows updated", 0},
        FailureCase{"OneRowDeleted", "DELETE FROM COUNTRY WHERE ID = 2",
                    "Error creating cursor handle\r\nThe statement has taken effect: 1 row deleted", 0},
        FailureCase{"NoRowInserted", "INSERT INTO COUNTRY SELECT * FROM COUNTRY WHERE ID > 3",
                    "Error creating cursor handle\r\nThe statement has taken effect: 0 rows inserted", 0},
        FailureCase{"TableDefinition", "CREATE TABLE MINE (X INTEGER)",
                    "Error creating cursor handle\r\nThe statement has taken effect.", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(QueryTest, InsertTakesEffectAlthoughNoCursorComesBack)
{
    for (int run = 1; run <= 2; ++run) {
        const auto error = openError("INSERT INTO COUNTRY VALUES (9, 'Перу')");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, QString("Error creating cursor handle\r\nThe statement has taken effect: 1 row inserted"));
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

    const ReadAnswer nothingRead = readAndWait(query, 0, 0);
    EXPECT_LT(nothingRead.records.count, 3);
    EXPECT_FALSE(nothingRead.records.atEnd) << "opening must not read the whole result";

    const auto third = recordOf(query, 2);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->at(1), QString("Чили"));
    const auto first = recordOf(query, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at(0), QString("1"));
    EXPECT_FALSE(recordOf(query, 3));

    const ReadAnswer last = readAndWait(query, -1, 2);
    EXPECT_EQ(last.records.count, 3);
    EXPECT_TRUE(last.records.atEnd);
    EXPECT_EQ(last.records.first, 1);
    ASSERT_EQ(last.records.rows.size(), 2u);
    EXPECT_EQ(last.records.rows[1].at(1), QString("Чили"));
}

TEST_F(QueryTest, SameTextTwicePreparesAgainAndTheFolderStaysOpen)
{
    const QString text = "SELECT CAPTION FROM COUNTRY ORDER BY ID";
    ASSERT_FALSE(openError(text));
    // A change made outside between the runs shows up: the statement is not reused.
    folder.exec("UPDATE COUNTRY SET CAPTION = 'Бразилия' WHERE ID = 1");
    ASSERT_FALSE(openError(text));
    EXPECT_EQ(recordOf(query, 0), QStringList({"Бразилия"}));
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
    EXPECT_EQ(answers.asks, (std::vector<PasswordAnswers::Ask>{{"SECRET", false}, {"SECRET", true}}));
}

TEST_F(QueryTest, WrongPasswordThenTheRightOneOpens)
{
    folder.exec("CREATE TABLE SECRET (CODE INTEGER)");
    folder.exec("INSERT INTO SECRET VALUES (42)");
    folder.lock("SECRET", "swordfish");

    PasswordAnswers answers({QString("wrong"), QString("swordfish")});
    ASSERT_FALSE(openError("SELECT CODE FROM SECRET"));
    EXPECT_EQ(recordOf(query, 0), QStringList({"42"}));
    EXPECT_EQ(answers.asks, (std::vector<PasswordAnswers::Ask>{{"SECRET", false}, {"SECRET", true}}))
        << "the second ask says the first password was wrong";
}

TEST_F(QueryTest, SecondLockedTableIsAskedForWithoutSayingWrong)
{
    folder.exec("CREATE TABLE SECRET (CODE INTEGER)");
    folder.exec("CREATE TABLE VAULT (CODE INTEGER)");
    folder.exec("INSERT INTO SECRET VALUES (42)");
    folder.exec("INSERT INTO VAULT VALUES (7)");
    folder.lock("SECRET", "swordfish");
    folder.lock("VAULT", "sesame");

    std::vector<PasswordAnswers::Ask> asks;
    const PasswordDialog previous = setPasswordDialog([&asks](const QString &table, bool wasWrong, QString &password) {
        asks.emplace_back(table, wasWrong);
        password = table == "SECRET" ? "swordfish" : "sesame";
        return asks.size() <= 2;
    });
    const auto error = openError("SELECT SECRET.CODE, VAULT.CODE FROM SECRET, VAULT");
    setPasswordDialog(previous);
    ASSERT_FALSE(error) << error->message.toStdString();
    EXPECT_EQ(recordOf(query, 0), QStringList({"42", "7"}));
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_NE(asks[0].first, asks[1].first);
    EXPECT_FALSE(asks[0].second);
    EXPECT_FALSE(asks[1].second) << "the password typed opened the other table";
}

TEST_F(QueryTest, LockedTableOpensWithTheRightPassword)
{
    folder.exec("CREATE TABLE SECRET (CODE INTEGER)");
    folder.exec("INSERT INTO SECRET VALUES (42)");
    folder.lock("SECRET", "swordfish");

    PasswordAnswers answers({QString("swordfish")});
    ASSERT_FALSE(openError("SELECT CODE FROM SECRET"));
    EXPECT_EQ(recordOf(query, 0), QStringList({"42"}));
    // The password stays known for the run.
    ASSERT_FALSE(openError("SELECT CODE FROM SECRET"));
    EXPECT_EQ(answers.asks, (std::vector<PasswordAnswers::Ask>{{"SECRET", false}}));
}

TEST_F(QueryTest, CommentWithDoubledColonAndPairedQuotesRuns)
{
    ASSERT_FALSE(openError("-- Задание 1:: don''t \"x\"\r\nSELECT ID FROM COUNTRY WHERE CAPTION = 'Чили'"));
    EXPECT_EQ(recordOf(query, 0), QStringList({"3"}));
}

TEST_F(QueryTest, EscStopsARunawayStatementAndInputMeanwhileIsDropped)
{
    // A statement that never finds a row. While the engine works, the user
    // types into another control, then presses Esc.
    QLineEdit other;
    other.show();
    QTimer::singleShot(BusyMonitor::kPatienceMs / 2, &other, [&other] {
        QCoreApplication::postEvent(&other, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    });
    QTimer::singleShot(BusyMonitor::kPatienceMs + 100, &other, [&other] {
        QCoreApplication::postEvent(&other, new QKeyEvent(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b"));
    });
    bool waitShown = false;
    QTimer::singleShot(BusyMonitor::kPatienceMs + 200, [&waitShown] {
        waitShown = QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
        QCoreApplication::postEvent(QCoreApplication::instance(),
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    });
    const auto error = openError("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 500000000) "
                                 "SELECT x FROM c WHERE x < 0");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, unsigned(DBIERR_INTERRUPTED)) << error->message.toStdString();
    EXPECT_TRUE(waitShown) << "the hourglass is up once the statement takes longer than a moment";
    QCoreApplication::processEvents();
    EXPECT_EQ(other.text(), QString()) << "input while the engine works is dropped";
    EXPECT_FALSE(engineSession().isBusy());
    EXPECT_EQ(engineSession().abandonedRunning(), 0) << "a statement that stops is not left behind";
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // The engine takes the next statement as usual.
    EXPECT_FALSE(openError("SELECT 1"));
}

// Another program holds the write lock while a DELETE waits for it: Esc ends
// the wait in order, and the lock let go afterwards deletes nothing.
TEST_F(QueryTest, EscStopsAWriteWaitingForAnotherProgramsLockAndNothingIsDeleted)
{
    Session &session = engineSession();
    ASSERT_FALSE(openError("SELECT count(*) FROM COUNTRY")); // the folder is open
    const unsigned run = session.run();
    std::shared_ptr<void> lock = folder.holdWriteLock();
    QTimer::singleShot(BusyMonitor::kPatienceMs + 200, [] {
        QCoreApplication::postEvent(QCoreApplication::instance(),
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    });
    const auto error = openError("DELETE FROM COUNTRY");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, unsigned(DBIERR_INTERRUPTED)) << error->message.toStdString();
    EXPECT_EQ(session.run(), run) << "the connection was given up";
    EXPECT_EQ(session.abandonedRunning(), 0);

    lock.reset();
    EXPECT_EQ(folder.scalar("SELECT count(*) FROM COUNTRY"), "3");
    ASSERT_FALSE(openError("SELECT count(*) FROM COUNTRY"));
    EXPECT_EQ(recordOf(query, 0), QStringList{"3"});
}

// A call that stays inside the engine, where nothing asks whether to stop.
struct StuckCase {
    const char *name;
    const char *sql;
};

void PrintTo(const StuckCase &c, std::ostream *os) { *os << c.name; }

class StuckCall : public QueryTest, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(StuckCall, EscLeavesItBehindWithinTheGraceAndTheNextExecuteOpensAFreshConnection)
{
    const StuckCase &c = GetParam();
    Session &session = engineSession();
    folder.exec("CREATE TABLE SECRET (CODE INTEGER)");
    folder.exec("INSERT INTO SECRET VALUES (42)");
    folder.lock("SECRET", "swordfish");
    PasswordAnswers answers({QString("swordfish")});
    ASSERT_FALSE(openError("SELECT CODE FROM SECRET")); // the folder is open, the table too
    const unsigned run = session.run();

    ErrorBoxRecorder box;
    query.setActive(false);
    query.setSQLText(QString::fromUtf8(c.sql));
    query.setActive(true);
    QTest::qWait(BusyMonitor::kPatienceMs);
    ASSERT_TRUE(session.isBusy()) << "the call ended by itself";
    QCoreApplication::postEvent(QCoreApplication::instance(),
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    EXPECT_TRUE(QTest::qWaitFor([&box] { return !box.shown.isEmpty(); }, Session::kGraceMs + 1000))
        << "no message within the grace";
    EXPECT_EQ(box.shown, QStringList{"The statement was stopped and its connection is being closed."});
    EXPECT_FALSE(query.active());
    EXPECT_FALSE(query.opening());
    EXPECT_FALSE(session.isBusy());
    EXPECT_FALSE(session.busy().isBusy());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_NE(session.run(), run) << "the session forgot the connection";
    ASSERT_EQ(session.abandonedRunning(), 1) << "the old call still runs";

    // The next Execute opens a fresh connection while the old call goes on;
    // the table opened in the run stays open.
    box.shown.clear();
    ASSERT_FALSE(openError("SELECT count(*) FROM COUNTRY"));
    EXPECT_EQ(recordOf(query, 0), QStringList{"3"});
    EXPECT_EQ(session.abandonedRunning(), 1);
    ASSERT_FALSE(openError("SELECT CODE FROM SECRET"));
    EXPECT_EQ(answers.asked, 1);
    ASSERT_FALSE(openError("SELECT count(*) FROM COUNTRY"));

    // The old call finishes on its own, and what the student sees stays.
    EXPECT_TRUE(QTest::qWaitFor([&session] { return session.abandonedRunning() == 0; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(query.active());
    EXPECT_TRUE(box.shown.isEmpty()) << box.shown.join('|').toStdString();
    EXPECT_EQ(recordOf(query, 0), QStringList{"3"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StuckCall,
    ::testing::Values(
        // SQLite's own LIKE asks nobody whether to stop: some seconds in one call.
        StuckCase{"ALongLike", "SELECT printf('%.*c', 300000, 'a') LIKE '%' || printf('%.*c', 5000, 'a') || 'b'"}),
    [](const auto &info) { return std::string(info.param.name); });

void everyOpenReportsTheMissingModule()
{
    QTemporaryDir empty;
    Session session(empty.path());
    TQuery query;
    query.setSession(&session);
    query.setDatabaseName(empty.path());
    ErrorBoxRecorder box;
    unsigned code = 0;
    QObject::connect(&query, &TQuery::failed, [&code](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const EDBEngineError &e) {
            code = e.code();
        } catch (...) {
        }
    });
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        box.shown.clear();
        code = 0;
        query.setSQLText(QString()); // the engine start comes before the empty-text check
        query.setActive(true);
        const QCursor *pointer = QGuiApplication::overrideCursor();
        EXPECT_TRUE(pointer && pointer->shape() == Qt::WaitCursor) << "the hourglass while the engine starts";
        EXPECT_TRUE(waitIdle(session));
        EXPECT_EQ(box.shown, QStringList{"An error occurred while attempting to initialize the Borland "
                                         "Database Engine (error $2108)"});
        EXPECT_EQ(code, 0x2108u);
        EXPECT_FALSE(query.active());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

TEST(QueryWithoutEngine, EveryOpenReportsTheMissingModule)
{
    EXPECT_IN_FRESH_PROCESS(everyOpenReportsTheMissingModule());
}

} // namespace
