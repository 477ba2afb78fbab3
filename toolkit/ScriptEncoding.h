// The encodings of script files. A file is UTF-8 when it says so with a
// byte-order mark, or when its bytes are valid UTF-8 and not all ASCII
// (Windows-1251 Cyrillic text is almost never valid UTF-8); anything else is
// Windows-1251, so that every file loads and every byte survives a save.
#pragma once

#include <QByteArray>
#include <QString>

namespace toolkit {

enum class ScriptEncoding { Windows1251, Utf8, Utf8WithBom };

// The text of a script file and the encoding it was read in. The byte-order
// mark is not part of the text; a file that starts with one but is not valid
// UTF-8 after it is Windows-1251, mark included, so that nothing is lost.
struct DecodedScript {
    QString text;
    ScriptEncoding encoding;
};
DecodedScript decodeScript(const QByteArray &bytes);

// text in encoding, a mark first for Utf8WithBom. A character that the
// encoding cannot hold (for UTF-8, half of a surrogate pair) is never
// replaced: throws EEncodingError and returns nothing.
QByteArray encodeScript(const QString &text, ScriptEncoding encoding);

// How a text that came from no file is saved: Windows-1251 when every
// character has a byte and those bytes would not be read back as UTF-8,
// otherwise UTF-8 without a mark.
ScriptEncoding encodingOfNewText(const QString &text);

} // namespace toolkit
