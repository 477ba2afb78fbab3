// The main window: the page rule, the toolbar it governs, the edge layout and
// the toolbar's handlers wired to the editor and the query.
#include "TDBGrid.h"
#include "TMemo.h"
#include "TPanel.h"
#include "Session.h"
#include "SessionSupport.h"
#include "TQuery.h"
#include "TSpeedButton.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

void press(QAccessibleInterface *a)
{
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->actionInterface(), nullptr);
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

void press(QWidget *w)
{
    press(QAccessible::queryAccessibleInterface(w));
}

class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<TForm1>(dir.path() + "/sqltrainer");
        box.shown.clear(); // the empty folder's start-up error is not what these tests look at
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->activateWindow();
    }

    QTabBar *tabs() const { return form->PageControl1->tabBar(); }
    void clickTab(int index) { QTest::mouseClick(tabs(), Qt::LeftButton, {}, tabs()->tabRect(index).center()); }
    // The "press" action on a tab, as a screen reader or an on-screen keyboard sends it.
    void pressTab(int index) { press(QAccessible::queryAccessibleInterface(tabs())->child(index)); }
    int page() const { return form->PageControl1->currentIndex(); }
    bool toolbarEnabled() const { return form->Panel1->isEnabled(); }

    QTemporaryDir dir;
    ErrorBoxRecorder box;
    std::unique_ptr<TForm1> form;
};

} // namespace

TEST_F(Window, OpensOnTheQueriesPageWithTheToolbarEnabled)
{
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet2);
    EXPECT_TRUE(toolbarEnabled());
}

TEST_F(Window, EveryWayOfChangingPageByTheUserAppliesTheRule)
{
    const auto key = [this](Qt::Key k, Qt::KeyboardModifiers m = {}) {
        tabs()->setFocus();
        QTest::keyClick(tabs(), k, m);
    };
    clickTab(0);
    EXPECT_EQ(page(), 0);
    EXPECT_FALSE(toolbarEnabled()) << "tab click to the schema page";
    clickTab(1);
    EXPECT_TRUE(toolbarEnabled()) << "tab click back";

    key(Qt::Key_Right);
    EXPECT_EQ(page(), 2);
    EXPECT_FALSE(toolbarEnabled()) << "Right on the tab strip";
    key(Qt::Key_Left);
    EXPECT_EQ(page(), 1);
    EXPECT_TRUE(toolbarEnabled()) << "Left on the tab strip";

    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(page(), 2);
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(page(), 0) << "Ctrl+Tab wraps from the last page to the first";
    EXPECT_FALSE(toolbarEnabled());
    key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(page(), 2) << "Ctrl+Shift+Tab wraps from the first page to the last";
    key(Qt::Key_Tab, Qt::ControlModifier);
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(page(), 1);
    EXPECT_TRUE(toolbarEnabled()) << "Ctrl+Tab to the queries page";

    pressTab(0);
    EXPECT_EQ(page(), 0);
    EXPECT_FALSE(toolbarEnabled()) << "accessibility press on the schema tab";
    form->Memo1->setText("SELECT 1");
    press(form->SpeedButton4);
    QTest::qWait(300); // a pressed button clicks after a short animation
    EXPECT_EQ(form->Memo1->text(), "SELECT 1") << "Clear pressed on the schema page";
    pressTab(1);
    EXPECT_EQ(page(), 1);
    EXPECT_TRUE(toolbarEnabled()) << "accessibility press on the queries tab";
}

TEST_F(Window, FocusLeavingAPageGoesToTheTabStripOrToTheQueriesPagesFirstControl)
{
    form->Memo1->setFocus();
    QTest::keyClick(form->Memo1, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(page(), 2);
    EXPECT_EQ(QApplication::focusWidget(), tabs()) << "Ctrl+Tab from the editor to the tables page";
    QTest::keyClick(tabs(), Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), tabs()) << "focus on the tab strip stays there";

    form->setActivePage(form->TabSheet2);
    form->Memo1->setFocus();
    pressTab(0);
    EXPECT_EQ(QApplication::focusWidget(), tabs()) << "accessibility press from the editor to the schema page";

    // Where the page stack alone would leave it: on the page widget itself.
    form->TabSheet1->setFocus();
    QTest::keyClick(form->TabSheet1, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(page(), 1);
    EXPECT_EQ(QApplication::focusWidget(), form->DBGrid1) << "the queries page's first control, not the editor";
}

TEST_F(Window, TabCyclesTabStripGridEditorAndTheGridKeepsTabForItself)
{
    tabs()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->DBGrid1) << "tab strip, then the grid";
    QTest::keyClick(form->DBGrid1, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->DBGrid1) << "the grid keeps Tab";
    form->Memo1->setFocus();
    QTest::keyClick(form->Memo1, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), tabs()) << "the editor passes Tab on to the tab strip";
    form->Memo1->setFocus();
    QTest::keyClick(form->Memo1, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), form->DBGrid1) << "Shift+Tab from the editor";
    QTest::keyClick(form->DBGrid1, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(page(), 1) << "Ctrl+Tab in the grid changes no page";

    clickTab(2);
    tabs()->setFocus();
    QTest::keyClick(tabs(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), tabs()) << "on the tables page the tab strip is the only stop";
}

TEST_F(Window, ChangesMadeByTheProgramOrOnTheShownTabDoNotRunTheRule)
{
    form->setActivePage(form->TabSheet1);
    EXPECT_TRUE(toolbarEnabled()) << "a programmatic change fires nothing";
    clickTab(0);
    EXPECT_TRUE(toolbarEnabled()) << "clicking the tab already shown fires nothing";
    QWheelEvent wheel(QPointF(tabs()->tabRect(0).center()), QPointF(tabs()->mapToGlobal(tabs()->tabRect(0).center())),
                      {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(tabs(), &wheel);
    EXPECT_EQ(page(), 0) << "the wheel turns no page";
    clickTab(2);
    EXPECT_EQ(page(), 2);
    EXPECT_FALSE(toolbarEnabled());
    form->setActivePage(form->TabSheet2);
    EXPECT_FALSE(toolbarEnabled());
}

TEST_F(Window, ADisabledToolbarTakesNoClicksAndKeepsItsLook)
{
    form->Memo1->setText("SELECT 1");
    const QImage enabledLook = form->Panel1->grab().toImage();
    clickTab(0);
    ASSERT_FALSE(toolbarEnabled());
    QTest::mouseClick(form->SpeedButton4, Qt::LeftButton);
    EXPECT_EQ(form->Memo1->text(), "SELECT 1") << "Clear must not run while the toolbar is disabled";
    EXPECT_EQ(form->Panel1->grab().toImage(), enabledLook);
    EXPECT_TRUE(form->SpeedButton4->isEnabledTo(form->Panel1)) << "the button itself stays enabled";
    clickTab(1);
    QTest::mouseClick(form->SpeedButton4, Qt::LeftButton);
    EXPECT_EQ(form->Memo1->text(), "");
}

TEST_F(Window, EdgeLayoutFollowsTheClientSize)
{
    const struct {
        const char *name;
        QSize client;
    } cases[] = {{"design size", {829, 578}}, {"taller", {829, 700}}, {"shorter", {829, 500}}, {"wider", {1200, 578}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        form->resize(c.client);
        QApplication::processEvents();
        EXPECT_EQ(form->Panel1->geometry(), QRect(0, 0, c.client.width(), 41));
        EXPECT_EQ(form->PageControl1->geometry(), QRect(0, c.client.height() - 537, c.client.width(), 537));
        EXPECT_EQ(form->ScrollBox1->size(), QSize(824, 512));
        EXPECT_EQ(form->Panel2->height(), 241);
        EXPECT_EQ(form->Panel2->width(), form->TabSheet2->width());
    }
    // Where the pages slide up, the toolbar lies on top of them.
    form->resize(829, 500);
    QApplication::processEvents();
    EXPECT_EQ(form->childAt(600, 38), form->Panel1);
}

TEST_F(Window, WithoutPicturesTheTablesPageIsCreamWithScrollBarsOverTheEmptyArea)
{
    clickTab(2);
    QApplication::processEvents();
    EXPECT_EQ(form->Image2->size(), QSize(1300, 1000));
    EXPECT_TRUE(form->ScrollBox1->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(form->ScrollBox1->verticalScrollBar()->isVisible());
    const QImage shown = form->ScrollBox1->grab().toImage();
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(254, 242, 218));
}

TEST_F(Window, ClearWithTheQueryClosedOnlyEmptiesTheEditor)
{
    form->Memo1->setText("SELECT 1\r\nFROM nowhere");
    QTest::mouseClick(form->SpeedButton4, Qt::LeftButton);
    EXPECT_EQ(form->Memo1->text(), "");
    EXPECT_FALSE(form->Query1->active());
    EXPECT_TRUE(box.shown.isEmpty());
}

TEST_F(Window, ExecuteReportsAFailureInTheErrorBoxAndKeepsTheEditor)
{
    // The temporary folder has no Data/, so FormCreate never bound the query:
    // the open fails, whatever the engine says about it.
    form->Memo1->setText("SELECT 1");
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    EXPECT_TRUE(waitIdle(form->Query1->session()));
    ASSERT_EQ(box.shown.size(), 1);
    EXPECT_FALSE(form->Query1->active());
    EXPECT_EQ(form->Memo1->text(), "SELECT 1");
}

namespace {

// The window over a copy of the built data folder, its query run by the
// engine module built beside the program.
class WindowOverTrainingData : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QDir built(QStringLiteral(SQLT_BIN_DIR "/Data"));
        QDir(dir.path()).mkdir("Data");
        for (const char *name : {"STRUCTURE.JPG", "Tablizi.JPG", "TEST.sql", "training.sqlite"})
            ASSERT_TRUE(QFile::copy(built.filePath(name), dir.path() + "/Data/" + name)) << name;
        form = std::make_unique<TForm1>(dir.path() + "/sqltrainer");
        form->Query1->setSession(&session);
        ASSERT_TRUE(box.shown.isEmpty()) << box.shown.join('|').toStdString();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    QTabBar *tabs() const { return form->PageControl1->tabBar(); }
    int page() const { return form->PageControl1->currentIndex(); }
    void pressTab(int index) { press(QAccessible::queryAccessibleInterface(tabs())->child(index)); }
    // Clicks Execute and waits for the engine's answers.
    void execute()
    {
        QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
        EXPECT_TRUE(waitIdle(session));
    }

    QStringList titles() const
    {
        QStringList result;
        const QAbstractItemModel *model = form->DBGrid1->model();
        for (int c = 0; c < model->columnCount(); ++c)
            result << model->headerData(c, Qt::Horizontal).toString();
        return result;
    }

    QTemporaryDir dir;
    ErrorBoxRecorder box;
    workbench::Session session{QStringLiteral(SQLT_BIN_DIR)};
    std::unique_ptr<TForm1> form;
};

} // namespace

TEST_F(WindowOverTrainingData, ExecuteShowsTheRowsAndClearClosesTheQuery)
{
    form->Memo1->setText("SELECT CAPTION FROM COUNTRY ORDER BY CAPTION");
    execute();
    ASSERT_TRUE(box.shown.isEmpty()) << box.shown.join('|').toStdString();
    ASSERT_TRUE(form->Query1->active());
    EXPECT_EQ(titles(), QStringList{"CAPTION"});
    EXPECT_FALSE(form->DBGrid1->model()->index(0, 0).data().toString().isEmpty());

    QTest::mouseClick(form->SpeedButton4, Qt::LeftButton);
    EXPECT_EQ(form->Memo1->text(), "");
    EXPECT_FALSE(form->Query1->active());
    EXPECT_EQ(titles(), QStringList{""}) << "the closed grid has one untitled column";
    EXPECT_TRUE(box.shown.isEmpty());
}

TEST_F(WindowOverTrainingData, AStatementWithoutRowsTakesEffectAndTheGridStaysClosed)
{
    form->Memo1->setText("UPDATE COUNTRY SET CAPTION = 'Атлантида' WHERE CAPTION = 'Кипр'");
    execute();
    EXPECT_EQ(box.shown, QStringList{"Error creating cursor handle\r\nThe statement has taken effect: 1 row updated."});
    EXPECT_FALSE(form->Query1->active());
    EXPECT_EQ(titles(), QStringList{""});

    box.shown.clear();
    form->Memo1->setText("SELECT CAPTION FROM COUNTRY WHERE CAPTION = 'Атлантида'");
    execute();
    ASSERT_TRUE(form->Query1->active()) << box.shown.join('|').toStdString();
    EXPECT_EQ(form->DBGrid1->model()->index(0, 0).data().toString(), "Атлантида");
}

// Counts the paint events that reach a window's widgets while its session works.
class PaintsWhileBusy : public QObject {
public:
    explicit PaintsWhileBusy(workbench::Session &session) : m_session(session) {}
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_session.isBusy())
            ++count;
        return false;
    }

private:
    workbench::Session &m_session;
};

TEST_F(WindowOverTrainingData, WhileARunawayStatementRunsTheWindowRepaintsRefusesActionsAndEscStopsIt)
{
    const QString runaway =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 500000000) "
        "SELECT x FROM c WHERE x < 0";
    form->Memo1->setText(runaway);
    form->Memo1->setFocus();
    PaintsWhileBusy paints(session);
    for (QWidget *w : form->findChildren<QWidget *>())
        w->installEventFilter(&paints);
    bool enabledWhileBusy = true;
    int paintsBefore = -1;
    QTimer::singleShot(workbench::BusyMonitor::kPatienceMs + 200, form.get(), [&] {
        enabledWhileBusy = form->isEnabled();
        paintsBefore = paints.count;
        press(form->SpeedButton1); // Execute again
        press(form->SpeedButton4); // Clear
        pressTab(0);
        auto *editable = QAccessible::queryAccessibleInterface(form->Memo1)->editableTextInterface();
        editable->insertText(0, "--");
        editable->deleteText(0, 10);
        editable->replaceText(20, 30, "x\ny");
        form->DBGrid1->update(); // something to draw while the statement runs
    });
    QTimer::singleShot(workbench::BusyMonitor::kPatienceMs + 700, [] {
        QCoreApplication::postEvent(QCoreApplication::instance(),
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    });
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    EXPECT_TRUE(session.isBusy()) << "the click returns while the statement runs";
    EXPECT_TRUE(waitIdle(session));

    EXPECT_FALSE(enabledWhileBusy);
    EXPECT_GT(paintsBefore, 0) << "the disabled window was drawn while the statement ran";
    EXPECT_GT(paints.count, paintsBefore) << "and drawn again later on";
    ASSERT_EQ(box.shown.size(), 1) << "only the interrupted statement's own error: " << box.shown.join('|').toStdString();
    EXPECT_NE(box.shown.first(), "The statement was stopped and its connection is being closed.");
    EXPECT_EQ(session.abandonedRunning(), 0);
    EXPECT_EQ(form->Memo1->text(), runaway);
    EXPECT_EQ(page(), 1);
    EXPECT_TRUE(form->Panel1->isEnabled());
    EXPECT_TRUE(form->isEnabled());
    EXPECT_EQ(form->focusWidget(), form->Memo1) << "the focus comes back where it was";
    EXPECT_EQ(titles(), QStringList{""}) << "the grid shows the closed layout";
}

TEST_F(WindowOverTrainingData, CharactersBeyondWindows1251ReachTheEngineAsTyped)
{
    const QString name = QStringLiteral("São Tomé 日本 \U0001F600");
    form->Memo1->setText(QStringLiteral("UPDATE COUNTRY SET CAPTION = '%1' WHERE CAPTION = 'Кипр'").arg(name));
    execute();
    box.shown.clear(); // a statement without rows is reported

    QTest::mouseClick(form->SpeedButton4, Qt::LeftButton);
    form->Memo1->setFocus();
    const QString select = QStringLiteral("SELECT CAPTION FROM COUNTRY WHERE CAPTION = '%1'").arg(name);
    for (qsizetype i = 0; i < select.size(); ++i) {
        // A keyboard sends a character beyond the BMP as one key's text.
        const qsizetype n = select.at(i).isHighSurrogate() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, form->Memo1, Qt::Key_unknown, select.mid(i, n), Qt::NoModifier);
        i += n - 1;
    }
    EXPECT_EQ(form->Memo1->text(), select);
    execute();
    ASSERT_TRUE(form->Query1->active()) << box.shown.join('|').toStdString();
    EXPECT_EQ(form->DBGrid1->model()->index(0, 0).data().toString(), name);
}
