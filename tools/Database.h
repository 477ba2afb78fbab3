// Small RAII layer over the SQLite C API for the data-folder generator.
#pragma once

#include <QString>

#include <memory>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace datafolder {

// Every failure of the generator: the text says what and where.
class Error : public std::runtime_error {
public:
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

struct DatabaseCloser {
    void operator()(sqlite3 *db) const;
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt *stmt) const;
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Opens an existing database file; never creates one.
Database openDatabase(const QString &path, bool readOnly);

// Prepares one statement; throws Error with the engine's message on failure.
Statement prepare(sqlite3 *db, const QString &sql);

// Runs a text of any number of statements.
void execute(sqlite3 *db, const QString &sql);

// A database in memory built by running `sqlText` with foreign keys
// enforced; AUTOINC columns are numbered from the moment their table is
// created. `source` names the script in messages.
Database buildDatabaseFromSql(const QString &sqlText, const QString &source);

// A copy in memory of the SQLite database at `path` (through SQLite's
// backup, so a database in WAL mode is copied whole), its AUTOINC columns
// numbered. Throws Error when the file is missing, unreadable or no database.
Database loadDatabase(const QString &path);

// Writes the database to a new file at `path`.
void saveDatabase(sqlite3 *db, const QString &path);

// Double-quotes an identifier for use in SQL text.
QString quoteIdentifier(const QString &name);

} // namespace datafolder
