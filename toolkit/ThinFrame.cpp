#include "ThinFrame.h"

#include <QPainter>
#include <QPalette>
#include <QRect>

namespace toolkit {

void drawThinFrame(QPainter &p, const QRect &r, const QPalette &pal, bool sunken)
{
    const QColor topLeft = pal.color(QPalette::Active, sunken ? QPalette::Dark : QPalette::Light);
    const QColor bottomRight = pal.color(QPalette::Active, sunken ? QPalette::Light : QPalette::Dark);
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
}

} // namespace toolkit
