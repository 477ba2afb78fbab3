#include "Progress.h"

#include "ErrorInfo.h"
#include "WorkingCopy.h"

#include <sodium.h>
#include <sqlite3.h>

namespace engine {

namespace {

DBIResult progressFailure(sqlite3 *db, int rc, const std::string &path)
{
    return fail(DBIERR_TASKS, {}, {"Cannot keep the record of solved tasks", db ? sqlite3_errmsg(db) : sqlite3_errstr(rc),
                                   "File: " + path});
}

std::string digest(const std::string &text)
{
    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char *>(text.data()), text.size(), nullptr, 0);
    return std::string(reinterpret_cast<const char *>(hash), sizeof hash);
}

} // namespace

DBIResult Progress::open()
{
    if (m_db)
        return DBIERR_NONE;
    std::string folder;
    if (const DBIResult made = userFolder(m_folderDatabase, folder); made != DBIERR_NONE) {
        DBIErrInfo why{};
        fillErrorInfo(made, &why);
        std::vector<std::string> entries{"Cannot keep the record of solved tasks"};
        for (int i = 0; i < why.entryCount; ++i)
            entries.emplace_back(why.entries[i]);
        return fail(DBIERR_TASKS, {}, std::move(entries));
    }
    const std::string path = folder + "/progress.sqlite";
    sqlite3 *raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    SqlitePtr db(raw);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(raw, busyTimeoutMs);
        rc = sqlite3_exec(raw,
                          "CREATE TABLE IF NOT EXISTS progress (task INTEGER NOT NULL, reference BLOB NOT NULL,"
                          " tries INTEGER NOT NULL, solved INTEGER NOT NULL, solved_at TEXT,"
                          " PRIMARY KEY (task, reference))",
                          nullptr, nullptr, nullptr);
    }
    sqlite3_stmt *read = nullptr;
    sqlite3_stmt *write = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(raw, "SELECT solved, tries FROM progress WHERE task = ?1 AND reference = ?2", -1, &read,
                                nullptr);
    StatementPtr readStmt(read);
    // One statement, so that two programs counting at once both count.
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(raw,
                                "INSERT INTO progress VALUES (?1, ?2, 1, ?3, CASE WHEN ?3 THEN datetime('now') END)"
                                " ON CONFLICT (task, reference) DO UPDATE SET tries = tries + 1,"
                                " solved = max(solved, excluded.solved), solved_at = coalesce(solved_at, excluded.solved_at)"
                                " RETURNING solved, tries",
                                -1, &write, nullptr);
    StatementPtr writeStmt(write);
    if (rc != SQLITE_OK)
        return progressFailure(raw, rc, path);
    m_db = std::move(db);
    m_read = std::move(readStmt);
    m_write = std::move(writeStmt);
    return DBIERR_NONE;
}

DBIResult Progress::state(int32_t number, const std::string &reference, State &out)
{
    out = State();
    const DBIResult opened = open();
    if (opened != DBIERR_NONE)
        return opened;
    sqlite3_stmt *s = m_read.get();
    const std::string key = digest(reference);
    sqlite3_reset(s);
    sqlite3_bind_int(s, 1, number);
    sqlite3_bind_blob(s, 2, key.data(), int(key.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        out.solved = sqlite3_column_int(s, 0) != 0;
        out.tries = sqlite3_column_int(s, 1);
    }
    sqlite3_reset(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return progressFailure(m_db.get(), rc, sqlite3_db_filename(m_db.get(), "main"));
    return DBIERR_NONE;
}

DBIResult Progress::record(int32_t number, const std::string &reference, bool right, State &out)
{
    out = State();
    const DBIResult opened = open();
    if (opened != DBIERR_NONE)
        return opened;
    sqlite3_stmt *s = m_write.get();
    const std::string key = digest(reference);
    sqlite3_reset(s);
    sqlite3_bind_int(s, 1, number);
    sqlite3_bind_blob(s, 2, key.data(), int(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 3, right ? 1 : 0);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        out.solved = sqlite3_column_int(s, 0) != 0;
        out.tries = sqlite3_column_int(s, 1);
        rc = sqlite3_step(s);
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE)
        return progressFailure(m_db.get(), rc, sqlite3_db_filename(m_db.get(), "main"));
    return DBIERR_NONE;
}

} // namespace engine
