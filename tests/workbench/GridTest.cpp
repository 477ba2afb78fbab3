// The result grid: its layouts, keys, the read-only editor, moving through
// a result larger than the grid, and engine errors while moving.
#include "QtPrinters.h"
#include "Errors.h"
#include "GridModel.h"
#include "Session.h"
#include "SessionSupport.h"
#include "TDBGrid.h"
#include "TDataSource.h"
#include "TQuery.h"
#include "TestSupport.h"
#include "TrainingFolder.h"

#include <QAccessible>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

bool hasBlack(const QImage &image, const QRect &area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == Qt::black)
                return true;
    return false;
}

class GridTest : public ::testing::Test {
protected:
    GridTest()
        : folder({"CREATE TABLE COUNTRY (ID INTEGER, CAPTION VARCHAR(30), OK BOOLEAN)",
                  "INSERT INTO COUNTRY VALUES (1, 'Россия', 1), (2, 'Франция', 0), (3, 'Чили', 1)",
                  "CREATE TABLE NUMS (N INTEGER)",
                  "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) "
                  "INSERT INTO NUMS SELECT x FROM c"})
    {
        query.setSession(&engineSession());
        query.setDatabaseName(folder.path());
        source.setDataSet(&query);
        auto *layout = new QVBoxLayout(&window);
        grid = new TDBGrid(&window);
        other = new QLineEdit(&window);
        layout->addWidget(grid);
        layout->addWidget(other);
        grid->setDataSource(&source);
        grid->setBeep([this] { ++beeps; });
        window.resize(500, 300);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        grid->setFocus();
    }

    // Runs sql and waits until the grid shows its first records.
    void execute(const QString &sql)
    {
        query.setActive(false);
        query.setSQLText(sql);
        query.setActive(true);
        settle();
    }
    // Waits for the engine's answers: the grid moves when the records arrive.
    void settle() { EXPECT_TRUE(waitIdle(engineSession())); }

    QAbstractItemModel *model() const { return grid->model(); }
    QString cell(int row, int column) const { return model()->index(row, column).data().toString(); }
    QString title(int column) const { return model()->headerData(column, Qt::Horizontal).toString(); }
    int markedRow() const
    {
        for (int r = 0; r < model()->rowCount(); ++r)
            if (model()->headerData(r, Qt::Vertical, GridModel::CurrentRecordRole).toBool())
                return r;
        return -1;
    }
    // The in-place editor while it is up.
    QLineEdit *openEditor() const
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto *editor = grid->findChild<QLineEdit *>("InplaceEditor");
        return editor && editor->isVisible() ? editor : nullptr;
    }
    QString currentText() const { return grid->currentIndex().data().toString(); }
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(grid, Qt::Key(k), modifiers);
        settle();
    }

    // The rows the model holds are where the view draws them: none is
    // scrolled out of sight, and the view's own rows never scroll.
    void expectRowsInView()
    {
        // As the user sees it: after the view's delayed layout has run.
        QApplication::processEvents();
        EXPECT_EQ(grid->verticalHeader()->offset(), 0);
        EXPECT_EQ(grid->verticalScrollBar()->value(), 0);
        const QRect view = grid->viewport()->rect();
        for (int r = 0; r < model()->rowCount(); ++r) {
            const QRect cell = grid->visualRect(model()->index(r, 0));
            EXPECT_TRUE(view.contains(cell)) << "row " << r << " drawn at y " << cell.y();
        }
        EXPECT_EQ(grid->rowAt(grid->visualRect(grid->currentIndex()).center().y()), markedRow());
    }

    void expectClosedLayout()
    {
        EXPECT_EQ(model()->rowCount(), 1);
        EXPECT_EQ(model()->columnCount(), 1);
        EXPECT_EQ(title(0), QString());
        EXPECT_EQ(cell(0, 0), QString());
        EXPECT_EQ(markedRow(), -1);
        EXPECT_FALSE(grid->verticalHeader()->isHidden());
        EXPECT_FALSE(grid->horizontalHeader()->isHidden());
    }

    TrainingFolder folder;
    TQuery query;
    TDataSource source;
    QWidget window;
    TDBGrid *grid = nullptr;
    QLineEdit *other = nullptr;
    int beeps = 0;
};

TEST_F(GridTest, ClosedLayoutBeforeTheFirstRunAndAfterEveryClose)
{
    expectClosedLayout();
    execute("SELECT * FROM COUNTRY");
    EXPECT_EQ(model()->columnCount(), 3);
    query.setActive(false);
    expectClosedLayout();
    EXPECT_EQ(grid->currentRecord(), -1);
    // A failed run leaves the closed layout too.
    ErrorBoxRecorder box;
    execute("SELECT * FROM NOWHERE");
    EXPECT_EQ(box.shown.size(), 1);
    expectClosedLayout();
}

TEST_F(GridTest, OpenResultShowsTitlesRecordsAndTheMark)
{
    execute("SELECT ID, CAPTION, OK FROM COUNTRY ORDER BY ID");
    EXPECT_EQ(title(0), QString("ID"));
    EXPECT_EQ(title(1), QString("CAPTION"));
    EXPECT_EQ(model()->rowCount(), 3);
    EXPECT_EQ(cell(2, 1), QString("Чили"));
    EXPECT_EQ(cell(1, 2), QString("False"));
    EXPECT_EQ(markedRow(), 0);
    EXPECT_EQ(grid->currentIndex(), model()->index(0, 0));

    // The mark is painted on the current record's row only.
    key(Qt::Key_Down);
    QHeaderView *indicator = grid->verticalHeader();
    const QImage picture = indicator->grab().toImage();
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const QRect section(0, indicator->sectionViewportPosition(row), indicator->width(),
                            indicator->sectionSize(row));
        EXPECT_EQ(hasBlack(picture, section), row == 1);
    }
    const auto align = [&](int column) { return model()->index(0, column).data(Qt::TextAlignmentRole).toInt(); };
    EXPECT_TRUE(align(0) & Qt::AlignRight) << "numbers stand right";
    EXPECT_TRUE(align(1) & Qt::AlignLeft);
}

TEST_F(GridTest, ResultWithoutRowsShowsTitlesOverOneEmptyRow)
{
    execute("SELECT ID, CAPTION FROM COUNTRY WHERE ID < 0");
    EXPECT_EQ(model()->columnCount(), 2);
    EXPECT_EQ(title(1), QString("CAPTION"));
    EXPECT_EQ(model()->rowCount(), 1);
    EXPECT_EQ(cell(0, 0), QString());
    EXPECT_EQ(grid->currentRecord(), -1);
    key(Qt::Key_Down);
    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(grid->currentRecord(), -1);
}

TEST_F(GridTest, ColumnIsAsWideAsItsDisplayWidthButNeverNarrowerThanItsTitle)
{
    execute("SELECT OK AS A_RATHER_LONG_COLUMN_TITLE, CAPTION AS C FROM COUNTRY");
    const QFontMetrics cells = grid->fontMetrics();
    const QFontMetrics titles = grid->horizontalHeader()->fontMetrics();
    EXPECT_GT(grid->columnWidth(0), titles.horizontalAdvance("A_RATHER_LONG_COLUMN_TITLE"));
    EXPECT_GT(grid->columnWidth(0), 5 * cells.horizontalAdvance('0'));
    EXPECT_GE(grid->columnWidth(1), 30 * cells.horizontalAdvance('0'));
    EXPECT_LT(grid->columnWidth(1), 32 * cells.horizontalAdvance('0'));
    EXPECT_EQ(grid->horizontalHeader()->font(), window.font()) << "title font is the window font";
}

TEST_F(GridTest, HugeDeclaredWidthsGiveColumnsNoWiderThanAScreenShows)
{
    folder.exec("CREATE TABLE WIDE (N NUMERIC(999999999), T VARCHAR(1048576))");
    folder.exec("INSERT INTO WIDE VALUES (1, 'x')");
    execute("SELECT * FROM WIDE");
    const int digit = grid->fontMetrics().horizontalAdvance('0');
    for (int column = 0; column < 2; ++column) {
        SCOPED_TRACE(column);
        EXPECT_GE(grid->columnWidth(column), 1000 * digit);
        EXPECT_LE(grid->columnWidth(column), 1100 * digit);
    }
}

TEST_F(GridTest, KeysThatWouldChangeTheResultDoNothing)
{
    execute("SELECT ID, CAPTION FROM COUNTRY ORDER BY ID");
    key(Qt::Key_End, Qt::ControlModifier);
    ASSERT_EQ(grid->currentRecord(), 2);
    const struct {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{"Down on the last record", Qt::Key_Down, Qt::NoModifier},
                {"Insert", Qt::Key_Insert, Qt::NoModifier},
                {"Ctrl+Delete", Qt::Key_Delete, Qt::ControlModifier}};
    for (const auto &k : keys) {
        SCOPED_TRACE(k.name);
        key(k.key, k.modifiers);
        EXPECT_EQ(grid->currentRecord(), 2);
        EXPECT_EQ(model()->rowCount(), 3);
        EXPECT_EQ(cell(2, 1), QString("Чили"));
        EXPECT_EQ(openEditor(), nullptr);
    }
    EXPECT_EQ(folder.scalar("SELECT count(*) FROM COUNTRY"), QString("3"));
}

TEST_F(GridTest, TabWrapsToTheNextRecordAndKeepsTheFocus)
{
    execute("SELECT ID, CAPTION FROM COUNTRY ORDER BY ID");
    ASSERT_TRUE(grid->hasFocus());
    key(Qt::Key_Tab);
    EXPECT_EQ(grid->currentIndex().column(), 1);
    key(Qt::Key_Tab);
    EXPECT_EQ(grid->currentRecord(), 1);
    EXPECT_EQ(grid->currentIndex().column(), 0);
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(grid->currentRecord(), 0);
    EXPECT_EQ(grid->currentIndex().column(), 1);
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(grid->hasFocus());
    EXPECT_FALSE(other->hasFocus());
}

TEST_F(GridTest, KeyMovesAtTheLastRecordKeepEveryRowInView)
{
    const struct {
        const char *name;
        const char *sql;
        std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;
        const char *last;
    } cases[] = {
        {"Down on the last of three", "SELECT ID, CAPTION FROM COUNTRY ORDER BY ID",
         {{Qt::Key_Down, {}}, {Qt::Key_Down, {}}, {Qt::Key_Down, {}}, {Qt::Key_Down, {}}}, "3"},
        {"Ctrl+End then Down on three", "SELECT ID, CAPTION FROM COUNTRY ORDER BY ID",
         {{Qt::Key_End, Qt::ControlModifier}, {Qt::Key_Down, {}}, {Qt::Key_PageDown, {}}}, "3"},
        {"Ctrl+End then Down on a thousand", "SELECT N FROM NUMS ORDER BY N",
         {{Qt::Key_End, Qt::ControlModifier}, {Qt::Key_Down, {}}, {Qt::Key_Down, {}}}, "1000"},
        {"PgDn past the end of a thousand", "SELECT N FROM NUMS ORDER BY N",
         std::vector<std::pair<int, Qt::KeyboardModifiers>>(120, {Qt::Key_PageDown, {}}), "1000"},
        {"Ctrl+End on a million", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                                  "WHERE x < 1000000) SELECT x FROM c",
         {{Qt::Key_End, Qt::ControlModifier}, {Qt::Key_Down, {}}}, "1000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        execute(c.sql);
        for (const auto &[k, modifiers] : c.keys)
            key(k, modifiers);
        const int rows = model()->rowCount();
        EXPECT_EQ(rows, qMin<qint64>(grid->visibleRows(), grid->currentRecord() + 1));
        EXPECT_EQ(markedRow(), rows - 1);
        EXPECT_EQ(cell(rows - 1, 0), QString(c.last));
        EXPECT_EQ(currentText(), QString(c.last));
        expectRowsInView();
        EXPECT_EQ(grid->recordBar()->value(), grid->recordBar()->maximum()) << "the thumb is at the bottom";

        // Up moves within the rows in view.
        key(Qt::Key_Up);
        EXPECT_EQ(markedRow(), rows - 2);
        expectRowsInView();
    }
}

TEST_F(GridTest, RecordBarNeverSuggestsTheEndWhileRecordsRemainUnread)
{
    execute("SELECT N FROM NUMS");
    QScrollBar *bar = grid->recordBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(grid->verticalScrollBar()->isVisible()) << "the view's own bar stays out of sight";
    key(Qt::Key_PageDown);
    key(Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), grid->currentRecord());
    EXPECT_LE(bar->value() * 10, bar->maximum()) << "the thumb stays in the top tenth";

    // The wheel and the bar move the current record; the rows stay in view.
    const qint64 before = grid->currentRecord();
    const QPoint inside = grid->viewport()->rect().center();
    QWheelEvent wheel(inside, grid->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid->viewport(), &wheel);
    settle();
    EXPECT_GT(grid->currentRecord(), before);
    EXPECT_EQ(bar->value(), grid->currentRecord());
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    settle();
    EXPECT_EQ(bar->value(), grid->currentRecord());
    expectRowsInView();

    // Once the end is read, the bar covers exactly the records.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    settle();
    EXPECT_EQ(grid->currentRecord(), 999);
    EXPECT_EQ(bar->maximum(), 999);
    EXPECT_EQ(bar->value(), 999);
    expectRowsInView();

    // A result that fits needs no bar.
    execute("SELECT ID FROM COUNTRY WHERE ID = 1");
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(GridTest, ColumnKeysFollowTheOrderOnScreenAfterTheUserMovesAColumn)
{
    execute("SELECT ID, CAPTION, OK FROM COUNTRY ORDER BY ID");
    grid->horizontalHeader()->moveSection(2, 0); // on screen: OK, ID, CAPTION
    const auto title = [this] { return model()->headerData(grid->currentIndex().column(), Qt::Horizontal).toString(); };
    key(Qt::Key_Home);
    EXPECT_EQ(title(), "OK");
    key(Qt::Key_Right);
    EXPECT_EQ(title(), "ID");
    key(Qt::Key_End);
    EXPECT_EQ(title(), "CAPTION");
    key(Qt::Key_Left);
    EXPECT_EQ(title(), "ID");
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    EXPECT_EQ(grid->currentRecord(), 1) << "Tab from the last column on screen goes to the next record";
    EXPECT_EQ(title(), "OK");
}

TEST_F(GridTest, MovesThroughAResultLargerThanTheGrid)
{
    execute("SELECT N FROM NUMS ORDER BY N");
    const int page = grid->visibleRows();
    ASSERT_LT(page, 100);
    EXPECT_EQ(model()->rowCount(), page) << "the grid holds only the records in view";

    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(grid->currentRecord(), 999);
    EXPECT_EQ(currentText(), QString("1000"));
    EXPECT_EQ(markedRow(), page - 1);
    EXPECT_EQ(model()->rowCount(), page);
    key(Qt::Key_Down);
    EXPECT_EQ(currentText(), QString("1000"));

    key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(currentText(), QString("1"));
    key(Qt::Key_PageDown);
    EXPECT_EQ(grid->currentRecord(), page);
    EXPECT_EQ(currentText(), QString::number(page + 1));
    key(Qt::Key_Up);
    EXPECT_EQ(currentText(), QString::number(page));
    key(Qt::Key_PageUp);
    key(Qt::Key_PageUp);
    EXPECT_EQ(currentText(), QString("1"));

    // The scroll bar stands for the position in the whole result.
    QScrollBar *bar = grid->recordBar();
    EXPECT_GT(bar->maximum(), page);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    settle();
    EXPECT_EQ(currentText(), QString("1000"));
    EXPECT_EQ(bar->value(), 999);
}

TEST_F(GridTest, AtTheEndATallerGridShowsEarlierRecordsNotBlankRows)
{
    execute("SELECT N FROM NUMS ORDER BY N");
    key(Qt::Key_End, Qt::ControlModifier);
    window.resize(window.width(), window.height() + 200);
    QApplication::processEvents();
    settle();
    const int page = grid->visibleRows();
    ASSERT_EQ(model()->rowCount(), page);
    EXPECT_EQ(cell(page - 1, 0), QString("1000"));
    EXPECT_EQ(cell(0, 0), QString::number(1001 - page));
    EXPECT_EQ(currentText(), QString("1000"));
}

TEST_F(GridTest, AResizeWhileRecordsAreReadIsMadeWhenTheyArrive)
{
    execute("SELECT N FROM NUMS ORDER BY N");
    const int page = grid->visibleRows();
    QTest::keyClick(grid, Qt::Key_PageDown); // read from the engine
    ASSERT_TRUE(engineSession().isBusy());
    EXPECT_EQ(grid->currentRecord(), 0) << "the grid moves when the records arrive";
    window.resize(window.width(), window.height() + 200);
    QApplication::processEvents();
    settle();
    const int taller = grid->visibleRows();
    ASSERT_GT(taller, page);
    EXPECT_EQ(grid->currentRecord(), page);
    EXPECT_EQ(model()->rowCount(), taller) << "the taller grid is filled";
    EXPECT_EQ(currentText(), QString::number(page + 1));
    expectRowsInView();
}

TEST_F(GridTest, RerunningMakesTheFirstRecordCurrentAgain)
{
    execute("SELECT N FROM NUMS ORDER BY N");
    key(Qt::Key_PageDown);
    key(Qt::Key_PageDown);
    execute("SELECT N FROM NUMS ORDER BY N");
    EXPECT_EQ(grid->currentRecord(), 0);
    EXPECT_EQ(currentText(), QString("1"));
}

TEST_F(GridTest, EditorShowsTheCellChangesNothingAndBeepsAtRefusedCharacters)
{
    execute("SELECT ID, CAPTION FROM COUNTRY ORDER BY ID");
    key(Qt::Key_F2);
    auto *editor = openEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QString("1"));
    QTest::keyClicks(editor, "7");
    EXPECT_EQ(beeps, 0) << "a digit suits a number column";
    QTest::keyClicks(editor, "x");
    EXPECT_EQ(beeps, 1) << "a letter in a number column beeps";
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_EQ(editor->text(), QString("1"));
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(openEditor(), nullptr);

    // Typing into a text column opens the editor; Enter keeps the old value.
    key(Qt::Key_Right);
    QTest::keyClicks(grid, "a");
    editor = openEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QString("Россия"));
    QTest::keyClicks(editor, "bc");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(openEditor(), nullptr);
    EXPECT_EQ(cell(0, 1), QString("Россия"));
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(folder.scalar("SELECT CAPTION FROM COUNTRY WHERE ID = 1"), QString("Россия"));
}

TEST_F(GridTest, EngineErrorWhileMovingIsShownAndTheQueryStaysOpenAtWhatWasRead)
{
    // From a given record on, a value cannot be computed: reading it fails
    // in the engine, either while the first page is read or on a later move.
    const int page = grid->visibleRows();
    for (const int good : {3, page + 5}) {
        SCOPED_TRACE(good);
        ErrorBoxRecorder box;
        execute(QString("SELECT CASE WHEN N <= %1 THEN N ELSE abs(-9223372036854775807 - 1) END AS V "
                        "FROM NUMS").arg(good));
        for (int i = 0; i < good + 3; ++i)
            key(Qt::Key_Down);
        EXPECT_TRUE(query.active());
        ASSERT_FALSE(box.shown.isEmpty());
        EXPECT_TRUE(box.shown.first().contains("integer overflow")) << box.shown.first().toStdString();
        EXPECT_EQ(grid->currentRecord(), good - 1);
        EXPECT_EQ(currentText(), QString::number(good));
    }
}

TEST_F(GridTest, ScreenReadersSeeATableWithTitlesAndCells)
{
    execute("SELECT ID, CAPTION FROM COUNTRY ORDER BY ID");
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(grid);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->role(), QAccessible::Table);
    QAccessibleTableInterface *cells = table->tableInterface();
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells->columnDescription(1), QString("CAPTION"));
    QAccessibleInterface *cell = cells->cellAt(2, 1);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), QString("Чили"));
}

} // namespace

TEST_F(GridTest, TheCurrentCellIsHighlightedOnlyWhileTheGridHasTheFocus)
{
    execute("SELECT ID, CAPTION FROM COUNTRY");
    const auto highlighted = [this] { return grid->selectionModel()->isSelected(grid->currentIndex()); };
    EXPECT_TRUE(highlighted());
    other->setFocus();
    EXPECT_FALSE(highlighted());
    QTest::keyClick(other, Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_TRUE(grid->hasFocus());
    EXPECT_TRUE(highlighted());

    // A run while the focus is elsewhere leaves the new result unmarked.
    other->setFocus();
    execute("SELECT CAPTION FROM COUNTRY");
    EXPECT_FALSE(highlighted());
}
