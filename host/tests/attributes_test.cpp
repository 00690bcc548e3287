// Attributes: values kept in the instance or through accessors, the
// attribute-attributes a class records, and attribute arguments.
#include "host_test_support.h"

#include <cmath>

namespace {

using hosttest::F;
using hosttest::L;
using hosttest::S;

// `ob` comes first because the host's object pointer and the Item pointer are cast to each other.
// `nvals` says how many of the four `vals` are in use, and `custom` is reached through the
// accessors below, not by offset.
struct Item {
    object ob;
    atom_long count;
    double gain;
    symbol* name;
    long nvals;
    double vals[4];
    double custom;
    long getter_calls;
};

// Built once and shared by the tests in this program, so attribute-attributes that one test
// records on the class are still there for the next.
hclass* g_item = nullptr;

// Writes into the caller's array when it has room for one atom; otherwise it provides a new one,
// which the caller frees. The value is scaled by 10 on the way out, undoing the division in
// custom_set.
errcode custom_get(Item* x, void*, long* ac, atom** av) {
    ++x->getter_calls;
    if (!*av || *ac < 1) {
        if (*av && *ac) sysmem_freeptr(*av);
        *av = static_cast<atom*>(sysmem_newptr(sizeof(atom)));
    }
    *ac = 1;
    atom_setfloat(*av, x->custom * 10.0);
    return ERR_NONE;
}

errcode custom_set(Item* x, void*, long ac, atom* av) {
    // An empty list leaves the value alone, since there is no first atom to read.
    if (ac > 0) x->custom = atom_getfloat(av) / 10.0;
    return ERR_NONE;
}

void* item_new(symbol*, long ac, atom* av) {
    auto* x = static_cast<Item*>(object_alloc(g_item));
    // The default has to be set before the attribute arguments are processed, or it would
    // overwrite a name given with @name.
    x->name = gensym("unset");
    attr_args_process(x, (short)ac, av);
    return x;
}

hclass* item_class() {
    if (g_item) return g_item;
    hclass* c = class_new("host.item", hosttest::method(item_new), nullptr, sizeof(Item), nullptr, A_ANY, 0);
    class_addattr(c, attr_offset_new("count", gensym("long"), 0, nullptr, nullptr, offsetof(Item, count)));
    class_addattr(c, attr_offset_new("gain", gensym("float64"), ATTR_SET_OPAQUE_USER, nullptr, nullptr, offsetof(Item, gain)));
    class_addattr(c, attr_offset_new("name", gensym("symbol"), 0, nullptr, nullptr, offsetof(Item, name)));
    // An array attribute needs two offsets: one for the field with the number of values in use and
    // one for the values; 4 is the most it stores.
    class_addattr(c, attr_offset_array_new("vals", gensym("float64"), 4, 0, nullptr, nullptr, offsetof(Item, nvals),
                                           offsetof(Item, vals)));
    // With both accessors given, the value does not come from a field position, so the offset is
    // just 0.
    class_addattr(c, attr_offset_new("custom", gensym("float64"), 0, hosttest::method(custom_get), hosttest::method(custom_set), 0));
    class_register(gensym("box"), c);
    g_item = c;
    return c;
}

class Attributes : public hosttest::HostTest {
protected:
    void SetUp() override {
        // The base set-up comes first, because item_class registers a class with the host.
        HostTest::SetUp();
        item_class();
    }
    // `args` is taken by value because the host call wants non-const atoms. The check is an EXPECT
    // since GoogleTest's ASSERT macros need a function that returns void.
    Item* make(std::vector<atom> args = {}) {
        auto* x = reinterpret_cast<Item*>(zvhost_new_object("host.item", (long)args.size(), args.data()));
        EXPECT_NE(x, nullptr);
        return x;
    }
};

// Each row sets a value and reads it back in the attribute's own type: 7.9 into a long gives 7, a
// long 2 into a float gives 2.0, and five values into `vals` are cut to four.
TEST_F(Attributes, ValuesInTheInstanceBySetAndGet) {
    Item* x = make();
    struct Case {
        const char* name;
        std::vector<atom> in;
        std::vector<atom> out;
    };
    const Case cases[] = {
        {"count", {F(7.9)}, {L(7)}},
        {"gain", {L(2)}, {F(2.0)}},
        {"name", {S("hello")}, {S("hello")}},
        {"vals", {F(1), F(2), F(3)}, {F(1), F(2), F(3)}},
        {"vals", {F(1), F(2), F(3), F(4), F(5)}, {F(1), F(2), F(3), F(4)}},
        {"custom", {F(5)}, {F(5)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<atom> in = c.in;
        ASSERT_EQ(object_attr_setvalueof(x, gensym(c.name), (long)in.size(), in.data()), ERR_NONE);
        // Starting from 0 and null makes the getter allocate, so each round frees its own array.
        long ac = 0;
        atom* av = nullptr;
        ASSERT_EQ(object_attr_getvalueof(x, gensym(c.name), &ac, &av), ERR_NONE);
        ASSERT_EQ(ac, (long)c.out.size());
        for (long i = 0; i < ac; ++i) {
            // The type is compared separately, because a long 7 and a float 7 read the same
            // through atom_getfloat.
            EXPECT_EQ(av[i].a_type, c.out[(size_t)i].a_type);
            EXPECT_EQ(atom_getfloat(&av[i]), atom_getfloat(&c.out[(size_t)i]));
            EXPECT_EQ(atom_getsym(&av[i]), atom_getsym(&c.out[(size_t)i]));
        }
        sysmem_freeptr(av);
    }
    // The round trip 5 to 5 would also pass without the accessors; the stored 5 / 10 = 0.5 shows
    // that custom_set ran.
    EXPECT_DOUBLE_EQ(x->custom, 0.5) << "the setter saw the value";
    EXPECT_EQ(object_attr_getlong(x, gensym("count")), 7);
    EXPECT_EQ(object_attr_getfloat(x, gensym("gain")), 2.0);
    EXPECT_EQ(object_attr_getsym(x, gensym("name")), gensym("hello"));
    EXPECT_EQ(object_attr_setlong(x, gensym("count"), 3), ERR_NONE);
    EXPECT_EQ(x->count, 3);
    EXPECT_EQ(object_attr_setvalueof(x, gensym("nosuch"), 0, nullptr), ERR_GENERIC);
    long ac = 0;
    atom* av = nullptr;
    EXPECT_EQ(object_attr_getvalueof(x, gensym("nosuch"), &ac, &av), ERR_GENERIC);
}

TEST_F(Attributes, GetterArrayIsReusedWhenItFits) {
    Item* x = make();
    // On input `ac` tells how many atoms the array holds; one is enough for `count`, so the same
    // pointer must come back.
    long ac = 1;
    atom* mine = static_cast<atom*>(sysmem_newptr(sizeof(atom)));
    atom* av = mine;
    ASSERT_EQ(object_attr_getvalueof(x, gensym("count"), &ac, &av), ERR_NONE);
    EXPECT_EQ(av, mine);
    sysmem_freeptr(av);
}

// Plain arguments end at the first word starting with @: here `1 x`, so the offset is 2. Each
// attribute then takes the values up to the next @, which gives `vals` two of them.
TEST_F(Attributes, ArgumentsBeforeAndAfterAttributeArguments) {
    std::vector<atom> args = {L(1), S("x"), S("@count"), L(4), S("@name"), S("n1"), S("@vals"), F(1), F(2),
                              S("@bogus"), L(1)};
    EXPECT_EQ(attr_args_offset((short)args.size(), args.data()), 2);
    Item* x = make(args);
    EXPECT_EQ(x->count, 4);
    EXPECT_EQ(x->name, gensym("n1"));
    EXPECT_EQ(x->nvals, 2);
    // An unknown attribute costs one error line, but the object is still made and the attributes
    // before it are set.
    auto errors = lines(ZVHOST_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "host.item: no attribute bogus");
    std::vector<atom> none = {L(1), L(2)};
    // With no @ word the offset is the whole count.
    EXPECT_EQ(attr_args_offset((short)none.size(), none.data()), 2);
}

TEST_F(Attributes, AttributeAttributesAreRecorded) {
    hclass* c = item_class();
    class_attr_addattr_parse(c, "count", "style", gensym("symbol"), 0, "onoff");
    // Parsing types the words: quoted text stays one symbol, 3 becomes a long and 1.5 a float, and
    // the trailing blank adds no empty value.
    class_attr_addattr_parse(c, "name", "enumvals", gensym("atom"), 0, "\"a b\" c 3 1.5 ");
    class_attr_addattr_format(c, "gain", "label", gensym("symbol"), 0, "s", gensym("Gain"));
    atom order = L(5);
    class_attr_addattr_atoms(c, "gain", "order", gensym("long"), 0, 1, &order);
    struct Case {
        const char* attr;
        const char* attr2;
        std::vector<atom> values;
    };
    const Case cases[] = {
        {"count", "style", {S("onoff")}},
        {"name", "enumvals", {S("a b"), S("c"), L(3), F(1.5)}},
        {"gain", "label", {S("Gain")}},
        {"gain", "order", {L(5)}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.attr) + "." + k.attr2);
        long ac = 0;
        atom* av = nullptr;
        ASSERT_EQ(zvhost_class_attr_attr(c, k.attr, k.attr2, &ac, &av), ERR_NONE);
        ASSERT_EQ(ac, (long)k.values.size());
        for (long i = 0; i < ac; ++i) {
            EXPECT_EQ(av[i].a_type, k.values[(size_t)i].a_type);
            EXPECT_EQ(atom_getsym(&av[i]), atom_getsym(&k.values[(size_t)i]));
            EXPECT_EQ(atom_getfloat(&av[i]), atom_getfloat(&k.values[(size_t)i]));
        }
    }
    long ac = 0;
    atom* av = nullptr;
    EXPECT_EQ(zvhost_class_attr_attr(c, "count", "nosuch", &ac, &av), ERR_GENERIC);
    EXPECT_EQ(zvhost_class_attr_flags(c, "gain"), ATTR_SET_OPAQUE_USER);
    // The -1 tells an unknown attribute from a known one whose flags are 0.
    EXPECT_EQ(zvhost_class_attr_flags(c, "nosuch"), -1);
    EXPECT_EQ(zvhost_class_attr_type(c, "name"), gensym("symbol"));
    void* attr = class_attr_get(c, gensym("gain"));
    ASSERT_NE(attr, nullptr);
    // An attribute is itself an object that answers messages; the returned pointer is the symbol.
    EXPECT_EQ(object_method_imp(attr, gensym("getname"), 0, 0, 0, 0, 0, 0, 0, 0), gensym("gain"));
    EXPECT_EQ(object_method_imp(attr, gensym("gettype"), 0, 0, 0, 0, 0, 0, 0, 0), gensym("float64"));
}

TEST_F(Attributes, ObjectAttributeAttributesAndParameterRecords) {
    Item* x = make();
    // `parameter_initial` is not among the attributes item_class declares, yet the instance
    // records an attribute-attribute under that name.
    object_attr_addattr_parse(x, "parameter_initial", "invisible", gensym("long"), 0, "1");
    long ac = 0;
    atom* av = nullptr;
    ASSERT_EQ(zvhost_object_attr_attr(x, "parameter_initial", "invisible", &ac, &av), ERR_NONE);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(av), 1);
    atom one = L(1);
    // The kind used to store the record has to match the one used to read it back.
    class_parameter_setinfo(item_class(), 38, 1, &one);
    ASSERT_EQ(zvhost_class_parameter_info(item_class(), 38, &ac, &av), ERR_NONE);
    EXPECT_EQ(ac, 1);
    rgba_color col;
    // Colours are looked up by name and work without an object; an unknown name gives an error.
    EXPECT_EQ(object_parameter_color_get(nullptr, gensym("control_fg"), &col), ERR_NONE);
    EXPECT_EQ(col.alpha, 1.0);
    EXPECT_EQ(object_parameter_color_get(nullptr, gensym("not_a_colour"), &col), ERR_GENERIC);
}

struct Param {
    object ob;
    long overrides;
};
hclass* g_param = nullptr;
// The changes go to `obj`, the object the host passes in, while the counter is in the instance
// itself. The test below reads the settings back through the instance.
void param_override(Param* x, void* obj) {
    ++x->overrides;
    object_attr_addattr_parse(obj, "parameter_initial", "invisible", gensym("long"), 0, "1");
    object_attr_setlong(obj, gensym("parameter_initial_editable"), 0);
}
void* param_new(symbol*, long, atom*) { return object_alloc(g_param); }

TEST_F(Attributes, ParameterClassesGetTheHostsParameterAttributes) {
    // The class outlives a single test, so it is built once. The parameter record is set before
    // registration and before the first object is made; a class without one refuses parameter
    // attributes, as the end of this test checks.
    if (!g_param) {
        g_param = class_new("host.param", hosttest::method(param_new), nullptr, sizeof(Param), nullptr, A_ANY, 0);
        class_addmethod(g_param, hosttest::method(param_override), "parameter_attr_override", A_NATIVE, 0);
        atom one = L(1);
        class_parameter_setinfo(g_param, 38, 1, &one);
        class_register(gensym("box"), g_param);
    }
    auto* x = reinterpret_cast<Param*>(zvhost_new_object("host.param", 0, nullptr));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->overrides, 1) << "the host let the class adjust its parameter attributes";
    long ac = 0;
    atom* av = nullptr;
    ASSERT_EQ(zvhost_object_attr_attr(x, "parameter_initial", "invisible", &ac, &av), ERR_NONE);
    EXPECT_EQ(atom_getlong(av), 1);
    // Both this 0 and the `invisible` value above come from param_override, so they show that its
    // changes remain after construction.
    EXPECT_EQ(object_attr_getlong(x, gensym("parameter_initial_editable")), 0);
    EXPECT_EQ(object_attr_setlong(x, gensym("parameter_enable"), 1), ERR_NONE);
    EXPECT_EQ(object_attr_getlong(x, gensym("parameter_enable")), 1);
    // Cleared so that the getter does not take the array of the earlier query for one it may
    // reuse.
    ac = 0;
    av = nullptr;
    EXPECT_EQ(object_attr_getvalueof(x, gensym("parameter_never_set"), &ac, &av), ERR_GENERIC);
    // Static, so that repeating the test in one process does not create the class again.
    static hclass* bare = class_new("host.noparam", nullptr, nullptr, sizeof(object), nullptr, A_NONE, 0);
    // Allocated directly, with no constructor involved, and therefore freed by hand at the end.
    void* plain = object_alloc(bare);
    EXPECT_EQ(object_attr_setlong(plain, gensym("parameter_enable"), 1), ERR_GENERIC)
        << "a class without parameter information has none";
    object_free(plain);
}

// An object attached to another learns about its attribute changes.
struct Watcher {
    object ob;
    long modified;
};
hclass* g_watcher = nullptr;
errcode watcher_notify(Watcher* w, symbol*, symbol* msg, void*, void* data) {
    // Messages are told apart by symbol pointer; other notifications and those without data are
    // not counted.
    if (msg == gensym("attr_modified") && data) ++w->modified;
    return 0;
}

TEST_F(Attributes, SetsAndTouchesNotifyAttachedObjects) {
    if (!g_watcher) {
        g_watcher = class_new("host.watcher", nullptr, nullptr, sizeof(Watcher), nullptr, A_NONE, 0);
        class_addmethod(g_watcher, hosttest::method(watcher_notify), "notify", A_NATIVE, 0);
    }
    Item* x = make();
    auto* w = static_cast<Watcher*>(object_alloc(g_watcher));
    // The watcher is the first argument and the watched object the second; swapped, the item would
    // be the one to hear of changes.
    object_attach_byptr_register(w, x, gensym("box"));
    object_attr_setlong(x, gensym("count"), 1);
    object_attr_touch(x, gensym("count"));
    EXPECT_EQ(object_attr_touch(x, gensym("nosuch")), ERR_GENERIC);
    // One from the set and one from the touch; the touch of an unknown attribute fails and
    // notifies nobody.
    EXPECT_EQ(w->modified, 2);
    object_free(w);
}

}  // namespace
