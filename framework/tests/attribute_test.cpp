// Attributes: the kinds and their readers, thread rules, the "value"
// notification, the host accessors and the registration with the host class.
#include "zell_test_support.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace {

using namespace zell_test;
using zell::atom;
using zell::atoms;
using zell::attribute;
using zell::symbol;
using zell::threadsafe;

using attributes = host_test;

// Built directly on the stack in these tests and not through make_object, so its attributes work
// without a host object behind them.
class loose : public zell::object<loose> {
public:
    explicit loose(const atoms& = {}) {}
    // Has to stand before main_only: the setter already runs for the default while that attribute
    // is being built. Declared after it, the initialiser would put the count back to 0.
    int setter_calls = 0;
    attribute<double, threadsafe::undefined> main_only{
        this, "main_only", 1.0, zell::setter([this](const atoms& as, int) -> atoms {
            ++setter_calls;
            return as;
        })};
    attribute<double, threadsafe::yes> anywhere{this, "anywhere", 0.0};
    attribute<bool, threadsafe::yes> flag{this, "flag", false};
    attribute<symbol, threadsafe::yes> word{this, "word", symbol("start")};
    attribute<double, threadsafe::yes> locked{this, "locked", 1.0, zell::readonly{}};
    // The setter drops its input, so even the default 4.0 is lost and the attribute reads 0.0, the
    // value of an empty atom list.
    attribute<double, threadsafe::yes> empty_setter{
        this, "empty_setter", 4.0, zell::setter([](const atoms&, int) -> atoms { return {}; })};
    // Ignores its input: a set of 1.0 still stores 42.0.
    attribute<double, threadsafe::yes> fixed_setter{
        this, "fixed_setter", 4.0, zell::setter([](const atoms&, int) -> atoms { return {atom(42.0)}; })};
};

// One object serves all rows, so each row must fully replace the one before. The "empty" row
// depends on this: word holds "text" from the row above and has to become "", which shows that an
// empty list is stored and not skipped.
TEST_F(attributes, ReadersOfEveryKindWithWrongAndEmptyAtoms) {
    loose l;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct row {
        const char* what;
        atoms in;
        double anywhere;
        bool flag;
        const char* word;
    };
    // The bool column agrees with the integer reading of an atom: 0.5 truncates to 0 and gives
    // false, NaN reads as 0 and gives false, 1e300 is held at the largest long and gives true. A
    // kind that cannot read the atom falls back to its zero value, and atoms after the first are
    // ignored.
    const row rows[] = {
        {"numbers", {atom(5)}, 5.0, true, ""},
        {"float", {atom(0.5)}, 0.5, false, ""},
        {"symbol", {atom("text")}, 0.0, false, "text"},
        {"empty", {}, 0.0, false, ""},
        {"nan", {atom(nan)}, nan, false, ""},
        {"huge", {atom(1e300)}, 1e300, true, ""},
        {"first only", {atom(2), atom(3)}, 2.0, true, ""},
        {"null object", {atom(static_cast<void*>(nullptr))}, 0.0, false, ""},
    };
    for (const auto& r : rows) {
        l.anywhere.set(r.in);
        l.flag.set(r.in);
        l.word.set(r.in);
        // NaN compares unequal to itself, so EXPECT_EQ would fail on a correct result.
        if (std::isnan(r.anywhere))
            EXPECT_TRUE(std::isnan(l.anywhere.get())) << r.what;
        else
            EXPECT_EQ(l.anywhere.get(), r.anywhere) << r.what;
        EXPECT_EQ(l.flag.get(), r.flag) << r.what;
        EXPECT_STREQ(l.word.get().c_str(), r.word) << r.what;
    }
    // A bool reports a long 0 or 1.
    l.flag.set(atoms{atom(5)});
    const atoms reported = l.flag;
    // Fatal on a wrong size, because the next lines index element 0.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].a_type, zavo::A_LONG);
    EXPECT_EQ(reported[0].get_long(), 1);
}

// A plain set and an assignment both leave a readonly attribute at 1.0 and raise no error. The
// object itself can still change it through the last argument of set().
TEST_F(attributes, ReadonlyAndSetterResults) {
    loose l;
    l.locked.set(atoms{atom(9.0)});
    EXPECT_EQ(l.locked.get(), 1.0);
    l.locked = atoms{atom(9.0)};
    EXPECT_EQ(l.locked.get(), 1.0);
    // The third argument, true, lets the write through in spite of readonly.
    l.locked.set(atoms{atom(9.0)}, false, true);
    EXPECT_EQ(l.locked.get(), 9.0);
    // The setter's result is what is stored.
    EXPECT_EQ(l.empty_setter.get(), 0.0);
    l.fixed_setter.set(atoms{atom(1.0)});
    EXPECT_EQ(l.fixed_setter.get(), 42.0);
}

// Follows a set of the undefined kind from a foreign thread: it is held as pending, the old value
// stays readable, and the main thread's idle call carries it out.
TEST_F(attributes, MainThreadKindQueuesOffMainAndLastSetWins) {
    loose l;
    EXPECT_EQ(l.setter_calls, 1); // the default
    std::thread other([&] {
        l.main_only.set(atoms{atom(2.0)});
        l.main_only.set(atoms{atom(3.0)});
        // The threadsafe::yes kind stores on the calling thread, so 7.0 is there before any idle
        // call.
        l.anywhere.set(atoms{atom(7.0)});
    });
    other.join();
    // The thread has been joined, so it is the wait for idle, not a race, that keeps the default
    // 1.0 here.
    EXPECT_EQ(l.main_only.get(), 1.0);
    EXPECT_TRUE(l.main_only.has_pending());
    EXPECT_EQ(l.anywhere.get(), 7.0);
    zavo::zvhost_idle();
    EXPECT_EQ(l.main_only.get(), 3.0);
    // One call for the default and one for both queued sets: 3.0 replaced 2.0 while it was
    // waiting, so the setter never saw 2.0.
    EXPECT_EQ(l.setter_calls, 2);
    EXPECT_FALSE(l.main_only.has_pending());
}

// Answers true to is_assumed_threadsafe(). One attribute leaves the thread rule undefined, the
// other rules it out, to show which of them the answer reaches.
class trusting : public zell::object<trusting> {
public:
    explicit trusting(const atoms& = {}) {}
    bool is_assumed_threadsafe() const override { return true; }
    attribute<double, threadsafe::undefined> undefined_kind{this, "a", 0.0};
    attribute<symbol, threadsafe::no> no_kind{this, "b", symbol("old")};
};

// With an owner assumed threadsafe, the undefined kind stores 5.0 at once on the other thread. The
// explicit threadsafe::no outranks the owner's answer and still waits for the main thread.
TEST_F(attributes, AssumedThreadsafeOwnerOnlyHelpsTheUndefinedKind) {
    trusting t;
    std::thread other([&] {
        t.undefined_kind.set(atoms{atom(5.0)});
        t.no_kind.set(atoms{atom("new")});
    });
    other.join();
    EXPECT_EQ(t.undefined_kind.get(), 5.0);
    EXPECT_EQ(t.no_kind.get(), symbol("old"));
    zavo::zvhost_idle();
    EXPECT_EQ(t.no_kind.get(), symbol("new"));
}

// Two writers queue 300 sets each while the main thread keeps taking them out, so handing over and
// replacing a pending value overlap. A value mixed from two sets, or a lost last set, would show
// in the final read.
TEST_F(attributes, ConcurrentQueuedSetsHandOverWhole) {
    loose l;
    // Atomic because both writers raise it while the main thread polls it.
    std::atomic<int> done{0};
    auto writer = [&](double base) {
        for (int i = 0; i < 300; ++i)
            l.main_only.set(atoms{atom(base + i)});
        ++done;
    };
    std::thread a(writer, 1000.0);
    std::thread b(writer, 5000.0);
    // Idling goes on during the writes on purpose: joining first would leave only one quiet
    // hand-over at the end.
    while (done.load() < 2)
        zavo::zvhost_idle();
    a.join();
    b.join();
    // A set may be queued after the loop's last idle call and before its writer counts itself
    // done, so one more pass is needed once both threads have ended.
    zavo::zvhost_idle();
    const double v = l.main_only.get();
    // The scheduler decides which writer comes last, but each one ends on its own last value: 1000
    // + 299 or 5000 + 299. A different number means that an older set won.
    EXPECT_TRUE(v == 1299.0 || v == 5299.0) << v;
}

// A range string puts quotes around each value and a space after it, the last one included. The
// second half checks the style an attribute starts with, which depends on its name as well as its
// type.
TEST_F(attributes, RangeStringsAndInitialStyles) {
    loose l;
    attribute<symbol, threadsafe::yes> choice{&l, "choice", symbol("a"), atoms{atom("a"), atom("b")}};
    EXPECT_EQ(choice.range_string(), "\"a\" \"b\" ");
    attribute<double, threadsafe::yes> numbers{&l, "numbers", 0.0,
                                               atoms{atom(0.5), atom(1000000.0), atom(2)}};
    // Numbers appear in the short form of a default stream with six significant digits, so
    // 1000000.0 becomes 1e+06 and 2 has no decimals. Atom text would give 1000000.000000 instead.
    EXPECT_EQ(numbers.range_string(), "\"0.5\" \"1e+06\" \"2\" ");
    attribute<bool, threadsafe::yes> onoff{&l, "onoff", false, atoms{atom(0), atom(7)}};
    // Range values pass through the attribute's own type: as a bool, 7 turns into 1.
    EXPECT_EQ(onoff.range_string(), "\"0\" \"1\" ");
    EXPECT_EQ(l.anywhere.range_string(), "");

    // The name "fontname" alone selects the font style; the double further down gets it too.
    attribute<symbol, threadsafe::no> font_symbol{&l, "fontname", symbol("x")};
    EXPECT_EQ(font_symbol.style_value(), zell::style::font);
    // A second owner keeps the next "fontname" out of l's map, where it would displace font_symbol
    // and break the last check.
    loose other;
    attribute<double, threadsafe::yes> font_double{&other, "fontname", 0.0};
    EXPECT_EQ(font_double.style_value(), zell::style::font);
    EXPECT_EQ(onoff.style_value(), zell::style::onoff);
    EXPECT_EQ(numbers.style_value(), zell::style::none);
    // The later attribute of a name replaces the earlier in the map.
    EXPECT_EQ(l.find_attribute("fontname"), &font_symbol);
}

// ------------------------------------------------------------ host-side

class hosted : public zell::object<hosted> {
public:
    explicit hosted(const atoms& = {}) {}
    std::vector<std::string> notes;
    // This counter and stored must precede value, whose setter writes to both while the object is
    // still being built.
    int value_sets = 0;
    double stored = 0.0;

    attribute<double, threadsafe::yes> gain{this, "gain", 0.5, zell::title{"Gain"},
                                            zell::category{"Mix"}, zell::order{3},
                                            zell::description{"How loud."}};
    attribute<bool, threadsafe::yes> enabled{this, "enabled", true};
    attribute<symbol, threadsafe::yes> mode{this, "mode", symbol("a"), atoms{atom("a"), atom("b")}};
    attribute<symbol, threadsafe::no> fontname{this, "fontname", symbol("Arial")};
    // Keeps its number in stored and not in the attribute: the getter builds its atom from that
    // member and the setter fills it. Tests can therefore tell a set that has been queued from one
    // that has been carried out.
    attribute<double, threadsafe::undefined> value{
        this, "value", 0.0, zell::visibility::hide,
        zell::getter([this]() -> atoms { return {atom(stored)}; }),
        zell::setter([this](const atoms& as, int) -> atoms {
            ++value_sets;
            // An empty list has no first atom to read; stored then keeps its old number.
            if (!as.empty())
                stored = as[0].get_float();
            return as;
        })};
    attribute<double, threadsafe::yes> locked{this, "locked", 1.0, zell::readonly{}};
    attribute<double, threadsafe::yes> secret{this, "secret", 2.0, zell::readonly{},
                                              zell::visibility::hide};
    // With visibility::disable the attribute exists in the object, but the host class never learns
    // of it: its flags read -1 and its type is null.
    attribute<double, threadsafe::yes> internal{this, "internal", 0.0, zell::visibility::disable};
    attribute<double, threadsafe::yes> tinted{this, "tinted", 0.0, zell::default_color{"control_bg"}};
    attribute<bool, threadsafe::yes> indexed{this, "indexed", false, zell::style::enumindex,
                                             atoms{atom(0), atom(1)}};

    // The host's own "attr_modified" notifications are not counted.
    zell::message<threadsafe::yes> notify{this, "notify", [this](const atoms& as, int) -> atoms {
                                              // The size is tested first, since as[2] needs at
                                              // least three atoms. In the five atoms of a
                                              // notification the third is the message name, after
                                              // the target and the sender's name.
                                              if (as.size() == 5 && as[2] == zell::k_sym_modified)
                                                  notes.push_back(as[2].get_sym()->name);
                                              return {};
                                          }};
};

// Gives each test a fresh instance made through the host, together with its C++ side and its
// class, so that both ends of an attribute can be compared.
class hosted_test : public host_test {
protected:
    void SetUp() override {
        host_test::SetUp();
        x = make_object<hosted>("zell_attrs");
        // Fatal, as the next line needs a real host object.
        ASSERT_NE(x, nullptr);
        self = zell::instance_of<hosted>(x);
        // Registration is what fills this global, so it is read only after make_object.
        cls = zell::this_class;
    }

    // Returns the texts of one attribute's attribute. "<absent>" marks one that the host does not
    // have, which keeps it apart from one that is present with no values.
    std::vector<std::string> attr_attr(const char* name, const char* what) {
        long ac = 0;
        zavo::atom* av = nullptr;
        if (zavo::zvhost_class_attr_attr(cls, name, what, &ac, &av) != zavo::ERR_NONE)
            return {"<absent>"};
        return texts(zell::to_atoms(ac, av));
    }

    zavo::object* x = nullptr;
    hosted* self = nullptr;
    zavo::hclass* cls = nullptr;
};

TEST_F(hosted_test, RegistrationFlagsAndAttributeAttributes) {
    struct row {
        const char* name;
        long flags;
        const char* type;
    };
    // Hiding alone gives 0x200. Readonly gives 0x202 with or without hiding, so locked and secret
    // look the same here and only their "invisible" entries below tell them apart. A bool is
    // registered with the host as a long.
    const row rows[] = {
        {"gain", 0, "float64"},     {"enabled", 0, "long"},     {"mode", 0, "symbol"},
        {"fontname", 0, "symbol"},  {"value", 0x200, "float64"}, {"locked", 0x202, "float64"},
        {"secret", 0x202, "float64"}, {"internal", -1, nullptr}, {"tinted", 0, "float64"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(zavo::zvhost_class_attr_flags(cls, r.name), r.flags) << r.name;
        zavo::symbol* t = zavo::zvhost_class_attr_type(cls, r.name);
        if (r.type)
            EXPECT_STREQ(t ? t->name : "", r.type) << r.name;
        else
            EXPECT_EQ(t, nullptr) << r.name;
    }
    using v = std::vector<std::string>;
    struct attr_row {
        const char* name;
        const char* what;
        v values;
    };
    // Defaults are the text of atoms: the double 0.5 prints as 0.500000, while the bool goes out
    // as a long and prints as 1. A label without a title falls back to the name, and a range on a
    // symbol turns its style into enum.
    const attr_row attrs[] = {
        {"gain", "label", v{"Gain"}},
        {"gain", "category", v{"Mix"}},
        {"gain", "order", v{"3"}},
        {"gain", "default", v{"0.500000"}},
        {"gain", "style", v{"<absent>"}},
        {"enabled", "label", v{"enabled"}},
        {"enabled", "style", v{"onoff"}},
        {"enabled", "default", v{"1"}},
        {"enabled", "order", v{"0"}},
        {"enabled", "category", v{"<absent>"}},
        {"mode", "style", v{"enum"}},
        {"mode", "enumvals", v{"a", "b"}},
        {"mode", "default", v{"a"}},
        {"fontname", "style", v{"font"}},
        {"value", "invisible", v{"1"}},
        {"secret", "invisible", v{"1"}},
        {"locked", "invisible", v{"<absent>"}},
        {"internal", "label", v{"<absent>"}},
        {"indexed", "style", v{"enumindex"}},
        {"indexed", "enumvals", v{"0", "1"}},
        {"tinted", "default", v{"<absent>"}},
    };
    for (const auto& a : attrs)
        EXPECT_EQ(attr_attr(a.name, a.what), a.values) << a.name << " " << a.what;
    // A default colour: its value as four numbers and a registered default.
    const auto colour = attr_attr("tinted", "defaultname");
    EXPECT_EQ(colour.size(), 4u);
    // "value" brings the preset methods.
    EXPECT_EQ(zavo::zvhost_class_method_type(cls, "getvalueof"), zavo::A_NATIVE);
    EXPECT_EQ(zavo::zvhost_class_method_type(cls, "setvalueof"), zavo::A_NATIVE);
    EXPECT_EQ(zavo::zvhost_class_method_type(cls, "preset"), zavo::A_NONE);
}

// Walks one value through both directions, from C++ to the host and back, and then shows that only
// "value" reports its changes.
TEST_F(hosted_test, SetsThroughTheHostAndNotifications) {
    self->notes.clear();
    // Through the host: the class's accessor stores the value.
    self->gain = atoms{atom(0.75)};
    EXPECT_EQ(self->gain.get(), 0.75);
    EXPECT_EQ(zavo::object_attr_getfloat(x, zavo::gensym("gain")), 0.75);
    EXPECT_EQ(zavo::object_attr_setfloat(x, zavo::gensym("gain"), 0.25), zavo::ERR_NONE);
    EXPECT_EQ(self->gain.get(), 0.25);
    // Three reads and two sets of gain have gone by without a "modified".
    EXPECT_TRUE(self->notes.empty());

    // "value": the outer set and the accessor's inner set both notify.
    const int sets_before = self->value_sets;
    self->value = atoms{atom(3.0)};
    // The setter runs once although two notifications go out.
    EXPECT_EQ(self->value_sets, sets_before + 1);
    EXPECT_EQ(self->stored, 3.0);
    EXPECT_EQ(self->notes, (std::vector<std::string>{"modified", "modified"}));

    // A set from another thread queues and still notifies at once.
    self->notes.clear();
    // Off the main thread the two halves come apart: the notifications are there right after the
    // join, but stored stays at 3.0 until the idle call.
    std::thread other([&] { self->value = atoms{atom(4.0)}; });
    other.join();
    EXPECT_EQ(self->stored, 3.0);
    EXPECT_EQ(self->notes.size(), 2u);
    zavo::zvhost_idle();
    EXPECT_EQ(self->stored, 4.0);
    // Carrying out the queued set adds no further notification, so listeners hear of one change
    // only at the time it was asked for.
    EXPECT_EQ(self->notes.size(), 2u);
}

// The getter takes the caller's array and its size in and may hand back another array. Whichever
// comes back belongs to the caller, who frees it.
TEST_F(hosted_test, GetterArrayIsReusedOrReplaced) {
    void* attr = zavo::class_attr_get(cls, zavo::gensym("gain"));
    ASSERT_NE(attr, nullptr);
    auto* attr_obj = static_cast<zavo::object*>(attr);
    long ac = 1;
    // Comes from the host's allocator, because the getter may replace it and the result goes to
    // sysmem_freeptr.
    auto* av = static_cast<zavo::atom*>(zavo::sysmem_newptr(sizeof(zavo::atom)));
    zavo::atom* const original = av;
    EXPECT_EQ(zell::zell_attr_getter<hosted>(x, attr_obj, &ac, &av), zavo::ERR_NONE);
    // One slot for one value is an exact fit, so the array is filled in place.
    EXPECT_EQ(av, original);
    EXPECT_EQ(ac, 1);
    EXPECT_EQ(zavo::atom_getfloat(av), 0.5);
    zavo::sysmem_freeptr(av);

    // Three slots for one value: the count must come back as 1. The array may have been replaced,
    // so only the returned pointer is read and freed.
    ac = 3;
    av = static_cast<zavo::atom*>(zavo::sysmem_newptr(3 * sizeof(zavo::atom)));
    EXPECT_EQ(zell::zell_attr_getter<hosted>(x, attr_obj, &ac, &av), zavo::ERR_NONE);
    EXPECT_EQ(ac, 1);
    ASSERT_NE(av, nullptr);
    EXPECT_EQ(zavo::atom_getfloat(av), 0.5);
    zavo::sysmem_freeptr(av);

    // With no array given, the getter has to allocate one itself.
    ac = 0;
    av = nullptr;
    EXPECT_EQ(zell::zell_attr_getter<hosted>(x, attr_obj, &ac, &av), zavo::ERR_NONE);
    EXPECT_EQ(ac, 1);
    zavo::sysmem_freeptr(av);
}

// An attribute object with a name the instance does not know reaches both accessors. They report
// no error, produce nothing and change nothing.
TEST_F(hosted_test, UnknownNamesInTheAccessors) {
    auto* stray = static_cast<zavo::object*>(
        zavo::attr_offset_new("nosuch", zell::k_sym_float64, 0, nullptr, nullptr, 0));
    ASSERT_NE(stray, nullptr);
    const std::size_t before = self->attributes().size();
    long ac = 2;
    auto* av = static_cast<zavo::atom*>(zavo::sysmem_newptr(2 * sizeof(zavo::atom)));
    EXPECT_EQ(zell::zell_attr_getter<hosted>(x, stray, &ac, &av), zavo::ERR_NONE);
    // The caller's array is taken away and the pointer set to null, so there is nothing left to
    // free here.
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(av, nullptr);
    atom one(1.0);
    EXPECT_EQ(zell::zell_attr_setter<hosted>(x, stray, 1, &one), zavo::ERR_NONE);
    // A lookup that inserts missing keys would raise this count, so it guards against the
    // accessors adding an empty entry.
    EXPECT_EQ(self->attributes().size(), before);
    EXPECT_EQ(self->find_attribute("nosuch"), nullptr);
    zavo::object_free(stray);
}

// Has no "value" attribute when its class is registered. The test adds one later, once
// notifications can already arrive.
class noted : public zell::object<noted> {
public:
    explicit noted(const atoms& = {}) {}
    std::vector<std::string> notes;
    std::unique_ptr<attribute<double, threadsafe::undefined>> late;
    // The host's own "attr_modified" notifications are not counted.
    zell::message<threadsafe::yes> notify{this, "notify", [this](const atoms& as, int) -> atoms {
                                              if (as.size() == 5 && as[2] == zell::k_sym_modified)
                                                  notes.push_back(as[2].get_sym()->name);
                                              return {};
                                          }};
};

// Storing the default counts as a change: building the attribute sends one "modified", against two
// for an assignment that goes through the host's accessor.
TEST_F(attributes, ConstructingValueNotifiesOnce) {
    zavo::object* x = make_object<noted>("zell_noted");
    ASSERT_NE(x, nullptr);
    noted* n = zell::instance_of<noted>(x);
    n->notes.clear();
    n->late = std::make_unique<attribute<double, threadsafe::undefined>>(n, "value", 2.0);
    EXPECT_EQ(n->notes, std::vector<std::string>{"modified"});
    EXPECT_EQ(n->late->get(), 2.0);
    n->late.reset();
    // The attribute is gone after reset(), so its entry is taken out of the map before anything
    // can follow it.
    n->attributes().erase("value");
}

} // namespace

namespace {

// Calls create() by hand on the registered class. Only the registration is examined, so it does
// not matter that the owner is a loose while the accessors are those of hosted.
TEST_F(hosted_test, MatrixAndTimeAttributesTakeTheirOwnRoutes) {
    loose owner;
    zavo::zmethod g = zell::host_method(&zell::zell_attr_getter<hosted>);
    zavo::zmethod s = zell::host_method(&zell::zell_attr_setter<hosted>);
    attribute<double, threadsafe::yes> plain{&owner, "matrix_plain", 0.0};
    attribute<double, threadsafe::yes> locked{&owner, "matrix_locked", 0.0, zell::readonly{}};
    attribute<std::vector<double>> listed{&owner, "matrix_list", std::vector<double>{}};
    attribute<double, threadsafe::yes> hidden_time{&owner, "hidden_time", 0.0, zell::style::time,
                                                   zell::visibility::hide};
    attribute<double, threadsafe::yes> shown_time{&owner, "shown_time", 0.0, zell::style::time};
    // The last argument, true, selects the matrix route, which shows up as 0x8040000 in the flags.
    // Readonly adds its usual 0x202 on top, giving 0x8040202.
    plain.create(cls, g, s, true);
    locked.create(cls, g, s, true);
    listed.create(cls, g, s, true);
    hidden_time.create(cls, g, s, false);
    shown_time.create(cls, g, s, false);
    const std::pair<const char*, long> flags[] = {
        {"matrix_plain", 0x8040000}, {"matrix_locked", 0x8040202}, {"matrix_list", 0x8040000},
        {"hidden_time", 0x200},      {"shown_time", 0},
    };
    for (const auto& f : flags)
        EXPECT_EQ(zavo::zvhost_class_attr_flags(cls, f.first), f.second) << f.first;
    EXPECT_EQ(attr_attr("hidden_time", "invisible"), std::vector<std::string>{"1"});
}

} // namespace
