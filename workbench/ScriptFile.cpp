#include "ScriptFile.h"

#include "Cp1251.h"
#include "Errors.h"
#include "LineBreaks.h"
#include "SafeFile.h"
#include "TMemo.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace workbench {
namespace {

// Bytes before the first zero byte; stops reading there. Everything past
// capacity is refused, so a huge file is never read whole.
QByteArray readScriptBytes(const QString &path)
{
    const toolkit::Fd fd = toolkit::openRegularFile(path);

    QByteArray bytes;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EReadError(QStringLiteral("Stream read error"));
        if (n == 0)
            break;
        const char *end = std::find(chunk, chunk + n, '\0');
        bytes.append(chunk, end - chunk);
        if (bytes.size() > TMemo::capacity)
            throw EInvalidOperation(QStringLiteral("Text exceeds memo capacity"));
        if (end != chunk + n)
            break;
    }
    return bytes;
}

// Turns the editor off screen for its lifetime and repaints it once after.
class UpdatesOff {
public:
    explicit UpdatesOff(QWidget &w) : m_w(w), m_was(w.updatesEnabled()) { m_w.setUpdatesEnabled(false); }
    ~UpdatesOff() { m_w.setUpdatesEnabled(m_was); }
    UpdatesOff(const UpdatesOff &) = delete;
    UpdatesOff &operator=(const UpdatesOff &) = delete;

private:
    QWidget &m_w;
    bool m_was;
};

} // namespace

void loadScript(TMemo &memo, const QString &path)
{
    // Decoding keeps CR and LF as they are, so breaks can be made CR LF after it.
    const QString text = toolkit::withCrLfBreaks(cp1251::decode(readScriptBytes(path)));
    if (text == memo.text())
        return;
    UpdatesOff off(memo);
    memo.setText(text);
}

void saveScript(const TMemo &memo, const QString &path)
{
    toolkit::writeFileSafely(path, cp1251::encode(memo.text()));
}

} // namespace workbench
