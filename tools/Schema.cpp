#include "Schema.h"

#include "Database.h"

#include <QRegularExpression>

#include <sqlite3.h>

namespace datafolder {

namespace {

QString textColumn(sqlite3_stmt *stmt, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)) : QString();
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QStringList lockedTables(sqlite3 *db)
{
    Statement exists = prepare(db, QStringLiteral("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE"));
    const QByteArray name = kPasswordTable.toUtf8();
    sqlite3_bind_text(exists.get(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(exists.get()) != SQLITE_ROW)
        return {};
    QStringList locked;
    Statement list = prepare(db, QStringLiteral("SELECT table_name FROM %1").arg(quoteIdentifier(kPasswordTable)));
    while (sqlite3_step(list.get()) == SQLITE_ROW)
        locked << textColumn(list.get(), 0);
    return locked;
}

std::vector<Column> readColumns(sqlite3 *db, const QString &table)
{
    Statement stmt = prepare(db, QStringLiteral("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1)"));
    const QByteArray name = table.toUtf8();
    sqlite3_bind_text(stmt.get(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    std::vector<Column> columns;
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        Column column;
        column.name = textColumn(stmt.get(), 0);
        column.declaredType = textColumn(stmt.get(), 1);
        column.notNull = sqlite3_column_int(stmt.get(), 2) != 0;
        column.primaryKeyPosition = sqlite3_column_int(stmt.get(), 3);
        columns.push_back(column);
    }
    return columns;
}

std::vector<ForeignKey> readForeignKeys(sqlite3 *db, const QString &table)
{
    Statement stmt = prepare(db, QStringLiteral("SELECT id, \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?1) ORDER BY id, seq"));
    const QByteArray name = table.toUtf8();
    sqlite3_bind_text(stmt.get(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    std::vector<ForeignKey> keys;
    int currentId = -1;
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        const int id = sqlite3_column_int(stmt.get(), 0);
        if (id != currentId) {
            keys.emplace_back();
            keys.back().targetTable = textColumn(stmt.get(), 1);
            currentId = id;
        }
        keys.back().columns << textColumn(stmt.get(), 2);
        keys.back().targetColumns << textColumn(stmt.get(), 3); // empty: the target's key
    }
    return keys;
}

// "REFERENCES T" without columns means T's primary key.
void resolveImplicitTargets(Schema &schema)
{
    for (Table &table : schema.tables) {
        for (ForeignKey &key : table.foreignKeys) {
            const Table *target = schema.table(key.targetTable);
            if (!target)
                continue;
            QStringList primaryKey;
            for (const Column &column : target->columns)
                if (column.primaryKeyPosition > 0)
                    primaryKey << column.name;
            for (int i = 0; i < key.targetColumns.size(); ++i)
                if (key.targetColumns[i].isEmpty() && i < primaryKey.size())
                    key.targetColumns[i] = primaryKey[i];
        }
    }
}

QString shortened(QString text, int maxLength)
{
    text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
    if (text.size() > maxLength)
        text = text.left(maxLength - 1).trimmed() + QChar(0x2026);
    return text;
}

} // namespace

const Column *Table::column(const QString &name) const
{
    for (const Column &c : columns)
        if (sameName(c.name, name))
            return &c;
    return nullptr;
}

bool Table::isForeignKeyColumn(const QString &column) const
{
    for (const ForeignKey &key : foreignKeys)
        for (const QString &name : key.columns)
            if (sameName(name, column))
                return true;
    return false;
}

const Table *Schema::table(const QString &name) const
{
    for (const Table &t : tables)
        if (sameName(t.name, name))
            return &t;
    return nullptr;
}

Schema readSchema(sqlite3 *db)
{
    const QStringList locked = lockedTables(db);
    Schema schema;
    Statement stmt = prepare(db, QStringLiteral(
        "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
        "ORDER BY rowid"));
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        Table table;
        table.name = textColumn(stmt.get(), 0);
        if (sameName(table.name, kPasswordTable) || sameName(table.name, kTasksTable))
            continue;
        table.columns = readColumns(db, table.name);
        table.foreignKeys = readForeignKeys(db, table.name);
        table.locked = locked.contains(table.name, Qt::CaseInsensitive);
        schema.tables.push_back(std::move(table));
    }
    resolveImplicitTargets(schema);
    return schema;
}

QString displayText(const QVariant &value, const QString &declaredType)
{
    const QString type = declaredType.trimmed().toUpper();
    const bool money = type == QLatin1String("MONEY") || type == QLatin1String("CURRENCY");
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QString();
    case QMetaType::QByteArray:
        return QStringLiteral("(BLOB)");
    case QMetaType::LongLong: {
        const qint64 number = value.toLongLong();
        if (type.startsWith(QLatin1String("BOOL")) || type == QLatin1String("LOGICAL"))
            return number ? QStringLiteral("True") : QStringLiteral("False");
        return money ? QString::number(double(number), 'f', 2) : QString::number(number);
    }
    case QMetaType::Double:
        return money ? QString::number(value.toDouble(), 'f', 2) : QString::number(value.toDouble(), 'g', 15);
    default:
        return shortened(value.toString(), 40);
    }
}

QString displayText(sqlite3_stmt *stmt, int column, const QString &declaredType)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
        return displayText(QVariant(), declaredType);
    case SQLITE_BLOB:
        return displayText(QVariant(QByteArray()), declaredType);
    case SQLITE_INTEGER:
        return displayText(QVariant(qint64(sqlite3_column_int64(stmt, column))), declaredType);
    case SQLITE_FLOAT:
        return displayText(QVariant(sqlite3_column_double(stmt, column)), declaredType);
    default:
        return displayText(QVariant(textColumn(stmt, column)), declaredType);
    }
}

TableRows readFirstRows(sqlite3 *db, const Table &table, int limit)
{
    TableRows result;
    Statement count = prepare(db, QStringLiteral("SELECT count(*) FROM %1").arg(quoteIdentifier(table.name)));
    if (sqlite3_step(count.get()) == SQLITE_ROW)
        result.total = sqlite3_column_int64(count.get(), 0);

    if (table.columns.empty())
        return result;
    QStringList names;
    for (const Column &column : table.columns)
        names << quoteIdentifier(column.name);
    Statement rows = prepare(db, QStringLiteral("SELECT %1 FROM %2 LIMIT %3")
                                     .arg(names.join(QStringLiteral(", ")), quoteIdentifier(table.name))
                                     .arg(limit));
    while (sqlite3_step(rows.get()) == SQLITE_ROW) {
        QStringList cells;
        for (int i = 0; i < int(table.columns.size()); ++i)
            cells << displayText(rows.get(), i, table.columns[i].declaredType);
        result.rows.push_back(cells);
    }
    return result;
}

} // namespace datafolder
