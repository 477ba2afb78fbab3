#include "ServerClass.h"

#include "ClassSql.h"
#include "Database.h"
#include "FolderTasks.h"
#include "ServerCatalogue.h"
#include "ServerConnection.h"
#include "ServerRules.h"
#include "Script1251.h"
#include "ServerTables.h"
#include "ServerTasks.h"
#include "sql/TypeTable.h"

#include <sodium.h>
#include <sqlite3.h>

#include <vector>

namespace datafolder {

namespace {

// The password for a locked table, checked against the database's own hash.
QByteArray verifiedPassword(sqlite3 *db, const Table &table, const PasswordSource &source)
{
    const Statement s = prepare(db, QStringLiteral("SELECT password_hash FROM %1 WHERE table_name = ?1 COLLATE NOCASE").arg(kPasswordTable));
    const QByteArray name = table.name.toUtf8();
    sqlite3_bind_text(s.get(), 1, name.constData(), name.size(), SQLITE_TRANSIENT);
    if (sqlite3_step(s.get()) != SQLITE_ROW)
        throw Error(QStringLiteral("No password hash for %1").arg(table.name));
    const char *hash = reinterpret_cast<const char *>(sqlite3_column_text(s.get(), 0));
    const QByteArray password = source ? source(table.name) : QByteArray();
    if (sodium_init() < 0 || !hash
        || crypto_pwhash_str_verify(hash, password.constData(), static_cast<unsigned long long>(password.size())) != 0)
        throw Error(QStringLiteral("The password given for %1 does not fit its hash").arg(table.name));
    return password;
}

} // namespace

QString serverType(const QString &declaredType)
{
    return QString::fromStdString(engine::serverTypeOf(declaredType.toStdString()));
}

QStringList makeServerDataFolder(const DataFolderRequest &request, const QString &conninfo,
                                 const PasswordSource &password)
{
    const QByteArray conf = studentServerConf(conninfo);
    // The tasks run on the server, in its dialect, and stay there.
    DataFolderRequest local = request;
    local.tasksPath.clear();
    const DataFolderInputs in = readInputs(local);
    const std::vector<tasks::Task> fileTasks = request.tasksPath.isEmpty() ? std::vector<tasks::Task>()
                                                                           : readTasksFile(request.tasksPath);
    // The teacher's connection is known to work before anyone is asked for a
    // password; a wrong password stops the load before the server is changed.
    const Connection conn = connect(conninfo);
    PGconn *c = conn.get();
    std::vector<std::pair<QString, QByteArray>> locks;
    for (const Table &t : in.schema.tables)
        if (t.locked)
            locks.emplace_back(t.name.toLower(), verifiedPassword(in.db.get(), t, password));

    // One transaction: the server keeps its old training schema unless the
    // new folder is written whole.
    run(c, QStringLiteral("SET lc_monetary = 'C'; SET DateStyle = ISO, YMD; BEGIN; "
                          "DROP SCHEMA IF EXISTS training CASCADE; CREATE SCHEMA training"),
        QStringLiteral("Making the schema training"));
    run(c, QString::fromUtf8(kClassSql), QStringLiteral("Installing the class's functions (class.sql)"));
    loadTables(c, in.db.get(), in.schema);
    QStringList warnings = loadRules(c, in.db.get(), in.schema);
    loadServerTasks(c, fileTasks, request.tasksPath);
    run(c, QStringLiteral("REVOKE ALL ON SCHEMA training FROM PUBLIC; DELETE FROM trainer.passwords"),
        QStringLiteral("Closing the schema training"));
    const Result missing = query(c, "SELECT * FROM trainer.check_settings()", QByteArray(), QStringLiteral("Checking the server's settings"));
    for (int i = 0; i < PQntuples(missing.get()); ++i)
        warnings << textAt(missing.get(), i, 0);
    for (const auto &lock : locks) {
        const QByteArray table = lock.first.toUtf8();
        const char *values[] = {table.constData(), lock.second.constData()};
        Result r(PQexecParams(c, "SELECT trainer.set_password($1, $2)", 2, nullptr, values, nullptr, nullptr, 0));
        check(c, r.get(), QStringLiteral("Locking %1").arg(lock.first));
    }

    // The pictures show what the server holds.
    const ServerPictures pictures = drawPictures(c);
    warnings += pictures.warnings;
    NewDataFolder folder(request.outDir, request.beforeWrite);
    folder.write(kStructureName, pictures.structure);
    folder.write(kTablesName, pictures.tables);
    // The example in the names the server holds, quoted only where it must be.
    const auto serverQuote = [c](const QString &name) {
        const Result quoted = query(c, "SELECT pg_catalog.quote_ident($1)", name.toUtf8(), QStringLiteral("Writing the example"));
        return textAt(quoted.get(), 0, 0);
    };
    folder.write(kScriptName, request.scriptPath.isEmpty()
                                  ? toScriptFile(defaultScript(readServerSchema(c), serverQuote), QStringLiteral("(example)"))
                                  : in.script);
    folder.write(kServerConfName, conf);
    run(c, QStringLiteral("COMMIT"), QStringLiteral("Committing"));
    folder.swapIn();
    return warnings;
}

} // namespace datafolder
