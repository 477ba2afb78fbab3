// The one interface both backends implement (SQLite in Database.cpp and
// Cursor.cpp, a PostgreSQL server in pg/): what the C interface's opaque
// handles point to. The handles' lives are kept by the registry
// (Registry.h); a backend object only does the work.
#pragma once

#include "dbi.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tasks {
class ResultRows;
}

// A cursor over a statement's result, positioned before its first record.
struct DBICur {
    virtual ~DBICur() = default;
    // Makes record rec the current one, reading on as far as needed.
    virtual DBIResult goTo(int64_t rec) = 0;
    // Reads the result to its end.
    virtual DBIResult setToEnd() = 0;
    // A value of the current record; valid until the cursor moves or closes.
    virtual DBIResult field(uint16_t column, DBIValue *value) = 0;
    // Records read so far, and whether that is all of them.
    virtual int64_t count() const = 0;
    virtual bool atEnd() const = 0;
    virtual uint16_t fieldCount() const = 0;
    virtual const FLDDesc &fieldDesc(uint16_t field) const = 0;
};

// A prepared statement.
struct DBIStmt {
    virtual ~DBIStmt() = default;
    // Runs the statement: one that gives rows leaves a new cursor in
    // *cursor, one that gives none runs to its end and leaves it null.
    virtual DBIResult exec(std::unique_ptr<DBICur> *cursor) = 0;

    // What the last exec did when it left no cursor (DbiGetStmtEffect).
    DBIStmtEffect effect{dbiEFFNONE, -1};
};

// A task of a database with this user's state of it.
struct TaskState {
    int32_t number = 0;
    std::string text;
    bool solved = false;
    int32_t tries = 0;
};

// An open data-folder database.
struct DBIDb {
    virtual ~DBIDb() = default;
    virtual DBIResult addPassword(const char *password) = 0;
    virtual void setBusyCallback(DBIBusyCallback callback, void *context) = 0;
    // Caps the space each later result may fill; maxBytes <= 0 restores the
    // default. A backend whose results the server keeps has nothing to cap.
    virtual void setSpoolLimit(int64_t maxBytes) = 0;
    // Prepares one statement into *stmt.
    virtual DBIResult prepare(const char *sql, std::unique_ptr<DBIStmt> *stmt) = 0;
    // Fills info with what opening it has to tell the user, the first time
    // it is asked; by default, and every later time, with nothing (DBIERR_NONE).
    virtual void takeOpenNotice(DBIErrInfo *info);

    // The database's tasks by number, with this user's state of each. A
    // backend that keeps no tasks has none.
    virtual DBIResult tasks(std::vector<TaskState> *list);
    // Checks student, a cursor of this database, as an answer to task
    // number, records it for this user and fills *verdict (see
    // DbiCheckAnswer). A backend that keeps no tasks has no such task.
    virtual DBIResult checkAnswer(DBICur &student, int32_t number, DBIVerdict *verdict);

    // What the last DbiGetTasks read, for DbiGetTask.
    std::vector<TaskState> taskList;
};

namespace engine {

// Opens the database of folder with the backend the folder asks for: a
// server when it holds server.conf, else its SQLite file.
DBIResult openDatabase(const char *folder, std::unique_ptr<DBIDb> *db);

// Reads a cursor's result from its first record into rows, up to their
// limit and one record more (then rows say it is too large).
DBIResult readResult(DBICur &cursor, tasks::ResultRows &rows);

// Fills *out from a comparison's verdict and the state recorded after it.
void fillVerdict(const std::string &text, bool right, bool solved, int32_t tries, DBIVerdict *out);

} // namespace engine
