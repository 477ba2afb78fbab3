// The application's default error handling: an error that escapes an event
// handler, a paint or FormCreate is shown in the error box, and the program
// goes on. Handlers are wrapped in guarded() at the one place where they are
// connected, so no exception ever unwinds through Qt's own code.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

namespace toolkit {

// The error box: shows one already-formatted message. The application
// installs the real modal box; tests install a recorder.
using ErrorBox = std::function<void(const QString &text)>;

// Installs box and returns the one it replaces.
ErrorBox setErrorBox(ErrorBox box);

// The message as the error box shows it: a full stop is appended when the
// message is not empty and its last character comes after '.' in code order.
QString errorBoxText(const QString &message);

// Shows e in the error box; EAbort shows nothing.
void showException(const std::exception &e);

template <class F>
void guarded(F &&f) noexcept
{
    try {
        std::forward<F>(f)();
    } catch (const std::exception &e) {
        showException(e);
    } catch (...) {
        showException(std::runtime_error("Unknown error"));
    }
}

} // namespace toolkit
