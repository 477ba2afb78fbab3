#include "SqlText.h"

#include "LineBreaks.h"

namespace workbench {

QStringList splitSqlLines(const QString &text)
{
    QStringList lines = toolkit::withCrLfBreaks(text).split(QStringLiteral("\r\n"));
    if (lines.last().isEmpty())
        lines.removeLast(); // a break at the very end adds no line
    return lines;
}

QString joinQueryText(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + QLatin1String("\r\n");
    return text;
}

static bool isQuote(QChar c) { return c == u'\'' || c == u'"'; }

static bool isNameEnd(QChar c)
{
    return c == u' ' || c == u',' || c == u';' || c == u')' || c == u'\r' || c == u'\n';
}

static void stripOnce(QString &name, QChar q)
{
    if (name.startsWith(q))
        name.remove(0, 1);
    if (name.endsWith(q))
        name.chop(1);
}

ParamScan scanParams(const QString &queryText)
{
    ParamScan scan;
    QString &t = scan.text;
    t = queryText;
    bool quoted = false;
    qsizetype shift = 0; // how much shorter the text is than the text scanned, up to i
    qsizetype i = 0;
    while (i < t.size()) {
        const QChar c = t.at(i);
        if (isQuote(c)) {
            quoted = !quoted;
            ++i;
            continue;
        }
        if (c != u':' || quoted) {
            ++i;
            continue;
        }
        if (i + 1 < t.size() && t.at(i + 1) == u':') {
            t.remove(i, 1);
            ++shift;
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < t.size()) {
            const QChar d = t.at(end);
            if (isQuote(d))
                quoted = !quoted;
            else if (!quoted && isNameEnd(d))
                break;
            ++end;
        }
        QString name = t.mid(i + 1, end - i - 1);
        if (!name.isEmpty() && isQuote(name.at(0))) {
            stripOnce(name, u'\'');
            stripOnce(name, u'"');
        }
        scan.names << name;
        scan.colons << i + shift;
        t.replace(i, end - i, QStringLiteral("?"));
        shift += end - i - 1;
        i += 2; // past the '?' and the delimiter that ended the name
    }
    return scan;
}

QString textPlace(const QString &text, qsizetype offset)
{
    qsizetype line = 1, column = 1;
    for (qsizetype i = 0; i < offset && i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < offset && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            ++line;
            column = 1;
        } else if (!c.isLowSurrogate()) {
            ++column;
        }
    }
    return QStringLiteral("Line %1, column %2").arg(line).arg(column);
}

} // namespace workbench
