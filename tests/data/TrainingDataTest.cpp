// The training data folder the program ships, built from data/.
#include "DataTestSupport.h"

#include "DataFolder.h"
#include "Schema.h"
#include "SchemaPicture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

#include <map>
#include <memory>

using namespace datafolder;
using namespace datatest;

namespace {

const QString kSources = QStringLiteral(SQLT_SOURCE_DIR "/data");

DataFolderRequest shippedRequest(const QString &out)
{
    return {kSources + QStringLiteral("/training.sql"), QString(), kSources + QStringLiteral("/TEST.sql"), out, {}};
}

class ShippedFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = std::make_unique<QTemporaryDir>();
        makeDataFolder(shippedRequest(dir->path()));
    }
    static void TearDownTestSuite() { dir.reset(); }

    static QString file(const QString &name) { return QDir(dir->path()).filePath(name); }
    static Database open() { return openDatabase(file(kDatabaseName), true); }

    static std::unique_ptr<QTemporaryDir> dir;
};
std::unique_ptr<QTemporaryDir> ShippedFolder::dir;

// The declared types, by the pattern each must match, that together cover
// every kind the result grid formats.
const std::map<QString, QRegularExpression> &kindPatterns()
{
    static const std::map<QString, QRegularExpression> patterns = {
        {"VARCHAR(n)", QRegularExpression("^VARCHAR\\(\\d+\\)$")},
        {"SMALLINT", QRegularExpression("^SMALLINT$")},
        {"INTEGER", QRegularExpression("^INTEGER$")},
        {"AUTOINC", QRegularExpression("^AUTOINC(REMENT)?$")},
        {"BOOLEAN", QRegularExpression("^BOOLEAN$")},
        {"FLOAT", QRegularExpression("^FLOAT$")},
        {"MONEY", QRegularExpression("^MONEY$")},
        {"NUMERIC(p,s)", QRegularExpression("^NUMERIC\\(\\d+,\\d+\\)$")},
        {"DATE", QRegularExpression("^DATE$")},
        {"TIME", QRegularExpression("^TIME$")},
        {"TIMESTAMP", QRegularExpression("^TIMESTAMP$")},
        {"MEMO", QRegularExpression("^MEMO$")},
        {"BLOB", QRegularExpression("^BLOB$")},
    };
    return patterns;
}

TEST_F(ShippedFolder, hasTheTablesTheProgramAndItsExercisesExpect)
{
    const Database db = open();
    const Schema schema = readSchema(db.get());
    EXPECT_GE(schema.tables.size(), 4u);
    EXPECT_LE(schema.tables.size(), 6u);

    // The editor's stored text.
    const Statement caption = prepare(db.get(), QStringLiteral("SELECT CAPTION FROM COUNTRY"));
    EXPECT_EQ(sqlite3_step(caption.get()), SQLITE_ROW);

    for (const Table &table : schema.tables) {
        SCOPED_TRACE(table.name.toStdString());
        EXPECT_TRUE(std::any_of(table.columns.begin(), table.columns.end(),
                                [](const Column &c) { return c.primaryKeyPosition > 0; }));
        const qint64 rows = scalar(db.get(), QStringLiteral("SELECT count(*) FROM %1").arg(quoteIdentifier(table.name))).toLongLong();
        EXPECT_GE(rows, 12) << "too few rows to set exercises on";
    }
    EXPECT_EQ(scalar(db.get(), QStringLiteral("SELECT count(*) FROM pragma_foreign_key_check")), "0");
}

TEST_F(ShippedFolder, everyColumnKindIsDeclaredWithPresentAndMissingValues)
{
    const Database db = open();
    const Schema schema = readSchema(db.get());
    for (const auto &[kind, pattern] : kindPatterns()) {
        SCOPED_TRACE(kind.toStdString());
        qint64 present = 0, missing = 0;
        for (const Table &table : schema.tables) {
            for (const Column &column : table.columns) {
                if (!pattern.match(column.declaredType.toUpper()).hasMatch())
                    continue;
                const QString counts = scalar(db.get(), QStringLiteral("SELECT count(%1) || ' ' || (count(*) - count(%1)) FROM %2")
                                                             .arg(quoteIdentifier(column.name), quoteIdentifier(table.name)));
                present += counts.section(' ', 0, 0).toLongLong();
                missing += counts.section(' ', 1, 1).toLongLong();
            }
        }
        EXPECT_GE(present, 2) << "no column of this kind holds values";
        if (kind != QLatin1String("AUTOINC")) { // a key is never missing
            EXPECT_GE(missing, 2) << "no column of this kind holds NULLs";
        }
    }
}

TEST_F(ShippedFolder, datesAndTimesAreIsoText)
{
    const Database db = open();
    const Schema schema = readSchema(db.get());
    const std::map<QString, QString> normalForm = {
        {"DATE", "date(%1)"}, {"TIME", "time(%1)"}, {"TIMESTAMP", "datetime(%1)"}};
    int checked = 0;
    for (const Table &table : schema.tables) {
        for (const Column &column : table.columns) {
            const auto form = normalForm.find(column.declaredType.toUpper());
            if (form == normalForm.end())
                continue;
            SCOPED_TRACE(QStringLiteral("%1.%2").arg(table.name, column.name).toStdString());
            const QString name = quoteIdentifier(column.name);
            const QString bad = scalar(db.get(), QStringLiteral("SELECT count(*) FROM %1 WHERE %2 IS NOT NULL "
                                                                "AND (typeof(%2) <> 'text' OR %3 IS NOT %2)")
                                                     .arg(quoteIdentifier(table.name), name, form->second.arg(name)));
            EXPECT_EQ(bad, "0");
            ++checked;
        }
    }
    EXPECT_GE(checked, 3);
}

TEST_F(ShippedFolder, autoIncrementKeyNumbersANewRow)
{
    QTemporaryDir scratch;
    const QString copy = scratch.filePath(QStringLiteral("copy.sqlite"));
    ASSERT_TRUE(QFile::copy(file(kDatabaseName), copy));
    const Database db = openDatabase(copy, false);
    const Schema schema = readSchema(db.get());
    const Table *table = nullptr;
    const Column *key = nullptr;
    for (const Table &t : schema.tables)
        for (const Column &c : t.columns)
            if (c.declaredType.toUpper().startsWith(QLatin1String("AUTOINC")) && !t.locked) {
                table = &t;
                key = &c;
            }
    ASSERT_TRUE(table && key);
    const QString tableName = quoteIdentifier(table->name);
    const QString keyName = quoteIdentifier(key->name);
    const qint64 highest = scalar(db.get(), QStringLiteral("SELECT max(%1) FROM %2").arg(keyName, tableName)).toLongLong();

    // Two rows copied from the first one, key left out.
    QStringList others;
    for (const Column &c : table->columns)
        if (&c != key)
            others << quoteIdentifier(c.name);
    const QString columns = others.join(QStringLiteral(", "));
    const QString insert = QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %1 WHERE %3 = (SELECT min(%3) FROM %1)")
                               .arg(tableName, columns, keyName);
    execute(db.get(), insert);
    execute(db.get(), insert);
    EXPECT_EQ(scalar(db.get(), QStringLiteral("SELECT group_concat(%1) FROM (SELECT %1 FROM %2 ORDER BY rowid DESC LIMIT 2)")
                                   .arg(keyName, tableName)),
              QStringLiteral("%1,%2").arg(highest + 2).arg(highest + 1));
}

// The README's "For teachers" section lists the locked table and its
// password ("- Table: `...`", "- Password: `...`"); the database must agree.
TEST_F(ShippedFolder, lockedTableOpensWithThePasswordTheReadmeGives)
{
    QFile readmeFile(QStringLiteral(SQLT_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readmeFile.open(QIODevice::ReadOnly));
    const QString readme = QString::fromUtf8(readmeFile.readAll());
    const qsizetype start = readme.indexOf(QStringLiteral("## For teachers: the locked table"));
    ASSERT_GE(start, 0);
    const QString section = readme.mid(start, readme.indexOf(QStringLiteral("\n## "), start + 1) - start);
    const auto table = QRegularExpression(QStringLiteral("^- Table: `([^`]+)`"), QRegularExpression::MultilineOption).match(section);
    const auto password = QRegularExpression(QStringLiteral("^- Password: `([^`]+)`"), QRegularExpression::MultilineOption).match(section);
    ASSERT_TRUE(table.hasMatch() && password.hasMatch()) << section.toStdString();

    const Database db = open();
    EXPECT_TRUE(readSchema(db.get()).table(table.captured(1))->locked);
    const Statement stmt = prepare(db.get(), QStringLiteral("SELECT password_hash FROM %1 WHERE table_name = '%2' COLLATE NOCASE")
                                                 .arg(kPasswordTable, table.captured(1)));
    ASSERT_EQ(sqlite3_step(stmt.get()), SQLITE_ROW);
    const auto *hash = reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 0));
    ASSERT_GE(sodium_init(), 0);
    const QByteArray clear = password.captured(1).toUtf8();
    EXPECT_EQ(crypto_pwhash_str_verify(hash, clear.constData(), static_cast<unsigned long long>(clear.size())), 0);
    EXPECT_FALSE(readBytes(kSources + QStringLiteral("/training.sql")).contains(clear)) << "the clear password is in the data";
}

TEST_F(ShippedFolder, defaultScriptIs1251WithCrLfAndRunsAgainstTheDatabase)
{
    const QByteArray bytes = readBytes(file(kScriptName));
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_TRUE(onlyCrLfBreaks(bytes));
    QString source = QString::fromUtf8(readBytes(kSources + QStringLiteral("/TEST.sql")));
    source.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    const QString text = fromWindows1251(bytes);
    EXPECT_EQ(text, source);
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("--.*[а-яё]")))) << "a Russian comment";
    EXPECT_FALSE(text.contains(QLatin1Char(':'))) << "the parameter scan would take a colon for a parameter";

    const Database db = open();
    const Statement stmt = prepare(db.get(), text);
    EXPECT_EQ(sqlite3_step(stmt.get()), SQLITE_ROW);
}

TEST_F(ShippedFolder, sameSourcesGiveTheSameBytes)
{
    QTemporaryDir again;
    makeDataFolder(shippedRequest(again.path()));
    for (const QString &name : {kDatabaseName, kStructureName, kTablesName, kScriptName}) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray first = readBytes(file(name));
        EXPECT_FALSE(first.isEmpty());
        EXPECT_TRUE(first == readBytes(QDir(again.path()).filePath(name)));
    }
}

TEST_F(ShippedFolder, schemaTextIsLegibleAtThePagesSize)
{
    const Database db = open();
    EXPECT_GE(layOutStructure(readSchema(db.get())).smallestText, 11);
}

TEST_F(ShippedFolder, picturesDecodeAtTheirSizes)
{
    const auto structure = decodeJpeg(readBytes(file(kStructureName)));
    const auto tables = decodeJpeg(readBytes(file(kTablesName)));
    ASSERT_TRUE(structure && tables);
    EXPECT_EQ(structure->width() * 509, structure->height() * 821) << "the schema page's proportions";
    EXPECT_GT(tables->width(), 824);
    EXPECT_GT(tables->height(), 512);
}

} // namespace
