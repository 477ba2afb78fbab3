// The student's statement as the server is sent it: '?' outside quotes and
// comments becomes $1, $2, ...; byte offsets map back to the student's text.
#pragma once

#include <string>
#include <vector>

namespace pgsql {

struct ServerText {
    std::string original;       // as the student wrote it
    std::string text;           // as the server gets it
    std::vector<long> origin;   // for each byte of text, its offset in original
    int parameters = 0;
    bool empty = true;          // only blanks, comments and semicolons
    long secondStatement = -1;  // offset in original where a second statement begins
    std::string firstWord;      // upper case
};

ServerText toServerText(const char *sql);

// "Line %d, column %d" for the server's 1-based character position in
// text.text, of which the first base bytes are a prefix of ours.
std::string serverPosition(const ServerText &text, long position, long base);

} // namespace pgsql
