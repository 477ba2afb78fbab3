// Qt's own texts (dialog buttons, the file dialog, the editor's context menu)
// follow the user's locale. Each locale is tried in a fresh process of this
// program started with that locale's environment, as a user would start the
// program, since Qt reads the system locale once.
#include "Application.h"
#include "FileDialogs.h"
#include "TMemo.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

const char *const childMarker = "qt-text: ";

// The texts under test, one a line, as childMarker + key + '=' + text.
QMap<QString, QString> textsUnderLocale(const QString &locale)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LANGUAGE"));
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        env.insert(QLatin1String(name), locale);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=QtTranslationsChild.*"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    EXPECT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString() << child.readAllStandardError().toStdString();
    QMap<QString, QString> texts;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String(childMarker)))
            continue;
        const QString item = line.mid(int(strlen(childMarker)));
        texts.insert(item.section(QLatin1Char('='), 0, 0), item.section(QLatin1Char('='), 1));
    }
    return texts;
}

struct LocaleCase {
    const char *name;
    // The locale, then Qt's texts as they should read in it.
    const char *locale;
    const char *cancel;
    const char *copy;
    const char *selectAll;
    const char *lookIn;
};

class QtTranslations : public ::testing::TestWithParam<LocaleCase> {};

} // namespace

TEST_P(QtTranslations, dialogButtonsFileDialogAndEditorMenuSpeakTheUsersLanguage)
{
    const LocaleCase &c = GetParam();
    const QMap<QString, QString> texts = textsUnderLocale(QLatin1String(c.locale));
    EXPECT_EQ(texts.value("cancel").toStdString(), c.cancel);
    EXPECT_EQ(texts.value("copy").toStdString(), c.copy);
    EXPECT_EQ(texts.value("selectAll").toStdString(), c.selectAll);
    EXPECT_EQ(texts.value("lookIn").toStdString(), c.lookIn);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, QtTranslations,
    ::testing::Values(
        LocaleCase{"Russian", "ru_RU.UTF-8", "Отмена", "&Копировать", "Выделить всё", "Перейти к:"},
        LocaleCase{"English", "en_US.UTF-8", "Cancel", "&Copy", "Select All", "Look in:"},
        LocaleCase{"C", "C", "Cancel", "&Copy", "Select All", "Look in:"}),
    [](const ::testing::TestParamInfo<LocaleCase> &info) { return std::string(info.param.name); });

// Run only by the test above, in a process of its own.
TEST(QtTranslationsChild, DISABLED_printsQtsTexts)
{
    app::installQtTranslations();
    const auto print = [](const char *key, const QString &text) {
        std::printf("%s%s=%s\n", childMarker, key, text.toUtf8().constData());
    };

    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    print("cancel", buttons.button(QDialogButtonBox::Cancel)->text());

    TMemo memo;
    const std::unique_ptr<QMenu> menu(memo.createStandardContextMenu());
    for (const QAction *action : menu->actions()) {
        const QString text = action->text().section(QLatin1Char('\t'), 0, 0);
        if (action->objectName() == QLatin1String("edit-copy"))
            print("copy", text);
        if (action->objectName() == QLatin1String("select-all"))
            print("selectAll", text);
    }

    QFileDialog dialog;
    toolkit::configureFileDialog(dialog, toolkit::FileDialogRequest{});
    print("lookIn", dialog.findChild<QLabel *>(QStringLiteral("lookInLabel"))->text());
    std::fflush(stdout);
}
