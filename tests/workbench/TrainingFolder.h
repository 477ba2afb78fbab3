// A throw-away data folder holding a small training.sqlite, and the engine
// session the tests run their queries in.
#pragma once

#include "Session.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

class TrainingFolder {
public:
    // Creates training.sqlite and runs each statement of setup in it.
    explicit TrainingFolder(const QStringList &setup = {});

    const QString &path() const { return m_path; }
    // Runs a statement directly in the database (outside the engine).
    void exec(const QString &sql) const;
    // The first column of the first row of a query run directly.
    QString scalar(const QString &sql) const;
    // Locks table with password, as the training database does.
    void lock(const QString &table, const QString &password) const;
    // Holds the database's write lock, as another program in the middle of
    // a write does, until the returned object goes.
    std::shared_ptr<void> holdWriteLock() const;

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// The session over the engine module built beside the program.
workbench::Session &engineSession();

// Runs check in a fresh copy of the test program, where no engine module
// has been loaded yet (a loaded module is found by its bare name however it
// was loaded), and expects it to pass there.
#define EXPECT_IN_FRESH_PROCESS(check)                                                             \
    do {                                                                                           \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                            \
        EXPECT_EXIT(                                                                               \
            {                                                                                      \
                check;                                                                             \
                std::fflush(stdout);                                                               \
                std::_Exit(::testing::Test::HasFailure() ? 1 : 0);                                 \
            },                                                                                     \
            ::testing::ExitedWithCode(0), "");                                                     \
    } while (false)
