#include "TrainingFolder.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

#include <memory>

namespace {

struct CloseDb {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

Db openDb(const QString &folder)
{
    sqlite3 *db = nullptr;
    const QByteArray file = QFile::encodeName(QDir(folder).filePath(QStringLiteral("training.sqlite")));
    const int rc = sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Db owned(db);
    if (rc != SQLITE_OK)
        ADD_FAILURE() << "cannot open " << file.constData();
    sqlite3_busy_timeout(db, 5000);
    return owned;
}

} // namespace

TrainingFolder::TrainingFolder(const QStringList &setup) : m_path(m_dir.path() + QLatin1Char('/'))
{
    exec(QStringLiteral("CREATE TABLE trainer_passwords(table_name TEXT PRIMARY KEY, password_hash TEXT NOT NULL)"));
    for (const QString &sql : setup)
        exec(sql);
}

void TrainingFolder::exec(const QString &sql) const
{
    Db db = openDb(m_path);
    char *error = nullptr;
    if (sqlite3_exec(db.get(), sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << "fixture statement failed: " << (error ? error : "") << "\n" << sql.toStdString();
        sqlite3_free(error);
    }
}

QString TrainingFolder::scalar(const QString &sql) const
{
    Db db = openDb(m_path);
    sqlite3_stmt *raw = nullptr;
    sqlite3_prepare_v2(db.get(), sql.toUtf8().constData(), -1, &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> stmt(raw, sqlite3_finalize);
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW)
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 0)));
}

void TrainingFolder::lock(const QString &table, const QString &password) const
{
    if (sodium_init() < 0)
        ADD_FAILURE() << "libsodium did not start";
    char hash[crypto_pwhash_STRBYTES];
    const QByteArray pw = password.toUtf8();
    if (crypto_pwhash_str(hash, pw.constData(), pw.size(), crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN) != 0)
        ADD_FAILURE() << "hashing failed";
    exec(QStringLiteral("INSERT INTO trainer_passwords VALUES ('%1', '%2')").arg(table, QString::fromLatin1(hash)));
}

std::shared_ptr<void> TrainingFolder::holdWriteLock() const
{
    auto db = std::make_shared<Db>(openDb(m_path));
    if (sqlite3_exec(db->get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        ADD_FAILURE() << "cannot take the write lock";
    return db;
}

workbench::Session &engineSession()
{
    static workbench::Session *session = nullptr;
    if (!session) {
        session = new workbench::Session(QStringLiteral(SQLT_BIN_DIR));
        qAddPostRoutine([] {
            delete session;
            session = nullptr;
        });
    }
    return *session;
}
