// Pictures: the bytes are loaded as a JPEG file into a picture control and
// drawn twice. Loading fails with "JPEG error #N" or not at all; the first
// draw shows that message in the error box or nothing; the second draw
// decodes nothing and shows nothing.
#include "FuzzCheck.h"
#include "QtApp.h"

#include "ErrorHandling.h"
#include "Errors.h"
#include "TImage.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

QTemporaryDir *folder;
QStringList *shown; // what the error box was given
TImage *control;     // one for the run, as the window has: a failed load keeps the last picture

bool isJpegError(const QString &text, const QString &end)
{
    static const QRegularExpression form(QStringLiteral("^JPEG error #[0-9]+$"));
    return text.endsWith(end) && form.match(text.chopped(end.size())).hasMatch();
}

void draw(TImage &control)
{
    QImage canvas(control.size(), QImage::Format_ARGB32_Premultiplied);
    control.render(&canvas);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    startQtOnce();
    folder = new QTemporaryDir;
    FUZZ_CHECK(folder->isValid(), "no temporary folder");
    shown = new QStringList;
    toolkit::setErrorBox([](const QString &text) { *shown << text; });
    control = new TImage;
    // Stretched into a small control, as the window shows its pictures: a
    // large picture is decoded at a reduced scale.
    control->setStretch(true);
    control->resize(48, 32);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const DeliverPostedEvents delivered;
    const QString path = folder->filePath(QStringLiteral("picture.jpg"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                       && file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size),
                   path.toStdString());
    }

    const TJPEGImage *before = control->picture();
    try {
        control->loadPicture(path);
    } catch (const EJPEG &e) {
        FUZZ_CHECK(isJpegError(e.message(), QString()), e.message().toStdString());
        FUZZ_CHECK(control->picture() == before, "a failed load changed the picture");
        return 0;
    }
    FUZZ_CHECK(control->picture() != nullptr && control->picture() != before, "a load without error kept the old picture");

    shown->clear();
    draw(*control);
    FUZZ_CHECK(shown->size() <= 1, shown->join(u'|').toStdString());
    if (!shown->isEmpty())
        FUZZ_CHECK(isJpegError(shown->first(), QStringLiteral(".")), shown->first().toStdString());

    const qint64 firstImage = control->picture()->image().cacheKey();
    shown->clear();
    draw(*control);
    FUZZ_CHECK(shown->isEmpty(), "the second draw showed " + shown->join(u'|').toStdString());
    FUZZ_CHECK(control->picture()->image().cacheKey() == firstImage, "the second draw decoded again");
    return 0;
}
