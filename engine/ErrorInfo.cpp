#include "ErrorInfo.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace engine {

namespace {

struct Failure {
    DBIResult code = DBIERR_NONE;
    std::string description;
    std::vector<std::string> entries;
};

thread_local Failure lastFailure;

// Copies text into a fixed field, cutting at a character boundary.
void copyText(char (&target)[DBI_MAX_MSG], const std::string &text)
{
    size_t n = std::min(text.size(), size_t(DBI_MAX_MSG - 1));
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

} // namespace

const char *describe(DBIResult code)
{
    switch (code) {
    case DBIERR_NONE: return "";
    case DBIERR_NOMEMORY: return "Out of memory";
    case DBIERR_OSERROR: return "Operating system error";
    case DBIERR_SPOOLFULL: return "The temporary space for the result is full";
    case DBIERR_BOF: return "At beginning of result";
    case DBIERR_EOF: return "At end of result";
    case DBIERR_INVALIDHNDL: return "Invalid handle";
    case DBIERR_INVALIDPARAM: return "Invalid parameter";
    case DBIERR_NOTINITIALIZED: return "Engine not initialized";
    case DBIERR_VERSIONMISMATCH: return "Interface version mismatch";
    case DBIERR_DBOPEN: return "Cannot open database";
    case DBIERR_NEEDPASSWORD: return "Table needs a password";
    case DBIERR_NOTAUTHORIZED: return "Not authorized";
    case DBIERR_QRYPREPARE: return "Cannot prepare statement";
    case DBIERR_QRYEMPTY: return "No statement";
    case DBIERR_MULTIPLESTMTS: return "More than one statement";
    case DBIERR_QRYEXEC: return "Statement failed";
    case DBIERR_INTERRUPTED: return "Operation interrupted";
    case DBIERR_LOCKED: return "Database is locked";
    case DBIERR_NOPARAMVALUE: return "No value for parameter";
    case DBIERR_TASKS: return "The tasks cannot be used";
    case DBIERR_NOSUCHTASK: return "No such task";
    case DBIERR_COPYRENEWED: return "The installed database has changed: your working copy was made afresh from it";
    default: return "";
    }
}

DBIResult fail(DBIResult code, std::string description, std::vector<std::string> entries)
{
    Failure f;
    f.code = code;
    f.description = description.empty() ? describe(code) : std::move(description);
    for (auto &e : entries) {
        if (e.empty() || e == f.description
            || std::find(f.entries.begin(), f.entries.end(), e) != f.entries.end())
            continue;
        if (f.entries.size() < DBI_MAX_ERROR_ENTRIES)
            f.entries.push_back(std::move(e));
    }
    lastFailure = std::move(f);
    return code;
}

void addEntry(std::string entry)
{
    Failure &f = lastFailure;
    if (f.entries.size() < DBI_MAX_ERROR_ENTRIES
        && std::find(f.entries.begin(), f.entries.end(), entry) == f.entries.end())
        f.entries.push_back(std::move(entry));
}

std::string incompleteResult(int64_t records)
{
    return "The result is incomplete: it ends after record " + std::to_string(records);
}

DBIResult failSqlite(DBIResult code, sqlite3 *db, int rc, const char *sqlText, long textBase,
                     std::vector<std::string> extra)
{
    std::vector<std::string> entries;
    if (db)
        entries.emplace_back(sqlite3_errmsg(db));
    for (auto &e : extra)
        entries.push_back(std::move(e));
    if (db && sqlText) {
        const int offset = sqlite3_error_offset(db);
        if (offset >= 0)
            entries.push_back(linePosition(sqlText - textBase, textBase + offset));
    }
    return fail(code, sqlite3_errstr(rc), std::move(entries));
}

std::string linePosition(const char *text, long byteOffset)
{
    long line = 1, column = 1;
    for (long i = 0; i < byteOffset && text[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            if (text[i + 1] == '\n' && i + 1 < byteOffset)
                ++i;
            ++line;
            column = 1;
        } else if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Line %ld, column %ld", line, column);
    return buffer;
}

void fillErrorInfo(DBIResult code, DBIErrInfo *info)
{
    if (code != DBIERR_NONE && code == lastFailure.code)
        fillNotice(info, code, lastFailure.description, lastFailure.entries);
    else
        fillNotice(info, code, describe(code), {});
}

void fillNotice(DBIErrInfo *info, DBIResult code, const std::string &description,
                const std::vector<std::string> &entries)
{
    std::memset(info, 0, sizeof *info);
    info->code = code;
    copyText(info->description, description);
    const size_t count = std::min(entries.size(), size_t(DBI_MAX_ERROR_ENTRIES));
    info->entryCount = static_cast<int32_t>(count);
    for (size_t i = 0; i < count; ++i)
        copyText(info->entries[i], entries[i]);
}

} // namespace engine
