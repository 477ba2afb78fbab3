// A data folder made from a small database of the teacher's own.
#include "DataTestSupport.h"

#include "DataFolder.h"
#include "Schema.h"
#include "SchemaPicture.h"
#include "Script1251.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

using namespace datafolder;
using namespace datatest;

namespace {

// The locked table comes first and has the first foreign key, so an example
// script or a picture that ignored the lock would reach its rows. Its lock
// entry is written in another case than the table's name.
const char *const kFixtureSql = R"(
CREATE TABLE Salary (
    ID INTEGER REFERENCES ГОРОД,
    MONTH DATE,
    AMOUNT MONEY NOT NULL,
    PRIMARY KEY (ID, MONTH));
CREATE TABLE СТРАНА (КОД SMALLINT PRIMARY KEY, НАЗВАНИЕ VARCHAR(30) NOT NULL);
CREATE TABLE ГОРОД (
    КОД INTEGER PRIMARY KEY,
    НАЗВАНИЕ VARCHAR(40),
    СТРАНА SMALLINT REFERENCES СТРАНА (КОД),
    ЗАМЕТКА MEMO);
CREATE TABLE trainer_passwords (table_name TEXT PRIMARY KEY, password_hash TEXT NOT NULL);
INSERT INTO СТРАНА VALUES (1, 'Россия'), (2, 'Беларусь');
INSERT INTO ГОРОД VALUES (1, 'Москва', 1, NULL), (2, 'Минск', 2, 'столица');
INSERT INTO Salary VALUES (1, '2024-01-01', 1000), (2, '2024-01-01', 2000);
INSERT INTO trainer_passwords VALUES ('SALARY', 'not a real hash');
)";

class FixtureFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        source = dir.filePath(QStringLiteral("teacher.sqlite"));
        createDatabase(source, QString::fromUtf8(kFixtureSql));
        out = dir.filePath(QStringLiteral("Data"));
    }

    QString outFile(const QString &name) const { return QDir(out).filePath(name); }

    QTemporaryDir dir;
    QString source;
    QString out;
};

struct ExpectedColumn {
    const char *table;
    const char *column;
    const char *type;
    int primaryKeyPosition;
    bool notNull;
};

TEST_F(FixtureFolder, schemaModelHoldsEveryTableAndColumnButNotThePasswordTable)
{
    const Database db = openDatabase(source, true);
    const Schema schema = readSchema(db.get());

    QStringList names;
    for (const Table &table : schema.tables)
        names << table.name;
    EXPECT_EQ(names, QStringList({"Salary", "СТРАНА", "ГОРОД"})) << "creation order, password table left out";

    const ExpectedColumn expected[] = {
        {"Salary", "ID", "INTEGER", 1, false},          {"Salary", "MONTH", "DATE", 2, false},
        {"Salary", "AMOUNT", "MONEY", 0, true},          {"СТРАНА", "КОД", "SMALLINT", 1, false},
        {"СТРАНА", "НАЗВАНИЕ", "VARCHAR(30)", 0, true},  {"ГОРОД", "КОД", "INTEGER", 1, false},
        {"ГОРОД", "НАЗВАНИЕ", "VARCHAR(40)", 0, false},  {"ГОРОД", "СТРАНА", "SMALLINT", 0, false},
        {"ГОРОД", "ЗАМЕТКА", "MEMO", 0, false},
    };
    size_t columnCount = 0;
    for (const Table &table : schema.tables)
        columnCount += table.columns.size();
    EXPECT_EQ(columnCount, std::size(expected));
    for (const ExpectedColumn &e : expected) {
        SCOPED_TRACE(QStringLiteral("%1.%2").arg(QString::fromUtf8(e.table), QString::fromUtf8(e.column)).toStdString());
        const Table *table = schema.table(QString::fromUtf8(e.table));
        ASSERT_NE(table, nullptr);
        const Column *column = table->column(QString::fromUtf8(e.column));
        ASSERT_NE(column, nullptr);
        EXPECT_EQ(column->declaredType, QString::fromUtf8(e.type));
        EXPECT_EQ(column->primaryKeyPosition, e.primaryKeyPosition);
        EXPECT_EQ(column->notNull, e.notNull);
    }
}

TEST_F(FixtureFolder, foreignKeysAndLocksReachTheModel)
{
    const Database db = openDatabase(source, true);
    const Schema schema = readSchema(db.get());
    const Table *city = schema.table(QStringLiteral("город")); // names match regardless of case
    const Table *salary = schema.table(QStringLiteral("SALARY"));
    ASSERT_TRUE(city && salary);

    ASSERT_EQ(city->foreignKeys.size(), 1u);
    EXPECT_EQ(city->foreignKeys[0].columns, QStringList{"СТРАНА"});
    EXPECT_EQ(city->foreignKeys[0].targetTable, "СТРАНА");
    EXPECT_EQ(city->foreignKeys[0].targetColumns, QStringList{"КОД"});

    // "REFERENCES ГОРОД" without a column names the target's primary key.
    ASSERT_EQ(salary->foreignKeys.size(), 1u);
    EXPECT_EQ(salary->foreignKeys[0].targetColumns, QStringList{"КОД"});

    EXPECT_TRUE(salary->locked);
    EXPECT_FALSE(city->locked);
    EXPECT_FALSE(schema.table(QStringLiteral("СТРАНА"))->locked);
}

TEST_F(FixtureFolder, writesTwoJpegPicturesOfTheirSizes)
{
    makeDataFolder({QString(), source, QString(), out});

    const auto structure = decodeJpeg(readBytes(outFile(kStructureName)));
    ASSERT_TRUE(structure) << "STRUCTURE.JPG is not a complete JPEG stream";
    EXPECT_EQ(*structure, kStructureSize);

    const auto tables = decodeJpeg(readBytes(outFile(kTablesName)));
    ASSERT_TRUE(tables) << "Tablizi.JPG is not a complete JPEG stream";
    EXPECT_GT(tables->width(), 824) << "the tables page must scroll sideways";
    EXPECT_GT(tables->height(), 512) << "the tables page must scroll down";
}

TEST_F(FixtureFolder, copiesTheDatabaseAndMakesARunnableScriptIn1251)
{
    makeDataFolder({QString(), source, QString(), out});

    const Database copy = openDatabase(outFile(kDatabaseName), true);
    EXPECT_EQ(scalar(copy.get(), QStringLiteral("SELECT group_concat(НАЗВАНИЕ) FROM ГОРОД")), "Москва,Минск");

    const QByteArray bytes = readBytes(outFile(kScriptName));
    EXPECT_TRUE(onlyCrLfBreaks(bytes));
    const QString script = fromWindows1251(bytes);
    EXPECT_TRUE(script.startsWith(QStringLiteral("-- Пример"))) << script.toStdString();
    EXPECT_FALSE(script.contains(QStringLiteral("Salary"), Qt::CaseInsensitive)) << "the example reads a locked table";
    // The program's parameter scan would take a colon for a parameter.
    EXPECT_FALSE(script.contains(QLatin1Char(':')));

    const Statement stmt = prepare(copy.get(), script);
    EXPECT_EQ(sqlite3_step(stmt.get()), SQLITE_ROW) << script.toStdString();
}

// A failed build leaves the folder's database as it was, and no scraps.
struct FailureCase {
    const char *name;
    const char *sql;      // written to a script file when set
    const char *database; // written as the database file when set
};

class FailedBuild : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedBuild, leavesTheOldDatabaseUntouched)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("Data"));
    ASSERT_TRUE(QDir().mkpath(out));
    const QString database = QDir(out).filePath(kDatabaseName);
    writeBytes(database, "the previous database");

    DataFolderRequest request;
    request.outDir = out;
    if (GetParam().sql) {
        request.sqlPath = dir.filePath(QStringLiteral("training.sql"));
        writeBytes(request.sqlPath, GetParam().sql);
    } else {
        request.dbPath = dir.filePath(QStringLiteral("teacher.sqlite"));
        if (GetParam().database)
            writeBytes(request.dbPath, GetParam().database);
    }
    EXPECT_THROW(makeDataFolder(request), Error);
    EXPECT_EQ(readBytes(database), QByteArray("the previous database"));
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList{kDatabaseName});
}

INSTANTIATE_TEST_SUITE_P(
    Sources, FailedBuild,
    ::testing::Values(
        FailureCase{"scriptError", "CREATE TABLE A (ID INTEGER);\nINSERT INTO NOWHERE VALUES (1);", nullptr},
        FailureCase{"scriptBreaksAForeignKey",
                    "PRAGMA foreign_keys = OFF;\nCREATE TABLE A (ID INTEGER PRIMARY KEY);\n"
                    "CREATE TABLE B (A_ID INTEGER REFERENCES A (ID));\nINSERT INTO B VALUES (5);",
                    nullptr},
        FailureCase{"notADatabase", nullptr, "This is plain text, long enough to look like a file header."},
        FailureCase{"missingDatabase", nullptr, nullptr}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

struct ScriptCase {
    const char *name;
    const char *utf8;
    QByteArray expected;
};

class ScriptEncoding : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptEncoding, becomesWindows1251WithCrLf)
{
    EXPECT_EQ(toWindows1251(QString::fromUtf8(GetParam().utf8)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ScriptEncoding,
    ::testing::Values(ScriptCase{"lineFeeds", "a\nb\n", QByteArray("a\r\nb\r\n")},
                      ScriptCase{"crLfKept", "a\r\nb", QByteArray("a\r\nb")},
                      ScriptCase{"loneCr", "a\rb", QByteArray("a\r\nb")},
                      ScriptCase{"lfThenCrIsTwoBreaks", "a\n\rb", QByteArray("a\r\n\r\nb")},
                      ScriptCase{"cyrillicAndSigns", "Ёж №1 «да»", QByteArray("\xA8\xE6 \xB9\x31 \xAB\xE4\xE0\xBB")}),
    [](const ::testing::TestParamInfo<ScriptCase> &info) { return std::string(info.param.name); });

TEST(ScriptEncodingErrors, characterOutside1251IsRefusedNotDropped)
{
    EXPECT_THROW(toWindows1251(QString::fromUtf8("SELECT '日本'")), Error);
}

TEST(PasswordHash, verifiesOnlyItsOwnPasswordWithInteractiveLimits)
{
    const QByteArray hash = hashPassword("пароль учителя");
    ASSERT_EQ(sodium_init() < 0, false);
    EXPECT_EQ(crypto_pwhash_str_verify(hash.constData(), "пароль учителя", strlen("пароль учителя")), 0);
    EXPECT_NE(crypto_pwhash_str_verify(hash.constData(), "пароль", strlen("пароль")), 0);
    EXPECT_EQ(crypto_pwhash_str_needs_rehash(hash.constData(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                             crypto_pwhash_MEMLIMIT_INTERACTIVE),
              0);
    EXPECT_NE(hashPassword("пароль учителя"), hash) << "every hash has its own salt";
}

} // namespace
