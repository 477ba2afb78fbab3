// The training tables on the server: created with their keys, filled with
// the rows of the SQLite database, numbered where they number themselves.
#pragma once

#include "Schema.h"
#include "ServerConnection.h"

struct sqlite3;

namespace datafolder {

// Whether a column is numbered by the server (an identity column).
bool numbersItself(const Column &column);

// The tables of schema with their rows, keys and numbering, in the open
// transaction of c.
void loadTables(PGconn *c, sqlite3 *db, const Schema &schema);

} // namespace datafolder
