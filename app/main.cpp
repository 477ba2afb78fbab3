#include "Application.h"
#include "Fonts.h"
#include "Unit1.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <csignal>

int main(int argc, char **argv)
{
    // A save past the file-size limit must fail with an error, not kill the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication application(argc, argv);
    // Nothing is kept between runs. Qt's file dialog records its recent
    // folders in the user's settings; give it a place that ends with the run.
    const QTemporaryDir settings;
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, settings.path());
    app::installQtTranslations();
    toolkit::registerFontSubstitutes();
    return app::run([] { return std::make_unique<TForm1>(QCoreApplication::applicationFilePath()); });
}
