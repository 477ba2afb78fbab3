// Fonts, colours and small shapes the two pictures share.
#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>

class QPainter;

namespace datafolder {

// Installed with fonts-dejavu-core and covers Cyrillic.
QFont pictureFont(int pixelSize, bool bold = false);

inline const QColor kInk(40, 32, 24);
inline const QColor kRule(150, 128, 100);
inline const QColor kKeyColour(170, 40, 30);
inline const QColor kLinkColour(30, 95, 160);
inline const QColor kLockedColour(150, 50, 40);

// A closed padlock filling `box`: the mark of a password-locked table.
void drawPadlock(QPainter &painter, const QRectF &box, const QColor &colour);

} // namespace datafolder
