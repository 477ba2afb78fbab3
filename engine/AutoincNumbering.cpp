#include "AutoincNumbering.h"

#include "FieldKinds.h"

#include <sqlite3.h>

#include <memory>

namespace engine {

namespace {

std::string quoted(const std::string &name)
{
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + '"';
}

struct Finalizer {
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

int failed(sqlite3 *db, int rc, std::string &error)
{
    error = sqlite3_errmsg(db);
    return rc;
}

int run(sqlite3 *db, const std::string &sql, std::string &error, sqlite3_int64 parameter = 0)
{
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
    const Statement stmt(raw);
    if (rc != SQLITE_OK)
        return failed(db, rc, error);
    if (sqlite3_bind_parameter_count(raw) > 0)
        sqlite3_bind_int64(raw, 1, parameter);
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE ? SQLITE_OK : failed(db, rc, error);
}

} // namespace

void noteDefinedTable(int action, const char *a1, const char *a2, const char *database,
                      std::vector<TableName> &tables)
{
    if ((action == SQLITE_CREATE_TABLE || action == SQLITE_CREATE_TEMP_TABLE) && a1 && database)
        tables.push_back({database, a1});
    else if (action == SQLITE_ALTER_TABLE && a1 && a2)
        tables.push_back({a1, a2});
}

int numberAutoincColumns(sqlite3 *db, const char *schema, const char *table, std::string &error)
{
    // A table without rowid keeps its key NOT NULL, so nothing would be left to number.
    const char *rowidType = nullptr;
    if (sqlite3_table_column_metadata(db, schema, table, "rowid", &rowidType, nullptr, nullptr, nullptr, nullptr)
        != SQLITE_OK)
        return SQLITE_OK;

    const std::string where = quoted(schema) + "." + quoted(table);
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(db, ("SELECT * FROM " + where).c_str(), -1, &raw, nullptr);
    Statement columns(raw);
    if (rc != SQLITE_OK)
        return failed(db, rc, error);
    std::vector<std::string> autoinc;
    for (int i = 0; i < sqlite3_column_count(raw); ++i)
        if (kindOfDeclaredType(sqlite3_column_decltype(raw, i)).subType == fldstAUTOINC)
            autoinc.emplace_back(sqlite3_column_name(raw, i));
    columns.reset();

    const std::string target = quoted(table);
    for (const std::string &column : autoinc) {
        const std::string c = quoted(column);
        const std::string next = "(SELECT IFNULL(MAX(" + c + "), 0) + 1 FROM " + target + ")";
        // An AFTER trigger, as SQLite cannot change a row's values before it
        // is stored. "IS NULL" in the update keeps a second trigger (left by
        // a rename) from numbering the row twice.
        rc = run(db,
                 "CREATE TRIGGER IF NOT EXISTS " + quoted(schema) + "." + quoted(std::string(table) + "_" + column + "_AUTOINC")
                     + " AFTER INSERT ON " + target + " WHEN NEW." + c + " IS NULL BEGIN UPDATE " + target
                     + " SET " + c + " = " + next + " WHERE rowid = NEW.rowid AND " + c + " IS NULL; END",
                 error);
        if (rc != SQLITE_OK)
            return rc;

        // Rows stored before the trigger existed (an added column, a
        // database filled elsewhere) follow on from the largest number.
        rc = sqlite3_prepare_v2(db, ("SELECT IFNULL(MAX(" + c + "), 0) FROM " + where).c_str(), -1, &raw, nullptr);
        Statement largest(raw);
        if (rc != SQLITE_OK)
            return failed(db, rc, error);
        rc = sqlite3_step(raw);
        if (rc != SQLITE_ROW)
            return failed(db, rc, error);
        const sqlite3_int64 base = sqlite3_column_int64(raw, 0);
        largest.reset();
        rc = run(db,
                 "UPDATE " + where + " SET " + c + " = ?1 + n.number FROM (SELECT rowid AS id, row_number() OVER "
                     "(ORDER BY rowid) AS number FROM " + where + " WHERE " + c + " IS NULL) AS n WHERE "
                     + where + ".rowid = n.id",
                 error, base);
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

} // namespace engine
