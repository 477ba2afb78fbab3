// The tasks of a data folder's database, as the engine gives them with the
// user's state of each.
#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <vector>

namespace workbench {

class Session;

struct Task {
    int number = 0;
    QString text;
    bool solved = false;
    int tries = 0;
};

// A task's text as the window shows it, wrapped to its width: the file's
// line breaks inside a paragraph become spaces, blank lines stay.
QString flowingText(const QString &text);

using TasksAnswer = std::function<void(const std::vector<Task> &tasks, std::exception_ptr error)>;

// Reads the tasks of folder's database in session as background work
// (starting the engine and opening the database when needed); none for a
// database without tasks. answer comes on this thread while requester lives.
void readTasks(Session &session, const QString &folder, QObject *requester, TasksAnswer answer);

} // namespace workbench
