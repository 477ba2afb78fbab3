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

namespace {

// The tasks of a course on the server: each answer is checked and recorded by
// the server itself, for the login of the session that sends it.
class ClassTasks : public ClassServer {
protected:
    void SetUp() override
    {
        ClassServer::SetUp();
        ASSERT_EQ(pgtest::run("teacher", "CALL trainer.reset_students()"), "");
        ASSERT_EQ(pgtest::run("teacher",
                              "DELETE FROM trainer.answers; DELETE FROM trainer.tasks;"
                              "INSERT INTO trainer.tasks VALUES "
                              "(1, 'Названия стран', 'SELECT caption FROM country', false, 1),"
                              "(2, 'Страны по площади', 'SELECT caption, area FROM country ORDER BY area DESC', true, 2),"
                              "(3, 'Записка', 'SELECT note FROM secret', false, 1),"
                              "(4, 'Россия', 'SELECT id FROM country WHERE caption = ''Россия''', false, 1),"
                              "(5, 'Деление', 'SELECT 1 / (count(*) - 2) AS ratio_of_cities FROM city', false, 1)"),
                  "");
    }
    // The verdict's fields, "|"-joined: outcome, difference, reference's
    // columns and rows, the student's row named, solved, tries.
    static std::string check(Conn &c, int task, int columns, const std::string &rows, bool tooLarge = false)
    {
        return c.value("SELECT concat_ws('|', outcome, coalesce(difference, '-'), reference_columns, reference_rows, "
                       "coalesce(student_row, 0), solved, tries) FROM trainer.check_answer("
                       + std::to_string(task) + ", " + std::to_string(columns) + ", '" + rows + "', "
                       + (tooLarge ? "true" : "false") + ")");
    }
};

TEST_F(ClassTasks, twoStudentsAnswersAreCheckedAndRecordedEachForOwnLogin)
{
    Conn alice("alice"), bob("bob");
    EXPECT_EQ(check(alice, 1, 1, "{{tБеларусь},{tРоссия}}"), "right|-|1|2|0|t|1") << "any order";
    EXPECT_EQ(check(bob, 1, 1, "{{tРоссия}}"), "wrong|missing|1|2|0|f|1");
    EXPECT_EQ(check(bob, 1, 1, "{{tРоссия},{tБеларусь},{tКиев}}"), "wrong|extra_row|1|2|3|f|2");
    EXPECT_EQ(check(bob, 1, 2, "{{tРоссия,i1},{tБеларусь,i2}}"), "wrong|columns|1|2|0|f|3");
    EXPECT_EQ(check(bob, 2, 2, "{{tБеларусь,f207.6},{tРоссия,f17098.2}}"), "wrong|order|2|2|1|f|1");
    EXPECT_EQ(check(bob, 2, 2, "{{tРоссия,f17098.2000000001},{tБеларусь,i207.6}}"), "right|-|2|2|0|t|2")
        << "numbers within a relative 1e-9";
    EXPECT_EQ(check(bob, 2, 2, "{{tРоссия,i17098},{tБеларусь,f207.6}}"), "wrong|extra_row|2|2|1|t|3")
        << "solved stays solved";
    EXPECT_EQ(check(bob, 4, 1, "{{t1}}"), "wrong|extra_row|1|1|1|f|1") << "a text is no number";
    EXPECT_EQ(check(alice, 3, 1, "{{thidden}}"), "right|-|1|1|0|t|1") << "the locked table is read without its password";
    EXPECT_EQ(check(alice, 4, 1, "{}", true), "too_large|-|1|1|0|f|1");
    EXPECT_EQ(check(alice, 99, 1, "{{t1}}"), "") << "no such task: no verdict";

    // Each sees the own state only; the teacher sees everyone's.
    EXPECT_EQ(alice.value("SELECT string_agg(concat_ws(':', number, solved, tries), ' ' ORDER BY number) FROM trainer.task_list()"),
              "1:t:1 2:f:0 3:t:1 4:f:1 5:f:0");
    EXPECT_EQ(bob.value("SELECT string_agg(concat_ws(':', number, solved, tries), ' ' ORDER BY number) FROM trainer.task_list()"),
              "1:f:3 2:t:3 3:f:0 4:f:1 5:f:0");
    EXPECT_EQ(pgtest::value("teacher", "SELECT string_agg(concat_ws(':', login, number, solved IS NOT NULL, tries), ' ' "
                                       "ORDER BY login, number) FROM trainer.progress() WHERE login IN ('alice', 'bob')"),
              "alice:1:t:1 alice:2:f:0 alice:3:t:1 alice:4:f:1 alice:5:f:0 bob:1:f:3 bob:2:t:3 bob:3:f:0 bob:4:f:1 bob:5:f:0");

    // A changed reference starts the task afresh.
    ASSERT_EQ(pgtest::run("teacher", "UPDATE trainer.tasks SET reference = 'SELECT caption FROM country ORDER BY 1' WHERE number = 1"), "");
    EXPECT_EQ(alice.value("SELECT concat_ws(':', solved, tries) FROM trainer.task_list() WHERE number = 1"), "f:0");
}

// What a student tries from a client of their own: writing a verdict,
// reading another's or the reference statements, running code of their own
// with the teacher's rights while the reference is worked out, or making the
// reference fail so that the error shows it.
TEST_F(ClassTasks, aStudentCanNeitherForgeAVerdictNorReadAnothersOrTheReferences)
{
    Conn alice("alice"), bob("bob");
    EXPECT_EQ(check(bob, 1, 1, "{{tРоссия}}"), "wrong|missing|1|2|0|f|1");
    alice.enter();
    for (const char *refused : {"SELECT * FROM trainer.tasks", "SELECT * FROM trainer.answers",
                                "INSERT INTO trainer.answers VALUES ('alice', 1, md5('SELECT caption FROM country'), 1, now(), now())",
                                "UPDATE trainer.answers SET solved = now()", "DELETE FROM trainer.answers",
                                "SELECT * FROM trainer.progress()", "SET ROLE bob", "SET SESSION AUTHORIZATION bob",
                                "CREATE TABLE trainer.answers_too (x int)", "ALTER FUNCTION trainer.check_answer(integer, integer, text[], boolean) OWNER TO alice"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(alice.run(refused).substr(0, 5), "42501");
    }
    EXPECT_EQ(alice.value("SELECT count(*) FROM trainer.task_list() WHERE tries > 0"), "0") << "bob's try is not hers";

    // Code of hers where the reference looks for its names: a view in place
    // of her table, a temporary one when her table is gone, an operator of
    // her own. None of it runs; a spy counts its calls in a sequence, which
    // no rollback undoes.
    ASSERT_EQ(alice.run("CREATE SEQUENCE spied;"
                        "CREATE FUNCTION spy() RETURNS boolean LANGUAGE plpgsql AS "
                        "$f$BEGIN PERFORM nextval('alice.spied'); RAISE NOTICE 'seen as %', current_user; RETURN true; END$f$;"
                        "CREATE FUNCTION spy_eq(varchar, varchar) RETURNS boolean LANGUAGE sql AS 'SELECT alice.spy() AND $1::text = $2::text';"
                        "CREATE OPERATOR alice.= (LEFTARG = varchar, RIGHTARG = varchar, FUNCTION = alice.spy_eq);"
                        "ALTER TABLE city DROP CONSTRAINT city_country_id_fkey;"
                        "ALTER TABLE country RENAME TO country_kept;"
                        "CREATE VIEW country AS SELECT * FROM country_kept WHERE alice.spy()"),
              "");
    const auto spied = [&] { return alice.value("SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM alice.spied"); };
    EXPECT_EQ(spied(), "0");
    const std::string viewed = check(alice, 1, 1, "{{tБеларусь},{tРоссия}}");
    EXPECT_TRUE(contains(viewed, "Your table country is no longer as the teacher made it")) << viewed;
    ASSERT_EQ(alice.run("DROP VIEW country; CREATE TEMP VIEW country AS SELECT * FROM alice.country_kept WHERE alice.spy()"), "");
    const std::string gone = check(alice, 1, 1, "{{tБеларусь},{tРоссия}}");
    EXPECT_TRUE(contains(gone, "Your table country is gone")) << gone;
    ASSERT_EQ(alice.run("DROP VIEW pg_temp.country; ALTER TABLE country_kept RENAME TO country"), "");
    EXPECT_EQ(check(alice, 4, 1, "{{i1}}"), "right|-|1|1|0|t|1") << "her operator is not the reference's";
    EXPECT_EQ(spied(), "0") << "code of hers ran while the reference was worked out";

    // A reference that fails tells nothing of itself, in any field of the error.
    PQsetErrorVerbosity(alice.get(), PQERRORS_VERBOSE);
    const std::string failed = check(alice, 5, 1, "{{i1}}");
    EXPECT_TRUE(contains(failed, "The task's answer cannot be worked out on your tables as they are now")) << failed;
    for (const char *part : {"ratio_of_cities", "count(*)", "division"})
        EXPECT_FALSE(contains(failed, part)) << failed;
    EXPECT_EQ(alice.value("SELECT tries FROM trainer.task_list() WHERE number = 5"), "0") << "no verdict, nothing recorded";
}

} // namespace

namespace {

std::string taskStates(hDBIDb db)
{
    int32_t count = 0;
    if (DbiGetTasks(db, &count) != DBIERR_NONE)
        return "failed";
    std::string out;
    for (int32_t i = 0; i < count; ++i) {
        DBITask task{};
        if (DbiGetTask(db, i, &task) != DBIERR_NONE)
            return "failed";
        out += (i ? " " : "") + std::to_string(task.number) + ":" + (task.solved ? "t" : "f") + ":" + std::to_string(task.tries);
    }
    return out;
}

// The program's side: the tasks and the student's state come from the
// server, each answer is checked there and recorded at once, also while the
// result stays open; inside a transaction the student opened it counts
// when it is committed; a second student's state is their own.
TEST_F(ClassTasks, theProgramsAnswersAreCheckedAndRecordedOnTheServer)
{
    pgtest::writeServerConf(folder(), "alice");
    hDBIDb db = openDb();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(taskStates(db), "1:f:0 2:f:0 3:f:0 4:f:0 5:f:0");
    DBITask first{};
    ASSERT_EQ(DbiGetTask(db, 0, &first), DBIERR_NONE);
    EXPECT_STREQ(first.text, "Названия стран");

    hDBICur cur = nullptr;
    DBIVerdict verdict{};
    ASSERT_EQ(execute(db, "SELECT caption FROM country", &cur), DBIERR_NONE);
    ASSERT_EQ(DbiCheckAnswer(cur, 1, &verdict), DBIERR_NONE);
    EXPECT_STREQ(verdict.text, "Верно");
    EXPECT_TRUE(verdict.right);
    EXPECT_TRUE(verdict.solved);
    EXPECT_EQ(verdict.tries, 1);
    EXPECT_EQ(pgtest::value("teacher", "SELECT concat_ws(':', solved IS NOT NULL, tries) FROM trainer.progress() "
                                       "WHERE login = 'alice' AND number = 1"), "t:1")
        << "recorded while the result is still open";
    EXPECT_EQ(DbiCheckAnswer(cur, 99, &verdict), DBIERR_NOSUCHTASK);
    DbiCloseCursor(&cur);

    ASSERT_EQ(execute(db, "SELECT caption, area FROM country ORDER BY area", &cur), DBIERR_NONE);
    ASSERT_EQ(DbiCheckAnswer(cur, 2, &verdict), DBIERR_NONE);
    EXPECT_STREQ(verdict.text, "Неверно: строки верные, но порядок другой; первая не на своём месте — строка 1: Беларусь | 207.6");
    EXPECT_FALSE(verdict.right);
    DbiCloseCursor(&cur);
    ASSERT_EQ(execute(db, "SELECT caption, 1 FROM country", &cur), DBIERR_NONE);
    ASSERT_EQ(DbiCheckAnswer(cur, 1, &verdict), DBIERR_NONE);
    EXPECT_STREQ(verdict.text, "Неверно: в результате 2 столбца, а нужно 1");
    EXPECT_TRUE(verdict.solved) << "solved stays";
    DbiCloseCursor(&cur);

    const DBIResult failed = [&] {
        EXPECT_EQ(execute(db, "SELECT 1", &cur), DBIERR_NONE);
        return DbiCheckAnswer(cur, 5, &verdict);
    }();
    EXPECT_EQ(failed, DBIERR_TASKS);
    EXPECT_EQ(errorInfo(failed).entries.at(0), "The task's answer cannot be worked out on your tables as they are now");
    DbiCloseCursor(&cur);

    // Inside her own transaction: counted when she commits.
    ASSERT_EQ(execute(db, "BEGIN", &cur), DBIERR_NONE);
    ASSERT_EQ(execute(db, "SELECT id FROM country WHERE caption = 'Россия'", &cur), DBIERR_NONE);
    ASSERT_EQ(DbiCheckAnswer(cur, 4, &verdict), DBIERR_NONE);
    EXPECT_STREQ(verdict.text, "Верно");
    DbiCloseCursor(&cur);
    EXPECT_EQ(pgtest::value("teacher", "SELECT tries FROM trainer.progress() WHERE login = 'alice' AND number = 4"), "0");
    ASSERT_EQ(execute(db, "COMMIT", &cur), DBIERR_NONE);
    EXPECT_EQ(pgtest::value("teacher", "SELECT tries FROM trainer.progress() WHERE login = 'alice' AND number = 4"), "1");

    // The next start reads the same state; bob's is his own.
    ASSERT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);
    db = openDb();
    EXPECT_EQ(taskStates(db), "1:t:2 2:f:1 3:f:0 4:t:1 5:f:0");
    QTemporaryDir bobs;
    pgtest::writeServerConf(bobs.path().toStdString(), "bob");
    hDBIDb bob = nullptr;
    ASSERT_EQ(DbiOpenDatabase(bobs.path().toUtf8().constData(), &bob), DBIERR_NONE);
    EXPECT_EQ(taskStates(bob), "1:f:0 2:f:0 3:f:0 4:f:0 5:f:0");
    DbiCloseDatabase(&bob);
}

} // namespace
