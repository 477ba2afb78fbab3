#include "ServerTasks.h"

#include "Database.h"
#include "ServerConnection.h"
#include "SqlScan.h"
#include "TasksFile.h"
#include "sql/SqlScanner.h"

#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

namespace datafolder {

namespace {

// The reference as the server keeps it: without the semicolon and comments
// that may end it, so that it can be read as a subquery.
std::string withoutClosingSemicolon(const std::string &sql)
{
    size_t end = 0;
    for (const sqlscan::Token &t : sqlscan::tokens(sql, sqlscan::Dialect::postgres))
        if (t.kind != sqlscan::Kind::blank && t.kind != sqlscan::Kind::comment && t.kind != sqlscan::Kind::semicolon)
            end = t.end;
    return sql.substr(0, end);
}

// The byte offset of the server's 1-based character position in text.
size_t byteOffset(const std::string &text, long position)
{
    long chars = 0;
    for (size_t at = 0; at < text.size(); ++at)
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && ++chars == position)
            return at;
    return text.size();
}

struct Checked {
    int columns = 0;
};

// Runs a reference on the training tables, read only, in a savepoint of the
// load's transaction.
Checked checkOnServer(PGconn *c, const tasks::Task &task, const std::string &reference, const QString &where)
{
    const int firstLine = task.referenceLines.empty() ? task.line : task.referenceLines.front();
    // The load's transaction is abandoned with the error: nothing to undo here.
    const auto fail = [&](int line, const QString &why) {
        throw Error(line > 0 ? QStringLiteral("%1, line %2: %3").arg(where).arg(line).arg(why)
                             : QStringLiteral("%1: %2").arg(where, why));
    };
    if (task.text.empty())
        fail(task.line, QStringLiteral("the task has no text"));
    run(c, QStringLiteral("SAVEPOINT task_check; SET LOCAL transaction_read_only = on; "
                          "SET LOCAL search_path = pg_catalog, training, pg_temp"),
        QStringLiteral("Checking the tasks"));
    // The extended protocol takes one statement only.
    Result r(PQexecParams(c, reference.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
        const char *state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
        if (PQresultStatus(r.get()) == PGRES_COMMAND_OK || (state && std::string(state) == "25006"))
            fail(firstLine, QStringLiteral("the reference statement would change the database; give a query"));
        const char *primary = PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY);
        const char *position = PQresultErrorField(r.get(), PG_DIAG_STATEMENT_POSITION);
        fail(position ? task.lineOf(byteOffset(reference, std::atol(position))) : firstLine,
             QStringLiteral("the reference statement fails on the server: %1")
                 .arg(QString::fromUtf8(primary ? primary : PQerrorMessage(c)).trimmed()));
    }
    if (PQntuples(r.get()) == 0)
        fail(firstLine, QStringLiteral("the reference statement returns no rows"));
    if (static_cast<size_t>(PQntuples(r.get())) > tasks::kMaxResultRows)
        fail(firstLine, QStringLiteral("the reference statement returns more than %1 rows, too many to compare")
                            .arg(tasks::kMaxResultRows));
    if (PQnfields(r.get()) == 0)
        fail(firstLine, QStringLiteral("the reference statement gives no columns"));
    Checked checked;
    checked.columns = PQnfields(r.get());
    run(c, QStringLiteral("ROLLBACK TO SAVEPOINT task_check; RELEASE SAVEPOINT task_check"), QStringLiteral("Checking the tasks"));
    return checked;
}

QDateTime timeAt(const PGresult *r, int row, int column)
{
    return PQgetisnull(r, row, column) ? QDateTime() : QDateTime::fromString(textAt(r, row, column), Qt::ISODate);
}

} // namespace

void loadServerTasks(PGconn *c, const std::vector<tasks::Task> &fromFile, const QString &tasksPath)
{
    std::vector<tasks::Task> list = fromFile;
    if (tasksPath.isEmpty()) {
        const Result stored = query(c, "SELECT number, text, reference FROM trainer.tasks ORDER BY number", QByteArray(),
                                    QStringLiteral("Reading the server's tasks"));
        for (int i = 0; i < PQntuples(stored.get()); ++i) {
            tasks::Task task;
            task.number = textAt(stored.get(), i, 0).toInt();
            task.text = textAt(stored.get(), i, 1).toStdString();
            task.reference = textAt(stored.get(), i, 2).toStdString();
            task.ordered = tasks::ordersRows(task.reference);
            list.push_back(std::move(task));
        }
    }
    std::vector<std::pair<std::string, Checked>> checked;
    for (const tasks::Task &task : list) {
        const QString where = tasksPath.isEmpty() ? QStringLiteral("Table trainer.tasks, task %1").arg(task.number)
                                                  : QStringLiteral("Tasks %1, task %2").arg(tasksPath).arg(task.number);
        const std::string reference = withoutClosingSemicolon(task.reference);
        checked.emplace_back(reference, checkOnServer(c, task, reference, where));
    }
    if (tasksPath.isEmpty())
        return;
    run(c, QStringLiteral("DELETE FROM trainer.tasks"), QStringLiteral("Storing the tasks"));
    for (size_t i = 0; i < list.size(); ++i) {
        const QByteArray number = QByteArray::number(list[i].number);
        const QByteArray ordered = list[i].ordered ? "true" : "false";
        const QByteArray columns = QByteArray::number(checked[i].second.columns);
        const char *values[] = {number.constData(), list[i].text.c_str(), checked[i].first.c_str(), ordered.constData(),
                                columns.constData()};
        Result r(PQexecParams(c, "INSERT INTO trainer.tasks VALUES ($1, $2, $3, $4, $5)", 5, nullptr, values, nullptr,
                              nullptr, 0));
        check(c, r.get(), QStringLiteral("Storing task %1").arg(list[i].number));
    }
}

std::vector<ProgressEntry> classProgress(const QString &conninfo)
{
    const Connection conn = connect(conninfo);
    run(conn.get(), QStringLiteral("SET DateStyle = ISO, YMD; SET TimeZone = 'UTC'"), QStringLiteral("Reading the progress"));
    const Result r = query(conn.get(),
                           "SELECT login, number, to_char(solved, 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), tries, "
                           "to_char(last_try, 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') FROM trainer.progress()", QByteArray(),
                           QStringLiteral("Reading the progress"));
    std::vector<ProgressEntry> progress;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        ProgressEntry e;
        e.login = textAt(r.get(), i, 0);
        e.task = textAt(r.get(), i, 1).toInt();
        e.solvedAt = timeAt(r.get(), i, 2);
        e.solved = !PQgetisnull(r.get(), i, 2);
        e.tries = textAt(r.get(), i, 3).toInt();
        e.lastTry = timeAt(r.get(), i, 4);
        progress.push_back(e);
    }
    return progress;
}

QString progressTable(const std::vector<ProgressEntry> &progress)
{
    std::set<int> tasks;
    std::map<QString, std::map<int, const ProgressEntry *>> byLogin;
    for (const ProgressEntry &e : progress) {
        tasks.insert(e.task);
        byLogin[e.login][e.task] = &e;
    }
    int loginWidth = 5;
    for (const auto &row : byLogin)
        loginWidth = std::max(loginWidth, int(row.first.size()));
    // A cell: "✓" and the tries for a solved task, "·" for one tried, blank for none.
    QString out = QStringLiteral("%1").arg(QStringLiteral("login"), -loginWidth);
    for (int task : tasks)
        out += QStringLiteral(" %1").arg(task, 5);
    out += QStringLiteral("  solved\n");
    for (const auto &[login, cells] : byLogin) {
        out += QStringLiteral("%1").arg(login, -loginWidth);
        int solved = 0;
        for (int task : tasks) {
            const auto it = cells.find(task);
            QString cell;
            if (it != cells.end() && it->second->tries > 0)
                cell = (it->second->solved ? QStringLiteral("✓") : QStringLiteral("·")) + QString::number(it->second->tries);
            solved += it != cells.end() && it->second->solved;
            out += QStringLiteral(" %1").arg(cell, 5);
        }
        out += QStringLiteral("  %1/%2\n").arg(solved).arg(tasks.size());
    }
    return out + QStringLiteral("(✓n: solved, n tries; ·n: not solved after n tries)\n");
}

QByteArray progressCsv(const std::vector<ProgressEntry> &progress)
{
    const auto field = [](const QString &s) {
        QString quoted = s;
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        return s.contains(QLatin1Char(',')) || s.contains(QLatin1Char('"')) || s.contains(QLatin1Char('\n'))
                   ? QLatin1Char('"') + quoted + QLatin1Char('"')
                   : s;
    };
    const auto time = [](const QDateTime &t) { return t.isNull() ? QString() : t.toUTC().toString(Qt::ISODate); };
    QString out = QStringLiteral("login,task,solved,tries,solved_at,last_try\n");
    for (const ProgressEntry &e : progress)
        out += QStringList{field(e.login), QString::number(e.task), e.solved ? QStringLiteral("yes") : QStringLiteral("no"),
                           QString::number(e.tries), time(e.solvedAt), time(e.lastTry)}
                   .join(QLatin1Char(',')) + QLatin1Char('\n');
    return out.toUtf8();
}

} // namespace datafolder
