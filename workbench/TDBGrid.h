// The result grid: shows the open query of its data source, a window of the
// records in view at a time, read-only.
#pragma once

// Whoever sets the data source gets its full type with the grid.
#include "TDataSource.h"

#include <QPointer>
#include <QStringList>
#include <QTableView>

class QScrollBar;

#include <functional>
#include <map>

class GridModel;
class TQuery;

class TDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget *parent = nullptr);

    void setDataSource(TDataSource *source);

    // Sounds when the in-place editor refuses a character; QApplication::beep
    // unless replaced.
    void setBeep(std::function<void()> beep);

    // The record the grid stands on (0-based), -1 when there is none.
    qint64 currentRecord() const { return m_current; }
    // How many data rows fit the grid's height.
    int visibleRows() const;
    // The scroll bar that stands for the current record's place in the result.
    QScrollBar *recordBar() const { return m_recordBar; }

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event) const override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    friend class GridDelegate;

    TQuery *query() const;
    // The query when it is open, else nullptr.
    TQuery *openQuery() const;
    void layoutForQuery();
    // Makes record target current; column, a position on screen, goes with
    // it when it is not -1. Records out of view are read first.
    void moveTo(qint64 target, int column = -1);
    void moveToLast();
    int columnPosition() const;
    void moveColumn(int position);
    void tabMove(int step);
    // Reads the records in view from top on (the last ones when top < 0),
    // then makes target current.
    void readWindow(qint64 top, qint64 target, int column = -1);
    void showRecords(const TQuery::Records &records, qint64 target, int column, bool readOn);
    void refill();
    void syncView();
    void showRecordBar();
    void onScrollAction(int action);
    void closeOpenEditor();
    void beep();
    bool acceptsChar(int column, QChar ch) const;

    GridModel *const m_model;
    QScrollBar *const m_recordBar;
    QPointer<TDataSource> m_dataSource;
    QMetaObject::Connection m_sourceConnection;
    std::function<void()> m_beep;
    QPointer<QWidget> m_editor;

    qint64 m_top = 0;
    qint64 m_current = -1;
    int m_column = 0;
    std::map<qint64, QStringList> m_window; // the records in view, by number
    qint64 m_count = 0;                     // records the query has read so far
    bool m_atEnd = false;                   // ... and whether that is all
    qint64 m_barMax = 0;                    // the record bar's maximum (see TDBGrid.cpp)
    bool m_syncing = false;
    quint64 m_layout = 0;                   // counts the layouts: a read's answer is for its own
    bool m_reading = false;                 // a read has been asked and not answered yet
    std::function<void()> m_next;           // the move asked for meanwhile, made after the answer
};
