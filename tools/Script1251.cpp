#include "Script1251.h"

#include "Database.h"

#include <QRegularExpression>

#include <cerrno>
#include <memory>

#include <iconv.h>

namespace datafolder {

namespace {

struct IconvCloser {
    void operator()(void *cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

} // namespace

QByteArray toWindows1251(const QString &text)
{
    QString crlf = text;
    crlf.replace(QRegularExpression(QStringLiteral("\r\n|\r|\n")), QStringLiteral("\r\n"));

    const iconv_t raw = iconv_open("WINDOWS-1251", "UTF-8");
    if (raw == reinterpret_cast<iconv_t>(-1))
        throw Error(QStringLiteral("iconv cannot convert to Windows-1251"));
    const std::unique_ptr<void, IconvCloser> cd(raw);

    QByteArray input = crlf.toUtf8();
    QByteArray output(input.size(), '\0'); // 1251 never takes more bytes than UTF-8
    char *in = input.data();
    char *out = output.data();
    size_t inLeft = size_t(input.size());
    size_t outLeft = size_t(output.size());
    if (iconv(raw, &in, &inLeft, &out, &outLeft) == size_t(-1)) {
        const qsizetype done = in - input.data();
        const QString rest = QString::fromUtf8(input.constData() + done, input.size() - done);
        throw Error(QStringLiteral("The script holds a character that Windows-1251 lacks: U+%1 before \"%2\"")
                        .arg(uint(rest.isEmpty() ? 0 : rest.at(0).unicode()), 4, 16, QLatin1Char('0'))
                        .arg(rest.left(20)));
    }
    output.truncate(out - output.data());
    return output;
}

QString defaultScript(const Schema &schema)
{
    const auto readable = [&](const QString &name) {
        const Table *table = schema.table(name);
        return table && !table->locked;
    };
    for (const Table &table : schema.tables) {
        if (table.locked)
            continue;
        for (const ForeignKey &key : table.foreignKeys) {
            if (!readable(key.targetTable) || key.targetColumns.value(0).isEmpty())
                continue;
            const QString from = quoteIdentifier(table.name);
            const QString to = quoteIdentifier(schema.table(key.targetTable)->name);
            QStringList conditions;
            for (int i = 0; i < key.columns.size(); ++i)
                conditions << QStringLiteral("%1.%2 = %3.%4")
                                  .arg(from, quoteIdentifier(key.columns[i]), to, quoteIdentifier(key.targetColumns.value(i)));
            return QStringLiteral("-- Пример запроса с соединением двух таблиц\n"
                                  "-- (измените его и нажмите «ВЫПОЛНИТЬ»)\n"
                                  "SELECT *\nFROM %1\nJOIN %2 ON %3\n")
                .arg(from, to, conditions.join(QStringLiteral(" AND ")));
        }
    }
    for (const Table &table : schema.tables)
        if (!table.locked)
            return QStringLiteral("-- Пример запроса (измените его и нажмите «ВЫПОЛНИТЬ»)\nSELECT *\nFROM %1\n")
                .arg(quoteIdentifier(table.name));
    return QStringLiteral("-- В базе нет открытых таблиц\nSELECT 1\n");
}

} // namespace datafolder
