#include "Drawing.h"

#include <QPainter>
#include <QPainterPath>

namespace datafolder {

QFont pictureFont(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void drawPadlock(QPainter &painter, const QRectF &box, const QColor &colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = box.width();
    const qreal h = box.height();
    const QRectF body(box.left(), box.top() + h * 0.45, w, h * 0.55);
    QPainterPath shackle;
    shackle.moveTo(box.left() + w * 0.22, body.top());
    shackle.lineTo(box.left() + w * 0.22, box.top() + h * 0.25);
    shackle.arcTo(QRectF(box.left() + w * 0.22, box.top(), w * 0.56, h * 0.5), 180, -180);
    shackle.lineTo(box.left() + w * 0.78, body.top());
    painter.setPen(QPen(colour, qMax<qreal>(1.5, w * 0.14)));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shackle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(body, w * 0.12, w * 0.12);
    painter.restore();
}

} // namespace datafolder
