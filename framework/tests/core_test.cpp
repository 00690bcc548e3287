// Atoms, symbols, loggers, the error function, notifications and the
// framework object's base state.
#include "zell_test_support.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using namespace zell_test;
using zell::atom;
using zell::atoms;
using zell::symbol;

// The smallest framework object, for what the base class provides by itself.
class plain : public zell::object<plain> {
public:
    explicit plain(const atoms& = {}) {}
};

class tagged : public zell::object<tagged> {
public:
    // Blanks, a tab and a newline surround the names to show that tags() trims both ends.
    static inline const std::vector<std::string> class_tags{" ui ", "multitouch\t", "\nanalysis"};
    explicit tagged(const atoms& = {}) {}
};

using core = host_test;

TEST_F(core, AtomTextTable) {
    // These atoms get their type by hand; a default atom prints as "?".
    atom semicolon;
    semicolon.a_type = zavo::A_SEMI;
    atom comma;
    comma.a_type = zavo::A_COMMA;
    atom internal;
    internal.a_type = zavo::A_NATIVE;
    zavo::dictionary* d = zavo::dictionary_new();
    // ~0ULL does not fit a signed 64-bit atom and is held at 9223372036854775807 where a plain
    // cast would give -1. A null pointer prints as NULL, and a live object prints its class name.
    const std::pair<atom, std::string> cases[] = {
        {atom(-42), "-42"},
        {atom(0), "0"},
        {atom(std::size_t(7)), "7"},
        {atom(~0ULL), "9223372036854775807"},
        {atom(1.5), "1.500000"},
        {atom(-0.25), "-0.250000"},
        {atom("gain"), "gain"},
        {atom(symbol()), ""},
        {atom(static_cast<void*>(nullptr)), "NULL"},
        {atom(static_cast<void*>(d)), "dictionary"},
        {semicolon, ";"},
        {comma, ","},
        {internal, "?"},
        {atom(), "?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<std::string>(c.first), c.second);
    zavo::object_free(d);
}

// In C++ a cast from a double outside the integer's range is undefined, and platforms differ in
// what they return. The reads must therefore clamp to the nearest limit and turn NaN into 0.
TEST_F(core, FloatToIntegerReadsAreDefinedEverywhere) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    constexpr auto lmax = std::numeric_limits<zavo::atom_long>::max();
    constexpr auto lmin = std::numeric_limits<zavo::atom_long>::min();
    struct row {
        double in;
        zavo::atom_long as_long;
        int as_int;
    };
    // 3e9 fits a long but not an int, so the two columns part there. Narrowing the long instead of
    // clamping would give -1294967296.
    const row rows[] = {
        {2.9, 2, 2},
        {-2.9, -2, -2},
        {nan, 0, 0},
        {inf, lmax, std::numeric_limits<int>::max()},
        {-inf, lmin, std::numeric_limits<int>::min()},
        {1e300, lmax, std::numeric_limits<int>::max()},
        {-1e300, lmin, std::numeric_limits<int>::min()},
        {3e9, 3000000000LL, std::numeric_limits<int>::max()},
        {-3e9, -3000000000LL, std::numeric_limits<int>::min()},
    };
    for (const auto& r : rows) {
        const atom a(r.in);
        EXPECT_EQ(a.get_long(), r.as_long) << r.in;
        EXPECT_EQ(static_cast<int>(a), r.as_int) << r.in;
    }
}

// The host keeps one symbol per text, so comparing pointers is enough to compare names, whichever
// type the text came from.
TEST_F(core, SymbolsComparePointersAndConvert) {
    EXPECT_EQ(symbol("abc"), symbol(std::string("abc")));
    EXPECT_NE(symbol("abc"), symbol("abd"));
    EXPECT_TRUE(symbol().empty());
    EXPECT_EQ(symbol(), zell::k_sym__empty);
    EXPECT_EQ(symbol(atom("x")), symbol("x"));
    // A non-symbol atom reads as the empty symbol.
    EXPECT_EQ(symbol(atom(3)), zell::k_sym__empty);
    symbol s;
    s = atom("y");
    EXPECT_STREQ(s.c_str(), "y");
}

TEST_F(core, SymbolGivesBoundDictionaryOnly) {
    zavo::dictionary* d = zavo::dictionary_new();
    zavo::symbol* bound_dict = zavo::gensym("zell_core_dict");
    zavo::symbol* bound_other = zavo::gensym("zell_core_other");
    bound_dict->thing = d;
    // A thing of another class (the host application) is not a dictionary.
    bound_other->thing = zavo::gensym("zavo")->thing;
    EXPECT_EQ(static_cast<zavo::dictionary*>(symbol(bound_dict)), d);
    EXPECT_EQ(static_cast<zavo::dictionary*>(symbol(bound_other)), nullptr);
    EXPECT_EQ(static_cast<zavo::dictionary*>(symbol("zell_core_nothing_bound")), nullptr);
    // Symbols outlive the test, so both are unbound before the dictionary is freed; otherwise the
    // name would lead to freed memory.
    bound_dict->thing = nullptr;
    bound_other->thing = nullptr;
    zavo::object_free(d);
}

// Checks the constants against freshly looked-up symbols and the text of each style, including
// those that have none.
TEST_F(core, SymbolConstantsAndStyleTable) {
    const std::pair<symbol, const char*> constants[] = {
        {zell::k_sym_box, "box"},         {zell::k_sym__empty, ""},
        {zell::k_sym__pound_d, "#D"},     {zell::k_sym_float64, "float64"},
        {zell::k_sym_long, "long"},       {zell::k_sym_modified, "modified"},
        {zell::k_sym_symbol, "symbol"},   {zell::k_sym_bang, "bang"},
        {zell::k_sym_getname, "getname"}, {zell::k_sym_zavo, "zavo"},
        {zell::k_sym__preset, "_preset"}, {zell::k_sym_value, "value"},
    };
    for (const auto& c : constants)
        EXPECT_EQ(c.first, symbol(c.second)) << c.second;
    const std::pair<zell::style, const char*> styles[] = {
        {zell::style::none, ""},       {zell::style::text, "text"},
        {zell::style::onoff, "onoff"}, {zell::style::enum_, "enum"},
        {zell::style::enumindex, "enumindex"}, {zell::style::rect, "rect"},
        {zell::style::font, "font"},   {zell::style::file, "file"},
        {zell::style::time, ""},       {zell::style::color, "rgba"},
    };
    for (const auto& s : styles)
        EXPECT_STREQ(zell::style_symbol(s.first).c_str(), s.second);
    // Ten styles are tested above, but none and time have no text and so no entry, which leaves
    // eight.
    EXPECT_EQ(zell::style_symbols.size(), 8u);
}

// The text holds %d and %s to prove that a line is passed on as data and never read as a format.
// The atom 2.5 goes in as its own text, 2.500000.
TEST_F(core, LoggerLinesReachTheHostPrintUnchanged) {
    plain p;
    struct row {
        zell::logger* log;
        int level;
    };
    const row rows[] = {{&p.cout, zavo::ZVHOST_POST},
                        {&p.cwarn, zavo::ZVHOST_WARN},
                        {&p.cerr, zavo::ZVHOST_ERROR}};
    for (const auto& r : rows) {
        zavo::zvhost_console_clear();
        // Both streams are captured, since a line must appear on its own stream and leave the
        // other empty: cout on standard output, cwarn and cerr on standard error.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        *r.log << "load 100%d %s " << 7 << " " << atom(2.5) << zell::logger_line_ending;
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string line = "load 100%d %s 7 2.500000";
        EXPECT_EQ(r.level == zavo::ZVHOST_POST ? out : err, line + "\n");
        EXPECT_EQ(r.level == zavo::ZVHOST_POST ? err : out, "");
        const auto lines = console();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, r.level);
        EXPECT_EQ(lines[0].text, line);
        // Not hosted: the line is attached to no object.
        EXPECT_EQ(lines[0].object, nullptr);
    }
    // The buffer is emptied after every line.
    zavo::zvhost_console_clear();
    p.cout << "second" << zell::logger_line_ending;
    ASSERT_EQ(console().size(), 1u);
    EXPECT_EQ(console()[0].text, "second");
}

TEST_F(core, LoggerWithoutHostApplicationWritesOnlyTheStream) {
    plain p;
    zavo::symbol* app = zavo::gensym("zavo");
    zavo::object* saved = app->thing;
    // The host application is found through this symbol, so clearing its thing makes the logger
    // believe there is none.
    app->thing = nullptr;
    zavo::zvhost_console_clear();
    testing::internal::CaptureStderr();
    p.cerr << "only on the stream" << zell::logger_line_ending;
    const std::string err = testing::internal::GetCapturedStderr();
    // Put back before the checks, so that the rest of the run has its host application again.
    app->thing = saved;
    EXPECT_EQ(err, "only on the stream\n");
    EXPECT_EQ(console().size(), 0u);
}

// The same call has two outcomes, chosen by this_class_dummy_constructed: a line on standard error
// while it is false, an exception once it is true.
TEST_F(core, ErrorPrintsBeforeRegistrationAndThrowsAfter) {
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(zell::error("not yet registered"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "not yet registered\n");
    zell::this_class_dummy_constructed = true;
    try {
        zell::error("registered now");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "registered now");
    }
}

// The atoms are read by position: target, sender name, message, sender, data. With a different
// count nothing is read at all.
TEST_F(core, NotificationNeedsExactlyFiveAtoms) {
    zavo::dictionary* d = zavo::dictionary_new();
    zavo::object* target = d;
    const atoms five{atom(static_cast<void*>(target)), atom("sender"), atom("free"),
                     atom(static_cast<void*>(target)), atom(static_cast<void*>(nullptr))};
    const zell::notification n(five);
    EXPECT_EQ(n.target, target);
    EXPECT_EQ(n.sender_name, symbol("sender"));
    EXPECT_EQ(n.message, symbol("free"));
    EXPECT_EQ(n.sender, target);
    EXPECT_EQ(n.data, nullptr);

    const atoms four(five.begin(), five.begin() + 4);
    testing::internal::CaptureStderr();
    // Before registration the error only prints, so the constructor finishes and the members keep
    // their null and empty defaults.
    const zell::notification before(four);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "incorrect number of arguments for notification\n");
    EXPECT_EQ(before.target, nullptr);
    EXPECT_EQ(before.message, zell::k_sym__empty);

    zell::this_class_dummy_constructed = true;
    // Too few, none and too many are all refused, now by an exception that leaves no object
    // behind.
    for (const atoms& wrong : {four, atoms{}, atoms(6, atom(1))}) {
        try {
            zell::notification after(wrong);
            ADD_FAILURE() << "no exception for " << wrong.size() << " atoms";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "incorrect number of arguments for notification");
        }
    }
    zavo::object_free(d);
}

// An object uses the dictionary bound to "#D" if there is one and makes its own if not. It must
// not free the borrowed one.
TEST_F(core, StateDictionaryFromPoundDOrOwn) {
    zavo::dictionary* shared = zavo::dictionary_new();
    zavo::dictionary_appendlong(shared, zavo::gensym("kept"), 5);
    zavo::gensym("#D")->thing = shared;
    {
        // The inner scope ends the object's life before the entry count is read from the shared
        // dictionary.
        plain p;
        EXPECT_EQ(p.state(), shared);
    }
    // Still alive and intact after the object went.
    EXPECT_EQ(zavo::dictionary_getentrycount(shared), 1);
    zavo::gensym("#D")->thing = nullptr;
    {
        plain p;
        ASSERT_NE(p.state(), nullptr);
        EXPECT_NE(p.state(), shared);
        EXPECT_TRUE(zavo::object_classname_compare(p.state(), zavo::gensym("dictionary")));
    }
    zavo::object_free(shared);
}

// Without a host object each question must still have an answer, with no call into the host on a
// null pointer.
TEST_F(core, UnhostedObjectAndItsQuestions) {
    plain p;
    EXPECT_EQ(p.host_object(), nullptr);
    EXPECT_FALSE(p.initialized());
    EXPECT_EQ(p.classname(), zell::k_sym__empty);
    EXPECT_FALSE(p.is_trevv_class());
    EXPECT_FALSE(p.is_ui_class());
    EXPECT_FALSE(p.has_mousedragdelta());
    EXPECT_FALSE(p.is_focusable());
    EXPECT_FALSE(p.is_assumed_threadsafe());
    EXPECT_TRUE(p.tags().empty());
    tagged t;
    EXPECT_EQ(t.tags(), (std::vector<std::string>{"ui", "multitouch", "analysis"}));
}

} // namespace
