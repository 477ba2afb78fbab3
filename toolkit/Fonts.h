// Font names of the stored form that the system lacks are mapped to metric
// twins, so captions keep their stored widths.
#pragma once

namespace toolkit {

// "MS Sans Serif" → "Liberation Sans" (fontconfig would pick the wider DejaVu Sans).
void registerFontSubstitutes();

} // namespace toolkit
