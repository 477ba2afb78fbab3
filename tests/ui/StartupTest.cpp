// Start-up: the application title, the error box text, and what FormCreate
// leaves behind when one of the data folder's files is missing or damaged.
#include "Application.h"
#include "Errors.h"
#include "TestSupport.h"
#include "TImage.h"
#include "TMemo.h"
#include "TQuery.h"
#include "Unit1.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QApplication>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

TEST(ApplicationTitle, IsTheFileNameBeforeItsFirstFullStopWithTheTailInLowerCase)
{
    const struct {
        const char *path;
        const char *title;
    } cases[] = {
        {"/opt/sqltrainer/sqltrainer", "sqltrainer"},
        {"/opt/x/Project1.exe", "Project1"},
        {"/x/SQLTrainer.Release.bin", "Sqltrainer"},
        {"/x/УЧЕБНЫЙ.тест", "Учебный"},
        {"relative", "relative"},
        {"/x/.hidden", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(app::applicationTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title));
    }
}

TEST(ErrorBoxText, AppendsAFullStopOnlyAfterCharactersAboveIt)
{
    const struct {
        const char *message;
        const char *shown;
    } cases[] = {
        {"Cannot open file /x", "Cannot open file /x."},
        {"JPEG error #52", "JPEG error #52."},
        {"Ends with a stop.", "Ends with a stop."},
        {"Ends with a blank ", "Ends with a blank "},
        {"(error $2108)", "(error $2108)"},
        {"a,", "a,"},
        {"a-", "a-"},
        {"Ошибка", "Ошибка."},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(toolkit::errorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown));
    }
}

TEST(LastResortBox, NamesTheClassTheModuleAndTheMessage)
{
    const QString text = app::lastResortText(EInvalidOperation("Out of resources"), "sqltrainer",
                                             reinterpret_cast<const void *>(quintptr(0x1234)));
    EXPECT_TRUE(text.startsWith("Exception EInvalidOperation in module sqltrainer at ")) << text.toStdString();
    EXPECT_TRUE(text.contains("1234."));
    EXPECT_TRUE(text.endsWith("\nOut of resources."));
}

namespace {

// A folder that stands for the executable's: <tmp>/sqltrainer and <tmp>/Data/.
class DataFolder {
public:
    DataFolder()
    {
        QDir(m_dir.path()).mkdir("Data");
        writeJpeg("STRUCTURE.JPG", QSize(40, 30));
        writeJpeg("Tablizi.JPG", QSize(900, 600));
        write("TEST.sql", "SELECT 1\r\n");
    }
    QString executable() const { return m_dir.path() + "/sqltrainer"; }
    QString folder() const { return m_dir.path() + "/Data/"; }
    void writeJpeg(const QString &name, QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(folder() + name, "JPG"));
    }
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile f(folder() + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void remove(const QString &name) { QFile::remove(folder() + name); }
    void removeFolder() { QDir(folder()).removeRecursively(); }

private:
    QTemporaryDir m_dir;
};

const QString kStoredCaption = QStringLiteral("Учебный тест");
const QString kStoredText = QStringLiteral("SELECT CAPTION FROM COUNTRY\r\n");

} // namespace

TEST(Startup, CompleteStartFillsTheWindowFromTheDataFolder)
{
    DataFolder data;
    ErrorBoxRecorder box;
    TForm1 form(data.executable());
    EXPECT_TRUE(box.shown.isEmpty()) << box.shown.join('|').toStdString();
    EXPECT_EQ(form.windowTitle(), kStoredCaption + "  " + data.folder());
    EXPECT_EQ(form.Query1->databaseName(), data.folder());
    EXPECT_EQ(form.Memo1->text(), QStringLiteral("SELECT 1\r\n"));
    EXPECT_TRUE(form.Image1->picture() != nullptr);
    EXPECT_TRUE(form.Image2->picture() != nullptr);
    EXPECT_EQ(form.Image2->size(), QSize(900, 600)) << "the tables picture takes its own size";
    EXPECT_EQ(Form1, &form);
}

TEST(Startup, TheFirstFailingStepIsReportedOnceAndAbandonsTheRest)
{
    enum Damage {
        NoFolder, NoStructure, NoTablizi, NoScript, NoTabliziNorScript, StructureNotJpeg, StructureFifo,
        TabliziLinkToZeroDevice
    };
    const struct {
        const char *name;
        Damage damage;
        const char *failingFile;   // shown in "Cannot open file %s."
        const char *message;       // or this message
        bool schemaLoaded, tablesLoaded, bound;
    } cases[] = {
        {"no data folder", NoFolder, "STRUCTURE.JPG", nullptr, false, false, false},
        {"schema picture missing", NoStructure, "STRUCTURE.JPG", nullptr, false, false, false},
        {"tables picture missing", NoTablizi, "Tablizi.JPG", nullptr, true, false, false},
        {"default script missing", NoScript, "TEST.sql", nullptr, true, true, true},
        {"two files missing", NoTabliziNorScript, "Tablizi.JPG", nullptr, true, false, false},
        {"schema picture in another format", StructureNotJpeg, nullptr, "JPEG error #52.", false, false, false},
        // Neither may hang start-up: one would wait for a writer, the other never ends.
        {"schema picture a FIFO", StructureFifo, "STRUCTURE.JPG", nullptr, false, false, false},
        {"tables picture a link to /dev/zero", TabliziLinkToZeroDevice, "Tablizi.JPG", nullptr, true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DataFolder data;
        switch (c.damage) {
        case NoFolder: data.removeFolder(); break;
        case NoStructure: data.remove("STRUCTURE.JPG"); break;
        case NoTablizi: data.remove("Tablizi.JPG"); break;
        case NoScript: data.remove("TEST.sql"); break;
        case NoTabliziNorScript: data.remove("Tablizi.JPG"); data.remove("TEST.sql"); break;
        case StructureNotJpeg: data.write("STRUCTURE.JPG", QByteArray("GIF89a") + QByteArray(64, 'x')); break;
        case StructureFifo:
            data.remove("STRUCTURE.JPG");
            ASSERT_EQ(::mkfifo(QFile::encodeName(data.folder() + "STRUCTURE.JPG").constData(), 0644), 0);
            break;
        case TabliziLinkToZeroDevice:
            data.remove("Tablizi.JPG");
            ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(data.folder() + "Tablizi.JPG").constData()), 0);
            break;
        }
        ErrorBoxRecorder box;
        TForm1 form(data.executable());
        const QString expected = c.failingFile ? "Cannot open file " + data.folder() + c.failingFile + "."
                                               : QString::fromUtf8(c.message);
        EXPECT_EQ(box.shown, QStringList{expected});
        EXPECT_EQ(form.Image1->picture() != nullptr, c.schemaLoaded);
        EXPECT_EQ(form.Image2->picture() != nullptr, c.tablesLoaded);
        EXPECT_EQ(form.Query1->databaseName(), c.bound ? data.folder() : QString());
        EXPECT_EQ(form.windowTitle(), c.bound ? kStoredCaption + "  " + data.folder() : kStoredCaption);
        EXPECT_EQ(form.Memo1->text(), kStoredText);
    }
}

TEST(Startup, DataFolderIsTheExecutablesFolderFollowedByData)
{
    EXPECT_EQ(dataFolderFor("/opt/trainer/sqltrainer"), "/opt/trainer/Data/");
    EXPECT_EQ(dataFolderFor("/sqltrainer"), "/Data/");
    EXPECT_EQ(dataFolderFor("sqltrainer"), "Data/");
}

TEST(Startup, AnErrorWhileBuildingTheWindowEndsWithExitCodeOne)
{
    // The box is modal; close it as soon as it shows.
    QTimer::singleShot(0, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->windowTitle() == "Application Error")
                w->close();
    });
    const int code = app::run([]() -> std::unique_ptr<QWidget> { throw EInvalidOperation("broken form"); });
    EXPECT_EQ(code, 1);
}
