// A JPEG picture: loading reads the file and parses only its header; the
// pixels are decoded the first time the picture is drawn.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstddef>

class TJPEGImage {
public:
    // Decoded pictures larger than this many bytes (4 per pixel) are refused.
    static constexpr std::size_t kMaxDecodedBytes = std::size_t{256} << 20;

    // Picture files longer than this are not read.
    static constexpr qint64 kMaxFileBytes = qint64{256} << 20;

    // Reads the whole file and parses its header. A 0-byte file loads as a
    // picture with no size. Throws EFOpenError "Cannot open file <path>" when
    // the file cannot be opened or is not a regular file (a FIFO, a device),
    // EReadError when it cannot be read whole or is longer than kMaxFileBytes,
    // EJPEG "JPEG error #n" when the header is damaged; on any error the
    // picture stays as it was.
    void loadFromFile(const QString &path);

    int width() const { return m_width; }
    int height() const { return m_height; }
    bool empty() const { return m_width <= 0 || m_height <= 0; }
    bool grayscale() const { return m_grayscale; }
    bool progressive() const { return m_progressive; }

    // Decodes the pixels for drawing at drawnSize (the full size when
    // invalid). A picture much larger than that is decoded at a reduced
    // scale that still gives at least twice drawnSize, so that smooth
    // scaling has the detail to work with; a later call for a size larger
    // than the pixels decodes again. Otherwise later calls do nothing.
    // Throws EJPEG on a fatal decoder error (JPEG error #41 for a picture
    // without data), once: the rows decoded before it are kept, and the
    // picture is not decoded again.
    void decode(QSize drawnSize = QSize());

    // The decoded pixels: null before decode() and when nothing was decoded;
    // rows that a fatal error left undecoded are transparent.
    const QImage &image() const { return m_image; }

private:
    QByteArray m_data;
    int m_width = 0;
    int m_height = 0;
    bool m_grayscale = false;
    bool m_progressive = false;
    bool m_decodeFailed = false;
    QImage m_image;
};
