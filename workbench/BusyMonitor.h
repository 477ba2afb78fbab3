// The window's side of a request to the engine. While one runs, the user's
// input is refused (Esc asks the engine to stop; closing a window still
// closes it), and once it has taken longer than a moment the hourglass is up
// and the windows are disabled, so that an accessibility action, which is no
// event, is refused too. The window repaints throughout: the engine works on
// its own thread.
#pragma once

#include "WaitCursor.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace workbench {

class BusyMonitor : public QObject {
    Q_OBJECT
public:
    // How long a request may run before the user is shown the wait.
    static constexpr int kPatienceMs = 300;

    BusyMonitor();
    ~BusyMonitor() override;

    // A request went out / the last one answered.
    void begin();
    void end();
    bool isBusy() const { return m_busy; }

signals:
    // Esc was pressed while busy.
    void stopAsked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showWaiting();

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

    bool m_busy = false;
    QTimer m_patience;
    std::optional<Waiting> m_waiting;
};

} // namespace workbench
