#include "ServerRows.h"

#include "Database.h"

#include <sqlite3.h>

#include <optional>
#include <vector>

namespace datafolder {

namespace {

using Value = std::optional<QByteArray>; // nullopt for NULL

// Rows go to the server in pieces of about this size.
constexpr int copyPiece = 1 << 16;

// Whether each column of the server's table holds bytes (bytea, or a domain
// over it), in the table's column order.
std::vector<bool> byteColumns(PGconn *conn, const Table &table)
{
    const Result r = query(conn,
        "SELECT coalesce(nullif(t.typbasetype, 0), t.oid) = 'pg_catalog.bytea'::pg_catalog.regtype "
        "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
        "WHERE a.attrelid = $1::pg_catalog.regclass AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
        (QStringLiteral("training.") + ident(table.name)).toUtf8(), QStringLiteral("Reading the columns of %1").arg(table.name));
    std::vector<bool> bytes;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        bytes.push_back(textAt(r.get(), i, 0) == QLatin1String("t"));
    bytes.resize(table.columns.size());
    return bytes;
}

// The shortest decimal text that reads back as the same double.
QByteArray floatText(double v)
{
    QByteArray text;
    for (int digits = 15; digits <= 17; ++digits) {
        text = QByteArray::number(v, 'g', digits);
        if (text.toDouble() == v)
            break;
    }
    return text;
}

// Value i of the current row in the text the server reads for its column:
// the bytes of anything in a bytea column in hex, a number that reads back
// exactly, text as it is.
Value serverValue(sqlite3_stmt *s, int i, bool bytes)
{
    const int type = sqlite3_column_type(s, i);
    if (type == SQLITE_NULL)
        return std::nullopt;
    if (bytes) {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(s, i));
        return QByteArray("\\x") + QByteArray::fromRawData(data ? data : "", sqlite3_column_bytes(s, i)).toHex();
    }
    if (type == SQLITE_FLOAT)
        return floatText(sqlite3_column_double(s, i));
    const auto *text = reinterpret_cast<const char *>(type == SQLITE_BLOB ? sqlite3_column_blob(s, i) : sqlite3_column_text(s, i));
    return QByteArray(text ? text : "", sqlite3_column_bytes(s, i));
}

// One field of COPY's text format.
void appendCopyField(QByteArray &line, const Value &value)
{
    if (!value) {
        line += "\\N";
        return;
    }
    for (const char c : *value) {
        switch (c) {
        case '\\': line += "\\\\"; break;
        case '\t': line += "\\t"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        default: line += c;
        }
    }
}

class RowCopy {
public:
    RowCopy(PGconn *conn, sqlite3 *db, const Table &table) : m_conn(conn), m_table(table), m_bytes(byteColumns(conn, table))
    {
        QStringList names;
        for (const Column &c : table.columns) {
            names << quoteIdentifier(c.name);
            m_serverNames << ident(c.name);
            if (c.primaryKeyPosition > 0)
                m_key.push_back(static_cast<int>(m_serverNames.size() - 1));
        }
        m_select = prepare(db, QStringLiteral("SELECT %1 FROM %2").arg(names.join(QStringLiteral(", ")), quoteIdentifier(table.name)));
    }

    // Sends every row with one COPY; when the server refuses one, finds it
    // by inserting the rows one at a time and names it.
    void run()
    {
        datafolder::run(m_conn, QStringLiteral("SAVEPOINT copy_rows"), where());
        const QString copy = QStringLiteral("COPY training.%1 (%2) FROM STDIN")
                                 .arg(ident(m_table.name), m_serverNames.join(QStringLiteral(", ")));
        Result started(PQexec(m_conn, copy.toUtf8().constData()));
        if (PQresultStatus(started.get()) != PGRES_COPY_IN)
            check(m_conn, started.get(), where());
        QByteArray piece;
        try {
            for (int row = 1; sqlite3_step(m_select.get()) == SQLITE_ROW; ++row) {
                const std::vector<Value> values = rowValues(row);
                for (size_t i = 0; i < values.size(); ++i) {
                    if (i > 0)
                        piece += '\t';
                    appendCopyField(piece, values[i]);
                }
                piece += '\n';
                if (piece.size() >= copyPiece)
                    send(&piece);
            }
            send(&piece);
        } catch (const Error &e) {
            PQputCopyEnd(m_conn, e.what());
            while (PGresult *r = PQgetResult(m_conn))
                PQclear(r);
            throw;
        }
        if (PQputCopyEnd(m_conn, nullptr) != 1)
            throw Error(QStringLiteral("%1: %2").arg(where(), QString::fromUtf8(PQerrorMessage(m_conn)).trimmed()));
        Result failed;
        while (PGresult *r = PQgetResult(m_conn)) {
            Result owned(r);
            if (PQresultStatus(r) != PGRES_COMMAND_OK && !failed)
                failed = std::move(owned);
        }
        if (!failed) {
            datafolder::run(m_conn, QStringLiteral("RELEASE SAVEPOINT copy_rows"), where());
            return;
        }
        datafolder::run(m_conn, QStringLiteral("ROLLBACK TO SAVEPOINT copy_rows"), where());
        insertUntilRefused();
        check(m_conn, failed.get(), where());
    }

private:
    std::vector<Value> rowValues(int row) const
    {
        std::vector<Value> values;
        for (int i = 0; i < static_cast<int>(m_bytes.size()); ++i) {
            values.push_back(serverValue(m_select.get(), i, m_bytes[i]));
            if (values.back() && values.back()->contains('\0'))
                throw Error(QStringLiteral("%1: column %2 holds a zero character, which the server cannot keep in a text")
                                .arg(where(row), m_table.columns[i].name));
        }
        return values;
    }

    void send(QByteArray *piece)
    {
        if (piece->isEmpty())
            return;
        if (PQputCopyData(m_conn, piece->constData(), static_cast<int>(piece->size())) != 1)
            throw Error(QStringLiteral("%1: %2").arg(where(), QString::fromUtf8(PQerrorMessage(m_conn)).trimmed()));
        piece->clear();
    }

    void insertUntilRefused()
    {
        QStringList places;
        for (int i = 1; i <= m_serverNames.size(); ++i)
            places << QStringLiteral("$%1").arg(i);
        const QByteArray insert = QStringLiteral("INSERT INTO training.%1 (%2) OVERRIDING SYSTEM VALUE VALUES (%3)")
                                      .arg(ident(m_table.name), m_serverNames.join(QStringLiteral(", ")), places.join(QStringLiteral(", ")))
                                      .toUtf8();
        sqlite3_reset(m_select.get());
        for (int row = 1; sqlite3_step(m_select.get()) == SQLITE_ROW; ++row) {
            const std::vector<Value> values = rowValues(row);
            std::vector<const char *> texts;
            for (const Value &v : values)
                texts.push_back(v ? v->constData() : nullptr);
            Result r(PQexecParams(m_conn, insert.constData(), static_cast<int>(texts.size()), nullptr, texts.data(),
                                  nullptr, nullptr, 0));
            check(m_conn, r.get(), where(row));
        }
    }

    // The table, and the row (counted from 1) with its key's values.
    QString where(int row = 0) const
    {
        QString text = QStringLiteral("Copying the rows of %1").arg(m_table.name);
        if (row == 0)
            return text;
        text = QStringLiteral("Table %1, row %2").arg(m_table.name).arg(row);
        QStringList key;
        for (int i : m_key) {
            const auto *value = reinterpret_cast<const char *>(sqlite3_column_text(m_select.get(), i));
            key << QStringLiteral("%1 = %2").arg(m_table.columns[i].name,
                                                 value ? QString::fromUtf8(value).left(40) : QStringLiteral("NULL"));
        }
        return key.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, key.join(QStringLiteral(", ")));
    }

    PGconn *m_conn;
    const Table &m_table;
    std::vector<bool> m_bytes;
    QStringList m_serverNames;
    std::vector<int> m_key;
    Statement m_select;
};

} // namespace

void copyRows(PGconn *conn, sqlite3 *db, const Table &table)
{
    RowCopy(conn, db, table).run();
}

} // namespace datafolder
