// An SQL query over the folder database: its text, its parameters, and
// while open the engine's cursor and one field per result column. Opening
// and reading are requests to the session's engine thread: they return at
// once, and the answer follows on this thread.
#pragma once

#include "TField.h"

#include "dbi.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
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
    workbench::Session &session() const;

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
    // Whether an open is under way.
    bool opening() const { return m_opening; }
    // true starts opening: activeChanged(true) follows, or failed() and the
    // error in the error box, with the query closed. false closes at once,
    // dropping an open under way and the answers of reads.
    void setActive(bool active);
    void open() { setActive(true); }
    void close() { setActive(false); }

    // The fields of the open result, in column order.
    const std::vector<workbench::TField> &fields() const { return m_fields; }

    // Records read by one request: their cells (one text per field) from
    // record first on, how many records the cursor has read so far, and
    // whether that is all of them.
    struct Records {
        qint64 first = 0;
        std::vector<QStringList> rows;
        qint64 count = 0;
        bool atEnd = false;
    };
    // Gets the records read, and the error that stopped the reading, if any.
    using RecordsAnswer = std::function<void(const Records &records, std::exception_ptr error)>;
    // Reads up to count records from record first on, fewer at the end of
    // the result; with first < 0 it reads to the end and gives the last
    // count records. answer comes on this thread while the query stays open
    // and requester lives. Throws when the query is not open.
    void readRecords(QObject *requester, qint64 first, int count, RecordsAnswer answer);

    // What the engine says of the open result as the answer to a task.
    struct Verdict {
        bool right = false;
        bool solved = false; // the task's state, this answer counted
        int tries = 0;
        QString text;        // "Верно", or "Неверно: " and what differs
    };
    using VerdictAnswer = std::function<void(const Verdict &verdict, std::exception_ptr error)>;
    // Checks the open result as the answer to task number on the engine
    // thread, after the reads asked before it (the grid's first rows come
    // first). answer comes on this thread while the query stays open and
    // requester lives. Throws when the query is not open.
    void checkAnswer(QObject *requester, int number, VerdictAnswer answer);

signals:
    // The query opened or closed.
    void activeChanged(bool active);
    // An open failed with error; the error box shows it next.
    void failed(std::exception_ptr error);

private:
    void openDatabase();
    // password, when given, was typed for passwordTable.
    void prepare(hDBIDb db, const QString *password, const QString &passwordTable);
    void execute();
    // Runs an answer's step of the open under way: an error it throws
    // closes the query and goes to the error box.
    void step(quint64 generation, const std::function<void()> &body);
    void releaseHandles();
    void onAbandoned();

    workbench::Session *m_session = nullptr;
    QString m_databaseName;
    QStringList m_sql;
    QString m_queryText;
    QStringList m_params;
    QList<qsizetype> m_paramColons; // in the lines joined, as the editor's text has them

    bool m_opening = false;
    quint64 m_generation = 0; // a close drops the answers asked for before it
    hDBIStmt m_stmt = nullptr;
    hDBICur m_cursor = nullptr;
    unsigned m_run = 0;
    std::vector<workbench::TField> m_fields;
    std::vector<uint16_t> m_fieldNumbers; // engine's field number of each field
    QMetaObject::Connection m_abandonedConnection;
};
