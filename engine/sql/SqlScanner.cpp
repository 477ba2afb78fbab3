#include "sql/SqlScanner.h"

#include <algorithm>
#include <cctype>

namespace sqlscan {

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHigh(char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; }
bool startsWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || isHigh(c); }
bool inWord(char c) { return startsWord(c) || c == '$'; }

size_t wordEnd(std::string_view s, size_t at)
{
    while (at < s.size() && inWord(s[at]))
        ++at;
    return at;
}

// Past the quote that closes the one at open; a doubled closing quote stays
// inside, and so does a character after a backslash when escapes is set.
Token quoted(std::string_view s, size_t begin, size_t open, char close, Kind kind, bool doubled, bool escapes)
{
    for (size_t at = open + 1; at < s.size(); ++at) {
        if (escapes && s[at] == '\\') {
            ++at;
        } else if (s[at] == close) {
            if (doubled && at + 1 < s.size() && s[at + 1] == close)
                ++at;
            else
                return {kind, begin, at + 1};
        }
    }
    return {kind, begin, s.size(), false};
}

Token blockComment(std::string_view s, size_t at, bool nests)
{
    int depth = 0;
    for (size_t i = at; i < s.size(); ++i) {
        if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*' && (nests || depth == 0)) {
            ++depth;
            ++i;
        } else if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '/') {
            ++i;
            if (--depth == 0)
                return {Kind::comment, at, i + 1};
        }
    }
    return {Kind::comment, at, s.size(), false};
}

// Length of the dollar-quote tag ($$ or $name$) at at, or 0.
size_t dollarTag(std::string_view s, size_t at)
{
    size_t n = at + 1;
    if (n < s.size() && isDigit(s[n]))
        return 0;
    while (n < s.size() && startsWord(s[n]))
        ++n;
    return n < s.size() && s[n] == '$' ? n + 1 - at : 0;
}

} // namespace

Token tokenAt(std::string_view s, size_t at, Dialect dialect)
{
    const bool pg = dialect == Dialect::postgres;
    const char c = s[at];
    const char next = at + 1 < s.size() ? s[at + 1] : '\0';
    if (isSpace(c)) {
        size_t end = at + 1;
        while (end < s.size() && isSpace(s[end]))
            ++end;
        return {Kind::blank, at, end};
    }
    if (c == '-' && next == '-') {
        const size_t line = s.find('\n', at);
        return {Kind::comment, at, line == std::string_view::npos ? s.size() : line};
    }
    if (c == '/' && next == '*')
        return blockComment(s, at, pg);
    if (c == '\'')
        return quoted(s, at, at, '\'', Kind::string, true, false);
    if (pg && (c == 'E' || c == 'e') && next == '\'')
        return quoted(s, at, at + 1, '\'', Kind::string, true, true);
    if (c == '"')
        return quoted(s, at, at, '"', Kind::quotedName, true, false);
    if (!pg && c == '[')
        return quoted(s, at, at, ']', Kind::quotedName, false, false);
    if (!pg && c == '`')
        return quoted(s, at, at, '`', Kind::quotedName, true, false);
    if (c == ';')
        return {Kind::semicolon, at, at + 1};
    if (c == '?') {
        size_t end = at + 1;
        while (!pg && end < s.size() && isDigit(s[end]))
            ++end;
        return {Kind::parameter, at, end};
    }
    if (pg && c == '$') {
        if (isDigit(next)) {
            size_t end = at + 1;
            while (end < s.size() && isDigit(s[end]))
                ++end;
            return {Kind::parameter, at, end};
        }
        if (const size_t tag = dollarTag(s, at)) {
            const size_t close = s.find(s.substr(at, tag), at + tag);
            if (close == std::string_view::npos)
                return {Kind::dollarQuoted, at, s.size(), false};
            return {Kind::dollarQuoted, at, close + tag};
        }
    }
    if (!pg && (c == ':' || c == '@' || c == '$') && startsWord(next))
        return {Kind::parameter, at, wordEnd(s, at + 1)};
    if (startsWord(c))
        return {Kind::word, at, wordEnd(s, at)};
    return {Kind::other, at, at + 1};
}

std::vector<Token> tokens(std::string_view sql, Dialect dialect)
{
    std::vector<Token> out;
    for (size_t at = 0; at < sql.size(); at = out.back().end)
        out.push_back(tokenAt(sql, at, dialect));
    return out;
}

size_t statementStart(std::string_view sql, size_t from, Dialect dialect, bool semicolons)
{
    while (from < sql.size()) {
        const Token t = tokenAt(sql, from, dialect);
        const bool skipped = t.kind == Kind::blank || (t.kind == Kind::comment && t.closed)
                             || (semicolons && t.kind == Kind::semicolon);
        if (!skipped)
            return from;
        from = t.end;
    }
    return sql.size();
}

std::string leadingVerb(std::string_view sql, Dialect dialect)
{
    bool inWith = false;
    int depth = 0;
    bool afterClose = false; // the last token closed a parenthesis at the top
    for (const Token &t : tokens(sql, dialect)) {
        if (t.kind == Kind::blank || t.kind == Kind::comment)
            continue;
        std::string word;
        if (t.kind == Kind::word)
            for (size_t i = t.begin; i < t.end; ++i)
                word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i])));
        if (!inWith) {
            if (word != "WITH")
                return word;
            inWith = true;
            continue;
        }
        // name [(columns)] AS [[NOT] MATERIALIZED] (statement), ...: the
        // statement proper is the first word after a parenthesis other than AS.
        const char c = sql[t.begin];
        if (t.kind == Kind::other && (c == '(' || c == ')')) {
            depth = c == '(' ? depth + 1 : std::max(0, depth - 1);
            afterClose = c == ')' && depth == 0;
            continue;
        }
        if (depth == 0 && afterClose && !word.empty() && word != "AS")
            return word;
        if (depth == 0 && t.kind == Kind::semicolon)
            break;
        afterClose = false;
    }
    return {};
}

std::string nameOf(std::string_view sql, const Token &token)
{
    std::string_view text = sql.substr(token.begin, token.end - token.begin);
    if (token.kind != Kind::string && token.kind != Kind::quotedName)
        return std::string(text);
    if (text[0] == 'E' || text[0] == 'e')
        text.remove_prefix(1); // E'...': its escapes stay as written
    const char close = text[0] == '[' ? ']' : text[0];
    std::string name;
    const size_t last = token.closed ? text.size() - 1 : text.size();
    for (size_t i = 1; i < last; ++i) {
        name += text[i];
        if (text[i] == close && close != ']')
            ++i; // the second of a doubled quote
    }
    return name;
}

} // namespace sqlscan
