#include "Session.h"

#include "EngineError.h"

#include <QCoreApplication>

namespace workbench {

Session::Session(QString moduleFolder) : m_loader(std::move(moduleFolder)) {}

Session::~Session()
{
    stop();
}

static Session *g_session = nullptr;

Session &Session::global()
{
    if (!g_session) {
        g_session = new Session;
        // Stop the engine while the application still exists, before static
        // destruction could tear down the module's own state.
        qAddPostRoutine([] {
            delete g_session;
            g_session = nullptr;
        });
    }
    return *g_session;
}

Session *Session::globalIfAny()
{
    return g_session;
}

hDBIDb Session::database(const QString &folder)
{
    if (!m_loader.isStarted()) {
        m_loader.start();
        ++m_run;
    }
    const QString key = folder.toUpper();
    const auto found = m_databases.find(key);
    if (found != m_databases.end())
        return found->second;
    const DbiApi &dbi = m_loader.api();
    hDBIDb db = nullptr;
    const DBIResult rc = dbi.DbiOpenDatabase(folder.toUtf8().constData(), &db);
    if (rc != DBIERR_NONE) {
        EDBEngineError error = engineError(dbi, rc);
        if (db)
            dbi.DbiCloseDatabase(&db);
        throw error;
    }
    dbi.DbiSetBusyCallback(db, &BusyMonitor::callback, &m_busy);
    m_databases.emplace(key, db);
    return db;
}

void Session::stop()
{
    if (!m_loader.isStarted())
        return;
    // DbiExit closes the databases and whatever a query still holds open.
    m_databases.clear();
    m_loader.stop();
    ++m_run;
}

} // namespace workbench
