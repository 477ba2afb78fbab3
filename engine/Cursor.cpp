#include "ErrorInfo.h"
#include "FieldKinds.h"
#include "Handles.h"
#include "sql/SqlScanner.h"

#include <sqlite3.h>

namespace engine {

namespace {

// Rows read between two questions to the busy callback.
constexpr int rowsPerPoll = 1000;

DBIResult codeOfStepFailure(int rc, bool stopRequested)
{
    switch (rc & 0xFF) {
    case SQLITE_INTERRUPT: return DBIERR_INTERRUPTED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return DBIERR_LOCKED;
    case SQLITE_NOMEM: return DBIERR_NOMEMORY;
    case SQLITE_AUTH: return DBIERR_NOTAUTHORIZED; // VACUUM INTO attaches only when it runs
    default: return stopRequested ? DBIERR_INTERRUPTED : DBIERR_QRYEXEC;
    }
}

DBIResult failStep(SqliteDb *db, int rc, std::vector<std::string> note = {})
{
    // A wait for another program's lock, given up at a stop, is a stop; the
    // entry still says what it waited for.
    if (db->stoppedWaiting(rc))
        return failSqlite(DBIERR_INTERRUPTED, db->handle(), SQLITE_INTERRUPT, nullptr, 0, std::move(note));
    return failSqlite(codeOfStepFailure(rc, db->stopRequested()), db->handle(), rc, nullptr, 0, std::move(note));
}

// Stopped between two rows: the same report as when SQLite stops mid-row.
DBIResult interrupted() { return fail(DBIERR_INTERRUPTED, sqlite3_errstr(SQLITE_INTERRUPT)); }

} // namespace

} // namespace engine

using namespace engine;

namespace {

// What a statement's run without a cursor does, by the word it begins with.
int32_t effectKind(sqlite3_stmt *stmt)
{
    const std::string verb = sqlscan::leadingVerb(sqlite3_sql(stmt), sqlscan::Dialect::sqlite);
    if (verb == "INSERT" || verb == "REPLACE")
        return dbiEFFINSERT;
    if (verb == "UPDATE")
        return dbiEFFUPDATE;
    if (verb == "DELETE")
        return dbiEFFDELETE;
    return dbiEFFOTHER;
}

} // namespace

SqliteStmt::SqliteStmt(SqliteDb *owner_, StatementPtr stmt_)
    : owner(owner_), stmt(std::move(stmt_)), m_kind(effectKind(stmt.get())) {}

DBIResult SqliteStmt::exec(std::unique_ptr<DBICur> *out)
{
    sqlite3_stmt *s = stmt.get();
    // SQLite would bind NULL and say nothing: a DELETE would silently delete nothing.
    if (const int parameters = sqlite3_bind_parameter_count(s)) {
        // '?' has no name; '?5' leaves unnamed gaps before it.
        const char *name = nullptr;
        for (int i = 1; i <= parameters && !name; ++i)
            name = sqlite3_bind_parameter_name(s, i);
        return fail(DBIERR_NOPARAMVALUE, std::string("No value for parameter '") + (name ? name : "?") + "'");
    }
    sqlite3_reset(s);
    owner->beginOperation();
    effect = {dbiEFFNONE, -1};

    if (sqlite3_column_count(s) == 0) {
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            const DBIResult r = failStep(owner, rc);
            sqlite3_reset(s);
            return r;
        }
        sqlite3_reset(s);
        // Counted by SQLite for the last INSERT, UPDATE or DELETE only, so
        // read before the numbering runs statements of its own.
        const int64_t changed = m_kind == dbiEFFOTHER ? -1 : sqlite3_changes64(owner->handle());
        const DBIResult r = owner->numberAutoincColumns(definedTables);
        if (r == DBIERR_NONE)
            effect = {m_kind, changed};
        return r;
    }

    auto fresh = std::make_unique<SqliteCursor>(this);
    const DBIResult r = fresh->start();
    if (r != DBIERR_NONE) {
        sqlite3_reset(s);
        return r;
    }
    *out = std::move(fresh);
    return DBIERR_NONE;
}

SqliteCursor::SqliteCursor(SqliteStmt *owner)
    : m_owner(owner), m_spool(sqlite3_column_count(owner->stmt.get()), owner->owner->spoolLimit()) {}

SqliteCursor::~SqliteCursor() { sqlite3_reset(m_owner->stmt.get()); }

DBIResult SqliteCursor::start()
{
    sqlite3_stmt *s = m_owner->stmt.get();
    const int columns = sqlite3_column_count(s);
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return stepFailure(rc);

    for (int i = 0; i < columns; ++i) {
        const char *name = sqlite3_column_name(s, i);
        m_names.emplace_back(name ? name : "");
        FLDDesc desc = kindOfDeclaredType(sqlite3_column_decltype(s, i));
        if (desc.fldType == fldUNKNOWN)
            desc = kindOfValue(rc == SQLITE_ROW ? sqlite3_column_type(s, i) : SQLITE_NULL);
        m_fields.push_back(desc);
    }
    for (size_t i = 0; i < m_fields.size(); ++i)
        m_fields[i].name = m_names[i].c_str();

    if (rc == SQLITE_DONE)
        return finish();
    const DBIResult r = m_spool.append(s);
    if (r != DBIERR_NONE)
        return spoolFailure(r);
    // A statement that writes (… RETURNING) would hold its write lock for as
    // long as the result is open: it runs to its end now and commits.
    if (writes())
        return readUpTo(INT64_MAX);
    return DBIERR_NONE;
}

DBIResult SqliteCursor::finish()
{
    m_atEnd = true;
    m_spool.finish();
    // Ends the transaction: the result is all on the spool now.
    sqlite3_reset(m_owner->stmt.get());
    return DBIERR_NONE;
}

bool SqliteCursor::writes() const { return !sqlite3_stmt_readonly(m_owner->stmt.get()); }

std::string SqliteCursor::incompleteNote() const
{
    return incompleteResult(m_spool.count());
}

// The statement cannot go on, and running it again could give other rows:
// the result ends at what was read. A write is undone by SQLite and gives
// no result at all.
DBIResult SqliteCursor::stepFailure(int rc)
{
    SqliteDb *db = m_owner->owner;
    std::vector<std::string> note;
    if (m_spool.count() > 0 && !writes())
        note.push_back(incompleteNote());
    const DBIResult r = failStep(db, rc, std::move(note));
    finish();
    return r;
}

// The spool took no more records: the result ends at what it holds. A write
// has been carried out by then, and ending it commits.
DBIResult SqliteCursor::spoolFailure(DBIResult r)
{
    addEntry(writes() ? "The statement has taken effect, but the rows it returned could not all be kept"
                      : incompleteNote());
    finish();
    return r;
}

DBIResult SqliteCursor::readUpTo(int64_t rec)
{
    if (m_atEnd || rec < m_spool.count())
        return DBIERR_NONE;
    sqlite3_stmt *s = m_owner->stmt.get();
    SqliteDb *db = m_owner->owner;
    db->beginOperation();
    // Stopped between rows, a read stays where it is and a later read goes on
    // from there; a write must not be left half returned, which would commit
    // it: SQLite's own stop undoes it.
    const bool mayPause = !writes();
    int sincePoll = 0;
    while (m_spool.count() <= rec) {
        if (mayPause) {
            if (++sincePoll == rowsPerPoll) {
                sincePoll = 0;
                db->shouldStop();
            }
            if (db->stopRequested())
                return interrupted();
            db->rowRead();
        }
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE)
            return finish();
        if (rc != SQLITE_ROW)
            return stepFailure(rc);
        const DBIResult r = m_spool.append(s);
        if (r != DBIERR_NONE)
            return spoolFailure(r);
    }
    return DBIERR_NONE;
}

DBIResult SqliteCursor::goTo(int64_t rec)
{
    if (rec < 0)
        return fail(DBIERR_BOF);
    const DBIResult r = readUpTo(rec);
    if (r != DBIERR_NONE)
        return r;
    if (rec >= m_spool.count())
        return fail(DBIERR_EOF);
    const DBIResult s = m_spool.select(rec);
    if (s != DBIERR_NONE) {
        m_current = -1; // the spool could not be read back: no record is current
        return s;
    }
    m_current = rec;
    return DBIERR_NONE;
}

DBIResult SqliteCursor::field(uint16_t column, DBIValue *value)
{
    if (column >= m_fields.size())
        return fail(DBIERR_INVALIDPARAM, {}, {"No such field"});
    if (m_current < 0)
        return fail(DBIERR_BOF);
    *value = m_spool.field(column);
    return DBIERR_NONE;
}
