#include "Tasks.h"

#include "EngineError.h"
#include "Session.h"

#include <QPointer>

#include <memory>

namespace workbench {

QString flowingText(const QString &text)
{
    QStringList paragraphs = text.split(QStringLiteral("\n\n"));
    for (QString &p : paragraphs)
        p.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return paragraphs.join(QStringLiteral("\n"));
}

void readTasks(Session &session, const QString &folder, QObject *requester, TasksAnswer answer)
{
    session.database(folder, requester, [&session, requester = QPointer<QObject>(requester),
                                         answer = std::move(answer)](hDBIDb db, std::exception_ptr error) {
        if (error || !requester) {
            answer({}, error);
            return;
        }
        auto tasks = std::make_shared<std::vector<Task>>();
        session.background(
            requester,
            [db, tasks](const DbiApi &dbi) {
                int32_t count = 0;
                check(dbi, dbi.DbiGetTasks(db, &count));
                for (int32_t i = 0; i < count; ++i) {
                    DBITask task{};
                    check(dbi, dbi.DbiGetTask(db, i, &task));
                    tasks->push_back({task.number, QString::fromUtf8(task.text), task.solved != 0, task.tries});
                }
            },
            [tasks, answer](std::exception_ptr error) { answer(error ? std::vector<Task>() : *tasks, error); });
    }, true);
}

} // namespace workbench
