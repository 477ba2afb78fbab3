// Script files as the program reads them: Windows-1251, or UTF-8 for text
// that Windows-1251 cannot hold, with CR LF breaks.
#pragma once

#include "Database.h"
#include "Schema.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace datafolder {

// The text as the program saves a new script: every line break CR LF, in
// Windows-1251 when it fits, else in UTF-8 without a mark. Throws Error
// naming `source`, the line and the column of a U+0000, where the program
// would end the text.
QByteArray toScriptFile(const QString &text, const QString &source);

// A commented example statement for a database: a join along the first
// foreign key between two unlocked tables, else every row of the first
// unlocked table. Names are written as quote writes them.
QString defaultScript(const Schema &schema,
                      const std::function<QString(const QString &)> &quote = quoteIdentifier);

} // namespace datafolder
