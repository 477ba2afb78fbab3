// The main window: the stored form Unit1.ui plus the handlers that are ours.
#pragma once

#include <QString>
#include <QWidget>

#include "ui_Unit1.h"

class TDataSource;
class TQuery;
class TOpenDialog;
class TSaveDialog;

class TForm1 : public QWidget, private Ui::TForm1 {
    Q_OBJECT
    friend class TForm1Test;

public:
    // executablePath stands for the running executable's full path; the
    // data folder is found beside it.
    explicit TForm1(const QString &executablePath, QWidget *parent = nullptr);
    ~TForm1() override;

    void SpeedButton1Click(QObject *Sender);
    void SpeedButton2Click(QObject *Sender);
    void SpeedButton3Click(QObject *Sender);
    void SpeedButton4Click(QObject *Sender);
    void PageControl1Change(QObject *Sender);
    void FormCreate(QObject *Sender);

    // The program's own change of page: shows page without running the page
    // rule. Every other change (mouse, keys, an accessibility action) is the
    // user's and runs it.
    void setActivePage(QWidget *page);

    TDataSource *const DataSource1;
    TQuery *const Query1;
    TOpenDialog *const OpenDialog1;
    TSaveDialog *const SaveDialog1;

    using Ui::TForm1::DBGrid1;
    using Ui::TForm1::Image1;
    using Ui::TForm1::Image2;
    using Ui::TForm1::Memo1;
    using Ui::TForm1::PageControl1;
    using Ui::TForm1::Panel1;
    using Ui::TForm1::Panel2;
    using Ui::TForm1::Panel3;
    using Ui::TForm1::ScrollBox1;
    using Ui::TForm1::SpeedButton1;
    using Ui::TForm1::SpeedButton2;
    using Ui::TForm1::SpeedButton3;
    using Ui::TForm1::SpeedButton4;
    using Ui::TForm1::TabSheet1;
    using Ui::TForm1::TabSheet2;
    using Ui::TForm1::TabSheet3;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void connectHandlers();
    void onPageChanged(int index);
    void focusFirstControlOf(QWidget *page);

    const QString m_executablePath;
    bool m_programChange = false; // inside setActivePage
    int m_shownPage = -1;
};

// The one main window, set from before its construction starts.
extern TForm1 *Form1;

// The data folder: the executable's folder (up to and including its last
// '/') followed by "Data/".
QString dataFolderFor(const QString &executablePath);
