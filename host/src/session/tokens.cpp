/*
 * Splits one session line into words and reads a word as a number. tokenize walks the line once
 * and passes every byte it keeps through a single check, so a control byte in a word gives up the
 * whole line with an error text and no words. parse_number tries an integer first and any other
 * number second.
 */
#include "session/tokens.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zvsession {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A byte below space or DEL. Left in a word it would be taken in silently
// or, as a NUL, cut the word short where the host reads it as C text.
bool is_control(char c) { return (unsigned char)c < 0x20 || c == 0x7f; }

// The index counts from 0 and the message from 1: a tab at index 4 inside quotes is reported as
// 0x09 in column 5.
std::string control_error(char c, size_t pos) {
    char text[64];
    std::snprintf(text, sizeof text, "control byte 0x%02x in a word (column %zu)", (unsigned)(unsigned char)c, pos + 1);
    return text;
}

}  // namespace

std::vector<Token> tokenize(const std::string& line, std::string& err) {
    std::vector<Token> out;
    size_t i = 0;
    // Every byte a word takes goes through here.
    auto take = [&](Token& t, size_t at) {
        if (is_control(line[at])) {
            err = control_error(line[at], at);
            return false;
        }
        t.text += line[at];
        return true;
    };
    while (i < line.size()) {
        char c = line[i];
        if (is_blank(c)) {
            ++i;
            continue;
        }
        if (c == '#') break;
        Token t;
        t.pos = i;
        if (c == '"') {
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                // The backslash is dropped and the next byte kept as it is, so \" does not close
                // the text and \n gives the letter n. A backslash that ends the line is an
                // ordinary byte.
                if (line[i] == '\\' && i + 1 < line.size()) {
                    if (!take(t, i + 1)) return {};
                    i += 2;
                    continue;
                }
                if (line[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (!take(t, i++)) return {};
            }
            if (!closed) {
                err = "unterminated quoted text";
                return {};
            }
        } else {
            // Quotes and # have a meaning only where a word begins: a#b is one word.
            while (i < line.size() && !is_blank(line[i]))
                if (!take(t, i++)) return {};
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
    // An integer out of range sets errno and is read again as floating point, as is 1e3, where
    // strtoll stops at the e.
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
