#include "BoundedPrintf.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace engine {

namespace {

// A width or precision taken from an argument, as SQLite reads it: cut to
// an int, a negative one counting as its size.
int64_t starArgument(int argc, sqlite3_value **argv, int &next)
{
    const int64_t given = next < argc ? sqlite3_value_int64(argv[next]) : 0;
    ++next;
    const auto value = static_cast<int32_t>(static_cast<uint32_t>(given));
    return value == INT32_MIN ? 0 : value < 0 ? -int64_t(value) : value;
}

// Whether format, read the way SQLite's printf reads it, has a width, or a
// precision that sets the size of what is written (%c, numbers), larger
// than limit. Such a result could never fit: SQLite gives none either, but
// may first spend seconds on it.
bool asksTooMuch(const char *format, int argc, sqlite3_value **argv, int64_t limit)
{
    int next = 1; // argv[0] is the format
    for (const char *p = format; *p; ++p) {
        if (*p != '%')
            continue;
        char c = *++p;
        if (!c)
            break;
        int64_t width = 0;
        int64_t precision = -1;
        bool done = false;
        do {
            switch (c) {
            case '-': case '+': case ' ': case '#': case '!': case '0': case ',':
                break;
            case 'l':
                c = *++p;
                if (c == 'l')
                    c = *++p;
                done = true;
                break;
            case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
                uint32_t digits = uint32_t(c - '0');
                while ((c = *++p) >= '0' && c <= '9')
                    digits = digits * 10 + uint32_t(c - '0');
                width = digits & 0x7fffffff;
                if (c != '.' && c != 'l')
                    done = true;
                else
                    --p;
                break;
            }
            case '*':
                width = starArgument(argc, argv, next);
                if ((c = p[1]) != '.' && c != 'l') {
                    c = *++p;
                    done = true;
                }
                break;
            case '.':
                c = *++p;
                if (c == '*') {
                    precision = starArgument(argc, argv, next);
                    c = *++p;
                } else {
                    uint32_t digits = 0;
                    while (c >= '0' && c <= '9') {
                        digits = digits * 10 + uint32_t(c - '0');
                        c = *++p;
                    }
                    precision = digits & 0x7fffffff;
                }
                if (c == 'l')
                    --p;
                else
                    done = true;
                break;
            default:
                done = true;
                break;
            }
        } while (!done && (c = *++p) != 0);

        if (!c || !std::strchr("cdiuxXoprfeEgGszqQw%n", c))
            break; // SQLite stops at a conversion it does not know
        const bool sizedByPrecision = std::strchr("cdiuxXoprfeEgG", c) != nullptr;
        if ((c != 'n' && width > limit) || (sizedByPrecision && precision > limit))
            return true;
        if (c != '%' && c != 'n')
            ++next;
    }
    return false;
}

// SQLite's own printf, run on a connection of its own that holds nothing.
struct Formatter {
    sqlite3 *db = nullptr;
    std::map<int, sqlite3_stmt *> byArgumentCount;

    ~Formatter()
    {
        for (const auto &entry : byArgumentCount)
            sqlite3_finalize(entry.second);
        sqlite3_close(db);
    }

    sqlite3_stmt *statementFor(int argc)
    {
        if (!db && sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            return nullptr;
        sqlite3_stmt *&stmt = byArgumentCount[argc];
        if (!stmt) {
            std::string sql = "SELECT printf(";
            for (int i = 1; i <= argc; ++i)
                sql += (i > 1 ? ",?" : "?") + std::to_string(i);
            sql += ")";
            sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        }
        return stmt;
    }
};

void boundedPrintf(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    const int limit = sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1);
    const auto *format = argc > 0 ? reinterpret_cast<const char *>(sqlite3_value_text(argv[0])) : nullptr;
    if (format && asksTooMuch(format, argc, argv, limit)) {
        sqlite3_result_error_toobig(context);
        return;
    }

    auto *formatter = static_cast<Formatter *>(sqlite3_user_data(context));
    sqlite3_stmt *stmt = formatter->statementFor(argc);
    if (!stmt) {
        sqlite3_result_error_nomem(context);
        return;
    }
    sqlite3_limit(formatter->db, SQLITE_LIMIT_LENGTH, limit);
    for (int i = 0; i < argc; ++i)
        sqlite3_bind_value(stmt, i + 1, argv[i]);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        sqlite3_result_value(context, sqlite3_column_value(stmt, 0));
    } else if (rc == SQLITE_NOMEM) {
        sqlite3_result_error_nomem(context);
    } else {
        sqlite3_result_error(context, sqlite3_errmsg(formatter->db), -1);
        sqlite3_result_error_code(context, rc);
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}

} // namespace

int registerBoundedPrintf(sqlite3 *db)
{
    // Deterministic and harmless, as the built-in is: the schema may use it
    // in indexes, views and checks.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    auto *formatter = new Formatter;
    // printf owns the formatter (and deletes it even when this fails); format shares it.
    int rc = sqlite3_create_function_v2(db, "printf", -1, flags, formatter, boundedPrintf, nullptr, nullptr,
                                        [](void *f) { delete static_cast<Formatter *>(f); });
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(db, "format", -1, flags, formatter, boundedPrintf, nullptr, nullptr, nullptr);
    return rc;
}

} // namespace engine
