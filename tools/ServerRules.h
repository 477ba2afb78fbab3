// The rules of the training tables on the server: CHECK and UNIQUE
// constraints and indexes translated as far as the server takes them.
#pragma once

#include "Schema.h"
#include "ServerConnection.h"

#include <QStringList>

struct sqlite3;

namespace datafolder {

// The expressions of the CHECK constraints in a CREATE TABLE text, as written.
QStringList checkExpressions(const QString &createSql);

// UNIQUE and CHECK constraints and indexes, each as far as the server takes
// it; triggers and views are not loaded. Gives what was left out, and why.
QStringList loadRules(PGconn *c, sqlite3 *db, const Schema &schema);

} // namespace datafolder
