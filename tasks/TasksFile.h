// A teacher's tasks file: each task a number, a short text and the reference
// statement whose rows are the right answer.
//
//     # a comment line
//     == 1 ==
//     Выведите названия всех стран.
//     --- ответ
//     SELECT CAPTION FROM COUNTRY
//
// The file is UTF-8 (a BOM is allowed) with LF or CR LF breaks. A line whose
// first non-blank character is '#' is a comment anywhere; a line beginning
// with "==" starts a task and must be "== N ==" (N from 1 to 99999); the line
// "--- ответ" ends the task's text, and the rest up to the next task is its
// reference statement (one statement; SQL comments in it are the
// statement's own). Leading and trailing blank lines of a text and a
// reference are dropped.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tasks {

struct Task {
    int number = 0;
    std::string text;      // lines joined by '\n'
    std::string reference; // as written, lines joined by '\n'
    bool ordered = false;  // the reference orders its rows: compare in order
    int line = 0;          // of the task's header in the file
    // The file's line of each line of the reference (comment lines left
    // out of it), to name the line of an offset into it.
    std::vector<int> referenceLines;

    // The file's line that holds byte `offset` of the reference.
    int lineOf(std::size_t offset) const;
};

// A fault of a tasks file; line() is the file's line (1-based).
class TasksFileError : public std::runtime_error {
public:
    TasksFileError(int line, const std::string &message) : std::runtime_error(message), m_line(line) {}
    int line() const { return m_line; }

private:
    int m_line;
};

inline constexpr int kMaxTaskNumber = 99999;
// Past this many rows a result is too large to compare with another.
inline constexpr std::size_t kMaxResultRows = 100000;
inline constexpr std::string_view kAnswerMarker = "--- ответ";

// The tasks of a file's bytes, in the file's order. Throws TasksFileError at
// the first fault: bytes that are not UTF-8, text before the first task, a
// header that is not "== N ==", a number given twice, a task without text,
// without the "--- ответ" line or with an empty reference, a second
// "--- ответ" line, a reference of two statements, a file without tasks.
std::vector<Task> parseTasks(std::string_view bytes);

} // namespace tasks
