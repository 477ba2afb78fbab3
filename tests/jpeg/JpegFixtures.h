// Small JPEG files made on the spot, and the ways the tests damage them.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <ostream>

// How a picture's colours are stored: as RGB (YCbCr), or as printing inks,
// CMYK or YCCK, the way Adobe's programs write them (inverted, with its
// marker) or plain (not inverted, no marker).
enum class Inks { None, AdobeCmyk, AdobeYcck, PlainCmyk };

struct EncodeOptions {
    bool grayscale = false;
    bool progressive = false;
    Inks inks = Inks::None;
};

// Compresses image with libjpeg at high quality.
QByteArray encodeJpeg(const QImage &image, EncodeOptions options = {});

// A width x height picture: the left half red, the right half blue.
QImage redBlueImage(int width, int height);

// Offset of the n-th (from 0) marker FF code in data, or -1.
int findMarker(const QByteArray &data, unsigned char code, int n = 0);

// Offset of the first byte after the first scan header.
int scanDataStart(const QByteArray &data);

// data with the frame header's height and width set to the given values.
QByteArray withFrameSize(QByteArray data, int width, int height);

// A baseline file that carries a second scan after its only scan: the
// decoder draws the whole picture, then fails on the scan it did not expect.
QByteArray withUnexpectedSecondScan(const QByteArray &baseline);

// A progressive file whose second scan asks for an impossible band: the
// decoder fails while it reads the scans, before it has drawn a row.
QByteArray withBadProgression(const QByteArray &progressive);

// A progressive file with its last scan, a tiny one, repeated until the
// file holds scans scans in all.
QByteArray withScanCount(const QByteArray &progressive, int scans);

// The number of scans in data.
int scanCount(const QByteArray &data);

// Colours compared with room for compression and scaling.
bool near(QColor actual, QColor expected, int tolerance = 40);

// A temporary folder that files are written into by name.
class FixtureFolder {
public:
    QString write(const QString &name, const QByteArray &bytes) const;
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// Lets failing tests print texts as text.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
