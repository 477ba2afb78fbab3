// Script files: the bytes are loaded as a script into the editor. Up to the
// first zero byte, they are UTF-8 when they begin with a byte-order mark and
// the rest is well-formed UTF-8, or are well-formed UTF-8 with a byte above
// 0x7F; otherwise Windows-1251. The editor's text must be them decoded so,
// with every line break made CR LF, the editor must remember the encoding,
// saving must write that text back in it (the mark kept), and loading and
// saving again must change nothing.
#include "FuzzCheck.h"
#include "QtApp.h"

#include "Errors.h"
#include "ScriptEncoding.h"
#include "ScriptFile.h"
#include "TMemo.h"

#include <QFile>
#include <QTemporaryDir>

#include <iconv.h>

namespace {

using toolkit::ScriptEncoding;

QTemporaryDir *folder;
TMemo *memo;
char16_t charOf[256]; // Windows-1251 as iconv knows it

void readCodePage()
{
    iconv_t cd = iconv_open("UTF-16LE", "CP1251");
    FUZZ_CHECK(cd != iconv_t(-1), "iconv has no CP1251");
    for (int b = 0; b < 256; ++b) {
        char in = char(b);
        char16_t out = 0;
        char *inp = &in;
        char *outp = reinterpret_cast<char *>(&out);
        size_t inLeft = 1;
        size_t outLeft = sizeof out;
        // The one byte iconv cannot map stays itself, so that it survives a save.
        charOf[b] = iconv(cd, &inp, &inLeft, &outp, &outLeft) == size_t(-1) ? char16_t(b) : out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
}

// Well-formed UTF-8 as the Unicode standard's table of byte sequences gives
// it, decoded into text; false for anything else.
bool fromUtf8(const uint8_t *p, size_t size, QString &text)
{
    for (size_t i = 0; i < size;) {
        const uint8_t b = p[i];
        size_t n = 0;
        uint8_t low = 0x80, high = 0xBF;
        char32_t c = 0;
        if (b < 0x80) {
            c = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            n = 1, c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2, c = b & 0x0F;
            low = b == 0xE0 ? 0xA0 : 0x80;
            high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3, c = b & 0x07;
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (i + n >= size)
            return false;
        for (size_t k = 1; k <= n; ++k) {
            const uint8_t next = p[i + k];
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return false;
            c = (c << 6) | (next & 0x3F);
        }
        text += QString::fromUcs4(&c, 1);
        i += n + 1;
    }
    return true;
}

struct Expected {
    QString text; // breaks as CR LF
    ScriptEncoding encoding;
};

// What the editor should hold after loading the bytes.
Expected expectedScript(const uint8_t *data, size_t size)
{
    size_t end = 0;
    while (end < size && data[end] != 0)
        ++end;
    QString decoded;
    ScriptEncoding encoding = ScriptEncoding::Windows1251;
    const bool bom = end >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
    bool nonAscii = false;
    for (size_t i = 0; i < end; ++i)
        nonAscii = nonAscii || data[i] >= 0x80;
    if (bom && fromUtf8(data + 3, end - 3, decoded)) {
        encoding = ScriptEncoding::Utf8WithBom;
    } else if (!bom && nonAscii && fromUtf8(data, end, decoded)) {
        encoding = ScriptEncoding::Utf8;
    } else {
        decoded.clear();
        for (size_t i = 0; i < end; ++i)
            decoded += QChar(charOf[data[i]]);
    }
    // CR LF, a lone CR, a lone LF, and the separators that the editor's
    // document keeps as breaks are each a line break.
    Expected expected{QString(), encoding};
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        const char16_t c = decoded.at(i).unicode();
        if (c == u'\r' || c == u'\n' || c == 0x2028 || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1) {
            expected.text += QStringLiteral("\r\n");
            if (c == u'\r' && i + 1 < decoded.size() && decoded.at(i + 1) == u'\n')
                ++i;
        } else {
            expected.text += QChar(c);
        }
    }
    return expected;
}

QByteArray encoded(const Expected &e)
{
    if (e.encoding == ScriptEncoding::Windows1251) {
        QByteArray bytes;
        for (const QChar c : e.text) {
            int b = 0;
            while (b < 256 && charOf[b] != c.unicode())
                ++b;
            FUZZ_CHECK(b < 256, "a decoded character has no byte");
            bytes += char(b);
        }
        return bytes;
    }
    return (e.encoding == ScriptEncoding::Utf8WithBom ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + e.text.toUtf8();
}

bool exceedsCapacity(const QString &text)
{
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    if (text.size() > TMemo::capacity || lines.size() > TMemo::mostLines)
        return true;
    for (const QString &line : lines)
        if (line.size() > TMemo::longestLine)
            return true;
    return false;
}

QString write(const QString &name, const QByteArray &bytes)
{
    const QString path = folder->filePath(name);
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(),
               path.toStdString());
    return path;
}

QByteArray read(const QString &path)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly), path.toStdString());
    return file.readAll();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    startQtOnce();
    readCodePage();
    folder = new QTemporaryDir;
    FUZZ_CHECK(folder->isValid(), "no temporary folder");
    memo = new TMemo;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const DeliverPostedEvents delivered;
    const Expected expected = expectedScript(data, size);
    const QString input = write(QStringLiteral("input.sql"), QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    try {
        workbench::loadScript(*memo, input);
    } catch (const EInvalidOperation &e) {
        FUZZ_CHECK(exceedsCapacity(expected.text), e.message().toStdString());
        return 0;
    }
    FUZZ_CHECK(memo->text() == expected.text, "editor text differs from the file's");
    FUZZ_CHECK(memo->fileEncoding() == expected.encoding, "the editor remembers another encoding");

    const QString saved = folder->filePath(QStringLiteral("saved.sql"));
    workbench::saveScript(*memo, saved);
    const QByteArray bytes = encoded(expected);
    FUZZ_CHECK(read(saved) == bytes, "saved bytes differ from the file's, breaks made CR LF");

    memo->clear();
    workbench::loadScript(*memo, saved);
    workbench::saveScript(*memo, saved);
    FUZZ_CHECK(read(saved) == bytes, "a second load and save changed the bytes");
    return 0;
}
