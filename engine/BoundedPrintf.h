// printf() and format() for a student's SQL: SQLite's own, except that a
// width or precision larger than the connection's length limit is refused.
// SQLite 3.40 repeats %c once per unit of precision even after its result
// has grown too big, so '%.*c' with two billion ran for seconds inside one
// call, where nothing asks whether the user wants to stop.
#pragma once

struct sqlite3;

namespace engine {

// Puts the bounded printf and format in place of the built-in ones on db.
// Returns an SQLite result code.
int registerBoundedPrintf(sqlite3 *db);

} // namespace engine
