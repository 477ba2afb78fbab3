// The tasks of a course on a class's server: kept on the teacher's side
// (trainer.tasks), each reference checked on the server's training tables;
// the class's progress, as the server records each student's answers.
#pragma once

#include <QDateTime>
#include <QString>

#include <vector>

typedef struct pg_conn PGconn;
namespace tasks {
struct Task;
}

namespace datafolder {

// In the load's open transaction, after the training tables: the tasks
// read from the file tasksPath, or when it is empty the server's own, are
// run on the training tables and kept. Throws Error naming the task and line
// (of the file; none for the server's own) when a reference fails, returns
// no rows or more than can be compared, or would change the database.
void loadServerTasks(PGconn *c, const std::vector<tasks::Task> &fromFile, const QString &tasksPath);

struct ProgressEntry {
    QString login;
    int task = 0;
    bool solved = false;
    int tries = 0;
    QDateTime solvedAt; // the first right answer; null when none
    QDateTime lastTry;  // null when none
};

// Every student of the class against every task.
std::vector<ProgressEntry> classProgress(const QString &conninfo);
// The table a teacher reads: a line for each student, a column for each task.
QString progressTable(const std::vector<ProgressEntry> &progress);
// The same as CSV (UTF-8, a line for each student and task).
QByteArray progressCsv(const std::vector<ProgressEntry> &progress);

} // namespace datafolder
