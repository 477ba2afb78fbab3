#include "SafeFile.h"

#include "Errors.h"
#include "FileDescriptor.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

// A new file in folder under a short name of its own, so that a target
// whose name is as long as the system allows can still be replaced. Its fd
// stays -1 when the folder refuses it.
void createTempFile(const QByteArray &folder, TempFile &temp)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = folder + "/.sqlt" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        temp.fd.reset(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (temp.fd.get() >= 0) {
            temp.name = name;
            break;
        }
        if (errno != EEXIST)
            break;
    }
}

// The extended attribute names of a file (a list of zero-terminated names),
// or nothing when the file system keeps none.
bool attributeNames(const QByteArray &file, int fd, QByteArray *names)
{
    for (;;) {
        const ssize_t size = fd >= 0 ? ::flistxattr(fd, nullptr, 0) : ::listxattr(file.constData(), nullptr, 0);
        if (size < 0) {
            names->clear();
            return errno == ENOTSUP;
        }
        names->resize(size);
        const ssize_t got = fd >= 0 ? ::flistxattr(fd, names->data(), size_t(size))
                                    : ::listxattr(file.constData(), names->data(), size_t(size));
        if (got >= 0) {
            names->resize(got);
            return true;
        }
        if (errno != ERANGE) // grew meanwhile: ask again
            return false;
    }
}

QList<QByteArray> splitNames(const QByteArray &names)
{
    QList<QByteArray> list = names.split('\0');
    list.removeAll(QByteArray());
    return list;
}

// Gives the new file fd the target's owner, mode and extended attributes
// (ACLs are kept among them); false when any of them cannot be given.
bool copyMetadata(const QByteArray &target, const struct stat &st, int fd)
{
    // Owner first: changing it may clear the set-id bits of the mode.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0 || ::fchmod(fd, st.st_mode & 07777) != 0)
        return false;
    QByteArray targetNames, newNames;
    if (!attributeNames(target, -1, &targetNames) || !attributeNames(target, fd, &newNames))
        return false;
    const QList<QByteArray> wanted = splitNames(targetNames);
    // A folder's default ACL gives a new file entries the target lacks.
    for (const QByteArray &name : splitNames(newNames)) {
        if (!wanted.contains(name) && ::fremovexattr(fd, name.constData()) != 0)
            return false;
    }
    for (const QByteArray &name : wanted) {
        const ssize_t size = ::getxattr(target.constData(), name.constData(), nullptr, 0);
        if (size < 0)
            return false;
        QByteArray value(size, Qt::Uninitialized);
        const ssize_t got = ::getxattr(target.constData(), name.constData(), value.data(), size_t(size));
        if (got != size || ::fsetxattr(fd, name.constData(), value.constData(), size_t(size), 0) != 0)
            return false;
    }
    return true;
}

bool preadAll(int fd, char *p, qsizetype size)
{
    for (qsizetype done = 0; done < size;) {
        const ssize_t n = ::pread(fd, p + done, size_t(size - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Overwrites the target's own bytes, for a folder that takes no new file or
// a file with several names. The space is reserved before the first byte
// is written, so a full disk or a size limit fails before anything changed;
// any later failure writes the old bytes back.
void writeInPlace(const QByteArray &target, const QByteArray &bytes, const EFCreateError &createError,
                  const EWriteError &writeError)
{
    // Read as well, to keep the bytes about to be overwritten.
    Fd fd(::open(target.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw createError;
    QByteArray old(qsizetype(std::min<off_t>(st.st_size, bytes.size())), Qt::Uninitialized);
    if (!preadAll(fd.get(), old.data(), old.size()))
        throw createError;
    if (!bytes.isEmpty() && ::posix_fallocate(fd.get(), 0, bytes.size()) != 0) {
        // The reservation may have grown it.
        if (::ftruncate(fd.get(), st.st_size) != 0) {
        }
        throw writeError;
    }
    // The old tail past the new text stays until the text is on disk.
    if (!writeAll(fd.get(), bytes) || ::fdatasync(fd.get()) != 0 || ::ftruncate(fd.get(), bytes.size()) != 0) {
        // Best effort: what failed may fail again.
        ::lseek(fd.get(), 0, SEEK_SET);
        if (writeAll(fd.get(), old) && ::ftruncate(fd.get(), st.st_size) == 0)
            ::fsync(fd.get());
        throw writeError;
    }
    // Only the new length is left to flush; should that fail, the new text
    // stays and the failure is still reported.
    if (::fsync(fd.get()) != 0)
        throw writeError;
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
    // Every name of a file with several links must show the new text.
    if (exists && st.st_nlink > 1)
        return writeInPlace(targetName, bytes, createError, writeError);

    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    TempFile temp;
    createTempFile(folder, temp);
    // A folder that takes no new file, a file whose owner or extended
    // attributes (ACLs among them) a new file could not carry: the target's
    // own inode is written instead.
    if (exists && (temp.fd.get() < 0 || !copyMetadata(targetName, st, temp.fd.get())))
        return writeInPlace(targetName, bytes, createError, writeError);
    if (temp.fd.get() < 0)
        throw createError;

    if (!writeAll(temp.fd.get(), bytes) || ::fsync(temp.fd.get()) != 0 || !temp.fd.close())
        throw writeError;
    if (::rename(temp.name.constData(), targetName.constData()) != 0) {
        if (!exists)
            throw createError;
        return writeInPlace(targetName, bytes, createError, writeError);
    }
    temp.committed = true;
    syncFolder(folder);
}

} // namespace toolkit
