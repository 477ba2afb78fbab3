// The schema picture: every table as a box of its columns, lines for keys.
#pragma once

#include "Schema.h"

#include <QImage>
#include <QSize>
#include <QStringList>

namespace datafolder {

// The schema page shows the picture stretched onto 821 × 509, so it is
// drawn at exactly that size and never rescaled.
inline constexpr QSize kStructureSize(821, 509);

QImage renderStructure(const Schema &schema, QStringList *warnings = nullptr, QSize size = kStructureSize);

} // namespace datafolder
