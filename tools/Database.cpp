#include "Database.h"

#include "AutoincNumbering.h"
#include "sql/SqlScanner.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace datafolder {

void DatabaseCloser::operator()(sqlite3 *db) const
{
    sqlite3_close_v2(db);
}

void StatementFinalizer::operator()(sqlite3_stmt *stmt) const
{
    sqlite3_finalize(stmt);
}

namespace {

QString engineMessage(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

Database openOrCreate(const QString &path, int flags)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, flags, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK) {
        const QString reason = db ? engineMessage(db.get()) : QString::fromUtf8(sqlite3_errstr(rc));
        throw Error(QStringLiteral("Cannot open database %1: %2").arg(path, reason));
    }
    sqlite3_extended_result_codes(db.get(), 1);
    return db;
}

Database inMemory()
{
    return openOrCreate(QStringLiteral(":memory:"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

int noteDefinedTable(void *tables, int action, const char *a1, const char *a2, const char *database, const char *)
{
    engine::noteDefinedTable(action, a1, a2, database, *static_cast<std::vector<engine::TableName> *>(tables));
    return SQLITE_OK;
}

void numberAutoinc(sqlite3 *db, const std::string &schema, const std::string &table)
{
    std::string error;
    if (engine::numberAutoincColumns(db, schema.c_str(), table.c_str(), error) != SQLITE_OK)
        throw Error(QStringLiteral("Table %1: cannot number its AUTOINC columns: %2")
                        .arg(QString::fromStdString(table), QString::fromStdString(error)));
}

int lineAt(const QByteArray &text, qsizetype offset)
{
    return int(std::count(text.constBegin(), text.constBegin() + offset, '\n')) + 1;
}

void backup(sqlite3 *from, sqlite3 *to, const QString &what)
{
    sqlite3_backup *backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup)
        throw Error(QStringLiteral("Cannot copy database %1: %2").arg(what, engineMessage(to)));
    sqlite3_backup_step(backup, -1);
    if (sqlite3_backup_finish(backup) != SQLITE_OK)
        throw Error(QStringLiteral("Cannot copy database %1: %2").arg(what, engineMessage(to)));
}

} // namespace

Database openDatabase(const QString &path, bool readOnly)
{
    return openOrCreate(path, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
}

Statement prepare(sqlite3 *db, const QString &sql)
{
    sqlite3_stmt *raw = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &raw, nullptr);
    Statement stmt(raw);
    if (rc != SQLITE_OK)
        throw Error(QStringLiteral("%1 in: %2").arg(engineMessage(db), sql));
    return stmt;
}

void execute(sqlite3 *db, const QString &sql)
{
    char *raw = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &raw);
    const std::unique_ptr<char, decltype(&sqlite3_free)> message(raw, &sqlite3_free);
    if (rc != SQLITE_OK)
        throw Error(message ? QString::fromUtf8(message.get()) : QString::fromUtf8(sqlite3_errstr(rc)));
}

Database buildDatabaseFromSql(const QString &sqlText, const QString &source)
{
    Database db = inMemory();
    execute(db.get(), QStringLiteral("PRAGMA foreign_keys = ON"));
    std::vector<engine::TableName> defined;
    sqlite3_set_authorizer(db.get(), &noteDefinedTable, &defined);

    // One statement at a time, so that a table's AUTOINC columns number the
    // rows the script inserts right after creating it.
    const QByteArray text = sqlText.toUtf8();
    const char *p = text.constData();
    while (*p) {
        defined.clear();
        sqlite3_stmt *raw = nullptr;
        const char *tail = p;
        int rc = sqlite3_prepare_v2(db.get(), p, -1, &raw, &tail);
        const Statement stmt(raw);
        if (rc == SQLITE_OK && raw) {
            while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            }
            if (rc == SQLITE_DONE)
                rc = SQLITE_OK;
        }
        if (rc != SQLITE_OK) {
            // Where SQLite knows the spot, else where the statement begins.
            const int spot = sqlite3_error_offset(db.get());
            const qsizetype offset = spot >= 0 ? p + spot - text.constData()
                                               : qsizetype(sqlscan::statementStart(text.constData(), p - text.constData(),
                                                                                   sqlscan::Dialect::sqlite, false));
            throw Error(QStringLiteral("Script %1, line %2: %3")
                            .arg(source).arg(lineAt(text, offset)).arg(engineMessage(db.get())));
        }
        for (const engine::TableName &name : defined)
            numberAutoinc(db.get(), name.schema, name.table);
        if (tail == p)
            break;
        p = tail;
    }
    sqlite3_set_authorizer(db.get(), nullptr, nullptr);
    return db;
}

Database loadDatabase(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw Error(QStringLiteral("Database %1: no such file").arg(path));
    if (!info.isFile())
        throw Error(QStringLiteral("Database %1: not a file").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Database %1: cannot read it (%2)").arg(path, file.errorString()));
    file.close();

    Database from = openDatabase(path, true);
    if (sqlite3_exec(from.get(), "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw Error(QStringLiteral("Database %1: not an SQLite database (%2)").arg(path, engineMessage(from.get())));

    Database db = inMemory();
    // A database in memory cannot change its page size once it is copied to.
    Statement pageSize = prepare(from.get(), QStringLiteral("PRAGMA page_size"));
    if (sqlite3_step(pageSize.get()) == SQLITE_ROW)
        execute(db.get(), QStringLiteral("PRAGMA page_size = %1").arg(sqlite3_column_int(pageSize.get(), 0)));
    backup(from.get(), db.get(), path);

    Statement tables = prepare(db.get(), QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table'"));
    std::vector<std::string> names;
    while (sqlite3_step(tables.get()) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(tables.get(), 0)));
    tables.reset();
    for (const std::string &name : names)
        numberAutoinc(db.get(), "main", name);
    return db;
}

void saveDatabase(sqlite3 *db, const QString &path)
{
    Database to = openOrCreate(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    backup(db, to.get(), path);
    // The copy keeps the source's journal mode; the engine picks its own.
    execute(to.get(), QStringLiteral("PRAGMA journal_mode = DELETE"));
}

QString quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace datafolder
