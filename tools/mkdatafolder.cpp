// mkdatafolder: builds the program's Data/ folder from a training database.
#include "Database.h"
#include "DataFolder.h"
#include "ServerClass.h"
#include "ServerTasks.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    // Drawing text needs a GUI application, never a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Builds a data folder (training.sqlite, STRUCTURE.JPG, Tablizi.JPG, TEST.sql) from an SQL script\n"
        "or an existing SQLite database, or hashes a table password read from standard input."));
    parser.addHelpOption();
    const QCommandLineOption sql(QStringLiteral("sql"), QStringLiteral("SQL script (UTF-8) that creates the database."), QStringLiteral("file"));
    const QCommandLineOption db(QStringLiteral("db"), QStringLiteral("Existing SQLite database to copy."), QStringLiteral("file"));
    const QCommandLineOption script(QStringLiteral("script"), QStringLiteral("Default script (UTF-8) to store as TEST.sql."), QStringLiteral("file"));
    const QCommandLineOption tasksFile(QStringLiteral("tasks"), QStringLiteral("Tasks of a course (UTF-8) to keep in the database; every reference statement is run first."), QStringLiteral("file"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Folder to write."), QStringLiteral("dir"));
    const QCommandLineOption hash(QStringLiteral("hash-password"), QStringLiteral("Print the hash of the password on standard input."));
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("Load the training tables onto this PostgreSQL server (a libpq connection string) and write server.conf instead of a database; the password of each locked table is read from standard input."), QStringLiteral("conninfo"));
    const QCommandLineOption reset(QStringLiteral("reset-students"), QStringLiteral("With --server: restore every student's schema, or only those of the logins given after the options."));
    const QCommandLineOption progress(QStringLiteral("progress"), QStringLiteral("With --server: print the class's progress in the tasks (login x task: solved, tries), and with --out write it as CSV to that file."));
    parser.addOptions({sql, db, script, tasksFile, out, hash, server, reset, progress});
    parser.addPositionalArgument(QStringLiteral("login"), QStringLiteral("With --reset-students: the student to reset."), QStringLiteral("[login...]"));
    parser.process(app);

    // A line of standard input, without its line break.
    const auto readLine = [] {
        std::string line;
        std::getline(std::cin, line);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return QByteArray::fromStdString(line);
    };
    try {
        if (parser.isSet(hash)) {
            std::cout << datafolder::hashPassword(readLine()).constData() << '\n';
            return 0;
        }
        if (parser.isSet(reset)) {
            if (!parser.isSet(server))
                parser.showHelp(2);
            const QStringList logins = parser.positionalArguments();
            int n = 0;
            for (const QString &login : logins.isEmpty() ? QStringList{QString()} : logins) {
                QStringList report;
                n += datafolder::resetStudents(parser.value(server), login, &report);
                for (const QString &line : report)
                    std::fprintf(stderr, "mkdatafolder: %s\n", line.toUtf8().constData());
            }
            std::fprintf(stderr, "mkdatafolder: %d student schema(s) restored\n", n);
            return 0;
        }
        if (parser.isSet(progress)) {
            if (!parser.isSet(server))
                parser.showHelp(2);
            const std::vector<datafolder::ProgressEntry> entries = datafolder::classProgress(parser.value(server));
            std::fputs(datafolder::progressTable(entries).toUtf8().constData(), stdout);
            if (parser.isSet(out)) {
                QFile file(parser.value(out));
                const QByteArray csv = datafolder::progressCsv(entries);
                if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(csv) != csv.size() || !file.flush())
                    throw datafolder::Error(QStringLiteral("Cannot write %1: %2").arg(parser.value(out), file.errorString()));
            }
            return 0;
        }
        if (parser.isSet(sql) == parser.isSet(db) || !parser.isSet(out))
            parser.showHelp(2);
        datafolder::DataFolderRequest request;
        request.sqlPath = parser.value(sql);
        request.dbPath = parser.value(db);
        request.scriptPath = parser.value(script);
        request.outDir = parser.value(out);
        request.tasksPath = parser.value(tasksFile);
        const QStringList warnings = parser.isSet(server)
            ? datafolder::makeServerDataFolder(request, parser.value(server), [&](const QString &table) {
                  std::fprintf(stderr, "Password of table %s: ", table.toUtf8().constData());
                  return readLine();
              })
            : datafolder::makeDataFolder(request);
        for (const QString &warning : warnings)
            std::fprintf(stderr, "mkdatafolder: warning: %s\n", warning.toUtf8().constData());
    } catch (const datafolder::Error &e) {
        std::fprintf(stderr, "mkdatafolder: %s\n", e.what());
        return 1;
    }
    return 0;
}
