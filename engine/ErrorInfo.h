// The thread's last failure, as DbiGetErrorInfo reports it.
#pragma once

#include "dbi.h"

#include <string>
#include <vector>

struct sqlite3;

namespace engine {

// Fixed English text for one of our result codes.
const char *describe(DBIResult code);

// Records a failure as this thread's last error and returns its code. An
// empty description stands for describe(code); empty and repeated entries
// are dropped.
DBIResult fail(DBIResult code, std::string description = {},
               std::vector<std::string> entries = {});

// Adds an entry to this thread's last failure.
void addEntry(std::string entry);

// The entry of a result that a failure cut short after `records` records.
std::string incompleteResult(int64_t records);

// Records a failure that SQLite reported on db with result rc: the
// description is SQLite's text for rc, the entries its message for db and,
// when SQLite knows where in sqlText the fault lies, "Line %d, column %d".
// sqlText is the text given to the failing call (null when there is none);
// textBase is its byte offset in the text the student wrote.
DBIResult failSqlite(DBIResult code, sqlite3 *db, int rc, const char *sqlText = nullptr,
                     long textBase = 0, std::vector<std::string> extra = {});

// "Line %d, column %d" for a byte offset into text: 1-based, columns in
// characters, a line break being CR LF, LF or CR.
std::string linePosition(const char *text, long byteOffset);

void fillErrorInfo(DBIResult code, DBIErrInfo *info);

// Fills info with the given texts, leaving the last failure as it is.
void fillNotice(DBIErrInfo *info, DBIResult code, const std::string &description,
                const std::vector<std::string> &entries);

} // namespace engine
