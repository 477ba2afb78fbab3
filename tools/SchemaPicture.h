// The schema picture: every table as a box of its columns, lines for keys.
#pragma once

#include "Schema.h"

#include <QImage>
#include <QPolygonF>
#include <QRectF>
#include <QSize>
#include <QStringList>

#include <vector>

namespace datafolder {

// The schema page shows the picture stretched onto 821 × 509. It is drawn
// at twice that, so that it stays sharp in a maximised window or on a screen
// scaled by 2, and is shrunk smoothly on the page.
inline constexpr QSize kStructureSize(1642, 1018);

// Draws the schema. When its text cannot be 11 pixels high at the page's
// size, a warning naming the tables is added to `warnings`.
QImage renderStructure(const Schema &schema, QStringList *warnings = nullptr, QSize size = kStructureSize);

// Where renderStructure puts the tables' boxes, the key lines (corner
// points) and the hops where one line jumps another, in the picture's
// pixels, and how high its smallest text is on the page.
struct Hop {
    QPointF at;
    qreal radius = 0;
};
struct StructureLayout {
    std::vector<QRectF> boxes; // in the tables' order
    std::vector<QPolygonF> lines;
    std::vector<Hop> hops;
    qreal smallestText = 0;
};
StructureLayout layOutStructure(const Schema &schema, QSize size = kStructureSize);

} // namespace datafolder
