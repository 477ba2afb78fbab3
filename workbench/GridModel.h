// What the result grid shows: the column titles and the few records in view.
// It never reads from the engine, so painting is safe while the engine works.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Vertical header role: true on the row of the current record.
    static constexpr int CurrentRecordRole = Qt::UserRole + 1;

    explicit GridModel(QObject *parent = nullptr);

    // The closed-grid layout: one untitled column over one empty row.
    void setClosed();
    // The columns of an open result; no records yet.
    void setColumns(const QStringList &titles, const std::vector<bool> &rightAligned);
    // The records in view, top first, and the row of the current one (-1: none).
    void setRows(std::vector<QStringList> rows, int currentRow);

    // Moves the current-record mark.
    void setCurrentRow(int row);

    bool isClosed() const { return m_titles.isEmpty(); }
    int recordRows() const { return int(m_rows.size()); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // The result is read-only: an edit is dropped.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

private:
    QStringList m_titles;
    std::vector<bool> m_rightAligned;
    std::vector<QStringList> m_rows;
    int m_currentRow = -1;
};
