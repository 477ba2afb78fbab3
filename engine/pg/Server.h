// The engine over a PostgreSQL server, behind the engine's interface
// (Backend.h): chosen when the data folder holds server.conf.
#pragma once

#include "Backend.h"
#include "pg/ServerText.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace pgsql {

struct ResultClear {
    void operator()(PGresult *r) const;
};
using ResultPtr = std::unique_ptr<PGresult, ResultClear>;

class ServerStmt;
class ServerCursor;

// Whether folder holds server.conf, so that it runs on a server.
bool usesServer(const char *folder);

class ServerDb : public DBIDb {
public:
    ServerDb();
    ~ServerDb() override;
    ServerDb(const ServerDb &) = delete;
    ServerDb &operator=(const ServerDb &) = delete;

    // Connects as server.conf says and enters the login's own schema.
    DBIResult open(const std::string &folder);
    DBIResult addPassword(const char *password) override;
    void setBusyCallback(DBIBusyCallback callback, void *context) override;
    // The server keeps its results itself: nothing to cap here.
    void setSpoolLimit(int64_t) override {}
    DBIResult prepare(const char *sql, std::unique_ptr<DBIStmt> *out) override;
    // The tasks are the server's (pg/ServerAnswers.cpp).
    DBIResult tasks(std::vector<TaskState> *list) override;
    DBIResult checkAnswer(DBICur &student, int32_t number, DBIVerdict *verdict) override;

    // Sends one request (send returns libpq's 1 for sent) and waits for its
    // results, asking the busy callback and cancelling on the server when it
    // says stop. Gives the last result; an error result is turned into the
    // failure's code (with fallback as the code of a statement error).
    DBIResult exchange(const std::function<int(PGconn *)> &send, ResultPtr *last,
                       DBIResult fallback, const ServerText *text = nullptr, long textBase = 0)
    {
        return exchangeOn(m_conn, send, last, fallback, text, textBase);
    }
    // Plain command of ours, with no result wanted.
    DBIResult command(const std::string &sql);
    // Tidying after the fact (closing, rolling back): a failure is no news
    // and leaves the last error as it was.
    void quietly(const std::string &sql);
    PGconn *connection() const { return m_conn; }
    std::string newName(const char *prefix);

private:
    DBIResult startSession();
    // Connects again after the connection was lost. The student is told
    // (the statement not run) unless the loss was told already and the
    // teacher has not reset the student's tables meanwhile.
    DBIResult reconnect(bool lossTold);
    DBIResult prepareStatement(ServerText text, std::unique_ptr<DBIStmt> *out);
    // Runs a check or step of the program's own inside a savepoint when the
    // student has a transaction open, so that its failure leaves that as it was.
    DBIResult withinSavepoint(const std::function<DBIResult()> &step);
    // The same on another connection of this login's (conn).
    DBIResult exchangeOn(PGconn *conn, const std::function<int(PGconn *)> &send, ResultPtr *last,
                         DBIResult fallback, const ServerText *text = nullptr, long textBase = 0);
    // A new connection as server.conf says (null when out of memory).
    PGconn *connectAgain() const;
    DBIResult failConnection(DBIResult code, PGconn *conn = nullptr);
    // Ends a COPY the server started (status is libpq's), sending or reading no row.
    void endCopy(PGconn *conn, int status);
    DBIResult failResult(DBIResult fallback, const PGresult *result, const ServerText *text, long textBase);

    std::string m_conninfo;            // as server.conf holds it
    PGconn *m_conn = nullptr;
    // The tables that need a password, lower case, each with the locked
    // table whose password opens it (itself, or one it has a key with).
    std::vector<std::pair<std::string, std::string>> m_locked;
    bool m_checkingPlan = false;       // the plan check of prepare is running
    // The student's schema as the session found it: a reset makes it anew.
    std::string m_schema;
    bool m_lossTold = false;           // a failure has told of the lost connection
    std::string m_lostWhy;             // libpq's first word on the lost connection
    bool m_sessionStarted = false;     // the search path and locked tables are set
    DBIBusyCallback m_busy = nullptr;
    void *m_busyContext = nullptr;
    long m_names = 0;                  // for unique statement and cursor names
};

class ServerStmt : public DBIStmt {
public:
    ServerStmt(ServerDb *owner, std::string name, ServerText text, ResultPtr description);
    ~ServerStmt() override;
    ServerStmt(const ServerStmt &) = delete;
    ServerStmt &operator=(const ServerStmt &) = delete;

    DBIResult exec(std::unique_ptr<DBICur> *out) override;

    ServerDb *const owner;
    const std::string name;
    const ServerText text;
    const ResultPtr description; // the server's description of parameters and columns
};

class ServerCursor : public DBICur {
public:
    explicit ServerCursor(ServerStmt *owner);
    ~ServerCursor() override;
    ServerCursor(const ServerCursor &) = delete;
    ServerCursor &operator=(const ServerCursor &) = delete;

    // Opens the result: a scrollable cursor on the server where the statement
    // allows one, else the whole result at once (e.g. INSERT ... RETURNING).
    DBIResult start();
    DBIResult goTo(int64_t rec) override;
    DBIResult setToEnd() override;
    DBIResult field(uint16_t column, DBIValue *value) override;

    // Whether the result holds a transaction of the program's own, which
    // ends when the result is closed.
    bool ownsTransaction() const { return m_ownTransaction; }

    int64_t count() const override { return m_known; }
    bool atEnd() const override { return m_atEnd; }
    uint16_t fieldCount() const override { return static_cast<uint16_t>(m_fields.size()); }
    const FLDDesc &fieldDesc(uint16_t i) const override { return m_fields[i]; }

private:
    void describe();
    // Whether rec is held here, and where.
    bool holds(int64_t rec, const PGresult **result, int *row) const;
    // Records held from the first one on, without a gap.
    int64_t readRows() const;
    // Reads the block of records that holds rec from the server cursor.
    DBIResult fetchAround(int64_t rec);
    void keep(ResultPtr block, int64_t start);
    DBIResult declare();
    // Runs cursor commands; a failure ends the result at what was read.
    DBIResult move(const std::string &commands, ResultPtr *result);
    void finish();

    ServerStmt *const m_owner;
    std::string m_cursorName;    // empty when no server cursor is open
    bool m_ownTransaction = false;
    std::vector<std::string> m_names;
    std::vector<FLDDesc> m_fields;
    // What was read from the start on, block by block, for as long as it
    // fits its budget: a result cut short ends there and stays readable.
    std::vector<ResultPtr> m_read;
    size_t m_readBytes = 0;
    ResultPtr m_block;           // the last block read past those, or the whole result
    int64_t m_blockStart = 0;
    int64_t m_known = 0;         // records known to exist
    bool m_atEnd = false;
    int64_t m_current = -1;
    const PGresult *m_currentResult = nullptr;
    int m_currentRow = 0;
    std::string m_bytes;         // a decoded bytea value
};

} // namespace pgsql
