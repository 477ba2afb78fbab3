// The application object that widgets need, made once for the whole run
// (offscreen unless told otherwise) and kept to the end of the process.
#pragma once

#include <QApplication>

inline void startQtOnce()
{
    if (QApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
}
