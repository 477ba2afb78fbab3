#include "Registry.h"

namespace engine {

DBIDb *Registry::add(std::unique_ptr<DBIDb> db)
{
    DBIDb *handle = db.get();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_databases.emplace(handle, std::move(db));
    return handle;
}

DBIStmt *Registry::add(DBIDb *db, std::unique_ptr<DBIStmt> stmt)
{
    DBIStmt *handle = stmt.get();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statements.emplace(handle, Statement{db, std::move(stmt)});
    return handle;
}

DBICur *Registry::add(DBIStmt *stmt, std::unique_ptr<DBICur> cursor)
{
    DBICur *handle = cursor.get();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statements.at(stmt).cursor = handle;
    m_cursors.emplace(handle, Cursor{stmt, std::move(cursor)});
    return handle;
}

bool Registry::isLive(const DBIDb *db) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return db && m_databases.count(db);
}

bool Registry::isLive(const DBIStmt *stmt) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return stmt && m_statements.count(stmt);
}

bool Registry::isLive(const DBICur *cursor) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return cursor && m_cursors.count(cursor);
}

bool Registry::hasCursor(const DBIStmt *stmt) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_statements.find(stmt);
    return it != m_statements.end() && it->second.cursor;
}

DBIDb *Registry::databaseOf(const DBICur *cursor) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto c = m_cursors.find(cursor);
    if (c == m_cursors.end())
        return nullptr;
    const auto s = m_statements.find(c->second.stmt);
    if (s == m_statements.end())
        return nullptr;
    const auto d = m_databases.find(s->second.db);
    return d == m_databases.end() ? nullptr : d->second.get();
}

void Registry::takeCursor(const DBICur *cursor, Closing &out)
{
    const auto it = m_cursors.find(cursor);
    if (it == m_cursors.end())
        return;
    m_statements.at(it->second.stmt).cursor = nullptr;
    out.cursors.push_back(std::move(it->second.cursor));
    m_cursors.erase(it);
}

void Registry::takeStatement(const DBIStmt *stmt, Closing &out)
{
    const auto it = m_statements.find(stmt);
    if (it == m_statements.end())
        return;
    if (it->second.cursor)
        takeCursor(it->second.cursor, out);
    out.statements.push_back(std::move(it->second.stmt));
    m_statements.erase(it);
}

Registry::Closing Registry::take(const DBIDb *db)
{
    Closing out;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_databases.find(db);
    if (it == m_databases.end())
        return out;
    std::vector<const DBIStmt *> statements;
    for (const auto &entry : m_statements)
        if (entry.second.db == db)
            statements.push_back(entry.first);
    for (const DBIStmt *stmt : statements)
        takeStatement(stmt, out);
    out.databases.push_back(std::move(it->second));
    m_databases.erase(it);
    return out;
}

Registry::Closing Registry::take(const DBIStmt *stmt)
{
    Closing out;
    std::lock_guard<std::mutex> lock(m_mutex);
    takeStatement(stmt, out);
    return out;
}

Registry::Closing Registry::take(const DBICur *cursor)
{
    Closing out;
    std::lock_guard<std::mutex> lock(m_mutex);
    takeCursor(cursor, out);
    return out;
}

Registry::Closing Registry::takeAll()
{
    Closing out;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto &entry : m_cursors)
        out.cursors.push_back(std::move(entry.second.cursor));
    for (auto &entry : m_statements)
        out.statements.push_back(std::move(entry.second.stmt));
    for (auto &entry : m_databases)
        out.databases.push_back(std::move(entry.second));
    m_cursors.clear();
    m_statements.clear();
    m_databases.clear();
    return out;
}

} // namespace engine
