#include "ErrorInfo.h"
#include "Handles.h"
#include "Pragmas.h"
#include "Progress.h"
#include "ResultCompare.h"
#include "WorkingCopy.h"
#include "sql/SqlScanner.h"

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace engine {

namespace {

constexpr const char *passwordTable = "trainer_passwords";
// The tasks of a course: their reference statements are the answers.
constexpr const char *tasksTable = "trainer_tasks";
constexpr auto pollInterval = std::chrono::milliseconds(5);
// Room for any literal the query editor can hold (4 Mi characters of
// Windows-1251, at most 3 bytes each in UTF-8).
constexpr int maxValueBytes = 16 << 20;

// SQLite compares names without regard to ASCII case only; so do we.
std::string lowerAscii(const char *s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Whether sql names name, bare or quoted, without regard to ASCII case.
bool mentions(const char *sql, const std::string &name)
{
    const std::string word = lowerAscii(name.c_str());
    for (const sqlscan::Token &t : sqlscan::tokens(sql, sqlscan::Dialect::sqlite)) {
        // SQLite takes a string for a name where a name is due.
        const bool named = t.kind == sqlscan::Kind::word || t.kind == sqlscan::Kind::quotedName
                           || t.kind == sqlscan::Kind::string;
        if (named && lowerAscii(sqlscan::nameOf(sql, t).c_str()) == word)
            return true;
    }
    return false;
}

} // namespace

void SqliteCloser::operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
void StatementFinalizer::operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }

} // namespace engine

using namespace engine;

SqliteDb::SqliteDb() = default;

SqliteDb::~SqliteDb() = default;

DBIResult SqliteDb::open(const char *folder)
{
    std::string folderDatabase = folder;
    if (!folderDatabase.empty() && folderDatabase.back() != '/')
        folderDatabase += '/';
    folderDatabase += "training.sqlite";
    // SQLite may be built to read "file:" names as URIs; a plain path never is one.
    if (folderDatabase[0] != '/')
        folderDatabase = "./" + folderDatabase;
    m_progress = std::make_unique<Progress>(folderDatabase);

    // A data folder the user cannot write is used through the user's working copy.
    std::string path;
    const DBIResult chosen = writableDatabase(folderDatabase, path);
    if (chosen != DBIERR_NONE)
        return chosen;
    if (path != folderDatabase)
        m_workingCopy = path;

    sqlite3 *raw = nullptr;
    // A connection is used from one thread at a time: no mutex on every column read.
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    m_db.reset(raw);
    if (rc != SQLITE_OK)
        return failSqlite(DBIERR_DBOPEN, raw, rc, nullptr, 0, {"File: " + path});

    sqlite3 *db = m_db.get();
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // fts3_tokenizer(name, pointer) would take a raw address from the statement.
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    // VACUUM INTO attaches its target: no statement may reach another file.
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    // Making a value costs time in proportion to its size inside one call to
    // SQLite, where no stop is asked for: no value may grow past this.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, maxValueBytes);
    // SQLite's own timeout sleeps where no stop reaches it: a write stopped
    // there would still take the lock afterwards and commit.
    sqlite3_busy_handler(db, &SqliteDb::waitForLock, this);

    // Reading the schema shows at once whether the file is a database at all.
    const int check = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    if (check != SQLITE_OK)
        return failSqlite(DBIERR_DBOPEN, db, check, nullptr, 0, {"File: " + path});
    // Only a database the user can write gets here; the data folder's own one
    // is switched to WAL only then.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);

    const DBIResult locks = readLocks();
    if (locks != DBIERR_NONE)
        return locks;
    sqlite3_set_authorizer(db, &SqliteDb::authorize, this);
    return DBIERR_NONE;
}

void SqliteDb::takeOpenNotice(DBIErrInfo *info)
{
    if (m_workingCopy.empty())
        DBIDb::takeOpenNotice(info);
    else
        takeRenewalNotice(m_workingCopy, info);
}

DBIResult SqliteDb::readLocks()
{
    sqlite3 *db = m_db.get();
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(db,
        "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE",
        -1, &raw, nullptr);
    StatementPtr exists(raw);
    if (rc != SQLITE_OK)
        return failSqlite(DBIERR_DBOPEN, db, rc);
    sqlite3_bind_text(raw, 1, passwordTable, -1, SQLITE_STATIC);
    rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE)
        return DBIERR_NONE;
    if (rc != SQLITE_ROW)
        return failSqlite(DBIERR_DBOPEN, db, rc);

    // A lock list that cannot be read would leave its tables open: refuse.
    rc = sqlite3_prepare_v2(db, "SELECT table_name, password_hash FROM trainer_passwords",
                            -1, &raw, nullptr);
    StatementPtr list(raw);
    if (rc != SQLITE_OK)
        return failSqlite(DBIERR_DBOPEN, db, rc);
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(raw, 0));
        const auto *hash = reinterpret_cast<const char *>(sqlite3_column_text(raw, 1));
        if (!name || !hash)
            continue;
        Lock &lock = m_locks[lowerAscii(name)];
        lock.name = name;
        lock.hash = hash;
    }
    if (rc != SQLITE_DONE)
        return failSqlite(DBIERR_DBOPEN, db, rc);
    return DBIERR_NONE;
}

int SqliteDb::checkTable(const char *table)
{
    if (!table)
        return SQLITE_OK;
    if (sqlite3_stricmp(table, passwordTable) == 0 || sqlite3_stricmp(table, tasksTable) == 0) {
        m_deniedHit = true;
        return SQLITE_DENY;
    }
    if (m_locks.empty() || m_reader == Reader::Reference)
        return SQLITE_OK;
    const auto it = m_locks.find(lowerAscii(table));
    if (it == m_locks.end() || it->second.open)
        return SQLITE_OK;
    if (m_lockedHit.empty())
        m_lockedHit = it->second.name;
    return SQLITE_DENY;
}

int SqliteDb::checkAnyLock()
{
    for (const auto &entry : m_locks)
        if (!entry.second.open)
            return checkTable(entry.second.name.c_str());
    return SQLITE_OK;
}

int SqliteDb::refuse(std::string why)
{
    m_deniedHit = true;
    if (m_refusal.empty())
        m_refusal = std::move(why);
    return SQLITE_DENY;
}

// Settings that hold for the connection would break, for every later
// statement, what the engine promises: a passing lock never fails, no file
// outside the data folder, bounded memory. Only what reads is allowed.
int SqliteDb::checkPragma(const char *name, const char *value)
{
    const std::string pragma = std::string("PRAGMA ") + (name ? name : "");
    switch (pragmaUse(name)) {
    case PragmaUse::Inspects:
        // Without a table, foreign_key_check looks into every table.
        if (!value && sqlite3_stricmp(name, "foreign_key_check") == 0)
            return checkAnyLock();
        return checkTable(value);
    case PragmaUse::Reads:
        return value ? refuse(pragma + " can only be read: a new value would hold for every later statement")
                     : SQLITE_OK;
    case PragmaUse::ForeignKeys:
        // With the checks off, changed keys would show which rows of a locked table refer to which.
        return !value || switchesOn(value) ? SQLITE_OK : checkAnyLock();
    case PragmaUse::Refused:
        break;
    }
    return refuse(pragma + " is not allowed");
}

std::string SqliteDb::lockMentioning(const std::string &table)
{
    sqlite3_stmt *raw = nullptr;
    const int rc = sqlite3_prepare_v2(m_db.get(),
        "SELECT sql FROM sqlite_schema WHERE tbl_name = ?1 COLLATE NOCASE AND sql IS NOT NULL", -1, &raw, nullptr);
    StatementPtr definitions(raw);
    for (const auto &entry : m_locks) {
        const Lock &lock = entry.second;
        if (lock.open)
            continue;
        // What cannot be read counts as mentioned.
        if (rc != SQLITE_OK)
            return lock.name;
        sqlite3_reset(raw);
        sqlite3_bind_text(raw, 1, lock.name.c_str(), -1, SQLITE_TRANSIENT);
        int step;
        while ((step = sqlite3_step(raw)) == SQLITE_ROW)
            if (mentions(reinterpret_cast<const char *>(sqlite3_column_text(raw, 0)), table))
                return lock.name;
        if (step != SQLITE_DONE)
            return lock.name;
    }
    return {};
}

DBIResult SqliteDb::needPassword() const
{
    // SQLite's own entry for a denied prepare, so every way reads alike.
    return fail(DBIERR_NEEDPASSWORD, {}, {"not authorized", "Table: " + m_lockedHit});
}

int SqliteDb::authorize(void *selfPtr, int action, const char *a1, const char *a2, const char *database, const char *)
{
    auto *self = static_cast<SqliteDb *>(selfPtr);
    if (self->m_reader == Reader::Engine)
        return SQLITE_OK;
    engine::noteDefinedTable(action, a1, a2, database, self->m_definedTables);
    switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
        self->m_deniedHit = true;
        return SQLITE_DENY;
    case SQLITE_READ:
        // These see every table at once, locked or not.
        if (readsPages(a1) || (a1 && sqlite3_stricmp(a1, "pragma_foreign_key_check") == 0))
            return self->checkAnyLock();
        return self->checkTable(a1);
    case SQLITE_CREATE_VTABLE:
        // One in the database would outlast the run and every lock.
        if (readsPages(a2))
            return self->refuse(std::string("A virtual table using ") + a2 + " is not allowed");
        return self->checkTable(a1);
    case SQLITE_ALTER_TABLE:
        self->m_alteredTable = a2 ? a2 : "";
        return self->checkTable(a2);
    case SQLITE_FUNCTION:
        // How SQLite rewrites every definition that names the table or column.
        if (a2 && (sqlite3_stricmp(a2, "sqlite_rename_table") == 0 || sqlite3_stricmp(a2, "sqlite_rename_column") == 0))
            self->m_renames = true;
        return SQLITE_OK;
    // actions whose first argument is a table
    case SQLITE_UPDATE:
    case SQLITE_INSERT:
    case SQLITE_DELETE:
    case SQLITE_ANALYZE:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_VTABLE:
        return self->checkTable(a1);
    // actions whose second argument is a table
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_TEMP_TRIGGER:
        return self->checkTable(a2);
    case SQLITE_PRAGMA:
        return self->checkPragma(a1, a2);
    default:
        return SQLITE_OK;
    }
}

DBIResult SqliteDb::addPassword(const char *password)
{
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(password),
                       std::strlen(password), nullptr, 0);
    if (!m_triedPasswords.insert(std::string(reinterpret_cast<char *>(digest), sizeof digest)).second)
        return DBIERR_NONE;
    // Verifying is slow by design: each password is tried once against each lock.
    for (auto &entry : m_locks) {
        Lock &lock = entry.second;
        if (!lock.open && crypto_pwhash_str_verify(lock.hash.c_str(), password, std::strlen(password)) == 0)
            lock.open = true;
    }
    return DBIERR_NONE;
}

DBIResult SqliteDb::prepare(const char *sql, std::unique_ptr<DBIStmt> *out)
{
    sqlite3 *db = m_db.get();
    // Reading a changed schema runs SQLite's machine too: a fresh start for the callback.
    beginOperation();
    const char *p = sql;
    sqlite3_stmt *raw = nullptr;
    const char *tail = p;
    while (*p) {
        m_lockedHit.clear();
        m_deniedHit = false;
        m_refusal.clear();
        m_alteredTable.clear();
        m_renames = false;
        m_definedTables.clear();
        const int rc = sqlite3_prepare_v2(db, p, -1, &raw, &tail);
        if (rc != SQLITE_OK) {
            // A password cannot help a statement that also does what is never allowed.
            if (rc == SQLITE_AUTH && !m_deniedHit && !m_lockedHit.empty())
                return needPassword();
            if (rc == SQLITE_AUTH)
                return failSqlite(DBIERR_NOTAUTHORIZED, db, rc, p, p - sql, {m_refusal});
            if (rc == SQLITE_NOMEM)
                return failSqlite(DBIERR_NOMEMORY, db, rc);
            if (rc == SQLITE_INTERRUPT || stoppedWaiting(rc))
                return failSqlite(DBIERR_INTERRUPTED, db, SQLITE_INTERRUPT);
            return failSqlite(DBIERR_QRYPREPARE, db, rc, p, p - sql);
        }
        if (raw || tail == p)
            break;
        p = tail;
    }
    if (!raw)
        return fail(DBIERR_QRYEMPTY);
    StatementPtr stmt(raw);
    // A rename rewrites the stored definitions that name what it renames.
    if (m_renames) {
        m_lockedHit = lockMentioning(m_alteredTable);
        if (!m_lockedHit.empty())
            return needPassword();
    }

    // Whatever follows must hold no statement; faulty text counts as one.
    for (const char *rest = tail; *rest;) {
        sqlite3_stmt *extra = nullptr;
        const char *next = rest;
        const int rc = sqlite3_prepare_v2(db, rest, -1, &extra, &next);
        sqlite3_finalize(extra);
        if (rc != SQLITE_OK || extra) {
            const size_t second = sqlscan::statementStart(sql, tail - sql, sqlscan::Dialect::sqlite, true);
            return fail(DBIERR_MULTIPLESTMTS, {}, {linePosition(sql, static_cast<long>(second))});
        }
        if (next == rest)
            break;
        rest = next;
    }

    auto prepared = std::make_unique<SqliteStmt>(this, std::move(stmt));
    prepared->definedTables = std::move(m_definedTables);
    *out = std::move(prepared);
    return DBIERR_NONE;
}

DBIResult SqliteDb::numberAutoincColumns(const std::vector<TableName> &tables)
{
    for (const TableName &name : tables) {
        std::string error;
        const int rc = engine::numberAutoincColumns(m_db.get(), name.schema.c_str(), name.table.c_str(), error);
        if (rc != SQLITE_OK)
            return fail(DBIERR_QRYEXEC, {}, {error, "Table: " + name.table});
    }
    return DBIERR_NONE;
}

void SqliteDb::setBusyCallback(DBIBusyCallback callback, void *context)
{
    m_busy = callback;
    m_busyContext = context;
    // Without a callback there is nothing to ask: no handler, no cost.
    if (callback)
        sqlite3_progress_handler(m_db.get(), 1000, [](void *self) { return static_cast<SqliteDb *>(self)->stopStep() ? 1 : 0; }, this);
    else
        sqlite3_progress_handler(m_db.get(), 0, nullptr, nullptr);
}

void SqliteDb::setSpoolLimit(int64_t maxBytes)
{
    m_spoolLimit = maxBytes <= 0 ? Spool::defaultLimit
                                 : std::min(static_cast<uint64_t>(maxBytes), Spool::defaultLimit);
}

void SqliteDb::beginOperation()
{
    m_lastPoll = std::chrono::steady_clock::now();
    m_stopRequested = false;
    m_rowsAtStop = m_rowsRead;
}

// A step stopped inside SQLite cannot go on, so while rows are coming a stop
// waits one more turn for the row in hand and the reader stops after it.
bool SqliteDb::stopStep()
{
    if (!shouldStop())
        return false;
    if (m_rowsRead != m_rowsAtStop) {
        m_rowsAtStop = m_rowsRead;
        return false;
    }
    return true;
}

bool SqliteDb::shouldStop()
{
    if (m_stopRequested)
        return true;
    if (!m_busy)
        return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastPoll < pollInterval)
        return false;
    m_lastPoll = now;
    m_stopRequested = m_busy(m_busyContext) != 0;
    return m_stopRequested;
}

// Holds a reader for a scope: SQLite may prepare a statement again while it
// runs (after a change of the schema), and asks the authorizer again then.
class SqliteDb::ReadingAs {
public:
    ReadingAs(SqliteDb &db, Reader reader) : m_db(db), m_old(db.m_reader) { db.m_reader = reader; }
    ~ReadingAs() { m_db.m_reader = m_old; }
    ReadingAs(const ReadingAs &) = delete;
    ReadingAs &operator=(const ReadingAs &) = delete;

private:
    SqliteDb &m_db;
    Reader m_old;
};

namespace {

std::string columnText(sqlite3_stmt *stmt, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return text ? std::string(text, size_t(sqlite3_column_bytes(stmt, column))) : std::string();
}

} // namespace

DBIResult SqliteDb::tasks(std::vector<TaskState> *list)
{
    list->clear();
    sqlite3 *db = m_db.get();
    const ReadingAs engine(*this, Reader::Engine);
    const auto unreadable = [db](int rc) {
        return failSqlite(DBIERR_TASKS, db, rc, nullptr, 0, {std::string("Table: ") + tasksTable});
    };
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE", -1,
                                &raw, nullptr);
    const StatementPtr exists(raw);
    if (rc != SQLITE_OK)
        return unreadable(rc);
    sqlite3_bind_text(raw, 1, tasksTable, -1, SQLITE_STATIC);
    rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE)
        return DBIERR_NONE;
    if (rc != SQLITE_ROW)
        return unreadable(rc);

    rc = sqlite3_prepare_v2(db, "SELECT number, text, reference FROM trainer_tasks ORDER BY number", -1, &raw, nullptr);
    const StatementPtr rows(raw);
    if (rc != SQLITE_OK)
        return unreadable(rc);
    std::vector<TaskState> read;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        TaskState task;
        task.number = sqlite3_column_int(raw, 0);
        task.text = columnText(raw, 1);
        Progress::State state;
        const DBIResult r = m_progress->state(task.number, columnText(raw, 2), state);
        if (r != DBIERR_NONE)
            return r;
        task.solved = state.solved;
        task.tries = state.tries;
        read.push_back(std::move(task));
    }
    if (rc != SQLITE_DONE)
        return unreadable(rc);
    *list = std::move(read);
    return DBIERR_NONE;
}

DBIResult SqliteDb::readTask(int32_t number, StoredTask &task)
{
    sqlite3 *db = m_db.get();
    const ReadingAs engine(*this, Reader::Engine);
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT text, reference, ordered FROM trainer_tasks WHERE number = ?1", -1, &raw,
                                nullptr);
    StatementPtr row(raw);
    if (rc != SQLITE_OK) {
        // A database without tasks has no task of any number.
        const bool noTable = std::strstr(sqlite3_errmsg(db), "no such table") != nullptr;
        return noTable ? fail(DBIERR_NOSUCHTASK, {}, {"Task: " + std::to_string(number)})
                       : failSqlite(DBIERR_TASKS, db, rc, nullptr, 0, {std::string("Table: ") + tasksTable});
    }
    sqlite3_bind_int(raw, 1, number);
    rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE)
        return fail(DBIERR_NOSUCHTASK, {}, {"Task: " + std::to_string(number)});
    if (rc != SQLITE_ROW)
        return failSqlite(DBIERR_TASKS, db, rc, nullptr, 0, {std::string("Table: ") + tasksTable});
    task.text = columnText(raw, 0);
    task.reference = columnText(raw, 1);
    task.ordered = sqlite3_column_int(raw, 2) != 0;
    return DBIERR_NONE;
}

DBIResult SqliteDb::runReference(const StoredTask &task, tasks::ResultRows &rows)
{
    // The student is never shown the reference, nor what SQLite says of it.
    const auto failed = [](DBIResult r) {
        if (r == DBIERR_INTERRUPTED || r == DBIERR_NOMEMORY)
            return r;
        return fail(DBIERR_TASKS, {}, {"The task's answer cannot be worked out on the database as it is now:"
                                       " a table it reads may have been changed"});
    };
    const ReadingAs reference(*this, Reader::Reference);
    std::unique_ptr<DBIStmt> stmt;
    DBIResult r = prepare(task.reference.c_str(), &stmt);
    if (r != DBIERR_NONE)
        return failed(r);
    if (!sqlite3_stmt_readonly(static_cast<SqliteStmt &>(*stmt).stmt.get()))
        return failed(DBIERR_QRYEXEC);
    std::unique_ptr<DBICur> cursor;
    r = stmt->exec(&cursor);
    if (r == DBIERR_NONE && !cursor)
        r = DBIERR_QRYEXEC;
    if (r != DBIERR_NONE)
        return failed(r);
    rows = tasks::ResultRows(cursor->fieldCount());
    r = readResult(*cursor, rows);
    return r == DBIERR_NONE ? r : failed(r);
}

DBIResult SqliteDb::checkAnswer(DBICur &student, int32_t number, DBIVerdict *verdict)
{
    StoredTask task;
    DBIResult r = readTask(number, task);
    if (r != DBIERR_NONE)
        return r;
    tasks::ResultRows mine(student.fieldCount());
    if ((r = readResult(student, mine)) != DBIERR_NONE)
        return r;
    tasks::ResultRows theirs(0);
    if ((r = runReference(task, theirs)) != DBIERR_NONE)
        return r;
    const tasks::Verdict v = tasks::compareResults(mine, theirs, task.ordered);
    const bool right = v.outcome == tasks::Verdict::Outcome::Right;
    Progress::State state;
    if ((r = m_progress->record(number, task.reference, right, state)) != DBIERR_NONE)
        return r;
    fillVerdict(v.text(), right, state.solved, state.tries, verdict);
    return DBIERR_NONE;
}

bool SqliteDb::stoppedWaiting(int rc) const
{
    return (rc & 0xFF) == SQLITE_BUSY && m_stopRequested;
}

int SqliteDb::waitForLock(void *selfPtr, int tries)
{
    auto *self = static_cast<SqliteDb *>(selfPtr);
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0)
        self->m_lockWaitStart = now;
    const auto left = std::chrono::milliseconds(busyTimeoutMs) - (now - self->m_lockWaitStart);
    if (left <= std::chrono::milliseconds(0) || self->shouldStop())
        return 0;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(lockRetryMs)));
    // A stop asked meanwhile wins over a lock let go meanwhile.
    return self->shouldStop() ? 0 : 1;
}
