#include "ScriptEncoding.h"

#include "Cp1251.h"
#include "Errors.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <optional>

namespace toolkit {
namespace {

const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");

// bytes as UTF-8 when they are valid UTF-8; a mark among them is a
// character (U+FEFF), never skipped.
std::optional<QString> fromUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool allAscii(const QByteArray &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; });
}

} // namespace

DecodedScript decodeScript(const QByteArray &bytes)
{
    if (bytes.startsWith(kBom)) {
        if (std::optional<QString> text = fromUtf8(QByteArrayView(bytes).sliced(kBom.size())))
            return {*text, ScriptEncoding::Utf8WithBom};
    } else if (!allAscii(bytes)) {
        if (std::optional<QString> text = fromUtf8(bytes))
            return {*text, ScriptEncoding::Utf8};
    }
    return {cp1251::decode(bytes), ScriptEncoding::Windows1251};
}

QByteArray encodeScript(const QString &text, ScriptEncoding encoding)
{
    if (encoding == ScriptEncoding::Windows1251)
        return cp1251::encode(text);
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        throw EEncodingError(
            QStringLiteral("No mapping for the Unicode character exists in the target multi-byte code page"));
    return encoding == ScriptEncoding::Utf8WithBom ? kBom + bytes : bytes;
}

ScriptEncoding encodingOfNewText(const QString &text)
{
    if (!std::all_of(text.begin(), text.end(), cp1251::canEncode))
        return ScriptEncoding::Utf8;
    // A few Cyrillic letters before punctuation can make valid UTF-8: such
    // bytes would come back as other characters.
    return decodeScript(cp1251::encode(text)).encoding == ScriptEncoding::Windows1251 ? ScriptEncoding::Windows1251
                                                                                        : ScriptEncoding::Utf8;
}

} // namespace toolkit
