#include "SqlScan.h"

#include "sql/SqlScanner.h"

#include <cctype>

namespace tasks {

namespace {

using sqlscan::Kind;

// Tokens that say something: no blanks, no comments.
std::vector<sqlscan::Token> meaningful(std::string_view sql)
{
    std::vector<sqlscan::Token> out;
    for (const sqlscan::Token &t : sqlscan::tokens(sql, sqlscan::Dialect::sqlite))
        if (t.kind != Kind::blank && t.kind != Kind::comment)
            out.push_back(t);
    return out;
}

bool isChar(std::string_view sql, const sqlscan::Token &t, char c)
{
    return t.kind == Kind::other && t.end == t.begin + 1 && sql[t.begin] == c;
}

bool isKeyword(std::string_view sql, const sqlscan::Token &t, std::string_view keyword)
{
    if (t.kind != Kind::word || t.end - t.begin != keyword.size())
        return false;
    for (std::size_t i = 0; i < keyword.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(sql[t.begin + i])) != keyword[i])
            return false;
    return true;
}

} // namespace

bool holdsStatement(std::string_view sql)
{
    for (const sqlscan::Token &t : meaningful(sql))
        if (t.kind != Kind::semicolon)
            return true;
    return false;
}

std::size_t secondStatementAt(std::string_view sql)
{
    bool ended = false;
    for (const sqlscan::Token &t : meaningful(sql)) {
        if (t.kind == Kind::semicolon)
            ended = true;
        else if (ended)
            return t.begin;
    }
    return std::string_view::npos;
}

bool ordersRows(std::string_view sql)
{
    int depth = 0;
    bool afterOrder = false;
    for (const sqlscan::Token &t : meaningful(sql)) {
        if (t.kind == Kind::semicolon)
            break;
        if (isChar(sql, t, '('))
            ++depth;
        else if (isChar(sql, t, ')') && depth > 0)
            --depth;
        if (depth == 0 && afterOrder && isKeyword(sql, t, "BY"))
            return true;
        afterOrder = depth == 0 && isKeyword(sql, t, "ORDER");
    }
    return false;
}

} // namespace tasks
