// The open handles of both backends, which the C interface's handles point
// to: each database owns its statements, each statement its cursor.
// Databases are used on several threads at once, so the lists are guarded;
// the work on a handle runs outside the lock (each database is used from one
// thread at a time), and so does closing one.
#pragma once

#include "Backend.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace engine {

class Registry {
public:
    // What was taken out of the registry; closed when it goes, outside the
    // lock: cursors first, then statements, then databases.
    struct Closing {
        std::vector<std::unique_ptr<DBIDb>> databases;   // declared first: destroyed last
        std::vector<std::unique_ptr<DBIStmt>> statements;
        std::vector<std::unique_ptr<DBICur>> cursors;
        bool found() const { return !databases.empty() || !statements.empty() || !cursors.empty(); }
    };

    DBIDb *add(std::unique_ptr<DBIDb> db);
    DBIStmt *add(DBIDb *db, std::unique_ptr<DBIStmt> stmt);
    DBICur *add(DBIStmt *stmt, std::unique_ptr<DBICur> cursor);

    // Whether h is a live handle of its kind: closed and stray pointers are not.
    bool isLive(const DBIDb *db) const;
    bool isLive(const DBIStmt *stmt) const;
    bool isLive(const DBICur *cursor) const;
    bool hasCursor(const DBIStmt *stmt) const;
    // The database a live cursor reads; null for any other pointer.
    DBIDb *databaseOf(const DBICur *cursor) const;

    // Takes a handle out with what hangs on it; nothing when it is not live.
    Closing take(const DBIDb *db);
    Closing take(const DBIStmt *stmt);
    Closing take(const DBICur *cursor);
    Closing takeAll();

private:
    struct Statement {
        const DBIDb *db;
        std::unique_ptr<DBIStmt> stmt;
        const DBICur *cursor = nullptr;
    };
    struct Cursor {
        const DBIStmt *stmt;
        std::unique_ptr<DBICur> cursor;
    };

    // With the lock held.
    void takeCursor(const DBICur *cursor, Closing &out);
    void takeStatement(const DBIStmt *stmt, Closing &out);

    mutable std::mutex m_mutex;
    std::unordered_map<const DBIDb *, std::unique_ptr<DBIDb>> m_databases;
    std::unordered_map<const DBIStmt *, Statement> m_statements;
    std::unordered_map<const DBICur *, Cursor> m_cursors;
};

} // namespace engine
