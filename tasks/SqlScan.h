// The little of an SQL text's structure the tasks need: where a second
// statement begins and whether the statement ends by ordering its rows.
// The text is read as SQLite reads it (the engine's SQL scanner): quotes and
// comments are skipped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tasks {

// Whether the text holds any statement at all (not only blanks, comments
// and semicolons).
bool holdsStatement(std::string_view sql);

// The offset where a second statement begins, after a semicolon; npos when
// the text holds at most one (trailing semicolons and comments are fine).
std::size_t secondStatementAt(std::string_view sql);

// Whether the (first) statement has an ORDER BY of its own, outside every
// parenthesis: a subquery's, a window's or an aggregate's ORDER BY does
// not order the result's rows.
bool ordersRows(std::string_view sql);

} // namespace tasks
