// The teacher's side of a class on one PostgreSQL server: the training
// tables loaded into the schema "training", the class's functions (class.sql)
// installed, locked tables given their passwords, students' schemas reset.
#pragma once

#include "DataFolder.h"
#include "Schema.h"

#include <QByteArray>
#include <QString>

#include <functional>

struct sqlite3;

namespace datafolder {

// Asked for the password of a locked table; the answer must verify against
// the table's hash in the password table.
using PasswordSource = std::function<QByteArray(const QString &table)>;

// Replaces the schema "training" on the server of conninfo with the tables
// of db as schema describes them (names in lower case, as the server folds
// unquoted names), all in one transaction. Throws Error with the server's
// message.
void loadOntoServer(const QString &conninfo, sqlite3 *db, const Schema &schema,
                    const PasswordSource &password);

// server.conf for the students: conninfo without user and password, so that
// each student connects as their own login with their own ~/.pgpass.
QByteArray studentServerConf(const QString &conninfo);

// The data folder of a class on a server: the database that request
// describes is built as for a folder of its own, its tables go onto the
// server, and the folder gets the pictures drawn from it, TEST.sql and
// server.conf, but no database (the locked rows stay on the server).
void makeServerDataFolder(const DataFolderRequest &request, const QString &conninfo,
                          const PasswordSource &password);

// Restores a student's schema from "training" (every student's when login
// is empty); gives how many were restored. Throws Error.
int resetStudents(const QString &conninfo, const QString &login);

// The server's type for a column declared as declaredType in SQLite.
QString serverType(const QString &declaredType);

} // namespace datafolder
