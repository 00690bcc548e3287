// Text helpers of the framework: splitting and joining, the reference-page
// markup of description texts, digests and the host class name of a class.
// Pure functions on std::string; [any].
#pragma once

#include <string>
#include <vector>

namespace lx9 {
namespace zell {
namespace str {

/// The pieces of `text` between occurrences of `sep`, in order. Two separators
/// in a row give an empty piece; a separator at the end gives no empty last
/// piece; an empty text gives no pieces.
inline std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto pos = text.find(sep, start);
        if (pos == std::string::npos) {
            pieces.emplace_back(text, start);
            break;
        }
        pieces.emplace_back(text, start, pos - start);
        start = pos + 1;
    }
    return pieces;
}

/// Removes leading and trailing space characters (only ' ').
inline std::string trim_spaces(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

/// Every piece followed by `sep`, then leading and trailing spaces (not other
/// separators) removed from the whole text. No pieces give the empty text.
inline std::string join(const std::vector<std::string>& pieces, char sep) {
    std::string out;
    for (const auto& piece : pieces) {
        out += piece;
        out += sep;
    }
    return trim_spaces(out);
}

/// Leading and trailing blanks (space, tab, newline, carriage return, form
/// feed, vertical tab) removed; used for tags and related class names.
inline std::string trim(const std::string& text) {
    static const char* const blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

} // namespace str

/// Reference-page markup of a description text: "@word" becomes
/// "<at>word</at>", "#word" "<m>word</m>", "[word]" "<o>word</o>" and a lone
/// "&" "&amp;"; every other piece stays as it is. Pieces are the texts between
/// single spaces, so runs of spaces survive and the ends are trimmed.
inline std::string doc_format(const std::string& text) {
    auto pieces = str::split(text, ' ');
    for (auto& piece : pieces) {
        if (piece.empty())
            continue;
        if (piece[0] == '@')
            piece = "<at>" + piece.substr(1) + "</at>";
        else if (piece[0] == '#')
            piece = "<m>" + piece.substr(1) + "</m>";
        else if (piece.size() >= 2 && piece.front() == '[' && piece.back() == ']')
            piece = "<o>" + piece.substr(1, piece.size() - 2) + "</o>";
        else if (piece == "&")
            piece = "&amp;";
    }
    return str::join(pieces, ' ');
}

/// The digest of a description: its first 255 bytes, cut before the first
/// ". " or, when there is none, before the first ".".
inline std::string doc_digest(const std::string& description) {
    std::string digest = description.substr(0, 255);
    auto pos = digest.find(". ");
    if (pos == std::string::npos)
        pos = digest.find('.');
    if (pos != std::string::npos)
        digest.erase(pos);
    return digest;
}

/// The host class name for a class name or source path: the last path
/// component; "<name>_tilde.cpp" gives "<name>~", "<name>.cpp" gives "<name>".
inline std::string deduce_zavoclassname(const std::string& given) {
    auto slash = given.rfind('/');
    if (slash == std::string::npos)
        slash = given.rfind('\\');
    std::string rest = slash == std::string::npos ? given : given.substr(slash + 1);
    const auto tilde = rest.find("_tilde.cpp");
    if (tilde != std::string::npos)
        return rest.substr(0, tilde) + "~";
    const auto dot = rest.rfind('.');
    if (dot != std::string::npos && rest.compare(dot, std::string::npos, ".cpp") == 0)
        return rest.substr(0, dot);
    return rest;
}

} // namespace zell
} // namespace lx9
