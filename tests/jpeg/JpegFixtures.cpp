#include "JpegFixtures.h"

#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace {

// The image as 4-byte ink rows: C, M, Y and K amounts (255 is full ink),
// each inverted when asked to.
QByteArray inkRows(const QImage &image, bool inverted)
{
    QByteArray rows;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor rgb = image.pixelColor(x, y);
            const int k = 255 - std::max({rgb.red(), rgb.green(), rgb.blue()});
            const auto ink = [&](int channel) { return k == 255 ? 0 : (255 - channel - k) * 255 / (255 - k); };
            for (int amount : {ink(rgb.red()), ink(rgb.green()), ink(rgb.blue()), k})
                rows.append(char(inverted ? 255 - amount : amount));
        }
    }
    return rows;
}

} // namespace

QByteArray encodeJpeg(const QImage &image, EncodeOptions options)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const bool inks = options.inks != Inks::None;
    const QByteArray inkData = inks ? inkRows(image, options.inks != Inks::PlainCmyk) : QByteArray();
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(rgb.width());
    cinfo.image_height = static_cast<JDIMENSION>(rgb.height());
    cinfo.input_components = inks ? 4 : 3;
    cinfo.in_color_space = inks ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    if (options.grayscale)
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    if (options.inks == Inks::AdobeYcck)
        jpeg_set_colorspace(&cinfo, JCS_YCCK);
    if (options.inks == Inks::PlainCmyk)
        cinfo.write_Adobe_marker = FALSE;
    if (options.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        JSAMPROW row = inks ? reinterpret_cast<uchar *>(const_cast<char *>(inkData.constData())) + y * rgb.width() * 4
                            : const_cast<uchar *>(rgb.constScanLine(y));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray result(reinterpret_cast<const char *>(buffer), static_cast<qsizetype>(size));
    std::free(buffer);
    return result;
}

QImage redBlueImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    return image;
}

int findMarker(const QByteArray &data, unsigned char code, int n)
{
    const char marker[2] = {'\xFF', static_cast<char>(code)};
    int at = -1;
    for (int i = 0; i <= n; ++i) {
        at = static_cast<int>(data.indexOf(QByteArray(marker, 2), at + 1));
        if (at < 0)
            return -1;
    }
    return at;
}

QByteArray withFrameSize(QByteArray data, int width, int height)
{
    int sof = findMarker(data, 0xC0);
    if (sof < 0)
        sof = findMarker(data, 0xC2);
    if (sof < 0)
        throw std::logic_error("no frame header");
    // FF Cn, length (2), precision (1), height (2), width (2)
    data[sof + 5] = static_cast<char>(height >> 8);
    data[sof + 6] = static_cast<char>(height & 0xFF);
    data[sof + 7] = static_cast<char>(width >> 8);
    data[sof + 8] = static_cast<char>(width & 0xFF);
    return data;
}

namespace {
int segmentEnd(const QByteArray &data, int marker)
{
    const int length = (static_cast<uchar>(data[marker + 2]) << 8) | static_cast<uchar>(data[marker + 3]);
    return marker + 2 + length;
}
} // namespace

int scanDataStart(const QByteArray &data)
{
    const int sos = findMarker(data, 0xDA);
    if (sos < 0)
        throw std::logic_error("no scan");
    return segmentEnd(data, sos);
}

QByteArray withUnexpectedSecondScan(const QByteArray &baseline)
{
    const int sos = findMarker(baseline, 0xDA);
    const int eoi = findMarker(baseline, 0xD9);
    if (sos < 0 || eoi < 0)
        throw std::logic_error("no scan");
    const QByteArray scanHeader = baseline.mid(sos, segmentEnd(baseline, sos) - sos);
    return baseline.left(eoi) + scanHeader + QByteArray(16, '\0') + baseline.mid(eoi);
}

QByteArray withBadProgression(const QByteArray &progressive)
{
    const int sos = findMarker(progressive, 0xDA, 1);
    if (sos < 0)
        throw std::logic_error("no second scan");
    QByteArray data = progressive;
    const int end = segmentEnd(data, sos);
    // The header ends with Ss, Se, Ah/Al: a band that starts after it ends.
    data[end - 3] = 10;
    data[end - 2] = 5;
    return data;
}

QByteArray withScanCount(const QByteArray &progressive, int scans)
{
    const int have = scanCount(progressive);
    const int last = findMarker(progressive, 0xDA, have - 1);
    const int eoi = findMarker(progressive, 0xD9);
    if (have < 1 || have > scans || last < 0 || eoi < last)
        throw std::logic_error("cannot repeat the last scan");
    return progressive.left(eoi) + progressive.mid(last, eoi - last).repeated(scans - have) + progressive.mid(eoi);
}

int scanCount(const QByteArray &data)
{
    int n = 0;
    while (findMarker(data, 0xDA, n) >= 0)
        ++n;
    return n;
}

bool near(QColor actual, QColor expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance
        && actual.alpha() == expected.alpha();
}

QString FixtureFolder::write(const QString &name, const QByteArray &bytes) const
{
    QFile file(path(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write fixture");
    return file.fileName();
}
