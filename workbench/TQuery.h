// An SQL query over the folder database: its text, its parameters, and
// while open the engine's cursor and one field per result column.
#pragma once

#include "TField.h"

#include "dbi.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace workbench {
class Session;
}

class TQuery : public QObject {
    Q_OBJECT
public:
    explicit TQuery(QObject *parent = nullptr);
    ~TQuery() override;

    // The session the query runs in; the program's own unless a test says so.
    void setSession(workbench::Session *session);

    const QString &databaseName() const { return m_databaseName; }
    void setDatabaseName(const QString &folder);

    // The statement as lines. Replacing them closes the query and rebuilds
    // the query text and the parameter list.
    const QStringList &sql() const { return m_sql; }
    void setSQL(const QStringList &lines);
    // The editor's whole text becomes the statement.
    void setSQLText(const QString &text);

    // What the engine receives: the lines each ended by CR LF, parameters as '?'.
    const QString &queryText() const { return m_queryText; }
    const QStringList &params() const { return m_params; }

    bool active() const { return m_cursor != nullptr; }
    // true opens (throws on failure, leaving the query closed); false closes.
    void setActive(bool active);
    void open() { setActive(true); }
    void close() { setActive(false); }

    // The fields of the open result, in column order.
    const std::vector<workbench::TField> &fields() const { return m_fields; }

    // Reads record recNo (0-based) into cells (one text per field). False
    // when the result has no such record. Throws EDBEngineError.
    bool readRecord(qint64 recNo, QStringList &cells);
    // Records read so far; atEnd tells whether that is all.
    qint64 recordCount(bool *atEnd = nullptr);
    // Reads to the end of the result and returns the number of records.
    qint64 readToEnd();

    // True while the engine works for this query's session; nothing may
    // call into it then.
    bool engineBusy() const;

signals:
    // The query opened or closed.
    void activeChanged(bool active);

private:
    void openCursor();
    void releaseHandles();
    workbench::Session &session() const;
    void requireCursor() const;

    workbench::Session *m_session = nullptr;
    QString m_databaseName;
    QStringList m_sql;
    QString m_queryText;
    QStringList m_params;

    hDBIStmt m_stmt = nullptr;
    hDBICur m_cursor = nullptr;
    unsigned m_run = 0;
    std::vector<workbench::TField> m_fields;
    std::vector<uint16_t> m_fieldNumbers; // engine's field number of each field
};
