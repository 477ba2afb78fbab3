#include "Application.h"
#include "Fonts.h"
#include "Unit1.h"

#include <QApplication>

#include <csignal>

int main(int argc, char **argv)
{
    // A save past the file-size limit must fail with an error, not kill the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication application(argc, argv);
    toolkit::registerFontSubstitutes();
    return app::run([] { return std::make_unique<TForm1>(QCoreApplication::applicationFilePath()); });
}
