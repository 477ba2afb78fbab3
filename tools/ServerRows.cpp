#include "ServerRows.h"

#include "Database.h"

#include <sqlite3.h>

#include <vector>

namespace datafolder {

void copyRows(PGconn *conn, sqlite3 *db, const Table &table)
{
    QStringList names, places;
    for (size_t i = 0; i < table.columns.size(); ++i) {
        names << quoteIdentifier(table.columns[i].name);
        places << QStringLiteral("$%1").arg(i + 1);
    }
    const Statement select = prepare(db, QStringLiteral("SELECT %1 FROM %2").arg(names.join(QStringLiteral(", ")), quoteIdentifier(table.name)));
    // Identity columns take the stored numbers as they are.
    const QByteArray insert = QStringLiteral("INSERT INTO training.%1 OVERRIDING SYSTEM VALUE VALUES (%2)")
                                  .arg(ident(table.name), places.join(QStringLiteral(", ")))
                                  .toUtf8();
    const int n = static_cast<int>(table.columns.size());
    std::vector<const char *> values(n);
    std::vector<int> lengths(n), formats(n);
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) {
            const int type = sqlite3_column_type(select.get(), i);
            formats[i] = type == SQLITE_BLOB ? 1 : 0;
            values[i] = type == SQLITE_NULL ? nullptr
                        : type == SQLITE_BLOB ? static_cast<const char *>(sqlite3_column_blob(select.get(), i))
                                              : reinterpret_cast<const char *>(sqlite3_column_text(select.get(), i));
            lengths[i] = sqlite3_column_bytes(select.get(), i);
            if (type == SQLITE_BLOB && !values[i])
                values[i] = ""; // an empty blob is a value, not NULL
        }
        Result r(PQexecParams(conn, insert.constData(), n, nullptr, values.data(), lengths.data(), formats.data(), 0));
        check(conn, r.get(), QStringLiteral("Copying the rows of %1").arg(table.name));
    }
}

} // namespace datafolder
