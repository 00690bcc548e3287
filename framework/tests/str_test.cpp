/*
 * Checks the text helpers with tables: a test loops over inputs paired with their expected results
 * and compares them with EXPECT_EQ, so a mismatch in one row does not stop the rows after it. The
 * tables fix the results at the edges, such as empty text, doubled separators and cut-off lengths.
 * No host is started and the tests share no state, so their order does not matter.
 */
#include "zell_str.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lx9::zell::deduce_zavoclassname;
using lx9::zell::doc_digest;
using lx9::zell::doc_format;
namespace str = lx9::zell::str;

struct split_case {
    std::string text;
    char sep;
    std::vector<std::string> pieces;
};

// A separator at the very end opens no further piece, while a leading or doubled one yields an
// empty piece. So " " gives one empty piece and "" gives none.
TEST(Str, SplitTable) {
    const split_case cases[] = {
        {"", ' ', {}},
        {"a", ' ', {"a"}},
        {"a b c", ' ', {"a", "b", "c"}},
        {"a  b", ' ', {"a", "", "b"}},
        {"a b ", ' ', {"a", "b"}},
        {" a", ' ', {"", "a"}},
        {" ", ' ', {""}},
        {"x,,y,", ',', {"x", "", "y"}},
        {"no-separator", ',', {"no-separator"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(str::split(c.text, c.sep), c.pieces) << "text '" << c.text << "'";
}

struct join_case {
    std::vector<std::string> pieces;
    char sep;
    std::string text;
};

TEST(Str, JoinTable) {
    const join_case cases[] = {
        {{}, ' ', ""},
        {{"a"}, ' ', "a"},
        {{"a", "b"}, ' ', "a b"},
        {{"a", "", "b"}, ' ', "a  b"},
        {{"", "a"}, ' ', "a"},
        // Only spaces are trimmed: another separator stays at the end.
        {{"a", "b"}, ',', "a,b,"},
        {{" a ", "b"}, ',', "a ,b,"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(str::join(c.pieces, c.sep), c.text);
}

// Markup is read word by word: a bracket pair counts only when one word holds both ends, and & is
// escaped only when it stands alone, so "R&D" stays.
TEST(Str, DocFormatTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain words stay", "plain words stay"},
        {"set @gain now", "set <at>gain</at> now"},
        {"send #bang here", "send <m>bang</m> here"},
        {"takes [x] optionally", "takes <o>x</o> optionally"},
        {"this & that", "this &amp; that"},
        {"a  b", "a  b"},
        {" leading and trailing ", "leading and trailing"},
        {"only [ open", "only [ open"},
        {"ends] here", "ends] here"},
        {"R&D stays", "R&D stays"},
        {"[] empty", "<o></o> empty"},
        {"@", "<at></at>"},
        {"#", "<m></m>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(doc_format(c.first), c.second) << "input '" << c.first << "'";
}

// The first full stop ends the digest even inside a number, and text without one is cut at 255
// characters.
TEST(Str, DigestTable) {
    const std::string long300(300, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {"First sentence. Second one.", "First sentence"},
        {"Version 1.5 of it", "Version 1"},
        {"No full stop at all", "No full stop at all"},
        {long300, std::string(255, 'x')},
        {"", ""},
        {"Ends with a stop.", "Ends with a stop"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(doc_digest(c.first), c.second);
}

// Only a final ".cpp" is dropped, and only then does "_tilde" turn into "~".
TEST(Str, DeduceClassNameTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"quib~", "quib~"},
        {"/src/objects/quib_tilde.cpp", "quib~"},
        {"C:\\src\\quib_tilde.cpp", "quib~"},
        {"/src/counter.cpp", "counter"},
        {"counter.cpp", "counter"},
        {"counter.cxx", "counter.cxx"},
        {"dir/name.cpp.bak", "name.cpp.bak"},
        {"mixed\\dir/last.cpp", "last"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deduce_zavoclassname(c.first), c.second) << c.first;
}

} // namespace
