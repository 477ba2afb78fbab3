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

    PageControl1->installEventFilter(this);
    PageControl1->tabBar()->installEventFilter(this);
    connect(PageControl1, &QTabWidget::currentChanged, this, &TForm1::onPageChanged);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
        break;
    case QEvent::Wheel:
        // The wheel does not turn pages; that is left to clicks and keys.
        return watched == PageControl1->tabBar() || QWidget::eventFilter(watched, event);
    default:
        return QWidget::eventFilter(watched, event);
    }
    // Deliver the input here, flagged, so that a change of page it causes is
    // known to be the user's. Whether the event was accepted still decides
    // whether it travels on to the parent.
    const QScopedValueRollback<bool> userInput(m_userInput, true);
    watched->event(event);
    return true;
}

void TForm1::onPageChanged()
{
    if (m_userInput)
        toolkit::guarded([this] { PageControl1Change(PageControl1); });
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
