#include "Pragmas.h"

#include <sqlite3.h>

#include <initializer_list>

namespace engine {

namespace {

bool isOneOf(const char *name, std::initializer_list<const char *> names)
{
    if (!name)
        return false;
    for (const char *n : names)
        if (sqlite3_stricmp(name, n) == 0)
            return true;
    return false;
}

} // namespace

// An allow-list: a pragma SQLite adds later stays refused until it is judged.
// case_sensitive_like stays out: it would change LIKE for every later
// statement, cannot be read back, and an index or CHECK of the shared file
// that uses LIKE would stop agreeing with its rows.
PragmaUse pragmaUse(const char *name)
{
    if (isOneOf(name, {"table_info", "table_xinfo", "table_list", "index_list", "index_info", "index_xinfo",
                       "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check",
                       "collation_list", "database_list", "function_list", "module_list", "pragma_list",
                       "compile_options"}))
        return PragmaUse::Inspects;
    if (isOneOf(name, {"analysis_limit", "application_id", "auto_vacuum", "automatic_index", "busy_timeout",
                       "cache_size", "cache_spill", "cell_size_check", "checkpoint_fullfsync", "count_changes",
                       "data_version", "default_cache_size", "defer_foreign_keys", "empty_result_callbacks",
                       "encoding", "freelist_count", "full_column_names", "fullfsync", "hard_heap_limit",
                       "ignore_check_constraints", "journal_mode", "journal_size_limit", "legacy_alter_table",
                       "locking_mode", "max_page_count", "mmap_size", "page_count", "page_size", "query_only",
                       "read_uncommitted", "recursive_triggers", "reverse_unordered_selects", "schema_version",
                       "secure_delete", "short_column_names", "soft_heap_limit", "synchronous", "temp_store",
                       "threads", "trusted_schema", "user_version", "wal_autocheckpoint", "writable_schema"}))
        return PragmaUse::Reads;
    if (isOneOf(name, {"foreign_keys"}))
        return PragmaUse::ForeignKeys;
    return PragmaUse::Refused;
}

bool readsPages(const char *module)
{
    return isOneOf(module, {"dbstat", "sqlite_dbpage", "sqlite_dbdata", "sqlite_dbptr"});
}

// SQLite reads any word it does not know as "off", and a number by its
// lowest byte: whatever is not plainly "on" counts as off.
bool switchesOn(const char *value)
{
    return isOneOf(value, {"on", "yes", "true", "1"});
}

} // namespace engine
