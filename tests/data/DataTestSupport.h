// Helpers for the data-folder tests: fixture databases and checks of the
// written files that do not go through the generator's own code.
#pragma once

#include "Database.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

namespace datatest {

QByteArray readBytes(const QString &path);
void writeBytes(const QString &path, const QByteArray &bytes);

// Creates a database file and runs `sql` in it.
void createDatabase(const QString &path, const QString &sql);

// Decodes the whole JPEG stream with libjpeg; nothing when it is not one.
std::optional<QSize> decodeJpeg(const QByteArray &bytes);

// Windows-1251 bytes back to text, through iconv.
QString fromWindows1251(const QByteArray &bytes);

// True when every CR is followed by LF and every LF follows a CR.
bool onlyCrLfBreaks(const QByteArray &bytes);

// The first value of the first row of `sql`, as text (empty for NULL).
QString scalar(sqlite3 *db, const QString &sql);

} // namespace datatest
