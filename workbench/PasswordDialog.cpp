#include "PasswordDialog.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace workbench {

namespace {

bool showPasswordBox(const QString &table, bool wasWrong, QString &password)
{
    QDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(QStringLiteral("PasswordDialog"));
    dialog.setWindowTitle(QStringLiteral("Enter password"));
    auto *tableLabel = new QLabel(QStringLiteral("Table: %1").arg(table), &dialog);
    tableLabel->setObjectName(QStringLiteral("TableLabel"));
    tableLabel->setTextFormat(Qt::PlainText);
    tableLabel->setVisible(!table.isEmpty());
    auto *wrongLabel = new QLabel(QStringLiteral("The password was wrong; try again."), &dialog);
    wrongLabel->setObjectName(QStringLiteral("WrongPasswordLabel"));
    wrongLabel->setVisible(wasWrong);
    auto *label = new QLabel(QStringLiteral("&Password:"), &dialog);
    auto *edit = new QLineEdit(&dialog);
    edit->setEchoMode(QLineEdit::Password);
    label->setBuddy(edit);
    auto *ok = new QPushButton(QStringLiteral("&OK"), &dialog);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(tableLabel);
    layout->addWidget(wrongLabel);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addLayout(buttons);
    dialog.setMinimumWidth(280); // room for the whole caption in the title bar

    if (dialog.exec() != QDialog::Accepted)
        return false;
    password = edit->text();
    return true;
}

PasswordDialog &installed()
{
    static PasswordDialog dialog = showPasswordBox;
    return dialog;
}

} // namespace

PasswordDialog setPasswordDialog(PasswordDialog dialog)
{
    PasswordDialog previous = std::move(installed());
    installed() = dialog ? std::move(dialog) : PasswordDialog(showPasswordBox);
    return previous;
}

bool askPassword(const QString &table, bool wasWrong, QString &password)
{
    return installed()(table, wasWrong, password);
}

} // namespace workbench
