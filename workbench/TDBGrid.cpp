// How the grid shows a result that may be far larger than the grid, and
// whose end may not be known yet:
//
// - The window. The model holds only the records in view: model row r is
//   record m_top + r, for as many records as fit (visibleRows()). Every
//   change of window goes through readWindow(), the one place that reads
//   from the engine: it asks the query, and the window changes when the
//   records arrive (showRecords). One read is asked at a time; a move asked
//   meanwhile is made after the answer. syncView() hands the window to the
//   model.
// - The current record m_current always lies in the window. A move to a
//   record outside it shifts the window just far enough (moveTo); at the end
//   of the result a move stops at the last record, and the window never
//   shows rows past it.
// - The view's rows never scroll. The window always fits, so QTableView's
//   own vertical scroll bar has nothing to do: it stays at 0 and out of
//   sight, and the view's row offset stays 0.
// - The record bar is a scroll bar of our own, shown in the place of the
//   view's. Its value is m_current; moving it moves the current record. Once
//   the last record has been read its range is exactly the records, so the
//   thumb shows the true place. While records remain unread the range stands
//   for kUnreadFactor times the records read so far: the thumb stays in the
//   top part of the bar, which reads as "early in a result that goes on",
//   never as "near the end". During a drag the range holds still.
#include "TDBGrid.h"

#include "ErrorHandling.h"
#include "GridModel.h"
#include "TDataSource.h"
#include "TQuery.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <limits>

namespace {

constexpr int kClosedColumnWidth = 64;
constexpr int kCellMargin = 4;
constexpr int kIndicatorWidth = 12;
// While the end is unknown, the record bar counts this many times the
// records read: the thumb stays in the top tenth.
constexpr qint64 kUnreadFactor = 10;
// A move's target that stands for the last record of the result.
constexpr qint64 kLastRecord = std::numeric_limits<qint64>::max();

// A record number as a scroll bar position.
int barPosition(qint64 record)
{
    return int(std::clamp<qint64>(record, 0, INT_MAX));
}

// The indicator column: narrow, with a black triangle at the current record.
class IndicatorHeader : public QHeaderView {
public:
    explicit IndicatorHeader(QWidget *parent) : QHeaderView(Qt::Vertical, parent)
    {
        setSectionResizeMode(QHeaderView::Fixed);
        setSectionsClickable(false);
    }

    QSize sizeHint() const override { return QSize(kIndicatorWidth, QHeaderView::sizeHint().height()); }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int section) const override
    {
        QHeaderView::paintSection(painter, rect, section);
        if (!model() || !model()->headerData(section, Qt::Vertical, GridModel::CurrentRecordRole).toBool())
            return;
        const int h = qMin(rect.height() - 4, rect.width() - 2) / 2 * 2;
        const QPoint c = rect.center();
        const QPolygon triangle({QPoint(c.x() - h / 4, c.y() - h / 2), QPoint(c.x() - h / 4, c.y() + h / 2),
                                 QPoint(c.x() + h / 4 + 1, c.y())});
        painter->save();
        // The style's section painting can leave an empty clip behind.
        painter->setClipRect(rect, Qt::ReplaceClip);
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(Qt::black);
        painter->setBrush(Qt::black);
        painter->drawPolygon(triangle);
        painter->restore();
    }
};

} // namespace

// The in-place editor: shows the cell's text and changes nothing; a
// character the column's kind refuses is dropped with a beep.
class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(TDBGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        auto *edit = new QLineEdit(parent);
        edit->setObjectName(QStringLiteral("InplaceEditor"));
        edit->setReadOnly(true);
        edit->setFrame(false);
        edit->setAlignment(Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt()));
        edit->setProperty("gridColumn", index.column());
        m_grid->m_editor = edit;
        return edit;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            const QString text = key->text();
            const bool command = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
            if (!command && !text.isEmpty() && text.at(0).isPrint()) {
                if (!m_grid->acceptsChar(watched->property("gridColumn").toInt(), text.at(0)))
                    m_grid->beep();
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(watched, event);
    }

private:
    TDBGrid *const m_grid;
};

TDBGrid::TDBGrid(QWidget *parent)
    : QTableView(parent), m_model(new GridModel(this)), m_recordBar(new QScrollBar(Qt::Vertical)),
      m_beep([] { QApplication::beep(); })
{
    setVerticalHeader(new IndicatorHeader(this));
    setModel(m_model);
    setItemDelegate(new GridDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed
                    | QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked);
    setTabKeyNavigation(true);
    setFrameShadow(QFrame::Sunken);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->setMinimumSectionSize(fontMetrics().height() + 4);
    m_recordBar->setObjectName(QStringLiteral("RecordBar"));
    m_recordBar->setFocusPolicy(Qt::NoFocus);
    verticalScrollBar()->hide();
    addScrollBarWidget(m_recordBar, Qt::AlignTop);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(m_recordBar, &QScrollBar::actionTriggered, this, &TDBGrid::onScrollAction);
    connect(m_recordBar, &QScrollBar::sliderReleased, this, &TDBGrid::showRecordBar);
    layoutForQuery();
}

void TDBGrid::setDataSource(TDataSource *source)
{
    if (source == m_dataSource)
        return;
    disconnect(m_sourceConnection);
    m_dataSource = source;
    if (source)
        m_sourceConnection = connect(source, &TDataSource::dataChanged, this, &TDBGrid::layoutForQuery);
    layoutForQuery();
}

void TDBGrid::setBeep(std::function<void()> beep)
{
    m_beep = std::move(beep);
}

void TDBGrid::beep()
{
    if (m_beep)
        m_beep();
}

TQuery *TDBGrid::query() const
{
    return m_dataSource ? m_dataSource->dataSet() : nullptr;
}

TQuery *TDBGrid::openQuery() const
{
    TQuery *q = query();
    return q && q->active() ? q : nullptr;
}

bool TDBGrid::acceptsChar(int column, QChar ch) const
{
    const TQuery *q = openQuery();
    if (!q || column < 0 || size_t(column) >= q->fields().size())
        return true;
    return q->fields()[size_t(column)].isValidChar(ch);
}

int TDBGrid::visibleRows() const
{
    const int rowHeight = qMax(1, verticalHeader()->defaultSectionSize());
    return qMax(1, viewport()->height() / rowHeight);
}

void TDBGrid::layoutForQuery()
{
    closeOpenEditor();
    m_window.clear();
    m_top = 0;
    m_current = -1;
    m_column = 0;
    m_count = 0;
    m_atEnd = false;
    m_barMax = 0;
    // Answers to the reads asked before are dropped.
    ++m_layout;
    m_reading = false;
    m_next = nullptr;
    TQuery *q = openQuery();
    if (!q) {
        m_model->setClosed();
        setColumnWidth(0, kClosedColumnWidth);
        syncView();
        return;
    }
    QStringList titles;
    std::vector<bool> right;
    for (const auto &field : q->fields()) {
        titles << field.fieldName();
        right.push_back(field.isNumeric());
    }
    m_model->setColumns(titles, right);
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // The style keeps a margin of its own on each side of a cell's text.
    const int styleMargins = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    for (int i = 0; i < titles.size(); ++i) {
        const int cells = q->fields()[size_t(i)].displayWidth() * digit + styleMargins + kCellMargin;
        setColumnWidth(i, qMax(cells, horizontalHeader()->sectionSizeHint(i)));
    }
    syncView();
    readWindow(0, 0);
}

void TDBGrid::readWindow(qint64 top, qint64 target, int column)
{
    TQuery *q = openQuery();
    if (!q)
        return;
    if (m_reading) {
        m_next = [this, top, target, column] { readWindow(top, target, column); };
        return;
    }
    m_reading = true;
    q->readRecords(this, top, visibleRows(),
                   [this, target, column, layout = m_layout](const TQuery::Records &records,
                                                             std::exception_ptr error) {
                       if (layout != m_layout)
                           return;
                       m_reading = false;
                       showRecords(records, target, column, !error);
                       // A failed read shows its error; a move asked meanwhile is dropped.
                       if (error) {
                           m_next = nullptr;
                           std::rethrow_exception(error);
                       }
                       if (auto next = std::exchange(m_next, nullptr))
                           next();
                   });
}

void TDBGrid::showRecords(const TQuery::Records &records, qint64 target, int column, bool readOn)
{
    m_count = records.count;
    m_atEnd = records.atEnd;
    m_barMax = qMax<qint64>(0, m_atEnd ? m_count - 1 : m_count * kUnreadFactor);
    const qint64 first = records.first;
    const qint64 end = first + qint64(records.rows.size());
    const int rows = visibleRows();
    if (target == kLastRecord)
        target = end - 1;
    qint64 top = first;
    // A move past the end of the result stops at its last record, with the
    // window moved just far enough.
    if (readOn && target >= end && m_atEnd && m_count > 0) {
        target = m_count - 1;
        column = -1;
        top = target < m_top ? target : (target >= m_top + rows ? target - rows + 1 : m_top);
        if (top < first || qMin(top + rows, m_count) > end) {
            readWindow(top, target, column);
            return;
        }
    }
    // Shown only when the records reach the target: a read that failed
    // before it leaves the view as it was.
    if (target < top || target >= end) {
        showRecordBar();
        return;
    }
    m_window.clear();
    for (qint64 r = top; r < end && r < top + rows; ++r)
        m_window.emplace(r, records.rows[size_t(r - first)]);
    m_top = top;
    m_current = target;
    if (column >= 0)
        m_column = horizontalHeader()->logicalIndex(qBound(0, column, m_model->columnCount() - 1));
    syncView();
    // At the end of the result a taller grid shows earlier records, not blank rows.
    if (readOn && m_atEnd && m_top > 0 && m_top + rows > m_count)
        readWindow(qMax<qint64>(0, m_count - rows), m_current);
}

void TDBGrid::moveTo(qint64 target, int column)
{
    if (!openQuery())
        return;
    target = qMax<qint64>(0, target);
    if (m_atEnd)
        target = qMin(target, m_count - 1);
    if (target < 0)
        return;
    // Within the records in view nothing is read.
    if (m_window.count(target)) {
        m_current = target;
        if (column >= 0)
            m_column = horizontalHeader()->logicalIndex(qBound(0, column, m_model->columnCount() - 1));
        syncView();
        return;
    }
    const int rows = visibleRows();
    const qint64 top = target < m_top ? target : (target >= m_top + rows ? target - rows + 1 : m_top);
    readWindow(top, target, column);
}

void TDBGrid::moveToLast()
{
    readWindow(-1, kLastRecord);
}

// Columns the user has dragged elsewhere are stepped through in their order
// on screen: positions here are visual, m_column is the model's column.
int TDBGrid::columnPosition() const
{
    return horizontalHeader()->visualIndex(m_column);
}

void TDBGrid::moveColumn(int position)
{
    m_column = horizontalHeader()->logicalIndex(qBound(0, position, m_model->columnCount() - 1));
    syncView();
}

void TDBGrid::tabMove(int step)
{
    const int columns = m_model->columnCount();
    const int column = columnPosition() + step;
    if (column >= 0 && column < columns) {
        moveColumn(column);
        return;
    }
    if (!openQuery() || m_current < 0)
        return;
    // At either end of the result the column stays.
    if (column < 0 && m_current == 0)
        return;
    if (column >= columns && m_atEnd && m_current >= m_count - 1)
        return;
    moveTo(column < 0 ? m_current - 1 : m_current + 1, column < 0 ? columns - 1 : 0);
}

void TDBGrid::refill()
{
    if (!openQuery())
        return;
    // The window is worked out from where the read under way leaves it.
    if (m_reading) {
        m_next = [this] { refill(); };
        return;
    }
    const int rows = visibleRows();
    qint64 top = m_top;
    if (m_current >= top + rows)
        top = m_current - rows + 1;
    readWindow(top, m_current);
}

void TDBGrid::syncView()
{
    const int rows = visibleRows();
    std::vector<QStringList> shown;
    for (qint64 r = m_top; r < m_top + rows; ++r) {
        const auto found = m_window.find(r);
        if (found == m_window.end())
            break;
        shown.push_back(found->second);
    }
    // Records read ahead but out of view are not kept.
    for (auto it = m_window.begin(); it != m_window.end();)
        it = (it->first < m_top || it->first >= m_top + qint64(shown.size())) ? m_window.erase(it) : std::next(it);
    if (m_current >= m_top + qint64(shown.size()))
        m_current = shown.empty() ? -1 : m_top + qint64(shown.size()) - 1;
    const int currentRow = m_current >= 0 ? int(m_current - m_top) : -1;
    m_model->setRows(std::move(shown), currentRow);
    m_column = qBound(0, m_column, m_model->columnCount() - 1);

    m_syncing = true;
    setCurrentIndex(m_model->index(qMax(0, currentRow), m_column));
    m_syncing = false;
    showRecordBar();
}

void TDBGrid::showRecordBar()
{
    const qint64 maximum = openQuery() ? m_barMax : 0;
    const Qt::ScrollBarPolicy policy = maximum > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (verticalScrollBarPolicy() != policy)
        setVerticalScrollBarPolicy(policy);
    if (!m_recordBar->isSliderDown())
        m_recordBar->setRange(0, barPosition(maximum));
    m_recordBar->setPageStep(visibleRows());
    m_recordBar->setSingleStep(1);
    m_recordBar->setValue(barPosition(m_current));
}

void TDBGrid::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    refill();
}

void TDBGrid::wheelEvent(QWheelEvent *event)
{
    // The view's own bar never moves: the wheel moves through the records.
    if (qAbs(event->angleDelta().y()) >= qAbs(event->angleDelta().x()))
        QCoreApplication::sendEvent(m_recordBar, event);
    else
        QTableView::wheelEvent(event);
}

void TDBGrid::onScrollAction(int action)
{
    QScrollBar *bar = m_recordBar;
    const qint64 position = bar->sliderPosition();
    toolkit::guarded([&] {
        const int page = visibleRows();
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            moveTo(m_current + 1);
            break;
        case QAbstractSlider::SliderSingleStepSub:
            moveTo(m_current - 1);
            break;
        case QAbstractSlider::SliderPageStepAdd:
            moveTo(m_current + page);
            break;
        case QAbstractSlider::SliderPageStepSub:
            moveTo(m_current - page);
            break;
        case QAbstractSlider::SliderToMinimum:
            moveTo(0);
            break;
        case QAbstractSlider::SliderToMaximum:
            moveToLast();
            break;
        case QAbstractSlider::SliderMove:
            moveTo(position);
            break;
        default:
            break;
        }
    });
    bar->setSliderPosition(barPosition(m_current));
}

void TDBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (m_syncing || !current.isValid())
        return;
    // A click, or one of Qt's own moves inside the rows in view.
    m_column = current.column();
    if (openQuery() && current.row() < m_model->recordRows()) {
        m_current = m_top + current.row();
        m_model->setCurrentRow(current.row());
        m_recordBar->setValue(barPosition(m_current));
    }
}

// The current cell is highlighted only while the grid has the focus.
QItemSelectionModel::SelectionFlags TDBGrid::selectionCommand(const QModelIndex &index, const QEvent *event) const
{
    return hasFocus() ? QTableView::selectionCommand(index, event) : QItemSelectionModel::Clear;
}

void TDBGrid::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    selectionModel()->select(currentIndex(), QItemSelectionModel::ClearAndSelect);
}

void TDBGrid::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    selectionModel()->clearSelection();
}

void TDBGrid::closeOpenEditor()
{
    if (QWidget *editor = m_editor.data())
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    m_editor = nullptr;
}

void TDBGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    const bool next = hint == QAbstractItemDelegate::EditNextItem;
    const bool previous = hint == QAbstractItemDelegate::EditPreviousItem;
    QTableView::closeEditor(editor, next || previous ? QAbstractItemDelegate::NoHint : hint);
    m_editor = nullptr;
    if (next || previous)
        toolkit::guarded([&] { tabMove(next ? 1 : -1); });
}

bool TDBGrid::event(QEvent *event)
{
    // The grid keeps Tab, Shift+Tab and Ctrl+Tab: they never move the focus
    // or the page.
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            if (event->type() == QEvent::KeyPress)
                keyPressEvent(key);
            event->accept();
            return true;
        }
    }
    return QTableView::event(event);
}

void TDBGrid::keyPressEvent(QKeyEvent *event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // The grid's own moves: the editor closes first, and a failed read shows
    // its error.
    const auto move = [&](auto step) {
        event->accept();
        closeOpenEditor();
        toolkit::guarded(step);
    };
    switch (event->key()) {
    case Qt::Key_Up:
        return move([this] { moveTo(m_current - 1); });
    case Qt::Key_Down:
        return move([this] { moveTo(m_current + 1); });
    case Qt::Key_PageUp:
        return move([this] { moveTo(m_current - visibleRows()); });
    case Qt::Key_PageDown:
        return move([this] { moveTo(m_current + visibleRows()); });
    case Qt::Key_Home:
        return move([this, ctrl] { ctrl ? moveTo(0) : moveColumn(0); });
    case Qt::Key_End:
        return move([this, ctrl] { ctrl ? moveToLast() : moveColumn(m_model->columnCount() - 1); });
    case Qt::Key_Left:
        return move([this] { moveColumn(columnPosition() - 1); });
    case Qt::Key_Right:
        return move([this] { moveColumn(columnPosition() + 1); });
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (!ctrl) {
            const bool back = event->key() == Qt::Key_Backtab || shift;
            return move([this, back] { tabMove(back ? -1 : 1); });
        }
        break;
    case Qt::Key_Insert:
        break;
    case Qt::Key_Delete:
        if (!ctrl)
            return QTableView::keyPressEvent(event);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter in the editor comes here too once the editor is done with it.
        if (state() != QAbstractItemView::EditingState && m_model->recordRows() > 0 && !m_model->isClosed())
            edit(currentIndex());
        break;
    default:
        return QTableView::keyPressEvent(event);
    }
    event->accept();
}
