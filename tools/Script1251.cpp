#include "Script1251.h"

#include "Database.h"
#include "LineBreaks.h"
#include "ScriptEncoding.h"

namespace datafolder {

QByteArray toScriptFile(const QString &text, const QString &source)
{
    int line = 1, column = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\n' || (c == u'\r' && (i + 1 == text.size() || text.at(i + 1) != u'\n'))) {
            ++line;
            column = 1;
            continue;
        }
        if (c.unicode() == 0)
            throw Error(QStringLiteral("Script %1, line %2, column %3: the character U+0000 would end the script there")
                            .arg(source).arg(line).arg(column));
        if (!c.isLowSurrogate())
            ++column;
    }
    const QString script = toolkit::withCrLfBreaks(text);
    return toolkit::encodeScript(script, toolkit::encodingOfNewText(script));
}

QString defaultScript(const Schema &schema, const std::function<QString(const QString &)> &quote)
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
            const QString from = quote(table.name);
            const QString to = quote(schema.table(key.targetTable)->name);
            QStringList conditions;
            for (int i = 0; i < key.columns.size(); ++i)
                conditions << QStringLiteral("%1.%2 = %3.%4")
                                  .arg(from, quote(key.columns[i]), to, quote(key.targetColumns.value(i)));
            return QStringLiteral("-- Пример запроса с соединением двух таблиц\n"
                                  "-- (измените его и нажмите «ВЫПОЛНИТЬ»)\n"
                                  "SELECT *\nFROM %1\nJOIN %2 ON %3\n")
                .arg(from, to, conditions.join(QStringLiteral(" AND ")));
        }
    }
    for (const Table &table : schema.tables)
        if (!table.locked)
            return QStringLiteral("-- Пример запроса (измените его и нажмите «ВЫПОЛНИТЬ»)\nSELECT *\nFROM %1\n")
                .arg(quote(table.name));
    return QStringLiteral("-- В базе нет открытых таблиц\nSELECT 1\n");
}

} // namespace datafolder
