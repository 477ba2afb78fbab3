#include "pg/ServerText.h"

#include "ErrorInfo.h"
#include "sql/SqlScanner.h"

#include <cctype>

namespace pgsql {

ServerText toServerText(const char *sql)
{
    using sqlscan::Kind;
    ServerText out;
    out.original = sql;
    const std::string &s = out.original;
    bool statementEnded = false;
    for (const sqlscan::Token &t : sqlscan::tokens(s, sqlscan::Dialect::postgres)) {
        const bool meaningful = t.kind != Kind::blank && t.kind != Kind::comment && t.kind != Kind::semicolon;
        if (meaningful) {
            if (statementEnded && out.secondStatement < 0)
                out.secondStatement = static_cast<long>(t.begin);
            out.empty = false;
        } else if (t.kind == Kind::semicolon && !out.empty) {
            statementEnded = true;
        }
        if (t.kind == Kind::parameter && s[t.begin] == '?') {
            for (char p : "$" + std::to_string(++out.parameters)) {
                out.text += p;
                out.origin.push_back(static_cast<long>(t.begin));
            }
            continue;
        }
        for (size_t k = t.begin; k < t.end; ++k) {
            out.text += s[k];
            out.origin.push_back(static_cast<long>(k));
        }
    }

    // The first keyword, for telling queries that a cursor can hold.
    size_t k = 0;
    for (;;) {
        k = sqlscan::statementStart(s, k, sqlscan::Dialect::postgres, false);
        if (k < s.size() && s[k] == '(')
            ++k;
        else
            break;
    }
    while (k < s.size() && std::isalpha(static_cast<unsigned char>(s[k])))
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
