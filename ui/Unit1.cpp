#include "Unit1.h"

#include "ErrorHandling.h"
#include "FileDialogs.h"
#include "Glyphs.h"
#include "ScriptFile.h"
#include "TAlignLayout.h"
#include "TDBGrid.h"
#include "TDataSource.h"
#include "TQuery.h"

#include <QEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTabBar>

TForm1 *Form1 = nullptr;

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
        for (QWidget *container : {static_cast<QWidget *>(this), TabSheet1, TabSheet2, TabSheet3,
                                   static_cast<QWidget *>(Panel2), static_cast<QWidget *>(Panel3)})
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
    m_shownPage = PageControl1->currentIndex();
    connect(PageControl1, &QTabWidget::currentChanged, this, &TForm1::onPageChanged);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // The wheel does not turn pages; that is left to clicks and keys.
    if (event->type() == QEvent::Wheel && watched == PageControl1->tabBar())
        return true;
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
