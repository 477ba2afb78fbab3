#include "InputChecks.h"

#include "Database.h"

#include <algorithm>

#include <sodium.h>
#include <sqlite3.h>

namespace datafolder {

namespace {

QString textColumn(sqlite3_stmt *stmt, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)) : QString();
}

void bind(sqlite3_stmt *stmt, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// The stored name of a table, matched as SQLite and the engine match names.
QString storedTableName(sqlite3 *db, const QString &name)
{
    Statement stmt = prepare(db, QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE"));
    bind(stmt.get(), 1, name);
    return sqlite3_step(stmt.get()) == SQLITE_ROW ? textColumn(stmt.get(), 0) : QString();
}

QString keyText(const ForeignKey &key)
{
    return key.columns.join(QStringLiteral(", "));
}

void checkForeignKeyTargets(const Schema &schema)
{
    for (const Table &table : schema.tables) {
        for (const ForeignKey &key : table.foreignKeys) {
            const Table *target = schema.table(key.targetTable);
            if (!target)
                throw Error(QStringLiteral("Table %1: foreign key (%2) refers to table %3, which does not exist")
                                .arg(table.name, keyText(key), key.targetTable));
            for (const QString &column : key.targetColumns) {
                if (column.isEmpty())
                    throw Error(QStringLiteral("Table %1: foreign key (%2) refers to table %3, which has no primary key to refer to")
                                    .arg(table.name, keyText(key), target->name));
                if (!target->column(column))
                    throw Error(QStringLiteral("Table %1: foreign key (%2) refers to column %3.%4, which does not exist")
                                    .arg(table.name, keyText(key), target->name, column));
            }
        }
    }
}

void checkForeignKeyRows(sqlite3 *db, const Schema &schema)
{
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA foreign_key_check", -1, &raw, nullptr);
    Statement check(raw);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE)
        return;
    if (rc != SQLITE_ROW)
        throw Error(QStringLiteral("Foreign keys cannot be checked: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));

    const QString tableName = textColumn(raw, 0);
    const sqlite3_int64 rowid = sqlite3_column_int64(raw, 1);
    const bool hasRowid = sqlite3_column_type(raw, 1) != SQLITE_NULL;
    const int keyIndex = sqlite3_column_int(raw, 3);
    const Table *table = schema.table(tableName);
    if (!table || keyIndex < 0 || keyIndex >= int(table->foreignKeys.size()))
        throw Error(QStringLiteral("Table %1: a row breaks a foreign key").arg(tableName));
    const ForeignKey &key = table->foreignKeys[size_t(keyIndex)];

    QStringList values;
    if (hasRowid) {
        QStringList columns;
        for (const QString &column : key.columns)
            columns << QStringLiteral("quote(%1)").arg(quoteIdentifier(column));
        Statement row = prepare(db, QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?1")
                                        .arg(columns.join(QStringLiteral(", ")), quoteIdentifier(table->name)));
        sqlite3_bind_int64(row.get(), 1, rowid);
        if (sqlite3_step(row.get()) == SQLITE_ROW)
            for (int i = 0; i < key.columns.size(); ++i)
                values << QStringLiteral("%1 = %2").arg(key.columns[i], textColumn(row.get(), i));
    }
    throw Error(QStringLiteral("Table %1%2: %3 has no matching row in %4")
                    .arg(table->name, hasRowid ? QStringLiteral(", rowid %1").arg(rowid) : QString(),
                         values.isEmpty() ? QStringLiteral("foreign key (%1)").arg(keyText(key))
                                          : values.join(QStringLiteral(", ")),
                         key.targetTable));
}

} // namespace

void checkPasswordTable(sqlite3 *db)
{
    const QString name = storedTableName(db, kPasswordTable);
    if (name.isEmpty())
        return;

    Statement info = prepare(db, QStringLiteral("SELECT name FROM pragma_table_info(?1)"));
    bind(info.get(), 1, name);
    QStringList columns;
    while (sqlite3_step(info.get()) == SQLITE_ROW)
        columns << textColumn(info.get(), 0);
    QStringList sorted = columns;
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    if (sorted.size() != 2 || sorted[0].compare(QLatin1String("password_hash"), Qt::CaseInsensitive) != 0
        || sorted[1].compare(QLatin1String("table_name"), Qt::CaseInsensitive) != 0)
        throw Error(QStringLiteral("Table %1 must have exactly the columns table_name and password_hash, not: %2")
                        .arg(name, columns.join(QStringLiteral(", "))));

    if (sodium_init() < 0)
        throw Error(QStringLiteral("libsodium cannot start"));
    Statement rows = prepare(db, QStringLiteral("SELECT table_name, password_hash FROM %1").arg(quoteIdentifier(name)));
    for (int row = 1; sqlite3_step(rows.get()) == SQLITE_ROW; ++row) {
        const QString where = QStringLiteral("Table %1, row %2").arg(name).arg(row);
        const QString locked = textColumn(rows.get(), 0);
        const QString stored = locked.isEmpty() ? QString() : storedTableName(db, locked);
        if (stored.isEmpty() || stored.compare(name, Qt::CaseInsensitive) == 0)
            throw Error(QStringLiteral("%1: \"%2\" is not a table of the database").arg(where, locked));
        const QByteArray hash = textColumn(rows.get(), 1).toUtf8();
        // -1 is libsodium's answer for a string it cannot read as a hash.
        if (hash.isEmpty()
            || crypto_pwhash_str_needs_rehash(hash.constData(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                              crypto_pwhash_MEMLIMIT_INTERACTIVE) < 0)
            throw Error(QStringLiteral("%1: the password hash of table %2 is not an Argon2 hash "
                                       "(make one with: mkdatafolder --hash-password)")
                            .arg(where, stored));
    }
}

void checkSchema(sqlite3 *db, const Schema &schema)
{
    if (schema.tables.empty())
        throw Error(QStringLiteral("The database has no tables to show"));
    checkForeignKeyTargets(schema);
    checkForeignKeyRows(db, schema);
}

} // namespace datafolder
