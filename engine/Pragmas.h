// Which PRAGMA statements a student's SQL may run, and the names of the
// virtual tables that read the database file's pages directly.
#pragma once

namespace engine {

enum class PragmaUse {
    Refused,    // changes the connection or the file, or is unknown
    Inspects,   // reads the schema or checks it; its argument names a table, if any
    Reads,      // a setting that may be read but not set
    ForeignKeys // foreign_keys: reading and switching on are harmless, off is not
};

PragmaUse pragmaUse(const char *name);

// dbstat and its kin: they see every table's pages, locked or not.
bool readsPages(const char *module);

// A value that foreign_keys takes as "on".
bool switchesOn(const char *value);

} // namespace engine
