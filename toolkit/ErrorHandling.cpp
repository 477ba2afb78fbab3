/*
 * Keeps the one process-wide error box and turns exceptions into the text it shows; while none is
 * installed, messages are dropped.
 */
#include "ErrorHandling.h"

#include "Errors.h"

#include <stdexcept>

namespace toolkit {

namespace {
ErrorBox &currentBox()
{
    static ErrorBox box;
    return box;
}
} // namespace

ErrorBox setErrorBox(ErrorBox box)
{
    return std::exchange(currentBox(), std::move(box));
}

QString errorBoxText(const QString &message)
{
    // "Failed" gains a stop; "Failed!" stays, as '!' (0x21) sorts before '.' (0x2E).
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void showException(const std::exception &e)
{
    if (dynamic_cast<const EAbort *>(&e))
        return;
    const auto *ours = dynamic_cast<const Exception *>(&e);
    const QString message = ours ? ours->message() : QString::fromUtf8(e.what());
    if (currentBox())
        currentBox()(errorBoxText(message));
}

} // namespace toolkit
