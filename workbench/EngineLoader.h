// Loads the engine module at run time and starts it. The module is looked
// for beside the executable, then by its bare name through the system's
// library search; never in the current working folder.
#pragma once

#include "dbi.h"

#include <QString>

#include <mutex>

namespace workbench {

// Every entry of the engine's C interface, resolved from the loaded module.
struct DbiApi {
#define SQLT_DBI_FUNCTIONS(X)                                                                      \
    X(DbiInitFn) X(DbiExit) X(DbiOpenDatabase) X(DbiCloseDatabase) X(DbiSetBusyCallback)           \
    X(DbiAddPassword) X(DbiQPrepare) X(DbiQExec) X(DbiQFree) X(DbiGetFieldCount)                   \
    X(DbiGetFieldDesc) X(DbiGetRecord) X(DbiSetToEnd) X(DbiGetRecordCount) X(DbiGetField)          \
    X(DbiCloseCursor) X(DbiGetErrorInfo) X(DbiGetTasks) X(DbiGetTask) X(DbiCheckAnswer) X(DbiGetOpenNotice) \
    X(DbiGetStmtEffect)
#define SQLT_DBI_MEMBER(name) decltype(&::name) name = nullptr;
    SQLT_DBI_FUNCTIONS(SQLT_DBI_MEMBER)
#undef SQLT_DBI_MEMBER
};

// Code of the start error when the module is not found.
constexpr unsigned kEngineNotFound = 0x2108;

// Called only on engine threads: the GUI thread never calls into the module.
class EngineLoader {
public:
    // moduleFolder: the absolute folder looked in first; empty means the
    // executable's folder. A relative folder is never used.
    explicit EngineLoader(QString moduleFolder = QString());
    ~EngineLoader();
    EngineLoader(const EngineLoader &) = delete;
    EngineLoader &operator=(const EngineLoader &) = delete;

    // Loads and starts the engine if it is not running yet. Throws
    // EDBEngineError with the start message; a later call tries again. The
    // entries stay valid until stop(), whichever thread asked.
    const DbiApi &start();

    bool isStarted() const;

    // Stops the engine (DbiExit), once no other thread uses it. The module
    // stays mapped: code it handed out may still be referenced during
    // shutdown.
    void stop();

private:
    void *openModule() const;

    mutable std::mutex m_mutex; // a thread left behind may still ask start()
    QString m_folder;
    void *m_module = nullptr;
    DbiApi m_api;
    bool m_started = false;
};

// The start error's message for code.
QString engineStartMessage(unsigned code);

} // namespace workbench
