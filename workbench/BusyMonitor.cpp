#include "BusyMonitor.h"

#include <QApplication>
#include <QKeyEvent>

namespace workbench {

BusyMonitor::Scope::Scope(BusyMonitor &monitor) : m_monitor(monitor)
{
    if (m_monitor.m_depth++ == 0) {
        m_monitor.m_clock.start();
        m_monitor.m_interrupt = false;
    }
}

BusyMonitor::Scope::~Scope()
{
    if (--m_monitor.m_depth == 0)
        m_monitor.leave();
}

BusyMonitor::DisabledWindows::DisabledWindows()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isEnabled()) {
            m_windows.append(Disabled{window, window->focusWidget()});
            window->setEnabled(false);
        }
    }
}

BusyMonitor::DisabledWindows::~DisabledWindows()
{
    for (const Disabled &d : m_windows) {
        if (!d.window)
            continue;
        d.window->setEnabled(true);
        // Disabling took the focus away.
        if (d.focus && d.focus->window() == d.window)
            d.focus->setFocus(Qt::OtherFocusReason);
    }
}

int BusyMonitor::callback(void *context)
{
    return static_cast<BusyMonitor *>(context)->onBusy();
}

int BusyMonitor::onBusy()
{
    if (m_depth == 0 || m_interrupt)
        return m_interrupt ? 1 : 0;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || m_clock.elapsed() < kPatienceMs)
        return 0;
    if (!m_waiting) {
        app->installEventFilter(this);
        m_waiting.emplace();
    }
    QCoreApplication::processEvents();
    return m_interrupt ? 1 : 0;
}

void BusyMonitor::leave()
{
    if (!m_waiting)
        return;
    QCoreApplication::instance()->removeEventFilter(this);
    m_waiting.reset();
}

bool BusyMonitor::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
            m_interrupt = true;
        return true;
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::InputMethod:
    case QEvent::Close:
        return true;
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace workbench
