// Dictionaries: entries in insertion order, kinds of entries, ownership of
// sub-dictionaries, and registered dictionaries with their references.
#include "host_test_support.h"

#include <algorithm>
#include <chrono>

namespace {

using hosttest::F;
using hosttest::L;
using hosttest::S;

// Checks the dictionary calls from the outside: the tests build dictionaries through the host's C
// interface, read them back and compare results and error codes. Keys and names go through gensym,
// which gives one symbol for equal text, so they are compared as pointers. Much of what is tested
// is ownership, so which objects a test frees itself, and which it leaves to a parent, a
// registration or the host, is part of the check. The last test measures time instead, comparing
// two sizes on the same machine rather than against a fixed limit.
class Dictionaries : public hosttest::HostTest {};

TEST_F(Dictionaries, EntriesKeepOrderAndKind) {
    dictionary* d = dictionary_new();
    ASSERT_TRUE(object_classname_compare(d, gensym("dictionary")));
    dictionary_appendfloat(d, gensym("a"), 1.5);
    dictionary_appendstring(d, gensym("b"), "text");
    dictionary_appendlong(d, gensym("c"), 7);
    atom arr[3] = {F(1), F(2), F(3)};
    dictionary_appendatoms(d, gensym("list"), 3, arr);
    // One atom stored through this call still counts as an array, unlike a value stored with
    // appendfloat or appendsym; the table of kinds below relies on that difference.
    dictionary_appendatoms(d, gensym("one"), 1, arr);
    dictionary_appendsym(d, gensym("s"), gensym("sym"));
    dictionary_appendfloat(d, gensym("a"), 2.5);  // replaces, keeps its place
    long n = 0;
    symbol** keys = nullptr;
    ASSERT_EQ(dictionary_getkeys(d, &n, &keys), ERR_NONE);
    // Stops the test on a wrong count, since the loop below indexes the six names of the expected
    // order by n.
    ASSERT_EQ(n, 6);
    const char* order[] = {"a", "b", "c", "list", "one", "s"};
    for (long i = 0; i < n; ++i) EXPECT_EQ(keys[i], gensym(order[i]));
    // The key list belongs to the caller and goes back through its own call; the dictionary is
    // still used afterwards.
    dictionary_freekeys(d, n, keys);

    struct Kind {
        const char* key;
        bool dict, array, string;
    };
    // Plain numbers and symbols answer no to all three questions, and so does a missing key, so
    // three noes don't prove that an entry exists.
    const Kind kinds[] = {{"a", false, false, false}, {"b", false, false, true},  {"list", false, true, false},
                          {"one", false, true, false}, {"s", false, false, false}, {"missing", false, false, false}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.key);
        EXPECT_EQ(dictionary_entryisdictionary(d, gensym(k.key)), k.dict);
        EXPECT_EQ(dictionary_entryisatomarray(d, gensym(k.key)), k.array);
        EXPECT_EQ(dictionary_entryisstring(d, gensym(k.key)), k.string);
    }
    atom a;
    ASSERT_EQ(dictionary_getatom(d, gensym("a"), &a), ERR_NONE);
    EXPECT_EQ(atom_getfloat(&a), 2.5);
    ASSERT_EQ(dictionary_getatom(d, gensym("b"), &a), ERR_NONE);
    EXPECT_EQ(atom_getsym(&a), gensym("text")) << "a string reads as a symbol atom";
    EXPECT_EQ(dictionary_getatom(d, gensym("list"), &a), ERR_GENERIC) << "an array is no single value";
    EXPECT_EQ(dictionary_getatom(d, gensym("missing"), &a), ERR_GENERIC);
    long ac = 0;
    atom* av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, gensym("list"), &ac, &av), ERR_NONE);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(atom_getfloat(&av[2]), 3.0);
    atom_long l = 0;
    double f = 0;
    symbol* s = nullptr;
    const char* str = nullptr;
    EXPECT_EQ(dictionary_getlong(d, gensym("c"), &l), ERR_NONE);
    EXPECT_EQ(l, 7);
    // A stored long can be read as a float, 7 giving 7.0, whereas the string under "b" is refused
    // as a long further down.
    EXPECT_EQ(dictionary_getfloat(d, gensym("c"), &f), ERR_NONE);
    EXPECT_EQ(f, 7.0);
    EXPECT_EQ(dictionary_getsym(d, gensym("s"), &s), ERR_NONE);
    EXPECT_EQ(s, gensym("sym"));
    EXPECT_EQ(dictionary_getstring(d, gensym("b"), &str), ERR_NONE);
    EXPECT_STREQ(str, "text");
    EXPECT_EQ(dictionary_getlong(d, gensym("b"), &l), ERR_GENERIC);
    EXPECT_EQ(dictionary_deleteentry(d, gensym("c")), ERR_NONE);
    // The second delete finds nothing and reports an error, leaving the count at 6 - 1 = 5.
    EXPECT_EQ(dictionary_deleteentry(d, gensym("c")), ERR_GENERIC);
    EXPECT_EQ(dictionary_getentrycount(d), 5);
    EXPECT_EQ(dictionary_clear(d), ERR_NONE);
    EXPECT_EQ(dictionary_getentrycount(d), 0);
    object_free(d);
}

TEST_F(Dictionaries, SubDictionariesAreOwnedByTheirParent) {
    dictionary* d = dictionary_new();
    dictionary* sub = dictionary_new();
    dictionary_appendlong(sub, gensym("x"), 1);
    ASSERT_EQ(dictionary_appenddictionary(d, gensym("sub"), sub), ERR_NONE);
    // A dictionary can't become its own entry: a parent frees its sub-dictionaries, so it would
    // end up owning itself.
    EXPECT_EQ(dictionary_appenddictionary(d, gensym("self"), d), ERR_INVALID_PTR);
    // Dictionaries inside an atom array pass to the parent as well, so the test keeps no other
    // pointers to these two and doesn't free them.
    atom held[2];
    atom_setobj(&held[0], dictionary_new());
    atom_setobj(&held[1], dictionary_new());
    dictionary_appendatoms(d, gensym("arr"), 2, held);
    EXPECT_TRUE(dictionary_entryisdictionary(d, gensym("sub")));
    void* got = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("sub"), &got), ERR_NONE);
    EXPECT_EQ(got, sub);
    EXPECT_TRUE(atomisdictionary(&held[0]));
    atom not_dict = L(1);
    EXPECT_FALSE(atomisdictionary(&not_dict));
    // Replacing the entry frees the old sub-dictionary; freeing the parent
    // frees the rest (the leak checker of sanitizer builds watches this).
    dictionary_appenddictionary(d, gensym("sub"), dictionary_new());
    object_free(d);
}

TEST_F(Dictionaries, RegisteredDictionariesAreCountedReferences) {
    dictionary* d = dictionary_new();
    symbol* name = gensym("host.shared");
    ASSERT_EQ(dictobj_register(d, &name), d);
    EXPECT_EQ(name->thing, d);
    EXPECT_EQ(dictobj_namefromptr(d), name);
    dictionary* other = dictionary_new();
    symbol* same = gensym("host.shared");
    EXPECT_EQ(dictobj_register(other, &same), nullptr) << "the name is taken";
    // The refused registration took nothing over, so this dictionary is still the test's to free.
    object_free(other);
    // A null symbol asks the host to choose a name, which it writes back here.
    symbol* fresh = nullptr;
    dictionary* anon = dictionary_new();
    ASSERT_EQ(dictobj_register(anon, &fresh), anon);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, name);

    dictionary* r = dictobj_findregistered_retain(name);
    EXPECT_EQ(r, d);
    EXPECT_EQ(dictobj_findregistered_retain(gensym("host.nosuch")), nullptr);
    dictobj_release(r);  // back to the registration's own reference
    // This lookup adds a reference to the registration's own, making two, which is why two
    // releases follow.
    EXPECT_EQ(dictobj_findregistered_retain(name), d);
    dictobj_release(d);
    dictobj_release(d);  // last reference: gone
    EXPECT_EQ(dictobj_findregistered_retain(name), nullptr);
    // Checked through the symbol, because d is no longer valid after the last release.
    EXPECT_EQ(name->thing, nullptr);
    // Unregistering removes the name but leaves the dictionary alive, to be freed at the end.
    EXPECT_EQ(dictobj_unregister(anon), ERR_NONE);
    EXPECT_EQ(dictobj_findregistered_retain(fresh), nullptr);
    object_free(anon);
}

TEST_F(Dictionaries, ThePresetBufferKeepsLinesAndTheDictionariesInThem) {
    void* bb = gensym("_preset")->thing;
    ASSERT_NE(bb, nullptr);
    dictionary* d = dictionary_new();
    dictionary_appendlong(d, gensym("x"), 1);
    atom line[3];
    atom_setobj(&line[0], d);
    line[1] = hosttest::S("value");
    line[2] = hosttest::L(3);
    ASSERT_EQ(binbuf_insert(bb, nullptr, 3, line), ERR_NONE);
    // A selector becomes the first atom of its line, so one argument gives the two atoms checked
    // below; with a null selector the line holds only its arguments.
    ASSERT_EQ(binbuf_insert(bb, gensym("first"), 1, &line[2]), ERR_NONE);
    EXPECT_EQ(binbuf_insert(gensym("zavo")->thing, nullptr, 1, line), ERR_INVALID_PTR) << "not a binbuf";
    ASSERT_EQ(zvhost_binbuf_count(bb), 2);
    long ac = 0;
    atom* av = nullptr;
    ASSERT_EQ(zvhost_binbuf_line(bb, 1, &ac, &av), ERR_NONE);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(atom_getsym(&av[0]), gensym("first"));
    // Lines count from 0, so with two lines index 2 is just past the end.
    EXPECT_EQ(zvhost_binbuf_line(bb, 2, &ac, &av), ERR_GENERIC);
    // Stopping the host frees the buffer and the dictionary in its first
    // line; the leak checker of sanitizer builds would report it otherwise.
}

// Keyed access costs the same however many keys a dictionary holds: filling
// one, replacing every other key, deleting every fourth and reading each
// back grows with the number of keys, not with its square (a list searched
// key by key made 80,000 keys cost over 30 times what 10,000 did; linear is 8).
// The keys stay in insertion order throughout.
TEST_F(Dictionaries, KeyedAccessGrowsWithTheKeysNotTheirSquare) {
    const long sizes[] = {10000, 80000};
    std::vector<symbol*> names((size_t)sizes[1]);
    // The symbols are made before any timing, so creating them doesn't count towards the measured
    // cost.
    for (size_t i = 0; i < names.size(); ++i) names[i] = gensym(("host.k" + std::to_string(i)).c_str());
    auto seconds = [&](long n) {
        dictionary* d = dictionary_new();
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < n; ++i) dictionary_appendlong(d, names[(size_t)i], i);
        for (long i = 0; i < n; i += 2) dictionary_appendlong(d, names[(size_t)i], -i);
        for (long i = 0; i < n; i += 4) dictionary_deleteentry(d, names[(size_t)i]);
        long found = 0;
        for (long i = 0; i < n; ++i) {
            atom_long v = 0;
            // Even keys must show the replaced value and odd ones the first: key 6 reads -6, key 7
            // reads 7.
            if (dictionary_getlong(d, names[(size_t)i], &v) == ERR_NONE && v == (i % 2 ? i : -i)) ++found;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // With 8 keys, 0 and 4 are deleted and 6 remain, 8 - 8 / 4. EXPECT is used because gtest's
        // ASSERT returns without a value, which a lambda returning seconds can't do.
        EXPECT_EQ(found, n - n / 4);
        long count = 0;
        symbol** keys = nullptr;
        EXPECT_EQ(dictionary_getkeys(d, &count, &keys), ERR_NONE);
        EXPECT_EQ(count, n - n / 4);
        long next = 1;  // the keys not deleted, in the order they came
        for (long k = 0; k < count; ++k, ++next) {
            // One step is enough, as two multiples of 4 are never neighbours: after 1, 2, 3 comes
            // 5.
            if (next % 4 == 0) ++next;
            if (keys[k] != names[(size_t)next]) {
                ADD_FAILURE() << "key " << k << " is " << keys[k]->name;
                // One misplaced key would shift those after it, so only the first is reported.
                break;
            }
        }
        dictionary_freekeys(d, count, keys);
        object_free(d);
        return took.count();
    };
    // The best of three runs of each size, so that a busy machine adds less.
    double best[2] = {1e9, 1e9};
    for (int run = 0; run < 3; ++run)
        for (int s = 0; s < 2; ++s) best[s] = std::min(best[s], seconds(sizes[s]));
    // Eight times the keys should take about 8 times as long, and quadratic cost about 64 times;
    // 20 leaves room for noise and still tells them apart.
    EXPECT_LT(best[1], 20 * best[0]) << best[0] << " s for " << sizes[0] << " keys, " << best[1] << " s for "
                                     << sizes[1];
}

}  // namespace
