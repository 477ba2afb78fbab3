// Waiting for the engine's answers, for test programs that link the workbench.
#pragma once

#include "Session.h"
#include "TQuery.h"

#include <QTest>

#include <exception>
#include <optional>

// Processes events until session has answered every request and its
// background work, the answers' own follow-up requests too; false when that
// takes longer than timeoutMs.
inline bool waitIdle(workbench::Session &session, int timeoutMs = 60000)
{
    return QTest::qWaitFor([&session] { return !session.isBusy() && !session.hasBackgroundWork(); }, timeoutMs);
}

// One read of a query, waited for: the records it brought and the error
// that stopped it, if any.
struct ReadAnswer {
    bool answered = false;
    TQuery::Records records;
    std::exception_ptr error;
};

inline ReadAnswer readAndWait(TQuery &query, qint64 first, int count)
{
    ReadAnswer result;
    QObject requester;
    query.readRecords(&requester, first, count, [&result](const TQuery::Records &records, std::exception_ptr error) {
        result.answered = true;
        result.records = records;
        result.error = error;
    });
    waitIdle(query.session());
    return result;
}

// The cells of record rec, or none when the result has no such record or
// the read failed.
inline std::optional<QStringList> recordOf(TQuery &query, qint64 rec)
{
    const ReadAnswer read = readAndWait(query, rec, 1);
    if (!read.answered || read.error || read.records.rows.empty())
        return std::nullopt;
    return read.records.rows.front();
}
