// Whether a student's result has the reference's rows. Rows compare as a
// multiset, or in order when the reference orders its rows; column names do
// not matter, their order does. Values compare by the engine's storage
// classes: NULL equals NULL; whole numbers exactly; a floating-point number
// equals a number (whole or not) within a relative 1e-9, so 2 and 2.0 are
// equal; text and bytes byte for byte; a number never equals a text, nor a
// text bytes.
#pragma once

#include "TasksFile.h"
#include "dbi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tasks {

// A value as the engine gives it, copied out of the cursor.
struct Value {
    int32_t storage = dbiNULL; // dbi...
    int64_t integer = 0;       // dbiINTEGER
    double real = 0;           // dbiFLOAT
    std::string bytes;         // dbiTEXT (UTF-8) or dbiBLOB

    static Value from(const DBIValue &value);
    static Value ofInteger(int64_t v);
    static Value ofFloat(double v);
    static Value ofText(std::string v);
    static Value ofBlob(std::string v);
};

using Row = std::vector<Value>;

// A result's rows, read for a comparison up to a limit: past it the result
// is too large to compare and no more rows are kept.
class ResultRows {
public:
    explicit ResultRows(int columns, std::size_t limit = kMaxResultRows) : m_columns(columns), m_limit(limit) {}

    // Keeps a row of columns() values; false once the result is past the
    // limit, when reading it on is of no use.
    bool add(Row row);

    int columns() const { return m_columns; }
    const std::vector<Row> &rows() const { return m_rows; }
    bool tooLarge() const { return m_tooLarge; }

private:
    int m_columns;
    std::size_t m_limit;
    std::vector<Row> m_rows;
    bool m_tooLarge = false;
};

struct Verdict {
    enum class Outcome { Right, Wrong, TooLarge };
    enum class Difference {
        None,
        Columns,  // another number of columns
        ExtraRow, // a row of the student's that the reference has not (row says which)
        Missing,  // every row of the student's is right, but some are missing
        Order,    // the right rows, not in the reference's order (row is the first out of place)
    };

    Outcome outcome = Outcome::Right;
    Difference difference = Difference::None;
    int columns = 0;          // the student's
    int referenceColumns = 0;
    std::size_t rows = 0;     // the student's
    std::size_t referenceRows = 0;
    std::size_t row = 0;      // 1-based, in the student's result; 0 when none is named
    Row rowValues;            // that row of the student's

    // What the student is told: "Верно", or "Неверно: " and what differs,
    // naming only the student's own values, never the reference's.
    std::string text() const;
};

// Compares a student's result with the reference's; `ordered` when the
// reference orders its rows.
Verdict compareResults(const ResultRows &student, const ResultRows &reference, bool ordered);

} // namespace tasks
