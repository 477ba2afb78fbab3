// The password dialog a locked table brings up. Modal, so it goes through a
// replaceable function: tests install one that answers at once.
#pragma once

#include <QString>

#include <functional>

namespace workbench {

// Asks for the password of table (empty when the engine named none),
// saying so when the password typed last time was wrong; true with password
// filled in on OK, false on Cancel.
using PasswordDialog = std::function<bool(const QString &table, bool wasWrong, QString &password)>;

// Installs dialog and returns the one it replaces.
PasswordDialog setPasswordDialog(PasswordDialog dialog);

// Shows the installed dialog (by default a modal "Enter password" box).
bool askPassword(const QString &table, bool wasWrong, QString &password);

} // namespace workbench
