// What the benchmarks share: generated training databases, kept between
// runs, and plain SQLite stepping of a statement as the floor to compare with.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// The statement every benchmark reads: all rows of (INTEGER key, VARCHAR(40), FLOAT, DATE).
extern const char *const selectAll;

// The folder of a training database with rows rows, made once and kept
// (in $SQLT_BENCH_DATA, else the temporary folder).
std::string folderWithRows(int64_t rows);

// Opens the folder's database with plain SQLite, prepares sql and steps it
// to its end; the rows stepped go to *rows. Returns the seconds it took.
double plainSqliteToEnd(const std::string &folder, const char *sql, int64_t *rows);

// CPU seconds of the whole process (all threads).
double cpuSeconds();
// The machine's load average over the last minute.
double loadAverage();

} // namespace bench
