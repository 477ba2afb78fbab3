// The SQLite backend: a data folder's training.sqlite behind the engine's
// interface (Backend.h).
#pragma once

#include "AutoincNumbering.h"
#include "Backend.h"
#include "Spool.h"
#include "dbi.h"

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace engine {

struct SqliteCloser {
    void operator()(sqlite3 *db) const;
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt *stmt) const;
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// How long a connection waits on another program's passing lock.
constexpr int busyTimeoutMs = 5000;
// How long one sleep of that wait lasts: a stop is seen after the next one.
constexpr int lockRetryMs = 10;

class SqliteStmt;
class SqliteCursor;
class Progress;

class SqliteDb : public DBIDb {
public:
    SqliteDb();
    ~SqliteDb() override;
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    // Opens folder's training.sqlite; on failure the last error says why.
    DBIResult open(const char *folder);
    DBIResult addPassword(const char *password) override;
    void setBusyCallback(DBIBusyCallback callback, void *context) override;
    void setSpoolLimit(int64_t maxBytes) override;
    uint64_t spoolLimit() const { return m_spoolLimit; }
    DBIResult prepare(const char *sql, std::unique_ptr<DBIStmt> *stmt) override;
    DBIResult tasks(std::vector<TaskState> *list) override;
    DBIResult checkAnswer(DBICur &student, int32_t number, DBIVerdict *verdict) override;
    // That the working copy was made afresh, and where the one before is kept.
    void takeOpenNotice(DBIErrInfo *info) override;
    // Numbers the AUTOINC columns of the tables a statement has just created or altered.
    DBIResult numberAutoincColumns(const std::vector<TableName> &tables);

    // Starts the clock of a long operation for the busy callback.
    void beginOperation();
    // Asks the busy callback, at most every few milliseconds, whether to stop.
    bool shouldStop();
    // SQLite's progress handler: whether to stop in the middle of a step.
    bool stopStep();
    bool stopRequested() const { return m_stopRequested; }
    // Whether a failure of rc is a wait for a lock given up at a stop.
    bool stoppedWaiting(int rc) const;
    // Counts a row read; while rows keep coming a stop waits for the next one.
    void rowRead() { ++m_rowsRead; }

    sqlite3 *handle() const { return m_db.get(); }

private:
    // Whose statement is being prepared: a student's, a task's reference
    // (which reads the locked tables without their passwords) or the
    // engine's own (which reads the tasks).
    enum class Reader { Student, Reference, Engine };
    class ReadingAs;
    struct StoredTask {
        std::string text;
        std::string reference;
        bool ordered = false;
    };

    DBIResult readTask(int32_t number, StoredTask &task);
    DBIResult runReference(const StoredTask &task, tasks::ResultRows &rows);

    struct Lock {
        std::string name;    // as the password table spells it
        std::string hash;
        bool open = false;   // a password has verified
    };

    DBIResult readLocks();
    // SQLite's busy handler: whether to try for the lock again.
    static int waitForLock(void *self, int tries);
    static int authorize(void *self, int action, const char *a1, const char *a2,
                         const char *database, const char *trigger);
    int checkTable(const char *table);
    // Denied while any lock is closed: for what sees every table at once.
    int checkAnyLock();
    int checkPragma(const char *name, const char *value);
    // Denies for a reason no password changes, given to the student.
    int refuse(std::string why);
    // A closed lock whose table, indexes or triggers name table, or "".
    std::string lockMentioning(const std::string &table);
    DBIResult needPassword() const;

    SqlitePtr m_db;  // declared first: the statements go before it
    std::map<std::string, Lock> m_locks;   // by lower-case name
    std::set<std::string> m_triedPasswords; // digests, so a repeat costs nothing
    std::string m_lockedHit; // a locked table the last prepare reached
    bool m_deniedHit = false;
    std::string m_refusal;      // why the last prepare was refused
    std::string m_alteredTable; // the table of the last prepare's ALTER TABLE
    bool m_renames = false;     // ... which renames it or one of its columns
    std::vector<TableName> m_definedTables; // created or altered by the last prepare

    DBIBusyCallback m_busy = nullptr;
    void *m_busyContext = nullptr;
    std::chrono::steady_clock::time_point m_lastPoll;
    std::chrono::steady_clock::time_point m_lockWaitStart;
    bool m_stopRequested = false;
    uint64_t m_rowsRead = 0;
    uint64_t m_rowsAtStop = 0;

    uint64_t m_spoolLimit = Spool::defaultLimit;

    Reader m_reader = Reader::Student;
    std::unique_ptr<Progress> m_progress;
    std::string m_workingCopy; // the file opened, when it is the user's working copy
};

class SqliteStmt : public DBIStmt {
public:
    SqliteStmt(SqliteDb *owner, StatementPtr stmt);
    SqliteStmt(const SqliteStmt &) = delete;
    SqliteStmt &operator=(const SqliteStmt &) = delete;

    DBIResult exec(std::unique_ptr<DBICur> *cursor) override;

    SqliteDb *const owner;
    const StatementPtr stmt;
    std::vector<TableName> definedTables; // created or altered when it runs

private:
    const int32_t m_kind; // the effect's kind, from the statement's own word
};

class SqliteCursor : public DBICur {
public:
    explicit SqliteCursor(SqliteStmt *owner);
    // Ends the statement's read transaction.
    ~SqliteCursor() override;
    SqliteCursor(const SqliteCursor &) = delete;
    SqliteCursor &operator=(const SqliteCursor &) = delete;

    // Steps the first row and describes the fields.
    DBIResult start();
    DBIResult goTo(int64_t rec) override;
    DBIResult setToEnd() override { return readUpTo(INT64_MAX); }
    DBIResult field(uint16_t column, DBIValue *value) override;

    int64_t count() const override { return m_spool.count(); }
    bool atEnd() const override { return m_atEnd; }
    uint16_t fieldCount() const override { return static_cast<uint16_t>(m_fields.size()); }
    const FLDDesc &fieldDesc(uint16_t i) const override { return m_fields[i]; }

private:
    // Reads from SQLite until record rec is read or the result ends.
    DBIResult readUpTo(int64_t rec);
    DBIResult finish();
    DBIResult stepFailure(int rc);
    DBIResult spoolFailure(DBIResult r);
    bool writes() const;
    std::string incompleteNote() const;

    SqliteStmt *const m_owner;
    std::vector<std::string> m_names;
    std::vector<FLDDesc> m_fields;
    Spool m_spool;
    int64_t m_current = -1;
    bool m_atEnd = false;
};

} // namespace engine
