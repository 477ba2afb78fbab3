// AUTOINC columns numbered by the database itself, so that the numbering
// holds in the program, in the generator and in any copy of the file.
#pragma once

#include <string>
#include <vector>

struct sqlite3;

namespace engine {

struct TableName {
    std::string schema;
    std::string table;
};

// Notes, from an authorizer call made while a statement is prepared, the
// table the statement creates (CREATE TABLE) or alters (ALTER TABLE): once
// it has run, that table's AUTOINC columns are to be numbered.
void noteDefinedTable(int action, const char *a1, const char *a2, const char *database,
                      std::vector<TableName> &tables);

// Gives every AUTOINC column of `table` (in database `schema`: "main" or
// "temp") a trigger that numbers a row inserted without a value with one
// more than the largest number in the table, starting at 1, and numbers the
// rows that have none yet in storage order. Doing it again changes nothing.
// Tables without rowid are left alone. Returns an SQLite result code; on
// failure `error` says why.
int numberAutoincColumns(sqlite3 *db, const char *schema, const char *table, std::string &error);

} // namespace engine
