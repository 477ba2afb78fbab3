// Start-up, the message loop and the two error boxes of the application.
#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <memory>

class QWidget;

namespace app {

// The executable's file name without its folder, cut before its first full
// stop, every character after the first in lower case.
QString applicationTitle(const QString &executablePath);

// The error box: caption the application title, stop icon, one OK, modal to
// the whole application.
void showErrorBox(const QString &title, const QString &text);

// Text of the last-resort box for an error that escaped building the main
// window.
QString lastResortText(const std::exception &e, const QString &module, const void *address);

// Installs Qt's own translations (dialog buttons, the file dialog, the
// editor's context menu) for the user's language, where the system has them.
void installQtTranslations();

// Builds the main window with makeWindow, shows it and runs the loop.
// Returns the process's exit code: 0 after the window was closed, 1 when
// building it failed (after the "Application Error" box). Then ends the
// engine; when a statement is stuck inside it, the process ends at once
// with the exit code, without its teardown.
int run(const std::function<std::unique_ptr<QWidget>()> &makeWindow);

} // namespace app
