#include "EngineError.h"

#include "Errors.h"

#include <QStringList>

#include <cstring>

namespace workbench {

static QString fixedText(const char *text)
{
    return QString::fromUtf8(text, static_cast<qsizetype>(strnlen(text, DBI_MAX_MSG)));
}

QString engineErrorMessage(const DBIErrInfo &info)
{
    QStringList lines;
    auto add = [&lines](const QString &text) {
        if (!text.isEmpty() && !lines.contains(text))
            lines << text;
    };
    add(fixedText(info.description));
    const int entries = qBound(0, int(info.entryCount), DBI_MAX_ERROR_ENTRIES);
    for (int i = 0; i < entries; ++i)
        add(fixedText(info.entries[i]));
    if (lines.isEmpty())
        return QString::asprintf("BDE error $%.4X", unsigned(info.code));
    return lines.join(QLatin1String("\r\n"));
}

DBIErrInfo errorInfo(const DbiApi &api, DBIResult code)
{
    DBIErrInfo info{};
    if (api.DbiGetErrorInfo(code, &info) != DBIERR_NONE)
        info = DBIErrInfo{};
    info.code = code;
    return info;
}

EDBEngineError engineError(const DbiApi &api, DBIResult code)
{
    return EDBEngineError(engineErrorMessage(errorInfo(api, code)), code);
}

QString lockedTable(const DBIErrInfo &info)
{
    static const QString prefix = QStringLiteral("Table: ");
    const int entries = qBound(0, int(info.entryCount), DBI_MAX_ERROR_ENTRIES);
    for (int i = 0; i < entries; ++i) {
        const QString entry = fixedText(info.entries[i]);
        if (entry.startsWith(prefix))
            return entry.mid(prefix.size());
    }
    return {};
}

void check(const DbiApi &api, DBIResult code)
{
    if (code != DBIERR_NONE)
        throw engineError(api, code);
}

} // namespace workbench
