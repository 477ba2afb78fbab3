// The tables picture: every table's first rows as a ruled table.
#pragma once

#include "Schema.h"

#include <QImage>
#include <QSize>

#include <functional>

struct sqlite3;

namespace datafolder {

inline constexpr int kRowsShown = 10;

// The tables page shows the picture at its natural size in an 824 × 512
// scroll box; the picture is at least this big, so it always scrolls.
inline constexpr QSize kTablesMinimumSize(1000, 700);

// A locked table shows its columns and this note instead of its rows.
inline const QString kLockedNote = QStringLiteral("(таблица защищена паролем)");

// The first rows of a table, with its number of rows.
using RowReader = std::function<TableRows(const Table &table, int limit)>;

QImage renderTables(const Schema &schema, const RowReader &rows);
QImage renderTables(sqlite3 *db, const Schema &schema);

} // namespace datafolder
