// Builds a data folder: the database, its two pictures and the default script.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace datafolder {

inline const QString kDatabaseName = QStringLiteral("training.sqlite");
inline const QString kStructureName = QStringLiteral("STRUCTURE.JPG");
inline const QString kTablesName = QStringLiteral("Tablizi.JPG");
inline const QString kScriptName = QStringLiteral("TEST.sql");
// In place of the database in the folder of a class on one server.
inline const QString kServerConfName = QStringLiteral("server.conf");

struct DataFolderRequest {
    QString sqlPath;    // build the database from this SQL text (UTF-8)...
    QString dbPath;     // ...or copy this existing database; exactly one is set
    QString scriptPath; // UTF-8 source of TEST.sql; empty: an example made for the database
    QString outDir;     // the folder to make or replace
    // Called with each file's path in the new folder before it is written;
    // lets tests make a write fail.
    std::function<void(const QString &path)> beforeWrite;
};

// Checks every input, then builds the four files in a new folder beside
// the request's folder and swaps it in whole. Other files of the old folder
// are carried over, but not a server.conf, which would keep the program on
// a server. On any failure the old folder is as it was and nothing new is
// left. Throws Error; returns warnings.
QStringList makeDataFolder(const DataFolderRequest &request);

// A libsodium Argon2id hash string of `password` (interactive limits), as
// the password table holds it.
QByteArray hashPassword(const QByteArray &password);

} // namespace datafolder
