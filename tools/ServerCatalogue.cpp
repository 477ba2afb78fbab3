#include "ServerCatalogue.h"

#include "JpegWriter.h"
#include "SchemaPicture.h"
#include "TablesPicture.h"
#include "pg/PgCodes.h"
#include "sql/TypeTable.h"

namespace datafolder {

namespace {

// The type of a server column in the names the program's kind table knows;
// one the table does not know, as the server writes it.
QString pictureType(const PGresult *columns, int row)
{
    const auto text = [&](int column) { return QByteArray(PQgetvalue(columns, row, column)); };
    const std::string declared = engine::declaredTypeOfServer(text(6).toUInt(), text(7).toInt(),
                                                              text(4).toStdString(), text(3) == "t");
    return declared.empty() ? QString::fromUtf8(text(1)).toUpper() : QString::fromStdString(declared);
}

} // namespace

Schema readServerSchema(PGconn *conn)
{
    const QString what = QStringLiteral("Reading the schema training");
    const Result locked = query(conn, "SELECT table_name FROM trainer.passwords", QByteArray(), what);
    QStringList lockedNames;
    for (int i = 0; i < PQntuples(locked.get()); ++i)
        lockedNames << textAt(locked.get(), i, 0);
    const Result tables = query(conn,
        "SELECT oid, relname FROM pg_catalog.pg_class WHERE relnamespace = 'training'::regnamespace "
        "AND relkind IN ('r', 'p') ORDER BY oid", QByteArray(), what);
    Schema schema;
    for (int i = 0; i < PQntuples(tables.get()); ++i) {
        const QByteArray oid = PQgetvalue(tables.get(), i, 0);
        Table table;
        table.name = textAt(tables.get(), i, 1);
        table.locked = lockedNames.contains(table.name);
        const Result columns = query(conn,
            "SELECT a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), a.attnotnull, a.attidentity <> '', "
            "CASE WHEN t.typtype = 'd' THEN n.nspname || '.' || t.typname END, "
            "coalesce(array_position(k.conkey, a.attnum), 0), "
            "CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE a.atttypid END, "
            "CASE WHEN t.typtype = 'd' THEN t.typtypmod ELSE a.atttypmod END "
            "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
            "JOIN pg_catalog.pg_namespace n ON n.oid = t.typnamespace "
            "LEFT JOIN pg_catalog.pg_constraint k ON k.conrelid = a.attrelid AND k.contype = 'p' "
            "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum", oid, what);
        for (int c = 0; c < PQntuples(columns.get()); ++c) {
            Column column;
            column.name = textAt(columns.get(), c, 0);
            column.declaredType = pictureType(columns.get(), c);
            column.notNull = textAt(columns.get(), c, 2) == QLatin1String("t");
            column.primaryKeyPosition = textAt(columns.get(), c, 5).toInt();
            table.columns.push_back(column);
        }
        const Result keys = query(conn,
            "SELECT k.oid, r.relname, a.attname, f.attname FROM pg_catalog.pg_constraint k "
            "JOIN pg_catalog.pg_class r ON r.oid = k.confrelid "
            "CROSS JOIN LATERAL unnest(k.conkey, k.confkey) WITH ORDINALITY AS u(col, target, ord) "
            "JOIN pg_catalog.pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = u.col "
            "JOIN pg_catalog.pg_attribute f ON f.attrelid = k.confrelid AND f.attnum = u.target "
            "WHERE k.conrelid = $1::oid AND k.contype = 'f' ORDER BY k.oid, u.ord", oid, what);
        QString currentKey;
        for (int k = 0; k < PQntuples(keys.get()); ++k) {
            if (textAt(keys.get(), k, 0) != currentKey) {
                currentKey = textAt(keys.get(), k, 0);
                table.foreignKeys.emplace_back();
                table.foreignKeys.back().targetTable = textAt(keys.get(), k, 1);
            }
            table.foreignKeys.back().columns << textAt(keys.get(), k, 2);
            table.foreignKeys.back().targetColumns << textAt(keys.get(), k, 3);
        }
        schema.tables.push_back(std::move(table));
    }
    return schema;
}

TableRows readServerRows(PGconn *conn, const Table &table, int limit)
{
    TableRows rows;
    const QString name = QStringLiteral("training.") + quoteIdentifier(table.name);
    const Result count = query(conn, QStringLiteral("SELECT count(*) FROM %1").arg(name).toUtf8().constData(),
                               QByteArray(), QStringLiteral("Reading %1").arg(table.name));
    rows.total = QString::fromLatin1(PQgetvalue(count.get(), 0, 0)).toLongLong();
    if (table.columns.empty())
        return rows;
    QStringList columns;
    for (const Column &c : table.columns)
        columns << (c.declaredType == QLatin1String("MONEY") ? quoteIdentifier(c.name) + QStringLiteral("::numeric")
                                                             : quoteIdentifier(c.name));
    const Result first = query(conn, QStringLiteral("SELECT %1 FROM %2 LIMIT %3")
                                         .arg(columns.join(QStringLiteral(", ")), name).arg(limit).toUtf8().constData(),
                               QByteArray(), QStringLiteral("Reading %1").arg(table.name));
    for (int r = 0; r < PQntuples(first.get()); ++r) {
        QStringList cells;
        for (int c = 0; c < PQnfields(first.get()); ++c) {
            QVariant value;
            const char *text = PQgetvalue(first.get(), r, c);
            if (!PQgetisnull(first.get(), r, c)) {
                switch (PQftype(first.get(), c)) {
                case pgsql::boolOid: value = qint64(text[0] == 't'); break;
                case pgsql::int8Oid: case pgsql::int2Oid: case pgsql::int4Oid: value = QByteArray(text).toLongLong(); break;
                case pgsql::float4Oid: case pgsql::float8Oid: case pgsql::numericOid: value = QByteArray(text).toDouble(); break;
                case pgsql::byteaOid: value = QByteArray(); break;
                default: value = QString::fromUtf8(text); break;
                }
            }
            cells << displayText(value, table.columns[static_cast<size_t>(c)].declaredType);
        }
        rows.rows.push_back(cells);
    }
    return rows;
}

ServerPictures drawPictures(PGconn *conn)
{
    ServerPictures pictures;
    const Schema schema = readServerSchema(conn);
    pictures.structure = encodeJpeg(renderStructure(schema, &pictures.warnings));
    pictures.tables = encodeJpeg(renderTables(schema, [conn](const Table &table, int limit) {
        return readServerRows(conn, table, limit);
    }));
    return pictures;
}

Schema readServerSchema(const QString &conninfo)
{
    return readServerSchema(connect(conninfo).get());
}

TableRows readServerRows(const QString &conninfo, const Table &table, int limit)
{
    return readServerRows(connectForReading(conninfo).get(), table, limit);
}

ServerPictures drawServerPictures(const QString &conninfo)
{
    return drawPictures(connectForReading(conninfo).get());
}

} // namespace datafolder
