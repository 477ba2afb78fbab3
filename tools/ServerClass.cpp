#include "ServerClass.h"

#include "ClassSql.h"
#include "Database.h"
#include "JpegWriter.h"
#include "SchemaPicture.h"
#include "TablesPicture.h"
#include "sql/SqlScanner.h"
#include "sql/TypeTable.h"
#include "pg/PgCodes.h"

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

// Runs one statement in a savepoint: what the server refuses is undone and
// its message returned, the load goes on.
QString tryOnServer(PGconn *conn, const QString &sql)
{
    run(conn, QStringLiteral("SAVEPOINT one_item"), QStringLiteral("Loading"));
    // The extended protocol takes one statement only, whatever the text holds.
    Result r(PQexecParams(conn, sql.toUtf8().constData(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    const ExecStatusType s = PQresultStatus(r.get());
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) {
        run(conn, QStringLiteral("RELEASE SAVEPOINT one_item"), QStringLiteral("Loading"));
        return QString();
    }
    const char *primary = PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY);
    const QString why = QString::fromUtf8(primary ? primary : PQerrorMessage(conn)).trimmed();
    run(conn, QStringLiteral("ROLLBACK TO SAVEPOINT one_item"), QStringLiteral("Loading"));
    return why.isEmpty() ? QStringLiteral("refused") : why;
}

// The expressions of the CHECK constraints in a CREATE TABLE text, as written.
QStringList checkExpressions(const QString &createSql)
{
    using sqlscan::Kind;
    const QByteArray utf8 = createSql.toUtf8();
    const std::string_view sql(utf8.constData(), static_cast<size_t>(utf8.size()));
    const std::vector<sqlscan::Token> tokens = sqlscan::tokens(sql, sqlscan::Dialect::sqlite);
    const auto is = [&](size_t k, char c) {
        return k < tokens.size() && tokens[k].kind == Kind::other && sql[tokens[k].begin] == c;
    };
    QStringList found;
    int depth = 0;
    for (size_t k = 0; k < tokens.size(); ++k) {
        depth += is(k, '(') ? 1 : is(k, ')') ? -1 : 0;
        const sqlscan::Token &t = tokens[k];
        if (depth != 1 || t.kind != Kind::word
            || QByteArray(sql.data() + t.begin, int(t.end - t.begin)).compare("CHECK", Qt::CaseInsensitive) != 0)
            continue;
        size_t open = k + 1;
        while (open < tokens.size() && tokens[open].kind == Kind::blank)
            ++open;
        if (!is(open, '('))
            continue;
        int inner = 0;
        size_t close = open;
        for (; close < tokens.size(); ++close) {
            if (is(close, '('))
                ++inner;
            else if (is(close, ')') && --inner == 0)
                break;
        }
        const size_t from = tokens[open].end;
        const size_t to = close < tokens.size() ? tokens[close].begin : sql.size();
        found << QString::fromUtf8(sql.data() + from, int(to - from)).trimmed();
        k = close; // past the expression: its parentheses leave the depth as it was
    }
    return found;
}

QString sqliteText(sqlite3_stmt *stmt, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return text ? QString::fromUtf8(text) : QString();
}

bool numbersItself(const Column &column)
{
    return serverType(column.declaredType).contains(QLatin1String("IDENTITY"));
}

// The training tables with their rows, keys and numbering, in the open
// transaction of conn.
void loadTables(PGconn *c, sqlite3 *db, const Schema &schema)
{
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
            if (!numbersItself(col))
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
}

// UNIQUE and CHECK constraints and indexes, each as far as the server takes
// it; triggers and views are not loaded. Gives what was left out, and why.
QStringList loadRules(PGconn *c, sqlite3 *db, const Schema &schema)
{
    QStringList left;
    // Names in the texts are unquoted and fold to the tables' lower-case ones.
    run(c, QStringLiteral("SET LOCAL search_path = training, pg_catalog"), QStringLiteral("Loading"));
    const auto attempt = [&](const QString &what, const QString &sql) {
        const QString why = tryOnServer(c, sql);
        if (!why.isEmpty())
            left << QStringLiteral("%1 is not loaded onto the server: %2").arg(what, why);
    };
    for (const Table &t : schema.tables) {
        const QByteArray name = t.name.toUtf8();
        const Statement created = prepare(db, QStringLiteral("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1"));
        sqlite3_bind_text(created.get(), 1, name.constData(), name.size(), SQLITE_TRANSIENT);
        if (sqlite3_step(created.get()) == SQLITE_ROW)
            for (const QString &expr : checkExpressions(sqliteText(created.get(), 0)))
                attempt(QStringLiteral("CHECK (%1) of %2").arg(expr, t.name),
                        QStringLiteral("ALTER TABLE training.%1 ADD CHECK (%2)").arg(ident(t.name), expr));

        const Statement indexes = prepare(db, QStringLiteral(
            "SELECT l.name, l.origin, s.sql FROM pragma_index_list(?1) l "
            "LEFT JOIN sqlite_schema s ON s.type = 'index' AND s.name = l.name WHERE l.origin <> 'pk' ORDER BY l.seq DESC"));
        sqlite3_bind_text(indexes.get(), 1, name.constData(), name.size(), SQLITE_TRANSIENT);
        while (sqlite3_step(indexes.get()) == SQLITE_ROW) {
            const QString index = sqliteText(indexes.get(), 0);
            if (sqliteText(indexes.get(), 1) == QLatin1String("c")) {
                attempt(QStringLiteral("Index %1").arg(index), sqliteText(indexes.get(), 2));
                continue;
            }
            const Statement columns = prepare(db, QStringLiteral("SELECT name FROM pragma_index_info(?1) ORDER BY seqno"));
            const QByteArray indexName = index.toUtf8();
            sqlite3_bind_text(columns.get(), 1, indexName.constData(), indexName.size(), SQLITE_TRANSIENT);
            QStringList names;
            while (sqlite3_step(columns.get()) == SQLITE_ROW)
                names << ident(sqliteText(columns.get(), 0));
            attempt(QStringLiteral("UNIQUE (%1) of %2").arg(names.join(QStringLiteral(", ")), t.name),
                    QStringLiteral("ALTER TABLE training.%1 ADD UNIQUE (%2)").arg(ident(t.name), names.join(QStringLiteral(", "))));
        }
    }
    run(c, QStringLiteral("SET LOCAL search_path = pg_catalog"), QStringLiteral("Loading"));

    const Statement others = prepare(db, QStringLiteral(
        "SELECT type, name, tbl_name FROM sqlite_schema WHERE type IN ('trigger', 'view') ORDER BY rowid"));
    while (sqlite3_step(others.get()) == SQLITE_ROW) {
        const QString type = sqliteText(others.get(), 0), name = sqliteText(others.get(), 1);
        const Table *table = schema.table(sqliteText(others.get(), 2));
        if (type == QLatin1String("view")) {
            left << QStringLiteral("View %1 is not loaded onto the server: students' schemas hold copies of the tables only").arg(name);
            continue;
        }
        // The numbering of an AUTOINC column is the server's identity.
        const bool numbering = table && std::any_of(table->columns.begin(), table->columns.end(), [&](const Column &col) {
            return numbersItself(col)
                   && name.compare(table->name + QLatin1Char('_') + col.name + QStringLiteral("_AUTOINC"), Qt::CaseInsensitive) == 0;
        });
        if (!numbering)
            left << QStringLiteral("Trigger %1 is not loaded onto the server: a server trigger runs a function of its own dialect").arg(name);
    }
    return left;
}

// The type of a server column in the names the program's kind table knows;
// one the table does not know, as the server writes it.
QString pictureType(const PGresult *columns, int row)
{
    const auto text = [&](int column) { return QByteArray(PQgetvalue(columns, row, column)); };
    const std::string declared = engine::declaredTypeOfServer(text(6).toUInt(), text(7).toInt(),
                                                              text(4).toStdString(), text(3) == "t");
    return declared.empty() ? QString::fromUtf8(text(1)).toUpper() : QString::fromStdString(declared);
}

Result query(PGconn *conn, const char *sql, const QByteArray &param, const QString &what)
{
    const char *values[] = {param.constData()};
    Result r(PQexecParams(conn, sql, param.isNull() ? 0 : 1, nullptr, values, nullptr, nullptr, 0));
    check(conn, r.get(), what);
    return r;
}

QString textAt(const PGresult *r, int row, int column)
{
    return PQgetisnull(r, row, column) ? QString() : QString::fromUtf8(PQgetvalue(r, row, column));
}

Schema readServerSchema(PGconn *conn)
{
    const QString what = QStringLiteral("Reading the schema training");
    const Result locked = query(conn, "SELECT table_name FROM trainer.passwords", QByteArray(), what);
    QStringList lockedNames;
    for (int i = 0; i < PQntuples(locked.get()); ++i)
        lockedNames << textAt(locked.get(), i, 0);
    const Result tables = query(conn,
        "SELECT oid, relname FROM pg_catalog.pg_class WHERE relnamespace = 'training'::regnamespace "
        "AND relkind IN ('r', 'p') ORDER BY oid", QByteArray(), what);
    Schema schema;
    for (int i = 0; i < PQntuples(tables.get()); ++i) {
        const QByteArray oid = PQgetvalue(tables.get(), i, 0);
        Table table;
        table.name = textAt(tables.get(), i, 1);
        table.locked = lockedNames.contains(table.name);
        const Result columns = query(conn,
            "SELECT a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), a.attnotnull, a.attidentity <> '', "
            "CASE WHEN t.typtype = 'd' THEN n.nspname || '.' || t.typname END, "
            "coalesce(array_position(k.conkey, a.attnum), 0), "
            "CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE a.atttypid END, "
            "CASE WHEN t.typtype = 'd' THEN t.typtypmod ELSE a.atttypmod END "
            "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
            "JOIN pg_catalog.pg_namespace n ON n.oid = t.typnamespace "
            "LEFT JOIN pg_catalog.pg_constraint k ON k.conrelid = a.attrelid AND k.contype = 'p' "
            "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum", oid, what);
        for (int c = 0; c < PQntuples(columns.get()); ++c) {
            Column column;
            column.name = textAt(columns.get(), c, 0);
            column.declaredType = pictureType(columns.get(), c);
            column.notNull = textAt(columns.get(), c, 2) == QLatin1String("t");
            column.primaryKeyPosition = textAt(columns.get(), c, 5).toInt();
            table.columns.push_back(column);
        }
        const Result keys = query(conn,
            "SELECT k.oid, r.relname, a.attname, f.attname FROM pg_catalog.pg_constraint k "
            "JOIN pg_catalog.pg_class r ON r.oid = k.confrelid "
            "CROSS JOIN LATERAL unnest(k.conkey, k.confkey) WITH ORDINALITY AS u(col, target, ord) "
            "JOIN pg_catalog.pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = u.col "
            "JOIN pg_catalog.pg_attribute f ON f.attrelid = k.confrelid AND f.attnum = u.target "
            "WHERE k.conrelid = $1::oid AND k.contype = 'f' ORDER BY k.oid, u.ord", oid, what);
        QString currentKey;
        for (int k = 0; k < PQntuples(keys.get()); ++k) {
            if (textAt(keys.get(), k, 0) != currentKey) {
                currentKey = textAt(keys.get(), k, 0);
                table.foreignKeys.emplace_back();
                table.foreignKeys.back().targetTable = textAt(keys.get(), k, 1);
            }
            table.foreignKeys.back().columns << textAt(keys.get(), k, 2);
            table.foreignKeys.back().targetColumns << textAt(keys.get(), k, 3);
        }
        schema.tables.push_back(std::move(table));
    }
    return schema;
}

// A table's first rows on the server, each value as SQLite would hold it,
// so that the picture shows it as it would from SQLite.
TableRows readServerRows(PGconn *conn, const Table &table, int limit)
{
    TableRows rows;
    const QString name = QStringLiteral("training.") + quoteIdentifier(table.name);
    const Result count = query(conn, QStringLiteral("SELECT count(*) FROM %1").arg(name).toUtf8().constData(),
                               QByteArray(), QStringLiteral("Reading %1").arg(table.name));
    rows.total = QString::fromLatin1(PQgetvalue(count.get(), 0, 0)).toLongLong();
    if (table.columns.empty())
        return rows;
    QStringList columns;
    for (const Column &c : table.columns)
        columns << (c.declaredType == QLatin1String("MONEY") ? quoteIdentifier(c.name) + QStringLiteral("::numeric")
                                                             : quoteIdentifier(c.name));
    const Result first = query(conn, QStringLiteral("SELECT %1 FROM %2 LIMIT %3")
                                         .arg(columns.join(QStringLiteral(", ")), name).arg(limit).toUtf8().constData(),
                               QByteArray(), QStringLiteral("Reading %1").arg(table.name));
    for (int r = 0; r < PQntuples(first.get()); ++r) {
        QStringList cells;
        for (int c = 0; c < PQnfields(first.get()); ++c) {
            QVariant value;
            const char *text = PQgetvalue(first.get(), r, c);
            if (!PQgetisnull(first.get(), r, c)) {
                switch (PQftype(first.get(), c)) {
                case pgsql::boolOid: value = qint64(text[0] == 't'); break;
                case pgsql::int8Oid: case pgsql::int2Oid: case pgsql::int4Oid: value = QByteArray(text).toLongLong(); break;
                case pgsql::float4Oid: case pgsql::float8Oid: case pgsql::numericOid: value = QByteArray(text).toDouble(); break;
                case pgsql::byteaOid: value = QByteArray(); break;
                default: value = QString::fromUtf8(text); break;
                }
            }
            cells << displayText(value, table.columns[static_cast<size_t>(c)].declaredType);
        }
        rows.rows.push_back(cells);
    }
    return rows;
}

ServerPictures drawPictures(PGconn *conn)
{
    ServerPictures pictures;
    const Schema schema = readServerSchema(conn);
    pictures.structure = encodeJpeg(renderStructure(schema, &pictures.warnings));
    pictures.tables = encodeJpeg(renderTables(schema, [conn](const Table &table, int limit) {
        return readServerRows(conn, table, limit);
    }));
    return pictures;
}

} // namespace

QString serverType(const QString &declaredType)
{
    return QString::fromStdString(engine::serverTypeOf(declaredType.toStdString()));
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

QStringList makeServerDataFolder(const DataFolderRequest &request, const QString &conninfo,
                                 const PasswordSource &password)
{
    const QByteArray conf = studentServerConf(conninfo);
    const DataFolderInputs in = readInputs(request);
    // Passwords first: a wrong one stops the load before the server is touched.
    std::vector<std::pair<QString, QByteArray>> locks;
    for (const Table &t : in.schema.tables)
        if (t.locked)
            locks.emplace_back(t.name.toLower(), verifiedPassword(in.db.get(), t, password));

    // One transaction: the server keeps its old training schema unless the
    // new folder is written whole.
    const Connection conn = connect(conninfo);
    PGconn *c = conn.get();
    run(c, QStringLiteral("SET lc_monetary = 'C'; SET DateStyle = ISO, YMD; BEGIN; "
                          "DROP SCHEMA IF EXISTS training CASCADE; CREATE SCHEMA training"),
        QStringLiteral("Making the schema training"));
    run(c, QString::fromUtf8(kClassSql), QStringLiteral("Installing the class's functions (class.sql)"));
    loadTables(c, in.db.get(), in.schema);
    QStringList warnings = loadRules(c, in.db.get(), in.schema);
    run(c, QStringLiteral("REVOKE ALL ON SCHEMA training FROM PUBLIC; DELETE FROM trainer.passwords"),
        QStringLiteral("Closing the schema training"));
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
    folder.write(kScriptName, in.script);
    folder.write(kServerConfName, conf);
    run(c, QStringLiteral("COMMIT"), QStringLiteral("Committing"));
    folder.swapIn();
    return warnings;
}

Schema readServerSchema(const QString &conninfo)
{
    return readServerSchema(connect(conninfo).get());
}

namespace {

// Values are read in the text forms the load uses.
Connection connectForReading(const QString &conninfo)
{
    Connection conn = connect(conninfo);
    run(conn.get(), QStringLiteral("SET DateStyle = ISO, YMD"), QStringLiteral("Connecting"));
    return conn;
}

} // namespace

TableRows readServerRows(const QString &conninfo, const Table &table, int limit)
{
    return readServerRows(connectForReading(conninfo).get(), table, limit);
}

ServerPictures drawServerPictures(const QString &conninfo)
{
    return drawPictures(connectForReading(conninfo).get());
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
