// The teacher's side of a class on one server: the shipped training database
// loaded onto a throwaway PostgreSQL server, the folder the students get, and
// resetting their schemas.
#include "DataTestSupport.h"
#include "Database.h"
#include "PgServer.h"
#include "ServerClass.h"
#include "dbi.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace datafolder;

namespace {

constexpr const char *salaryPassword = "zarplata2024";

class ServerFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(pgtest::serverReady(&why)) << why;
        ASSERT_TRUE(dir.isValid());
        // The students' folder names no login: each connects as their own.
        setenv("PGUSER", "alice", 1);
    }
    void TearDown() override { unsetenv("PGUSER"); }

    QString out() const { return dir.filePath(QStringLiteral("Data")); }
    void make(const char *password)
    {
        DataFolderRequest request;
        request.sqlPath = QStringLiteral(SQLT_SOURCE_DIR "/data/training.sql");
        request.outDir = out();
        makeServerDataFolder(request, QString::fromStdString(pgtest::conninfo("teacher")),
                             [password](const QString &table) {
                                 EXPECT_EQ(table.toUpper(), QStringLiteral("SALARY"));
                                 return QByteArray(password);
                             });
    }

    QTemporaryDir dir;
};

struct EngineOn {
    explicit EngineOn(const QString &folder)
    {
        EXPECT_EQ(DbiInitFn(DBIINTFVER, nullptr), DBIERR_NONE);
        EXPECT_EQ(DbiOpenDatabase(folder.toUtf8().constData(), &db), DBIERR_NONE);
    }
    ~EngineOn() { DbiExit(); }
    DBIResult run(const char *sql, hDBICur *cur)
    {
        hDBIStmt stmt = nullptr;
        const DBIResult r = DbiQPrepare(db, sql, &stmt);
        return r == DBIERR_NONE ? DbiQExec(stmt, cur) : r;
    }
    hDBIDb db = nullptr;
};

TEST_F(ServerFolderTest, trainingDatabaseGoesOntoTheServerAndTheFolderHoldsNoRows)
{
    ASSERT_NO_THROW(make(salaryPassword));
    const QDir folder(out());
    for (const char *name : {"STRUCTURE.JPG", "Tablizi.JPG", "TEST.sql", "server.conf"})
        EXPECT_TRUE(folder.exists(QString::fromLatin1(name))) << name;
    EXPECT_FALSE(folder.exists(QStringLiteral("training.sqlite"))) << "the locked rows stay on the server";
    QFile conf(folder.filePath(QStringLiteral("server.conf")));
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    const QByteArray confText = conf.readAll();
    EXPECT_FALSE(confText.contains("teacher")) << confText.constData();
    EXPECT_TRUE(confText.contains("dbname='training'")) << confText.constData();

    // As many rows as the script makes in SQLite.
    const QString sqlite = dir.filePath(QStringLiteral("plain.sqlite"));
    datatest::createDatabase(sqlite, QString::fromUtf8(datatest::readBytes(QStringLiteral(SQLT_SOURCE_DIR "/data/training.sql"))));
    const Database plain = openDatabase(sqlite, true);
    const QString countries = datatest::scalar(plain.get(), QStringLiteral("SELECT count(*) FROM COUNTRY"));
    ASSERT_NE(countries.toInt(), 0);
    EXPECT_EQ(pgtest::value("teacher", "SELECT count(*) FROM training.country"), countries.toStdString());
    EngineOn engine(out());
    hDBICur cur = nullptr;
    ASSERT_EQ(engine.run("SELECT count(*) FROM COUNTRY", &cur), DBIERR_NONE);
    ASSERT_EQ(DbiGetRecord(cur, 0), DBIERR_NONE);
    DBIValue v{};
    ASSERT_EQ(DbiGetField(cur, 0, &v), DBIERR_NONE);
    EXPECT_EQ(v.integer, countries.toInt());
    DbiCloseCursor(&cur);

    // Kinds as the shipped database declares them.
    ASSERT_EQ(engine.run("SELECT t.ID, t.PRICE, t.DISCOUNT, t.REMARK, c.NOTES, c.BIRTHDATE, e.PHOTO "
                         "FROM TOUR t JOIN CLIENT c ON c.ID = t.CLIENT_ID JOIN EMPLOYEE e ON e.ID = t.EMPLOYEE_ID", &cur),
              DBIERR_NONE);
    const std::pair<uint16_t, uint16_t> kinds[] = {{fldINT32, fldstAUTOINC}, {fldFLOAT, fldstMONEY}, {fldBCD, fldstNONE},
                                                   {fldBLOB, fldstMEMO}, {fldBLOB, fldstMEMO}, {fldDATE, fldstNONE},
                                                   {fldBYTES, fldstNONE}};
    for (uint16_t i = 0; i < 7; ++i) {
        FLDDesc d{};
        ASSERT_EQ(DbiGetFieldDesc(cur, i, &d), DBIERR_NONE);
        EXPECT_EQ(d.fldType, kinds[i].first) << d.name;
        EXPECT_EQ(d.subType, kinds[i].second) << d.name;
    }
    DbiCloseCursor(&cur);
    ASSERT_EQ(engine.run("INSERT INTO TOUR (CLIENT_ID, CITY_ID, EMPLOYEE_ID, ORDERED) "
                         "SELECT CLIENT_ID, CITY_ID, EMPLOYEE_ID, ORDERED FROM TOUR LIMIT 1", &cur),
              DBIERR_NONE) << "numbering goes on after the copied rows";

    EXPECT_EQ(engine.run("SELECT * FROM SALARY", &cur), DBIERR_NEEDPASSWORD);
    ASSERT_EQ(DbiAddPassword(engine.db, salaryPassword), DBIERR_NONE);
    EXPECT_EQ(engine.run("SELECT * FROM SALARY", &cur), DBIERR_NONE);
}

TEST_F(ServerFolderTest, wrongPasswordStopsTheLoadBeforeTheServerIsTouched)
{
    ASSERT_NO_THROW(make(salaryPassword));
    ASSERT_EQ(pgtest::run("teacher", "CREATE TABLE training.marker (x int)"), "");
    try {
        make("zarplata");
        ADD_FAILURE() << "loaded with a wrong password";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("does not fit"))) << e.what();
    }
    EXPECT_EQ(pgtest::value("teacher", "SELECT count(*) FROM pg_tables WHERE tablename = 'marker'"), "1");
}

TEST_F(ServerFolderTest, resetRestoresOneStudentOrAll)
{
    ASSERT_NO_THROW(make(salaryPassword));
    const QString teacher = QString::fromStdString(pgtest::conninfo("teacher"));
    EXPECT_EQ(resetStudents(teacher, QString()), 3);
    ASSERT_EQ(pgtest::run("alice", "DELETE FROM alice.tour"), "");
    ASSERT_EQ(pgtest::run("bob", "DELETE FROM bob.tour"), "");
    EXPECT_EQ(resetStudents(teacher, QStringLiteral("alice")), 1);
    EXPECT_NE(pgtest::value("teacher", "SELECT count(*) FROM alice.tour"), "0");
    EXPECT_EQ(pgtest::value("teacher", "SELECT count(*) FROM bob.tour"), "0");
    EXPECT_THROW(resetStudents(teacher, QStringLiteral("teacher")), Error) << "not a student";
}

TEST(ServerTypes, declaredTypesBecomeTheServersOwn)
{
    const std::pair<const char *, const char *> cases[] = {
        {"VARCHAR(30)", "varchar(30)"}, {"CHAR(2)", "char(2)"}, {"TEXT", "text"}, {"SMALLINT", "smallint"},
        {"INTEGER", "integer"}, {"BIGINT", "bigint"}, {"AUTOINC", "integer GENERATED BY DEFAULT AS IDENTITY"},
        {"BOOLEAN", "boolean"}, {"FLOAT", "double precision"}, {"MONEY", "money"},
        {"NUMERIC(8, 2)", "numeric(8,2)"}, {"DECIMAL", "numeric"}, {"DATE", "date"}, {"TIME", "time"},
        {"TIMESTAMP", "timestamp"}, {"MEMO", "trainer.memo"}, {"GRAPHIC", "trainer.graphic"},
        {"BLOB", "bytea"}, {"", "text"}, {"UNSIGNED BIG INT", "integer"}, {"NVARCHAR(5)", "varchar(5)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(serverType(QString::fromLatin1(c.first)), QString::fromLatin1(c.second)) << c.first;
}

} // namespace
