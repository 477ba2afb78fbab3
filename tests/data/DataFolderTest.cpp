// A data folder made from a small database of the teacher's own.
#include "DataTestSupport.h"

#include "DataFolder.h"
#include "Schema.h"
#include "SchemaPicture.h"
#include "Script1251.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <map>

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
)";

// Hashing is slow by design: once for all tests.
const QByteArray &teacherHash()
{
    static const QByteArray hash = hashPassword("пароль учителя");
    return hash;
}

class FixtureFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        source = dir.filePath(QStringLiteral("teacher.sqlite"));
        createDatabase(source, QString::fromUtf8(kFixtureSql)
                                   + QStringLiteral("INSERT INTO trainer_passwords VALUES ('SALARY', '%1');")
                                         .arg(QString::fromLatin1(teacherHash())));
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
    makeDataFolder({QString(), source, QString(), out, {}});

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
    makeDataFolder({QString(), source, QString(), out, {}});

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

TEST_F(FixtureFolder, writesAnExampleThat1251CannotHoldInUtf8)
{
    const QString example = dir.filePath(QStringLiteral("example.sql"));
    writeBytes(example, "SELECT *\nFROM ГОРОД -- São Paulo 😀\n");
    makeDataFolder({QString(), source, example, out, {}});
    EXPECT_EQ(readBytes(outFile(kScriptName)), QByteArray("SELECT *\r\nFROM ГОРОД -- São Paulo 😀\r\n"));
}

// The generator as a teacher runs it, in a folder holding their files and
// an old Data folder that a failed run must leave byte for byte as it was.
struct GeneratorRun {
    const char *name;
    const char *args;     // "--out Data" is added
    const char *database; // SQL that makes teacher.sqlite, when set
    const char *sql;      // written to training.sql, when set
    const char *script;   // written to example.sql, when set
    int exitCode;
    const char *message;  // the whole of standard error
};

void PrintTo(const GeneratorRun &run, std::ostream *os)
{
    *os << run.name;
}

// Every file below `root`, by relative path, with its bytes.
std::map<QString, QByteArray> snapshot(const QString &root)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(root).relativeFilePath(path)] = it.fileInfo().isFile() ? readBytes(path) : QByteArray("(not a file)");
    }
    return files;
}

class Generator : public ::testing::TestWithParam<GeneratorRun> {};

TEST_P(Generator, refusesBadInputWithAMessageAndLeavesTheFolder)
{
    const GeneratorRun &run = GetParam();
    QTemporaryDir dir;
    const QDir home(dir.path());
    ASSERT_TRUE(home.mkpath(QStringLiteral("Data")) && home.mkpath(QStringLiteral("folder")));
    for (const QString &name : {kDatabaseName, kStructureName, kTablesName, kScriptName})
        writeBytes(home.filePath(QStringLiteral("Data/") + name), "old " + name.toUtf8());
    if (run.database)
        createDatabase(home.filePath(QStringLiteral("teacher.sqlite")),
                       QString::fromUtf8(run.database).replace(QStringLiteral("HASH"), QString::fromLatin1(teacherHash())));
    if (run.sql)
        writeBytes(home.filePath(QStringLiteral("training.sql")), run.sql);
    if (run.script)
        writeBytes(home.filePath(QStringLiteral("example.sql")), run.script);
    writeBytes(home.filePath(QStringLiteral("notes.txt")), "Plain text, long enough to look like a database file header.");
    ASSERT_EQ(::mkfifo(QFile::encodeName(home.filePath(QStringLiteral("pipe"))).constData(), 0600), 0);
    const auto before = snapshot(dir.path());

    QProcess generator;
    generator.setWorkingDirectory(dir.path());
    generator.start(QStringLiteral(SQLT_BIN_DIR "/mkdatafolder"),
                    QString::fromUtf8(run.args).split(QLatin1Char(' ')) + QStringList{"--out", "Data"});
    ASSERT_TRUE(generator.waitForFinished(120000));
    EXPECT_EQ(generator.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(generator.exitCode(), run.exitCode);
    // Qt may add notes of its own about the session; the generator's lines are its own.
    QStringList lines;
    for (const QString &line : QString::fromUtf8(generator.readAllStandardError()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("mkdatafolder: ")))
            lines << line.mid(14);
    EXPECT_EQ(lines.join(QLatin1Char('\n')).toStdString(), run.message);

    const auto after = snapshot(dir.path());
    if (run.exitCode != 0) {
        EXPECT_EQ(after, before) << "a refused run changed or left files";
    } else {
        for (const QString &name : {kDatabaseName, kStructureName, kTablesName, kScriptName})
            EXPECT_NE(after.at(QStringLiteral("Data/") + name), before.at(QStringLiteral("Data/") + name)) << name.toStdString();
        EXPECT_EQ(after.size(), before.size()) << "files were left beside the folder";
    }
}

const char *const kTwoTables = "CREATE TABLE B (ID INTEGER PRIMARY KEY, NAME VARCHAR(10));"
                               "CREATE TABLE A (ID INTEGER PRIMARY KEY, B_ID INTEGER REFERENCES B (ID));"
                               "INSERT INTO B VALUES (1, 'one');";

INSTANTIATE_TEST_SUITE_P(
    Inputs, Generator,
    ::testing::Values(
        GeneratorRun{"goodDatabaseReplacesTheFolder", "--db teacher.sqlite",
                     "CREATE TABLE B (ID INTEGER PRIMARY KEY, NAME VARCHAR(10));"
                     "CREATE TABLE trainer_passwords (table_name TEXT, password_hash TEXT);"
                     "INSERT INTO trainer_passwords VALUES ('b', 'HASH');",
                     nullptr, nullptr, 0, ""},
        GeneratorRun{"noTables", "--db teacher.sqlite", "PRAGMA user_version = 1;", nullptr, nullptr, 1,
                     "The database has no tables to show"},
        GeneratorRun{"onlyThePasswordTable", "--sql training.sql", nullptr,
                     "CREATE TABLE trainer_passwords (table_name TEXT, password_hash TEXT);", nullptr, 1,
                     "The database has no tables to show"},
        GeneratorRun{"foreignKeyToAMissingTable", "--db teacher.sqlite",
                     "CREATE TABLE A (ID INTEGER PRIMARY KEY, C_ID INTEGER REFERENCES C (ID));", nullptr, nullptr, 1,
                     "Table A: foreign key (C_ID) refers to table C, which does not exist"},
        GeneratorRun{"foreignKeyToAMissingColumn", "--db teacher.sqlite",
                     "CREATE TABLE B (ID INTEGER PRIMARY KEY);"
                     "CREATE TABLE A (ID INTEGER PRIMARY KEY, B_ID INTEGER REFERENCES B (NUMBER));",
                     nullptr, nullptr, 1, "Table A: foreign key (B_ID) refers to column B.NUMBER, which does not exist"},
        GeneratorRun{"rowBreaksAForeignKeyInADatabase", "--db teacher.sqlite",
                     "CREATE TABLE B (ID INTEGER PRIMARY KEY);"
                     "CREATE TABLE A (ID INTEGER PRIMARY KEY, B_ID INTEGER REFERENCES B (ID));"
                     "INSERT INTO B VALUES (1); INSERT INTO A VALUES (1, 1), (2, 7);",
                     nullptr, nullptr, 1, "Table A, rowid 2: B_ID = 7 has no matching row in B"},
        GeneratorRun{"rowBreaksAForeignKeyInAScript", "--sql training.sql", nullptr,
                     "PRAGMA foreign_keys = OFF;\nCREATE TABLE B (ID INTEGER PRIMARY KEY);\n"
                     "CREATE TABLE A (ID INTEGER PRIMARY KEY, B_ID INTEGER REFERENCES B (ID));\n"
                     "INSERT INTO A VALUES (1, 'x');\n",
                     nullptr, 1, "Table A, rowid 1: B_ID = 'x' has no matching row in B"},
        GeneratorRun{"scriptFailsOnItsThirdLine", "--sql training.sql", nullptr,
                     "CREATE TABLE B (ID INTEGER);\n-- a comment\nINSERT INTO NOWHERE VALUES (1);\n", nullptr, 1,
                     "Script training.sql, line 3: no such table: NOWHERE"},
        GeneratorRun{"passwordTableWithAnotherColumn", "--db teacher.sqlite",
                     "CREATE TABLE B (ID INTEGER PRIMARY KEY);"
                     "CREATE TABLE trainer_passwords (table_name TEXT, password_hash TEXT, note TEXT);",
                     nullptr, nullptr, 1,
                     "Table trainer_passwords must have exactly the columns table_name and password_hash, not: "
                     "table_name, password_hash, note"},
        GeneratorRun{"passwordInClearText", "--db teacher.sqlite",
                     "CREATE TABLE B (ID INTEGER PRIMARY KEY);"
                     "CREATE TABLE trainer_passwords (table_name TEXT, password_hash TEXT);"
                     "INSERT INTO trainer_passwords VALUES ('B', 'secret');",
                     nullptr, nullptr, 1,
                     "Table trainer_passwords, row 1: the password hash of table B is not an Argon2 hash "
                     "(make one with: mkdatafolder --hash-password)"},
        GeneratorRun{"hashOfAnotherScheme", "--db teacher.sqlite",
                     "CREATE TABLE B (ID INTEGER PRIMARY KEY);"
                     "CREATE TABLE trainer_passwords (table_name TEXT, password_hash TEXT);"
                     "INSERT INTO trainer_passwords VALUES ('B', '$6$salt$IxDD3jeSOb5eB1CX5LBsqZFVkJdido3OUILO5Ifz5iwMuTS4XMS130MTSuDDl3aCI6WouIL9AjRbLCelDCy.g.');",
                     nullptr, nullptr, 1,
                     "Table trainer_passwords, row 1: the password hash of table B is not an Argon2 hash "
                     "(make one with: mkdatafolder --hash-password)"},
        GeneratorRun{"lockOnAMissingTable", "--db teacher.sqlite",
                     "CREATE TABLE B (ID INTEGER PRIMARY KEY);"
                     "CREATE TABLE trainer_passwords (table_name TEXT, password_hash TEXT);"
                     "INSERT INTO trainer_passwords VALUES ('B', 'HASH'), ('MARKS', 'HASH');",
                     nullptr, nullptr, 1, "Table trainer_passwords, row 2: \"MARKS\" is not a table of the database"},
        GeneratorRun{"missingDatabase", "--db nowhere.sqlite", nullptr, nullptr, nullptr, 1,
                     "Database nowhere.sqlite: no such file"},
        GeneratorRun{"databaseIsAFolder", "--db folder", nullptr, nullptr, nullptr, 1,
                     "Database folder: not a file"},
        GeneratorRun{"notADatabase", "--db notes.txt", nullptr, nullptr, nullptr, 1,
                     "Database notes.txt: not an SQLite database (file is not a database)"},
        GeneratorRun{"scriptIsAPipe", "--db teacher.sqlite --script pipe", kTwoTables, nullptr, nullptr, 1,
                     "Script pipe: cannot read it (Cannot open file pipe)"},
        GeneratorRun{"missingScript", "--db teacher.sqlite --script nowhere.sql", kTwoTables, nullptr, nullptr, 1,
                     "Script nowhere.sql: no such file"},
        GeneratorRun{"missingSqlScript", "--sql nowhere.sql", nullptr, nullptr, nullptr, 1,
                     "Script nowhere.sql: no such file"}),
    [](const ::testing::TestParamInfo<GeneratorRun> &info) { return std::string(info.param.name); });

// A write that fails at any stage leaves the old folder as it was.
class FailedWrite : public FixtureFolder, public ::testing::WithParamInterface<QString> {};

TEST_P(FailedWrite, leavesTheOldFolderUntouchedAndNoScraps)
{
    makeDataFolder({QString(), source, QString(), out, {}});
    writeBytes(outFile(QStringLiteral("notes.txt")), "a file of the teacher's own");
    const auto before = snapshot(dir.path());

    DataFolderRequest request{QString(), source, QString(), out, {}};
    QStringList written;
    request.beforeWrite = [&](const QString &path) {
        written << QFileInfo(path).fileName();
        if (QFileInfo(path).fileName() == GetParam())
            QDir().mkpath(path); // a folder where the file should go: the write fails
    };
    try {
        makeDataFolder(request);
        FAIL() << "the failed write went unnoticed";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cannot write %1").arg(QDir(out).filePath(GetParam()))))
            << e.message().toStdString();
    }
    EXPECT_EQ(written.last(), GetParam());
    EXPECT_EQ(snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Stages, FailedWrite, ::testing::Values(kDatabaseName, kStructureName, kTablesName, kScriptName),
                         [](const ::testing::TestParamInfo<QString> &info) {
                             return info.param.left(info.param.indexOf(QLatin1Char('.'))).toStdString();
                         });

TEST_F(FixtureFolder, replacesTheWholeFolderAndKeepsTheTeachersOtherFiles)
{
    ASSERT_TRUE(QDir().mkpath(out));
    writeBytes(outFile(QStringLiteral("server.conf")), "host=db");
    writeBytes(outFile(QStringLiteral("notes.txt")), "the teacher's notes");
    writeBytes(outFile(kDatabaseName + QStringLiteral("-wal")), "old journal");
    makeDataFolder({QString(), source, QString(), out, {}});
    EXPECT_EQ(readBytes(outFile(QStringLiteral("notes.txt"))), "the teacher's notes");
    EXPECT_FALSE(QFile::exists(outFile(kServerConfName))) << "the new database would not be used";
    EXPECT_FALSE(QFile::exists(outFile(kDatabaseName + QStringLiteral("-wal")))) << "an old journal beside a new database";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({"Data", "teacher.sqlite"}));
}

// AUTOINC columns number rows in the generated database, for rows the
// teacher's source left without a number and for rows inserted later.
TEST(GeneratedAutoinc, numbersRowsFromTheScriptTheDatabaseAndLaterInserts)
{
    QTemporaryDir dir;
    const QString sql = dir.filePath(QStringLiteral("school.sql"));
    writeBytes(sql, "CREATE TABLE MARKS (ID AUTOINC PRIMARY KEY, MARK SMALLINT);\n"
                    "INSERT INTO MARKS (MARK) VALUES (5), (4);\nINSERT INTO MARKS VALUES (10, 3), (NULL, 2);\n");
    const QString fromSql = dir.filePath(QStringLiteral("A"));
    makeDataFolder({sql, QString(), QString(), fromSql, {}});

    const QString db = dir.filePath(QStringLiteral("school.sqlite"));
    createDatabase(db, QStringLiteral("CREATE TABLE MARKS (ID AUTOINC PRIMARY KEY, MARK SMALLINT);"
                                      "INSERT INTO MARKS VALUES (NULL, 5), (7, 4), (NULL, 3);"));
    const QString fromDb = dir.filePath(QStringLiteral("B"));
    makeDataFolder({QString(), db, QString(), fromDb, {}});

    for (const auto &[folder, expected] : {std::pair{fromSql, "1,2,10,11,12"}, std::pair{fromDb, "8,7,9,10"}}) {
        SCOPED_TRACE(folder.toStdString());
        const Database copy = openDatabase(QDir(folder).filePath(kDatabaseName), false);
        execute(copy.get(), QStringLiteral("INSERT INTO MARKS (MARK) VALUES (1)"));
        EXPECT_EQ(scalar(copy.get(), QStringLiteral("SELECT group_concat(ID) FROM (SELECT ID FROM MARKS ORDER BY rowid)")), QString::fromLatin1(expected));
        EXPECT_EQ(scalar(copy.get(), QStringLiteral("SELECT type FROM pragma_table_info('MARKS') WHERE name = 'ID'")),
                  "AUTOINC");
    }
}
// A schema of `tables` tables of 3 to 11 columns, each after the first
// referring to one or two earlier ones; with `hubEvery`, every so many
// tables also refer to the first.
Schema syntheticSchema(int tables, int extraColumnsOfTheFirst = 0, int hubEvery = 0)
{
    Schema schema;
    for (int t = 0; t < tables; ++t) {
        Table table;
        table.name = QStringLiteral("TABLE_%1").arg(t + 1);
        table.columns.push_back({QStringLiteral("ID"), QStringLiteral("AUTOINC"), false, 1});
        const int columns = 2 + (t * 5) % 7 + (t == 0 ? extraColumnsOfTheFirst : 0);
        for (int c = 0; c < columns; ++c)
            table.columns.push_back({QStringLiteral("COLUMN_%1").arg(c), QStringLiteral("VARCHAR(20)"), false, 0});
        std::vector<int> targets = {t / 2, (t * 5) / 7};
        if (hubEvery > 0 && t % hubEvery == 0)
            targets.push_back(0);
        for (int target : targets) {
            const QString column = QStringLiteral("REF_%1_ID").arg(target + 1);
            if (t == 0 || table.column(column))
                continue;
            table.columns.push_back({column, QStringLiteral("INTEGER"), false, 0});
            table.foreignKeys.push_back({{column}, QStringLiteral("TABLE_%1").arg(target + 1), {QStringLiteral("ID")}});
        }
        schema.tables.push_back(table);
    }
    return schema;
}

struct PictureCase {
    const char *name;
    int tables;
    int extraColumns; // of the first table
    bool legible;     // text of 11 px or more on the page
};

class SchemaPictureLayout : public ::testing::TestWithParam<PictureCase> {};

TEST_P(SchemaPictureLayout, boxesFitApartAndLinesGoAroundThem)
{
    const Schema schema = syntheticSchema(GetParam().tables, GetParam().extraColumns);
    const StructureLayout layout = layOutStructure(schema);
    const QRectF picture(QPointF(0, 0), QSizeF(kStructureSize));
    ASSERT_EQ(layout.boxes.size(), schema.tables.size());
    for (size_t i = 0; i < layout.boxes.size(); ++i) {
        EXPECT_TRUE(picture.contains(layout.boxes[i])) << i;
        for (size_t j = i + 1; j < layout.boxes.size(); ++j)
            EXPECT_FALSE(layout.boxes[i].intersects(layout.boxes[j])) << i << " and " << j;
    }
    size_t keys = 0;
    for (const Table &table : schema.tables)
        keys += table.foreignKeys.size();
    EXPECT_EQ(layout.lines.size(), keys);
    for (const QPolygonF &line : layout.lines) {
        for (int k = 0; k + 1 < line.size(); ++k) {
            const QLineF segment(line[k], line[k + 1]);
            EXPECT_TRUE(segment.dx() == 0 || segment.dy() == 0) << "lines run across and down only";
            const QRectF extent = QRectF(segment.p1(), segment.p2()).normalized();
            for (const QRectF &box : layout.boxes) {
                // Touching a box's edge is where a line starts or ends.
                const QRectF inside = box.adjusted(1, 1, -1, -1);
                const bool crosses = extent.left() < inside.right() && extent.right() > inside.left()
                    && extent.top() < inside.bottom() && extent.bottom() > inside.top();
                EXPECT_FALSE(crosses) << "a line crosses a box";
            }
        }
    }

    QStringList warnings;
    renderStructure(schema, &warnings);
    EXPECT_EQ(layout.smallestText >= 11, GetParam().legible) << layout.smallestText;
    if (GetParam().legible) {
        EXPECT_TRUE(warnings.isEmpty());
    } else {
        ASSERT_EQ(warnings.size(), 1);
        for (const Table &table : schema.tables)
            EXPECT_TRUE(warnings[0].contains(table.name + QLatin1Char(' '))) << warnings[0].toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Schemas, SchemaPictureLayout,
                         ::testing::Values(PictureCase{"oneTable", 1, 0, true}, PictureCase{"sixTables", 6, 0, true},
                                           PictureCase{"elevenTables", 11, 0, false},
                                           PictureCase{"fifteenTables", 15, 0, false},
                                           PictureCase{"thirtyTables", 30, 0, false},
                                           PictureCase{"fortyColumnTable", 2, 37, true}),
                         [](const ::testing::TestParamInfo<PictureCase> &info) { return std::string(info.param.name); });

struct LinesCase {
    const char *name;
    int tables;
    int hubEvery;
};

class SchemaPictureLines : public ::testing::TestWithParam<LinesCase> {};

// Pixels of the picture: two parallel lines closer than this read as one.
constexpr qreal kApart = 1.5;

struct Piece {
    size_t line;
    QLineF segment;
    bool horizontal() const { return segment.dy() == 0; }
    qreal across() const { return horizontal() ? segment.y1() : segment.x1(); }
    qreal from() const { return horizontal() ? std::min(segment.x1(), segment.x2()) : std::min(segment.y1(), segment.y2()); }
    qreal to() const { return horizontal() ? std::max(segment.x1(), segment.x2()) : std::max(segment.y1(), segment.y2()); }
};

TEST_P(SchemaPictureLines, noTwoLinesShareAPieceAndEveryCrossingIsAHop)
{
    const Schema schema = syntheticSchema(GetParam().tables, 0, GetParam().hubEvery);
    const StructureLayout layout = layOutStructure(schema);
    std::vector<Piece> pieces;
    for (size_t i = 0; i < layout.lines.size(); ++i)
        for (int k = 0; k + 1 < layout.lines[i].size(); ++k)
            if (layout.lines[i][k] != layout.lines[i][k + 1])
                pieces.push_back({i, QLineF(layout.lines[i][k], layout.lines[i][k + 1])});

    std::vector<QPointF> crossings;
    for (const Piece &a : pieces) {
        for (const Piece &b : pieces) {
            if (a.line >= b.line)
                continue;
            const auto trace = [&] {
                return QStringLiteral("lines %1 and %2, (%3,%4)-(%5,%6) and (%7,%8)-(%9,%10)")
                    .arg(a.line).arg(b.line)
                    .arg(a.segment.x1()).arg(a.segment.y1()).arg(a.segment.x2()).arg(a.segment.y2())
                    .arg(b.segment.x1()).arg(b.segment.y1()).arg(b.segment.x2()).arg(b.segment.y2())
                    .toStdString();
            };
            if (a.horizontal() == b.horizontal()) {
                const bool sideBySide = std::abs(a.across() - b.across()) < kApart;
                const bool overlapping = a.from() < b.to() + kApart && b.from() < a.to() + kApart;
                EXPECT_FALSE(sideBySide && overlapping) << "one piece shared by two lines: " << trace();
                continue;
            }
            const Piece &h = a.horizontal() ? a : b, &v = a.horizontal() ? b : a;
            const qreal x = v.across(), y = h.across();
            const bool meets = x > h.from() - kApart && x < h.to() + kApart && y > v.from() - kApart && y < v.to() + kApart;
            if (!meets)
                continue;
            const bool crosses = x > h.from() + kApart && x < h.to() - kApart && y > v.from() + kApart && y < v.to() - kApart;
            EXPECT_TRUE(crosses) << "a line ends or turns on another, as at a junction: " << trace();
            if (crosses)
                crossings.emplace_back(x, y);
        }
    }

    for (const QPointF &at : crossings) {
        const auto hop = std::find_if(layout.hops.begin(), layout.hops.end(),
                                      [&](const Hop &hop) { return QLineF(hop.at, at).length() < 0.01; });
        EXPECT_NE(hop, layout.hops.end()) << "no hop where two lines cross at " << at.x() << "," << at.y();
        if (hop != layout.hops.end()) {
            EXPECT_GE(hop->radius, 1.0) << "a hop too small to see";
        }
    }
    EXPECT_EQ(layout.hops.size(), crossings.size()) << "a hop where no line crosses";
    // Each hop an arc of its own: two that touched would read as one.
    for (size_t i = 0; i < layout.hops.size(); ++i)
        for (size_t j = i + 1; j < layout.hops.size(); ++j)
            EXPECT_FALSE(layout.hops[i].at.y() == layout.hops[j].at.y()
                         && std::abs(layout.hops[i].at.x() - layout.hops[j].at.x())
                             < layout.hops[i].radius + layout.hops[j].radius + 0.5)
                << "two hops run into each other at " << layout.hops[i].at.x() << "," << layout.hops[i].at.y();
}

INSTANTIATE_TEST_SUITE_P(Schemas, SchemaPictureLines,
                         ::testing::Values(LinesCase{"sixTables", 6, 0}, LinesCase{"elevenTables", 11, 0},
                                           LinesCase{"fifteenTables", 15, 0}, LinesCase{"thirtyTables", 30, 0},
                                           LinesCase{"elevenTablesOneReferencedByEveryThird", 11, 3},
                                           LinesCase{"thirtyTablesOneReferencedByEveryFifth", 30, 5}),
                         [](const ::testing::TestParamInfo<LinesCase> &info) { return std::string(info.param.name); });

TEST(SchemaPicture, aTallTableIsWrappedToUseTheWidth)
{
    const Schema schema = syntheticSchema(2, 37);
    const StructureLayout layout = layOutStructure(schema);
    ASSERT_EQ(layout.boxes.size(), 2u);
    EXPECT_GT(layout.boxes[0].width(), kStructureSize.width() / 3.0);
    EXPECT_LT(layout.boxes[0].height(), kStructureSize.height());
    EXPECT_GE(layout.smallestText, 11);
}

struct ScriptCase {
    const char *name;
    const char *utf8;
    QByteArray expected;
};

class ScriptEncoding : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptEncoding, isWindows1251WhenItFitsElseUtf8WithCrLf)
{
    EXPECT_EQ(toScriptFile(QString::fromUtf8(GetParam().utf8), QStringLiteral("x.sql")).toHex(' '),
              GetParam().expected.toHex(' '));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ScriptEncoding,
    ::testing::Values(ScriptCase{"lineFeeds", "a\nb\n", QByteArray("a\r\nb\r\n")},
                      ScriptCase{"crLfKept", "a\r\nb", QByteArray("a\r\nb")},
                      ScriptCase{"loneCr", "a\rb", QByteArray("a\r\nb")},
                      ScriptCase{"lfThenCrIsTwoBreaks", "a\n\rb", QByteArray("a\r\n\r\nb")},
                      ScriptCase{"cyrillicAndSigns", "Ёж №1 «да»", QByteArray("\xA8\xE6 \xB9\x31 \xAB\xE4\xE0\xBB")},
                      // The program's own code page: 0x98 is kept as U+0098.
                      ScriptCase{"unassignedByteOfTheProgram", "a\u0098b", QByteArray("a\x98" "b")},
                      ScriptCase{"cjk", "SELECT '日本'\n", QByteArray("SELECT '\xE6\x97\xA5\xE6\x9C\xAC'\r\n")},
                      ScriptCase{"accentsBeside1251", "-- Жуан\rSELECT 'João'",
                                 QByteArray("-- \xD0\x96\xD1\x83\xD0\xB0\xD0\xBD\r\nSELECT 'Jo\xC3\xA3o'")},
                      // In 1251 these bytes (C4 97) would read back as UTF-8 "ė".
                      ScriptCase{"1251BytesThatReadAsUtf8", "Д—", QByteArray("\xD0\x94\xE2\x80\x94")}),
    [](const ::testing::TestParamInfo<ScriptCase> &info) { return std::string(info.param.name); });

TEST(ScriptEncodingErrors, nameWhereAZeroCharacterWouldEndTheScript)
{
    try {
        toScriptFile(QStringLiteral("a\r\nb\rc😀 d") + QChar(0) + QStringLiteral("e"), QStringLiteral("x.sql"));
        FAIL() << "accepted";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Script x.sql, line 3, column 5: the character U+0000 would end the script there"));
    }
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
