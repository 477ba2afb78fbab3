// The rows of a training table copied from SQLite onto the server.
#pragma once

#include "Schema.h"
#include "ServerConnection.h"

struct sqlite3;

namespace datafolder {

// Copies every row of table in db into the server's copy of it, in one COPY,
// values as SQLite stores them (anything in a bytea column as its bytes). A
// row the server refuses is named with its number and key.
void copyRows(PGconn *conn, sqlite3 *db, const Table &table);

} // namespace datafolder
