// A class on the server the tests start, tried as hostile students would
// with a client of their own: what one student can take from the server,
// resets while students work, guessing the locked table's password, opening
// one's schema to others, and a second class on the same server.
#include "EngineFixture.h"
#include "PgServer.h"

#include <libpq-fe.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

// A connection of one login, as a student's own client would make it.
class Conn {
public:
    explicit Conn(const std::string &user, const std::string &db = "training")
        : m_conn(PQconnectdb(pgtest::conninfo(user, db).c_str()))
    {
        PQsetNoticeProcessor(m_conn, [](void *, const char *) {}, nullptr);
    }
    ~Conn() { PQfinish(m_conn); }
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;

    bool ok() const { return PQstatus(m_conn) == CONNECTION_OK; }
    std::string error() const { return PQerrorMessage(m_conn); }
    PGconn *get() const { return m_conn; }

    // The SQLSTATE and message of a failure, "" on success.
    std::string run(const std::string &sql)
    {
        std::string first;
        return exec(sql, &first);
    }
    // The first value of the result, or "failed: " and the failure.
    std::string value(const std::string &sql)
    {
        std::string first;
        const std::string error = exec(sql, &first);
        return error.empty() ? first : "failed: " + error;
    }
    // A student's own session: the schema and search path the program would use.
    void enter()
    {
        const std::string path = value("SELECT trainer.enter()");
        ASSERT_EQ(run("SELECT pg_catalog.set_config('search_path', '" + path + "', false)"), "") << path;
    }

private:
    std::string exec(const std::string &sql, std::string *first)
    {
        PGresult *r = PQexec(m_conn, sql.c_str());
        std::string error;
        const ExecStatusType s = PQresultStatus(r);
        if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
            const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            error = std::string(state ? state : "?????") + " " + PQresultErrorMessage(r);
        } else if (PQntuples(r) > 0 && PQnfields(r) > 0) {
            *first = PQgetvalue(r, 0, 0);
        }
        PQclear(r);
        return error;
    }

    PGconn *m_conn;
};

// Whether check holds at some moment within the time given.
bool within(std::chrono::milliseconds limit, const std::function<bool()> &check)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

class ClassServer : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        std::string why;
        ASSERT_TRUE(pgtest::serverReady(&why)) << why;
    }
};

TEST_F(ClassServer, boundsHoldForEveryStudentsSession)
{
    Conn alice("alice");
    ASSERT_TRUE(alice.ok()) << alice.error();
    const std::pair<const char *, const char *> settings[] = {
        {"statement_timeout", "30s"}, {"idle_in_transaction_session_timeout", "10min"},
        {"client_connection_check_interval", "5s"}, {"temp_file_limit", "20MB"},
    };
    for (const auto &s : settings)
        EXPECT_EQ(alice.value(std::string("SHOW ") + s.first), s.second) << s.first;

    // Temporary files: a student can neither raise the bound nor pass it.
    EXPECT_EQ(alice.run("SET temp_file_limit = -1").substr(0, 5), "42501");
    EXPECT_EQ(alice.run("ALTER ROLE alice SET temp_file_limit = -1").substr(0, 5), "42501");
    const std::string spilled = alice.run("SELECT count(*) FROM generate_series(1, 5000000)");
    EXPECT_EQ(spilled.substr(0, 5), "53400") << spilled;
    EXPECT_EQ(alice.value("SELECT 1"), "1") << "the session goes on";
}

TEST_F(ClassServer, aStudentsStatementEndsSoonAfterTheProgramIsGone)
{
    Conn teacher("teacher");
    auto alice = std::make_unique<Conn>("alice");
    ASSERT_TRUE(alice->ok()) << alice->error();
    // 10^10 rows, none of them kept: only time bounds it.
    ASSERT_EQ(PQsendQuery(alice->get(), "SELECT count(*) FROM generate_series(1, 100000) a, generate_series(1, 100000) b "
                                        "/* runaway */"),
              1);
    const std::string running = "SELECT count(*) FROM pg_stat_activity WHERE usename = 'alice' AND state = 'active' "
                                "AND query LIKE '%runaway%'";
    ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return teacher.value(running) == "1"; }));
    // The program's process ends: its socket closes without a word to the server.
    ASSERT_EQ(shutdown(PQsocket(alice->get()), SHUT_RDWR), 0);
    EXPECT_TRUE(within(std::chrono::seconds(12), [&] { return teacher.value(running) == "0"; }))
        << "the server ended the statement of a client that is gone";
    alice.reset();
}

TEST_F(ClassServer, oneStudentCannotTakeEveryConnection)
{
    std::vector<std::unique_ptr<Conn>> bobs;
    for (int i = 0; i < 4; ++i) {
        bobs.push_back(std::make_unique<Conn>("bob"));
        ASSERT_TRUE(bobs.back()->ok()) << bobs.back()->error();
    }
    Conn fifth("bob");
    EXPECT_FALSE(fifth.ok());
    EXPECT_TRUE(contains(fifth.error(), "too many connections for role \"bob\"")) << fifth.error();
    Conn alice("alice");
    EXPECT_TRUE(alice.ok()) << "other students still connect: " << alice.error();
}

// A reset while students work: the student's sessions end, a student whose
// tables someone else holds is named with who holds them, and logins that
// cannot have a schema are named too; every other student is restored.
TEST_F(ClassServer, resetsGoThroughAndSayWhatHeldThem)
{
    const std::string longLogin(60, 'l');
    pgtest::runOn("admin", "postgres", "DROP ROLE IF EXISTS mallory_locked; DROP ROLE IF EXISTS " + longLogin);
    ASSERT_EQ(pgtest::runOn("admin", "postgres",
                            "CREATE ROLE mallory_locked LOGIN IN ROLE training_students ROLE teacher;"
                            "CREATE ROLE " + longLogin + " LOGIN IN ROLE training_students ROLE teacher"), "");
    ASSERT_EQ(pgtest::run("teacher", "CALL trainer.reset_students('alice')"), "");
    ASSERT_EQ(pgtest::run("teacher", "CALL trainer.reset_students('bob')"), "");

    // Alice holds a result open in the program, and set things on her own role.
    pgtest::writeServerConf(folder(), "alice");
    hDBIDb db = openDb();
    ASSERT_NE(db, nullptr);
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "DELETE FROM city", &cur), DBIERR_NONE);
    ASSERT_EQ(execute(db, "SELECT * FROM country", &cur), DBIERR_NONE);
    ASSERT_EQ(DbiGetRecord(cur, 0), DBIERR_NONE);
    {
        Conn alice("alice");
        ASSERT_EQ(alice.run("ALTER ROLE alice SET statement_timeout = 0"), "");
        ASSERT_EQ(alice.run("ALTER ROLE alice IN DATABASE training SET client_connection_check_interval = 0"), "");
    }
    // The teacher's own session holds one of bob's tables.
    Conn holder("teacher");
    ASSERT_EQ(holder.run("BEGIN; LOCK TABLE bob.city IN ACCESS SHARE MODE"), "");
    const std::string holderPid = holder.value("SELECT pg_backend_pid()");

    Conn teacher("teacher");
    const auto started = std::chrono::steady_clock::now();
    PGresult *r = PQexec(teacher.get(), "CALL trainer.reset_students()");
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
    const std::string restored = PQgetvalue(r, 0, 0), report = PQgetvalue(r, 0, 1);
    PQclear(r);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "one lock wait, not a hang";
    EXPECT_EQ(restored, "2") << report;
    EXPECT_TRUE(contains(report, "alice: restored (1 session(s) ended)")) << report;
    EXPECT_TRUE(contains(report, "carol: restored")) << report;
    EXPECT_TRUE(contains(report, "bob: not restored, its tables are held by session " + holderPid + " of teacher")) << report;
    EXPECT_TRUE(contains(report, "mallory_locked: not restored")) << report;
    EXPECT_TRUE(contains(report, longLogin + ": not restored, The login " + longLogin + " is too long")) << report;
    EXPECT_EQ(pgtest::value("teacher", "SELECT count(*) FROM pg_db_role_setting WHERE setrole = 'alice'::regrole"), "0")
        << "what alice set on her role is undone";

    // Alice's next statement connects again and says why instead of
    // running; the one after runs on her restored tables.
    DbiCloseCursor(&cur);
    EXPECT_EQ(execute(db, "SELECT count(*) FROM city", &cur), DBIERR_QRYPREPARE);
    ASSERT_EQ(execute(db, "SELECT count(*) FROM city", &cur), DBIERR_NONE);
    ASSERT_EQ(DbiGetRecord(cur, 0), DBIERR_NONE);
    EXPECT_EQ(fieldValue(cur, 0).integer, 2);
    DbiCloseCursor(&cur);

    ASSERT_EQ(holder.run("ROLLBACK"), "");
    EXPECT_EQ(pgtest::value("teacher", "CALL trainer.reset_students('bob')"), "1");
    EXPECT_EQ(pgtest::runOn("admin", "postgres", "DROP ROLE mallory_locked; DROP ROLE " + longLogin), "");
}

TEST_F(ClassServer, wrongPasswordsAreSlowAndCounted)
{
    const auto guesses = [] {
        return pgtest::value("teacher", "SELECT guesses FROM trainer.wrong_guesses() WHERE login = 'bob'");
    };
    const std::string before = guesses();
    Conn bob("bob");
    bob.enter();
    EXPECT_EQ(bob.value("SELECT trainer.unlock('guess')"), "0");
    EXPECT_EQ(bob.run("BEGIN"), "");
    EXPECT_EQ(bob.value("SELECT trainer.unlock('another guess')"), "0");
    EXPECT_EQ(bob.run("ROLLBACK"), "");
    EXPECT_EQ(std::stoll(guesses()), std::stoll(before) + 2) << "counted, a rollback too";

    // Every guess waits before it is checked: cancelled early, even the right one tells nothing.
    ASSERT_EQ(PQsendQuery(bob.get(), "SELECT trainer.unlock('sesame')"), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PGcancel *cancel = PQgetCancel(bob.get());
    char error[256];
    EXPECT_EQ(PQcancel(cancel, error, sizeof error), 1) << error;
    PQfreeCancel(cancel);
    std::string state;
    while (PGresult *r = PQgetResult(bob.get())) {
        if (const char *s = PQresultErrorField(r, PG_DIAG_SQLSTATE))
            state = s;
        PQclear(r);
    }
    EXPECT_EQ(state, "57014");
    EXPECT_EQ(bob.run("SELECT * FROM secret").substr(0, 5), "42501");

    Conn alice("alice");
    EXPECT_EQ(alice.run("SELECT * FROM trainer.wrong_guesses()").substr(0, 5), "42501") << "only the teacher sees them";
}

// Alice, who has the password, tries to hand the locked rows, and her own
// tables, to bob, who has not.
TEST_F(ClassServer, aStudentCannotOpenTheOwnSchemaToOthers)
{
    ASSERT_EQ(pgtest::run("teacher", "CALL trainer.reset_students('alice')"), "");
    Conn alice("alice");
    alice.enter();
    ASSERT_EQ(alice.value("SELECT trainer.unlock('sesame')"), "1");
    ASSERT_EQ(alice.run("CREATE TABLE leak AS SELECT * FROM secret"), "");
    ASSERT_EQ(alice.run("CREATE FUNCTION give() RETURNS SETOF leak LANGUAGE sql SECURITY DEFINER AS 'SELECT * FROM leak'"), "");
    // Granted or not, none of these lets bob in.
    for (const char *grant : {"GRANT USAGE ON SCHEMA alice TO bob", "GRANT ALL ON SCHEMA alice TO PUBLIC",
                              "GRANT SELECT ON leak TO bob", "GRANT SELECT ON ALL TABLES IN SCHEMA alice TO PUBLIC",
                              "ALTER DEFAULT PRIVILEGES IN SCHEMA alice GRANT SELECT ON TABLES TO PUBLIC",
                              "GRANT EXECUTE ON FUNCTION give() TO bob"})
        alice.run(grant);
    for (const char *refused : {"ALTER SCHEMA alice OWNER TO bob", "ALTER SCHEMA alice RENAME TO open",
                                "GRANT alice TO bob", "ALTER TABLE leak OWNER TO bob", "SELECT lo_from_bytea(0, 'rows')",
                                "SELECT lo_create(0)", "CREATE SCHEMA shared", "CREATE TABLE public.shared (x int)",
                                "CREATE TABLE trainer.shared (x int)", "CREATE TABLE alice_locked.shared (x int)"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(alice.run(refused).substr(0, 5), "42501");
    }
    Conn bob("bob");
    for (const char *read : {"SELECT * FROM alice.leak", "SELECT * FROM alice.give()", "SELECT * FROM alice.country",
                             "SELECT * FROM alice_locked.secret"}) {
        SCOPED_TRACE(read);
        EXPECT_EQ(bob.run(read).substr(0, 5), "42501");
    }
}

// A second class on the same server, with its own teacher, database and
// students: neither class reaches the other, and no teacher reaches the
// server's machine.
TEST_F(ClassServer, anotherClassOnTheServerStaysApart)
{
    pgtest::runOn("admin", "postgres", "DROP DATABASE IF EXISTS history WITH (FORCE)");
    pgtest::runOn("admin", "postgres", "DROP ROLE IF EXISTS dave; DROP ROLE IF EXISTS history_students; DROP ROLE IF EXISTS teacher2");
    ASSERT_EQ(pgtest::runOn("admin", "postgres",
                            "CREATE ROLE teacher2 LOGIN PASSWORD 'teacher2pw';"
                            "CREATE ROLE history_students NOLOGIN;"
                            "CREATE ROLE dave LOGIN PASSWORD 'davepw' CONNECTION LIMIT 4 IN ROLE history_students ROLE teacher2"), "");
    ASSERT_EQ(pgtest::runOn("admin", "postgres", "CREATE DATABASE history OWNER teacher2"), "");
    ASSERT_EQ(pgtest::runOn("teacher2", "history", "CREATE SCHEMA training; CREATE TABLE training.event (id int PRIMARY KEY, caption text);"
                                                   "INSERT INTO training.event VALUES (1, 'Полтава')"), "");
    ASSERT_EQ(pgtest::runOn("teacher2", "history", pgtest::classSqlText()), "");

    for (const auto &[user, db] : {std::pair<const char *, const char *>{"alice", "history"}, {"dave", "training"},
                                   {"alice", "postgres"}, {"dave", "postgres"}}) {
        Conn c(user, db);
        EXPECT_FALSE(c.ok()) << user << " on " << db;
        EXPECT_TRUE(contains(c.error(), "permission denied for database")) << c.error();
    }
    Conn dave("dave", "history");
    EXPECT_TRUE(dave.ok()) << dave.error();

    Conn teacher2("teacher2", "history");
    EXPECT_EQ(teacher2.value("CALL trainer.reset_students()"), "1") << "dave alone";
    EXPECT_EQ(teacher2.value("SELECT count(*) FROM pg_namespace WHERE nspname LIKE 'alice%'"), "0");
    EXPECT_NE(teacher2.run("SELECT trainer.fill('alice')"), "") << "another class's student is not this teacher's";
    EXPECT_TRUE(contains(teacher2.value("SELECT string_agg(w, ' | ') FROM trainer.check_settings() w"), "No temp_file_limit"))
        << "the missing bounds are named";

    Conn teacher("teacher");
    EXPECT_EQ(teacher.value("SELECT count(*) FROM trainer.check_settings()"), "0")
        << teacher.value("SELECT string_agg(w, ' | ') FROM trainer.check_settings() w");
    for (const char *refused : {"CREATE ROLE helper LOGIN", "GRANT pg_execute_server_program TO teacher",
                                "ALTER ROLE teacher CREATEROLE", "COPY (SELECT 1) TO PROGRAM 'true'",
                                "ALTER SYSTEM SET temp_file_limit = -1", "ALTER DATABASE training SET temp_file_limit = -1",
                                "GRANT dave TO teacher", "CALL trainer.reset_students('dave')"}) {
        SCOPED_TRACE(refused);
        EXPECT_NE(teacher.run(refused), "");
    }

    EXPECT_EQ(pgtest::runOn("admin", "postgres", "DROP DATABASE history WITH (FORCE)"), "");
    EXPECT_EQ(pgtest::runOn("admin", "postgres", "DROP ROLE dave; DROP ROLE history_students; DROP ROLE teacher2"), "");
}

} // namespace
