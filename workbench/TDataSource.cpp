#include "TDataSource.h"

#include "TQuery.h"

TDataSource::TDataSource(QObject *parent) : QObject(parent) {}

void TDataSource::setDataSet(TQuery *query)
{
    if (query == m_dataSet)
        return;
    disconnect(m_activeConnection);
    disconnect(m_destroyedConnection);
    m_dataSet = query;
    if (query) {
        m_activeConnection = connect(query, &TQuery::activeChanged, this, &TDataSource::dataChanged);
        m_destroyedConnection = connect(query, &QObject::destroyed, this, &TDataSource::dataChanged);
    }
    emit dataChanged();
}
