// Builds a data folder: the database, its two pictures and the default script.
#pragma once

#include <QByteArray>
#include <QString>

namespace datafolder {

inline const QString kDatabaseName = QStringLiteral("training.sqlite");
inline const QString kStructureName = QStringLiteral("STRUCTURE.JPG");
inline const QString kTablesName = QStringLiteral("Tablizi.JPG");
inline const QString kScriptName = QStringLiteral("TEST.sql");

struct DataFolderRequest {
    QString sqlPath;    // build the database from this SQL text (UTF-8)...
    QString dbPath;     // ...or copy this existing database; exactly one is set
    QString scriptPath; // UTF-8 source of TEST.sql; empty: an example made for the database
    QString outDir;     // created when missing
};

// Writes the four files into the request's folder, each replaced only once
// it is complete. Throws Error.
void makeDataFolder(const DataFolderRequest &request);

// A libsodium Argon2id hash string of `password` (interactive limits), as
// the password table holds it.
QByteArray hashPassword(const QByteArray &password);

} // namespace datafolder
