#include "EngineFixture.h"

#include <sodium.h>
#include <sqlite3.h>

#include <memory>

ErrorText errorInfo(DBIResult code)
{
    DBIErrInfo info;
    EXPECT_EQ(DbiGetErrorInfo(code, &info), DBIERR_NONE);
    ErrorText e;
    e.code = info.code;
    e.description = info.description;
    for (int i = 0; i < info.entryCount; ++i)
        e.entries.emplace_back(info.entries[i]);
    return e;
}

bool hasEntry(const ErrorText &e, const std::string &entry)
{
    for (const auto &x : e.entries)
        if (x == entry)
            return true;
    return false;
}

namespace {
struct Closer {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
std::unique_ptr<sqlite3, Closer> openPlain(const std::string &path)
{
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open(path.c_str(), &db);
    std::unique_ptr<sqlite3, Closer> owned(db);
    EXPECT_EQ(rc, SQLITE_OK) << path;
    return owned;
}
} // namespace

void runSql(const std::string &path, const std::string &sql)
{
    auto db = openPlain(path);
    char *error = nullptr;
    const int rc = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << "\n" << sql;
    sqlite3_free(error);
}

std::string queryValue(const std::string &path, const std::string &query)
{
    auto db = openPlain(path);
    sqlite3_stmt *stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db.get(), query.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db.get());
    std::string value;
    if (stmt && sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
        value = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return value;
}

Value fieldValue(hDBICur cursor, uint16_t field)
{
    DBIValue v{};
    EXPECT_EQ(DbiGetField(cursor, field, &v), DBIERR_NONE);
    Value out;
    out.storage = v.storage;
    out.integer = v.integer;
    out.real = v.real;
    if (v.storage == dbiTEXT || v.storage == dbiBLOB) {
        out.data.assign(v.data, static_cast<size_t>(v.size));
        if (v.storage == dbiTEXT) {
            EXPECT_EQ(v.data[v.size], '\0') << "text is zero-terminated";
        }
    }
    return out;
}

void EngineTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    ASSERT_EQ(DbiInitFn(DBIINTFVER, nullptr), DBIERR_NONE);
}

void EngineTest::TearDown()
{
    DbiExit(); // frees whatever a test left open

}

std::string hashOf(const std::string &password)
{
    EXPECT_GE(sodium_init(), 0);
    char hash[crypto_pwhash_STRBYTES];
    EXPECT_EQ(crypto_pwhash_str(hash, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                                crypto_pwhash_MEMLIMIT_MIN),
              0);
    return hash;
}

hDBIDb EngineTest::openDb()
{
    hDBIDb db = nullptr;
    const DBIResult r = DbiOpenDatabase(folder().c_str(), &db);
    EXPECT_EQ(r, DBIERR_NONE) << errorInfo(r).description;
    return db;
}

DBIResult EngineTest::execute(hDBIDb db, const std::string &sql, hDBICur *cursor)
{
    *cursor = nullptr;
    hDBIStmt stmt = nullptr;
    DBIResult r = DbiQPrepare(db, sql.c_str(), &stmt);
    if (r != DBIERR_NONE)
        return r;
    return DbiQExec(stmt, cursor); // the statement lives until DbiExit
}

std::vector<std::vector<std::string>> EngineTest::readAll(hDBICur cursor)
{
    uint16_t fields = 0;
    EXPECT_EQ(DbiGetFieldCount(cursor, &fields), DBIERR_NONE);
    std::vector<std::vector<std::string>> rows;
    for (int64_t rec = 0; DbiGetRecord(cursor, rec) == DBIERR_NONE; ++rec) {
        std::vector<std::string> row;
        for (uint16_t f = 0; f < fields; ++f) {
            const Value v = fieldValue(cursor, f);
            switch (v.storage) {
            case dbiINTEGER: row.push_back(std::to_string(v.integer)); break;
            case dbiFLOAT: row.push_back(std::to_string(v.real)); break;
            case dbiNULL: row.push_back("NULL"); break;
            default: row.push_back(v.data); break;
            }
        }
        rows.push_back(row);
    }
    return rows;
}
