#include "SafeFile.h"

#include "Errors.h"
#include "FileDescriptor.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace toolkit {
namespace {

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

} // namespace

Fd openRegularFile(const QString &path)
{
    // Non-blocking so that opening a FIFO returns at once; it is refused
    // below like every other file that is not a regular one.
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw EFOpenError(QStringLiteral("Cannot open file %1").arg(path));
    return fd;
}

QByteArray readRegularFile(const QString &path, qint64 maxBytes)
{
    const Fd fd = openRegularFile(path);
    const EReadError readError(QStringLiteral("Stream read error"));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_size > maxBytes)
        throw readError;
    // One byte more than expected shows a file that grew meanwhile.
    QByteArray bytes(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype size = 0;
    for (;;) {
        if (size == bytes.size()) {
            if (size > maxBytes)
                throw readError;
            bytes.resize(std::min<qint64>(maxBytes + 1, std::max<qint64>(2 * size, 64 * 1024)));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + size, size_t(bytes.size() - size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw readError;
        if (n == 0)
            break;
        size += n;
    }
    if (size > maxBytes)
        throw readError;
    bytes.truncate(size);
    return bytes;
}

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

} // namespace toolkit
