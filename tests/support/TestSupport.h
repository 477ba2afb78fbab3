// Helpers shared by the test programs.
#pragma once

#include "ErrorHandling.h"

#include <QString>
#include <QStringList>

// Replaces the error box for its lifetime and records every text it shows.
class ErrorBoxRecorder {
public:
    ErrorBoxRecorder()
        : m_previous(toolkit::setErrorBox([this](const QString &text) { shown << text; }))
    {
    }
    ~ErrorBoxRecorder() { toolkit::setErrorBox(std::move(m_previous)); }
    ErrorBoxRecorder(const ErrorBoxRecorder &) = delete;
    ErrorBoxRecorder &operator=(const ErrorBoxRecorder &) = delete;

    QStringList shown;

private:
    toolkit::ErrorBox m_previous;
};
