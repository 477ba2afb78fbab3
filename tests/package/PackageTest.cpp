// What `cmake --install` lays out and what the Debian package holds and needs.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QImage>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs program with arguments; the test fails when it does not end with 0.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(300000)) << program.toStdString();
    const QString output = QString::fromUtf8(process.readAll());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    return output;
}

// The keys of a desktop entry file.
QMap<QString, QString> desktopEntry(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QMap<QString, QString> keys;
    for (const QString &line : QString::fromUtf8(file.readAll()).split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            keys.insert(line.left(equals), line.mid(equals + 1));
    }
    return keys;
}

const QStringList iconSizes = {"16", "22", "24", "32", "48", "64", "128", "256"};

} // namespace

TEST(Install, putsProgramEngineAndDataInOneFolderWithALinkMenuEntryAndIcons)
{
    QTemporaryDir prefix;
    run("cmake", {"--install", SQLT_BUILD_DIR, "--prefix", prefix.path()});
    const QString lib = prefix.path() + "/lib/sqltrainer/";
    for (const char *file : {"sqltrainer", "libidapi.so", "mkdatafolder", "Data/training.sqlite",
                                "Data/STRUCTURE.JPG", "Data/Tablizi.JPG", "Data/TEST.sql", "course/course.tasks",
                                "course/TEST.sql"})
        EXPECT_TRUE(QFileInfo(lib + QLatin1String(file)).isFile()) << file;

    const QFileInfo link(prefix.path() + "/bin/sqltrainer");
    EXPECT_TRUE(link.isSymLink());
    EXPECT_EQ(link.symLinkTarget(), QFileInfo(lib + "sqltrainer").canonicalFilePath());
    EXPECT_EQ(QFile::symLinkTarget(link.filePath()), QFileInfo(lib + "sqltrainer").canonicalFilePath());
    EXPECT_TRUE(QFileInfo(lib + "sqltrainer").isExecutable());

    const QFile::Permissions notUser = ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    EXPECT_EQ(QFileInfo(lib + "Data/training.sqlite").permissions() & notUser,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)
        << "the installed database is the owner's to change, everyone's to read";

    const QMap<QString, QString> entry = desktopEntry(prefix.path() + "/share/applications/sqltrainer.desktop");
    EXPECT_EQ(entry.value("Name"), "SQL Trainer");
    EXPECT_EQ(entry.value("Name[ru]"), QStringLiteral("Учебный тест"));
    EXPECT_EQ(entry.value("Exec"), "sqltrainer");
    EXPECT_EQ(entry.value("Icon"), "sqltrainer");
    EXPECT_TRUE(entry.value("Categories").split(';').contains("Education"));
    EXPECT_TRUE(QFileInfo(prefix.path() + "/share/metainfo/sqltrainer.metainfo.xml").isFile());

    for (const QString &size : iconSizes) {
        const QImage icon(prefix.path() + "/share/icons/hicolor/" + size + "x" + size + "/apps/sqltrainer.png");
        EXPECT_EQ(icon.size(), QSize(size.toInt(), size.toInt())) << size.toStdString();
    }
}

TEST(DebianPackage, holdsTheInstalledTreeAndNeedsOnlyRunTimePackages)
{
    QTemporaryDir output;
    run("cpack", {"-G", "DEB", "--config", SQLT_BUILD_DIR "/CPackConfig.cmake", "-B", output.path()});
    const QStringList debs = QDir(output.path()).entryList({"sqltrainer_*.deb"}, QDir::Files);
    ASSERT_EQ(debs.size(), 1) << debs.join(' ').toStdString();
    const QString deb = output.path() + "/" + debs.first();
    EXPECT_TRUE(QRegularExpression(R"(^sqltrainer_\d+\.\d+(\.\d+)?_[a-z0-9]+\.deb$)").match(debs.first()).hasMatch())
        << debs.first().toStdString();

    const QString contents = run("dpkg-deb", {"-c", deb});
    QStringList expected = {"./usr/lib/sqltrainer/sqltrainer", "./usr/lib/sqltrainer/libidapi.so",
                            "./usr/lib/sqltrainer/Data/training.sqlite", "./usr/lib/sqltrainer/Data/STRUCTURE.JPG",
                            "./usr/lib/sqltrainer/Data/Tablizi.JPG", "./usr/lib/sqltrainer/Data/TEST.sql",
                            "./usr/bin/sqltrainer -> ../lib/sqltrainer/sqltrainer",
                            "./usr/share/applications/sqltrainer.desktop"};
    for (const QString &size : iconSizes)
        expected << "./usr/share/icons/hicolor/" + size + "x" + size + "/apps/sqltrainer.png";
    for (const QString &path : expected)
        EXPECT_TRUE(contents.contains(QRegularExpression(" " + QRegularExpression::escape(path) + "$",
                                                         QRegularExpression::MultilineOption)))
            << path.toStdString() << "\n" << contents.toStdString();
    EXPECT_TRUE(contents.contains(QRegularExpression("^-rw-r--r-- root/root .* ./usr/lib/sqltrainer/Data/training.sqlite$",
                                                     QRegularExpression::MultilineOption)))
        << "root's to change, everyone's to read";

    QStringList depends;
    for (const QString &item : run("dpkg-deb", {"-f", deb, "Depends"}).trimmed().split(','))
        depends << item.trimmed().section(' ', 0, 0);
    for (const char *needed : {"libc6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libsqlite3-0",
                                  "libsodium23", "libjpeg62-turbo", "fonts-liberation", "fonts-dejavu-core",
                                  "qt6-translations-l10n"})
        EXPECT_TRUE(depends.contains(QLatin1String(needed))) << needed << " in " << depends.join(", ").toStdString();
    for (const QString &package : depends)
        EXPECT_FALSE(package.endsWith("-dev") || package == "cmake" || package.startsWith("g++"))
            << "no build tool or development package: " << package.toStdString();
}
