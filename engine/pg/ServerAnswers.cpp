// The tasks of a class's server, for the student: the server keeps them and
// checks each answer itself (tools/class.sql: trainer.task_list and
// trainer.check_answer); the program sends the rows of the student's result.
#include "ErrorInfo.h"
#include "ResultCompare.h"
#include "pg/Server.h"

#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace pgsql {

namespace {

// A value as trainer.check_answer reads it: 'i' and a whole number, 'f' and
// a floating-point one, 't' and a text, 'b' and bytes in hex; NULL as null.
bool sentValue(const ::tasks::Value &v, std::string *out)
{
    switch (v.storage) {
    case dbiINTEGER:
        *out = "i" + std::to_string(v.integer);
        return true;
    case dbiFLOAT: {
        if (std::isnan(v.real)) {
            *out = "fNaN";
        } else if (std::isinf(v.real)) {
            *out = v.real > 0 ? "fInfinity" : "f-Infinity";
        } else {
            // The shortest text that reads back as the same number.
            char text[32];
            const auto end = std::to_chars(text, text + sizeof text, v.real).ptr;
            *out = "f" + std::string(text, end);
        }
        return true;
    }
    case dbiTEXT:
        *out = "t" + v.bytes;
        return true;
    case dbiBLOB: {
        static const char digits[] = "0123456789abcdef";
        *out = "b";
        for (const unsigned char c : v.bytes) {
            *out += digits[c >> 4];
            *out += digits[c & 15];
        }
        return true;
    }
    default:
        return false;
    }
}

// The rows as a two-dimensional text array, in the server's array syntax.
std::string answerArray(const ::tasks::ResultRows &rows)
{
    std::string out = "{";
    std::string value;
    for (size_t r = 0; r < rows.rows().size(); ++r) {
        out += r ? ",{" : "{";
        const ::tasks::Row &row = rows.rows()[r];
        for (size_t c = 0; c < row.size(); ++c) {
            if (c)
                out += ',';
            if (!sentValue(row[c], &value)) {
                out += "NULL";
                continue;
            }
            out += '"';
            for (const char ch : value) {
                if (ch == '"' || ch == '\\')
                    out += '\\';
                out += ch;
            }
            out += '"';
        }
        out += '}';
    }
    return out + "}";
}

::tasks::Verdict::Difference differenceNamed(const std::string &name)
{
    using D = ::tasks::Verdict::Difference;
    return name == "columns" ? D::Columns : name == "extra_row" ? D::ExtraRow : name == "missing" ? D::Missing
                             : name == "order" ? D::Order : D::None;
}

} // namespace

DBIResult ServerDb::tasks(std::vector<TaskState> *list)
{
    list->clear();
    if (PQstatus(m_conn) != CONNECTION_OK)
        return failConnection(DBIERR_TASKS);
    // A server whose class.sql predates tasks has none.
    ResultPtr known;
    DBIResult r = withinSavepoint([&] {
        return exchange([](PGconn *c) {
            return PQsendQueryParams(c, "SELECT pg_catalog.to_regprocedure('trainer.task_list()') IS NOT NULL", 0, nullptr,
                                     nullptr, nullptr, nullptr, 0);
        }, &known, DBIERR_TASKS);
    });
    if (r != DBIERR_NONE || PQgetvalue(known.get(), 0, 0)[0] != 't')
        return r;
    ResultPtr rows;
    r = withinSavepoint([&] {
        return exchange([](PGconn *c) {
            return PQsendQueryParams(c, "SELECT number, text, solved, tries FROM trainer.task_list()", 0, nullptr, nullptr,
                                     nullptr, nullptr, 0);
        }, &rows, DBIERR_TASKS);
    });
    if (r != DBIERR_NONE)
        return r;
    for (int i = 0; i < PQntuples(rows.get()); ++i) {
        TaskState task;
        task.number = std::atoi(PQgetvalue(rows.get(), i, 0));
        task.text = PQgetvalue(rows.get(), i, 1);
        task.solved = PQgetvalue(rows.get(), i, 2)[0] == 't';
        task.tries = std::atoi(PQgetvalue(rows.get(), i, 3));
        list->push_back(std::move(task));
    }
    return DBIERR_NONE;
}

DBIResult ServerDb::checkAnswer(DBICur &student, int32_t number, DBIVerdict *verdict)
{
    ::tasks::ResultRows rows(student.fieldCount());
    DBIResult r = engine::readResult(student, rows);
    if (r != DBIERR_NONE)
        return r;
    const std::string task = std::to_string(number), columns = std::to_string(rows.columns()), answer = answerArray(rows);
    const char *values[] = {task.c_str(), columns.c_str(), answer.c_str(), rows.tooLarge() ? "true" : "false"};
    const auto send = [&](PGconn *c) {
        return PQsendQueryParams(c, "SELECT * FROM trainer.check_answer($1, $2, $3, $4)", 4, nullptr, values, nullptr,
                                 nullptr, 0);
    };
    ResultPtr result;
    const auto *cursor = dynamic_cast<const ServerCursor *>(&student);
    if (cursor && cursor->ownsTransaction()) {
        // The result's own transaction lasts as long as the result is open:
        // the verdict is recorded at once, on a connection of its own.
        PGconn *side = connectAgain();
        if (!side)
            return engine::fail(DBIERR_NOMEMORY);
        if (PQstatus(side) != CONNECTION_OK)
            r = failConnection(DBIERR_TASKS, side);
        else
            r = exchangeOn(side, send, &result, DBIERR_TASKS);
        PQfinish(side);
    } else {
        // Inside the student's own transaction the verdict counts when it is committed.
        r = withinSavepoint([&] { return exchange(send, &result, DBIERR_TASKS); });
    }
    if (r != DBIERR_NONE)
        return r;
    if (PQntuples(result.get()) == 0)
        return engine::fail(DBIERR_NOSUCHTASK);

    const PGresult *v = result.get();
    const std::string outcome = PQgetvalue(v, 0, 0);
    ::tasks::Verdict said;
    said.outcome = outcome == "right"       ? ::tasks::Verdict::Outcome::Right
                   : outcome == "too_large" ? ::tasks::Verdict::Outcome::TooLarge
                                            : ::tasks::Verdict::Outcome::Wrong;
    said.difference = differenceNamed(PQgetvalue(v, 0, 1));
    said.columns = rows.columns();
    said.referenceColumns = std::atoi(PQgetvalue(v, 0, 2));
    said.rows = rows.rows().size();
    said.referenceRows = static_cast<size_t>(std::atoll(PQgetvalue(v, 0, 3)));
    const long shown = std::atol(PQgetvalue(v, 0, 4));
    if (shown > 0 && static_cast<size_t>(shown) <= rows.rows().size()) {
        said.row = static_cast<size_t>(shown);
        said.rowValues = rows.rows()[said.row - 1];
    }
    engine::fillVerdict(said.text(), said.outcome == ::tasks::Verdict::Outcome::Right, PQgetvalue(v, 0, 5)[0] == 't',
                        std::atoi(PQgetvalue(v, 0, 6)), verdict);
    return DBIERR_NONE;
}

} // namespace pgsql
