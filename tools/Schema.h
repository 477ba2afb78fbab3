// What the pictures show of a database, read from the database itself.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace datafolder {

// The lock list of password-protected tables; never shown in the pictures.
inline const QString kPasswordTable = QStringLiteral("trainer_passwords");
// The tasks of a course with their reference statements; never shown either.
inline const QString kTasksTable = QStringLiteral("trainer_tasks");

struct Column {
    QString name;
    QString declaredType; // as written in CREATE TABLE; may be empty
    bool notNull = false;
    int primaryKeyPosition = 0; // 1-based place in the primary key, 0 outside it
};

struct ForeignKey {
    QStringList columns; // in the referencing table
    QString targetTable;
    QStringList targetColumns; // an implicit reference is resolved to the target's key
};

struct Table {
    QString name;
    std::vector<Column> columns;
    std::vector<ForeignKey> foreignKeys;
    bool locked = false; // listed in the password table

    const Column *column(const QString &name) const;
    bool isForeignKeyColumn(const QString &column) const;
};

struct Schema {
    std::vector<Table> tables; // in the order they were created

    const Table *table(const QString &name) const;
};

// Every table of the main database except SQLite's own, the password table
// and the tasks.
Schema readSchema(sqlite3 *db);

struct TableRows {
    qint64 total = 0;
    std::vector<QStringList> rows; // display texts, at most the limit asked for
};

// The first `limit` rows of a table (in storage order) as display texts.
TableRows readFirstRows(sqlite3 *db, const Table &table, int limit);

// The text a cell shows in the tables picture, for a value as SQLite holds
// it: null, a whole number (qint64), a float (double), text or bytes.
QString displayText(const QVariant &value, const QString &declaredType);
QString displayText(sqlite3_stmt *stmt, int column, const QString &declaredType);

} // namespace datafolder
