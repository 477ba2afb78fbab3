// A connection of the class tools to the server, and the few ways they
// talk to it; every failure throws Error with the server's message.
#pragma once

#include "DataFolder.h"

#include <QByteArray>
#include <QString>

#include <libpq-fe.h>

#include <memory>

namespace datafolder {

struct ConnectionCloser {
    void operator()(PGconn *c) const { PQfinish(c); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;
struct ResultCloser {
    void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultCloser>;

// Connects as conninfo says, in UTF-8, with notices silenced.
Connection connect(const QString &conninfo);
// The same, with values in the text forms the load writes them in.
Connection connectForReading(const QString &conninfo);
// Throws unless r is a success.
void check(PGconn *conn, PGresult *r, const QString &what);
// Runs commands that give no rows.
void run(PGconn *conn, const QString &sql, const QString &what);
// Runs sql with one text parameter (none when param is null).
Result query(PGconn *conn, const char *sql, const QByteArray &param, const QString &what);
// A value as text; NULL as a null string.
QString textAt(const PGresult *r, int row, int column);
// A training table's or column's name as the server holds it: lower case, quoted.
QString ident(const QString &name);

} // namespace datafolder
