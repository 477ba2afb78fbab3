// A data folder the user cannot write: statements run against the user's own
// working copy of its database, which is never written.
#include "EngineFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <set>
#include <thread>
#include <fcntl.h>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray fileBytes(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file under folder, relative to it.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Sets an environment variable for the scope (unsets it for a null value).
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : m_name(name)
    {
        if (const char *old = std::getenv(name)) {
            m_old = old;
            m_had = true;
        }
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { m_had ? setenv(m_name, m_old.c_str(), 1) : unsetenv(m_name); }

private:
    const char *m_name;
    std::string m_old;
    bool m_had = false;
};

// Opens folder's database while no file may grow past 64 KiB: a full disk.
DBIResult openOnAFullDisk(const std::string &folder, hDBIDb *db)
{
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit small{64 * 1024, limit.rlim_max};
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const DBIResult r = DbiOpenDatabase(folder.c_str(), db);
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);
    return r;
}

} // namespace

class WorkingCopyTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(m_home.isValid());
        m_xdg = std::make_unique<ScopedEnv>("XDG_DATA_HOME", home().c_str());
        createDatabase("CREATE TABLE t(a INTEGER, b VARCHAR(10));"
                       "INSERT INTO t VALUES (1, 'one'), (2, 'two');");
        makeReadOnly();
    }
    void TearDown() override
    {
        EngineTest::TearDown();
        // Without write bits even the temporary folder's owner could not remove it.
        makeWritable();
    }

    // No write bit on the data folder nor its database: a folder nobody but
    // root can write, and root is refused by the mode too.
    void makeReadOnly()
    {
        chmod(databasePath().c_str(), 0444);
        chmod(folder().c_str(), 0555);
    }
    void makeWritable()
    {
        chmod(folder().c_str(), 0755);
        chmod(databasePath().c_str(), 0644);
    }

    std::string home() const { return m_home.path().toStdString(); }
    // The working copies under home, relative to it.
    QStringList copies(const std::string &home) const
    {
        QStringList found;
        for (const QString &file : filesUnder(QString::fromStdString(home)))
            if (file.endsWith("/training.sqlite"))
                found << file;
        return found;
    }

    std::vector<std::vector<std::string>> select(hDBIDb db, const std::string &sql)
    {
        hDBICur cur = nullptr;
        EXPECT_EQ(execute(db, sql, &cur), DBIERR_NONE) << errorInfo(DBIERR_DBOPEN).description;
        return cur ? readAll(cur) : std::vector<std::vector<std::string>>{};
    }

    // The teacher puts a database built from sql in place of the installed one.
    void rebuildInstalled(const std::string &sql);

    QTemporaryDir m_home;
    std::unique_ptr<ScopedEnv> m_xdg;
};

using Rows = std::vector<std::vector<std::string>>;

TEST_F(WorkingCopyTest, selectAndInsertRunOnTheUsersCopyAndTheFolderStaysByteForByte)
{
    const QByteArray before = fileBytes(databasePath());
    const QFileInfo beforeInfo(QString::fromStdString(databasePath()));

    hDBIDb db = openDb();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(select(db, "SELECT a, b FROM t ORDER BY a"), (Rows{{"1", "one"}, {"2", "two"}}));
    hDBICur cur = nullptr;
    EXPECT_EQ(execute(db, "INSERT INTO t VALUES (3, 'three')", &cur), DBIERR_NONE);
    EXPECT_EQ(select(db, "SELECT count(*) FROM t"), (Rows{{"3"}}));
    EXPECT_EQ(select(db, "PRAGMA journal_mode"), (Rows{{"wal"}})) << "the copy keeps today's guarantees";
    ASSERT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);

    const QStringList made = copies(home());
    ASSERT_EQ(made.size(), 1) << made.join(' ').toStdString();
    EXPECT_TRUE(made.first().startsWith("sqltrainer/"));
    const std::string copy = home() + "/" + made.first().toStdString();
    EXPECT_EQ(queryValue(copy, "SELECT group_concat(b) FROM t"), "one,two,three");
    struct stat st;
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the copy is the user's own";

    EXPECT_EQ(fileBytes(databasePath()), before);
    EXPECT_EQ(QFileInfo(QString::fromStdString(databasePath())).lastModified(), beforeInfo.lastModified());
    EXPECT_EQ(filesUnder(QString::fromStdString(folder())), QStringList{"training.sqlite"})
        << "no journal, WAL or lock file beside the folder's database";

    // The next start finds the copy and keeps the student's work.
    db = openDb();
    EXPECT_EQ(select(db, "SELECT count(*) FROM t"), (Rows{{"3"}}));
    EXPECT_EQ(copies(home()), made);
}

// What DbiGetOpenNotice gives for db.
ErrorText openNotice(hDBIDb db)
{
    DBIErrInfo info{};
    EXPECT_EQ(DbiGetOpenNotice(db, &info), DBIERR_NONE);
    ErrorText notice{info.code, info.description, {}};
    for (int i = 0; i < info.entryCount; ++i)
        notice.entries.emplace_back(info.entries[i]);
    return notice;
}

TEST_F(WorkingCopyTest, aReinstalledDatabaseWithTheSameBytesKeepsTheStudentsCopy)
{
    hDBIDb db = openDb();
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "CREATE TABLE mine(x INTEGER)", &cur), DBIERR_NONE);
    ASSERT_EQ(execute(db, "DELETE FROM t WHERE a = 1", &cur), DBIERR_NONE);
    EXPECT_EQ(openNotice(db).code, DBIERR_NONE) << "a first copy is nothing to tell";
    ASSERT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);
    const QStringList before = filesUnder(QString::fromStdString(home()));

    // The package reinstalled: the same bytes in a new file, of another time.
    const QByteArray bytes = fileBytes(databasePath());
    struct stat old;
    ASSERT_EQ(stat(databasePath().c_str(), &old), 0);
    makeWritable();
    const std::string reinstalled = folder() + "/reinstalled.sqlite";
    {
        QFile f(QString::fromStdString(reinstalled));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    const timespec later[2] = {{old.st_atim.tv_sec + 3600, 0}, {old.st_mtim.tv_sec + 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, reinstalled.c_str(), later, 0), 0);
    ASSERT_EQ(std::rename(reinstalled.c_str(), databasePath().c_str()), 0);
    makeReadOnly();
    struct stat now;
    ASSERT_EQ(stat(databasePath().c_str(), &now), 0);
    ASSERT_NE(now.st_ino, old.st_ino);

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        db = openDb();
        EXPECT_EQ(select(db, "SELECT a FROM t"), (Rows{{"2"}})) << "the student's change is kept";
        EXPECT_EQ(select(db, "SELECT count(*) FROM mine"), (Rows{{"0"}})) << "and the student's table";
        EXPECT_EQ(openNotice(db).code, DBIERR_NONE);
        ASSERT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);
        EXPECT_EQ(filesUnder(QString::fromStdString(home())), before) << "no file kept beside: nothing was renewed";
    }
}

TEST_F(WorkingCopyTest, aChangedDatabaseRenewsTheCopyKeepingEveryPreviousOneAndSaysSoOnce)
{
    // Each round: the student makes a table of their own, then the teacher
    // puts another database in place (the second time, within one second).
    std::vector<std::string> kept;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        hDBIDb db = openDb();
        hDBICur cur = nullptr;
        const std::string mine = "mine" + std::to_string(round);
        ASSERT_EQ(execute(db, "CREATE TABLE " + mine + "(x INTEGER)", &cur), DBIERR_NONE);
        ASSERT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);

        makeWritable();
        const std::string rebuilt = folder() + "/rebuilt.sqlite";
        runSql(rebuilt, "CREATE TABLE t(a INTEGER, b VARCHAR(10)); INSERT INTO t VALUES (7, 'round "
                            + std::to_string(round) + "');");
        ASSERT_EQ(std::rename(rebuilt.c_str(), databasePath().c_str()), 0);
        makeReadOnly();

        db = openDb();
        const ErrorText notice = openNotice(db);
        EXPECT_EQ(notice.code, DBIERR_COPYRENEWED);
        EXPECT_EQ(notice.description, "The installed database has changed: your working copy was made afresh from it");
        ASSERT_EQ(notice.entries.size(), 2u);
        const std::string prefix = "Your previous copy, with your own tables and changes, is kept as ";
        ASSERT_EQ(notice.entries[0].rfind(prefix, 0), 0u) << notice.entries[0];
        kept.push_back(notice.entries[0].substr(prefix.size()));
        EXPECT_EQ(notice.entries[1], "The statement runs on the new copy");
        EXPECT_EQ(openNotice(db).code, DBIERR_NONE) << "told once";
        EXPECT_EQ(select(db, "SELECT b FROM t"), (Rows{{"round " + std::to_string(round)}}));
        EXPECT_EQ(execute(db, "SELECT * FROM " + mine, &cur), DBIERR_QRYPREPARE) << "the new copy is the new database";
        ASSERT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);

        db = openDb();
        EXPECT_EQ(openNotice(db).code, DBIERR_NONE) << "nothing to tell at the next start";
        ASSERT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);
    }

    ASSERT_EQ(kept.size(), 2u);
    EXPECT_NE(kept[0], kept[1]);
    const std::string copyFolder = home() + "/" + copies(home()).first().section('/', 0, -2).toStdString() + "/";
    for (size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(kept[i]);
        EXPECT_EQ(kept[i].rfind(copyFolder + "training-", 0), 0u) << "beside the copy";
        EXPECT_TRUE(QRegularExpression(R"(training-\d{4}-\d\d-\d\d-\d{6}(-\d+)?\.sqlite$)")
                        .match(QString::fromStdString(kept[i])).hasMatch());
        // Each kept copy holds what the student had made before its renewal.
        EXPECT_EQ(queryValue(kept[i], "SELECT group_concat(name) FROM sqlite_schema WHERE name LIKE 'mine%'"),
                  "mine" + std::to_string(i + 1));
        EXPECT_EQ(queryValue(kept[i], "PRAGMA integrity_check"), "ok");
    }
    EXPECT_EQ(copies(home()).size(), 1) << "one working copy";
}

// The path of the one working copy among copies (as copies() lists them), or empty.
std::string copyPathUnder(const std::string &home, const QStringList &copies)
{
    return copies.size() == 1 ? home + "/" + copies.first().toStdString() : std::string();
}

void WorkingCopyTest::rebuildInstalled(const std::string &sql)
{
    makeWritable();
    const std::string rebuilt = folder() + "/rebuilt.sqlite";
    runSql(rebuilt, sql);
    ASSERT_EQ(std::rename(rebuilt.c_str(), databasePath().c_str()), 0);
    makeReadOnly();
}

TEST_F(WorkingCopyTest, aRebuiltDatabaseOfAnotherPageSizeRenewsTheCopy)
{
    // A teacher's own database keeps its page size through the generator.
    hDBIDb db = openDb();
    ASSERT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);
    for (const char *pageSize : {"1024", "8192"}) {
        SCOPED_TRACE(pageSize);
        rebuildInstalled(std::string("PRAGMA page_size = ") + pageSize
                         + "; CREATE TABLE t(a INTEGER, b VARCHAR(10)); INSERT INTO t VALUES (3, 'p" + pageSize + "');");
        db = openDb();
        EXPECT_EQ(openNotice(db).code, DBIERR_COPYRENEWED);
        EXPECT_EQ(select(db, "SELECT b FROM t"), (Rows{{std::string("p") + pageSize}}));
        ASSERT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);
        const std::string copy = copyPathUnder(home(), copies(home()));
        EXPECT_EQ(queryValue(copy, "PRAGMA page_size"), pageSize);
        EXPECT_EQ(queryValue(copy, "PRAGMA journal_mode"), "wal");
    }
}

TEST_F(WorkingCopyTest, whatAProgramStillRunningOnTheCopyWritesDuringARenewalIsNeverLost)
{
    hDBIDb db = openDb();
    ASSERT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);
    const std::string copy = copyPathUnder(home(), copies(home()));
    ASSERT_FALSE(copy.empty());

    // A second program writes to the copy, row after row, while the teacher's
    // new database comes and the next start renews the copy.
    std::atomic<bool> stop{false};
    std::atomic<int> count{0};
    std::vector<int> committed; // read once the writer has ended
    std::thread writer([&] {
        sqlite3 *raw = nullptr;
        if (sqlite3_open_v2(copy.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(raw, 10000);
            for (int n = 100; !stop; ++n) {
                const std::string insert = "INSERT INTO t VALUES (" + std::to_string(n) + ", 'w')";
                if (sqlite3_exec(raw, insert.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
                    committed.push_back(n);
                    ++count;
                }
            }
        }
        sqlite3_close_v2(raw);
        stop = true;
    });
    while (count < 5 && !stop)
        std::this_thread::yield();
    rebuildInstalled("CREATE TABLE t(a INTEGER, b VARCHAR(10)); INSERT INTO t VALUES (7, 'seven');");
    db = openDb();
    const int renewedAt = count;
    while (count < renewedAt + 5 && !stop)
        std::this_thread::yield();
    stop = true;
    writer.join();
    DBIErrInfo notice{};
    ASSERT_EQ(DbiGetOpenNotice(db, &notice), DBIERR_NONE);
    ASSERT_EQ(notice.code, DBIERR_COPYRENEWED);
    ASSERT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);

    const QStringList kept = filesUnder(QString::fromStdString(home())).filter(QRegularExpression("/training-[-0-9]+\\.sqlite$"));
    ASSERT_EQ(kept.size(), 1) << filesUnder(QString::fromStdString(home())).join(' ').toStdString();
    const std::string keptPath = home() + "/" + kept.first().toStdString();
    const auto written = [](const std::string &path) {
        std::set<int> rows;
        const std::string list = queryValue(path, "SELECT group_concat(a) FROM t WHERE b = 'w'");
        for (const QString &n : QString::fromStdString(list).split(',', Qt::SkipEmptyParts))
            rows.insert(n.toInt());
        return rows;
    };
    const std::set<int> before = written(keptPath), after = written(copy);
    EXPECT_FALSE(before.empty());
    EXPECT_FALSE(after.empty()) << "the writer went on, on the new database";
    for (int n : committed)
        EXPECT_TRUE(before.count(n) + after.count(n) == 1) << n << " is in the kept copy or the new one";
    EXPECT_EQ(queryValue(copy, "SELECT count(*) FROM t WHERE a = 7"), "1");
    EXPECT_EQ(queryValue(keptPath, "PRAGMA integrity_check"), "ok");
}

TEST_F(WorkingCopyTest, twoProgramsStartingAfterAChangeRenewTheCopyOnceAndOneOfThemSaysSo)
{
    hDBIDb db = openDb();
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "CREATE TABLE mine(x INTEGER)", &cur), DBIERR_NONE);
    ASSERT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);
    rebuildInstalled("CREATE TABLE t(a INTEGER, b VARCHAR(10)); INSERT INTO t VALUES (7, 'seven');");

    hDBIDb opened[2] = {nullptr, nullptr};
    DBIResult results[2] = {DBIERR_NONE, DBIERR_NONE};
    DBIErrInfo notices[2] = {};
    {
        std::vector<std::thread> starts;
        for (int i = 0; i < 2; ++i)
            starts.emplace_back([&, i] {
                results[i] = DbiOpenDatabase(folder().c_str(), &opened[i]);
                if (opened[i])
                    DbiGetOpenNotice(opened[i], &notices[i]);
            });
        for (auto &t : starts)
            t.join();
    }
    ASSERT_EQ(results[0], DBIERR_NONE);
    ASSERT_EQ(results[1], DBIERR_NONE);
    EXPECT_EQ(int(notices[0].code == DBIERR_COPYRENEWED) + int(notices[1].code == DBIERR_COPYRENEWED), 1);
    for (hDBIDb &d : opened) {
        EXPECT_EQ(select(d, "SELECT a FROM t"), (Rows{{"7"}}));
        DbiCloseDatabase(&d);
    }
    const QStringList kept = filesUnder(QString::fromStdString(home())).filter(QRegularExpression("/training-[-0-9]+\\.sqlite$"));
    ASSERT_EQ(kept.size(), 1) << "the student's copy is kept once, not the fresh one after it";
    EXPECT_EQ(queryValue(home() + "/" + kept.first().toStdString(), "SELECT count(*) FROM sqlite_schema WHERE name = 'mine'"), "1");
}

TEST_F(WorkingCopyTest, aCopyThatCannotBeKeptLeavesTheStudentsCopyAsItWasAndSaysWhy)
{
    // The student's copy outgrows what the file system then lets be written.
    hDBIDb db = openDb();
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)"
                          " INSERT INTO t SELECT i + 10, hex(randomblob(200)) FROM n", &cur), DBIERR_NONE);
    ASSERT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);
    const std::string copy = copyPathUnder(home(), copies(home()));
    rebuildInstalled("CREATE TABLE t(a INTEGER, b VARCHAR(10)); INSERT INTO t VALUES (7, 'seven');");
    const QStringList before = filesUnder(QString::fromStdString(home()));

    const DBIResult r = openOnAFullDisk(folder(), &db);
    EXPECT_EQ(r, DBIERR_DBOPEN);
    const ErrorText e = errorInfo(DBIERR_DBOPEN);
    EXPECT_EQ(e.description, "Cannot make a working copy of the database");
    ASSERT_EQ(e.entries.size(), 2u) << ::testing::PrintToString(e.entries);
    EXPECT_EQ(e.entries[0], "Folder: " + copy.substr(0, copy.rfind('/')));
    EXPECT_EQ(queryValue(copy, "SELECT count(*) FROM t"), "1002") << "the student's copy as it was";
    EXPECT_EQ(filesUnder(QString::fromStdString(home())), before) << "no kept or half-made file left";

    // With room again, the next start renews it and keeps it whole.
    db = openDb();
    EXPECT_EQ(select(db, "SELECT a FROM t"), (Rows{{"7"}}));
    DBIErrInfo notice{};
    ASSERT_EQ(DbiGetOpenNotice(db, &notice), DBIERR_NONE);
    EXPECT_EQ(notice.code, DBIERR_COPYRENEWED);
    const QStringList kept = filesUnder(QString::fromStdString(home())).filter(QRegularExpression("/training-[-0-9]+\\.sqlite$"));
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(queryValue(home() + "/" + kept.first().toStdString(), "SELECT count(*) FROM t"), "1002");
}

TEST_F(WorkingCopyTest, aRunningProgramOnTheCopySeesTheRebuiltDatabaseWhole)
{
    hDBIDb first = openDb();
    EXPECT_EQ(select(first, "SELECT count(*) FROM t"), (Rows{{"2"}}));

    makeWritable();
    const std::string rebuilt = folder() + "/rebuilt.sqlite";
    runSql(rebuilt, "CREATE TABLE t(a INTEGER, b VARCHAR(10)); INSERT INTO t VALUES (7, 'seven');");
    ASSERT_EQ(std::rename(rebuilt.c_str(), databasePath().c_str()), 0);
    makeReadOnly();

    // A second copy of the program starts while the first still has the copy open.
    hDBIDb second = nullptr;
    ASSERT_EQ(DbiOpenDatabase(folder().c_str(), &second), DBIERR_NONE);
    EXPECT_EQ(select(second, "SELECT a FROM t"), (Rows{{"7"}}));
    hDBICur cur = nullptr;
    EXPECT_EQ(execute(first, "INSERT INTO t VALUES (8, 'eight')", &cur), DBIERR_NONE);
    EXPECT_EQ(select(second, "SELECT a FROM t ORDER BY a"), (Rows{{"7"}, {"8"}}));
    EXPECT_EQ(queryValue(home() + "/" + copies(home()).first().toStdString(), "PRAGMA integrity_check"), "ok");
}

TEST_F(WorkingCopyTest, twoUsersGetTwoCopies)
{
    QTemporaryDir otherHome;
    hDBIDb mine = openDb();
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(mine, "DELETE FROM t", &cur), DBIERR_NONE);
    {
        const ScopedEnv other("XDG_DATA_HOME", otherHome.path().toUtf8().constData());
        hDBIDb theirs = openDb();
        EXPECT_EQ(select(theirs, "SELECT count(*) FROM t"), (Rows{{"2"}}));
    }
    EXPECT_EQ(select(mine, "SELECT count(*) FROM t"), (Rows{{"0"}}));
    EXPECT_EQ(copies(home()).size(), 1);
    EXPECT_EQ(copies(otherHome.path().toStdString()), copies(home())) << "named alike: after the folder";
}

TEST_F(WorkingCopyTest, withoutXdgDataHomeTheCopyGoesUnderHome)
{
    const ScopedEnv noXdg("XDG_DATA_HOME", nullptr);
    const ScopedEnv homeVar("HOME", home().c_str());
    hDBIDb db = openDb();
    EXPECT_EQ(select(db, "SELECT count(*) FROM t"), (Rows{{"2"}}));
    const QStringList made = copies(home());
    ASSERT_EQ(made.size(), 1);
    EXPECT_TRUE(made.first().startsWith(".local/share/sqltrainer/")) << made.first().toStdString();
}

TEST_F(WorkingCopyTest, aCopyThatCannotBeMadeIsAnErrorNamingItsFolderAndTheEngineGoesOn)
{
    // XDG_DATA_HOME naming a file, not a folder.
    const std::string notAFolder = home() + "/file";
    runSql(notAFolder, "");
    {
        const ScopedEnv xdg("XDG_DATA_HOME", notAFolder.c_str());
        hDBIDb db = nullptr;
        EXPECT_EQ(DbiOpenDatabase(folder().c_str(), &db), DBIERR_DBOPEN);
        const ErrorText e = errorInfo(DBIERR_DBOPEN);
        EXPECT_EQ(e.description, "Cannot make a working copy of the database");
        ASSERT_FALSE(e.entries.empty());
        EXPECT_EQ(e.entries.front().rfind("Folder: " + notAFolder + "/sqltrainer/", 0), 0u) << e.entries.front();
        EXPECT_TRUE(hasEntry(e, "Not a directory"));
    }
    {
        // No home at all.
        const ScopedEnv noXdg("XDG_DATA_HOME", nullptr);
        const ScopedEnv noHome("HOME", nullptr);
        hDBIDb db = nullptr;
        EXPECT_EQ(DbiOpenDatabase(folder().c_str(), &db), DBIERR_DBOPEN);
        const ErrorText e = errorInfo(DBIERR_DBOPEN);
        EXPECT_EQ(e.description, "Cannot make a working copy of the database");
        EXPECT_TRUE(hasEntry(e, "Folder: $XDG_DATA_HOME/sqltrainer"));
    }
    {
        // A full disk: the copy's writes are cut short.
        makeWritable();
        runSql(databasePath(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)"
                               " INSERT INTO t SELECT i, hex(randomblob(200)) FROM n");
        makeReadOnly();
        hDBIDb db = nullptr;
        const DBIResult r = openOnAFullDisk(folder(), &db);
        EXPECT_EQ(r, DBIERR_DBOPEN);
        const ErrorText e = errorInfo(DBIERR_DBOPEN);
        EXPECT_EQ(e.description, "Cannot make a working copy of the database");
        ASSERT_FALSE(e.entries.empty());
        EXPECT_EQ(e.entries.front().rfind("Folder: " + home() + "/sqltrainer/", 0), 0u) << e.entries.front();
        EXPECT_TRUE(copies(home()).isEmpty()) << "no half-made copy";
        EXPECT_EQ(filesUnder(QString::fromStdString(home())).filter("training.sqlite").size(), 0)
            << filesUnder(QString::fromStdString(home())).join(' ').toStdString();
    }
    // The cause gone, the same folder opens.
    hDBIDb db = openDb();
    EXPECT_EQ(select(db, "SELECT count(*) FROM t WHERE a > 0"), (Rows{{"1002"}}));
}

TEST_F(WorkingCopyTest, aDamagedOrUnreadableFolderDatabaseGivesTheEnginesErrorAndNoCopy)
{
    makeWritable();
    {
        QFile f(QString::fromStdString(databasePath()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("just some text, not a database\n");
    }
    makeReadOnly();
    hDBIDb db = nullptr;
    EXPECT_EQ(DbiOpenDatabase(folder().c_str(), &db), DBIERR_DBOPEN);
    const ErrorText e = errorInfo(DBIERR_DBOPEN);
    EXPECT_EQ(e.description, "file is not a database");
    EXPECT_TRUE(hasEntry(e, "File: " + databasePath()));
    EXPECT_TRUE(filesUnder(QString::fromStdString(home())).isEmpty());
}

TEST_F(WorkingCopyTest, aFolderTheUserCanWriteIsUsedAsItIs)
{
    makeWritable();
    hDBIDb db = openDb();
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "INSERT INTO t VALUES (3, 'three')", &cur), DBIERR_NONE);
    EXPECT_EQ(queryValue(databasePath(), "SELECT count(*) FROM t"), "3");
    EXPECT_TRUE(filesUnder(QString::fromStdString(home())).isEmpty());
}

// The installed case itself: a root-owned folder and database, mode 0755 and
// 0644, and a student who is not root; the database as shipped (rollback
// journal) and as root leaves it after running the program (WAL).
class WorkingCopyOfAnotherUser : public ::testing::TestWithParam<const char *> {};

TEST_P(WorkingCopyOfAnotherUser, aStudentWhoCannotWriteTheFolderWorksOnACopyOfHisOwn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "becoming another user needs root";
    QTemporaryDir installed;
    QTemporaryDir home;
    const std::string database = installed.path().toStdString() + "/training.sqlite";
    runSql(database, std::string("CREATE TABLE t(a INTEGER); INSERT INTO t VALUES (1), (2); PRAGMA journal_mode = ")
                         + GetParam() + ";");
    ASSERT_EQ(chmod(installed.path().toUtf8().constData(), 0755), 0);
    ASSERT_EQ(chmod(database.c_str(), 0644), 0);
    ASSERT_EQ(chmod(home.path().toUtf8().constData(), 0777), 0);
    const QByteArray before = fileBytes(database);

    const uid_t nobody = 65534;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only the engine and the C library from here on; the exit code tells the step.
        if (setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(10);
        setenv("XDG_DATA_HOME", home.path().toUtf8().constData(), 1);
        hDBIDb db = nullptr;
        hDBIStmt stmt = nullptr;
        hDBICur cur = nullptr;
        if (DbiInitFn(DBIINTFVER, nullptr) != DBIERR_NONE
            || DbiOpenDatabase(installed.path().toUtf8().constData(), &db) != DBIERR_NONE)
            _exit(11);
        if (DbiQPrepare(db, "INSERT INTO t VALUES (3)", &stmt) != DBIERR_NONE || DbiQExec(stmt, &cur) != DBIERR_NONE)
            _exit(12);
        DBIValue v{};
        if (DbiQPrepare(db, "SELECT count(*) FROM t", &stmt) != DBIERR_NONE || DbiQExec(stmt, &cur) != DBIERR_NONE
            || DbiGetRecord(cur, 0) != DBIERR_NONE || DbiGetField(cur, 0, &v) != DBIERR_NONE || v.integer != 3)
            _exit(13);
        DbiExit();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 user, 11 open, 12 insert, 13 select";

    EXPECT_EQ(fileBytes(database), before);
    EXPECT_EQ(filesUnder(installed.path()), QStringList{"training.sqlite"});
    QStringList copies = filesUnder(home.path()).filter(QRegularExpression("/training\\.sqlite$"));
    ASSERT_EQ(copies.size(), 1) << filesUnder(home.path()).join(' ').toStdString();
    struct stat st;
    ASSERT_EQ(stat((home.path() + "/" + copies.first()).toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(queryValue((home.path() + "/" + copies.first()).toStdString(), "SELECT count(*) FROM t"), "3");
}

INSTANTIATE_TEST_SUITE_P(JournalModes, WorkingCopyOfAnotherUser, ::testing::Values("DELETE", "WAL"));

TEST(ShippedDatabase, isInRollbackJournalModeSoThatReadersNeedNoFileOfTheirOwn)
{
    // Bytes 18 and 19 of the header: 1 for a rollback journal, 2 for WAL.
    const QByteArray header = fileBytes(SQLT_BIN_DIR "/Data/training.sqlite").left(20);
    ASSERT_EQ(header.size(), 20);
    EXPECT_EQ(header[18], 1);
    EXPECT_EQ(header[19], 1);
}
