// Windows-1251, the 8-bit code page of script files and of the editor's
// bytes. Our own table rather than iconv: iconv has no character for 0x98,
// and every byte must survive a load and a save unchanged.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

namespace cp1251 {

// One character per byte. 0x00..0x7F are ASCII; 0x98, unassigned in the
// code page, becomes U+0098 so that it encodes back to itself.
QString decode(const QByteArray &bytes);

// True for the characters that decode() can produce, except U+0000: a zero
// byte ends a script's text, so a NUL could not survive a save and a load.
bool canEncode(QChar c);

// One byte per character. A character that canEncode() refuses (U+0000
// included) is never replaced: encode throws EEncodingError "No mapping for
// the Unicode character exists in the target multi-byte code page" and
// returns nothing.
QByteArray encode(const QString &text);

} // namespace cp1251
