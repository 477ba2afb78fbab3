// The one place that knows both backends: which one a data folder asks for.
#include "Backend.h"

#include "ErrorInfo.h"
#include "Handles.h"
#include "ResultCompare.h"
#include "pg/Server.h"

#include <algorithm>
#include <cstring>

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

DBIResult DBIDb::tasks(std::vector<TaskState> *list)
{
    list->clear();
    return DBIERR_NONE;
}

DBIResult DBIDb::checkAnswer(DBICur &, int32_t, DBIVerdict *)
{
    return engine::fail(DBIERR_NOSUCHTASK);
}

namespace engine {

DBIResult readResult(DBICur &cursor, tasks::ResultRows &rows)
{
    // One read to the limit, so that the busy callback is asked as for any long read.
    const int64_t limit = int64_t(tasks::kMaxResultRows);
    DBIResult r = cursor.goTo(limit);
    if (r != DBIERR_NONE && r != DBIERR_EOF)
        return r;
    const int64_t count = std::min(cursor.count(), limit + 1);
    const uint16_t columns = cursor.fieldCount();
    for (int64_t rec = 0; rec < count; ++rec) {
        if ((r = cursor.goTo(rec)) != DBIERR_NONE)
            return r;
        tasks::Row row;
        row.reserve(columns);
        for (uint16_t c = 0; c < columns; ++c) {
            DBIValue value{};
            if ((r = cursor.field(c, &value)) != DBIERR_NONE)
                return r;
            row.push_back(tasks::Value::from(value));
        }
        if (!rows.add(std::move(row)))
            break;
    }
    return DBIERR_NONE;
}

void fillVerdict(const std::string &text, bool right, bool solved, int32_t tries, DBIVerdict *out)
{
    out->right = right ? 1 : 0;
    out->solved = solved ? 1 : 0;
    out->tries = tries;
    std::size_t n = std::min(text.size(), sizeof out->text - 1);
    // Never cut a UTF-8 sequence in two.
    while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(out->text, text.data(), n);
    out->text[n] = '\0';
}

} // namespace engine
void DBIDb::takeOpenNotice(DBIErrInfo *info)
{
    engine::fillNotice(info, DBIERR_NONE, {}, {});
}
