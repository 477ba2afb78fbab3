// A user's record of the tasks of one data folder: which are solved and how
// many answers were checked. Kept in progress.sqlite in the user's own folder
// for the data folder (beside the working copy, which may be renewed), so it
// outlives the run, and shared safely by two programs running at once.
#pragma once

#include "Handles.h"

#include <cstdint>
#include <string>

namespace engine {

class Progress {
public:
    struct State {
        bool solved = false;
        int32_t tries = 0;
    };

    // The record for the data folder whose database is folderDatabase;
    // opened at its first use.
    explicit Progress(std::string folderDatabase) : m_folderDatabase(std::move(folderDatabase)) {}

    // The state of a task; a task's record holds only while its reference
    // is the same, so a course rebuilt with other answers starts afresh.
    DBIResult state(int32_t number, const std::string &reference, State &out);
    // Counts an answer (and, when right, solves the task); out is the state after it.
    DBIResult record(int32_t number, const std::string &reference, bool right, State &out);

private:
    DBIResult open();

    std::string m_folderDatabase;
    SqlitePtr m_db;
    StatementPtr m_read;
    StatementPtr m_write;
};

} // namespace engine
