#include "Cp1251.h"
#include "Errors.h"
#include "ScriptFile.h"
#include "TMemo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTextBlock>

#include <csignal>
#include <sys/resource.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using workbench::loadScript;
using workbench::saveScript;

class ScriptFiles : public ::testing::Test {
protected:
    QString path(const QString &name) const { return dir.filePath(name); }

    QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_EQ(f.write(bytes), bytes.size());
        return f.fileName();
    }

    static QByteArray read(const QString &file)
    {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        return f.readAll();
    }

    // Everything in the folder, hidden files too: a failed save must leave
    // no temporary file behind.
    QStringList entries() const
    {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                          QDir::Name);
    }

    static mode_t modeOf(const QString &file)
    {
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
        return st.st_mode & 07777;
    }

    QTemporaryDir dir;
    TMemo memo;
};

// Loading ------------------------------------------------------------------

struct BreakCase {
    const char *name;
    QByteArray file;
    QByteArray saved; // also the editor's text, as bytes
    int lines;
};

void PrintTo(const BreakCase &c, std::ostream *os)
{
    *os << c.name;
}

class LineBreaks : public ScriptFiles, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(LineBreaks, LoadTurnsEveryBreakIntoCrLfAndSaveWritesItBack)
{
    const BreakCase &c = GetParam();
    loadScript(memo, write(QStringLiteral("in.sql"), c.file));
    EXPECT_EQ(memo.text(), cp1251::decode(c.saved));
    EXPECT_EQ(memo.blockCount(), c.lines);

    saveScript(memo, path(QStringLiteral("out.sql")));
    EXPECT_EQ(read(path(QStringLiteral("out.sql"))), c.saved);
}

INSTANTIATE_TEST_SUITE_P(
    ScriptFiles, LineBreaks,
    ::testing::Values(BreakCase{"LfOnly", "A\nB\n", "A\r\nB\r\n", 3},
                      BreakCase{"CrOnly", "A\rB", "A\r\nB", 2},
                      BreakCase{"LfCrIsTwoBreaks", "A\n\rB", "A\r\n\r\nB", 3},
                      BreakCase{"FinalCr", "A\r", "A\r\n", 2},
                      BreakCase{"CrCrLf", "A\r\r\nB", "A\r\n\r\nB", 3},
                      BreakCase{"CrLfKept", "A\r\nB\r\n", "A\r\nB\r\n", 3},
                      BreakCase{"NoFinalBreak", "SELECT *\r\nFROM T", "SELECT *\r\nFROM T", 2},
                      BreakCase{"OnlyBreaks", "\n\r\n\r", "\r\n\r\n\r\n", 4}),
    [](const ::testing::TestParamInfo<BreakCase> &info) { return std::string(info.param.name); });

// Script files of every encoding a classroom has ---------------------------

template <std::size_t N>
QByteArray bytes(const char (&s)[N])
{
    return QByteArray(s, N - 1);
}

struct EncodingCase {
    const char *name;
    QByteArray file;
    const char *text;  // the editor's text, in UTF-8
    QByteArray saved;  // what a save writes back
};

void PrintTo(const EncodingCase &c, std::ostream *os)
{
    *os << c.name;
}

class Encodings : public ScriptFiles, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(Encodings, LoadReadsTheFilesEncodingAndSaveWritesTheSameBytes)
{
    const EncodingCase &c = GetParam();
    // A mark at the start of the expected text is a character too.
    const QString text = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom).decode(c.text);
    memo.setText(QStringLiteral("old"));
    loadScript(memo, write(QStringLiteral("in.sql"), c.file));
    EXPECT_EQ(memo.text(), text);

    const QString out = path(QStringLiteral("out.sql"));
    saveScript(memo, out);
    EXPECT_EQ(read(out).toHex(' '), c.saved.toHex(' '));

    memo.setText(QString());
    loadScript(memo, out);
    EXPECT_EQ(memo.text(), text) << "the saved file reads back as the same text";
}

INSTANTIATE_TEST_SUITE_P(
    ScriptFiles, Encodings,
    ::testing::Values(
        EncodingCase{"Windows1251Cyrillic", bytes("SELECT * FROM \xD1\xF2\xF0\xE0\xED\xE0\r\n"),
                     "SELECT * FROM Страна\r\n", bytes("SELECT * FROM \xD1\xF2\xF0\xE0\xED\xE0\r\n")},
        EncodingCase{"Utf8Cyrillic", bytes("-- \xD0\xA3\xD1\x80\xD0\xBE\xD0\xBA\r\nSELECT 1"), "-- Урок\r\nSELECT 1",
                     bytes("-- \xD0\xA3\xD1\x80\xD0\xBE\xD0\xBA\r\nSELECT 1")},
        EncodingCase{"Utf8WithBom", bytes("\xEF\xBB\xBFSELECT '\xD0\xAF'"), "SELECT 'Я'",
                     bytes("\xEF\xBB\xBFSELECT '\xD0\xAF'")},
        EncodingCase{"AsciiOnly", bytes("SELECT 1\r\n"), "SELECT 1\r\n", bytes("SELECT 1\r\n")},
        EncodingCase{"Utf8Beyond1251", bytes("WHERE Name = 'Ant\xC3\xB4nio' -- \xE6\x97\xA5 \xF0\x9F\x98\x80"),
                     "WHERE Name = 'Antônio' -- 日 😀",
                     bytes("WHERE Name = 'Ant\xC3\xB4nio' -- \xE6\x97\xA5 \xF0\x9F\x98\x80")},
        EncodingCase{"Windows1251NotUtf8", bytes("\xC0\xE1\x98\xFF \xEF\xBB"), "Аб\u0098я п»",
                     bytes("\xC0\xE1\x98\xFF \xEF\xBB")},
        EncodingCase{"Empty", QByteArray(), "", QByteArray()},
        EncodingCase{"BomOnly", bytes("\xEF\xBB\xBF"), "", bytes("\xEF\xBB\xBF")},
        EncodingCase{"BomBeforeBytesThatAreNotUtf8", bytes("\xEF\xBB\xBF\xC6"), "п»їЖ", bytes("\xEF\xBB\xBF\xC6")},
        EncodingCase{"SecondBomIsACharacter", bytes("\xEF\xBB\xBF\xEF\xBB\xBFx"), "\xEF\xBB\xBFx",
                     bytes("\xEF\xBB\xBF\xEF\xBB\xBFx")},
        EncodingCase{"Utf8LoneBreaksMadeCrLf", bytes("\xD0\x96\nx\r"), "Ж\r\nx\r\n", bytes("\xD0\x96\r\nx\r\n")},
        EncodingCase{"Utf8EndsAtTheZeroByte", bytes("\xD0\x96\0\xFF"), "Ж", bytes("\xD0\x96")},
        EncodingCase{"Utf8CutByTheZeroByte", bytes("\xD0\0\x96"), "Р", bytes("\xD0")},
        EncodingCase{"Utf8LineSeparatorsAreBreaks", bytes("\xD0\x96\xE2\x80\xA8x\xEF\xB7\x90y"), "Ж\r\nx\r\ny",
                     bytes("\xD0\x96\r\nx\r\ny")}),
    [](const ::testing::TestParamInfo<EncodingCase> &info) { return std::string(info.param.name); });

// A text that came from no file, or that no longer fits the code page it
// was loaded in.
TEST_F(ScriptFiles, OtherTextIsSavedIn1251WhenItFitsElseInUtf8)
{
    const QString out = path(QStringLiteral("out.sql"));
    const struct {
        const char *name;
        std::function<void(TMemo &)> make;
        QByteArray saved;
    } cases[] = {
        {"new Cyrillic text", [](TMemo &m) { m.setText(QStringLiteral("SELECT 'Жук'")); },
         bytes("SELECT '\xC6\xF3\xEA'")},
        {"new text beyond 1251", [](TMemo &m) { m.setText(QStringLiteral("SELECT 'João'")); },
         bytes("SELECT 'Jo\xC3\xA3o'")},
        {"new text whose 1251 bytes would read as UTF-8", [](TMemo &m) { m.setText(QStringLiteral("Д—")); },
         bytes("\xD0\x94\xE2\x80\x94")},
        {"cleared after a UTF-8 script with a mark",
         [this](TMemo &m) {
             loadScript(m, write(QStringLiteral("bom.sql"), bytes("\xEF\xBB\xBFSELECT 1")));
             m.setText(QString());
             m.setText(QStringLiteral("SELECT 'Ж'"));
         },
         bytes("SELECT '\xC6'")},
        {"1251 script edited beyond 1251",
         [this](TMemo &m) {
             loadScript(m, write(QStringLiteral("1251.sql"), bytes("SELECT '\xC6'")));
             QTextCursor c(m.document());
             c.setPosition(9);
             c.insertText(QStringLiteral("ão 日"));
         },
         bytes("SELECT '\xD0\x96\xC3\xA3o \xE6\x97\xA5'")},
        {"UTF-8 script edited back into 1251 stays UTF-8",
         [this](TMemo &m) {
             loadScript(m, write(QStringLiteral("utf8.sql"), bytes("SELECT '\xC3\xA3'")));
             m.selectAll();
             m.insertPlainText(QStringLiteral("SELECT 'Ж'"));
         },
         bytes("SELECT '\xD0\x96'")},
        {"UTF-8 script with a mark keeps it when edited",
         [this](TMemo &m) {
             loadScript(m, write(QStringLiteral("bom.sql"), bytes("\xEF\xBB\xBFSELECT 1")));
             m.moveCursor(QTextCursor::End);
             m.insertPlainText(QStringLiteral(" -- Ж"));
         },
         bytes("\xEF\xBB\xBFSELECT 1 -- \xD0\x96")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TMemo m;
        c.make(m);
        const QString text = m.text();
        saveScript(m, out);
        EXPECT_EQ(read(out).toHex(' '), c.saved.toHex(' '));
        // Saving again without an edit writes the same bytes, and they read back as the text.
        saveScript(m, out);
        EXPECT_EQ(read(out).toHex(' '), c.saved.toHex(' '));
        m.setText(QString());
        loadScript(m, out);
        EXPECT_EQ(m.text(), text);
    }
}

TEST_F(ScriptFiles, EveryNonZeroByteSurvivesLoadAndSave)
{
    QByteArray file, expected;
    for (int b = 1; b <= 0xFF; ++b) {
        file += char(b);
        expected += (b == '\n' || b == '\r') ? QByteArray("\r\n") : QByteArray(1, char(b));
    }
    loadScript(memo, write(QStringLiteral("all.sql"), file));
    saveScript(memo, path(QStringLiteral("out.sql")));
    EXPECT_EQ(read(path(QStringLiteral("out.sql"))).toHex(' '), expected.toHex(' '));
}

TEST_F(ScriptFiles, TextEndsAtTheFirstZeroByte)
{
    const struct {
        const char *name;
        QByteArray file;
        QString text;
    } cases[] = {
        {"zero mid-line", QByteArray("AB\0CD\r\nE", 8), QStringLiteral("AB")},
        {"cr before zero", QByteArray("AB\r\0\nE", 6), QStringLiteral("AB\r\n")},
        {"zero first", QByteArray("\0SELECT", 7), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        memo.setText(QStringLiteral("old"));
        loadScript(memo, write(QStringLiteral("z.sql"), c.file));
        EXPECT_EQ(memo.text(), c.text);
    }
}

TEST_F(ScriptFiles, EmptyFileEmptiesTheEditor)
{
    memo.setText(QStringLiteral("SELECT 1\r\n"));
    loadScript(memo, write(QStringLiteral("empty.sql"), QByteArray()));
    EXPECT_EQ(memo.text(), QString());
}

TEST_F(ScriptFiles, SameTextLeavesTheEditorUntouched)
{
    memo.setText(QStringLiteral("SELECT CAPTION\r\nFROM COUNTRY"));
    QTextCursor cursor = memo.textCursor();
    cursor.setPosition(3);
    cursor.setPosition(10, QTextCursor::KeepAnchor);
    memo.setTextCursor(cursor);
    QSignalSpy changes(memo.document(), &QTextDocument::contentsChange);

    // Different bytes, same text once the line break is normalised.
    loadScript(memo, write(QStringLiteral("same.sql"), "SELECT CAPTION\nFROM COUNTRY"));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(memo.textCursor().anchor(), 3);
    EXPECT_EQ(memo.textCursor().position(), 10);

    loadScript(memo, write(QStringLiteral("other.sql"), "SELECT CAPTION\nFROM COUNTRY\n"));
    EXPECT_GT(changes.count(), 0);
    EXPECT_EQ(memo.text(), QStringLiteral("SELECT CAPTION\r\nFROM COUNTRY\r\n"));
    EXPECT_TRUE(memo.updatesEnabled());
}

TEST_F(ScriptFiles, UnopenableFileLeavesTheEditorUnchanged)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.sql")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo.sql"))).constData(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(path(QStringLiteral("zero.sql"))).constData()), 0);
    const QString cases[] = {path(QStringLiteral("missing.sql")), path(QStringLiteral("folder.sql")),
                             path(QStringLiteral("fifo.sql")), path(QStringLiteral("zero.sql")), QString()};
    memo.setText(QStringLiteral("kept"));
    for (const QString &file : cases) {
        SCOPED_TRACE(file.toStdString());
        try {
            loadScript(memo, file);
            ADD_FAILURE() << "no error";
        } catch (const EFOpenError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Cannot open file ") + file);
        }
        EXPECT_EQ(memo.text(), QStringLiteral("kept"));
    }
}

TEST_F(ScriptFiles, TextWithinCapacityLoadsAndTextBeyondItIsRefusedNamingTheLimit)
{
    constexpr int L = TMemo::longestLine;
    // Lines of the longest length with their CR LF fill the capacity exactly.
    const QByteArray longLine = QByteArray(L - 2, 'x') + "\r\n";
    ASSERT_EQ(TMemo::capacity % longLine.size(), 0);
    const QByteArray full = longLine.repeated(TMemo::capacity / longLine.size());
    const QByteArray shortLines = QByteArray("SELECT 1\r\n").repeated(100);
    const QString tooLong = QStringLiteral("Line %1 has %2 characters; a line may have at most %3");
    const QString tooMany = QStringLiteral("The text has more than %1 %2");
    const struct {
        const char *name;
        QByteArray file;
        QString limitHit; // empty: it loads
    } cases[] = {
        {"the capacity", full, QString()},
        {"one character more", full + "x", tooMany.arg(TMemo::capacity).arg("characters")},
        {"lone breaks made CR LF grow it past the capacity", full.chopped(2).replace("\r\n", "\n") + "\r\nx",
         tooMany.arg(TMemo::capacity).arg("characters")},
        {"bytes that no encoding makes fit", QByteArray(3 * TMemo::capacity + 4, 'x'),
         tooMany.arg(TMemo::capacity).arg("characters")},
        {"the longest line", QByteArray(L, 'x'), QString()},
        {"one character longer", QByteArray(L + 1, 'x'), tooLong.arg(1).arg(L + 1).arg(L)},
        {"one such line among short ones", shortLines + QByteArray(L + 5, 'x') + "\r\n" + shortLines,
         tooLong.arg(101).arg(L + 5).arg(L)},
        {"the most lines", QByteArray("\r\n").repeated(TMemo::mostLines - 1), QString()},
        {"one line more", QByteArray("\n").repeated(TMemo::mostLines), tooMany.arg(TMemo::mostLines).arg("lines")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        memo.setText(QStringLiteral("kept"));
        const QString file = write(QStringLiteral("big.sql"), c.file);
        try {
            loadScript(memo, file);
            EXPECT_TRUE(c.limitHit.isEmpty()) << "no error";
            EXPECT_EQ(memo.text().toLatin1(), QByteArray(c.file).replace("\r\n", "\n").replace('\n', "\r\n"));
        } catch (const EInvalidOperation &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Text exceeds memo capacity\n") + c.limitHit);
            EXPECT_EQ(memo.text(), QStringLiteral("kept"));
        }
        EXPECT_TRUE(memo.updatesEnabled());
    }
}

// Saving -------------------------------------------------------------------

TEST_F(ScriptFiles, EmptyEditorSavesZeroBytes)
{
    memo.setText(QString());
    saveScript(memo, path(QStringLiteral("empty.sql")));
    ASSERT_TRUE(QFileInfo::exists(path(QStringLiteral("empty.sql"))));
    EXPECT_EQ(read(path(QStringLiteral("empty.sql"))).size(), 0);
}

TEST_F(ScriptFiles, SavingReplacesAnExistingFileAndKeepsItsMode)
{
    const QString file = write(QStringLiteral("t.sql"), "a much longer old text that must not linger\r\n");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    memo.setText(QStringLiteral("SELECT * FROM Страна"));

    saveScript(memo, file);
    EXPECT_EQ(read(file), cp1251::encode(QStringLiteral("SELECT * FROM Страна")));
    EXPECT_EQ(modeOf(file), mode_t(0640));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("t.sql")});
}

TEST_F(ScriptFiles, ReadOnlyFileIsNotSavedOver)
{
    // No write bit at all: refused even for root.
    const QString file = write(QStringLiteral("ro.sql"), "old\r\n");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
    memo.setText(QStringLiteral("new"));
    try {
        saveScript(memo, file);
        FAIL() << "no error";
    } catch (const EFCreateError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot create file ") + file);
    }
    EXPECT_EQ(read(file), QByteArray("old\r\n"));
    EXPECT_EQ(modeOf(file), mode_t(0444));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("ro.sql")});
}

TEST_F(ScriptFiles, UncreatableTargetsFail)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.sql")));
    const QString cases[] = {path(QStringLiteral("missing/x.sql")), path(QStringLiteral("folder.sql"))};
    memo.setText(QStringLiteral("x"));
    for (const QString &file : cases) {
        SCOPED_TRACE(file.toStdString());
        try {
            saveScript(memo, file);
            ADD_FAILURE() << "no error";
        } catch (const EFCreateError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Cannot create file ") + file);
        }
    }
    EXPECT_EQ(entries(), QStringList{QStringLiteral("folder.sql")});
}

// Lowers the file-size limit for its lifetime so that writes come up short,
// with SIGXFSZ ignored so the process survives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool ok() const { return m_ok; }

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};

// A save of 8 KB on a file system that takes 1000 bytes a file: a full disk
// in all but name.
void saveBeyondAFileSizeLimit(TMemo &memo, const QString &file)
{
    memo.setText(QString(4096, u'ы'));
    try {
        FileSizeLimit limit(1000);
        ASSERT_TRUE(limit.ok());
        saveScript(memo, file);
        FAIL() << "no error";
    } catch (const EWriteError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Stream write error"));
    }
}

TEST_F(ScriptFiles, WriteFailingHalfWayKeepsTheOldFile)
{
    const QString file = write(QStringLiteral("t.sql"), "old text\r\n");
    saveBeyondAFileSizeLimit(memo, file);
    EXPECT_EQ(read(file), QByteArray("old text\r\n"));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("t.sql")});
}

TEST_F(ScriptFiles, SymlinkedTargetIsWrittenThrough)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
    const QString real = write(QStringLiteral("real/t.sql"), "old\r\n");
    const QString link = path(QStringLiteral("link.sql"));
    ASSERT_EQ(::symlink("real/t.sql", QFile::encodeName(link).constData()), 0);

    memo.setText(QStringLiteral("new\r\n"));
    saveScript(memo, link);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), QFileInfo(real).absoluteFilePath());
    EXPECT_EQ(read(real), QByteArray("new\r\n"));
    EXPECT_EQ(QDir(path(QStringLiteral("real"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("t.sql")});
}

TEST_F(ScriptFiles, NewFileGetsTheUsualMode)
{
    const mode_t mask = ::umask(022);
    memo.setText(QStringLiteral("x"));
    saveScript(memo, path(QStringLiteral("new.sql")));
    ::umask(mask);
    EXPECT_EQ(modeOf(path(QStringLiteral("new.sql"))), mode_t(0644));
}

// Saving at the file system's limits ---------------------------------------


ino_t inodeOf(const QString &file)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    return st.st_ino;
}

// Makes this process another, unprivileged user for its lifetime when it
// runs as root (as CI does), since root may create files in any folder
// whatever its mode. Only the effective ids change, so that root comes back
// to clean up.
class ActingAs {
public:
    explicit ActingAs(uid_t id) : m_root(::geteuid() == 0)
    {
        if (!m_root)
            return;
        m_groups.resize(::getgroups(0, nullptr));
        m_groups.resize(::getgroups(int(m_groups.size()), m_groups.data()));
        m_ok = ::setgroups(0, nullptr) == 0 && ::setegid(id) == 0 && ::seteuid(id) == 0;
    }
    ~ActingAs()
    {
        if (m_root) {
            const bool back = ::seteuid(0) == 0 && ::setegid(0) == 0
                    && ::setgroups(m_groups.size(), m_groups.data()) == 0;
            EXPECT_TRUE(back);
        }
    }
    ActingAs(const ActingAs &) = delete;
    ActingAs &operator=(const ActingAs &) = delete;
    bool ok() const { return !m_root || m_ok; }

private:
    bool m_root;
    bool m_ok = false;
    std::vector<gid_t> m_groups;
};

constexpr uid_t kNobody = 65534;

// Whether the current user may pass through every folder on the way to path.
bool reachable(const QString &path)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), X_OK, AT_EACCESS) == 0;
}

TEST_F(ScriptFiles, NamesAsLongAsTheSystemAllowsAreSavedAndReplaced)
{
    const QString names[] = {
        QString(246, u'a') + QStringLiteral(".sql"),  // 250 bytes
        QString(123, u'ж') + QStringLiteral(".sql"),  // 250 bytes in UTF-8
    };
    for (const QString &name : names) {
        SCOPED_TRACE(QFile::encodeName(name).size());
        const QString file = path(name);
        memo.setText(QStringLiteral("first"));
        saveScript(memo, file);
        memo.setText(QStringLiteral("second"));
        saveScript(memo, file);
        EXPECT_EQ(read(file), QByteArray("second"));
        EXPECT_EQ(entries(), QStringList{name});
        QFile::remove(file);
    }
}

TEST_F(ScriptFiles, EveryHardLinkShowsTheNewText)
{
    const QString file = write(QStringLiteral("t.sql"), "a longer old text\r\n");
    const QString other = path(QStringLiteral("other.sql"));
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()), 0);
    const ino_t inode = inodeOf(file);

    memo.setText(QStringLiteral("new\r\n"));
    saveScript(memo, other);
    EXPECT_EQ(read(file), QByteArray("new\r\n"));
    EXPECT_EQ(read(other), QByteArray("new\r\n"));
    EXPECT_EQ(inodeOf(file), inode);
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("other.sql"), QStringLiteral("t.sql")}));
}

TEST_F(ScriptFiles, InPlaceWriteThatCannotHaveItsSpaceKeepsTheOldBytes)
{
    const QString file = write(QStringLiteral("t.sql"), "old text\r\n");
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(path("other.sql")).constData()), 0);
    saveBeyondAFileSizeLimit(memo, file);
    EXPECT_EQ(read(file), QByteArray("old text\r\n"));
    EXPECT_EQ(QFileInfo(file).size(), 10);
}

TEST_F(ScriptFiles, WritableFileInAFolderThatRefusesNewFilesIsWrittenInPlace)
{
    const QString file = write(QStringLiteral("t.sql"), "a longer old text\r\n");
    const ino_t inode = inodeOf(file);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0666), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
    memo.setText(QStringLiteral("new\r\n"));
    {
        ActingAs nobody(kNobody);
        ASSERT_TRUE(nobody.ok());
        if (!reachable(dir.path()))
            GTEST_SKIP() << "the temporary folder lies where another user cannot reach it";
        EXPECT_NO_THROW(saveScript(memo, file));
        // A file the folder never had cannot be made.
        EXPECT_THROW(saveScript(memo, path(QStringLiteral("new.sql"))), EFCreateError);
    }
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    EXPECT_EQ(read(file), QByteArray("new\r\n"));
    EXPECT_EQ(inodeOf(file), inode);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("t.sql")});
}

TEST_F(ScriptFiles, AnotherUsersOpenFileInAStickyFolderKeepsItsOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make another user's file";
    const QString file = write(QStringLiteral("t.sql"), "a longer old text\r\n");
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0666), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 01777), 0);
    memo.setText(QStringLiteral("new\r\n"));
    {
        ActingAs someoneElse(kNobody - 1);
        ASSERT_TRUE(someoneElse.ok());
        if (!reachable(dir.path()))
            GTEST_SKIP() << "the temporary folder lies where another user cannot reach it";
        EXPECT_NO_THROW(saveScript(memo, file));
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0666));
    EXPECT_EQ(read(file), QByteArray("new\r\n"));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("t.sql")});
}

TEST_F(ScriptFiles, ExtendedAttributesAreKept)
{
    const QString file = write(QStringLiteral("t.sql"), "old\r\n");
    const QByteArray name = QFile::encodeName(file);
    if (::setxattr(name.constData(), "user.sqlt", "kept", 4, 0) != 0)
        GTEST_SKIP() << "file system without user attributes";
    memo.setText(QStringLiteral("new\r\n"));
    saveScript(memo, file);
    char value[16] = {};
    EXPECT_EQ(::getxattr(name.constData(), "user.sqlt", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
    EXPECT_EQ(read(file), QByteArray("new\r\n"));
}

} // namespace
