#include "ErrorInfo.h"
#include "pg/PgCodes.h"
#include "pg/Server.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <utility>

namespace pgsql {

namespace {

constexpr const char *confName = "server.conf";
constexpr auto pollInterval = std::chrono::milliseconds(5);
// A cancel request that could not be delivered is tried again this often
// while the statement runs on.
constexpr auto cancelRetry = std::chrono::milliseconds(100);

// Guarded as the engine's own list of databases: connecting and closing
// happen outside the lock.

std::string confPath(const char *folder)
{
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + confName;
}

// Whether the server took the request to cancel conn's statement.
bool requestCancel(PGconn *conn)
{
    PGcancel *cancel = PQgetCancel(conn);
    if (!cancel)
        return false;
    char error[256];
    const bool sent = PQcancel(cancel, error, sizeof error) != 0;
    PQfreeCancel(cancel);
    return sent;
}

std::string trimmed(const std::string &s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// libpq's messages come as lines; each becomes an entry.
std::vector<std::string> lines(const char *message)
{
    std::vector<std::string> out;
    std::string text = message ? message : "";
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = trimmed(text.substr(pos, end - pos));
        if (!line.empty())
            out.push_back(std::move(line));
        pos = end + 1;
    }
    return out;
}

std::string lowerAscii(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string upperAscii(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Whether name stands in text as a word of its own: the server's messages
// name a table bare, or between quotes of their language.
bool namesWord(const std::string &text, const std::string &name)
{
    const auto wordByte = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    };
    for (size_t at = text.find(name); !name.empty() && at != std::string::npos; at = text.find(name, at + 1)) {
        const size_t end = at + name.size();
        if ((at == 0 || !wordByte(text[at - 1])) && (end == text.size() || !wordByte(text[end])))
            return true;
    }
    return false;
}

// Told once when a lost connection is made again, instead of running the statement.
constexpr const char *resetText = "The teacher has reset your tables, which ended this program's session on the server";
constexpr const char *lostText = "The connection to the server was lost";
constexpr const char *reconnectedText =
    "Connected again; what a transaction left open held is undone, and the statement was not run: execute it again";

constexpr const char *copyRefusal =
    "COPY ... FROM STDIN and COPY ... TO STDOUT cannot be used here: the program neither sends nor reads the rows of a COPY";

// The connection string of server.conf: its first line that is neither
// empty nor a comment.
bool readConf(const std::string &path, std::string *conninfo)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (!line.empty() && line[0] != '#') {
            *conninfo = line;
            return true;
        }
    }
    conninfo->clear();
    return true;
}

bool holdsPassword(const std::string &conninfo)
{
    PQconninfoOption *options = PQconninfoParse(conninfo.c_str(), nullptr);
    if (!options)
        return false; // the connection attempt reports the fault
    bool found = false;
    for (PQconninfoOption *o = options; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val)
            found = true;
    PQconninfoFree(options);
    return found;
}

} // namespace

void ResultClear::operator()(PGresult *r) const { PQclear(r); }

bool usesServer(const char *folder)
{
    struct stat st;
    return folder && ::stat(confPath(folder).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ServerDb::ServerDb() = default;

ServerDb::~ServerDb()
{
    if (m_conn)
        PQfinish(m_conn);
}

DBIResult ServerDb::open(const std::string &folder)
{
    const std::string path = confPath(folder.c_str());
    if (!readConf(path, &m_conninfo))
        return engine::fail(DBIERR_DBOPEN, {}, {std::strerror(errno), "File: " + path});
    // The password lives in the user's ~/.pgpass or service file, never beside the program.
    if (holdsPassword(m_conninfo))
        return engine::fail(DBIERR_DBOPEN, {}, {"server.conf must not hold a password", "File: " + path});

    m_conn = connectAgain();
    if (!m_conn)
        return engine::fail(DBIERR_NOMEMORY);
    if (PQstatus(m_conn) != CONNECTION_OK)
        return failConnection(DBIERR_DBOPEN);
    return startSession();
}

PGconn *ServerDb::connectAgain() const
{
    // Later keywords win over the expanded connection string, earlier ones give way to it.
    // A server that stops answering (its machine gone) is noticed within a minute and a half.
    const char *keywords[] = {"connect_timeout", "keepalives_idle", "keepalives_interval", "keepalives_count",
                              "dbname", "client_encoding", "application_name", nullptr};
    const char *values[] = {"10", "60", "10", "3", m_conninfo.c_str(), "UTF8", "sqltrainer", nullptr};
    PGconn *conn = PQconnectdbParams(keywords, values, 1);
    // Notices (a table dropped with what hangs on it, ...) are no error: nothing to show.
    if (conn)
        PQsetNoticeProcessor(conn, [](void *, const char *) {}, nullptr);
    return conn;
}

// Text formats the grid reads, the search path the server gives the login,
// and the names of the tables that need a password.
DBIResult ServerDb::startSession()
{
    DBIResult r = command("SET DateStyle = ISO, YMD; SET lc_monetary = 'C'; SET extra_float_digits = 0");
    ResultPtr path;
    if (r == DBIERR_NONE)
        r = exchange([](PGconn *c) { return PQsendQueryParams(c, "SELECT trainer.enter()", 0, nullptr, nullptr, nullptr, nullptr, 0); },
                     &path, DBIERR_DBOPEN);
    ResultPtr schema;
    if (r == DBIERR_NONE)
        r = exchange([&](PGconn *c) {
            const char *values[] = {PQgetvalue(path.get(), 0, 0)};
            return PQsendQueryParams(c, "SELECT pg_catalog.set_config('search_path', $1, false), "
                                        "(SELECT n.oid FROM pg_catalog.pg_namespace n WHERE n.nspname = session_user)",
                                     1, nullptr, values, nullptr, nullptr, 0);
        }, &schema, DBIERR_DBOPEN);
    ResultPtr locked;
    if (r == DBIERR_NONE)
        r = exchange([](PGconn *c) { return PQsendQueryParams(c, "SELECT * FROM trainer.locked_tables()", 0, nullptr, nullptr, nullptr, nullptr, 0); },
                     &locked, DBIERR_DBOPEN);
    m_sessionStarted = r == DBIERR_NONE;
    if (r != DBIERR_NONE)
        return r;
    m_schema = PQgetvalue(schema.get(), 0, 1);
    m_locked.clear();
    for (int i = 0; i < PQntuples(locked.get()); ++i)
        m_locked.emplace_back(lowerAscii(PQgetvalue(locked.get(), i, 0)),
                              lowerAscii(PQgetvalue(locked.get(), i, PQnfields(locked.get()) > 1 ? 1 : 0)));
    return DBIERR_NONE;
}

DBIResult ServerDb::failConnection(DBIResult code, PGconn *conn)
{
    return engine::fail(code, {}, lines(PQerrorMessage(conn ? conn : m_conn)));
}

DBIResult ServerDb::failResult(DBIResult fallback, const PGresult *result, const ServerText *text, long textBase)
{
    const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const std::string sqlState = state ? state : "";
    const char *primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    std::vector<std::string> entries;
    if (primary)
        entries.emplace_back(primary);
    else
        entries = lines(PQresultErrorMessage(result));
    if (entries.empty())
        entries = lines(PQerrorMessage(m_conn));

    DBIResult code = fallback;
    if (sqlState == sqlstate::queryCanceled) {
        code = DBIERR_INTERRUPTED;
    } else if (sqlState == sqlstate::lockNotAvailable || sqlState == sqlstate::deadlockDetected) {
        code = DBIERR_LOCKED;
    } else if (sqlState == sqlstate::outOfMemory) {
        code = DBIERR_NOMEMORY;
    } else if (sqlState == sqlstate::insufficientPrivilege) {
        code = DBIERR_NOTAUTHORIZED;
        // The plan check refuses a table by naming it, in the server's own
        // language: a locked one, or one that opens with a locked one's
        // password, asks for that password.
        for (const auto &[table, lockedTable] : m_locked) {
            if (m_checkingPlan && primary && namesWord(lowerAscii(primary), table)) {
                entries.push_back("Table: " + lockedTable);
                return engine::fail(DBIERR_NEEDPASSWORD, {}, std::move(entries));
            }
        }
    }
    for (auto field : {PG_DIAG_MESSAGE_DETAIL, PG_DIAG_MESSAGE_HINT}) {
        if (const char *extra = PQresultErrorField(result, field))
            entries.emplace_back(extra);
    }
    const char *position = PQresultErrorField(result, PG_DIAG_STATEMENT_POSITION);
    if (position && text)
        entries.push_back(serverPosition(*text, std::atol(position), textBase));
    return engine::fail(code, {}, std::move(entries));
}

DBIResult ServerDb::exchangeOn(PGconn *conn, const std::function<int(PGconn *)> &send, ResultPtr *last,
                               DBIResult fallback, const ServerText *text, long textBase)
{
    // A failure that leaves the program's own connection lost tells of it.
    const auto told = [&] { m_lossTold = m_lossTold || (conn == m_conn && PQstatus(conn) != CONNECTION_OK); };
    if (!send(conn)) {
        told();
        return failConnection(fallback, conn);
    }
    auto lastPoll = std::chrono::steady_clock::now();
    auto lastCancel = lastPoll;
    bool stopAsked = false;
    bool cancelled = false; // the server took the cancel request
    while (PQisBusy(conn)) {
        // Until a stop is asked, the busy callback is asked every poll; after
        // it, a cancel the server did not take is sent again, or the
        // statement would run to its end while the student was told it stopped.
        const bool waiting = stopAsked ? !cancelled : m_busy != nullptr;
        pollfd fd{PQsocket(conn), POLLIN, 0};
        const int waitMs = waiting ? static_cast<int>(pollInterval.count()) : -1;
        if (fd.fd < 0 || (::poll(&fd, 1, waitMs) < 0 && errno != EINTR))
            break;
        if (!PQconsumeInput(conn))
            break; // the connection is gone: the results say so
        const auto now = std::chrono::steady_clock::now();
        if (m_busy && !stopAsked && now - lastPoll >= pollInterval) {
            lastPoll = now;
            if (m_busy(m_busyContext)) {
                stopAsked = true;
                lastCancel = now;
                cancelled = requestCancel(conn);
            }
        } else if (stopAsked && !cancelled && now - lastCancel >= cancelRetry) {
            lastCancel = now;
            cancelled = requestCancel(conn);
        }
    }

    ResultPtr failure;
    ResultPtr latest;
    bool copyEnded = false;
    while (PGresult *r = PQgetResult(conn)) {
        ResultPtr owned(r);
        const ExecStatusType status = PQresultStatus(r);
        if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
            // libpq would hand out this state for ever: the COPY is ended here.
            endCopy(conn, status);
            copyEnded = true;
        } else if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE
            || status == PGRES_NONFATAL_ERROR) {
            if (!failure)
                failure = std::move(owned);
        } else {
            latest = std::move(owned);
        }
    }
    DBIResult r = DBIERR_NONE;
    if (copyEnded)
        r = engine::fail(fallback, {}, {copyRefusal});
    else if (failure)
        r = failResult(cancelled ? DBIERR_INTERRUPTED : fallback, failure.get(), text, textBase);
    else if (PQstatus(conn) != CONNECTION_OK)
        r = failConnection(fallback, conn);
    if (r != DBIERR_NONE) {
        told();
        return r;
    }
    if (last)
        *last = std::move(latest);
    return DBIERR_NONE;
}

void ServerDb::endCopy(PGconn *conn, int status)
{
    if (status != PGRES_COPY_OUT) {
        PQputCopyEnd(conn, copyRefusal);
        PQflush(conn);
        return;
    }
    // Without the cancel the rows are read to their end, which ends the COPY too.
    requestCancel(conn);
    char *row = nullptr;
    while (PQgetCopyData(conn, &row, 0) > 0)
        PQfreemem(row);
}

DBIResult ServerDb::command(const std::string &sql)
{
    return exchange([&](PGconn *c) { return PQsendQuery(c, sql.c_str()); }, nullptr, DBIERR_QRYEXEC);
}

void ServerDb::quietly(const std::string &sql)
{
    if (PQstatus(m_conn) == CONNECTION_OK)
        PQclear(PQexec(m_conn, sql.c_str()));
}

std::string ServerDb::newName(const char *prefix)
{
    return prefix + std::to_string(++m_names);
}

DBIResult ServerDb::addPassword(const char *password)
{
    if (PQstatus(m_conn) != CONNECTION_OK)
        return failConnection(DBIERR_DBOPEN);
    // The server checks the password and opens what it fits for this session only.
    return withinSavepoint([&] {
        return exchange([password](PGconn *c) {
            const char *values[] = {password};
            return PQsendQueryParams(c, "SELECT trainer.unlock($1)", 1, nullptr, values, nullptr, nullptr, 0);
        }, nullptr, DBIERR_QRYEXEC);
    });
}

DBIResult ServerDb::withinSavepoint(const std::function<DBIResult()> &step)
{
    // Outside a transaction the step is its own; inside the student's, a
    // failure of ours must not abort what the student has done.
    if (PQtransactionStatus(m_conn) != PQTRANS_INTRANS)
        return step();
    DBIResult r = command("SAVEPOINT sqlt_own_step");
    if (r != DBIERR_NONE)
        return r;
    r = step();
    quietly(r == DBIERR_NONE ? "RELEASE SAVEPOINT sqlt_own_step"
                             : "ROLLBACK TO SAVEPOINT sqlt_own_step; RELEASE SAVEPOINT sqlt_own_step");
    return r;
}

void ServerDb::setBusyCallback(DBIBusyCallback callback, void *context)
{
    m_busy = callback;
    m_busyContext = context;
}

DBIResult ServerDb::prepare(const char *sql, std::unique_ptr<DBIStmt> *out)
{
    ServerText text = toServerText(sql);
    if (text.empty)
        return engine::fail(DBIERR_QRYEMPTY);
    if (text.secondStatement >= 0)
        return engine::fail(DBIERR_MULTIPLESTMTS, {}, {engine::linePosition(sql, text.secondStatement)});
    if (text.firstWord == "COPY" && (namesWord(upperAscii(text.text), "STDIN") || namesWord(upperAscii(text.text), "STDOUT")))
        return engine::fail(DBIERR_QRYPREPARE, {}, {copyRefusal});

    // A connection found lost since the last statement (closing a result,
    // reading on) is made again.
    if (PQstatus(m_conn) != CONNECTION_OK || !m_sessionStarted) {
        const DBIResult r = reconnect(m_lossTold);
        if (r != DBIERR_NONE)
            return r;
    }
    const DBIResult r = prepareStatement(std::move(text), out);
    // One lost only now, before anything ran: the session was ended while
    // the program was idle, by a reset say.
    if (r != DBIERR_NONE && PQstatus(m_conn) != CONNECTION_OK)
        return reconnect(false);
    return r;
}

DBIResult ServerDb::reconnect(bool lossTold)
{
    if (m_lostWhy.empty()) {
        const std::vector<std::string> why = lines(PQerrorMessage(m_conn));
        m_lostWhy = why.empty() ? std::string() : why.front();
        // libpq writes the server's severity before its message ("FATAL:  ...").
        const size_t severity = m_lostWhy.find(":  ");
        if (severity != std::string::npos && severity < 24)
            m_lostWhy.erase(0, severity + 3);
    }
    PQreset(m_conn);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        m_sessionStarted = false;
        m_lossTold = false; // the next connection that works tells of the loss
        return failConnection(DBIERR_DBOPEN);
    }
    const std::string before = m_schema;
    const DBIResult r = startSession();
    if (r != DBIERR_NONE) {
        m_lossTold = false;
        return r;
    }
    m_lossTold = false;
    const std::string why = std::exchange(m_lostWhy, std::string());
    // A reset makes the student's schema anew; the student's work in it is gone.
    if (!before.empty() && m_schema != before)
        return engine::fail(DBIERR_QRYPREPARE, resetText, {reconnectedText});
    if (lossTold)
        return DBIERR_NONE;
    return engine::fail(DBIERR_QRYPREPARE, std::string(lostText) + (why.empty() ? "" : ": " + why),
                        {reconnectedText});
}

DBIResult ServerDb::prepareStatement(ServerText text, std::unique_ptr<DBIStmt> *out)
{
    const std::string name = newName("sqlt_s");
    DBIResult r = exchange([&](PGconn *c) { return PQsendPrepare(c, name.c_str(), text.text.c_str(), 0, nullptr); },
                           nullptr, DBIERR_QRYPREPARE, &text);
    if (r != DBIERR_NONE)
        return r;
    ResultPtr description;
    r = exchange([&](PGconn *c) { return PQsendDescribePrepared(c, name.c_str()); }, &description,
                 DBIERR_QRYPREPARE, &text);
    if (r != DBIERR_NONE)
        return r;
    auto stmt = std::make_unique<ServerStmt>(this, name, std::move(text), std::move(description));

    // Rights are checked when a plan starts: an EXPLAIN finds a locked table
    // now, before anything runs, as the password dialog needs.
    static const char *const planned[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "VALUES", "WITH", "TABLE", "MERGE"};
    if (std::find_if(std::begin(planned), std::end(planned),
                     [&](const char *w) { return stmt->text.firstWord == w; }) != std::end(planned)) {
        std::string explain = "EXPLAIN EXECUTE " + name;
        for (int i = 0; i < stmt->text.parameters; ++i)
            explain += i == 0 ? "(NULL" : ", NULL";
        if (stmt->text.parameters > 0)
            explain += ")";
        m_checkingPlan = true;
        r = withinSavepoint([&] {
            return exchange([&](PGconn *c) { return PQsendQueryParams(c, explain.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0); },
                            nullptr, DBIERR_QRYPREPARE);
        });
        m_checkingPlan = false;
        if (r != DBIERR_NONE)
            return r;
    }
    *out = std::move(stmt);
    return DBIERR_NONE;
}

} // namespace pgsql
