// The one place that knows both backends: which one a data folder asks for.
#include "Backend.h"

#include "Handles.h"
#include "pg/Server.h"

namespace engine {

namespace {

template <class D>
DBIResult openWith(const char *folder, std::unique_ptr<DBIDb> *db)
{
    auto fresh = std::make_unique<D>();
    const DBIResult r = fresh->open(folder);
    if (r == DBIERR_NONE)
        *db = std::move(fresh);
    return r;
}

} // namespace

DBIResult openDatabase(const char *folder, std::unique_ptr<DBIDb> *db)
{
    return pgsql::usesServer(folder) ? openWith<pgsql::ServerDb>(folder, db) : openWith<SqliteDb>(folder, db);
}

} // namespace engine
