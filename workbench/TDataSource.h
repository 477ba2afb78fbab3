// Links a query to the grids that show it.
#pragma once

// Whoever sets the data set gets its full type with the data source.
#include "TQuery.h"

#include <QObject>
#include <QPointer>

class TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject *parent = nullptr);

    TQuery *dataSet() const { return m_dataSet; }
    void setDataSet(TQuery *query);

signals:
    // Another query was attached, or the attached one opened or closed.
    void dataChanged();

private:
    QPointer<TQuery> m_dataSet;
    QMetaObject::Connection m_activeConnection;
    QMetaObject::Connection m_destroyedConnection;
};
