#include "ScriptFile.h"

#include "Errors.h"
#include "LineBreaks.h"
#include "SafeFile.h"
#include "ScriptEncoding.h"
#include "TMemo.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace workbench {
namespace {

// Bytes before the first zero byte; stops reading there. More bytes than
// the capacity's characters take in any encoding (a mark and three bytes
// each in UTF-8) are refused, so a huge file is never read whole.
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
        if (bytes.size() > 3 + 3 * qsizetype(TMemo::capacity))
            TMemo::refuseTextOverCapacity();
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
    const toolkit::DecodedScript file = toolkit::decodeScript(readScriptBytes(path));
    // Decoding keeps CR and LF as they are, so breaks can be made CR LF after it.
    const QString text = toolkit::withCrLfBreaks(file.text);
    if (text != memo.text()) {
        UpdatesOff off(memo);
        memo.setText(text);
    }
    memo.setFileEncoding(file.encoding);
}

void saveScript(TMemo &memo, const QString &path)
{
    using toolkit::ScriptEncoding;
    const QString text = memo.text();
    ScriptEncoding encoding = memo.fileEncoding().value_or(ScriptEncoding::Windows1251);
    // Text typed into a Windows-1251 script that the code page cannot hold
    // is kept by saving it as UTF-8.
    if (encoding == ScriptEncoding::Windows1251)
        encoding = toolkit::encodingOfNewText(text);
    toolkit::writeFileSafely(path, toolkit::encodeScript(text, encoding));
    memo.setFileEncoding(encoding);
}

} // namespace workbench
