#include "TQuery.h"

#include "EngineError.h"
#include "Errors.h"
#include "PasswordDialog.h"
#include "Session.h"
#include "SqlText.h"

using namespace workbench;

TQuery::TQuery(QObject *parent) : QObject(parent) {}

TQuery::~TQuery()
{
    releaseHandles();
}

void TQuery::setSession(Session *session)
{
    close();
    m_session = session;
}

Session &TQuery::session() const
{
    return m_session ? *m_session : Session::global();
}

bool TQuery::engineBusy() const
{
    return session().busy().isBusy();
}

void TQuery::setDatabaseName(const QString &folder)
{
    close();
    m_databaseName = folder;
}

void TQuery::setSQLText(const QString &text)
{
    setSQL(splitSqlLines(text));
}

void TQuery::setSQL(const QStringList &lines)
{
    close();
    m_sql = lines;
    const ParamScan scan = scanParams(joinQueryText(m_sql));
    m_queryText = scan.text;
    m_params = scan.names;
}

void TQuery::setActive(bool active)
{
    if (active == this->active())
        return;
    if (engineBusy())
        throw EInvalidOperation(QStringLiteral("The database engine is busy"));
    if (!active) {
        releaseHandles();
        emit activeChanged(false);
        return;
    }
    try {
        openCursor();
    } catch (...) {
        releaseHandles();
        throw;
    }
    emit activeChanged(true);
}

void TQuery::openCursor()
{
    Session &s = session();
    const hDBIDb db = s.database(m_databaseName);
    m_run = s.run();
    const DbiApi &dbi = s.api();

    if (m_sql.isEmpty())
        throw EDatabaseError(QStringLiteral("No SQL statement available"));

    const QByteArray text = m_queryText.toUtf8();
    for (;;) {
        DBIResult rc;
        {
            BusyMonitor::Scope busy(s.busy());
            rc = dbi.DbiQPrepare(db, text.constData(), &m_stmt);
        }
        if (rc == DBIERR_NONE)
            break;
        EDBEngineError error = engineError(dbi, rc);
        QString password;
        if (rc != DBIERR_NEEDPASSWORD || !askPassword(password))
            throw error;
        check(dbi, dbi.DbiAddPassword(db, password.toUtf8().constData()));
    }

    if (!m_params.isEmpty())
        throw EDatabaseError(QStringLiteral("No value for parameter '%1'").arg(m_params.first()));

    hDBICur cursor = nullptr;
    {
        BusyMonitor::Scope busy(s.busy());
        check(dbi, dbi.DbiQExec(m_stmt, &cursor));
    }
    if (!cursor)
        throw EDatabaseError(QStringLiteral("Error creating cursor handle"));
    m_cursor = cursor;

    uint16_t count = 0;
    check(dbi, dbi.DbiGetFieldCount(m_cursor, &count));
    for (uint16_t i = 0; i < count; ++i) {
        FLDDesc desc{};
        check(dbi, dbi.DbiGetFieldDesc(m_cursor, i, &desc));
        if (auto field = TField::fromDesc(desc)) {
            m_fields.push_back(*field);
            m_fieldNumbers.push_back(i);
        }
    }
    nameFields(m_fields);
}

void TQuery::releaseHandles()
{
    // Handles of an engine run that has ended died with it.
    Session *s = m_session ? m_session : Session::globalIfAny();
    if ((m_cursor || m_stmt) && s && s->run() == m_run) {
        if (m_cursor)
            s->api().DbiCloseCursor(&m_cursor);
        if (m_stmt)
            s->api().DbiQFree(&m_stmt);
    }
    m_cursor = nullptr;
    m_stmt = nullptr;
    m_fields.clear();
    m_fieldNumbers.clear();
}

void TQuery::requireCursor() const
{
    if (!m_cursor)
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    if (engineBusy())
        throw EInvalidOperation(QStringLiteral("The database engine is busy"));
}

bool TQuery::readRecord(qint64 recNo, QStringList &cells)
{
    requireCursor();
    Session &s = session();
    const DbiApi &dbi = s.api();
    {
        BusyMonitor::Scope busy(s.busy());
        const DBIResult rc = dbi.DbiGetRecord(m_cursor, recNo);
        if (rc == DBIERR_EOF || rc == DBIERR_BOF)
            return false;
        check(dbi, rc);
    }
    QStringList row;
    row.reserve(int(m_fields.size()));
    for (size_t i = 0; i < m_fields.size(); ++i) {
        DBIValue value{};
        check(dbi, dbi.DbiGetField(m_cursor, m_fieldNumbers[i], &value));
        row << m_fields[i].displayText(value);
    }
    cells = row;
    return true;
}

qint64 TQuery::recordCount(bool *atEnd)
{
    requireCursor();
    const DbiApi &dbi = session().api();
    int64_t count = 0;
    int32_t end = 0;
    check(dbi, dbi.DbiGetRecordCount(m_cursor, &count, &end));
    if (atEnd)
        *atEnd = end != 0;
    return count;
}

qint64 TQuery::readToEnd()
{
    requireCursor();
    Session &s = session();
    {
        BusyMonitor::Scope busy(s.busy());
        check(s.api(), s.api().DbiSetToEnd(m_cursor));
    }
    return recordCount();
}
