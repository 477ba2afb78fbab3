// Script files: the bytes are loaded as a script into the editor, whose text
// must be the bytes up to the first zero byte, decoded as Windows-1251, with
// every line break made CR LF; saving that text and loading the file again
// must give the same bytes.
#include "FuzzCheck.h"
#include "QtApp.h"

#include "Errors.h"
#include "ScriptFile.h"
#include "TMemo.h"

#include <QFile>
#include <QTemporaryDir>

#include <iconv.h>

namespace {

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

// What the file should hold after a load and a save.
QByteArray normalised(const uint8_t *data, size_t size)
{
    QByteArray out;
    for (size_t i = 0; i < size && data[i] != 0; ++i) {
        if (data[i] == '\r' || data[i] == '\n') {
            out += "\r\n";
            if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n')
                ++i;
        } else {
            out += char(data[i]);
        }
    }
    return out;
}

QString decoded(const QByteArray &bytes)
{
    QString text;
    for (const char b : bytes)
        text += QChar(charOf[static_cast<unsigned char>(b)]);
    return text;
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
    const QByteArray expected = normalised(data, size);
    const QString input = write(QStringLiteral("input.sql"), QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    try {
        workbench::loadScript(*memo, input);
    } catch (const EInvalidOperation &e) {
        FUZZ_CHECK(expected.size() > TMemo::capacity, e.message().toStdString());
        return 0;
    }
    FUZZ_CHECK(memo->text() == decoded(expected), "editor text differs from the file's");

    const QString saved = folder->filePath(QStringLiteral("saved.sql"));
    workbench::saveScript(*memo, saved);
    FUZZ_CHECK(read(saved) == expected, "saved bytes differ from the file's, breaks made CR LF");

    memo->clear();
    workbench::loadScript(*memo, saved);
    workbench::saveScript(*memo, saved);
    FUZZ_CHECK(read(saved) == expected, "a second load and save changed the bytes");
    return 0;
}
