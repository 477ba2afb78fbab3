#include "ServerConnection.h"

#include "Database.h"

namespace datafolder {

Connection connect(const QString &conninfo)
{
    const QByteArray info = conninfo.toUtf8();
    const char *keywords[] = {"dbname", "client_encoding", "application_name", nullptr};
    const char *values[] = {info.constData(), "UTF8", "mkdatafolder", nullptr};
    Connection conn(PQconnectdbParams(keywords, values, 1));
    if (!conn)
        throw Error(QStringLiteral("Out of memory"));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw Error(QStringLiteral("Cannot connect to the server: %1").arg(QString::fromUtf8(PQerrorMessage(conn.get())).trimmed()));
    PQsetNoticeProcessor(conn.get(), [](void *, const char *) {}, nullptr);
    // The class's bounds on a student's statements are not the teacher's.
    Result r(PQexec(conn.get(), "SET statement_timeout = 0; SET idle_in_transaction_session_timeout = 0"));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
        throw Error(QStringLiteral("Connecting: %1").arg(QString::fromUtf8(PQerrorMessage(conn.get())).trimmed()));
    return conn;
}

void check(PGconn *conn, PGresult *r, const QString &what)
{
    const ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK)
        throw Error(QStringLiteral("%1: %2").arg(what, QString::fromUtf8(r ? PQresultErrorMessage(r) : PQerrorMessage(conn)).trimmed()));
}

void run(PGconn *conn, const QString &sql, const QString &what)
{
    Result r(PQexec(conn, sql.toUtf8().constData()));
    check(conn, r.get(), what);
}

// Values are read in the text forms the load uses.
Connection connectForReading(const QString &conninfo)
{
    Connection conn = connect(conninfo);
    run(conn.get(), QStringLiteral("SET DateStyle = ISO, YMD"), QStringLiteral("Connecting"));
    return conn;
}

Result query(PGconn *conn, const char *sql, const QByteArray &param, const QString &what)
{
    const char *values[] = {param.constData()};
    Result r(PQexecParams(conn, sql, param.isNull() ? 0 : 1, nullptr, values, nullptr, nullptr, 0));
    check(conn, r.get(), what);
    return r;
}

QString textAt(const PGresult *r, int row, int column)
{
    return PQgetisnull(r, row, column) ? QString() : QString::fromUtf8(PQgetvalue(r, row, column));
}

QString ident(const QString &name)
{
    return quoteIdentifier(name.toLower());
}

} // namespace datafolder
