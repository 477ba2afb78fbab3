/*
 * Gives registered widget classes an accessible interface with a chosen role. Registration fills a
 * shared table, and the factory looks up in it each class name Qt asks about.
 */
#include "NamedAccessible.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QWidget>

namespace toolkit {
namespace {

class NamedAccessible : public QAccessibleWidget {
public:
    NamedAccessible(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text t) const override
    {
        QString value = QAccessibleWidget::text(t);
        // Only an empty name falls back to the object name; other texts pass through.
        if (t == QAccessible::Name && value.isEmpty())
            value = widget()->objectName();
        return value;
    }
};

QHash<QString, QAccessible::Role> &rolesByClass()
{
    static QHash<QString, QAccessible::Role> roles;
    return roles;
}

QAccessibleInterface *namedAccessibleFactory(const QString &className, QObject *object)
{
    const auto it = rolesByClass().constFind(className);
    // Null leaves the object to Qt's other factories; the widget check makes the cast below valid.
    if (it == rolesByClass().cend() || !object || !object->isWidgetType())
        return nullptr;
    return new NamedAccessible(static_cast<QWidget *>(object), it.value());
}

} // namespace

void useNamedAccessible(const QString &className, QAccessible::Role role)
{
    // An empty table means the factory is not installed yet, so this must precede the insert.
    if (rolesByClass().isEmpty())
        QAccessible::installFactory(namedAccessibleFactory);
    rolesByClass().insert(className, role);
}

} // namespace toolkit
