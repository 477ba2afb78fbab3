#include "FileDialogs.h"

#include <QFileDialog>
#include <QScreen>

#include <deque>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using toolkit::FileDialogRequest;

// Stands in for the user: records what each dialog was given and answers
// from a script (a path, nothing for cancel, or a throw for a failing dialog).
class FakeDialogs {
public:
    struct Answer {
        std::optional<QString> path;
        bool fail = false;
    };

    FakeDialogs()
        : m_previous(toolkit::setFileDialogBackend([this](const FileDialogRequest &r) {
              requests.push_back(r);
              if (answers.empty())
                  throw std::logic_error("unexpected dialog");
              const Answer a = answers.front();
              answers.pop_front();
              if (a.fail)
                  throw std::runtime_error("dialog failed");
              return a.path;
          }))
    {
    }
    ~FakeDialogs() { toolkit::setFileDialogBackend(std::move(m_previous)); }
    FakeDialogs(const FakeDialogs &) = delete;
    FakeDialogs &operator=(const FakeDialogs &) = delete;

    std::vector<FileDialogRequest> requests;
    std::deque<Answer> answers;

private:
    toolkit::FileDialogBackend m_previous;
};

TEST(FileDialogs, EachDialogRemembersOnlyItsOwnConfirmedPath)
{
    FakeDialogs fake;
    TOpenDialog open;
    TSaveDialog save;
    const QString saved = QStringLiteral("/home/student/запрос.sql");
    const QString opened = QStringLiteral("/tmp/other.sql");

    struct Step {
        const char *name;
        TFileDialog *dialog;
        FakeDialogs::Answer answer;
        QString offered;
        bool result;
        QString fileNameAfter;
    };
    const Step steps[] = {
        {"first save offers Primer", &save, {saved}, QStringLiteral("Primer"), true, saved},
        {"next save offers the path just saved", &save, {std::nullopt}, saved, false, saved},
        {"a cancel changed nothing", &save, {QString()}, saved, false, saved},
        {"first open offers nothing", &open, {std::nullopt}, QString(), false, QString()},
        {"a failing dialog is a cancel", &open, {std::nullopt, true}, QString(), false, QString()},
        {"open confirms its own file", &open, {opened}, QString(), true, opened},
        {"save still offers its own", &save, {std::nullopt}, saved, false, saved},
        {"open offers its own", &open, {std::nullopt}, opened, false, opened},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        fake.answers.push_back(s.answer);
        EXPECT_EQ(s.dialog->execute(), s.result);
        ASSERT_FALSE(fake.requests.empty());
        EXPECT_EQ(fake.requests.back().fileName, s.offered);
        EXPECT_EQ(s.dialog->fileName(), s.fileNameAfter);
        EXPECT_EQ(s.dialog->filterIndex(), 1);
    }
    EXPECT_EQ(fake.requests.size(), std::size(steps));
}

TEST(FileDialogs, HandTheirSettingsToTheBackend)
{
    FakeDialogs fake;
    fake.answers = {{std::nullopt}, {std::nullopt}};
    TOpenDialog().execute();
    TSaveDialog().execute();
    ASSERT_EQ(fake.requests.size(), 2u);

    const struct {
        const char *name;
        FileDialogRequest::Mode mode;
        const char *defaultExt;
        const char *fileName;
    } expected[] = {
        {"open", FileDialogRequest::Mode::Open, "*.Sql", ""},
        {"save", FileDialogRequest::Mode::Save, "*.sql", "Primer"},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].name);
        const FileDialogRequest &r = fake.requests[i];
        EXPECT_EQ(r.mode, expected[i].mode);
        EXPECT_EQ(r.filter, QStringLiteral("SQL|*.sql"));
        EXPECT_EQ(r.filterIndex, 1);
        EXPECT_EQ(r.defaultExt, QLatin1String(expected[i].defaultExt));
        EXPECT_EQ(r.fileName, QLatin1String(expected[i].fileName));
        EXPECT_TRUE(r.title.isEmpty());
        EXPECT_TRUE(r.initialDir.isEmpty());
    }
}

// Qt's dialog as the real backend sets it up, short of running it.
TEST(FileDialogs, QtDialogIsSetUpAsAsked)
{
    const struct {
        const char *name;
        FileDialogRequest::Mode mode;
        const char *defaultExt;
        QFileDialog::AcceptMode accept;
    } cases[] = {
        {"open", FileDialogRequest::Mode::Open, "*.Sql", QFileDialog::AcceptOpen},
        {"save", FileDialogRequest::Mode::Save, "*.sql", QFileDialog::AcceptSave},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FileDialogRequest r;
        r.mode = c.mode;
        r.filter = QStringLiteral("SQL|*.sql");
        r.defaultExt = QLatin1String(c.defaultExt);
        r.fileName = QStringLiteral("Primer");
        QFileDialog dialog;
        toolkit::configureFileDialog(dialog, r);

        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(dialog.acceptMode(), c.accept);
        EXPECT_EQ(dialog.fileMode(), QFileDialog::AnyFile);
        EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(dialog.nameFilters(), QStringList{QStringLiteral("SQL (*.sql)")});
        EXPECT_EQ(dialog.selectedNameFilter(), QStringLiteral("SQL (*.sql)"));
        EXPECT_FALSE(dialog.windowTitle().isEmpty());
        // A name typed without an extension comes back with ".sql".
        ASSERT_FALSE(dialog.selectedFiles().isEmpty());
        EXPECT_TRUE(dialog.selectedFiles().first().endsWith(QStringLiteral("/Primer.sql")))
            << dialog.selectedFiles().first().toStdString();

        const QRect screen = dialog.screen()->geometry();
        EXPECT_EQ(dialog.pos(), toolkit::dialogPosition(screen, dialog.size()));
    }
}

TEST(FileDialogs, DialogSitsCentredAndAThirdDown)
{
    const struct {
        const char *name;
        QRect screen;
        QSize dialog;
        QPoint expected;
    } cases[] = {
        {"even", QRect(0, 0, 1024, 768), QSize(424, 318), QPoint(300, 150)},
        {"fractions dropped", QRect(0, 0, 1025, 770), QSize(424, 318), QPoint(300, 150)},
        {"second screen", QRect(1920, 100, 1024, 768), QSize(424, 318), QPoint(2220, 250)},
        {"larger than the screen", QRect(0, 0, 800, 600), QSize(1001, 903), QPoint(-100, -101)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toolkit::dialogPosition(c.screen, c.dialog), c.expected);
    }
}

} // namespace
