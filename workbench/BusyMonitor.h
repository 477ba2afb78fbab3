// Lets the user stop a runaway statement. While the engine works inside a
// BusyMonitor::Scope, its busy callback keeps the window painting once the
// work has taken longer than a moment, swallows all user input meanwhile,
// and asks the engine to stop when Esc is pressed.
#pragma once

#include "WaitCursor.h"

#include <QElapsedTimer>
#include <QObject>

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

    int m_depth = 0;
    QElapsedTimer m_clock;
    std::optional<WaitCursor> m_waiting; // up, with the input filter, while the user waits
    bool m_interrupt = false;
};

} // namespace workbench
