// Baseline JPEG encoding through libjpeg.
#pragma once

#include <QByteArray>
#include <QImage>

namespace datafolder {

// The picture as a baseline JPEG file. Full-resolution colour (no chroma
// subsampling) keeps small coloured text sharp. The same picture always
// gives the same bytes. Throws Error when libjpeg fails.
QByteArray encodeJpeg(const QImage &image, int quality = 92);

} // namespace datafolder
