#include "EngineLoader.h"

#include "Errors.h"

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

// The executable's folder is read here, on the GUI thread, not where the
// module is loaded.
EngineLoader::EngineLoader(QString moduleFolder)
    : m_folder(moduleFolder.isEmpty() && QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                                       : std::move(moduleFolder))
{
}

EngineLoader::~EngineLoader()
{
    stop();
}

void *EngineLoader::openModule() const
{
    const QString &folder = m_folder;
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
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started)
        return m_api;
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

bool EngineLoader::isStarted() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_started;
}

void EngineLoader::stop()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started)
        m_api.DbiExit();
    m_started = false;
}

} // namespace workbench
