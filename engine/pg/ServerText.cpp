#include "pg/ServerText.h"

#include "ErrorInfo.h"

#include <cctype>
#include <cstring>

namespace pgsql {

namespace {

bool identChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'
           || (static_cast<unsigned char>(c) & 0x80);
}

// Length of a dollar-quote tag ($$ or $name$) at p, or 0.
size_t dollarTag(const char *p)
{
    if (*p != '$')
        return 0;
    size_t n = 1;
    if (std::isdigit(static_cast<unsigned char>(p[1])))
        return 0;
    while (p[n] && p[n] != '$' && (std::isalnum(static_cast<unsigned char>(p[n])) || p[n] == '_'
                                   || (static_cast<unsigned char>(p[n]) & 0x80)))
        ++n;
    return p[n] == '$' ? n + 1 : 0;
}

} // namespace

ServerText toServerText(const char *sql)
{
    ServerText out;
    out.original = sql;
    const std::string &s = out.original;
    const size_t n = s.size();
    bool statementEnded = false;
    auto copy = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            out.text += s[k];
            out.origin.push_back(static_cast<long>(k));
        }
    };
    auto token = [&](size_t at) {
        if (statementEnded && out.secondStatement < 0)
            out.secondStatement = static_cast<long>(at);
        out.empty = false;
    };

    size_t i = 0;
    while (i < n) {
        const char c = s[i];
        const char prev = i > 0 ? s[i - 1] : ' ';
        size_t end = i + 1;
        if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (end < n && s[end] != '\n')
                ++end;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            int depth = 1; // the server nests block comments
            end = i + 2;
            while (end < n && depth > 0) {
                if (s[end] == '/' && end + 1 < n && s[end + 1] == '*') {
                    ++depth;
                    end += 2;
                } else if (s[end] == '*' && end + 1 < n && s[end + 1] == '/') {
                    --depth;
                    end += 2;
                } else {
                    ++end;
                }
            }
        } else if (c == '\'' || c == '"') {
            token(i);
            const bool escapes = c == '\'' && (prev == 'E' || prev == 'e')
                                 && !(i >= 2 && identChar(s[i - 2]));
            while (end < n) {
                if (escapes && s[end] == '\\' && end + 1 < n) {
                    end += 2;
                } else if (s[end] == c) {
                    ++end;
                    if (end < n && s[end] == c) // a doubled quote stays inside
                        ++end;
                    else
                        break;
                } else {
                    ++end;
                }
            }
        } else if (c == '$' && !identChar(prev) && dollarTag(s.c_str() + i)) {
            token(i);
            const std::string tag = s.substr(i, dollarTag(s.c_str() + i));
            const size_t close = s.find(tag, i + tag.size());
            end = close == std::string::npos ? n : close + tag.size();
        } else if (c == '?') {
            token(i);
            const std::string placeholder = "$" + std::to_string(++out.parameters);
            for (char p : placeholder) {
                out.text += p;
                out.origin.push_back(static_cast<long>(i));
            }
            i = end;
            continue;
        } else if (c == ';') {
            if (!out.empty)
                statementEnded = true;
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            token(i);
        }
        copy(i, end);
        i = end;
    }

    // The first keyword, for telling queries that a cursor can hold.
    size_t k = 0;
    while (k < n) {
        if (std::isspace(static_cast<unsigned char>(s[k])) || s[k] == '(') {
            ++k;
        } else if (s.compare(k, 2, "--") == 0) {
            while (k < n && s[k] != '\n')
                ++k;
        } else if (s.compare(k, 2, "/*") == 0) {
            const size_t close = s.find("*/", k + 2);
            k = close == std::string::npos ? n : close + 2;
        } else {
            break;
        }
    }
    while (k < n && std::isalpha(static_cast<unsigned char>(s[k])))
        out.firstWord += static_cast<char>(std::toupper(static_cast<unsigned char>(s[k++])));
    return out;
}

std::string serverPosition(const ServerText &text, long position, long base)
{
    // The server counts characters from 1, over our prefix and then the text.
    const long wanted = position - 1 - base;
    if (wanted < 0)
        return engine::linePosition(text.original.c_str(), 0);
    long chars = -1;
    size_t at = 0;
    for (; at < text.text.size(); ++at) {
        if ((static_cast<unsigned char>(text.text[at]) & 0xC0) != 0x80 && ++chars == wanted)
            break;
    }
    const long offset = at < text.origin.size() ? text.origin[at] : static_cast<long>(text.original.size());
    return engine::linePosition(text.original.c_str(), offset);
}

} // namespace pgsql
