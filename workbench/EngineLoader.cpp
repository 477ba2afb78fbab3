#include "EngineLoader.h"

#include "Errors.h"
#include "WaitCursor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dlfcn.h>

namespace workbench {

QString engineStartMessage(unsigned code)
{
    return QString::asprintf(
        "An error occurred while attempting to initialize the Borland Database Engine (error $%.4X)",
        code);
}

EngineLoader::EngineLoader(QString moduleFolder) : m_folder(std::move(moduleFolder)) {}

EngineLoader::~EngineLoader()
{
    stop();
}

void *EngineLoader::openModule() const
{
    const QString folder = m_folder.isEmpty() ? QCoreApplication::applicationDirPath() : m_folder;
    // Only an absolute folder may give a name with a slash; anything else
    // would let the working folder in.
    if (!folder.isEmpty() && QDir::isAbsolutePath(folder)) {
        const QString path = QDir(folder).filePath(QStringLiteral(DBI_MODULE_NAME));
        if (void *h = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL))
            return h;
    }
    return dlopen(DBI_MODULE_NAME, RTLD_NOW | RTLD_LOCAL);
}

const DbiApi &EngineLoader::start()
{
    if (m_started)
        return m_api;
    // The hourglass for as long as the engine starts, on every path out.
    WaitCursor wait;
    if (!m_module) {
        void *module = openModule();
        if (!module)
            throw EDBEngineError(engineStartMessage(kEngineNotFound), kEngineNotFound);
        DbiApi api;
        bool complete = true;
#define SQLT_DBI_RESOLVE(name)                                                                     \
    api.name = reinterpret_cast<decltype(&::name)>(dlsym(module, #name));                          \
    complete = complete && api.name;
        SQLT_DBI_FUNCTIONS(SQLT_DBI_RESOLVE)
#undef SQLT_DBI_RESOLVE
        if (!complete) {
            dlclose(module);
            throw EDBEngineError(engineStartMessage(DBIERR_VERSIONMISMATCH), DBIERR_VERSIONMISMATCH);
        }
        m_module = module;
        m_api = api;
    }
    const DBIResult rc = m_api.DbiInitFn(DBIINTFVER, nullptr);
    if (rc != DBIERR_NONE)
        throw EDBEngineError(engineStartMessage(rc), rc);
    m_started = true;
    return m_api;
}

void EngineLoader::stop()
{
    if (m_started)
        m_api.DbiExit();
    m_started = false;
}

} // namespace workbench
