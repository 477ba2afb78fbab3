// The running engine and the folder databases opened in it. A folder
// database, once open, stays connected until the session ends.
#pragma once

#include "BusyMonitor.h"
#include "EngineLoader.h"

#include <QString>

#include <map>

namespace workbench {

class Session {
public:
    // moduleFolder: where the engine module is looked for first (see
    // EngineLoader); empty means beside the executable.
    explicit Session(QString moduleFolder = QString());
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // The program's session; the engine is stopped when the application ends.
    static Session &global();
    // The program's session if it has been made and not yet ended.
    static Session *globalIfAny();

    // Starts the engine if needed and returns the database of folder,
    // opening it the first time. A failed open is not kept. Throws.
    hDBIDb database(const QString &folder);

    const DbiApi &api() const { return m_loader.api(); }
    bool isStarted() const { return m_loader.isStarted(); }
    BusyMonitor &busy() { return m_busy; }

    // Counts the engine's runs: a handle from an earlier run is dead.
    unsigned run() const { return m_run; }

    // Closes the databases and stops the engine.
    void stop();

private:
    EngineLoader m_loader;
    BusyMonitor m_busy;
    std::map<QString, hDBIDb> m_databases; // key: the folder in upper case
    unsigned m_run = 0;
};

} // namespace workbench
