// The toolbar glyphs and the window icon live in this library's resources
// under ":/glyphs/". A static library's resources are linked in only when
// something refers to them, so call this before loading one by name.
#pragma once

namespace toolkit {

void initGlyphResources();

} // namespace toolkit
