#include "ResultCompare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace tasks {

namespace {

constexpr long double kRelativeTolerance = 1e-9L;
// A row named in a verdict is cut to about this many bytes.
constexpr std::size_t kShownBytes = 200;

bool isNumber(const Value &v)
{
    return v.storage == dbiINTEGER || v.storage == dbiFLOAT;
}

// Holds every int64_t and every double exactly, so mixed comparisons are exact.
long double number(const Value &v)
{
    return v.storage == dbiINTEGER ? static_cast<long double>(v.integer) : static_cast<long double>(v.real);
}

int kindRank(const Value &v)
{
    switch (v.storage) {
    case dbiNULL:
        return 0;
    case dbiINTEGER:
    case dbiFLOAT:
        return 1;
    case dbiTEXT:
        return 2;
    default:
        return 3;
    }
}

// A total order for sorting: by kind, then by exact value.
int order(const Value &a, const Value &b)
{
    const int ka = kindRank(a);
    const int kb = kindRank(b);
    if (ka != kb)
        return ka < kb ? -1 : 1;
    if (ka == 1) {
        if (a.storage == dbiINTEGER && b.storage == dbiINTEGER)
            return a.integer < b.integer ? -1 : a.integer > b.integer;
        const long double x = number(a);
        const long double y = number(b);
        return x < y ? -1 : x > y;
    }
    if (ka == 0)
        return 0;
    return a.bytes.compare(b.bytes) < 0 ? -1 : a.bytes != b.bytes;
}

bool same(const Value &a, const Value &b)
{
    if (isNumber(a) && isNumber(b)) {
        if (a.storage == dbiINTEGER && b.storage == dbiINTEGER)
            return a.integer == b.integer;
        const long double x = number(a);
        const long double y = number(b);
        return x == y || std::fabs(x - y) <= kRelativeTolerance * std::max(std::fabs(x), std::fabs(y));
    }
    return a.storage == b.storage && (a.storage == dbiNULL || a.bytes == b.bytes);
}

bool sameRow(const Row &a, const Row &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

bool rowBefore(const Row &a, const Row &b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (const int c = order(a[i], b[i]); c != 0)
            return c < 0;
    return a.size() < b.size();
}

std::vector<std::size_t> sortedIndexes(const std::vector<Row> &rows)
{
    std::vector<std::size_t> at(rows.size());
    std::iota(at.begin(), at.end(), std::size_t{0});
    std::stable_sort(at.begin(), at.end(), [&](std::size_t a, std::size_t b) { return rowBefore(rows[a], rows[b]); });
    return at;
}

struct MultisetDifference {
    std::size_t firstExtra = SIZE_MAX; // the student's earliest row that the reference lacks
    bool missing = false;              // the reference has a row the student's lacks
};

// Walks both results sorted alike. Numbers equal within the tolerance but
// not exactly sort side by side, so they meet; two rows that differ only so
// in one column and differ in a later column the other way round would not.
MultisetDifference multisetDifference(const std::vector<Row> &student, const std::vector<Row> &reference)
{
    const std::vector<std::size_t> s = sortedIndexes(student);
    const std::vector<std::size_t> r = sortedIndexes(reference);
    MultisetDifference d;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < s.size() && j < r.size()) {
        const Row &a = student[s[i]];
        const Row &b = reference[r[j]];
        if (sameRow(a, b)) {
            ++i, ++j;
        } else if (rowBefore(a, b)) {
            d.firstExtra = std::min(d.firstExtra, s[i++]);
        } else {
            d.missing = true;
            ++j;
        }
    }
    for (; i < s.size(); ++i)
        d.firstExtra = std::min(d.firstExtra, s[i]);
    d.missing = d.missing || j < r.size();
    return d;
}

// Russian plural: 1 строка, 2 строки, 5 строк (11-14 take the last).
const char *plural(std::size_t n, const char *one, const char *few, const char *many)
{
    const std::size_t tens = n % 100;
    const std::size_t units = n % 10;
    if (tens >= 11 && tens <= 14)
        return many;
    return units == 1 ? one : units >= 2 && units <= 4 ? few : many;
}

std::string counted(std::size_t n, const char *one, const char *few, const char *many)
{
    return std::to_string(n) + ' ' + plural(n, one, few, many);
}

std::string shown(const Value &v)
{
    switch (v.storage) {
    case dbiNULL:
        return "NULL";
    case dbiINTEGER:
        return std::to_string(v.integer);
    case dbiFLOAT: {
        char text[32];
        std::snprintf(text, sizeof text, "%.15g", v.real);
        return text;
    }
    case dbiTEXT:
        return v.bytes;
    default:
        return "(двоичные данные, " + counted(v.bytes.size(), "байт", "байта", "байт") + ')';
    }
}

// Cut on a character's first byte, so the text stays UTF-8.
std::string shownRow(const Row &row)
{
    std::string text;
    for (std::size_t i = 0; i < row.size(); ++i)
        text += (i ? " | " : "") + shown(row[i]);
    if (text.size() <= kShownBytes)
        return text;
    std::size_t cut = kShownBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "…";
}

} // namespace

Value Value::from(const DBIValue &value)
{
    Value v;
    v.storage = value.storage;
    if (value.storage == dbiINTEGER)
        v.integer = value.integer;
    else if (value.storage == dbiFLOAT)
        v.real = value.real;
    else if ((value.storage == dbiTEXT || value.storage == dbiBLOB) && value.data && value.size > 0)
        v.bytes.assign(value.data, std::size_t(value.size));
    return v;
}

Value Value::ofInteger(int64_t n)
{
    Value v;
    v.storage = dbiINTEGER;
    v.integer = n;
    return v;
}

Value Value::ofFloat(double d)
{
    Value v;
    v.storage = dbiFLOAT;
    v.real = d;
    return v;
}

Value Value::ofText(std::string text)
{
    Value v;
    v.storage = dbiTEXT;
    v.bytes = std::move(text);
    return v;
}

Value Value::ofBlob(std::string bytes)
{
    Value v;
    v.storage = dbiBLOB;
    v.bytes = std::move(bytes);
    return v;
}

bool ResultRows::add(Row row)
{
    if (m_tooLarge || m_rows.size() >= m_limit) {
        m_tooLarge = true;
        return false;
    }
    m_rows.push_back(std::move(row));
    return true;
}

std::string Verdict::text() const
{
    switch (outcome) {
    case Outcome::Right:
        return "Верно";
    case Outcome::TooLarge:
        return "Результат слишком велик для сравнения: в нём больше " + std::to_string(kMaxResultRows) + " строк";
    case Outcome::Wrong:
        break;
    }
    std::string text = "Неверно: ";
    if (difference == Difference::Columns)
        return text + "в результате " + counted(std::size_t(columns), "столбец", "столбца", "столбцов") + ", а нужно "
               + std::to_string(referenceColumns);
    if (difference == Difference::Order)
        return text + "строки верные, но порядок другой; первая не на своём месте — строка " + std::to_string(row) + ": "
               + shownRow(rowValues);
    if (rows != referenceRows) {
        text += "в результате " + counted(rows, "строка", "строки", "строк") + ", а нужно " + std::to_string(referenceRows);
        if (difference == Difference::ExtraRow)
            text += "; ";
    }
    if (difference == Difference::ExtraRow)
        text += "лишняя строка " + std::to_string(row) + ": " + shownRow(rowValues);
    return text;
}

Verdict compareResults(const ResultRows &student, const ResultRows &reference, bool ordered)
{
    Verdict v;
    v.columns = student.columns();
    v.referenceColumns = reference.columns();
    v.rows = student.rows().size();
    v.referenceRows = reference.rows().size();
    if (student.tooLarge() || reference.tooLarge()) {
        v.outcome = Verdict::Outcome::TooLarge;
        return v;
    }
    v.outcome = Verdict::Outcome::Wrong;
    if (v.columns != v.referenceColumns) {
        v.difference = Verdict::Difference::Columns;
        return v;
    }
    const std::vector<Row> &mine = student.rows();
    const MultisetDifference d = multisetDifference(mine, reference.rows());
    if (d.firstExtra != SIZE_MAX) {
        v.difference = Verdict::Difference::ExtraRow;
        v.row = d.firstExtra + 1;
        v.rowValues = mine[d.firstExtra];
        return v;
    }
    if (d.missing) {
        v.difference = Verdict::Difference::Missing;
        return v;
    }
    if (ordered) {
        for (std::size_t i = 0; i < mine.size(); ++i) {
            if (!sameRow(mine[i], reference.rows()[i])) {
                v.difference = Verdict::Difference::Order;
                v.row = i + 1;
                v.rowValues = mine[i];
                return v;
            }
        }
    }
    v.outcome = Verdict::Outcome::Right;
    return v;
}

} // namespace tasks
