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

int resetStudents(const QString &conninfo, const QString &login)
{
    const Connection conn = connect(conninfo);
    const QByteArray name = login.toUtf8();
    const char *values[] = {login.isEmpty() ? nullptr : name.constData()};
    Result r(PQexecParams(conn.get(), "SELECT trainer.reset_students($1)", 1, nullptr, values, nullptr, nullptr, 0));
    check(conn.get(), r.get(), QStringLiteral("Resetting"));
    return QString::fromUtf8(PQgetvalue(r.get(), 0, 0)).toInt();
}

} // namespace datafolder
