#include "SqlScan.h"

#include <cctype>

namespace tasks {

namespace {

enum class Kind { Word, Open, Close, Semicolon, Other, End };

struct Token {
    Kind kind = Kind::End;
    std::size_t begin = 0;
    std::size_t end = 0;
};

bool wordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || (c & 0x80);
}

class Scanner {
public:
    explicit Scanner(std::string_view sql) : m_sql(sql) {}

    Token next()
    {
        skipBlanksAndComments();
        Token token;
        token.begin = m_at;
        if (m_at >= m_sql.size()) {
            token.end = m_at;
            return token;
        }
        const char c = m_sql[m_at];
        if (c == '\'' || c == '"' || c == '`') {
            skipQuoted(c);
            token.kind = Kind::Other;
        } else if (c == '[') {
            skipQuoted(']');
            token.kind = Kind::Other;
        } else if (wordChar(c)) {
            while (m_at < m_sql.size() && wordChar(m_sql[m_at]))
                ++m_at;
            token.kind = Kind::Word;
        } else {
            ++m_at;
            token.kind = c == '(' ? Kind::Open : c == ')' ? Kind::Close : c == ';' ? Kind::Semicolon : Kind::Other;
        }
        token.end = m_at;
        return token;
    }

    std::string_view text(const Token &token) const { return m_sql.substr(token.begin, token.end - token.begin); }

private:
    void skipBlanksAndComments()
    {
        while (m_at < m_sql.size()) {
            if (std::isspace(static_cast<unsigned char>(m_sql[m_at]))) {
                ++m_at;
            } else if (m_sql.compare(m_at, 2, "--") == 0) {
                const std::size_t end = m_sql.find('\n', m_at);
                m_at = end == std::string_view::npos ? m_sql.size() : end + 1;
            } else if (m_sql.compare(m_at, 2, "/*") == 0) {
                const std::size_t end = m_sql.find("*/", m_at + 2);
                m_at = end == std::string_view::npos ? m_sql.size() : end + 2;
            } else {
                return;
            }
        }
    }

    // A doubled closing quote stands for itself; an unclosed quote runs to the end.
    void skipQuoted(char close)
    {
        ++m_at;
        while (m_at < m_sql.size()) {
            if (m_sql[m_at++] != close)
                continue;
            if (close == ']' || m_at >= m_sql.size() || m_sql[m_at] != close)
                return;
            ++m_at;
        }
    }

    std::string_view m_sql;
    std::size_t m_at = 0;
};

bool isKeyword(std::string_view word, std::string_view keyword)
{
    if (word.size() != keyword.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(word[i])) != keyword[i])
            return false;
    return true;
}

} // namespace

bool holdsStatement(std::string_view sql)
{
    Scanner scanner(sql);
    for (Token t = scanner.next(); t.kind != Kind::End; t = scanner.next())
        if (t.kind != Kind::Semicolon)
            return true;
    return false;
}

std::size_t secondStatementAt(std::string_view sql)
{
    Scanner scanner(sql);
    bool ended = false;
    for (Token t = scanner.next(); t.kind != Kind::End; t = scanner.next()) {
        if (t.kind == Kind::Semicolon)
            ended = true;
        else if (ended)
            return t.begin;
    }
    return std::string_view::npos;
}

bool ordersRows(std::string_view sql)
{
    Scanner scanner(sql);
    int depth = 0;
    bool afterOrder = false;
    for (Token t = scanner.next(); t.kind != Kind::End && t.kind != Kind::Semicolon; t = scanner.next()) {
        if (t.kind == Kind::Open)
            ++depth;
        else if (t.kind == Kind::Close && depth > 0)
            --depth;
        if (depth == 0 && t.kind == Kind::Word && afterOrder && isKeyword(scanner.text(t), "BY"))
            return true;
        afterOrder = depth == 0 && t.kind == Kind::Word && isKeyword(scanner.text(t), "ORDER");
    }
    return false;
}

} // namespace tasks
