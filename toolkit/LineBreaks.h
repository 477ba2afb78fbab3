// Script text knows one line break, CR LF; files and typed or pasted text
// may bring any of CR LF, a lone CR or a lone LF.
#pragma once

#include <QString>

namespace toolkit {

// text with every break as CR LF: CR LF stays, a lone CR or LF becomes CR LF
// (so LF CR is two breaks), a CR at the very end is a break too.
QString withCrLfBreaks(const QString &text);

} // namespace toolkit
