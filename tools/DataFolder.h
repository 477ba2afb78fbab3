// Builds a data folder: the database, its two pictures and the default script.
#pragma once

#include "Database.h"
#include "Schema.h"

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
    QString tasksPath = {}; // tasks of a course (UTF-8); empty: the database's own, if any, stay
};

// Checks every input, then builds the four files in a new folder beside
// the request's folder and swaps it in whole. Other files of the old folder
// are carried over, but not a server.conf, which would keep the program on
// a server. On any failure the old folder is as it was and nothing new is
// left. Throws Error; returns warnings.
QStringList makeDataFolder(const DataFolderRequest &request);

// What a data folder is made from, read and checked: the database (in
// memory), its schema and the bytes of TEST.sql. Throws Error.
struct DataFolderInputs {
    Database db;
    Schema schema;
    QByteArray script;
};
DataFolderInputs readInputs(const DataFolderRequest &request);

// A data folder being made: a new folder beside the target (a folder, or
// nothing yet; a link to a folder stays a link and the folder it leads to is
// replaced), holding the files of the old one that the generator does not
// make. swapIn() puts it in the target's place in one step; otherwise it is
// removed with everything in it and the old folder stays as it was.
class NewDataFolder {
public:
    explicit NewDataFolder(const QString &outDir, std::function<void(const QString &path)> beforeWrite = {});
    ~NewDataFolder();
    NewDataFolder(const NewDataFolder &) = delete;
    NewDataFolder &operator=(const NewDataFolder &) = delete;

    // Writes the file `name` through save, given its path in the new folder.
    void write(const QString &name, const std::function<void(const QString &path)> &save);
    void write(const QString &name, const QByteArray &bytes);
    void swapIn();

private:
    QString m_target;
    QString m_path;
    std::function<void(const QString &path)> m_beforeWrite;
};

// A libsodium Argon2id hash string of `password` (interactive limits), as
// the password table holds it.
QByteArray hashPassword(const QByteArray &password);

} // namespace datafolder
