// The exported C interface: checks handles and arguments, turns exceptions
// into result codes and leaves the work to the handle classes.
#include "ErrorInfo.h"
#include "Handles.h"
#include "pg/Server.h"

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <type_traits>

using namespace engine;

namespace {

std::atomic<bool> initialized{false};
// The open databases, which the handles point to. Databases are used on
// several threads at once: the list is guarded, the work on a database is not
// (each is used from one thread at a time), and no database is opened or
// closed while the lock is held.
std::mutex databasesMutex;
std::vector<std::unique_ptr<DBIDb>> databases;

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

// Runs an operation on handle h, which must be live: operation is given the
// object of whichever backend h belongs to.
template <class H, class F>
DBIResult runOn(H h, F &&operation) noexcept
{
    return run([&]() -> DBIResult {
        if (auto *server = pgsql::live(h))
            return operation(server);
        if (!isLive(h))
            return invalidHandle();
        return operation(h);
    });
}

} // namespace

bool engine::isLive(const DBIDb *p)
{
    std::lock_guard<std::mutex> lock(databasesMutex);
    return p && std::any_of(databases.begin(), databases.end(),
                            [p](const auto &d) { return d.get() == p; });
}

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
        std::vector<std::unique_ptr<DBIDb>> open;
        {
            std::lock_guard<std::mutex> lock(databasesMutex);
            open.swap(databases);
        }
        open.clear();
        pgsql::closeAll();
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
        if (pgsql::usesServer(folder))
            return pgsql::openServer(folder, db);
        auto fresh = std::make_unique<DBIDb>();
        const DBIResult r = fresh->open(folder);
        if (r != DBIERR_NONE)
            return r;
        std::lock_guard<std::mutex> lock(databasesMutex);
        databases.push_back(std::move(fresh));
        *db = databases.back().get();
        return DBIERR_NONE;
    });
}

DBI_EXPORT DBIResult DbiCloseDatabase(hDBIDb *db)
{
    return run([&]() -> DBIResult {
        if (db && pgsql::live(*db)) {
            pgsql::closeServer(*db);
            *db = nullptr;
            return DBIERR_NONE;
        }
        if (!db)
            return invalidHandle();
        std::unique_ptr<DBIDb> closing;
        {
            std::lock_guard<std::mutex> lock(databasesMutex);
            const auto it = std::find_if(databases.begin(), databases.end(),
                                         [db](const auto &d) { return d.get() == *db; });
            if (it == databases.end())
                return invalidHandle();
            closing = std::move(*it);
            databases.erase(it);
        }
        closing.reset();
        *db = nullptr;
        return DBIERR_NONE;
    });
}

DBI_EXPORT DBIResult DbiSetBusyCallback(hDBIDb db, DBIBusyCallback callback, void *context)
{
    return runOn(db, [&](auto *db) -> DBIResult {
        db->setBusyCallback(callback, context);
        return DBIERR_NONE;
    });
}

DBI_EXPORT DBIResult DbiSetSpoolLimit(hDBIDb db, int64_t maxBytes)
{
    return runOn(db, [&](auto *db) -> DBIResult {
        // A server keeps its results itself: nothing to cap here.
        if constexpr (std::is_same_v<std::decay_t<decltype(*db)>, DBIDb>)
            db->setSpoolLimit(maxBytes);
        return DBIERR_NONE;
    });
}

DBI_EXPORT DBIResult DbiAddPassword(hDBIDb db, const char *password)
{
    return runOn(db, [&](auto *db) -> DBIResult {
        if (!password)
            return invalidParam("No password");
        return db->addPassword(password);
    });
}

DBI_EXPORT DBIResult DbiQPrepare(hDBIDb db, const char *sql, hDBIStmt *stmt)
{
    return runOn(db, [&](auto *db) -> DBIResult {
        if (!stmt || !sql)
            return invalidParam("No statement text or handle to fill");
        *stmt = nullptr;
        return db->prepare(sql, stmt);
    });
}

DBI_EXPORT DBIResult DbiQExec(hDBIStmt stmt, hDBICur *cursor)
{
    return runOn(stmt, [&](auto *stmt) -> DBIResult {
        if (!cursor)
            return invalidParam("No handle to fill");
        *cursor = nullptr;
        return stmt->exec(cursor);
    });
}

DBI_EXPORT DBIResult DbiQFree(hDBIStmt *stmt)
{
    return run([&]() -> DBIResult {
        if (stmt && pgsql::live(*stmt)) {
            pgsql::live(*stmt)->owner->closeStatement(pgsql::live(*stmt));
            *stmt = nullptr;
            return DBIERR_NONE;
        }
        if (!stmt || !isLive(*stmt))
            return invalidHandle();
        (*stmt)->owner->closeStatement(*stmt);
        *stmt = nullptr;
        return DBIERR_NONE;
    });
}

DBI_EXPORT DBIResult DbiGetFieldCount(hDBICur cursor, uint16_t *count)
{
    return runOn(cursor, [&](auto *cursor) -> DBIResult {
        if (!count)
            return invalidParam("No count to fill");
        *count = cursor->fieldCount();
        return DBIERR_NONE;
    });
}

DBI_EXPORT DBIResult DbiGetFieldDesc(hDBICur cursor, uint16_t field, FLDDesc *desc)
{
    return runOn(cursor, [&](auto *cursor) -> DBIResult {
        if (!desc || field >= cursor->fieldCount())
            return invalidParam("No such field");
        *desc = cursor->fieldDesc(field);
        return DBIERR_NONE;
    });
}

DBI_EXPORT DBIResult DbiGetRecord(hDBICur cursor, int64_t recNo)
{
    return runOn(cursor, [&](auto *cursor) -> DBIResult {
        return cursor->goTo(recNo);
    });
}

DBI_EXPORT DBIResult DbiSetToEnd(hDBICur cursor)
{
    return runOn(cursor, [&](auto *cursor) -> DBIResult {
        return cursor->setToEnd();
    });
}

DBI_EXPORT DBIResult DbiGetRecordCount(hDBICur cursor, int64_t *count, int32_t *atEnd)
{
    return runOn(cursor, [&](auto *cursor) -> DBIResult {
        if (!count || !atEnd)
            return invalidParam("No count to fill");
        *count = cursor->count();
        *atEnd = cursor->atEnd() ? 1 : 0;
        return DBIERR_NONE;
    });
}

DBI_EXPORT DBIResult DbiGetField(hDBICur cursor, uint16_t field, DBIValue *value)
{
    return runOn(cursor, [&](auto *cursor) -> DBIResult {
        if (!value)
            return invalidParam("No value to fill");
        return cursor->field(field, value);
    });
}

DBI_EXPORT DBIResult DbiCloseCursor(hDBICur *cursor)
{
    return run([&]() -> DBIResult {
        if (cursor && pgsql::live(*cursor)) {
            pgsql::live(*cursor)->owner()->closeCursor();
            *cursor = nullptr;
            return DBIERR_NONE;
        }
        if (!cursor || !isLive(*cursor))
            return invalidHandle();
        (*cursor)->owner()->closeCursor();
        *cursor = nullptr;
        return DBIERR_NONE;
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
