// A data folder the user cannot write: statements run against the user's own
// working copy of its database, which is never written.
#include "EngineFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <csignal>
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

TEST_F(WorkingCopyTest, aRebuiltFolderDatabaseReplacesTheCopyAtTheNextStart)
{
    hDBIDb db = openDb();
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "DROP TABLE t", &cur), DBIERR_NONE);
    ASSERT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);

    // The teacher builds a new database and puts it in place of the old one.
    makeWritable();
    const std::string rebuilt = folder() + "/rebuilt.sqlite";
    runSql(rebuilt, "CREATE TABLE t(a INTEGER, b VARCHAR(10)); INSERT INTO t VALUES (7, 'seven');");
    ASSERT_EQ(std::rename(rebuilt.c_str(), databasePath().c_str()), 0);
    makeReadOnly();

    db = openDb();
    EXPECT_EQ(select(db, "SELECT a, b FROM t"), (Rows{{"7", "seven"}}));
    EXPECT_EQ(copies(home()).size(), 1);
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
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
        const rlimit small{64 * 1024, limit.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        hDBIDb db = nullptr;
        const DBIResult r = DbiOpenDatabase(folder().c_str(), &db);
        setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, previous);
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
