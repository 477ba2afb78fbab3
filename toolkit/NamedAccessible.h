// Accessibility for our own plain widgets: screen readers and UI test
// drivers see them in a fixed role, named after the object (Image1, Panel1)
// unless they were given an accessible name.
#pragma once

#include <QAccessible>
#include <QString>

namespace toolkit {

// Widgets whose class is exactly className get role and that name. Calling
// it again for the same class changes nothing.
void useNamedAccessible(const QString &className, QAccessible::Role role);

} // namespace toolkit
