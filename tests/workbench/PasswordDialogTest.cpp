// The real password dialog, answered through its widgets.
#include "QtPrinters.h"
#include "PasswordDialog.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace workbench;

namespace {

// What the dialog showed before it was answered.
struct Shown {
    QString caption;
    QString table;        // the table line's text, empty when hidden
    bool wrongShown = false;
    QString wrongText;
};

// Calls body with the dialog once it is up (trying again until it is).
void whenDialogIsUp(std::function<void(QDialog &)> body)
{
    QTimer::singleShot(10, [body = std::move(body)]() mutable {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return whenDialogIsUp(std::move(body));
        body(*dialog);
    });
}

TEST(PasswordDialogBox, NamesTheTableAndSaysWhenThePasswordWasWrong)
{
    for (const bool wasWrong : {false, true}) {
        SCOPED_TRACE(wasWrong ? "after a wrong password" : "first ask");
        Shown shown;
        whenDialogIsUp([&shown](QDialog &dialog) {
            shown.caption = dialog.windowTitle();
            auto *table = dialog.findChild<QLabel *>("TableLabel");
            auto *wrong = dialog.findChild<QLabel *>("WrongPasswordLabel");
            if (table && table->isVisible())
                shown.table = table->text();
            if (wrong) {
                shown.wrongShown = wrong->isVisible();
                shown.wrongText = wrong->text();
            }
            auto *edit = dialog.findChild<QLineEdit *>();
            if (edit)
                QTest::keyClicks(edit, "zarplata2024");
            for (auto *button : dialog.findChildren<QPushButton *>())
                if (button->text() == "&OK")
                    button->click();
        });
        QString password;
        EXPECT_TRUE(askPassword("SALARY", wasWrong, password));
        EXPECT_EQ(password, QString("zarplata2024"));
        EXPECT_EQ(shown.caption, QString("Enter password"));
        EXPECT_EQ(shown.table, QString("Table: SALARY"));
        EXPECT_EQ(shown.wrongShown, wasWrong);
        EXPECT_EQ(shown.wrongText, QString("The password was wrong; try again."));
    }
}

TEST(PasswordDialogBox, CancelGivesNoPassword)
{
    bool tableShown = true;
    whenDialogIsUp([&tableShown](QDialog &dialog) {
        auto *table = dialog.findChild<QLabel *>("TableLabel");
        tableShown = table && table->isVisible();
        dialog.reject();
    });
    QString password = "before";
    EXPECT_FALSE(askPassword(QString(), false, password));
    EXPECT_EQ(password, QString("before"));
    EXPECT_FALSE(tableShown) << "no table line when the engine named none";
}

} // namespace
