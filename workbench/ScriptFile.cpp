#include "ScriptFile.h"

#include "Cp1251.h"
#include "Errors.h"
#include "LineBreaks.h"
#include "TMemo.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace workbench {
namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Closes and reports whether the close succeeded (a late write error
    // may only show up here).
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// The temporary file of a save; removed unless it was renamed into place.
struct TempFile {
    QByteArray name;
    Fd fd;
    bool committed = false;
    ~TempFile()
    {
        fd.reset();
        if (!name.isEmpty() && !committed)
            ::unlink(name.constData());
    }
};

// Bytes before the first zero byte; stops reading there. Everything past
// capacity is refused, so a huge file is never read whole.
QByteArray readScriptBytes(const QString &path)
{
    // Non-blocking so that a FIFO cannot hang the window; only regular
    // files are accepted below anyway.
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw EFOpenError(QStringLiteral("Cannot open file %1").arg(path));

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

// The file a save really replaces: symlinks followed to their end, so the
// link stays and its target gets the new text.
QString resolveLinks(const QString &path)
{
    QString target = path;
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(target);
        if (!info.isSymLink())
            return target;
        target = info.symLinkTarget();
    }
    return QString(); // a loop of links
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // A full disk or a file-size limit shows as a short count first;
        // the next write then reports the error.
        const ssize_t n = ::write(fd, p, size_t(std::min<qsizetype>(left, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

void syncFolder(const QByteArray &folder)
{
    Fd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get()); // best effort: the rename itself has happened
}

// Writes bytes to path so that a failure never leaves a damaged file: a
// temporary file beside the target, every write checked, flushed to disk,
// then renamed over the target.
void writeFileSafely(const QString &path, const QByteArray &bytes)
{
    const EFCreateError createError(QStringLiteral("Cannot create file %1").arg(path));
    const EWriteError writeError(QStringLiteral("Stream write error"));

    const QString target = resolveLinks(path);
    if (target.isEmpty())
        throw createError;
    const QByteArray targetName = QFile::encodeName(target);
    struct stat st {};
    const bool exists = ::stat(targetName.constData(), &st) == 0;
    if (!exists && errno != ENOENT)
        throw createError;
    // Judged from the mode, as root may write anything.
    if (exists && (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || ::access(targetName.constData(), W_OK) != 0))
        throw createError;

    const QFileInfo info(target);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    TempFile temp;
    for (int attempt = 0; attempt < 100 && temp.fd.get() < 0; ++attempt) {
        const QByteArray name = folder + "/." + QFile::encodeName(info.fileName()) + ".tmp"
                + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        temp.fd.reset(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (temp.fd.get() >= 0)
            temp.name = name;
        else if (errno != EEXIST)
            break;
    }
    if (temp.fd.get() < 0)
        throw createError;
    if (exists) {
        // Owner first: changing it may clear the set-id bits of the mode.
        if (::fchown(temp.fd.get(), st.st_uid, st.st_gid) != 0) {
            // Not ours to give away; the mode below still holds.
        }
        if (::fchmod(temp.fd.get(), st.st_mode & 07777) != 0)
            throw createError;
    }

    if (!writeAll(temp.fd.get(), bytes) || ::fsync(temp.fd.get()) != 0 || !temp.fd.close())
        throw writeError;
    if (::rename(temp.name.constData(), targetName.constData()) != 0)
        throw createError;
    temp.committed = true;
    syncFolder(folder);
}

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
    writeFileSafely(path, cp1251::encode(memo.text()));
}

} // namespace workbench
