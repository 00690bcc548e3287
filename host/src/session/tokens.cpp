/*
 * Turns one session line into words in a single left-to-right pass, and separately decides whether
 * a word is an integer or another finite number. The two functions share no state, and
 * parse_number sees bare characters, so a caller that wants "12" in quotes to stay text has to
 * look at the token's quoted flag.
 */
#include "session/tokens.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace zvsession {

// A blank line also gives an empty result, and `err` is left as it was on success, so clear it
// before the call and test it afterwards.
std::vector<Token> tokenize(const std::string& line, std::string& err) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // A `#` counts here where a token would start; inside a bare word it is kept, so `a#b` is
        // one token.
        if (c == '#') break;
        Token t;
        t.pos = i;
        if (c == '"') {
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                // A backslash that ends the line has nothing to escape and is kept as text.
                if (line[i] == '\\' && i + 1 < line.size()) {
                    t.text += line[i + 1];
                    i += 2;
                    continue;
                }
                if (line[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                t.text += line[i++];
            }
            if (!closed) {
                err = "unterminated quoted text";
                return {};
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') t.text += line[i++];
        }
        out.push_back(std::move(t));
    }
    return out;
}

bool parse_number(const std::string& s, double& d, bool& integer) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long l = std::strtoll(s.c_str(), &end, 10);
    // For "1.5" strtoll stops at the point, and for 9223372036854775808 it sets errno; both then
    // go to strtod and come back as non-integers.
    if (end && *end == 0 && errno == 0) {
        d = (double)l;
        integer = true;
        return true;
    }
    d = std::strtod(s.c_str(), &end);
    integer = false;
    return end && *end == 0 && std::isfinite(d);
}

}  // namespace zvsession
