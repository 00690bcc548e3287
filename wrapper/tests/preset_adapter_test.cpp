/*
 * Checks the conversion between TARQ::PatcherState trees and zavo dictionaries in both directions.
 * Table rows pair a fill function with an expected text, and describe() renders a dictionary as
 * such text. What toDict writes is compared directly, while the state that fromDict fills is
 * written out again through toDict first, so a change in toDict can fail the reading table too.
 * Further tests cover the type codes, gaps in arrays, null dictionaries and the nesting limit, for
 * which nested() builds the input.
 */
#include "TARQ_ZavoPresetAdapter.h"

#include "TARQ.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

namespace zavo = lx9::zavo;
using ZavoPresetAdapter::DictEntryKind;

zavo::symbol* S(const char* t) { return zavo::gensym(t); }

// A dictionary freed at the end of the test.
struct Dict {
    zavo::dictionary* d = zavo::dictionary_new();
    ~Dict() { zavo::object_free(d); }
    // Lets a Dict be passed straight to toDict, fromDict, describe and the fill functions, which
    // take the raw pointer.
    operator zavo::dictionary*() const { return d; }
};

// One line per entry, in the dictionary's key order: "name=kind:value".
std::string describe(zavo::dictionary* d)
{
    // An empty dictionary yields an empty string, which is what the table rows expecting ""
    // compare against.
    std::string out;
    long n = 0;
    zavo::symbol** keys = nullptr;
    zavo::dictionary_getkeys(d, &n, &keys);
    for (long i = 0; i < n; ++i) {
        zavo::symbol* k = keys[i];
        out += std::string(k->name) + "=";
        // The specific kinds are asked for first; only an entry that is neither dictionary, array
        // nor string falls through to the single atom read at the end.
        if (zavo::dictionary_entryisdictionary(d, k)) {
            void* sub = nullptr;
            zavo::dictionary_getdictionary(d, k, &sub);
            out += "{" + describe(static_cast<zavo::dictionary*>(sub)) + "}";
        } else if (zavo::dictionary_entryisatomarray(d, k)) {
            long ac = 0;
            zavo::atom* av = nullptr;
            zavo::dictionary_getatoms(d, k, &ac, &av);
            out += "[";
            for (long j = 0; j < ac; ++j) {
                // Decided per element, so objects and numbers may share an array. Non-objects are
                // printed as floats: a long 2 shows as "2.000000", and the text does not tell it
                // from a float 2.
                if (av[j].a_type == zavo::A_OBJ)
                    out += "{" + describe(static_cast<zavo::dictionary*>(zavo::atom_getobj(&av[j]))) + "}";
                else
                    out += std::to_string(zavo::atom_getfloat(&av[j]));
                out += j + 1 < ac ? " " : "";
            }
            out += "]";
        } else if (zavo::dictionary_entryisstring(d, k)) {
            const char* s = nullptr;
            zavo::dictionary_getstring(d, k, &s);
            out += std::string("str:") + (s ? s : "");
        } else {
            zavo::atom a{};
            zavo::dictionary_getatom(d, k, &a);
            // The prefix keeps the atom type visible: 7 stored as a long gives "l:7" and as a
            // float "f:7.000000", so a number written with the wrong type fails the comparison.
            // std::to_string prints floats with six decimals.
            out += a.a_type == zavo::A_FLOAT ? "f:" + std::to_string(a.a_w.w_float)
                   : a.a_type == zavo::A_LONG ? "l:" + std::to_string(a.a_w.w_long)
                   : a.a_type == zavo::A_SYM  ? std::string("sym:") + a.a_w.w_sym->name
                                              : std::string("?");
        }
        // Closes nested entries as well, hence the two semicolons in "c={d=f:2.000000;};".
        out += ";";
    }
    zavo::dictionary_freekeys(d, n, keys);
    return out;
}

TEST(PresetAdapterTypeTable, WritingKinds)
{
    struct Row {
        int32_t code;
        DictEntryKind kind;
    };
    // Covers the codes 0 to 15 without a gap, plus the neighbours -1 and 16, which must give None
    // as well.
    const Row rows[] = {
        {0, DictEntryKind::None},   {1, DictEntryKind::Float},           {2, DictEntryKind::Float},
        {3, DictEntryKind::None},   {4, DictEntryKind::Dictionary},      {5, DictEntryKind::DictionaryArray},
        {6, DictEntryKind::None},   {7, DictEntryKind::FloatArray},      {8, DictEntryKind::None},
        {9, DictEntryKind::None},   {10, DictEntryKind::None},           {11, DictEntryKind::String},
        {12, DictEntryKind::Float}, {13, DictEntryKind::None},           {14, DictEntryKind::None},
        {15, DictEntryKind::Float}, {-1, DictEntryKind::None},           {16, DictEntryKind::None},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ZavoPresetAdapter::dictEntryKindForType(r.code), r.kind) << "type code " << r.code;
}

// Writing: one state holding one value of each kind, against the entry it
// gives (or none).
TEST(PresetAdapterToDict, EveryValueKind)
{
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*fill)(TARQ::PatcherState&);
        const char* expected;
    };
    // The C++ type of the literal picks the stored kind: 7u and 9ull are expected as floats, while
    // true and -3ll are expected to leave no entry at all.
    const Case cases[] = {
        {"float", [](TARQ::PatcherState& s) { s.add("v", 0.5f); }, "v=f:0.500000;"},
        {"double", [](TARQ::PatcherState& s) { s.add("v", 1.5); }, "v=f:1.500000;"},
        {"unsigned int", [](TARQ::PatcherState& s) { s.add("v", 7u); }, "v=f:7.000000;"},
        {"unsigned long long", [](TARQ::PatcherState& s) { s.add("v", 9ull); }, "v=f:9.000000;"},
        {"text", [](TARQ::PatcherState& s) { s.add("v", "tarq"); }, "v=str:tarq;"},
        {"bool", [](TARQ::PatcherState& s) { s.add("v", true); }, ""},
        {"long long", [](TARQ::PatcherState& s) { s.add("v", -3ll); }, ""},
        {"list", [](TARQ::PatcherState& s) { s.add("v", TARQ::list{1, 2, 3}); },
         "v=[1.000000 2.000000 3.000000];"},
        {"empty list", [](TARQ::PatcherState& s) { s.add("v", TARQ::list{}); }, ""},
        {"sub-state", [](TARQ::PatcherState& s) { s.getSubState("c").add("d", 2u); }, "c={d=f:2.000000;};"},
        {"sub-state array",
         [](TARQ::PatcherState& s) {
             s.getSubStateAt("arr", 0).add("x", 1.0);
             s.getSubStateAt("arr", 1).add("x", 2.0);
         },
         "arr=[{x=f:1.000000;} {x=f:2.000000;}];"},
    };
    for (const Case& c : cases) {
        // A fresh state and dictionary for each row, since most rows reuse the key "v".
        TARQ::PatcherState state;
        c.fill(state);
        Dict d;
        ZavoPresetAdapter::toDict(state, d);
        EXPECT_EQ(describe(d), c.expected) << c.name;
    }
}

TEST(PresetAdapterToDict, SubStateArrayWithAGapThrows)
{
    TARQ::PatcherState state;
    state.getSubStateAt("arr", 0).add("x", 1.0);
    // Index 1 is never filled. toDict has to throw here, not close the gap, which would move the
    // element at index 2 to index 1.
    state.getSubStateAt("arr", 2).add("x", 3.0);
    // Declared outside EXPECT_THROW, so it is freed normally after the exception has been caught.
    Dict d;
    EXPECT_THROW(ZavoPresetAdapter::toDict(state, d), std::out_of_range);
}

// Reading: a dictionary of one entry of each kind, against the state it
// gives, read back through toDict (every number comes back a double).
TEST(PresetAdapterFromDict, EveryEntryKind)
{
    struct Case {
        const char* name;
        void (*fill)(zavo::dictionary*);
        const char* expected;
    };
    // The expected text shows what toDict makes of the state, not the input entry: a symbol
    // therefore ends up as "str:".
    const Case cases[] = {
        {"long", [](zavo::dictionary* d) { zavo::dictionary_appendlong(d, S("n"), 7); }, "n=f:7.000000;"},
        {"float", [](zavo::dictionary* d) { zavo::dictionary_appendfloat(d, S("n"), 2.5); }, "n=f:2.500000;"},
        {"symbol", [](zavo::dictionary* d) { zavo::dictionary_appendsym(d, S("t"), S("abc")); }, "t=str:abc;"},
        {"string", [](zavo::dictionary* d) { zavo::dictionary_appendstring(d, S("t"), "x y"); }, "t=str:x y;"},
        {"float array",
         [](zavo::dictionary* d) {
             zavo::atom av[3];
             zavo::atom_setfloat(&av[0], 1);
             // A long between floats is read as a number like the others; the next row shows that
             // longs alone are not.
             zavo::atom_setlong(&av[1], 2);
             zavo::atom_setfloat(&av[2], 3.5);
             zavo::dictionary_appendatoms(d, S("l"), 3, av);
         },
         "l=[1.000000 2.000000 3.500000];"},
        {"integer array is not read",
         [](zavo::dictionary* d) {
             // An empty result does not tell a skipped entry from one read as an empty list,
             // because toDict writes nothing for either.
             zavo::atom av[2];
             zavo::atom_setlong(&av[0], 1);
             zavo::atom_setlong(&av[1], 2);
             zavo::dictionary_appendatoms(d, S("l"), 2, av);
         },
         ""},
        {"symbol array is not read",
         [](zavo::dictionary* d) {
             zavo::atom av[1];
             zavo::atom_setsym(&av[0], S("q"));
             zavo::dictionary_appendatoms(d, S("l"), 1, av);
         },
         ""},
        {"nested dictionary",
         [](zavo::dictionary* d) {
             zavo::dictionary* sub = zavo::dictionary_new();
             zavo::dictionary_appendfloat(sub, S("d"), 2);
             // The test itself frees only the outer dictionary; from here on sub is reached
             // through d.
             zavo::dictionary_appenddictionary(d, S("c"), sub);
         },
         "c={d=f:2.000000;};"},
        {"dictionary array",
         [](zavo::dictionary* d) {
             zavo::atom av[2];
             for (int k = 0; k < 2; ++k) {
                 zavo::dictionary* sub = zavo::dictionary_new();
                 // The values 1 and 2 differ so that swapped elements would show.
                 zavo::dictionary_appendfloat(sub, S("x"), k + 1);
                 zavo::atom_setobj(&av[k], sub);
             }
             zavo::dictionary_appendatoms(d, S("arr"), 2, av);
         },
         "arr=[{x=f:1.000000;} {x=f:2.000000;}];"},
        {"object that is no dictionary keeps its index",
         [](zavo::dictionary* d) {
             zavo::atom av[2];
             // The null object must still take index 0 as an empty state, printed "{}". Dropping
             // it would move x=5 to index 0, and leaving the index unfilled would make toDict
             // throw.
             zavo::atom_setobj(&av[0], nullptr);
             zavo::dictionary* sub = zavo::dictionary_new();
             zavo::dictionary_appendfloat(sub, S("x"), 5);
             zavo::atom_setobj(&av[1], sub);
             zavo::dictionary_appendatoms(d, S("arr"), 2, av);
         },
         "arr=[{} {x=f:5.000000;}];"},
    };
    for (const Case& c : cases) {
        Dict in;
        c.fill(in);
        TARQ::PatcherState state;
        ZavoPresetAdapter::fromDict(in, state);
        // A second dictionary, so that entries fromDict did not read cannot show up from the
        // input.
        Dict out;
        ZavoPresetAdapter::toDict(state, out);
        EXPECT_EQ(describe(out), c.expected) << c.name;
    }
}

TEST(PresetAdapterRoundTrip, NumbersComeBackAsDoubles)
{
    TARQ::PatcherState state;
    state.add("a", 1.5);
    state.add("b", "text");
    // Added as an unsigned int but read back below with getDouble, because the dictionary holds it
    // as a float.
    state.getSubState("c").add("d", 2u);
    Dict d;
    ZavoPresetAdapter::toDict(state, d);
    TARQ::PatcherState back;
    ZavoPresetAdapter::fromDict(d, back);
    EXPECT_DOUBLE_EQ(back.getDouble("a"), 1.5);
    EXPECT_STREQ(back.getString("b"), "text");
    EXPECT_DOUBLE_EQ(back.getSubState("c").getDouble("d"), 2.0);
}

// A dictionary `depth` levels deep (the outer one is level 1), each level
// under "sub" or, through arrays, as the one element of an array "arr"; the
// innermost holds the float 1 under "leaf".
zavo::dictionary* nested(int depth, bool throughArrays)
{
    // Built from the innermost level outwards in a loop, so a depth of 5000 needs no recursion
    // here. The caller frees the outermost dictionary that is returned.
    zavo::dictionary* inner = zavo::dictionary_new();
    zavo::dictionary_appendfloat(inner, S("leaf"), 1);
    // Adds depth - 1 wrappers: for depth 3 the loop runs for levels 2 and 1, which with the leaf
    // dictionary makes three. Depth 1 returns the leaf dictionary itself.
    for (int level = depth - 1; level >= 1; --level) {
        zavo::dictionary* outer = zavo::dictionary_new();
        if (throughArrays) {
            zavo::atom a;
            zavo::atom_setobj(&a, inner);
            zavo::dictionary_appendatoms(outer, S("arr"), 1, &a);
        } else {
            zavo::dictionary_appenddictionary(outer, S("sub"), inner);
        }
        inner = outer;
    }
    return inner;
}

TEST(PresetAdapterFromDict, NestingIsLimited)
{
    struct Case { int depth; bool throughArrays; bool accepted; };
    // Both ways of nesting are tried at exactly the limit, which is accepted, and one level
    // beyond, which is not; 5000 is a plain dictionary chain far past it.
    const Case cases[] = {{ZavoPresetAdapter::kMaxPresetDepth, false, true},
                          {ZavoPresetAdapter::kMaxPresetDepth + 1, false, false},
                          {ZavoPresetAdapter::kMaxPresetDepth, true, true},
                          {ZavoPresetAdapter::kMaxPresetDepth + 1, true, false},
                          {5000, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + (c.throughArrays ? " through arrays" : ""));
        zavo::dictionary* d = nested(c.depth, c.throughArrays);
        TARQ::PatcherState state;
        if (!c.accepted) {
            EXPECT_THROW(ZavoPresetAdapter::fromDict(d, state), std::length_error);
        } else {
            ZavoPresetAdapter::fromDict(d, state);
            const TARQ::PatcherState* level = &state;
            // The root state is level 1, so depth - 1 steps lead to the state holding "leaf".
            for (int i = 1; i < c.depth; ++i)
                level = c.throughArrays ? &level->getSubStateAt("arr", 0) : &level->getSubState("sub");
            EXPECT_DOUBLE_EQ(const_cast<TARQ::PatcherState*>(level)->getDouble("leaf"), 1.0);
        }
        // Reached even when a check above fails, because EXPECT macros carry on; an ASSERT would
        // return before this and leave d allocated.
        zavo::object_free(d);
    }
}

TEST(PresetAdapterRoundTrip, NullDictionaryIsIgnored)
{
    TARQ::PatcherState state;
    state.add("a", 1.0);
    ZavoPresetAdapter::toDict(state, nullptr);
    ZavoPresetAdapter::fromDict(nullptr, state);
    // Still the one value added above: reading from null neither clears the state nor adds to it.
    EXPECT_EQ(state.size(), 1u);
}

}  // namespace
