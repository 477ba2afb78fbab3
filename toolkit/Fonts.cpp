/*
 * Adds one process-wide entry to Qt's font substitution table.
 */
#include "Fonts.h"

#include <QFont>

namespace toolkit {

void registerFontSubstitutes()
{
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
}

} // namespace toolkit
