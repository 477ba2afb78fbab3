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
    int i = 0;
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
            ++i;
            continue;
        }
        int end = i + 1;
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
        t.replace(i, end - i, QStringLiteral("?"));
        i += 2; // past the '?' and the delimiter that ended the name
    }
    return scan;
}

} // namespace workbench
