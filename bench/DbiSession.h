// The engine module as the benchmarks drive it: one started engine with one
// open database, and the field reads the grid makes when it paints.
#pragma once

#include "dbi.h"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

namespace bench {

inline void dbiCheck(DBIResult r, const char *what)
{
    if (r != DBIERR_NONE) {
        DBIErrInfo info;
        DbiGetErrorInfo(r, &info);
        throw std::runtime_error(std::string(what) + ": " + info.description
                                 + (info.entryCount ? std::string(" / ") + info.entries[0] : ""));
    }
}

// A started engine with one open database, closed on every path.
class Session {
public:
    explicit Session(const std::string &folder)
    {
        dbiCheck(DbiInitFn(DBIINTFVER, nullptr), "DbiInitFn");
        dbiCheck(DbiOpenDatabase(folder.c_str(), &m_db), "DbiOpenDatabase");
    }
    ~Session()
    {
        if (m_cursor)
            DbiCloseCursor(&m_cursor);
        if (m_stmt)
            DbiQFree(&m_stmt);
        DbiCloseDatabase(&m_db);
        DbiExit();
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    hDBICur open(const char *sql)
    {
        closeResult();
        dbiCheck(DbiQPrepare(m_db, sql, &m_stmt), "DbiQPrepare");
        dbiCheck(DbiQExec(m_stmt, &m_cursor), "DbiQExec");
        return m_cursor;
    }
    void closeResult()
    {
        if (m_cursor)
            DbiCloseCursor(&m_cursor);
        if (m_stmt)
            DbiQFree(&m_stmt);
    }

private:
    hDBIDb m_db = nullptr;
    hDBIStmt m_stmt = nullptr;
    hDBICur m_cursor = nullptr;
};

// Reads every field of the current record, as the grid does when it paints.
inline void touchRecord(hDBICur cursor)
{
    for (uint16_t f = 0; f < 4; ++f) {
        DBIValue v;
        DbiGetField(cursor, f, &v);
        benchmark::DoNotOptimize(v);
    }
}

} // namespace bench
