#include "Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

#include <sqlite3.h>

namespace datafolder {

void DatabaseCloser::operator()(sqlite3 *db) const
{
    sqlite3_close_v2(db);
}

void StatementFinalizer::operator()(sqlite3_stmt *stmt) const
{
    sqlite3_finalize(stmt);
}

namespace {

QString engineMessage(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

Database openOrCreate(const QString &path, int flags)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, flags, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK) {
        const QString reason = db ? engineMessage(db.get()) : QString::fromUtf8(sqlite3_errstr(rc));
        throw Error(QStringLiteral("Cannot open database %1: %2").arg(path, reason));
    }
    sqlite3_extended_result_codes(db.get(), 1);
    return db;
}

// A file beside the target, removed again unless it is committed.
class TemporaryTarget {
public:
    explicit TemporaryTarget(const QString &target)
        : m_target(target), m_path(target + QStringLiteral(".part"))
    {
        QFile::remove(m_path);
    }
    ~TemporaryTarget()
    {
        if (!m_committed)
            QFile::remove(m_path);
    }
    TemporaryTarget(const TemporaryTarget &) = delete;
    TemporaryTarget &operator=(const TemporaryTarget &) = delete;

    const QString &path() const { return m_path; }

    void commit()
    {
        // QFile::rename refuses to replace an existing file.
        if (std::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(m_target).constData()) != 0)
            throw Error(QStringLiteral("Cannot create file %1").arg(m_target));
        m_committed = true;
    }

private:
    QString m_target;
    QString m_path;
    bool m_committed = false;
};

} // namespace

Database openDatabase(const QString &path, bool readOnly)
{
    return openOrCreate(path, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
}

Statement prepare(sqlite3 *db, const QString &sql)
{
    sqlite3_stmt *raw = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &raw, nullptr);
    Statement stmt(raw);
    if (rc != SQLITE_OK)
        throw Error(QStringLiteral("%1 in: %2").arg(engineMessage(db), sql));
    return stmt;
}

void execute(sqlite3 *db, const QString &sql)
{
    char *raw = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &raw);
    const std::unique_ptr<char, decltype(&sqlite3_free)> message(raw, &sqlite3_free);
    if (rc != SQLITE_OK)
        throw Error(message ? QString::fromUtf8(message.get()) : QString::fromUtf8(sqlite3_errstr(rc)));
}

void buildDatabaseFromSql(const QString &sqlText, const QString &target)
{
    TemporaryTarget temporary(target);
    {
        Database db = openOrCreate(temporary.path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        execute(db.get(), QStringLiteral("PRAGMA foreign_keys = ON"));
        try {
            execute(db.get(), sqlText);
        } catch (const Error &e) {
            throw Error(QStringLiteral("The training script failed: %1").arg(e.message()));
        }
        // The script may have switched the checks off; catch what that let through.
        Statement check = prepare(db.get(), QStringLiteral("PRAGMA foreign_key_check"));
        if (sqlite3_step(check.get()) == SQLITE_ROW) {
            throw Error(QStringLiteral("The training script leaves a broken foreign key in table %1")
                            .arg(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(check.get(), 0)))));
        }
    }
    temporary.commit();
}

void copyDatabase(const QString &source, const QString &target)
{
    if (!QFileInfo(source).isFile())
        throw Error(QStringLiteral("Cannot open database %1: no such file").arg(source));
    TemporaryTarget temporary(target);
    {
        Database from = openDatabase(source, true);
        Database to = openOrCreate(temporary.path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        sqlite3_backup *backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
        if (!backup)
            throw Error(QStringLiteral("Cannot copy database %1: %2").arg(source, engineMessage(to.get())));
        sqlite3_backup_step(backup, -1);
        if (sqlite3_backup_finish(backup) != SQLITE_OK)
            throw Error(QStringLiteral("Cannot copy database %1: %2").arg(source, engineMessage(to.get())));
        // The copy keeps the source's journal mode; the engine picks its own.
        execute(to.get(), QStringLiteral("PRAGMA journal_mode = DELETE"));
    }
    temporary.commit();
}

QString quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace datafolder
