// The exported C interface: checks handles and arguments, turns exceptions
// into result codes and leaves the work to the handle classes.
#include "ErrorInfo.h"
#include "Handles.h"
#include "pg/Server.h"

#include <sodium.h>

#include <algorithm>
#include <new>
#include <type_traits>

using namespace engine;

namespace {

bool initialized = false;
std::vector<std::unique_ptr<DBIDb>> databases; // the open ones, which the handles point to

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
    return p && std::any_of(databases.begin(), databases.end(),
                            [p](const auto &d) { return d.get() == p; });
}

extern "C" {

DBI_EXPORT DBIResult DbiInitFn(uint16_t version, void *)
{
    if (version != DBIINTFVER)
        return fail(DBIERR_VERSIONMISMATCH);
    if (sodium_init() < 0)
        return fail(DBIERR_OSERROR, {}, {"libsodium could not start"});
    initialized = true;
    return DBIERR_NONE;
}

DBI_EXPORT DBIResult DbiExit(void)
{
    return run([] {
        databases.clear();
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
        if (!db || !isLive(*db))
            return invalidHandle();
        const auto it = std::find_if(databases.begin(), databases.end(),
                                     [db](const auto &d) { return d.get() == *db; });
        databases.erase(it);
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
