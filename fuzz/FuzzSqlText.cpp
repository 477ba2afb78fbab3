// The statement text: the editor's text cut into lines, the query text made
// of them, and the parameter scan, each checked against the rules written
// out once more below as plainly as they read. The input is the editor's
// text as Windows-1251 bytes.
#include "FuzzCheck.h"

#include "Cp1251.h"
#include "SqlText.h"

namespace {

// A line ends at CR, LF or CR LF; a break at the very end adds no line.
QStringList cutLines(const QString &text)
{
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n') {
            line += c;
            continue;
        }
        lines << line;
        line.clear();
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
    }
    if (!line.isEmpty())
        lines << line;
    return lines;
}

bool isQuote(QChar c) { return c == u'\'' || c == u'"'; }

bool isDelimiter(QChar c)
{
    return QStringView(u" ,;)\r\n").contains(c);
}

QString cleaned(QString name)
{
    for (const QChar q : {QChar(u'\''), QChar(u'"')}) {
        if (name.startsWith(q))
            name.remove(0, 1);
        if (name.endsWith(q))
            name.chop(1);
    }
    return name;
}

// Copies the text, a parameter at a time, instead of editing it in place.
workbench::ParamScan scan(const QString &text)
{
    workbench::ParamScan out;
    bool quoted = false;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c != u':' || quoted) {
            if (isQuote(c))
                quoted = !quoted;
            out.text += c;
            ++i;
        } else if (i + 1 < text.size() && text.at(i + 1) == u':') {
            out.text += u':';
            i += 2;
        } else {
            QString name;
            for (++i; i < text.size() && (quoted || !isDelimiter(text.at(i))); ++i) {
                if (isQuote(text.at(i)))
                    quoted = !quoted;
                name += text.at(i);
            }
            out.names << (name.startsWith(u'\'') || name.startsWith(u'"') ? cleaned(name) : name);
            out.text += u'?';
            if (i < text.size())
                out.text += text.at(i++); // the delimiter, passed over
        }
    }
    return out;
}

std::string shown(const QString &s) { return s.toStdString(); }
std::string shown(const QStringList &l) { return l.join(QStringLiteral("|")).toStdString(); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = cp1251::decode(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));

    const QStringList lines = workbench::splitSqlLines(text);
    FUZZ_CHECK(lines == cutLines(text), shown(lines));

    const QString queryText = workbench::joinQueryText(lines);
    QString expectedQuery;
    for (const QString &line : lines)
        expectedQuery += line + QStringLiteral("\r\n");
    FUZZ_CHECK(queryText == expectedQuery, shown(queryText));

    const workbench::ParamScan actual = workbench::scanParams(queryText);
    const workbench::ParamScan expected = scan(queryText);
    FUZZ_CHECK(actual.text == expected.text, shown(actual.text) + " / expected " + shown(expected.text));
    FUZZ_CHECK(actual.names == expected.names, shown(actual.names) + " / expected " + shown(expected.names));
    return 0;
}
