// The one-pixel bevel of panels and speed buttons.
#pragma once

class QPainter;
class QPalette;
class QRect;

namespace toolkit {

// Light on top and left, dark on bottom and right when raised, the other way
// round when sunken; always the palette's active colours.
void drawThinFrame(QPainter &p, const QRect &r, const QPalette &pal, bool sunken);

} // namespace toolkit
