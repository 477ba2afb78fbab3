#include "ServerClass.h"

#include "ClassSql.h"
#include "Database.h"

#include "SafeFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <libpq-fe.h>
#include <sodium.h>
#include <sqlite3.h>

#include <memory>
#include <vector>

namespace datafolder {

namespace {

struct ConnectionCloser {
    void operator()(PGconn *c) const { PQfinish(c); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;
struct ResultCloser {
    void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultCloser>;

Connection connect(const QString &conninfo)
{
    const QByteArray info = conninfo.toUtf8();
    const char *keywords[] = {"dbname", "client_encoding", "application_name", nullptr};
    const char *values[] = {info.constData(), "UTF8", "mkdatafolder", nullptr};
    Connection conn(PQconnectdbParams(keywords, values, 1));
    if (!conn)
        throw Error(QStringLiteral("Out of memory"));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw Error(QStringLiteral("Cannot connect to the server: %1").arg(QString::fromUtf8(PQerrorMessage(conn.get())).trimmed()));
    PQsetNoticeProcessor(conn.get(), [](void *, const char *) {}, nullptr);
    return conn;
}

void check(PGconn *conn, PGresult *r, const QString &what)
{
    const ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK)
        throw Error(QStringLiteral("%1: %2").arg(what, QString::fromUtf8(r ? PQresultErrorMessage(r) : PQerrorMessage(conn)).trimmed()));
}

void run(PGconn *conn, const QString &sql, const QString &what)
{
    Result r(PQexec(conn, sql.toUtf8().constData()));
    check(conn, r.get(), what);
}

QString ident(const QString &name)
{
    return quoteIdentifier(name.toLower());
}

QString createTable(const Table &table)
{
    QStringList parts;
    QStringList key(static_cast<int>(table.columns.size()));
    for (const Column &c : table.columns) {
        QString part = ident(c.name) + QLatin1Char(' ') + serverType(c.declaredType);
        if (c.notNull)
            part += QStringLiteral(" NOT NULL");
        parts << part;
        if (c.primaryKeyPosition > 0)
            key[c.primaryKeyPosition - 1] = ident(c.name);
    }
    key.removeAll(QString());
    if (!key.isEmpty())
        parts << QStringLiteral("PRIMARY KEY (%1)").arg(key.join(QStringLiteral(", ")));
    return QStringLiteral("CREATE TABLE training.%1 (%2)").arg(ident(table.name), parts.join(QStringLiteral(", ")));
}

void copyRows(PGconn *conn, sqlite3 *db, const Table &table)
{
    QStringList names, places;
    for (size_t i = 0; i < table.columns.size(); ++i) {
        names << quoteIdentifier(table.columns[i].name);
        places << QStringLiteral("$%1").arg(i + 1);
    }
    const Statement select = prepare(db, QStringLiteral("SELECT %1 FROM %2").arg(names.join(QStringLiteral(", ")), quoteIdentifier(table.name)));
    // Identity columns take the stored numbers as they are.
    const QByteArray insert = QStringLiteral("INSERT INTO training.%1 OVERRIDING SYSTEM VALUE VALUES (%2)")
                                  .arg(ident(table.name), places.join(QStringLiteral(", ")))
                                  .toUtf8();
    const int n = static_cast<int>(table.columns.size());
    std::vector<const char *> values(n);
    std::vector<int> lengths(n), formats(n);
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) {
            const int type = sqlite3_column_type(select.get(), i);
            formats[i] = type == SQLITE_BLOB ? 1 : 0;
            values[i] = type == SQLITE_NULL ? nullptr
                        : type == SQLITE_BLOB ? static_cast<const char *>(sqlite3_column_blob(select.get(), i))
                                              : reinterpret_cast<const char *>(sqlite3_column_text(select.get(), i));
            lengths[i] = sqlite3_column_bytes(select.get(), i);
            if (type == SQLITE_BLOB && !values[i])
                values[i] = ""; // an empty blob is a value, not NULL
        }
        Result r(PQexecParams(conn, insert.constData(), n, nullptr, values.data(), lengths.data(), formats.data(), 0));
        check(conn, r.get(), QStringLiteral("Copying the rows of %1").arg(table.name));
    }
}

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
    // The names the program's kind table knows, and what the server calls them.
    static const struct {
        const char *name;
        const char *server;
    } types[] = {
        {"SMALLINT", "smallint"}, {"INTEGER", "integer"}, {"INT", "integer"}, {"BIGINT", "bigint"},
        {"AUTOINC", "integer GENERATED BY DEFAULT AS IDENTITY"},
        {"AUTOINCREMENT", "integer GENERATED BY DEFAULT AS IDENTITY"},
        {"BOOLEAN", "boolean"}, {"BOOL", "boolean"}, {"LOGICAL", "boolean"},
        {"REAL", "double precision"}, {"FLOAT", "double precision"}, {"DOUBLE", "double precision"},
        {"DOUBLE PRECISION", "double precision"}, {"MONEY", "money"}, {"CURRENCY", "money"},
        {"NUMERIC", "numeric"}, {"DECIMAL", "numeric"}, {"DATE", "date"}, {"TIME", "time"},
        {"TIMESTAMP", "timestamp"}, {"DATETIME", "timestamp"}, {"MEMO", "trainer.memo"},
        {"GRAPHIC", "trainer.graphic"}, {"IMAGE", "trainer.graphic"}, {"BLOB", "bytea"}, {"BYTES", "bytea"},
        {"BINARY", "bytea"}, {"VARBINARY", "bytea"}, {"VARBYTES", "bytea"},
        {"CHAR", "char"}, {"CHARACTER", "char"}, {"NCHAR", "char"}, {"VARCHAR", "varchar"},
        {"NVARCHAR", "varchar"}, {"CHARACTER VARYING", "varchar"}, {"TEXT", "text"}, {"CLOB", "text"},
    };
    const QString decl = declaredType.simplified().toUpper();
    const int open = decl.indexOf(QLatin1Char('('));
    const QString name = decl.left(open).trimmed();
    QString args = open < 0 ? QString() : decl.mid(open, decl.indexOf(QLatin1Char(')'), open) - open + 1);
    args.remove(QLatin1Char(' '));
    for (const auto &t : types) {
        if (name != QLatin1String(t.name))
            continue;
        const QString server = QString::fromLatin1(t.server);
        // Only the text and number types take their length or precision along.
        const bool sized = server == QLatin1String("char") || server == QLatin1String("varchar")
                           || server == QLatin1String("numeric");
        if (server == QLatin1String("char") && args.isEmpty())
            return QStringLiteral("text");
        return sized ? server + args : server;
    }
    // Any other name: by its parts, as SQLite gives a column its affinity.
    if (decl.contains(QLatin1String("INT")))
        return QStringLiteral("integer");
    if (decl.contains(QLatin1String("CHAR")) || decl.contains(QLatin1String("TEXT")) || decl.contains(QLatin1String("CLOB")))
        return QStringLiteral("text");
    if (decl.contains(QLatin1String("BLOB")))
        return QStringLiteral("bytea");
    if (decl.contains(QLatin1String("REAL")) || decl.contains(QLatin1String("FLOA")) || decl.contains(QLatin1String("DOUB")))
        return QStringLiteral("double precision");
    return decl.isEmpty() ? QStringLiteral("text") : QStringLiteral("numeric");
}

void loadOntoServer(const QString &conninfo, sqlite3 *db, const Schema &schema, const PasswordSource &password)
{
    // Passwords first: a wrong one stops the load before the server is touched.
    std::vector<std::pair<QString, QByteArray>> locks;
    for (const Table &t : schema.tables)
        if (t.locked)
            locks.emplace_back(t.name.toLower(), verifiedPassword(db, t, password));

    const Connection conn = connect(conninfo);
    PGconn *c = conn.get();
    run(c, QStringLiteral("SET lc_monetary = 'C'; BEGIN; DROP SCHEMA IF EXISTS training CASCADE; CREATE SCHEMA training"),
        QStringLiteral("Making the schema training"));
    run(c, QString::fromUtf8(kClassSql), QStringLiteral("Installing the class's functions (class.sql)"));
    for (const Table &t : schema.tables) {
        run(c, createTable(t), QStringLiteral("Creating %1").arg(t.name));
        copyRows(c, db, t);
    }
    for (const Table &t : schema.tables) {
        int n = 0;
        for (const ForeignKey &fk : t.foreignKeys) {
            QStringList from, to;
            for (const QString &col : fk.columns)
                from << ident(col);
            for (const QString &col : fk.targetColumns)
                to << ident(col);
            run(c, QStringLiteral("ALTER TABLE training.%1 ADD CONSTRAINT %2 FOREIGN KEY (%3) REFERENCES training.%4 (%5)")
                       .arg(ident(t.name), ident(QStringLiteral("%1_fk%2").arg(t.name).arg(++n)),
                            from.join(QStringLiteral(", ")), ident(fk.targetTable), to.join(QStringLiteral(", "))),
                QStringLiteral("A foreign key of %1").arg(t.name));
        }
        for (const Column &col : t.columns) {
            if (!serverType(col.declaredType).contains(QLatin1String("IDENTITY")))
                continue;
            // Identity numbering goes on after the copied numbers.
            const QByteArray table = (QStringLiteral("training.") + ident(t.name)).toUtf8();
            const QByteArray column = col.name.toLower().toUtf8();
            const char *values[] = {table.constData(), column.constData()};
            const QByteArray sql = QStringLiteral("SELECT setval(pg_get_serial_sequence($1, $2), "
                                                  "coalesce((SELECT max(%1) FROM %2), 0) + 1, false)")
                                       .arg(ident(col.name), QString::fromUtf8(table)).toUtf8();
            Result r(PQexecParams(c, sql.constData(), 2, nullptr, values, nullptr, nullptr, 0));
            check(c, r.get(), QStringLiteral("Numbering %1").arg(t.name));
        }
    }
    run(c, QStringLiteral("REVOKE ALL ON SCHEMA training FROM PUBLIC; DELETE FROM trainer.passwords"),
        QStringLiteral("Closing the schema training"));
    for (const auto &lock : locks) {
        const QByteArray table = lock.first.toUtf8();
        const char *values[] = {table.constData(), lock.second.constData()};
        Result r(PQexecParams(c, "SELECT trainer.set_password($1, $2)", 2, nullptr, values, nullptr, nullptr, 0));
        check(c, r.get(), QStringLiteral("Locking %1").arg(lock.first));
    }
    run(c, QStringLiteral("COMMIT"), QStringLiteral("Committing"));
}

QByteArray studentServerConf(const QString &conninfo)
{
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(conninfo.toUtf8().constData(), &error);
    if (!options) {
        const QString message = QString::fromUtf8(error ? error : "out of memory").trimmed();
        PQfreemem(error);
        throw Error(QStringLiteral("Connection string: %1").arg(message));
    }
    QByteArray out;
    for (PQconninfoOption *o = options; o->keyword; ++o) {
        const QByteArray key = o->keyword;
        if (!o->val || !*o->val || key == "user" || key == "password" || key == "passfile")
            continue;
        QByteArray value = o->val;
        value.replace("\\", "\\\\").replace("'", "\\'");
        out += (out.isEmpty() ? "" : " ") + key + "='" + value + "'";
    }
    PQconninfoFree(options);
    return "# The class's server; each student's password is in their own ~/.pgpass.\n" + out + "\n";
}

void makeServerDataFolder(const DataFolderRequest &request, const QString &conninfo,
                          const PasswordSource &password)
{
    const QByteArray conf = studentServerConf(conninfo);
    QTemporaryDir scratch;
    if (!scratch.isValid())
        throw Error(QStringLiteral("Cannot make a temporary folder"));
    DataFolderRequest local = request;
    local.outDir = scratch.filePath(QStringLiteral("Data"));
    makeDataFolder(local);
    {
        const Database db = openDatabase(QDir(local.outDir).filePath(kDatabaseName), true);
        loadOntoServer(conninfo, db.get(), readSchema(db.get()), password);
    }
    if (!QDir().mkpath(request.outDir))
        throw Error(QStringLiteral("Cannot create folder %1").arg(request.outDir));
    const QDir out(request.outDir);
    try {
        for (const QString &name : {kStructureName, kTablesName, kScriptName}) {
            QFile in(QDir(local.outDir).filePath(name));
            if (!in.open(QIODevice::ReadOnly))
                throw Error(QStringLiteral("Cannot read %1").arg(in.fileName()));
            toolkit::writeFileSafely(out.filePath(name), in.readAll());
        }
        toolkit::writeFileSafely(out.filePath(kServerConfName), conf);
    } catch (const Error &) {
        throw;
    } catch (const std::exception &e) {
        throw Error(QString::fromUtf8(e.what()));
    }
    // A database left from a folder of its own would hold the locked rows.
    for (const QString &name : {kDatabaseName, kDatabaseName + QStringLiteral("-wal"), kDatabaseName + QStringLiteral("-shm")})
        QFile::remove(out.filePath(name));
}

int resetStudents(const QString &conninfo, const QString &login)
{
    const Connection conn = connect(conninfo);
    const QByteArray name = login.toUtf8();
    const char *values[] = {login.isEmpty() ? nullptr : name.constData()};
    Result r(PQexecParams(conn.get(), "SELECT trainer.reset_students($1)", 1, nullptr, values, nullptr, nullptr, 0));
    check(conn.get(), r.get(), QStringLiteral("Resetting"));
    return QString::fromUtf8(PQgetvalue(r.get(), 0, 0)).toInt();
}

} // namespace datafolder
