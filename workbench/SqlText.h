// The SQL text of a query: the editor's text cut into lines, the query text
// sent to the engine, and the parameter scan that turns ":name" into "?".
#pragma once

#include <QString>
#include <QStringList>

namespace workbench {

// A line ends at CR, LF or CR LF; a break at the very end adds no line.
QStringList splitSqlLines(const QString &text);

// The lines, each followed by CR LF.
QString joinQueryText(const QStringList &lines);

struct ParamScan {
    QString text;             // the query text with every parameter replaced by '?'
    QStringList names;        // one entry per parameter, in text order
    QList<qsizetype> colons;  // where each parameter's ':' is in the text scanned
};

// Scans the query text for parameters outside quotes; "::" becomes ':'.
ParamScan scanParams(const QString &queryText);

// "Line L, column C" of offset in text, both 1-based: a line ends at CR, LF
// or CR LF, and a column counts characters (a surrogate pair is one).
QString textPlace(const QString &text, qsizetype offset);

} // namespace workbench
