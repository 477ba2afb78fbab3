// The running engine and the folder databases opened in it. Every call into
// the engine runs on the session's engine thread: the window asks with
// request(), and the answer comes back on the window's thread once the
// engine is done. A folder database, once open, stays connected until the
// session ends.
//
// Esc asks the running request to stop. One that has not answered within
// kGraceMs after that (a single long call inside SQLite, where the engine
// is never asked whether to stop) is abandoned: its thread finishes the
// call on its own, closes its databases and ends, and its answer is never
// delivered. The session forgets that thread's databases; the next request
// starts a fresh thread, which opens them afresh.
#pragma once

#include "BusyMonitor.h"
#include "EngineLoader.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace workbench {

class EngineThread;

class Session : public QObject {
    Q_OBJECT
public:
    // How long a request may take to stop after Esc before it is abandoned.
    static constexpr int kGraceMs = 1000;

    // moduleFolder: where the engine module is looked for first (see
    // EngineLoader); empty means beside the executable.
    explicit Session(QString moduleFolder = QString());
    // Ends the engine, waiting for what still runs in it.
    ~Session() override;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // The program's session; the engine is stopped when the application ends.
    static Session &global();
    // The program's session if it has been made and not yet ended.
    static Session *globalIfAny();
    // Ends the program's session, if any (see end()).
    static bool endGlobal(std::chrono::milliseconds grace);

    // Work for the engine thread, given the started engine. What it throws
    // is the error its answer gets.
    using Work = std::function<void(const DbiApi &dbi)>;
    // Called on the window's thread inside the application's error
    // handling: an error it throws (or rethrows) is shown in the error box.
    using Answer = std::function<void(std::exception_ptr error)>;

    // Runs work on the engine thread, starting the engine first if needed,
    // then answer on this thread, unless requester has gone by then or the
    // request was abandoned.
    void request(QObject *requester, Work work, Answer answer);
    // Runs work on the engine thread like request(), as the program's own
    // background work: the user's input is not refused meanwhile, no
    // hourglass shows, Esc does not stop it and isBusy() stays as it is.
    void background(QObject *requester, Work work, Answer answer);
    // Whether background work has not answered yet.
    bool hasBackgroundWork() const { return m_background > 0; }

    // Runs work on the engine thread with no answer (releasing handles);
    // what it throws is dropped.
    void post(Work work);

    using DatabaseAnswer = std::function<void(hDBIDb db, std::exception_ptr error)>;
    // The database of folder: the engine started if needed (with the
    // hourglass up meanwhile) and the database opened the first time. A
    // failed open is not kept.
    // Background work (see background()) when quietly: no hourglass.
    void database(const QString &folder, QObject *requester, DatabaseAnswer answer, bool quietly = false);

    // A password that opened a locked table of folder's database: a fresh
    // connection to it (after an abandoned request) is given it again, so
    // the table stays open for the run.
    void keepPassword(const QString &folder, const QByteArray &password);

    // Whether a request is running.
    bool isBusy() const { return m_pending > 0; }
    BusyMonitor &busy() { return m_busy; }

    // Asks the running request to stop (Esc), and abandons it when it has
    // not answered within kGraceMs.
    void askStop();

    // Counts the engine threads: a handle from an earlier one is dead.
    unsigned run() const { return m_run; }
    // Threads left behind that have not ended yet.
    int abandonedRunning() const;

    // Asks whatever runs to stop, waits up to grace for it (and for the
    // threads left behind) to end, then stops the engine on its thread.
    // False when something is still stuck inside the engine: the engine is
    // then not stopped, and the process must not run its teardown.
    bool end(std::chrono::milliseconds grace);

signals:
    // A request was abandoned: every handle given out before is dead.
    void abandoned();

private:
    void answered(unsigned run, std::exception_ptr error, const QPointer<QObject> &requester,
                  const Answer &answer);
    void send(QObject *requester, Work work, Answer answer, bool quietly);
    void abandon();
    EngineThread &thread();

    std::shared_ptr<EngineLoader> m_loader;
    BusyMonitor m_busy;
    std::unique_ptr<EngineThread> m_thread;
    std::vector<std::unique_ptr<EngineThread>> m_abandoned;
    std::map<QString, hDBIDb> m_databases; // key: the folder in upper case
    // An open of a folder's database on its way: its attempt, made on the
    // engine thread, and its outcome.
    struct Opening {
        hDBIDb db = nullptr;
        std::exception_ptr error;
        bool tried = false;
    };
    std::map<QString, std::shared_ptr<Opening>> m_opening; // by the same key
    std::map<QString, std::vector<QByteArray>> m_passwords; // by the same key
    QTimer m_grace;
    int m_pending = 0;
    int m_background = 0; // background work of this run not answered yet
    std::optional<WaitCursor> m_starting; // up while the engine starts
    unsigned m_run = 0;
};

} // namespace workbench
