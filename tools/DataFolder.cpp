#include "DataFolder.h"

#include "Database.h"
#include "JpegWriter.h"
#include "Schema.h"
#include "SchemaPicture.h"
#include "Script1251.h"
#include "TablesPicture.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <sodium.h>

namespace datafolder {

namespace {

QString readUtf8(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot open file %1").arg(path));
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Error(QStringLiteral("Cannot create file %1").arg(path));
}

} // namespace

void makeDataFolder(const DataFolderRequest &request)
{
    if (request.sqlPath.isEmpty() == request.dbPath.isEmpty())
        throw Error(QStringLiteral("Give either an SQL script or a database, not both"));
    if (!QDir().mkpath(request.outDir))
        throw Error(QStringLiteral("Cannot create folder %1").arg(request.outDir));
    const QDir out(request.outDir);

    // Read every source before anything in the folder changes.
    const QString sql = request.sqlPath.isEmpty() ? QString() : readUtf8(request.sqlPath);
    const QString script = request.scriptPath.isEmpty() ? QString() : readUtf8(request.scriptPath);

    const QString database = out.filePath(kDatabaseName);
    if (!request.sqlPath.isEmpty())
        buildDatabaseFromSql(sql, database);
    else
        copyDatabase(request.dbPath, database);

    const Database db = openDatabase(database, true);
    const Schema schema = readSchema(db.get());
    writeFile(out.filePath(kStructureName), encodeJpeg(renderStructure(schema)));
    writeFile(out.filePath(kTablesName), encodeJpeg(renderTables(db.get(), schema)));
    writeFile(out.filePath(kScriptName), toWindows1251(script.isEmpty() ? defaultScript(schema) : script));
}

QByteArray hashPassword(const QByteArray &password)
{
    if (sodium_init() < 0)
        throw Error(QStringLiteral("libsodium cannot start"));
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.constData(), static_cast<unsigned long long>(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw Error(QStringLiteral("Not enough memory to hash the password"));
    return QByteArray(hash);
}

} // namespace datafolder
