#include "ServerRules.h"

#include "Database.h"
#include "ServerTables.h"
#include "sql/SqlScanner.h"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace datafolder {

namespace {

// Runs one statement in a savepoint: what the server refuses is undone and
// its message returned, the load goes on.
QString tryOnServer(PGconn *conn, const QString &sql)
{
    run(conn, QStringLiteral("SAVEPOINT one_item"), QStringLiteral("Loading"));
    // The extended protocol takes one statement only, whatever the text holds.
    Result r(PQexecParams(conn, sql.toUtf8().constData(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    const ExecStatusType s = PQresultStatus(r.get());
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) {
        run(conn, QStringLiteral("RELEASE SAVEPOINT one_item"), QStringLiteral("Loading"));
        return QString();
    }
    const char *primary = PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY);
    const QString why = QString::fromUtf8(primary ? primary : PQerrorMessage(conn)).trimmed();
    run(conn, QStringLiteral("ROLLBACK TO SAVEPOINT one_item"), QStringLiteral("Loading"));
    return why.isEmpty() ? QStringLiteral("refused") : why;
}

QString sqliteText(sqlite3_stmt *stmt, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return text ? QString::fromUtf8(text) : QString();
}

// SQLite's text with each quoted name ([x], `x` or "x") as the server
// holds it: lower case, in double quotes. Unquoted names fold by themselves.
QString serverNames(const QString &sqliteText)
{
    const QByteArray utf8 = sqliteText.toUtf8();
    const std::string_view sql(utf8.constData(), static_cast<size_t>(utf8.size()));
    QString out;
    for (const sqlscan::Token &t : sqlscan::tokens(sql, sqlscan::Dialect::sqlite)) {
        if (t.kind == sqlscan::Kind::quotedName && t.closed)
            out += ident(QString::fromStdString(sqlscan::nameOf(sql, t)));
        else
            out += QString::fromUtf8(sql.data() + t.begin, static_cast<int>(t.end - t.begin));
    }
    return out;
}

} // namespace

QStringList checkExpressions(const QString &createSql)
{
    using sqlscan::Kind;
    const QByteArray utf8 = createSql.toUtf8();
    const std::string_view sql(utf8.constData(), static_cast<size_t>(utf8.size()));
    const std::vector<sqlscan::Token> tokens = sqlscan::tokens(sql, sqlscan::Dialect::sqlite);
    const auto is = [&](size_t k, char c) {
        return k < tokens.size() && tokens[k].kind == Kind::other && sql[tokens[k].begin] == c;
    };
    QStringList found;
    int depth = 0;
    for (size_t k = 0; k < tokens.size(); ++k) {
        depth += is(k, '(') ? 1 : is(k, ')') ? -1 : 0;
        const sqlscan::Token &t = tokens[k];
        if (depth != 1 || t.kind != Kind::word
            || QByteArray(sql.data() + t.begin, int(t.end - t.begin)).compare("CHECK", Qt::CaseInsensitive) != 0)
            continue;
        size_t open = k + 1;
        while (open < tokens.size() && tokens[open].kind == Kind::blank)
            ++open;
        if (!is(open, '('))
            continue;
        int inner = 0;
        size_t close = open;
        for (; close < tokens.size(); ++close) {
            if (is(close, '('))
                ++inner;
            else if (is(close, ')') && --inner == 0)
                break;
        }
        const size_t from = tokens[open].end;
        const size_t to = close < tokens.size() ? tokens[close].begin : sql.size();
        found << QString::fromUtf8(sql.data() + from, int(to - from)).trimmed();
        k = close; // past the expression: its parentheses leave the depth as it was
    }
    return found;
}

QStringList loadRules(PGconn *c, sqlite3 *db, const Schema &schema)
{
    QStringList left;
    // Names in the texts are unquoted and fold to the tables' lower-case ones.
    run(c, QStringLiteral("SET LOCAL search_path = training, pg_catalog"), QStringLiteral("Loading"));
    const auto attempt = [&](const QString &what, const QString &sql) {
        const QString why = tryOnServer(c, sql);
        if (!why.isEmpty())
            left << QStringLiteral("%1 is not loaded onto the server: %2").arg(what, why);
    };
    for (const Table &t : schema.tables) {
        const QByteArray name = t.name.toUtf8();
        const Statement created = prepare(db, QStringLiteral("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1"));
        sqlite3_bind_text(created.get(), 1, name.constData(), name.size(), SQLITE_TRANSIENT);
        if (sqlite3_step(created.get()) == SQLITE_ROW)
            for (const QString &expr : checkExpressions(sqliteText(created.get(), 0)))
                attempt(QStringLiteral("CHECK (%1) of %2").arg(expr, t.name),
                        QStringLiteral("ALTER TABLE training.%1 ADD CHECK (%2)").arg(ident(t.name), serverNames(expr)));

        const Statement indexes = prepare(db, QStringLiteral(
            "SELECT l.name, l.origin, s.sql FROM pragma_index_list(?1) l "
            "LEFT JOIN sqlite_schema s ON s.type = 'index' AND s.name = l.name WHERE l.origin <> 'pk' ORDER BY l.seq DESC"));
        sqlite3_bind_text(indexes.get(), 1, name.constData(), name.size(), SQLITE_TRANSIENT);
        while (sqlite3_step(indexes.get()) == SQLITE_ROW) {
            const QString index = sqliteText(indexes.get(), 0);
            if (sqliteText(indexes.get(), 1) == QLatin1String("c")) {
                attempt(QStringLiteral("Index %1").arg(index), serverNames(sqliteText(indexes.get(), 2)));
                continue;
            }
            const Statement columns = prepare(db, QStringLiteral("SELECT name FROM pragma_index_info(?1) ORDER BY seqno"));
            const QByteArray indexName = index.toUtf8();
            sqlite3_bind_text(columns.get(), 1, indexName.constData(), indexName.size(), SQLITE_TRANSIENT);
            QStringList names;
            while (sqlite3_step(columns.get()) == SQLITE_ROW)
                names << ident(sqliteText(columns.get(), 0));
            attempt(QStringLiteral("UNIQUE (%1) of %2").arg(names.join(QStringLiteral(", ")), t.name),
                    QStringLiteral("ALTER TABLE training.%1 ADD UNIQUE (%2)").arg(ident(t.name), names.join(QStringLiteral(", "))));
        }
    }
    run(c, QStringLiteral("SET LOCAL search_path = pg_catalog"), QStringLiteral("Loading"));

    const Statement others = prepare(db, QStringLiteral(
        "SELECT type, name, tbl_name FROM sqlite_schema WHERE type IN ('trigger', 'view') ORDER BY rowid"));
    while (sqlite3_step(others.get()) == SQLITE_ROW) {
        const QString type = sqliteText(others.get(), 0), name = sqliteText(others.get(), 1);
        const Table *table = schema.table(sqliteText(others.get(), 2));
        if (type == QLatin1String("view")) {
            left << QStringLiteral("View %1 is not loaded onto the server: students' schemas hold copies of the tables only").arg(name);
            continue;
        }
        // The numbering of an AUTOINC column is the server's identity.
        const bool numbering = table && std::any_of(table->columns.begin(), table->columns.end(), [&](const Column &col) {
            return numbersItself(col)
                   && name.compare(table->name + QLatin1Char('_') + col.name + QStringLiteral("_AUTOINC"), Qt::CaseInsensitive) == 0;
        });
        if (!numbering)
            left << QStringLiteral("Trigger %1 is not loaded onto the server: a server trigger runs a function of its own dialect").arg(name);
    }
    return left;
}

} // namespace datafolder
