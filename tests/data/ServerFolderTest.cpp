// The teacher's side of a class on one server: the shipped training database
// loaded onto a throwaway PostgreSQL server, the folder the students get, and
// resetting their schemas.
#include "DataFolder.h"
#include "DataTestSupport.h"
#include "Database.h"
#include "PgServer.h"
#include "ServerClass.h"
#include "ServerConnection.h"
#include "ResultCompare.h"
#include "ServerTasks.h"
#include "TablesPicture.h"
#include "dbi.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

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
    static QString teacher() { return QString::fromStdString(pgtest::conninfo("teacher")); }
    QStringList make(const char *password, const QString &sqlPath = QStringLiteral(SQLT_SOURCE_DIR "/data/training.sql"),
                     std::function<void(const QString &)> beforeWrite = {})
    {
        DataFolderRequest request;
        request.sqlPath = sqlPath;
        request.outDir = out();
        request.beforeWrite = std::move(beforeWrite);
        return makeServerDataFolder(request, teacher(), [password](const QString &table) {
            EXPECT_EQ(table.toUpper(), QStringLiteral("SALARY"));
            return QByteArray(password);
        });
    }
    // The shipped training database as SQLite holds it.
    Database shippedInSqlite()
    {
        const QString sqlite = dir.filePath(QStringLiteral("plain.sqlite"));
        if (!QFile::exists(sqlite))
            datatest::createDatabase(sqlite, QString::fromUtf8(datatest::readBytes(QStringLiteral(SQLT_SOURCE_DIR "/data/training.sql"))));
        return openDatabase(sqlite, true);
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
    const Database plain = shippedInSqlite();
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
    DbiCloseCursor(&cur);

    // The example in TEST.sql names what the server holds, and runs.
    const QByteArray script = datatest::readBytes(folder.filePath(QStringLiteral("TEST.sql")));
    const QByteArray example = script.mid(script.indexOf("SELECT"));
    EXPECT_FALSE(example.contains('"')) << example.constData();
    EXPECT_TRUE(example.contains("FROM city")) << example.constData();
    EXPECT_EQ(engine.run(example.constData(), &cur), DBIERR_NONE) << example.constData();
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

TEST_F(ServerFolderTest, aServerThatCannotBeReachedIsNamedBeforeAnyPasswordIsAsked)
{
    DataFolderRequest request;
    request.sqlPath = QStringLiteral(SQLT_SOURCE_DIR "/data/training.sql");
    request.outDir = out();
    bool asked = false;
    try {
        makeServerDataFolder(request, QStringLiteral("host=%1/nowhere dbname=training user=teacher").arg(dir.path()),
                             [&](const QString &) {
                                 asked = true;
                                 return QByteArray(salaryPassword);
                             });
        ADD_FAILURE() << "loaded without a server";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cannot connect to the server"))) << e.what();
    }
    EXPECT_FALSE(asked);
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

// The locked table's rows tell nothing through the table it has a key with:
// deleting an employee or changing an employee's number asks for SALARY's
// password on both backends, other changes do not. After the password the
// server's locked copy still cannot be emptied.
TEST_F(ServerFolderTest, theLockedTablesNeighbourAsksForItsPasswordOnBothBackends)
{
    ASSERT_NO_THROW(make(salaryPassword));
    ASSERT_EQ(pgtest::value("teacher", "CALL trainer.reset_students('alice')"), "1");
    DataFolderRequest plain;
    plain.sqlPath = QStringLiteral(SQLT_SOURCE_DIR "/data/training.sql");
    plain.outDir = dir.filePath(QStringLiteral("Plain"));
    ASSERT_NO_THROW(makeDataFolder(plain));

    for (const QString &folder : {out(), plain.outDir}) {
        const bool server = folder == out();
        SCOPED_TRACE(server ? "server" : "sqlite");
        EngineOn engine(folder);
        hDBICur cur = nullptr;
        const struct {
            const char *sql;
            DBIResult result;
        } before[] = {
            {"DELETE FROM EMPLOYEE WHERE ID = 3", DBIERR_NEEDPASSWORD},
            {"DELETE FROM EMPLOYEE WHERE ID = 999", DBIERR_NEEDPASSWORD},
            {"UPDATE EMPLOYEE SET ID = 99 WHERE ID = 3", DBIERR_NEEDPASSWORD},
            {"UPDATE EMPLOYEE SET SURNAME = 'Петрова' WHERE ID = 3", DBIERR_NONE},
            {"INSERT INTO EMPLOYEE (ID, SURNAME, FIRSTNAME, POST, HIRED) VALUES (90, 'Новиков', 'Иван', 'Гид', '2024-01-09')", DBIERR_NONE},
        };
        for (const auto &c : before) {
            SCOPED_TRACE(c.sql);
            EXPECT_EQ(engine.run(c.sql, &cur), c.result);
            if (c.result == DBIERR_NEEDPASSWORD) {
                DBIErrInfo info;
                ASSERT_EQ(DbiGetErrorInfo(DBIERR_NEEDPASSWORD, &info), DBIERR_NONE);
                QStringList entries;
                for (int i = 0; i < info.entryCount; ++i)
                    entries << QString::fromUtf8(info.entries[i]);
                EXPECT_TRUE(entries.contains(QStringLiteral("Table: SALARY"), Qt::CaseInsensitive)) << entries.join('|').toStdString();
            }
        }
        ASSERT_EQ(DbiAddPassword(engine.db, salaryPassword), DBIERR_NONE);
        EXPECT_EQ(engine.run("DELETE FROM SALARY WHERE EMPLOYEE_ID = 3", &cur), DBIERR_NONE);
        EXPECT_EQ(engine.run("DELETE FROM EMPLOYEE WHERE ID = 3 AND NOT EXISTS (SELECT 1 FROM TOUR WHERE EMPLOYEE_ID = 3) "
                             "AND NOT EXISTS (SELECT 1 FROM EMPLOYEE e WHERE e.CHIEF_ID = 3)", &cur), DBIERR_NONE);
        if (server) {
            EXPECT_EQ(engine.run("DELETE FROM SALARY", &cur), DBIERR_QRYEXEC) << "the locked copy is not emptied";
            EXPECT_NE(pgtest::value("teacher", "SELECT count(*) FROM alice_locked.salary"), "0");
        }
    }
}

// The pictures show what the server holds: its tables, columns, types, keys
// and rows, which for the shipped database are SQLite's in lower case.
TEST_F(ServerFolderTest, picturesAreDrawnFromTheServersSchema)
{
    ASSERT_NO_THROW(make(salaryPassword));
    const Database plain = shippedInSqlite();
    const Schema local = readSchema(plain.get());
    const Schema server = readServerSchema(teacher());
    ASSERT_EQ(server.tables.size(), local.tables.size());
    for (size_t t = 0; t < local.tables.size(); ++t) {
        const Table &l = local.tables[t], &s = server.tables[t];
        SCOPED_TRACE(l.name.toStdString());
        EXPECT_EQ(s.name, l.name.toLower());
        EXPECT_EQ(s.locked, l.locked);
        ASSERT_EQ(s.columns.size(), l.columns.size());
        for (size_t c = 0; c < l.columns.size(); ++c) {
            EXPECT_EQ(s.columns[c].name, l.columns[c].name.toLower());
            EXPECT_EQ(s.columns[c].declaredType, l.columns[c].declaredType.toUpper());
            EXPECT_EQ(s.columns[c].primaryKeyPosition, l.columns[c].primaryKeyPosition);
            EXPECT_EQ(s.columns[c].notNull, l.columns[c].notNull || l.columns[c].primaryKeyPosition > 0);
        }
        ASSERT_EQ(s.foreignKeys.size(), l.foreignKeys.size());
        for (size_t k = 0; k < l.foreignKeys.size(); ++k) {
            EXPECT_EQ(s.foreignKeys[k].targetTable, l.foreignKeys[k].targetTable.toLower());
            EXPECT_EQ(s.foreignKeys[k].columns.join(','), l.foreignKeys[k].columns.join(',').toLower());
            EXPECT_EQ(s.foreignKeys[k].targetColumns.join(','), l.foreignKeys[k].targetColumns.join(',').toLower());
        }
        if (!l.locked) {
            const TableRows localRows = readFirstRows(plain.get(), l, 10);
            const TableRows serverRows = readServerRows(teacher(), s, 10);
            EXPECT_EQ(serverRows.total, localRows.total);
            EXPECT_EQ(serverRows.rows, localRows.rows) << "every kind of value shows as it does from SQLite";
        }
    }

    // The folder's pictures are those drawn from the server ...
    const ServerPictures drawn = drawServerPictures(teacher());
    EXPECT_EQ(datatest::readBytes(QDir(out()).filePath(kStructureName)), drawn.structure);
    EXPECT_EQ(datatest::readBytes(QDir(out()).filePath(kTablesName)), drawn.tables);
    // ... and a table made on the server alone shows in them.
    ASSERT_EQ(pgtest::run("teacher", "CREATE TABLE training.visa (id integer PRIMARY KEY, "
                                     "country_id smallint REFERENCES training.country (id), note varchar(12));"
                                     "INSERT INTO training.visa VALUES (1, 3, 'e-visa')"), "");
    const Schema withVisa = readServerSchema(teacher());
    const Table *visa = withVisa.table(QStringLiteral("visa"));
    ASSERT_NE(visa, nullptr);
    ASSERT_EQ(visa->columns.size(), 3u);
    EXPECT_EQ(visa->columns[2].declaredType, QStringLiteral("VARCHAR(12)"));
    EXPECT_EQ(visa->columns[0].primaryKeyPosition, 1);
    ASSERT_EQ(visa->foreignKeys.size(), 1u);
    EXPECT_EQ(visa->foreignKeys[0].targetTable, QStringLiteral("country"));
    EXPECT_EQ(readServerRows(teacher(), *visa, 10).rows, (std::vector<QStringList>{{"1", "3", "e-visa"}}));
    const ServerPictures again = drawServerPictures(teacher());
    EXPECT_NE(again.structure, drawn.structure);
    EXPECT_NE(again.tables, drawn.tables);
}

// UNIQUE and CHECK rules and indexes go onto the server and into every
// student's copy as far as the server takes them; what it cannot take is
// named, and nothing else is.
TEST_F(ServerFolderTest, rulesTheServerTakesHoldForEveryStudentAndTheRestIsNamed)
{
    const QString script = dir.filePath(QStringLiteral("rules.sql"));
    datatest::writeBytes(script,
        "CREATE TABLE KIND (ID SMALLINT PRIMARY KEY, NAME VARCHAR(20) NOT NULL UNIQUE, CODE CHAR(3),\n"
        "  SCORE INTEGER CHECK (SCORE BETWEEN 0 AND 100) /* a comment (with CHECK (x)) */,\n"
        "  CONSTRAINT code_form CHECK (length(CODE) = 3), CHECK (NAME GLOB '[A-Z]*'), UNIQUE (CODE, SCORE));\n"
        "CREATE UNIQUE INDEX kind_lower ON KIND (lower(NAME));\n"
        "CREATE INDEX kind_score ON KIND (SCORE);\n"
        "CREATE TABLE ITEM (ID AUTOINC PRIMARY KEY, KIND_ID SMALLINT REFERENCES KIND (ID), LABEL VARCHAR(10) CHECK (LABEL <> ')'));\n"
        "CREATE TRIGGER kind_log AFTER INSERT ON KIND BEGIN SELECT 1; END;\n"
        "CREATE VIEW kind_names AS SELECT NAME FROM KIND;\n"
        "INSERT INTO KIND VALUES (1, 'Alpha', 'ABC', 10);\n"
        "INSERT INTO ITEM (KIND_ID, LABEL) VALUES (1, 'first');\n");
    QStringList warnings;
    ASSERT_NO_THROW(warnings = make(salaryPassword, script));
    const QString all = warnings.join('\n');
    EXPECT_TRUE(all.contains(QStringLiteral("CHECK (NAME GLOB '[A-Z]*') of KIND is not loaded onto the server"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Trigger kind_log is not loaded"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("View kind_names is not loaded"))) << all.toStdString();
    EXPECT_EQ(warnings.size(), 3) << all.toStdString() << ": the AUTOINC numbering is the server's identity";

    ASSERT_EQ(pgtest::run("teacher", "CALL trainer.reset_students('alice')"), "");
    const struct {
        const char *sql;
        bool allowed;
    } changes[] = {
        {"INSERT INTO %s.kind VALUES (2, 'Alpha', 'XYZ', 10)", false},   // UNIQUE name
        {"INSERT INTO %s.kind VALUES (2, 'alpha', 'XYZ', 10)", false},   // the unique index on lower(name)
        {"INSERT INTO %s.kind VALUES (2, 'Beta', 'XYZ', 101)", false},   // CHECK on the column
        {"INSERT INTO %s.kind VALUES (2, 'Beta', 'XY', 10)", false},     // the named CHECK
        {"INSERT INTO %s.item (kind_id, label) VALUES (1, ')')", false}, // CHECK with a bracket in a string
        {"UPDATE %s.kind SET name = 'Gamma', score = 20", true},         // within every rule
    };
    for (const char *schema : {"training", "alice"}) {
        const std::string user = std::string(schema) == "alice" ? "alice" : "teacher";
        for (const auto &change : changes) {
            char sql[200];
            std::snprintf(sql, sizeof sql, change.sql, schema);
            SCOPED_TRACE(sql);
            EXPECT_EQ(pgtest::run(user, sql).empty(), change.allowed);
        }
        EXPECT_EQ(pgtest::value(user, std::string("SELECT count(*) FROM pg_indexes WHERE schemaname = '") + schema
                                          + "' AND indexdef NOT LIKE '%UNIQUE%' AND indexdef LIKE '%(score)'"),
                  "1") << "plain indexes too";
    }
}

// An outside script's indexes in every quoting SQLite takes go onto the
// server, and values that COPY's text format must escape arrive exactly:
// text with tabs, line breaks, backslashes, "\N" and "\." in it, Cyrillic,
// empty text apart from NULL, every byte in a blob, anything in a BLOB
// column as its bytes, a blob of UTF-8 in a text column as its text, and
// floating-point numbers to the last bit.
TEST_F(ServerFolderTest, outsideIndexesLoadAndEveryValueArrivesExactly)
{
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte += char(b);
    const QString script = dir.filePath(QStringLiteral("hostile.sql"));
    datatest::writeBytes(script,
        "CREATE TABLE [Odd Values] ([Id] INTEGER PRIMARY KEY, `Note` TEXT, \"Picture\" BLOB, [Ratio] FLOAT, [Code] VARCHAR(10));\n"
        "CREATE INDEX [odd by note] ON [Odd Values] ([Note]);\n"
        "CREATE UNIQUE INDEX `odd by code` ON `Odd Values` (lower(`Code`));\n"
        "CREATE INDEX \"Odd Ratio\" ON \"Odd Values\" (\"Ratio\" DESC, [Id]);\n"
        "INSERT INTO [Odd Values] VALUES (1, 'a' || char(9) || 'b' || char(10) || 'c' || char(13) || char(10) || 'd', X'"
        + everyByte.toHex() + "', 0.1 + 0.2, 'one');\n"
        "INSERT INTO [Odd Values] VALUES (2, '\\N', X'', 1e308 * 10, '\\');\n"
        "INSERT INTO [Odd Values] VALUES (3, char(10) || '\\.' || char(10) || '\\\\x41\\t', 'text in a blob column', -1.5e-300, 'Код');\n"
        "INSERT INTO [Odd Values] VALUES (4, 'Привет, мир: ёЁ — «»', NULL, NULL, '');\n"
        "INSERT INTO [Odd Values] VALUES (5, '', 42, 123456789012345678, NULL);\n"
        "INSERT INTO [Odd Values] VALUES (6, X'D09FD180D0B8', X'5C78', 2.5, 'six');\n");
    QStringList warnings;
    ASSERT_NO_THROW(warnings = make(salaryPassword, script));
    EXPECT_TRUE(warnings.filter(QStringLiteral("not loaded")).isEmpty()) << warnings.join('\n').toStdString();
    EXPECT_EQ(pgtest::value("teacher", "SELECT string_agg(indexname, ', ' ORDER BY indexname) FROM pg_indexes "
                                       "WHERE schemaname = 'training' AND tablename = 'odd values'"),
              "odd by code, odd by note, odd ratio, odd values_pkey");
    EXPECT_NE(pgtest::run("teacher", "INSERT INTO training.\"odd values\" (id, code) VALUES (9, 'ONE')"), "")
        << "the unique index on lower(code) holds";

    datatest::createDatabase(dir.filePath(QStringLiteral("hostile.sqlite")), QString::fromUtf8(datatest::readBytes(script)));
    const Database local = openDatabase(dir.filePath(QStringLiteral("hostile.sqlite")), true);
    const Connection server = connect(teacher());
    const Result rows = query(server.get(),
        "SELECT id, note, encode(picture, 'hex'), ratio::text, code FROM training.\"odd values\" ORDER BY id", QByteArray(),
        QStringLiteral("reading"));
    const Statement sqlite = prepare(local.get(), QStringLiteral(
        "SELECT Id, CAST(Note AS TEXT), CASE WHEN Picture IS NOT NULL THEN lower(hex(Picture)) END, Ratio, Code "
        "FROM [Odd Values] ORDER BY Id"));
    int row = 0;
    for (; sqlite3_step(sqlite.get()) == SQLITE_ROW; ++row) {
        ASSERT_LT(row, PQntuples(rows.get()));
        SCOPED_TRACE(row + 1);
        const auto text = [&](int c) { return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(sqlite.get(), c))); };
        const auto isNull = [&](int c) { return sqlite3_column_type(sqlite.get(), c) == SQLITE_NULL; };
        EXPECT_EQ(textAt(rows.get(), row, 0), text(0));
        for (int c : {1, 2, 4}) {
            EXPECT_EQ(PQgetisnull(rows.get(), row, c) != 0, isNull(c)) << c;
            EXPECT_EQ(textAt(rows.get(), row, c), isNull(c) ? QString() : text(c)) << c;
        }
        if (isNull(3))
            EXPECT_TRUE(PQgetisnull(rows.get(), row, 3));
        else
            EXPECT_EQ(std::strtod(PQgetvalue(rows.get(), row, 3), nullptr), sqlite3_column_double(sqlite.get(), 3))
                << PQgetvalue(rows.get(), row, 3);
    }
    EXPECT_EQ(row, 6);
    EXPECT_EQ(PQntuples(rows.get()), 6);
    EXPECT_EQ(textAt(rows.get(), 0, 2), QString::fromLatin1(everyByte.toHex()));
    EXPECT_EQ(textAt(rows.get(), 1, 2), QString()) << "an empty blob is no NULL";
    EXPECT_FALSE(PQgetisnull(rows.get(), 1, 2));
    EXPECT_EQ(textAt(rows.get(), 5, 1), QStringLiteral("При"));
}

// A row the server refuses stops the load with its table, its number and
// its key, whatever refuses it; the server keeps what it held.
TEST_F(ServerFolderTest, aRowTheServerRefusesIsNamed)
{
    ASSERT_NO_THROW(make(salaryPassword));
    const struct {
        const char *column;
        const char *value;
        const char *why;
    } cases[] = {
        {"N SMALLINT", "40000", "out of range"},
        {"N VARCHAR(3)", "'abcd'", "too long"},
        {"N DATE", "'2024-02-30'", "out of range"},
        {"N TEXT", "'a' || char(0) || 'b'", "column N holds a zero character"},
        {"N TEXT", "CAST(X'C3' AS TEXT)", "UTF8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.column + std::string(" ") + c.value);
        const QString script = dir.filePath(QStringLiteral("bad.sql"));
        datatest::writeBytes(script, QStringLiteral("CREATE TABLE PLAIN (ID INTEGER PRIMARY KEY);\n"
                                                    "INSERT INTO PLAIN VALUES (1);\n"
                                                    "CREATE TABLE T (ID INTEGER PRIMARY KEY, %1);\n"
                                                    "INSERT INTO T VALUES (5, NULL), (7, %2), (9, NULL);\n")
                                         .arg(QString::fromLatin1(c.column), QString::fromLatin1(c.value)).toUtf8());
        try {
            make(salaryPassword, script);
            ADD_FAILURE() << "loaded";
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Table T, row 2 (ID = 7): "))) << e.what();
            EXPECT_TRUE(e.message().contains(QString::fromLatin1(c.why))) << e.what();
        }
        EXPECT_EQ(pgtest::value("teacher", "SELECT count(*) FROM pg_tables WHERE schemaname = 'training' AND tablename = 'salary'"), "1")
            << "the server keeps its training tables";
    }
}

// A course's tasks go onto the teacher's side of the server, each reference
// run there first; one that fails there, returns no rows or would change the
// database is refused with its task and line, and the server keeps the tasks
// it had. The teacher reads the class's progress as the server recorded it.
TEST_F(ServerFolderTest, tasksGoToTheTeachersSideAndTheProgressIsTheServers)
{
    const QString course = dir.filePath(QStringLiteral("course.tasks"));
    datatest::writeBytes(course, "# Курс\n== 1 ==\nНазвания стран.\n--- ответ\nSELECT CAPTION FROM COUNTRY;\n\n"
                                 "== 7 ==\nСтраны по площади.\n--- ответ\nSELECT CAPTION, AREA\nFROM COUNTRY\n"
                                 "ORDER BY AREA DESC, CAPTION -- порядок важен\n");
    DataFolderRequest request;
    request.sqlPath = QStringLiteral(SQLT_SOURCE_DIR "/data/training.sql");
    request.outDir = out();
    request.tasksPath = course;
    const auto password = [](const QString &) { return QByteArray(salaryPassword); };
    ASSERT_NO_THROW(makeServerDataFolder(request, teacher(), password));
    EXPECT_EQ(pgtest::value("teacher", "SELECT string_agg(concat_ws('|', number, text, reference, ordered, columns), ' / ' ORDER BY number) "
                                       "FROM trainer.tasks"),
              "1|Названия стран.|SELECT CAPTION FROM COUNTRY|f|1 / "
              "7|Страны по площади.|SELECT CAPTION, AREA\nFROM COUNTRY\nORDER BY AREA DESC, CAPTION|t|2")
        << "kept without what ends it: the semicolon and a comment";
    EXPECT_FALSE(QFile::exists(QDir(out()).filePath(QStringLiteral("training.sqlite"))));

    const struct {
        const char *reference;
        const char *why;
        int line;
    } refused[] = {
        {"SELECT ID, date(START_DATE, '+7 days') FROM TOUR", "fails on the server: function date(", 11},
        {"SELECT CAPTION\nFROM COUNTRY\nWHERE NO_SUCH_COLUMN = 1", "fails on the server: column \"no_such_column\" does not exist", 13},
        {"SELECT CAPTION FROM COUNTRY WHERE 1 = 0", "returns no rows", 11},
        {"DELETE FROM CITY RETURNING CAPTION", "would change the database", 11},
        {"WITH gone AS (DELETE FROM CITY RETURNING 1) SELECT * FROM gone", "would change the database", 11},
        {"SELECT g FROM generate_series(1, 100001) g", "more than 100000 rows", 11},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.reference);
        datatest::writeBytes(course, QByteArray("== 1 ==\nНазвания стран.\n--- ответ\nSELECT CAPTION FROM COUNTRY\n"
                                                "# another\n\n== 2 ==\nЧто-то.\n--- ответ\n# the reference:\n")
                                         + c.reference + "\n");
        try {
            makeServerDataFolder(request, teacher(), password);
            ADD_FAILURE() << "loaded";
        } catch (const Error &e) {
            const QString where = QStringLiteral("Tasks %1, task 2, line %2: ").arg(course).arg(c.line);
            EXPECT_TRUE(e.message().startsWith(where)) << e.what();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.why))) << e.what();
        }
        EXPECT_EQ(pgtest::value("teacher", "SELECT string_agg(number::text, ',' ORDER BY number) FROM trainer.tasks"), "1,7");
        EXPECT_EQ(pgtest::value("teacher", "SELECT count(*) FROM training.city"), "42") << "the server is as it was";
    }

    // Without --tasks the server's own tasks stay, and run again.
    request.tasksPath.clear();
    ASSERT_NO_THROW(makeServerDataFolder(request, teacher(), password));
    EXPECT_EQ(pgtest::value("teacher", "SELECT count(*) FROM trainer.tasks"), "2");

    ASSERT_EQ(pgtest::run("teacher", "CALL trainer.reset_students()"), "");
    const Connection alice = connect(QString::fromStdString(pgtest::conninfo("alice")));
    const Result answer = query(alice.get(), "SELECT * FROM trainer.check_answer(7, 1, $1, false)", "{{tРоссия}}", QStringLiteral("answering"));
    ASSERT_EQ(PQntuples(answer.get()), 1);
    run(alice.get(), QStringLiteral("SELECT trainer.check_answer(1, 1, array_agg(ARRAY['t' || caption])::text[], false) FROM country"),
        QStringLiteral("answering"));
    const std::vector<ProgressEntry> progress = classProgress(teacher());
    ASSERT_EQ(progress.size(), 6u) << "3 students x 2 tasks";
    EXPECT_EQ(progress[0].login, QStringLiteral("alice"));
    EXPECT_TRUE(progress[0].solved);
    EXPECT_EQ(progress[0].tries, 1);
    EXPECT_TRUE(progress[0].solvedAt.isValid());
    EXPECT_FALSE(progress[1].solved);
    EXPECT_EQ(progress[1].tries, 1);
    EXPECT_TRUE(progress[1].lastTry.isValid());
    EXPECT_EQ(progress[2].login, QStringLiteral("bob"));
    EXPECT_EQ(progress[2].tries, 0);
    const QString table = progressTable(progress);
    EXPECT_TRUE(table.contains(QRegularExpression(QStringLiteral("alice +✓1 +·1  1/2")))) << table.toStdString();
    EXPECT_TRUE(table.contains(QRegularExpression(QStringLiteral("bob +0/2")))) << table.toStdString();
    const QList<QByteArray> csv = progressCsv(progress).split('\n');
    EXPECT_EQ(csv[0], "login,task,solved,tries,solved_at,last_try");
    EXPECT_TRUE(csv[1].startsWith("alice,1,yes,1,20")) << csv[1].constData();
    EXPECT_TRUE(csv[3].startsWith("bob,1,no,0,,")) << csv[3].constData();
}

// The course that ships with the program: every reference runs on the server
// as well, with the rows it gives in SQLite, and a student who types it in
// is told it is right there.
TEST_F(ServerFolderTest, theShippedCourseLoadsAndEachReferenceGivesTheSameRowsOnBothBackends)
{
    const QString data = QStringLiteral(SQLT_SOURCE_DIR "/data/");
    DataFolderRequest request;
    request.sqlPath = data + QStringLiteral("training.sql");
    request.tasksPath = data + QStringLiteral("course.tasks");
    const QString liteFolder = dir.filePath(QStringLiteral("Lite"));
    request.outDir = liteFolder;
    ASSERT_NO_THROW(makeDataFolder(request));
    request.outDir = out();
    try {
        makeServerDataFolder(request, teacher(), [](const QString &) { return QByteArray(salaryPassword); });
    } catch (const Error &e) {
        FAIL() << e.what();
    }
    ASSERT_EQ(pgtest::run("teacher", "CALL trainer.reset_students()"), "");

    struct Task {
        int number;
        std::string reference;
        bool ordered;
        tasks::ResultRows rows;
    };
    std::vector<Task> course;
    {
        const Database lite = openDatabase(QDir(liteFolder).filePath(kDatabaseName), true);
        const Statement rows = prepare(lite.get(), QStringLiteral("SELECT number, reference, ordered FROM trainer_tasks ORDER BY number"));
        while (sqlite3_step(rows.get()) == SQLITE_ROW)
            course.push_back({sqlite3_column_int(rows.get(), 0), reinterpret_cast<const char *>(sqlite3_column_text(rows.get(), 1)),
                              sqlite3_column_int(rows.get(), 2) != 0, tasks::ResultRows(0)});
    }
    ASSERT_GE(course.size(), 18u);
    EXPECT_EQ(pgtest::value("teacher", "SELECT count(*) FROM trainer.tasks"), std::to_string(course.size()));

    const auto rowsOf = [](EngineOn &engine, const std::string &sql) {
        hDBICur cur = nullptr;
        const DBIResult r = engine.run(sql.c_str(), &cur);
        EXPECT_EQ(r, DBIERR_NONE);
        uint16_t columns = 0;
        if (r != DBIERR_NONE || DbiGetFieldCount(cur, &columns) != DBIERR_NONE)
            return tasks::ResultRows(0);
        tasks::ResultRows rows(columns);
        for (int64_t i = 0; DbiGetRecord(cur, i) == DBIERR_NONE; ++i) {
            tasks::Row row;
            for (uint16_t f = 0; f < columns; ++f) {
                DBIValue v{};
                EXPECT_EQ(DbiGetField(cur, f, &v), DBIERR_NONE);
                row.push_back(tasks::Value::from(v));
            }
            rows.add(std::move(row));
        }
        DbiCloseCursor(&cur);
        return rows;
    };
    {
        EngineOn lite(liteFolder);
        ASSERT_EQ(DbiAddPassword(lite.db, salaryPassword), DBIERR_NONE);
        for (Task &task : course) {
            SCOPED_TRACE("SQLite, task " + std::to_string(task.number));
            task.rows = rowsOf(lite, task.reference);
            EXPECT_FALSE(task.rows.rows().empty());
        }
    }
    EngineOn server(out());
    ASSERT_EQ(DbiAddPassword(server.db, salaryPassword), DBIERR_NONE);
    for (const Task &task : course) {
        SCOPED_TRACE("server, task " + std::to_string(task.number) + ": " + task.reference);
        EXPECT_EQ(tasks::compareResults(rowsOf(server, task.reference), task.rows, task.ordered).text(), "Верно")
            << "the server's rows against SQLite's";
        hDBICur cur = nullptr;
        ASSERT_EQ(server.run(task.reference.c_str(), &cur), DBIERR_NONE);
        DBIVerdict verdict{};
        ASSERT_EQ(DbiCheckAnswer(cur, task.number, &verdict), DBIERR_NONE);
        EXPECT_STREQ(verdict.text, "Верно") << "as the server judges the reference typed in";
        DbiCloseCursor(&cur);
    }
}

// A failure while the folder is written leaves the old folder, and the
// server's training schema, as they were.
TEST_F(ServerFolderTest, aFailureMidWayLeavesTheOldFolderAndTheServerAsTheyWere)
{
    ASSERT_NO_THROW(make(salaryPassword));
    const QDir folder(out());
    QMap<QString, QByteArray> before;
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
        before[name] = datatest::readBytes(folder.filePath(name));
    ASSERT_EQ(pgtest::run("teacher", "CREATE TABLE training.marker (x int)"), "");

    int written = 0;
    EXPECT_THROW(make(salaryPassword, QStringLiteral(SQLT_SOURCE_DIR "/data/training.sql"), [&](const QString &path) {
                     if (++written == 2)
                         throw Error(QStringLiteral("no room for %1").arg(path));
                 }),
                 Error);
    EXPECT_EQ(written, 2);
    QMap<QString, QByteArray> after;
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
        after[name] = datatest::readBytes(folder.filePath(name));
    EXPECT_EQ(after, before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({QStringLiteral("Data")}))
        << "no new folder is left beside it";
    EXPECT_EQ(pgtest::value("teacher", "SELECT count(*) FROM pg_tables WHERE schemaname = 'training' AND tablename = 'marker'"), "1")
        << "the load was rolled back";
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
