// Writing a whole file so that a failure never leaves a damaged one; shared
// by the program and the data folder generator.
#pragma once

#include <QByteArray>
#include <QString>

namespace toolkit {

// Makes bytes the whole content of path. The bytes go to a temporary file
// beside the target, every write checked, flushed to disk, then renamed over
// the target, whose permissions it keeps. A symlink is written through.
// Throws EFCreateError "Cannot create file <path>" (also for a target
// without any write bit in its mode) and EWriteError "Stream write error";
// the target is then as it was.
void writeFileSafely(const QString &path, const QByteArray &bytes);

} // namespace toolkit
