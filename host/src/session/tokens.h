// The words of a session line.
#pragma once

#include <string>
#include <vector>

namespace zvsession {

struct Token {
    std::string text;
    bool quoted = false;
    size_t pos = 0;  // where it starts in the line
};

// Splits a line at blanks; "quoted text" is one token (backslash escapes the
// next character) and `#` outside quotes ends the line. A control byte in a
// word (quoted or not; tab and CR outside quotes are blanks) is a fault. On a
// fault `err` says what is wrong and the result is empty.
std::vector<Token> tokenize(const std::string& line, std::string& err);

// A number as a session writes it: `integer` tells an integer (a long) from
// any other finite number.
bool parse_number(const std::string& s, double& d, bool& integer);

}  // namespace zvsession
