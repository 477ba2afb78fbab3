#include "TQuery.h"

#include "EngineError.h"
#include "Errors.h"
#include "PasswordDialog.h"
#include "Session.h"
#include "SqlText.h"

#include <QPointer>

#include <algorithm>

using namespace workbench;

namespace {

// What a statement that gave no rows did, as the student is told.
QString effectText(const DBIStmtEffect &effect)
{
    const char *done = effect.kind == dbiEFFINSERT   ? "inserted"
                       : effect.kind == dbiEFFUPDATE ? "updated"
                       : effect.kind == dbiEFFDELETE ? "deleted"
                                                     : nullptr;
    if (!done || effect.rows < 0)
        return QStringLiteral("The statement has taken effect.");
    return QStringLiteral("The statement has taken effect: %1 %2 %3")
        .arg(effect.rows)
        .arg(effect.rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"), QLatin1String(done));
}

} // namespace

TQuery::TQuery(QObject *parent) : QObject(parent) {}

TQuery::~TQuery()
{
    releaseHandles();
}

void TQuery::setSession(Session *session)
{
    close();
    disconnect(m_abandonedConnection);
    m_session = session;
}

Session &TQuery::session() const
{
    return m_session ? *m_session : Session::global();
}

void TQuery::setDatabaseName(const QString &folder)
{
    close();
    m_databaseName = folder;
}

void TQuery::setSQLText(const QString &text)
{
    setSQL(splitSqlLines(text));
}

void TQuery::setSQL(const QStringList &lines)
{
    close();
    m_sql = lines;
    const ParamScan scan = scanParams(joinQueryText(m_sql));
    m_queryText = scan.text;
    m_params = scan.names;
    m_paramColons = scan.colons;
}

void TQuery::setActive(bool active)
{
    if (!active) {
        const bool wasActive = this->active();
        ++m_generation;
        m_opening = false;
        releaseHandles();
        if (wasActive)
            emit activeChanged(false);
        return;
    }
    if (this->active() || m_opening)
        return;
    m_opening = true;
    ++m_generation;
    openDatabase();
}

void TQuery::step(quint64 generation, const std::function<void()> &body)
{
    if (generation != m_generation)
        return;
    try {
        body();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        ++m_generation;
        m_opening = false;
        releaseHandles();
        emit failed(error);
        std::rethrow_exception(error);
    }
}

void TQuery::openDatabase()
{
    Session &s = session();
    disconnect(m_abandonedConnection);
    m_abandonedConnection = connect(&s, &Session::abandoned, this, &TQuery::onAbandoned);
    const quint64 generation = m_generation;
    s.database(m_databaseName, this, [this, generation](hDBIDb db, std::exception_ptr error) {
        step(generation, [&] {
            if (error)
                std::rethrow_exception(error);
            m_run = session().run();
            if (m_sql.isEmpty())
                throw EDatabaseError(QStringLiteral("No SQL statement available"));
            prepare(db, nullptr, QString());
        });
    });
}

void TQuery::prepare(hDBIDb db, const QString *password, const QString &passwordTable)
{
    struct Prepared {
        hDBIStmt stmt = nullptr;
        std::exception_ptr needPassword; // raised when the user cancels the dialog
        QString table;                   // the one that needs it
    };
    auto prepared = std::make_shared<Prepared>();
    const quint64 generation = m_generation;
    session().request(
        this,
        [db, prepared, text = m_queryText.toUtf8(), withPassword = password != nullptr,
         secret = password ? password->toUtf8() : QByteArray()](const DbiApi &dbi) {
            if (withPassword)
                check(dbi, dbi.DbiAddPassword(db, secret.constData()));
            const DBIResult rc = dbi.DbiQPrepare(db, text.constData(), &prepared->stmt);
            if (rc == DBIERR_NEEDPASSWORD) {
                const DBIErrInfo info = errorInfo(dbi, rc);
                prepared->needPassword = std::make_exception_ptr(EDBEngineError(engineErrorMessage(info), rc));
                prepared->table = lockedTable(info);
            } else {
                check(dbi, rc);
            }
        },
        [this, db, generation, prepared, withPassword = password != nullptr, passwordTable,
         secret = password ? password->toUtf8() : QByteArray()](std::exception_ptr error) {
            if (generation != m_generation) {
                if (prepared->stmt)
                    session().post([stmt = prepared->stmt](const DbiApi &dbi) mutable { dbi.DbiQFree(&stmt); });
                return;
            }
            step(generation, [&] {
                if (error)
                    std::rethrow_exception(error);
                if (prepared->needPassword) {
                    // The same table again: the password typed for it did not fit.
                    const bool wasWrong = withPassword && prepared->table == passwordTable;
                    QString typed;
                    if (!askPassword(prepared->table, wasWrong, typed))
                        std::rethrow_exception(prepared->needPassword);
                    if (generation == m_generation)
                        prepare(db, &typed, prepared->table);
                    return;
                }
                m_stmt = prepared->stmt;
                // The password opened the table: a fresh connection gets it too.
                if (withPassword)
                    session().keepPassword(m_databaseName, secret);
                if (!m_params.isEmpty())
                    throw EDatabaseError(QStringLiteral("No value for parameter '%1'\r\n%2")
                                             .arg(m_params.first(),
                                                  textPlace(joinQueryText(m_sql), m_paramColons.first())));
                execute();
            });
        });
}

void TQuery::execute()
{
    struct Executed {
        hDBICur cursor = nullptr;
        DBIStmtEffect effect{dbiEFFNONE, -1};
        std::vector<TField> fields;
        std::vector<uint16_t> numbers;
    };
    auto executed = std::make_shared<Executed>();
    const quint64 generation = m_generation;
    // A query closed meanwhile has freed the statement, and its cursor with it.
    session().request(
        this,
        [stmt = m_stmt, executed](const DbiApi &dbi) {
            check(dbi, dbi.DbiQExec(stmt, &executed->cursor));
            if (!executed->cursor) {
                check(dbi, dbi.DbiGetStmtEffect(stmt, &executed->effect));
                return;
            }
            uint16_t count = 0;
            check(dbi, dbi.DbiGetFieldCount(executed->cursor, &count));
            for (uint16_t i = 0; i < count; ++i) {
                FLDDesc desc{};
                check(dbi, dbi.DbiGetFieldDesc(executed->cursor, i, &desc));
                if (auto field = TField::fromDesc(desc)) {
                    executed->fields.push_back(*field);
                    executed->numbers.push_back(i);
                }
            }
        },
        [this, generation, executed](std::exception_ptr error) {
            step(generation, [&] {
                m_cursor = executed->cursor;
                if (error)
                    std::rethrow_exception(error);
                // The statement has run: the box says so under the error it must show.
                if (!m_cursor)
                    throw EDatabaseError(QStringLiteral("Error creating cursor handle\r\n")
                                         + effectText(executed->effect));
                m_fields = std::move(executed->fields);
                m_fieldNumbers = std::move(executed->numbers);
                nameFields(m_fields);
                m_opening = false;
                emit activeChanged(true);
            });
        });
}

void TQuery::onAbandoned()
{
    // Its handles died with their connection: closing releases nothing.
    if (active() || m_opening)
        close();
}

void TQuery::releaseHandles()
{
    // Handles of an engine thread that has been given up (or has ended) died with it.
    Session *s = m_session ? m_session : Session::globalIfAny();
    if ((m_cursor || m_stmt) && s && s->run() == m_run) {
        s->post([cursor = m_cursor, stmt = m_stmt](const DbiApi &dbi) mutable {
            if (cursor)
                dbi.DbiCloseCursor(&cursor);
            if (stmt)
                dbi.DbiQFree(&stmt);
        });
    }
    m_cursor = nullptr;
    m_stmt = nullptr;
    m_fields.clear();
    m_fieldNumbers.clear();
}

void TQuery::readRecords(QObject *requester, qint64 first, int count, RecordsAnswer answer)
{
    if (!m_cursor)
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    auto records = std::make_shared<Records>();
    auto readError = std::make_shared<std::exception_ptr>();
    session().request(
        requester,
        [cursor = m_cursor, fields = m_fields, numbers = m_fieldNumbers, first, count, records,
         readError](const DbiApi &dbi) {
            int64_t total = 0;
            int32_t atEnd = 0;
            try {
                qint64 from = first;
                if (from < 0) {
                    check(dbi, dbi.DbiSetToEnd(cursor));
                    check(dbi, dbi.DbiGetRecordCount(cursor, &total, &atEnd));
                    from = std::max<qint64>(0, total - count);
                }
                records->first = from;
                for (qint64 r = from; r < from + count; ++r) {
                    const DBIResult rc = dbi.DbiGetRecord(cursor, r);
                    if (rc == DBIERR_EOF || rc == DBIERR_BOF)
                        break;
                    check(dbi, rc);
                    QStringList cells;
                    cells.reserve(int(fields.size()));
                    for (size_t i = 0; i < fields.size(); ++i) {
                        DBIValue value{};
                        check(dbi, dbi.DbiGetField(cursor, numbers[i], &value));
                        cells << fields[i].displayText(value);
                    }
                    records->rows.push_back(std::move(cells));
                }
            } catch (...) {
                // What was read up to the failure still counts.
                *readError = std::current_exception();
            }
            check(dbi, dbi.DbiGetRecordCount(cursor, &total, &atEnd));
            records->count = total;
            records->atEnd = atEnd != 0;
        },
        [self = QPointer<TQuery>(this), generation = m_generation, records, readError,
         answer = std::move(answer)](std::exception_ptr error) {
            if (!self || generation != self->m_generation)
                return;
            answer(*records, error ? error : *readError);
        });
}

void TQuery::checkAnswer(QObject *requester, int number, VerdictAnswer answer)
{
    if (!m_cursor)
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    auto verdict = std::make_shared<DBIVerdict>();
    session().request(
        requester,
        [cursor = m_cursor, number, verdict](const DbiApi &dbi) { check(dbi, dbi.DbiCheckAnswer(cursor, number, verdict.get())); },
        [self = QPointer<TQuery>(this), generation = m_generation, verdict,
         answer = std::move(answer)](std::exception_ptr error) {
            if (!self || generation != self->m_generation)
                return;
            Verdict v;
            if (!error) {
                v.right = verdict->right != 0;
                v.solved = verdict->solved != 0;
                v.tries = verdict->tries;
                v.text = QString::fromUtf8(verdict->text);
            }
            answer(v, error);
        });
}
