// Finding and starting the engine module.
#include "QtPrinters.h"
#include "EngineLoader.h"
#include "Errors.h"
#include "TrainingFolder.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace workbench;

namespace {

const QString kNotFound = QStringLiteral(
    "An error occurred while attempting to initialize the Borland Database Engine (error $2108)");

// Runs start() and returns the error it raised, or an empty message.
EDBEngineError startError(EngineLoader &loader)
{
    try {
        loader.start();
    } catch (const EDBEngineError &e) {
        return e;
    }
    return EDBEngineError(QString(), 0);
}

void missingModuleFailsEveryTime()
{
    QTemporaryDir empty;
    EngineLoader loader(empty.path());
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const EDBEngineError error = startError(loader);
        EXPECT_EQ(error.message(), kNotFound);
        EXPECT_EQ(error.code(), 0x2108u);
        EXPECT_FALSE(loader.isStarted());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

TEST(EngineStart, MissingModuleFailsWith2108EveryTimeAndRestoresThePointer)
{
    EXPECT_IN_FRESH_PROCESS(missingModuleFailsEveryTime());
}

void plantedModuleIsNotLoaded()
{
    QTemporaryDir planted;
    QTemporaryDir empty;
    ASSERT_TRUE(QFile::copy(QStringLiteral(SQLT_BIN_DIR "/" DBI_MODULE_NAME),
                            QDir(planted.path()).filePath(QStringLiteral(DBI_MODULE_NAME))));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(planted.path()));
    EngineLoader besideEmpty(empty.path());
    EngineLoader relative(QStringLiteral("."));
    const EDBEngineError fromEmpty = startError(besideEmpty);
    const EDBEngineError fromRelative = startError(relative);
    QDir::setCurrent(previous);
    EXPECT_EQ(fromEmpty.message(), kNotFound);
    EXPECT_EQ(fromRelative.message(), kNotFound);
}

TEST(EngineStart, ModulePlantedInTheWorkingFolderIsNeverLoaded)
{
    EXPECT_IN_FRESH_PROCESS(plantedModuleIsNotLoaded());
}

TEST(EngineStart, StartMessageWritesTheCodeInUpperCaseHex)
{
    EXPECT_EQ(engineStartMessage(0x2e0a),
              QString("An error occurred while attempting to initialize the Borland Database Engine (error $2E0A)"));
    EXPECT_TRUE(engineStartMessage(0x12345).endsWith(QLatin1String("(error $12345)")));
}

} // namespace
