// The tasks of a course in a data folder's database: read from the teacher's
// file, each reference statement run against the new database, kept in the
// table trainer_tasks, which no statement of a student can read.
#pragma once

#include "TasksFile.h"

#include <QString>

#include <vector>

struct sqlite3;

namespace datafolder {

// The tasks of a UTF-8 tasks file. Throws Error naming the file and line.
std::vector<tasks::Task> readTasksFile(const QString &path);

// The tasks a database already holds in trainer_tasks; none without the table.
std::vector<tasks::Task> storedTasks(sqlite3 *db);

// Runs every reference statement. Throws Error naming the task and the line
// (of `source`, the tasks file; none for stored tasks) when one fails,
// returns no rows or more than can be compared, would change the database,
// has a parameter or reads the password table or the tasks. The locked
// tables are read without their passwords, as all the generator's reads.
void checkTasks(sqlite3 *db, const std::vector<tasks::Task> &tasks, const QString &source);

// Puts exactly these tasks into trainer_tasks(number, text, reference, ordered).
void storeTasks(sqlite3 *db, const std::vector<tasks::Task> &tasks);

} // namespace datafolder
