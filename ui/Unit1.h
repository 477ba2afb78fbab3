// The main window: the stored form Unit1.ui plus the handlers that are ours.
#pragma once

#include <QString>
#include <QWidget>

#include <exception>
#include <vector>

#include "Tasks.h"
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
    using Ui::TForm1::Label1;
    using Ui::TForm1::Label2;
    using Ui::TForm1::ListBox1;
    using Ui::TForm1::Memo1;
    using Ui::TForm1::PageControl1;
    using Ui::TForm1::Panel1;
    using Ui::TForm1::Panel2;
    using Ui::TForm1::Panel3;
    using Ui::TForm1::Panel4;
    using Ui::TForm1::ScrollBox1;
    using Ui::TForm1::SpeedButton1;
    using Ui::TForm1::SpeedButton2;
    using Ui::TForm1::SpeedButton3;
    using Ui::TForm1::SpeedButton4;
    using Ui::TForm1::TabSheet1;
    using Ui::TForm1::TabSheet2;
    using Ui::TForm1::TabSheet3;
    using Ui::TForm1::TabSheet4;

    // The number of the current task; 0 while the folder has no tasks.
    int currentTask() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void connectHandlers();
    void onPageChanged(int index);
    void focusFirstControlOf(QWidget *page);

    // The tasks of the data folder: read once the window runs, so that the
    // query's session is the one it runs in.
    void readTasks();
    void showTasks(const std::vector<workbench::Task> &tasks, std::exception_ptr error);
    void setCurrentTask(int index);
    void showTaskItem(int index);
    // Checks the result just opened as the answer to the current task.
    void checkAnswer();
    void showVerdict(const QString &text, bool right);
    // The task strip on the queries page as high as its text needs.
    void fitTaskStrip();

    const QString m_executablePath;
    bool m_programChange = false; // inside setActivePage
    int m_shownPage = -1;
    std::vector<workbench::Task> m_tasks;
    int m_current = -1; // index into m_tasks
};

// The one main window, set from before its construction starts.
extern TForm1 *Form1;

// The data folder: the executable's folder (up to and including its last
// '/') followed by "Data/".
QString dataFolderFor(const QString &executablePath);
