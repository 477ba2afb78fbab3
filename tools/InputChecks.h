// What a teacher's database must be before a data folder is made of it.
// Each check throws Error naming the table, column or row at fault.
#pragma once

#include "Schema.h"

struct sqlite3;

namespace datafolder {

// The password table, when there is one: exactly the columns table_name
// and password_hash, every name a table of the database and every hash one
// that libsodium can verify against. Runs before the schema is read.
void checkPasswordTable(sqlite3 *db);

// At least one table; every foreign key pointing at an existing table and
// columns, and every row matching its foreign keys.
void checkSchema(sqlite3 *db, const Schema &schema);

} // namespace datafolder
