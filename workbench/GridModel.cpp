#include "GridModel.h"

GridModel::GridModel(QObject *parent) : QAbstractTableModel(parent) {}

void GridModel::setClosed()
{
    beginResetModel();
    m_titles.clear();
    m_rightAligned.clear();
    m_rows.clear();
    m_currentRow = -1;
    endResetModel();
}

void GridModel::setColumns(const QStringList &titles, const std::vector<bool> &rightAligned)
{
    beginResetModel();
    m_titles = titles;
    m_rightAligned = rightAligned;
    m_rows.clear();
    m_currentRow = -1;
    endResetModel();
}

void GridModel::setRows(std::vector<QStringList> rows, int currentRow)
{
    const int oldCount = rowCount();
    const int newCount = qMax(1, int(rows.size()));
    if (newCount > oldCount) {
        beginInsertRows(QModelIndex(), oldCount, newCount - 1);
        m_rows = std::move(rows);
        endInsertRows();
    } else if (newCount < oldCount) {
        beginRemoveRows(QModelIndex(), newCount, oldCount - 1);
        m_rows = std::move(rows);
        endRemoveRows();
    } else {
        m_rows = std::move(rows);
    }
    m_currentRow = currentRow;
    emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
}

void GridModel::setCurrentRow(int row)
{
    if (row == m_currentRow)
        return;
    m_currentRow = row;
    emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
}

int GridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : qMax(1, int(m_rows.size()));
}

int GridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : qMax(1, int(m_titles.size()));
}

QVariant GridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const size_t row = size_t(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        if (row < m_rows.size() && column < m_rows[row].size())
            return m_rows[row].at(column);
        return QString();
    case Qt::TextAlignmentRole: {
        const bool right = size_t(column) < m_rightAligned.size() && m_rightAligned[size_t(column)];
        return int((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    default:
        return QVariant();
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (role == Qt::DisplayRole)
            return section < m_titles.size() ? m_titles.at(section) : QString();
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        return QVariant();
    }
    if (role == CurrentRecordRole)
        return section == m_currentRow;
    if (role == Qt::DisplayRole)
        return QString();
    return QVariant();
}

Qt::ItemFlags GridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || isClosed())
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (size_t(index.row()) < m_rows.size())
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool GridModel::setData(const QModelIndex &, const QVariant &, int)
{
    return false;
}
