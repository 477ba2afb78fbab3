#include "TJPEGImage.h"

#include "Errors.h"
#include "JpegDecoder.h"
#include "JpegMessageCodes.h"
#include "SafeFile.h"


namespace {

EJPEG jpegError(int nativeCode)
{
    return EJPEG(QStringLiteral("JPEG error #%1").arg(toolkit::jpegRelease6bCode(nativeCode)));
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

unsigned char *allocateImage(void *context, int width, int height, std::size_t *stride)
{
    auto &image = *static_cast<QImage *>(context);
    image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return nullptr;
    image.fill(Qt::transparent);
    *stride = static_cast<std::size_t>(image.bytesPerLine());
    return image.bits();
}

} // namespace

void TJPEGImage::loadFromFile(const QString &path)
{
    QByteArray data = toolkit::readRegularFile(path, kMaxFileBytes);

    toolkit::JpegHeader header;
    if (!data.isEmpty()) {
        if (const int code = toolkit::jpegReadHeader(bytes(data), static_cast<std::size_t>(data.size()), &header))
            throw jpegError(code);
    }
    m_data = std::move(data);
    m_width = header.width;
    m_height = header.height;
    m_grayscale = header.grayscale;
    m_progressive = header.progressive;
    m_decodeFailed = false;
    m_image = QImage();
}

void TJPEGImage::decode(QSize drawnSize)
{
    const QSize full(m_width, m_height);
    const QSize needed = drawnSize.isValid() ? drawnSize.boundedTo(full) : full;
    if (m_decodeFailed || (!m_image.isNull() && m_image.width() >= needed.width()
                           && m_image.height() >= needed.height()))
        return;

    const QSize wanted = drawnSize.isValid() ? (drawnSize * 2).boundedTo(full) : full;
    QImage image;
    toolkit::JpegCanvas canvas;
    canvas.allocate = allocateImage;
    canvas.context = &image;
    const int code = toolkit::jpegDecode(bytes(m_data), static_cast<std::size_t>(m_data.size()),
                                         kMaxDecodedBytes, wanted.width(), wanted.height(), &canvas);
    // A failed decode for a larger size keeps the complete smaller picture.
    if (canvas.rowsDecoded > 0 && (!code || m_image.isNull()))
        m_image = image;
    if (code) {
        m_decodeFailed = true;
        throw jpegError(code);
    }
}
