#include "Unit1.h"

#include "ErrorHandling.h"
#include "Errors.h"
#include "FileDialogs.h"
#include "Glyphs.h"
#include "ScriptFile.h"
#include "TAlignLayout.h"
#include "TDBGrid.h"
#include "TDataSource.h"
#include "TQuery.h"
#include "Tasks.h"

#include <QEvent>
#include <QListWidget>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTabBar>

#include <algorithm>

TForm1 *Form1 = nullptr;

namespace {

// Wrapped items as high as their lines really are: a mark the font lacks
// ("✓") comes from another font whose lines are taller, which the style's
// measure misses, and the last line would be cut.
class WrappedItems : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const auto *view = qobject_cast<const QAbstractItemView *>(parent());
        if (!view)
            return size;
        const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
        QTextLayout layout(index.data().toString(), option.font);
        QTextOption wrap;
        wrap.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(wrap);
        qreal height = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(qMax(1, view->viewport()->width() - margin));
            height += line.height();
        }
        layout.endLayout();
        size.setHeight(qMax(size.height(), qCeil(height) + margin));
        return size;
    }
};

} // namespace

QString dataFolderFor(const QString &executablePath)
{
    return executablePath.left(executablePath.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("Data/");
}

TForm1::TForm1(const QString &executablePath, QWidget *parent)
    : QWidget(parent),
      DataSource1(new TDataSource(this)),
      Query1(new TQuery(this)),
      OpenDialog1(new TOpenDialog(this)),
      SaveDialog1(new TSaveDialog(this)),
      m_executablePath(executablePath)
{
    Form1 = this;
    try {
        toolkit::initGlyphResources(); // the stored form names the icon before any glyph
        setupUi(this);
        // The tasks page is shown only for a folder with tasks.
        PageControl1->removeTab(PageControl1->indexOf(TabSheet4));
        ListBox1->setItemDelegate(new WrappedItems(ListBox1));
        for (QWidget *container : {static_cast<QWidget *>(this), TabSheet1, TabSheet2, TabSheet3, TabSheet4,
                                   static_cast<QWidget *>(Panel2), static_cast<QWidget *>(Panel3),
                                   static_cast<QWidget *>(Panel4)})
            TAlignLayout::install(container);
        Panel1->raise(); // where the page control slides up, the toolbar stays on top
        // The scroll box takes its parent's colour: cream around and under the picture.
        QPalette parentColour = ScrollBox1->palette();
        parentColour.setColor(QPalette::Window, Panel3->color());
        ScrollBox1->setPalette(parentColour);
        ScrollBox1->setAutoFillBackground(true);
        for (QScrollBar *bar : {ScrollBox1->horizontalScrollBar(), ScrollBox1->verticalScrollBar()}) {
            bar->setSingleStep(8);
            bar->setTracking(false);
        }
        DataSource1->setDataSet(Query1);
        DBGrid1->setDataSource(DataSource1);
        // The toolbar follows the page rule from the first moment.
        PageControl1Change(PageControl1);
        connectHandlers();
    } catch (...) {
        Form1 = nullptr;
        throw;
    }
    toolkit::guarded([this] { FormCreate(this); });
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::connectHandlers()
{
    const auto onClick = [this](QAbstractButton *button, void (TForm1::*handler)(QObject *)) {
        connect(button, &QAbstractButton::clicked, this,
                [this, button, handler] { toolkit::guarded([&] { (this->*handler)(button); }); });
    };
    onClick(SpeedButton1, &TForm1::SpeedButton1Click);
    onClick(SpeedButton2, &TForm1::SpeedButton2Click);
    onClick(SpeedButton3, &TForm1::SpeedButton3Click);
    onClick(SpeedButton4, &TForm1::SpeedButton4Click);

    PageControl1->tabBar()->installEventFilter(this);
    TabSheet2->installEventFilter(this);
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            setCurrentTask(row);
    });
    // After the grid's own connection: its first rows are asked for before the check.
    connect(Query1, &TQuery::activeChanged, this, [this](bool active) {
        if (active)
            checkAnswer();
        else
            showVerdict(QString(), false); // the result it spoke of is gone
    });
    connect(Query1, &TQuery::failed, this, [this] { showVerdict(QString(), false); });
    m_shownPage = PageControl1->currentIndex();
    connect(PageControl1, &QTabWidget::currentChanged, this, &TForm1::onPageChanged);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // The wheel does not turn pages; that is left to clicks and keys.
    if (event->type() == QEvent::Wheel && watched == PageControl1->tabBar())
        return true;
    if (event->type() == QEvent::Resize && watched == TabSheet2)
        fitTaskStrip();
    return QWidget::eventFilter(watched, event);
}

void TForm1::setActivePage(QWidget *page)
{
    const QScopedValueRollback<bool> own(m_programChange, true);
    PageControl1->setCurrentWidget(page);
}

void TForm1::onPageChanged(int index)
{
    if (!m_programChange && !PageControl1->isEnabled()) {
        // A disabled page control keeps its page, whoever asks (an
        // accessibility action does not look at the enabled state).
        setActivePage(PageControl1->widget(m_shownPage));
        return;
    }
    m_shownPage = index;
    focusFirstControlOf(PageControl1->widget(index));
    if (!m_programChange)
        toolkit::guarded([this] { PageControl1Change(PageControl1); });
}

// The page stack gives the focus that was on the old page to the new page
// itself, or to the control last focused there; it belongs on the page's
// first control, or on the tab strip when the page has none.
void TForm1::focusFirstControlOf(QWidget *page)
{
    QWidget *focus = focusWidget();
    if (!page || !focus || !(focus == page || page->isAncestorOf(focus)))
        return;
    for (QWidget *w = page->nextInFocusChain(); w != page; w = w->nextInFocusChain()) {
        if (page->isAncestorOf(w) && w->isVisibleTo(page) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    PageControl1->tabBar()->setFocus(Qt::TabFocusReason);
}

void TForm1::PageControl1Change(QObject *)
{
    Panel1->setEnabled(PageControl1->currentWidget() == TabSheet2);
}

void TForm1::FormCreate(QObject *)
{
    const QString folder = dataFolderFor(m_executablePath);
    Image1->loadPicture(folder + QStringLiteral("STRUCTURE.JPG"));
    Image2->loadPicture(folder + QStringLiteral("Tablizi.JPG"));
    Query1->setDatabaseName(folder);
    QTimer::singleShot(0, this, [this] { toolkit::guarded([this] { readTasks(); }); });
    Form1->setWindowTitle(QStringLiteral("Учебный тест  ") + folder);
    workbench::loadScript(*Memo1, folder + QStringLiteral("TEST.sql"));
}

void TForm1::SpeedButton1Click(QObject *)
{
    Query1->setActive(false);
    Query1->setSQLText(Memo1->text());
    Query1->setActive(true);
}

void TForm1::SpeedButton2Click(QObject *)
{
    if (!OpenDialog1->execute())
        return;
    workbench::loadScript(*Memo1, OpenDialog1->fileName());
}

void TForm1::SpeedButton3Click(QObject *)
{
    if (!SaveDialog1->execute())
        return;
    workbench::saveScript(*Memo1, SaveDialog1->fileName());
}

void TForm1::SpeedButton4Click(QObject *)
{
    Memo1->setText(QString());
    Query1->setActive(false);
}

int TForm1::currentTask() const
{
    return m_current >= 0 ? m_tasks[size_t(m_current)].number : 0;
}

void TForm1::readTasks()
{
    workbench::readTasks(Query1->session(), Query1->databaseName(), this,
                         [this](const std::vector<workbench::Task> &tasks, std::exception_ptr error) {
                             showTasks(tasks, error);
                         });
}

void TForm1::showTasks(const std::vector<workbench::Task> &tasks, std::exception_ptr error)
{
    if (error) {
        // An engine or a folder that cannot be opened is Execute's to report, as ever.
        try {
            std::rethrow_exception(error);
        } catch (const EDBEngineError &e) {
            if (e.code() == DBIERR_TASKS)
                throw;
        }
        return;
    }
    if (tasks.empty() || !m_tasks.empty())
        return;
    m_tasks = tasks;
    for (size_t i = 0; i < m_tasks.size(); ++i) {
        ListBox1->addItem(QString());
        showTaskItem(int(i));
    }
    PageControl1->addTab(TabSheet4, QStringLiteral("ЗАДАНИЯ"));
    Panel4->show();
    // The first task not yet solved; the first of all at the first start.
    const auto open = std::find_if(m_tasks.begin(), m_tasks.end(), [](const workbench::Task &t) { return !t.solved; });
    ListBox1->setCurrentRow(open == m_tasks.end() ? 0 : int(open - m_tasks.begin()));
}

void TForm1::showTaskItem(int index)
{
    const workbench::Task &task = m_tasks[size_t(index)];
    QString state = task.solved ? QStringLiteral("✓") : QStringLiteral("    ");
    QString text = QStringLiteral("%1  %2. %3").arg(state).arg(task.number).arg(workbench::flowingText(task.text));
    if (!task.solved && task.tries > 0)
        text += QStringLiteral("  (попыток: %1)").arg(task.tries);
    ListBox1->item(index)->setText(text);
    // A wrapped item changed while its page is hidden keeps its old height otherwise.
    ListBox1->doItemsLayout();
}

void TForm1::setCurrentTask(int index)
{
    if (index < 0 || size_t(index) >= m_tasks.size() || index == m_current)
        return;
    m_current = index;
    const workbench::Task &task = m_tasks[size_t(index)];
    Label1->setText(QStringLiteral("Задание %1. %2").arg(task.number).arg(workbench::flowingText(task.text)));
    showVerdict(QString(), false);
    fitTaskStrip();
}

void TForm1::checkAnswer()
{
    if (m_current < 0)
        return;
    showVerdict(QString(), false);
    const int index = m_current;
    Query1->checkAnswer(this, m_tasks[size_t(index)].number,
                        [this, index](const TQuery::Verdict &verdict, std::exception_ptr error) {
                            if (error)
                                std::rethrow_exception(error);
                            workbench::Task &task = m_tasks[size_t(index)];
                            task.solved = verdict.solved;
                            task.tries = verdict.tries;
                            showTaskItem(index);
                            if (index == m_current)
                                showVerdict(verdict.text, verdict.right);
                        });
}

void TForm1::showVerdict(const QString &text, bool right)
{
    QPalette palette = Label2->palette();
    palette.setColor(QPalette::WindowText, right ? QColor(0, 110, 0) : QColor(170, 0, 0));
    Label2->setPalette(palette);
    Label2->setText(text);
}

void TForm1::fitTaskStrip()
{
    if (Panel4->isHidden())
        return;
    const QMargins frame = Panel4->contentsMargins();
    const int width = qMax(1, TabSheet2->width() - frame.left() - frame.right());
    const int text = qBound(Label1->fontMetrics().height() + 2 * Label1->margin(), Label1->heightForWidth(width),
                            TabSheet2->height() / 4);
    const int height = text + Label2->height() + frame.top() + frame.bottom();
    if (Panel4->height() != height) {
        Panel4->resize(Panel4->width(), height);
        TabSheet2->layout()->invalidate();
    }
}
