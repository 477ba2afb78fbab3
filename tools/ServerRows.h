// The rows of a training table copied from SQLite onto the server.
#pragma once

#include "Schema.h"
#include "ServerConnection.h"

struct sqlite3;

namespace datafolder {

// Inserts every row of table in db into the server's copy of it, values as
// SQLite stores them (blobs as bytes).
void copyRows(PGconn *conn, sqlite3 *db, const Table &table);

} // namespace datafolder
