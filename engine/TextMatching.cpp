#include "TextMatching.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace engine {

namespace {

using Bytes = const unsigned char *;

// Asks whether to stop once so much work has been done since the last time:
// often enough for Esc, rarely enough to cost nothing.
class Stopper {
public:
    explicit Stopper(sqlite3_context *context) : m_question(*static_cast<const Question *>(sqlite3_user_data(context))) {}

    bool stopAfter(size_t work)
    {
        m_work += work;
        if (m_work < workBetweenQuestions)
            return false;
        m_work = 0;
        return m_question.ask(m_question.context);
    }

    struct Question {
        StopQuestion ask;
        void *context;
    };

private:
    static constexpr size_t workBetweenQuestions = size_t(1) << 16;
    const Question &m_question;
    size_t m_work = 0;
};

void resultStopped(sqlite3_context *context) { sqlite3_result_error_code(context, SQLITE_INTERRUPT); }

// One character as SQLite reads it: a lead byte takes every continuation
// byte after it, and what is no character comes out as U+FFFD.
uint32_t readLongChar(Bytes &z)
{
    uint32_t c = *z++;
    if (c >= 0xc0) {
        c = c < 0xe0 ? c & 0x1f : c < 0xf0 ? c & 0x0f : c < 0xf8 ? c & 0x07 : c < 0xfc ? c & 0x03 : c < 0xfe ? c & 0x01 : 0;
        while ((*z & 0xc0) == 0x80)
            c = (c << 6) + (0x3f & *z++);
        if (c < 0x80 || (c & 0xfffff800) == 0xd800 || (c & 0xfffffffe) == 0xfffe)
            c = 0xfffd;
    }
    return c;
}

// ASCII, by far the most common, without a call.
inline uint32_t readChar(Bytes &z) { return *z < 0x80 ? *z++ : readLongChar(z); }

void skipChar(Bytes &z)
{
    if (*z++ >= 0xc0)
        while ((*z & 0xc0) == 0x80)
            ++z;
}

bool isContinuation(unsigned char b) { return (b & 0xc0) == 0x80; }
uint32_t asciiLower(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
uint32_t asciiUpper(uint32_t c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

// instr and replace: a linear search (glibc's memmem)

// The first place of needle in haystack at or after from, or null. Searched
// in windows of about twice the needle, so that many matches cost no more
// than one: a sanitizer checks the whole range of every call.
Bytes find(Bytes haystack, size_t haystackBytes, size_t from, Bytes needle, size_t needleBytes)
{
    while (from + needleBytes <= haystackBytes) {
        const size_t window = std::min(haystackBytes - from, 2 * needleBytes + 256);
        if (const void *at = memmem(haystack + from, window, needle, needleBytes))
            return static_cast<Bytes>(at);
        if (from + window == haystackBytes)
            break;
        from += window - needleBytes + 1;
    }
    return nullptr;
}

void instr(sqlite3_context *context, int, sqlite3_value **argv)
{
    const int haystackType = sqlite3_value_type(argv[0]);
    const int needleType = sqlite3_value_type(argv[1]);
    if (haystackType == SQLITE_NULL || needleType == SQLITE_NULL)
        return;
    size_t haystackBytes = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
    size_t needleBytes = static_cast<size_t>(sqlite3_value_bytes(argv[1]));
    if (needleBytes == 0) {
        sqlite3_result_int(context, 1);
        return;
    }
    // Two blobs are searched by bytes, anything else by characters; a blob
    // beside a text is read as text from a copy, leaving the argument as it was.
    std::unique_ptr<sqlite3_value, void (*)(sqlite3_value *)> haystackCopy(nullptr, sqlite3_value_free);
    std::unique_ptr<sqlite3_value, void (*)(sqlite3_value *)> needleCopy(nullptr, sqlite3_value_free);
    Bytes haystack, needle;
    const bool text = !(haystackType == SQLITE_BLOB && needleType == SQLITE_BLOB);
    if (!text) {
        haystack = static_cast<Bytes>(sqlite3_value_blob(argv[0]));
        needle = static_cast<Bytes>(sqlite3_value_blob(argv[1]));
    } else if (haystackType != SQLITE_BLOB && needleType != SQLITE_BLOB) {
        haystack = sqlite3_value_text(argv[0]);
        needle = sqlite3_value_text(argv[1]);
    } else {
        haystackCopy.reset(sqlite3_value_dup(argv[0]));
        needleCopy.reset(sqlite3_value_dup(argv[1]));
        haystack = haystackCopy ? sqlite3_value_text(haystackCopy.get()) : nullptr;
        needle = needleCopy ? sqlite3_value_text(needleCopy.get()) : nullptr;
        if (haystack && needle) {
            haystackBytes = static_cast<size_t>(sqlite3_value_bytes(haystackCopy.get()));
            needleBytes = static_cast<size_t>(sqlite3_value_bytes(needleCopy.get()));
        }
    }
    if (!needle || (haystackBytes && !haystack)) {
        sqlite3_result_error_nomem(context);
        return;
    }

    // Text is compared at the start of each character (and at the very
    // start): a needle that begins inside a character can match only there.
    Bytes found = nullptr;
    if (text && isContinuation(needle[0]))
        found = needleBytes <= haystackBytes && std::memcmp(haystack, needle, needleBytes) == 0 ? haystack : nullptr;
    else
        found = find(haystack, haystackBytes, 0, needle, needleBytes);
    if (!found) {
        sqlite3_result_int(context, 0);
        return;
    }
    const size_t at = static_cast<size_t>(found - haystack);
    size_t position = 1;
    if (!text)
        position += at;
    else
        for (size_t i = 1; i <= at; ++i)
            position += !isContinuation(haystack[i]);
    sqlite3_result_int64(context, static_cast<sqlite3_int64>(position));
}

void replace(sqlite3_context *context, int, sqlite3_value **argv)
{
    Bytes string = sqlite3_value_text(argv[0]);
    if (!string)
        return;
    const size_t stringBytes = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
    Bytes pattern = sqlite3_value_text(argv[1]);
    if (!pattern)
        return;
    if (pattern[0] == 0) {
        sqlite3_result_value(context, argv[0]);
        return;
    }
    const size_t patternBytes = static_cast<size_t>(sqlite3_value_bytes(argv[1]));
    Bytes replacement = sqlite3_value_text(argv[2]);
    if (!replacement)
        return;
    const size_t replacementBytes = static_cast<size_t>(sqlite3_value_bytes(argv[2]));

    // Left to right, without overlaps: counted first, so that the result is
    // made once at its size.
    auto next = [&](size_t from) { return find(string, stringBytes, from, pattern, patternBytes); };
    size_t matches = 0;
    for (Bytes at = next(0); at; at = next(static_cast<size_t>(at - string) + patternBytes))
        ++matches;
    const uint64_t resultBytes = stringBytes + matches * (replacementBytes - patternBytes);
    const int limit = sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1);
    if (replacementBytes > patternBytes && resultBytes > static_cast<uint64_t>(limit)) {
        sqlite3_result_error_toobig(context);
        return;
    }
    auto *out = static_cast<char *>(sqlite3_malloc64(resultBytes + 1));
    if (!out) {
        sqlite3_result_error_nomem(context);
        return;
    }
    char *o = out;
    size_t from = 0;
    for (Bytes at = next(0); at; at = next(from)) {
        const size_t i = static_cast<size_t>(at - string);
        std::memcpy(o, string + from, i - from);
        o += i - from;
        std::memcpy(o, replacement, replacementBytes);
        o += replacementBytes;
        from = i + patternBytes;
    }
    std::memcpy(o, string + from, stringBytes - from);
    o += stringBytes - from;
    *o = 0;
    sqlite3_result_text64(context, out, static_cast<sqlite3_uint64>(o - out), sqlite3_free, SQLITE_UTF8);
}

// LIKE and GLOB

struct Wildcards {
    uint32_t any;     // '%' or '*'; 0 when it is the escape
    uint32_t one;     // '_' or '?'; 0 when it is the escape
    uint32_t set;     // '[' for GLOB
    bool ignoreCase;  // for ASCII letters
};
const Wildcards likeWildcards{'%', '_', 0, true};
const Wildcards globWildcards{'*', '?', '[', false};

enum class Outcome { Match, NoMatch, Stopped };

// SQLite's matching, step for step, with its results: after a '%' only the
// segment that follows it is tried again at the next place in the string
// (a later '%' takes over from an earlier one), so one place to go back to
// is all it needs. other is the escape (LIKE) or '[' (GLOB).
Outcome patternCompare(Bytes pattern, Bytes string, const Wildcards &w, uint32_t other, Stopper &stopper)
{
    struct {
        Bytes pattern = nullptr; // past the character searched for, or at a '['
        Bytes string = nullptr;  // where the search goes on
        uint32_t c = 0;          // the character searched for; 0: every place
    } retry;
    Bytes escaped = nullptr; // one past the last escaped character of the pattern

    for (;;) {
        if (stopper.stopAfter(1))
            return Outcome::Stopped;
        uint32_t c = readChar(pattern);
        bool matched = false;
        if (c == 0) {
            if (*string == 0)
                return Outcome::Match;
        } else if (c == w.any) {
            // Further '%' add nothing; each '_' among them takes a character.
            while ((c = readChar(pattern)) == w.any || (c == w.one && w.one != 0))
                if (c == w.one && readChar(string) == 0)
                    return Outcome::NoMatch;
            if (c == 0)
                return Outcome::Match;
            retry = {pattern, string, c};
            if (c == other) {
                if (w.set == 0) {
                    retry.c = readChar(pattern);
                    if (retry.c == 0)
                        return Outcome::NoMatch;
                    retry.pattern = pattern;
                } else {
                    retry = {pattern - 1, string, 0};
                }
            }
        } else if (c == other && w.set != 0) {
            uint32_t priorC = 0;
            bool seen = false, invert = false;
            c = readChar(string);
            if (c != 0) {
                uint32_t c2 = readChar(pattern);
                if (c2 == '^') {
                    invert = true;
                    c2 = readChar(pattern);
                }
                if (c2 == ']') {
                    seen = c == ']';
                    c2 = readChar(pattern);
                }
                while (c2 && c2 != ']') {
                    if (c2 == '-' && pattern[0] != ']' && pattern[0] != 0 && priorC > 0) {
                        c2 = readChar(pattern);
                        if (c >= priorC && c <= c2)
                            seen = true;
                        priorC = 0;
                    } else {
                        if (c == c2)
                            seen = true;
                        priorC = c2;
                    }
                    c2 = readChar(pattern);
                }
                matched = c2 != 0 && seen != invert;
            }
            if (matched)
                continue;
        } else {
            bool escapedAtEnd = false;
            if (c == other) {
                c = readChar(pattern);
                escapedAtEnd = c == 0;
                escaped = pattern;
            }
            if (!escapedAtEnd) {
                const uint32_t c2 = readChar(string);
                matched = c == c2 || (w.ignoreCase && c < 0x80 && c2 < 0x80 && asciiLower(c) == asciiLower(c2))
                          || (c == w.one && pattern != escaped && c2 != 0);
            }
            if (matched)
                continue;
        }

        // A mismatch, or a new '%' to place: the next place in the string
        // where what follows the last '%' may begin.
        if (!retry.pattern)
            return Outcome::NoMatch;
        if (retry.c == 0) {
            if (*retry.string == 0)
                return Outcome::NoMatch;
            string = retry.string;
            skipChar(retry.string);
        } else if (retry.c < 0x80) {
            const char stops[3] = {static_cast<char>(w.ignoreCase ? asciiUpper(retry.c) : retry.c),
                                   static_cast<char>(w.ignoreCase ? asciiLower(retry.c) : 0), 0};
            const size_t skipped = std::strcspn(reinterpret_cast<const char *>(retry.string), stops);
            if (stopper.stopAfter(skipped / 64))
                return Outcome::Stopped;
            retry.string += skipped;
            if (*retry.string == 0)
                return Outcome::NoMatch;
            string = ++retry.string;
        } else {
            for (uint32_t c2; (c2 = readChar(retry.string)) != retry.c;) {
                if (c2 == 0)
                    return Outcome::NoMatch;
                if (stopper.stopAfter(1))
                    return Outcome::Stopped;
            }
            string = retry.string;
        }
        pattern = retry.pattern;
        escaped = nullptr;
    }
}

// As the library was built: Debian's says a blob matches no pattern.
bool likeDoesNotMatchBlobs()
{
    static const bool doesNot = sqlite3_compileoption_used("LIKE_DOESNT_MATCH_BLOBS") != 0;
    return doesNot;
}

void like(sqlite3_context *context, int argc, sqlite3_value **argv, Wildcards w)
{
    if (likeDoesNotMatchBlobs()
        && (sqlite3_value_type(argv[0]) == SQLITE_BLOB || sqlite3_value_type(argv[1]) == SQLITE_BLOB)) {
        sqlite3_result_int(context, 0);
        return;
    }
    sqlite3 *db = sqlite3_context_db_handle(context);
    if (sqlite3_value_bytes(argv[0]) > sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
        sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
        return;
    }
    uint32_t other = w.set;
    if (argc == 3) {
        Bytes escape = sqlite3_value_text(argv[2]);
        if (!escape)
            return;
        Bytes second = escape;
        if (*second)
            skipChar(second);
        if (!*escape || *second) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
        other = readChar(escape);
        if (other == w.any)
            w.any = 0;
        if (other == w.one)
            w.one = 0;
    }
    Bytes pattern = sqlite3_value_text(argv[0]);
    Bytes string = sqlite3_value_text(argv[1]);
    if (!pattern || !string)
        return;
    Stopper stopper(context);
    const Outcome outcome = patternCompare(pattern, string, w, other, stopper);
    if (outcome == Outcome::Stopped)
        resultStopped(context);
    else
        sqlite3_result_int(context, outcome == Outcome::Match);
}

void likeFunction(sqlite3_context *context, int argc, sqlite3_value **argv) { like(context, argc, argv, likeWildcards); }
void globFunction(sqlite3_context *context, int argc, sqlite3_value **argv) { like(context, argc, argv, globWildcards); }

// trim

enum TrimSides { Left = 1, Right = 2, Both = 3 };

template <int sides>
void trim(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return;
    Bytes in = sqlite3_value_text(argv[0]);
    if (!in)
        return;
    size_t inBytes = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
    Bytes set = reinterpret_cast<Bytes>(" ");
    if (argc == 2 && !(set = sqlite3_value_text(argv[1])))
        return;

    // The set's characters as SQLite cuts them.
    struct Char {
        Bytes at;
        size_t length;
    };
    size_t count = 0;
    for (Bytes z = set; *z; skipChar(z))
        ++count;
    std::unique_ptr<Char[]> chars(new (std::nothrow) Char[count ? count : 1]);
    if (!chars) {
        sqlite3_result_error_nomem(context);
        return;
    }
    count = 0;
    for (Bytes z = set; *z; ++count) {
        chars[count].at = z;
        skipChar(z);
        chars[count].length = static_cast<size_t>(z - chars[count].at);
    }

    Stopper stopper(context);
    // The length of the first character of the set that in has at its start
    // (or end), or -1.
    auto firstOf = [&](bool atEnd) -> long {
        if (stopper.stopAfter(count))
            return -2;
        for (size_t i = 0; i < count; ++i) {
            const size_t n = chars[i].length;
            if (n <= inBytes && std::memcmp(atEnd ? in + inBytes - n : in, chars[i].at, n) == 0)
                return static_cast<long>(n);
        }
        return -1;
    };
    if (count) {
        long n = 0;
        if (sides & Left)
            while (inBytes > 0 && (n = firstOf(false)) >= 0) {
                in += n;
                inBytes -= static_cast<size_t>(n);
            }
        if (sides & Right)
            while (n != -2 && inBytes > 0 && (n = firstOf(true)) >= 0)
                inBytes -= static_cast<size_t>(n);
        if (n == -2) {
            resultStopped(context);
            return;
        }
    }
    sqlite3_result_text64(context, reinterpret_cast<const char *>(in), inBytes, SQLITE_TRANSIENT, SQLITE_UTF8);
}

} // namespace

int registerTextMatching(sqlite3 *db, StopQuestion shouldStop, void *context)
{
    // Deterministic and harmless, as the built-ins are: the schema may use
    // them in indexes, views and checks.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    auto *question = new Stopper::Question{shouldStop, context};
    const struct {
        const char *name;
        int arguments;
        void (*function)(sqlite3_context *, int, sqlite3_value **);
    } functions[] = {
        {"instr", 2, instr},          {"replace", 3, replace},      {"like", 2, likeFunction},
        {"like", 3, likeFunction},    {"glob", 2, globFunction},    {"trim", 1, trim<Both>},
        {"trim", 2, trim<Both>},      {"ltrim", 1, trim<Left>},     {"ltrim", 2, trim<Left>},
        {"rtrim", 1, trim<Right>},    {"rtrim", 2, trim<Right>},
    };
    // The first owns the question (and deletes it even when this fails).
    void (*destroy)(void *) = [](void *q) { delete static_cast<Stopper::Question *>(q); };
    for (const auto &f : functions) {
        const int rc = sqlite3_create_function_v2(db, f.name, f.arguments, flags, question, f.function, nullptr,
                                                  nullptr, destroy);
        if (rc != SQLITE_OK)
            return rc;
        destroy = nullptr;
    }
    return SQLITE_OK;
}

} // namespace engine
