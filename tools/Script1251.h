// Script files as the program reads them: Windows-1251 with CR LF breaks.
#pragma once

#include "Schema.h"

#include <QByteArray>
#include <QString>

namespace datafolder {

// The text as the program saves a script: every line break CR LF, every
// character its Windows-1251 byte. Throws Error naming `source`, the line,
// the column and the code point of the first character 1251 lacks.
QByteArray toWindows1251(const QString &text, const QString &source);

// A commented example statement for a database: a join along the first
// foreign key between two unlocked tables, else every row of the first
// unlocked table.
QString defaultScript(const Schema &schema);

} // namespace datafolder
