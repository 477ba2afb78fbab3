#include "BusyMonitor.h"

#include <QApplication>
#include <QKeyEvent>

namespace workbench {

BusyMonitor::BusyMonitor()
{
    m_patience.setSingleShot(true);
    m_patience.setInterval(kPatienceMs);
    connect(&m_patience, &QTimer::timeout, this, &BusyMonitor::showWaiting);
}

BusyMonitor::~BusyMonitor()
{
    end();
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

void BusyMonitor::begin()
{
    if (m_busy || !QCoreApplication::instance())
        return;
    m_busy = true;
    QCoreApplication::instance()->installEventFilter(this);
    m_patience.start();
}

void BusyMonitor::end()
{
    if (!m_busy)
        return;
    m_busy = false;
    m_patience.stop();
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    m_waiting.reset();
}

void BusyMonitor::showWaiting()
{
    if (m_busy && !m_waiting)
        m_waiting.emplace();
}

bool BusyMonitor::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
            emit stopAsked();
        return true;
    // Releases end what a press began before the request (a scroll bar's
    // arrow would otherwise repeat on and on); closing a window is always
    // allowed, and ends the statement with the program.
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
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
        return true;
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace workbench
