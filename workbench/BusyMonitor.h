// Lets the user stop a runaway statement. While the engine works inside a
// BusyMonitor::Scope, its busy callback keeps the window painting once the
// work has taken longer than a moment, refuses all user input meanwhile
// (events are swallowed and the windows disabled, so that an accessibility
// action, which is no event, is refused too), and asks the engine to stop
// when Esc is pressed.
#pragma once

#include "WaitCursor.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace workbench {

class BusyMonitor : public QObject {
    Q_OBJECT
public:
    // How long the engine may work before the window is kept alive.
    static constexpr int kPatienceMs = 300;

    // The callback to register with DbiSetBusyCallback, context = the monitor.
    static int callback(void *context);

    bool isBusy() const { return m_depth > 0; }

    class Scope {
    public:
        explicit Scope(BusyMonitor &monitor);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        BusyMonitor &m_monitor;
    };

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int onBusy();
    void leave();

    // Windows disabled while the user waits, each with its focused control.
    class DisabledWindows {
    public:
        DisabledWindows();
        ~DisabledWindows();
        DisabledWindows(const DisabledWindows &) = delete;
        DisabledWindows &operator=(const DisabledWindows &) = delete;

    private:
        struct Disabled {
            QPointer<QWidget> window;
            QPointer<QWidget> focus;
        };
        QList<Disabled> m_windows;
    };

    struct Waiting {
        WaitCursor cursor;
        DisabledWindows windows;
    };

    int m_depth = 0;
    QElapsedTimer m_clock;
    std::optional<Waiting> m_waiting; // up, with the input filter, while the user waits
    bool m_interrupt = false;
};

} // namespace workbench
