#include "Session.h"

#include "EngineError.h"
#include "EngineThread.h"
#include "ErrorHandling.h"
#include "Errors.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace workbench {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

Session::Session(QString moduleFolder) : m_loader(std::make_shared<EngineLoader>(std::move(moduleFolder)))
{
    m_grace.setSingleShot(true);
    m_grace.setInterval(kGraceMs);
    connect(&m_grace, &QTimer::timeout, this, &Session::abandon);
    connect(&m_busy, &BusyMonitor::stopAsked, this, &Session::askStop);
}

Session::~Session()
{
    end(std::chrono::hours(24));
}

static Session *g_session = nullptr;

Session &Session::global()
{
    if (!g_session) {
        g_session = new Session;
        // Stop the engine while the application still exists, before static
        // destruction could tear down the module's own state.
        qAddPostRoutine([] {
            delete g_session;
            g_session = nullptr;
        });
    }
    return *g_session;
}

Session *Session::globalIfAny()
{
    return g_session;
}

bool Session::endGlobal(milliseconds grace)
{
    return !g_session || g_session->end(grace);
}

EngineThread &Session::thread()
{
    if (!m_thread)
        m_thread = std::make_unique<EngineThread>();
    return *m_thread;
}

void Session::request(QObject *requester, Work work, Answer answer)
{
    send(requester, std::move(work), std::move(answer), false);
}

void Session::background(QObject *requester, Work work, Answer answer)
{
    send(requester, std::move(work), std::move(answer), true);
}

void Session::send(QObject *requester, Work work, Answer answer, bool quietly)
{
    EngineThread &engine = thread();
    if (quietly) {
        ++m_background;
    } else if (m_pending++ == 0) {
        engine.clearStop();
        m_busy.begin();
    }
    // The session outlives the jobs of its threads: it waits for them to end.
    engine.post([this, run = m_run, loader = m_loader, work = std::move(work),
                 requester = QPointer<QObject>(requester), answer = std::move(answer), quietly] {
        std::exception_ptr error;
        try {
            work(loader->start());
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            this,
            [this, run, error, requester, answer, quietly] {
                if (!quietly) {
                    answered(run, error, requester, answer);
                } else if (run == m_run) {
                    --m_background;
                    if (requester)
                        toolkit::guarded([&] { answer(error); });
                }
            },
            Qt::QueuedConnection);
    });
}

void Session::answered(unsigned run, std::exception_ptr error, const QPointer<QObject> &requester,
                       const Answer &answer)
{
    // An abandoned thread's answers, and answers from before the end, are dropped.
    if (run != m_run)
        return;
    if (--m_pending == 0) {
        m_grace.stop();
        m_busy.end();
    }
    if (requester)
        toolkit::guarded([&] { answer(error); });
}

void Session::post(Work work)
{
    if (!m_thread)
        return;
    m_thread->post([loader = m_loader, work = std::move(work)] {
        try {
            if (loader->isStarted())
                work(loader->start());
        } catch (...) {
        }
    });
}

void Session::database(const QString &folder, QObject *requester, DatabaseAnswer answer, bool quietly)
{
    const QString key = folder.toUpper();
    const auto found = m_databases.find(key);
    const hDBIDb known = found != m_databases.end() ? found->second : nullptr;
    if (!quietly && !m_loader->isStarted() && !m_starting)
        m_starting.emplace(); // the hourglass while the engine starts, on every way out
    // Asked again while an open of the folder is on its way (the start-up's
    // background read, then Execute), the one attempt serves both.
    std::shared_ptr<Opening> opening;
    if (known) {
        opening = std::make_shared<Opening>();
        opening->db = known;
        opening->tried = true;
    } else {
        std::shared_ptr<Opening> &slot = m_opening[key];
        if (!slot)
            slot = std::make_shared<Opening>();
        opening = slot;
    }
    auto notice = std::make_shared<QString>();
    const void *stop = thread().stopContext();
    Work open = [opening, notice, quietly, path = folder.toUtf8(), stop, passwords = m_passwords[key]](const DbiApi &dbi) {
        if (opening->tried) {
            if (opening->error)
                std::rethrow_exception(opening->error);
        } else {
            opening->tried = true;
            try {
                hDBIDb db = nullptr;
                const DBIResult rc = dbi.DbiOpenDatabase(path.constData(), &db);
                if (rc != DBIERR_NONE) {
                    EDBEngineError error = engineError(dbi, rc);
                    if (db)
                        dbi.DbiCloseDatabase(&db);
                    throw error;
                }
                // Stopped meanwhile (a connect can take long), it is not kept: the
                // session may have given up on this thread already.
                if (EngineThread::busyCallback(const_cast<void *>(stop))) {
                    dbi.DbiCloseDatabase(&db);
                    throw engineError(dbi, DBIERR_INTERRUPTED);
                }
                dbi.DbiSetBusyCallback(db, &EngineThread::busyCallback, const_cast<void *>(stop));
                for (const QByteArray &password : passwords)
                    dbi.DbiAddPassword(db, password.constData());
                opening->db = db;
            } catch (...) {
                opening->error = std::current_exception();
                throw;
            }
        }
        // What the user has yet to be told comes at an Execute, whichever
        // open (the quiet one at start, another program's) renewed the copy.
        if (!quietly) {
            DBIErrInfo info{};
            if (dbi.DbiGetOpenNotice(opening->db, &info) == DBIERR_NONE && info.code != DBIERR_NONE)
                *notice = engineErrorMessage(info);
        }
    };
    // The session keeps what was opened, whether or not the requester is still there.
    send(this, std::move(open),
            [this, key, opening, notice, known, requester = QPointer<QObject>(requester), quietly,
             answer = std::move(answer)](std::exception_ptr error) {
                if (!quietly)
                    m_starting.reset();
                // Told once, in a box of its own before the statement runs, so
                // that the statement's own outcome (its rows, or its error: a
                // table of the student's that the new copy lacks) comes after
                // it and is never hidden.
                if (!notice->isEmpty())
                    toolkit::showException(EDatabaseError(*notice));
                hDBIDb db = opening->db;
                if (!known) {
                    if (const auto it = m_opening.find(key); it != m_opening.end() && it->second == opening)
                        m_opening.erase(it);
                    if (!error) {
                        const auto [it, fresh] = m_databases.emplace(key, db);
                        if (!fresh && it->second != db) {
                            // Another request opened it meanwhile.
                            post([db](const DbiApi &dbi) mutable { dbi.DbiCloseDatabase(&db); });
                            db = it->second;
                        }
                    }
                }
                if (requester)
                    answer(error ? nullptr : db, error);
            },
            quietly);
}

void Session::keepPassword(const QString &folder, const QByteArray &password)
{
    std::vector<QByteArray> &kept = m_passwords[folder.toUpper()];
    if (std::find(kept.begin(), kept.end(), password) == kept.end())
        kept.push_back(password);
}

void Session::askStop()
{
    if (!m_pending || !m_thread)
        return;
    m_thread->askStop();
    if (!m_grace.isActive())
        m_grace.start();
}

void Session::abandon()
{
    if (!m_pending)
        return;
    // The thread finishes its call, closes the databases (and with them
    // their statements and cursors) and ends. Its stop flag stays set.
    std::vector<hDBIDb> databases;
    for (const auto &entry : m_databases)
        databases.push_back(entry.second);
    m_thread->post([loader = m_loader, databases]() mutable {
        if (!loader->isStarted())
            return;
        const DbiApi &dbi = loader->start();
        for (hDBIDb &db : databases)
            dbi.DbiCloseDatabase(&db);
    });
    m_thread->finish();
    m_abandoned.erase(std::remove_if(m_abandoned.begin(), m_abandoned.end(),
                                     [](const auto &t) { return t->hasEnded(); }),
                      m_abandoned.end());
    m_abandoned.push_back(std::move(m_thread));
    m_databases.clear();
    m_opening.clear();
    ++m_run;
    m_pending = 0;
    m_background = 0;
    m_starting.reset();
    m_busy.end();
    emit abandoned();
    toolkit::guarded([] {
        throw EDBEngineError(QStringLiteral("The statement was stopped and its connection is being closed"),
                             DBIERR_INTERRUPTED);
    });
}

int Session::abandonedRunning() const
{
    return int(std::count_if(m_abandoned.begin(), m_abandoned.end(), [](const auto &t) { return !t->hasEnded(); }));
}

bool Session::end(milliseconds grace)
{
    const auto deadline = steady_clock::now() + grace;
    const auto left = [deadline] {
        return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()));
    };
    m_grace.stop();
    m_pending = 0;
    m_background = 0;
    m_starting.reset();
    m_busy.end();
    m_databases.clear();
    m_opening.clear();
    ++m_run;
    if (m_thread)
        m_thread->askStop();
    for (const auto &t : m_abandoned)
        if (!t->waitEnded(left()))
            return false;
    m_abandoned.clear();
    if (m_thread || m_loader->isStarted()) {
        thread();
        // DbiExit closes the databases and whatever a query still holds open.
        m_thread->post([loader = m_loader] { loader->stop(); });
        m_thread->finish();
        if (!m_thread->waitEnded(left()))
            return false;
        m_thread.reset();
    }
    return true;
}

} // namespace workbench
