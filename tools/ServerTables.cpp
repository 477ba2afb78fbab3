#include "ServerTables.h"

#include "ServerClass.h"
#include "ServerRows.h"

namespace datafolder {

namespace {

QString createTable(const Table &table)
{
    QStringList parts;
    QStringList key(static_cast<int>(table.columns.size()));
    for (const Column &c : table.columns) {
        QString part = ident(c.name) + QLatin1Char(' ') + serverType(c.declaredType);
        if (c.notNull)
            part += QStringLiteral(" NOT NULL");
        parts << part;
        if (c.primaryKeyPosition > 0)
            key[c.primaryKeyPosition - 1] = ident(c.name);
    }
    key.removeAll(QString());
    if (!key.isEmpty())
        parts << QStringLiteral("PRIMARY KEY (%1)").arg(key.join(QStringLiteral(", ")));
    return QStringLiteral("CREATE TABLE training.%1 (%2)").arg(ident(table.name), parts.join(QStringLiteral(", ")));
}

} // namespace

bool numbersItself(const Column &column)
{
    return serverType(column.declaredType).contains(QLatin1String("IDENTITY"));
}

// The training tables with their rows, keys and numbering, in the open
// transaction of conn.
void loadTables(PGconn *c, sqlite3 *db, const Schema &schema)
{
    for (const Table &t : schema.tables) {
        run(c, createTable(t), QStringLiteral("Creating %1").arg(t.name));
        copyRows(c, db, t);
    }
    for (const Table &t : schema.tables) {
        int n = 0;
        for (const ForeignKey &fk : t.foreignKeys) {
            QStringList from, to;
            for (const QString &col : fk.columns)
                from << ident(col);
            for (const QString &col : fk.targetColumns)
                to << ident(col);
            run(c, QStringLiteral("ALTER TABLE training.%1 ADD CONSTRAINT %2 FOREIGN KEY (%3) REFERENCES training.%4 (%5)")
                       .arg(ident(t.name), ident(QStringLiteral("%1_fk%2").arg(t.name).arg(++n)),
                            from.join(QStringLiteral(", ")), ident(fk.targetTable), to.join(QStringLiteral(", "))),
                QStringLiteral("A foreign key of %1").arg(t.name));
        }
        for (const Column &col : t.columns) {
            if (!numbersItself(col))
                continue;
            // Identity numbering goes on after the copied numbers.
            const QByteArray table = (QStringLiteral("training.") + ident(t.name)).toUtf8();
            const QByteArray column = col.name.toLower().toUtf8();
            const char *values[] = {table.constData(), column.constData()};
            const QByteArray sql = QStringLiteral("SELECT setval(pg_get_serial_sequence($1, $2), "
                                                  "coalesce((SELECT max(%1) FROM %2), 0) + 1, false)")
                                       .arg(ident(col.name), QString::fromUtf8(table)).toUtf8();
            Result r(PQexecParams(c, sql.constData(), 2, nullptr, values, nullptr, nullptr, 0));
            check(c, r.get(), QStringLiteral("Numbering %1").arg(t.name));
        }
    }
}

} // namespace datafolder
