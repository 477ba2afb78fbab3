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
    // The open query when the engine may be called now, else nullptr.
    TQuery *readableQuery() const;
    void layoutForQuery();
    void moveTo(qint64 target);
    void moveToLast();
    int columnPosition() const;
    void moveColumn(int position);
    void tabMove(int step);
    // False when nothing was read: the query is closed or the engine busy.
    bool fillWindow(qint64 top, qint64 current);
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
    qint64 m_barMax = 0;                    // the record bar's maximum (see TDBGrid.cpp)
    bool m_syncing = false;
    bool m_refillPending = false;
};
