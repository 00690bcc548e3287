// Symbols, atoms and host memory.
#include "host_test_support.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace {

using hosttest::F;
using hosttest::L;
using hosttest::S;

// Other tests compare symbols by pointer, which works because equal text gives the same pointer; a
// null text counts as the empty one.
TEST(Symbols, OneSymbolPerTextAndAThingSlot) {
    symbol* a = gensym("host-atoms-test");
    EXPECT_EQ(a, gensym("host-atoms-test"));
    EXPECT_NE(a, gensym("host-atoms-test2"));
    EXPECT_STREQ(a->name, "host-atoms-test");
    EXPECT_EQ(a->thing, nullptr);
    EXPECT_EQ(gensym(nullptr), gensym(""));
    EXPECT_EQ(gensym_tr("label"), gensym("label"));
}

TEST(Symbols, InterningFromManyThreadsGivesOneSymbol) {
    std::vector<symbol*> got(8);
    std::vector<std::thread> ts;
    // Each thread writes its own slot of a vector sized beforehand, so no lock is needed; `i` is
    // captured by value because the loop changes it.
    for (int i = 0; i < 8; ++i) ts.emplace_back([&got, i] { got[i] = gensym("shared-from-threads"); });
    for (auto& t : ts) t.join();
    for (symbol* s : got) EXPECT_EQ(s, got[0]);
}

// One row per kind of atom, read through each reader. Conversion to long truncates toward zero, so
// -2.75 gives -2 and not -3, while NaN and 1e300 have no long and give 0.
TEST(Atoms, ReadersConvertBetweenKinds) {
    struct Case {
        const char* what;
        atom a;
        atom_long as_long;
        double as_float;
        const char* as_sym;
        long type;
    };
    const Case cases[] = {
        {"long", L(-42), -42, -42.0, "", A_LONG},
        {"float", F(2.75), 2, 2.75, "", A_FLOAT},
        {"negative float truncates", F(-2.75), -2, -2.75, "", A_FLOAT},
        {"symbol", S("abc"), 0, 0.0, "abc", A_SYM},
        {"NaN has no long", F(std::nan("")), 0, std::nan(""), "", A_FLOAT},
        {"huge float has no long", F(1e300), 0, 1e300, "", A_FLOAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(atom_getlong(&c.a), c.as_long);
        // NaN is unequal to itself, so EXPECT_EQ would fail even on the right result.
        if (std::isnan(c.as_float)) EXPECT_TRUE(std::isnan(atom_getfloat(&c.a)));
        else EXPECT_EQ(atom_getfloat(&c.a), c.as_float);
        EXPECT_STREQ(atom_getsym(&c.a)->name, c.as_sym);
        EXPECT_EQ(atom_gettype(&c.a), c.type);
        EXPECT_EQ(atom_getobj(&c.a), nullptr);
    }
}

TEST(Atoms, NullAtomsAreRefusedAndReadAsNothing) {
    EXPECT_EQ(atom_setlong(nullptr, 1), ERR_INVALID_PTR);
    EXPECT_EQ(atom_setsym(nullptr, gensym("x")), ERR_INVALID_PTR);
    EXPECT_EQ(atom_getlong(nullptr), 0);
    EXPECT_EQ(atom_getsym(nullptr), gensym(""));
    EXPECT_EQ(atom_gettype(nullptr), A_NONE);
    atom a;
    // Storing a null symbol stores the empty one, so readers can follow the name without a test.
    atom_setsym(&a, nullptr);
    EXPECT_EQ(atom_getsym(&a), gensym(""));
    int dummy = 0;
    atom_setobj(&a, &dummy);
    EXPECT_EQ(atom_getobj(&a), &dummy);
    EXPECT_EQ(atom_gettype(&a), A_OBJ);
}

TEST(Atoms, TextOfAtoms) {
    struct Case {
        std::vector<atom> atoms;
        long flags;
        const char* text;
    };
    // Separators have no value, so setting the type is enough.
    atom semi, comma;
    semi.a_type = A_SEMI;
    comma.a_type = A_COMMA;
    const Case cases[] = {
        {{L(3), F(1.5), S("x")}, 0, "3 1.5 x"},
        {{F(2.0)}, 0, "2"},
        {{F(2.0)}, 2, "2."},
        {{F(0.1)}, 0, "0.1"},
        {{S("a"), semi, comma}, 0, "a ; ,"},
        {{}, 0, ""},
    };
    for (const Case& c : cases) {
        long size = 0;
        // A null pointer and size 0 ask the call to allocate the text, which the test then has to
        // free.
        char* text = nullptr;
        ASSERT_EQ(atom_gettext((long)c.atoms.size(), c.atoms.data(), &size, &text, c.flags), ERR_NONE);
        EXPECT_STREQ(text, c.text);
        // The size counts the terminator: "3 1.5 x" has 7 characters and reports 8.
        EXPECT_EQ(size, (long)std::strlen(c.text) + 1);
        sysmem_freeptr(text);
    }
}

TEST(Atoms, TextIntoACallerBufferIsCut) {
    atom a[2] = {S("abcdef"), L(12)};
    char buf[5];
    char* p = buf;
    // On input `size` is the room in the buffer: 5 bytes hold 4 characters of "abcdef 12" and the
    // terminator.
    long size = sizeof buf;
    ASSERT_EQ(atom_gettext(2, a, &size, &p, 0), ERR_NONE);
    EXPECT_STREQ(buf, "abcd");
}

TEST(Atoms, AllocArrayReusesBigEnoughArrays) {
    long ac = 0;
    atom* av = nullptr;
    // 7 is neither answer, so the checks for 1 and 0 prove that the call writes the flag.
    char alloc = 7;
    ASSERT_EQ(atom_alloc_array(4, &ac, &av, &alloc), ERR_NONE);
    EXPECT_EQ(alloc, 1);
    EXPECT_EQ(ac, 4);
    ASSERT_NE(av, nullptr);
    atom* first = av;
    // Three atoms fit the array of four, so the pointer stays the same and `alloc` is 0: nothing
    // new to free. One free at the end therefore covers all three calls.
    ASSERT_EQ(atom_alloc_array(3, &ac, &av, &alloc), ERR_NONE);
    EXPECT_EQ(alloc, 0);
    EXPECT_EQ(av, first);
    ASSERT_EQ(atom_alloc_array(0, &ac, &av, &alloc), ERR_NONE);
    EXPECT_EQ(alloc, 0);
    sysmem_freeptr(av);
}

TEST(Memory, StrncpyZeroAlwaysTerminates) {
    char buf[4] = {'x', 'x', 'x', 'x'};
    strncpy_zero(buf, "abcdef", sizeof buf);
    EXPECT_STREQ(buf, "abc");
    strncpy_zero(buf, nullptr, sizeof buf);
    EXPECT_STREQ(buf, "");
    // With size 0 there is no room even for a terminator, yet `dst` still comes back.
    EXPECT_EQ(strncpy_zero(buf, "a", 0), buf);
    EXPECT_EQ(sysmem_newptr(-1), nullptr);
    auto* p = static_cast<unsigned char*>(sysmem_newptr(16));
    // New memory is expected to be zeroed, which lets constructors leave fields unset.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
    p = static_cast<unsigned char*>(sysmem_resizeptr(p, 64));
    ASSERT_NE(p, nullptr);
    sysmem_freeptr(p);
    sysmem_freeptr(nullptr);
}

}  // namespace
