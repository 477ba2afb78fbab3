#include "FolderTasks.h"

#include "Database.h"
#include "Errors.h"
#include "SafeFile.h"
#include "Schema.h"
#include "SqlScan.h"

#include <QFileInfo>

#include <sqlite3.h>

namespace datafolder {

namespace {

// A course of a few hundred tasks is a few hundred kilobytes.
constexpr qint64 kMaxTasksFileBytes = qint64{16} << 20;

struct ProtectedReads {
    QString table; // the first protected table a statement reads
};

int denyProtectedReads(void *context, int action, const char *a1, const char *, const char *, const char *)
{
    if (action != SQLITE_READ || !a1)
        return SQLITE_OK;
    const QString table = QString::fromUtf8(a1);
    for (const QString &kept : {kPasswordTable, kTasksTable}) {
        if (table.compare(kept, Qt::CaseInsensitive) != 0)
            continue;
        auto *hit = static_cast<ProtectedReads *>(context);
        if (hit->table.isEmpty())
            hit->table = kept;
        return SQLITE_DENY;
    }
    return SQLITE_OK;
}

QString where(const tasks::Task &task, const QString &source, int line)
{
    if (source.isEmpty())
        return QStringLiteral("Table %1, task %2").arg(kTasksTable).arg(task.number);
    return QStringLiteral("Tasks %1, task %2, line %3").arg(source).arg(task.number).arg(line);
}

void checkTask(sqlite3 *db, const tasks::Task &task, const QString &source)
{
    const int firstLine = task.referenceLines.empty() ? task.line : task.referenceLines.front();
    const auto fail = [&](int line, const QString &why) { throw Error(where(task, source, line) + QStringLiteral(": ") + why); };
    if (task.text.empty())
        fail(task.line, QStringLiteral("the task has no text"));
    if (!tasks::holdsStatement(task.reference))
        fail(firstLine, QStringLiteral("the reference statement is empty"));
    if (const std::size_t second = tasks::secondStatementAt(task.reference); second != std::string::npos)
        fail(task.lineOf(second), QStringLiteral("the reference holds a second statement; give one"));

    ProtectedReads hit;
    sqlite3_set_authorizer(db, &denyProtectedReads, &hit);
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(db, task.reference.c_str(), int(task.reference.size()), &raw, nullptr);
    sqlite3_set_authorizer(db, nullptr, nullptr);
    const Statement stmt(raw);
    if (!hit.table.isEmpty())
        fail(firstLine, QStringLiteral("the reference statement reads table %1, which no statement may read").arg(hit.table));
    if (rc != SQLITE_OK) {
        const int offset = sqlite3_error_offset(db);
        fail(offset >= 0 ? task.lineOf(std::size_t(offset)) : firstLine,
             QStringLiteral("the reference statement fails: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
    }
    if (!sqlite3_stmt_readonly(raw))
        fail(firstLine, QStringLiteral("the reference statement would change the database; give a query"));
    if (sqlite3_bind_parameter_count(raw) > 0) {
        const char *name = sqlite3_bind_parameter_name(raw, 1);
        fail(firstLine, QStringLiteral("the reference statement has a parameter (%1), which nothing gives a value")
                            .arg(name ? QString::fromUtf8(name) : QStringLiteral("?")));
    }
    std::size_t rows = 0;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW)
        if (++rows > tasks::kMaxResultRows)
            fail(firstLine, QStringLiteral("the reference statement returns more than %1 rows, too many to compare")
                                .arg(tasks::kMaxResultRows));
    if (rc != SQLITE_DONE)
        fail(firstLine, QStringLiteral("the reference statement fails: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
    if (rows == 0)
        fail(firstLine, QStringLiteral("the reference statement returns no rows"));
}

QByteArray textColumn(sqlite3_stmt *stmt, int column)
{
    return QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)), sqlite3_column_bytes(stmt, column));
}

} // namespace

std::vector<tasks::Task> readTasksFile(const QString &path)
{
    if (!QFileInfo::exists(path))
        throw Error(QStringLiteral("Tasks %1: no such file").arg(path));
    QByteArray bytes;
    try {
        bytes = toolkit::readRegularFile(path, kMaxTasksFileBytes);
    } catch (const Exception &e) {
        throw Error(QStringLiteral("Tasks %1: cannot read it (%2)").arg(path, e.message()));
    }
    try {
        return tasks::parseTasks(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } catch (const tasks::TasksFileError &e) {
        throw Error(QStringLiteral("Tasks %1, line %2: %3").arg(path).arg(e.line()).arg(QString::fromUtf8(e.what())));
    }
}

std::vector<tasks::Task> storedTasks(sqlite3 *db)
{
    Statement exists = prepare(db, QStringLiteral("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = '%1' COLLATE NOCASE").arg(kTasksTable));
    if (sqlite3_step(exists.get()) != SQLITE_ROW)
        return {};
    std::vector<tasks::Task> stored;
    Statement rows;
    try {
        rows = prepare(db, QStringLiteral("SELECT number, text, reference FROM %1 ORDER BY number").arg(kTasksTable));
    } catch (const Error &e) {
        throw Error(QStringLiteral("Table %1 cannot be read: %2").arg(kTasksTable, e.message()));
    }
    while (sqlite3_step(rows.get()) == SQLITE_ROW) {
        tasks::Task task;
        task.number = sqlite3_column_int(rows.get(), 0);
        task.text = textColumn(rows.get(), 1).toStdString();
        task.reference = textColumn(rows.get(), 2).toStdString();
        task.ordered = tasks::ordersRows(task.reference);
        stored.push_back(std::move(task));
    }
    return stored;
}

void checkTasks(sqlite3 *db, const std::vector<tasks::Task> &tasks, const QString &source)
{
    for (const tasks::Task &task : tasks)
        checkTask(db, task, source);
}

void storeTasks(sqlite3 *db, const std::vector<tasks::Task> &tasks)
{
    execute(db, QStringLiteral("DROP TABLE IF EXISTS %1;"
                               "CREATE TABLE %1 (number INTEGER PRIMARY KEY, text TEXT NOT NULL,"
                               " reference TEXT NOT NULL, ordered INTEGER NOT NULL)").arg(kTasksTable));
    Statement insert = prepare(db, QStringLiteral("INSERT INTO %1 VALUES (?1, ?2, ?3, ?4)").arg(kTasksTable));
    for (const tasks::Task &task : tasks) {
        sqlite3_reset(insert.get());
        sqlite3_bind_int(insert.get(), 1, task.number);
        sqlite3_bind_text(insert.get(), 2, task.text.data(), int(task.text.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert.get(), 3, task.reference.data(), int(task.reference.size()), SQLITE_STATIC);
        sqlite3_bind_int(insert.get(), 4, task.ordered ? 1 : 0);
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            throw Error(QStringLiteral("Cannot store task %1: %2").arg(task.number).arg(QString::fromUtf8(sqlite3_errmsg(db))));
    }
}

} // namespace datafolder
