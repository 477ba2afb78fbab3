// A started engine and a fresh folder per test, with helpers that build a
// training database directly through SQLite.
#pragma once

#include "dbi.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

struct ErrorText {
    DBIResult code = DBIERR_NONE;
    std::string description;
    std::vector<std::string> entries;
};

// What DbiGetErrorInfo reports for code.
ErrorText errorInfo(DBIResult code);
bool hasEntry(const ErrorText &e, const std::string &entry);

// Runs sql (any number of statements) on path with plain SQLite, creating the file.
void runSql(const std::string &path, const std::string &sql);
// The first column of the first row of query on path, as text ("" for none).
std::string queryValue(const std::string &path, const std::string &query);

// A table password's stored hash, as the generator writes it (cheap to compute).
std::string hashOf(const std::string &password);

// One field value, copied out of the engine's memory.
struct Value {
    int32_t storage = dbiNULL;
    int64_t integer = 0;
    double real = 0;
    std::string data;
};
Value fieldValue(hDBICur cursor, uint16_t field);

// A busy callback that asks to stop from its nth call on.
struct StopAfter {
    int calls = 0;
    int stopAt = 1;
    static int callback(void *self)
    {
        auto *s = static_cast<StopAfter *>(self);
        return ++s->calls >= s->stopAt ? 1 : 0;
    }
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string folder() const { return m_dir.path().toStdString(); }
    std::string databasePath() const { return folder() + "/training.sqlite"; }
    void createDatabase(const std::string &sql) { runSql(databasePath(), sql); }

    // Opens the folder's database; fails the test when it cannot.
    hDBIDb openDb();
    // Prepares and executes sql on db; the statement is freed in TearDown.
    DBIResult execute(hDBIDb db, const std::string &sql, hDBICur *cursor);
    // Every record of cursor, each field as text.
    std::vector<std::vector<std::string>> readAll(hDBICur cursor);

private:
    QTemporaryDir m_dir;
};
