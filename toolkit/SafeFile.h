// Reading and writing whole files so that a special file cannot hang the
// program and a failure never leaves a damaged file; shared by the program
// and the data folder generator.
#pragma once

#include "FileDescriptor.h"

#include <QByteArray>
#include <QString>

namespace toolkit {

// Opens path for reading if it is a regular file (symlinks followed). A
// FIFO, a device, a folder or anything else is refused without waiting on
// it. Throws EFOpenError "Cannot open file <path>".
Fd openRegularFile(const QString &path);

// The whole content of the regular file path, never more than maxBytes:
// a longer file throws EReadError "Stream read error", as does a failed
// read; the other errors are openRegularFile's.
QByteArray readRegularFile(const QString &path, qint64 maxBytes);

// Makes bytes the whole content of path. The bytes go to a temporary file
// with a short name beside the target, every write checked, flushed to disk,
// then renamed over the target, whose owner, permissions and extended
// attributes (ACLs) it keeps. The target's own bytes are overwritten instead
// when the folder takes no new file, the file has several hard links, or
// its owner or attributes cannot be given to a new file: space reserved
// first, the old bytes written back on a failure. A symlink is written
// through. Throws EFCreateError "Cannot create file <path>" (also for a target
// without any write bit in its mode) and EWriteError "Stream write error";
// the target is then as it was.
void writeFileSafely(const QString &path, const QByteArray &bytes);

} // namespace toolkit
