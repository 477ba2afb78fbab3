// The application object that widgets need, made once for the whole run
// (offscreen unless told otherwise) and kept to the end of the process.
#pragma once

#include <QApplication>
#include <QEvent>

inline void startQtOnce()
{
    if (QApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Delivers, at the end of its scope, what the event loop would deliver after
// a user's action. The targets run no loop: without this, the events and
// queued signals that Qt posts (the editor's scroll bar posts some at every
// load) would pile up for the whole run.
struct DeliverPostedEvents {
    DeliverPostedEvents() = default;
    DeliverPostedEvents(const DeliverPostedEvents &) = delete;
    DeliverPostedEvents &operator=(const DeliverPostedEvents &) = delete;
    ~DeliverPostedEvents()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};
