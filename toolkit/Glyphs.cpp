#include "Glyphs.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initToolkitQrc()
{
    Q_INIT_RESOURCE(toolkit);
}

namespace toolkit {

void initGlyphResources()
{
    static const bool done = (initToolkitQrc(), true);
    Q_UNUSED(done);
}

} // namespace toolkit
