// The teacher's side of a class on one PostgreSQL server: the training
// tables loaded into the schema "training", the class's functions (class.sql)
// installed, locked tables given their passwords, students' schemas reset.
#pragma once

#include "DataFolder.h"
#include "Schema.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace datafolder {

// Asked for the password of a locked table; the answer must verify against
// the table's hash in the password table.
using PasswordSource = std::function<QByteArray(const QString &table)>;

// server.conf for the students: conninfo without user and password, so that
// each student connects as their own login with their own ~/.pgpass.
QByteArray studentServerConf(const QString &conninfo);

// The data folder of a class on a server, in one transaction on the server
// and one swap of the folder: the training schema is replaced by the tables
// of the database request describes (names in lower case, as the server
// folds unquoted names), with their keys and as many of their UNIQUE and
// CHECK constraints and indexes as the server takes; the folder gets the
// pictures drawn from the server's schema, TEST.sql and server.conf, but no
// database (the locked rows stay on the server). Throws Error with the
// server's message; on failure neither the server nor the folder changes.
// Gives warnings, among them what was not loaded (triggers, views, rules
// the server refuses).
QStringList makeServerDataFolder(const DataFolderRequest &request, const QString &conninfo,
                                 const PasswordSource &password);

// The schema "training" as the server holds it (column types in the names
// the program's kind table knows), and the pictures drawn from it.
Schema readServerSchema(const QString &conninfo);
TableRows readServerRows(const QString &conninfo, const Table &table, int limit);
struct ServerPictures {
    QByteArray structure; // STRUCTURE.JPG
    QByteArray tables;    // Tablizi.JPG
    QStringList warnings;
};
ServerPictures drawServerPictures(const QString &conninfo);

// Restores a student's schema from "training" (every student's when login
// is empty), one student at a time; gives how many were restored, and in
// report a line for each student (restored, or why not). Throws Error.
int resetStudents(const QString &conninfo, const QString &login, QStringList *report = nullptr);

// The server's type for a column declared as declaredType in SQLite.
QString serverType(const QString &declaredType);

} // namespace datafolder
