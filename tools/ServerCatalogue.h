// What the server's catalogue says of the schema "training": its tables and
// columns (types in the names the program's type table knows), its rows,
// and the pictures drawn from them.
#pragma once

#include "ServerClass.h"
#include "ServerConnection.h"

namespace datafolder {

Schema readServerSchema(PGconn *conn);
// A table's first rows, each value as SQLite would hold it, so that the
// picture shows it as it would from SQLite.
TableRows readServerRows(PGconn *conn, const Table &table, int limit);
ServerPictures drawPictures(PGconn *conn);

} // namespace datafolder
