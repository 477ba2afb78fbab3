// The exported C interface: checks handles and arguments, turns exceptions
// into result codes and leaves the work to the backend behind each handle.
#include "Backend.h"
#include "ErrorInfo.h"
#include "Registry.h"

#include <sodium.h>
#include <sqlite3.h>

#include <atomic>
#include <new>

using namespace engine;

namespace {

std::atomic<bool> initialized{false};
Registry handles;

// Runs an operation of the interface: no exception may cross into C.
template <class F>
DBIResult run(F &&operation) noexcept
{
    try {
        if (!initialized)
            return fail(DBIERR_NOTINITIALIZED);
        return operation();
    } catch (const std::bad_alloc &) {
        return fail(DBIERR_NOMEMORY);
    } catch (const std::exception &e) {
        return fail(DBIERR_OSERROR, {}, {e.what()});
    } catch (...) {
        return fail(DBIERR_OSERROR);
    }
}

DBIResult invalidHandle() { return fail(DBIERR_INVALIDHNDL); }
DBIResult invalidParam(const char *what) { return fail(DBIERR_INVALIDPARAM, {}, {what}); }

// Runs an operation on handle h, which must be live.
template <class H, class F>
DBIResult runOn(H h, F &&operation) noexcept
{
    return run([&]() -> DBIResult {
        if (!handles.isLive(h))
            return invalidHandle();
        return operation(h);
    });
}

// Closes handle *h with what hangs on it and sets *h to null.
template <class H>
DBIResult closeHandle(H *h) noexcept
{
    return run([&]() -> DBIResult {
        if (!h || !handles.take(*h).found())
            return invalidHandle();
        *h = nullptr;
        return DBIERR_NONE;
    });
}

} // namespace

extern "C" {

DBI_EXPORT DBIResult DbiInitFn(uint16_t version, void *)
{
    if (version != DBIINTFVER)
        return fail(DBIERR_VERSIONMISMATCH);
    // Databases may be used on different threads at once.
    if (!sqlite3_threadsafe())
        return fail(DBIERR_OSERROR, {}, {"SQLite is built without thread support"});
    if (sodium_init() < 0)
        return fail(DBIERR_OSERROR, {}, {"libsodium could not start"});
    initialized = true;
    return DBIERR_NONE;
}

DBI_EXPORT DBIResult DbiExit(void)
{
    return run([] {
        handles.takeAll();
        initialized = false;
        return DBIResult(DBIERR_NONE);
    });
}

DBI_EXPORT DBIResult DbiOpenDatabase(const char *folder, hDBIDb *db)
{
    return run([&]() -> DBIResult {
        if (!db)
            return invalidParam("No handle to fill");
        *db = nullptr;
        if (!folder || !*folder)
            return invalidParam("No folder");
        std::unique_ptr<DBIDb> fresh;
        const DBIResult r = openDatabase(folder, &fresh);
        if (r != DBIERR_NONE)
            return r;
        *db = handles.add(std::move(fresh));
        return DBIERR_NONE;
    });
}

DBI_EXPORT DBIResult DbiGetOpenNotice(hDBIDb db, DBIErrInfo *info)
{
    return runOn(db, [&](DBIDb *db) -> DBIResult {
        if (!info)
            return invalidParam("No notice to fill");
        db->takeOpenNotice(info);
        return DBIERR_NONE;
    });
}

DBI_EXPORT DBIResult DbiCloseDatabase(hDBIDb *db)
{
    return closeHandle(db);
}

DBI_EXPORT DBIResult DbiSetBusyCallback(hDBIDb db, DBIBusyCallback callback, void *context)
{
    return runOn(db, [&](DBIDb *db) -> DBIResult {
        db->setBusyCallback(callback, context);
        return DBIERR_NONE;
    });
}

DBI_EXPORT DBIResult DbiSetSpoolLimit(hDBIDb db, int64_t maxBytes)
{
    return runOn(db, [&](DBIDb *db) -> DBIResult {
        db->setSpoolLimit(maxBytes);
        return DBIERR_NONE;
    });
}

DBI_EXPORT DBIResult DbiAddPassword(hDBIDb db, const char *password)
{
    return runOn(db, [&](DBIDb *db) -> DBIResult {
        if (!password)
            return invalidParam("No password");
        return db->addPassword(password);
    });
}

DBI_EXPORT DBIResult DbiQPrepare(hDBIDb db, const char *sql, hDBIStmt *stmt)
{
    return runOn(db, [&](DBIDb *db) -> DBIResult {
        if (!stmt || !sql)
            return invalidParam("No statement text or handle to fill");
        *stmt = nullptr;
        std::unique_ptr<DBIStmt> prepared;
        const DBIResult r = db->prepare(sql, &prepared);
        if (r != DBIERR_NONE)
            return r;
        *stmt = handles.add(db, std::move(prepared));
        return DBIERR_NONE;
    });
}

DBI_EXPORT DBIResult DbiQExec(hDBIStmt stmt, hDBICur *cursor)
{
    return runOn(stmt, [&](DBIStmt *stmt) -> DBIResult {
        if (!cursor)
            return invalidParam("No handle to fill");
        *cursor = nullptr;
        if (handles.hasCursor(stmt))
            return invalidParam("The statement's cursor is still open");
        std::unique_ptr<DBICur> result;
        const DBIResult r = stmt->exec(&result);
        if (r == DBIERR_NONE && result)
            *cursor = handles.add(stmt, std::move(result));
        return r;
    });
}

DBI_EXPORT DBIResult DbiGetStmtEffect(hDBIStmt stmt, DBIStmtEffect *effect)
{
    return runOn(stmt, [&](DBIStmt *stmt) -> DBIResult {
        if (!effect)
            return invalidParam("No effect to fill");
        *effect = stmt->effect;
        return DBIERR_NONE;
    });
}

DBI_EXPORT DBIResult DbiQFree(hDBIStmt *stmt)
{
    return closeHandle(stmt);
}

DBI_EXPORT DBIResult DbiGetFieldCount(hDBICur cursor, uint16_t *count)
{
    return runOn(cursor, [&](DBICur *cursor) -> DBIResult {
        if (!count)
            return invalidParam("No count to fill");
        *count = cursor->fieldCount();
        return DBIERR_NONE;
    });
}

DBI_EXPORT DBIResult DbiGetFieldDesc(hDBICur cursor, uint16_t field, FLDDesc *desc)
{
    return runOn(cursor, [&](DBICur *cursor) -> DBIResult {
        if (!desc || field >= cursor->fieldCount())
            return invalidParam("No such field");
        *desc = cursor->fieldDesc(field);
        return DBIERR_NONE;
    });
}

DBI_EXPORT DBIResult DbiGetRecord(hDBICur cursor, int64_t recNo)
{
    return runOn(cursor, [&](DBICur *cursor) -> DBIResult {
        return cursor->goTo(recNo);
    });
}

DBI_EXPORT DBIResult DbiSetToEnd(hDBICur cursor)
{
    return runOn(cursor, [&](DBICur *cursor) -> DBIResult {
        return cursor->setToEnd();
    });
}

DBI_EXPORT DBIResult DbiGetRecordCount(hDBICur cursor, int64_t *count, int32_t *atEnd)
{
    return runOn(cursor, [&](DBICur *cursor) -> DBIResult {
        if (!count || !atEnd)
            return invalidParam("No count to fill");
        *count = cursor->count();
        *atEnd = cursor->atEnd() ? 1 : 0;
        return DBIERR_NONE;
    });
}

DBI_EXPORT DBIResult DbiGetField(hDBICur cursor, uint16_t field, DBIValue *value)
{
    return runOn(cursor, [&](DBICur *cursor) -> DBIResult {
        if (!value)
            return invalidParam("No value to fill");
        return cursor->field(field, value);
    });
}

DBI_EXPORT DBIResult DbiCloseCursor(hDBICur *cursor)
{
    return closeHandle(cursor);
}

DBI_EXPORT DBIResult DbiGetTasks(hDBIDb db, int32_t *count)
{
    return runOn(db, [&](DBIDb *db) -> DBIResult {
        if (!count)
            return invalidParam("No count to fill");
        *count = 0;
        db->taskList.clear();
        const DBIResult r = db->tasks(&db->taskList);
        if (r != DBIERR_NONE) {
            db->taskList.clear();
            return r;
        }
        *count = static_cast<int32_t>(db->taskList.size());
        return DBIERR_NONE;
    });
}

DBI_EXPORT DBIResult DbiGetTask(hDBIDb db, int32_t index, DBITask *task)
{
    return runOn(db, [&](DBIDb *db) -> DBIResult {
        if (!task || index < 0 || static_cast<size_t>(index) >= db->taskList.size())
            return invalidParam("No such entry in the list of tasks");
        const TaskState &state = db->taskList[static_cast<size_t>(index)];
        task->number = state.number;
        task->text = state.text.c_str();
        task->solved = state.solved ? 1 : 0;
        task->tries = state.tries;
        return DBIERR_NONE;
    });
}

DBI_EXPORT DBIResult DbiCheckAnswer(hDBICur cursor, int32_t number, DBIVerdict *verdict)
{
    return runOn(cursor, [&](DBICur *cursor) -> DBIResult {
        if (!verdict)
            return invalidParam("No verdict to fill");
        DBIDb *db = handles.databaseOf(cursor);
        if (!db)
            return invalidHandle();
        return db->checkAnswer(*cursor, number, verdict);
    });
}

DBI_EXPORT DBIResult DbiGetErrorInfo(DBIResult code, DBIErrInfo *info)
{
    if (!info)
        return DBIERR_INVALIDPARAM;
    fillErrorInfo(code, info);
    return DBIERR_NONE;
}

} // extern "C"
