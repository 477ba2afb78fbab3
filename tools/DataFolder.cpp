#include "DataFolder.h"

#include "Database.h"
#include "Errors.h"
#include "FolderTasks.h"
#include "InputChecks.h"
#include "JpegWriter.h"
#include "SafeFile.h"
#include "Schema.h"
#include "SchemaPicture.h"
#include "Script1251.h"
#include "TablesPicture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace datafolder {

namespace {

// A teacher's SQL script is not expected to be larger than this.
constexpr qint64 kMaxSourceBytes = qint64{256} << 20;

QString readUtf8(const QString &path, const QString &what)
{
    if (!QFileInfo::exists(path))
        throw Error(QStringLiteral("%1 %2: no such file").arg(what, path));
    QByteArray bytes;
    try {
        bytes = toolkit::readRegularFile(path, kMaxSourceBytes);
    } catch (const Exception &e) {
        throw Error(QStringLiteral("%1 %2: cannot read it (%3)").arg(what, path, e.message()));
    }
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Files of the old folder that the generator does not make stay; the
// database's journal files go with it, and so does a server.conf, which
// would keep the program on the class's server.
void carryOver(const QString &oldFolder, const QString &newFolder)
{
    const QDir old(oldFolder);
    if (!old.exists())
        return;
    const QStringList made = {kDatabaseName, kStructureName, kTablesName, kScriptName, kServerConfName};
    for (const QFileInfo &entry : old.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString name = entry.fileName();
        if (made.contains(name, Qt::CaseInsensitive) || name.startsWith(kDatabaseName + QLatin1Char('-')))
            continue;
        if (!entry.isFile())
            throw Error(QStringLiteral("Folder %1 holds %2, which is not a file; move it away first").arg(oldFolder, name));
        if (!QFile::copy(entry.absoluteFilePath(), newFolder + QLatin1Char('/') + name))
            throw Error(QStringLiteral("Cannot copy %1 to the new folder").arg(entry.absoluteFilePath()));
    }
}

} // namespace

NewDataFolder::NewDataFolder(const QString &outDir, std::function<void(const QString &path)> beforeWrite)
    : m_beforeWrite(std::move(beforeWrite))
{
    const QFileInfo info(outDir);
    if (info.exists() && !info.isDir())
        throw Error(QStringLiteral("%1 is not a folder").arg(outDir));
    m_target = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    const QFileInfo target(m_target);
    const QString parent = target.absolutePath();
    if (!QDir().mkpath(parent))
        throw Error(QStringLiteral("Cannot create folder %1").arg(parent));
    QByteArray pattern = QFile::encodeName(parent + QStringLiteral("/.") + target.fileName() + QStringLiteral(".new-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw Error(QStringLiteral("Cannot create a folder in %1: %2").arg(parent, systemError()));
    m_path = QFile::decodeName(pattern);
    // mkdtemp makes it private; a data folder is as open as its old one, or as the umask allows.
    struct stat old {};
    const mode_t umaskNow = ::umask(0);
    ::umask(umaskNow);
    const mode_t mode = ::stat(QFile::encodeName(m_target).constData(), &old) == 0 ? (old.st_mode & 07777)
                                                                                   : (0777 & ~umaskNow);
    ::chmod(pattern.constData(), mode);
    carryOver(m_target, m_path);
}

NewDataFolder::~NewDataFolder()
{
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
}

void NewDataFolder::write(const QString &name, const std::function<void(const QString &path)> &save)
{
    const QString path = m_path + QLatin1Char('/') + name;
    if (m_beforeWrite)
        m_beforeWrite(path);
    try {
        save(path);
    } catch (const std::exception &e) {
        throw Error(QStringLiteral("Cannot write %1: %2").arg(QDir(m_target).filePath(name), QString::fromUtf8(e.what())));
    }
}

void NewDataFolder::write(const QString &name, const QByteArray &bytes)
{
    write(name, [&](const QString &path) { toolkit::writeFileSafely(path, bytes); });
}

// The old folder, if any, ends up at the new folder's name and is removed with it.
void NewDataFolder::swapIn()
{
    const QByteArray from = QFile::encodeName(m_path);
    const QByteArray to = QFile::encodeName(m_target);
    const bool exists = QFileInfo::exists(m_target);
    int rc = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(),
                         exists ? RENAME_EXCHANGE : RENAME_NOREPLACE);
    if (rc != 0 && exists && errno == EINVAL) {
        // A file system that cannot swap: the old folder steps aside first.
        const QByteArray aside = from + ".old";
        rc = std::rename(to.constData(), aside.constData());
        if (rc == 0 && (rc = std::rename(from.constData(), to.constData())) != 0)
            std::rename(aside.constData(), to.constData());
        if (rc == 0)
            m_path = QFile::decodeName(aside);
    }
    if (rc != 0)
        throw Error(QStringLiteral("Cannot put the new folder in place of %1: %2").arg(m_target, systemError()));
    if (!exists)
        m_path.clear();
}

DataFolderInputs readInputs(const DataFolderRequest &request)
{
    if (request.sqlPath.isEmpty() == request.dbPath.isEmpty())
        throw Error(QStringLiteral("Give either an SQL script or a database, not both"));
    const QString sql = request.sqlPath.isEmpty() ? QString() : readUtf8(request.sqlPath, QStringLiteral("Script"));
    const QString script = request.scriptPath.isEmpty() ? QString() : readUtf8(request.scriptPath, QStringLiteral("Script"));
    DataFolderInputs in;
    in.db = request.sqlPath.isEmpty() ? loadDatabase(request.dbPath) : buildDatabaseFromSql(sql, request.sqlPath);
    checkPasswordTable(in.db.get());
    in.schema = readSchema(in.db.get());
    checkSchema(in.db.get(), in.schema);
    // Every reference runs against the database as it will be written.
    const bool newTasks = !request.tasksPath.isEmpty();
    const std::vector<tasks::Task> tasks = newTasks ? readTasksFile(request.tasksPath) : storedTasks(in.db.get());
    checkTasks(in.db.get(), tasks, newTasks ? request.tasksPath : QString());
    if (newTasks)
        storeTasks(in.db.get(), tasks);
    in.script = script.isEmpty() ? toScriptFile(defaultScript(in.schema), QStringLiteral("(example)"))
                                 : toScriptFile(script, request.scriptPath);
    return in;
}

QStringList makeDataFolder(const DataFolderRequest &request)
{
    // Everything is read, checked and drawn before anything is written.
    const DataFolderInputs in = readInputs(request);
    QStringList warnings;
    const QByteArray structure = encodeJpeg(renderStructure(in.schema, &warnings));
    const QByteArray tables = encodeJpeg(renderTables(in.db.get(), in.schema));

    NewDataFolder folder(request.outDir, request.beforeWrite);
    folder.write(kDatabaseName, [&](const QString &path) { saveDatabase(in.db.get(), path); });
    folder.write(kStructureName, structure);
    folder.write(kTablesName, tables);
    folder.write(kScriptName, in.script);
    folder.swapIn();
    return warnings;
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
