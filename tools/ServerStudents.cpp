#include "ServerClass.h"

#include "ServerConnection.h"

namespace datafolder {

QByteArray studentServerConf(const QString &conninfo)
{
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(conninfo.toUtf8().constData(), &error);
    if (!options) {
        const QString message = QString::fromUtf8(error ? error : "out of memory").trimmed();
        PQfreemem(error);
        throw Error(QStringLiteral("Connection string: %1").arg(message));
    }
    QByteArray out;
    for (PQconninfoOption *o = options; o->keyword; ++o) {
        const QByteArray key = o->keyword;
        if (!o->val || !*o->val || key == "user" || key == "password" || key == "passfile")
            continue;
        QByteArray value = o->val;
        value.replace("\\", "\\\\").replace("'", "\\'");
        out += (out.isEmpty() ? "" : " ") + key + "='" + value + "'";
    }
    PQconninfoFree(options);
    return "# The class's server; each student's password is in their own ~/.pgpass.\n" + out + "\n";
}

int resetStudents(const QString &conninfo, const QString &login, QStringList *report)
{
    const Connection conn = connect(conninfo);
    const QByteArray name = login.toUtf8();
    const char *values[] = {login.isEmpty() ? nullptr : name.constData()};
    // One student at a time, each committed: the procedure ends its own transactions.
    Result r(PQexecParams(conn.get(), "CALL trainer.reset_students($1)", 1, nullptr, values, nullptr, nullptr, 0));
    check(conn.get(), r.get(), QStringLiteral("Resetting"));
    if (report)
        *report += textAt(r.get(), 0, 1).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return textAt(r.get(), 0, 0).toInt();
}

} // namespace datafolder
