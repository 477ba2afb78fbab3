#include "TasksFile.h"

#include "SqlScan.h"

#include <algorithm>
#include <map>
#include <optional>

namespace tasks {

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view rightTrimmed(std::string_view s)
{
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The length of the UTF-8 sequence at s[at], or 0 when it is not one
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t utf8Length(std::string_view s, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(at);
    if (c < 0x80)
        return c == 0 ? 0 : 1;
    std::size_t n;
    unsigned min;
    unsigned cp;
    if ((c & 0xE0) == 0xC0) {
        n = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    if (at + n > s.size())
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

void checkUtf8(std::string_view bytes)
{
    int line = 1;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = utf8Length(bytes, at);
        if (n == 0)
            throw TasksFileError(line, bytes[at] == 0 ? "a zero byte: the file must be UTF-8 text"
                                                      : "bytes that are not UTF-8: save the file as UTF-8");
        if (bytes[at] == '\n')
            ++line;
        at += n;
    }
}

// A header's number, or 0 when the line is not "== N ==".
int headerNumber(std::string_view line)
{
    if (line.size() < 5 || line.substr(0, 2) != "==" || line.substr(line.size() - 2) != "==")
        return 0;
    const std::string_view digits = trimmed(line.substr(2, line.size() - 4));
    if (digits.empty() || digits.size() > 5 || digits.front() == '0')
        return 0;
    int number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        number = number * 10 + (c - '0');
    }
    return number;
}

struct Line {
    int number;
    std::string_view text;
};

std::string joined(const std::vector<Line> &lines)
{
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += lines[i].text;
    }
    return out;
}

void dropBlankEnds(std::vector<Line> &lines)
{
    while (!lines.empty() && lines.back().text.empty())
        lines.pop_back();
    const auto first = std::find_if(lines.begin(), lines.end(), [](const Line &l) { return !l.text.empty(); });
    lines.erase(lines.begin(), first);
}

// Collects one task's lines and makes the task of them.
class TaskBuilder {
public:
    TaskBuilder(int number, int line) : m_number(number), m_line(line) {}

    void add(const Line &line)
    {
        if (trimmed(line.text) == kAnswerMarker) {
            if (m_markerLine)
                throw TasksFileError(line.number, what() + ": a second \"--- ответ\" line");
            m_markerLine = line.number;
            return;
        }
        (m_markerLine ? m_reference : m_text).push_back(line);
    }

    Task take()
    {
        dropBlankEnds(m_text);
        dropBlankEnds(m_reference);
        if (m_text.empty())
            throw TasksFileError(m_line, what() + " has no text");
        if (!m_markerLine)
            throw TasksFileError(m_line, what() + " has no line \"--- ответ\" with its reference statement after the text");
        Task task;
        task.number = m_number;
        task.line = m_line;
        task.text = joined(m_text);
        task.reference = joined(m_reference);
        for (const Line &line : m_reference)
            task.referenceLines.push_back(line.number);
        if (!holdsStatement(task.reference))
            throw TasksFileError(m_markerLine, what() + ": the reference statement after \"--- ответ\" is empty");
        const std::size_t second = secondStatementAt(task.reference);
        if (second != std::string_view::npos)
            throw TasksFileError(task.lineOf(second), what() + ": the reference holds a second statement; give one");
        task.ordered = ordersRows(task.reference);
        return task;
    }

private:
    std::string what() const { return "Task " + std::to_string(m_number); }

    int m_number;
    int m_line;
    int m_markerLine = 0;
    std::vector<Line> m_text;
    std::vector<Line> m_reference;
};

} // namespace

int Task::lineOf(std::size_t offset) const
{
    std::size_t start = 0;
    for (int line : referenceLines) {
        const std::size_t end = reference.find('\n', start);
        if (end == std::string::npos || offset <= end)
            return line;
        start = end + 1;
    }
    return referenceLines.empty() ? line : referenceLines.back();
}

std::vector<Task> parseTasks(std::string_view bytes)
{
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    checkUtf8(bytes);

    std::vector<Task> tasks;
    std::map<int, int> headerLines; // number -> line
    std::optional<TaskBuilder> current;
    int number = 0;
    for (std::size_t at = 0; at <= bytes.size(); ++number) {
        const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
        const Line line{number + 1, rightTrimmed(bytes.substr(at, end - at))};
        at = end + 1;
        const std::string_view text = trimmed(line.text);
        if (!text.empty() && text.front() == '#')
            continue;
        if (text.substr(0, 2) == "==") {
            const int task = headerNumber(text);
            if (task == 0)
                throw TasksFileError(line.number, "a line beginning with \"==\" starts a task: write it as \"== N ==\" "
                                                  "with a number N from 1 to " + std::to_string(kMaxTaskNumber));
            if (current)
                tasks.push_back(current->take());
            const auto [seen, fresh] = headerLines.emplace(task, line.number);
            if (!fresh)
                throw TasksFileError(line.number, "Task " + std::to_string(task) + " is given twice (first at line "
                                                      + std::to_string(seen->second) + ")");
            current.emplace(task, line.number);
            continue;
        }
        if (current)
            current->add(line);
        else if (!text.empty())
            throw TasksFileError(line.number, "text before the first task: a task begins with a line \"== 1 ==\"");
    }
    if (!current)
        throw TasksFileError(1, "the file holds no task: a task begins with a line \"== 1 ==\"");
    tasks.push_back(current->take());
    return tasks;
}

} // namespace tasks
