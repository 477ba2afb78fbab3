// Script files as the program reads them: Windows-1251 with CR LF breaks.
#pragma once

#include "Schema.h"

#include <QByteArray>
#include <QString>

namespace datafolder {

// Every line break (LF, CR or CR LF) becomes CR LF and every character its
// Windows-1251 byte. Throws Error naming the first character 1251 lacks.
QByteArray toWindows1251(const QString &text);

// A commented example statement for a database: a join along the first
// foreign key between two unlocked tables, else every row of the first
// unlocked table.
QString defaultScript(const Schema &schema);

} // namespace datafolder
