// The one SQL lexer: cuts UTF-8 statement text into tokens (blanks,
// comments, strings, quoted names, dollar quotes, parameters, words,
// semicolons and single other characters), as SQLite or PostgreSQL reads it.
// It never fails: text that ends inside a comment or quote gives a last
// token that is not closed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sqlscan {

// SQLite: [name] and `name` quote names; ?N :name @name $name are
// parameters; block comments do not nest.
// PostgreSQL: $tag$...$tag$ quotes text; E'...' takes backslash escapes;
// ? and $N are parameters; block comments nest.
enum class Dialect { sqlite, postgres };

enum class Kind {
    blank,        // white space
    comment,      // -- to the end of the line, or /* ... */
    string,       // '...' (also E'...')
    quotedName,   // "...", and in SQLite [...] and `...`
    dollarQuoted, // $tag$...$tag$
    parameter,    // ?, ?N, :name, @name, $name, $N
    word,         // a name, keyword or number
    semicolon,
    other,        // any other character
};

struct Token {
    Kind kind;
    size_t begin;       // byte offsets into the text
    size_t end;
    bool closed = true; // false for a comment or quote the text ends inside
};

// The token that starts at byte at (< sql.size()) of sql.
Token tokenAt(std::string_view sql, size_t at, Dialect dialect);

// Every token of sql, in order.
std::vector<Token> tokens(std::string_view sql, Dialect dialect);

// Where the next statement begins at or after from: past blanks, closed
// comments and, when semicolons is set, empty statements. sql.size() when
// nothing follows.
size_t statementStart(std::string_view sql, size_t from, Dialect dialect, bool semicolons);

// What the statement that begins sql does: its first word in upper case,
// or after a WITH clause the first word that follows the clause (SELECT,
// INSERT, ...), as SQLite writes the clause. Empty when there is none.
std::string leadingVerb(std::string_view sql, Dialect dialect);

// A word, quoted name or string, as the name it stands for: quotes
// removed, doubled quotes made single.
std::string nameOf(std::string_view sql, const Token &token);

} // namespace sqlscan
