// The framework's utilities: list and colour attributes, the repetition
// check, sample-buffer locks, argument, inlet and outlet helpers, calling a
// message by name, atom comparisons and outlet thread checks.
#include "zell_test_support.h"

#include <cmath>
#include <limits>
#include <thread>

namespace {

using namespace zell_test;
using zell::atom;
using zell::atoms;
using zell::attribute;
using zell::threadsafe;

using dlist = std::vector<double>;
using ilist = std::vector<int32_t>;

// Holds one attribute for each value kind and option that the tests below look at: number lists, a
// colour, a number with a setter, a symbol, and hidden and read-only lists.
class lists : public zell::object<lists> {
public:
    explicit lists(const atoms& = {}) {}
    attribute<dlist> levels{this, "levels", dlist{0.5, 0.25}, atoms{atom(0.0), atom(1.0)}};
    // The upper limit is given as 12.7 although the elements are integers. The range string then
    // reads "-4 12", so the fraction is dropped.
    attribute<ilist> steps{this, "steps", ilist{1, 2, 3}, atoms{atom(-4), atom(12.7)}};
    attribute<dlist, threadsafe::undefined, zell::limit::none, zell::allow_repetitions::no> once{
        this, "once", dlist{1.0}};
    attribute<zell::ui::color> tint{this, "tint", zell::ui::color{1.0, 0.5, 0.25, 1.0}};
    // The setter counts how often it runs and returns the atoms unchanged, so the requested value
    // is the one stored. The counter lets a test tell a refused set from an applied one.
    attribute<double, threadsafe::yes, zell::limit::none, zell::allow_repetitions::no> level{
        this, "level", 1000.0,
        zell::setter([this](const atoms& as, int) -> atoms {
            ++level_sets;
            return as;
        })};
    attribute<zell::symbol, threadsafe::yes, zell::limit::none, zell::allow_repetitions::no> word{
        this, "word", zell::symbol("a")};
    attribute<ilist, threadsafe::no> hidden_steps{this, "hidden_steps", ilist{}, zell::visibility::hide};
    attribute<dlist, threadsafe::no> fixed{this, "fixed", dlist{}, zell::readonly{}};
    int level_sets = 0;
};

using utilities = host_test;

TEST_F(utilities, ListAndColourValues) {
    lists l;
    EXPECT_EQ(l.levels.get(), (dlist{0.5, 0.25}));
    EXPECT_EQ(l.steps.get(), (ilist{1, 2, 3}));
    // A set replaces the whole list and may change its length, here from two to three elements. A
    // symbol has no number value and becomes 0.0.
    l.levels.set(atoms{atom(1), atom(2.5), atom("x")});
    EXPECT_EQ(l.levels.get(), (dlist{1.0, 2.5, 0.0}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Conversion to int32 drops the fraction (2.9 becomes 2), holds values beyond the range at the
    // nearest limit and turns NaN into 0. A plain cast of the last three would be undefined in
    // C++.
    l.steps.set(atoms{atom(2.9), atom(-1e12), atom(nan), atom(1e12)});
    EXPECT_EQ(l.steps.get(), (ilist{2, std::numeric_limits<int32_t>::min(), 0,
                                    std::numeric_limits<int32_t>::max()}));
    // Setting no atoms is a valid set that empties the list. It does not keep the old elements.
    l.steps.set(atoms{});
    EXPECT_TRUE(l.steps.get().empty());
    const atoms tint = l.tint;
    EXPECT_EQ(texts(tint), (std::vector<std::string>{"1.000000", "0.500000", "0.250000", "1.000000"}));
    // Components left out become 0 and do not keep their former value: alpha was 1.0 before this
    // set and is 0.0 after it.
    l.tint.set(atoms{atom(0.1)});
    EXPECT_EQ(l.tint.get().red, 0.1);
    EXPECT_EQ(l.tint.get().alpha, 0.0);
}

TEST_F(utilities, ListRangesKeepLowAndHigh) {
    lists l;
    EXPECT_EQ(l.levels.range_string(), "0 1");
    EXPECT_EQ(l.steps.range_string(), "-4 12");
    EXPECT_EQ(l.once.range_string(), "");
}

// compare_to_current_value only asks and stores nothing, so the rows of a table are all measured
// against the same current value. It also works on attributes such as levels and steps, which were
// not declared with allow_repetitions::no.
TEST_F(utilities, RepetitionCheckTable) {
    lists l;
    struct double_case {
        double in;
        bool repeats;
    };
    // Around 1000 the tolerance is about 0.0119.
    const double_case doubles[] = {{1000.0, true}, {1000.01, true}, {999.99, true},
                                   {1000.02, false}, {999.98, false}, {-1000.0, false}};
    // 1000.01 is 0.01 away from the current value, inside the tolerance of 0.0119, and counts as a
    // repetition; 1000.02 is 0.02 away and does not. -1000 has the same size but is 2000 away.
    for (const auto& c : doubles)
        EXPECT_EQ(l.level.compare_to_current_value(atoms{atom(c.in)}), c.repeats) << c.in;
    // No atoms at all is not a repetition of a number.
    EXPECT_FALSE(l.level.compare_to_current_value(atoms{}));

    struct list_case {
        atoms in;
        bool repeats;
    };
    // The lengths must agree before elements matter: neither a shorter list that matches so far
    // nor a longer one with an extra 0.0 repeats. Elements are compared with a tolerance, so
    // 0.500001 passes for 0.5.
    const list_case list_cases[] = {
        {{atom(0.5), atom(0.25)}, true},
        {{atom(0.500001), atom(0.25)}, true},
        {{atom(0.5)}, false},
        {{atom(0.5), atom(0.25), atom(0.0)}, false},
        {{atom(0.5), atom(0.3)}, false},
    };
    for (const auto& c : list_cases)
        EXPECT_EQ(l.levels.compare_to_current_value(c.in), c.repeats);
    EXPECT_TRUE(l.steps.compare_to_current_value(atoms{atom(1), atom(2), atom(3)}));
    EXPECT_FALSE(l.steps.compare_to_current_value(atoms{atom(1), atom(2), atom(4)}));

    const list_case colour_cases[] = {
        {{atom(1.0), atom(0.5), atom(0.25), atom(1.0)}, true},
        {{atom(1.0), atom(0.5), atom(0.25)}, false}, // missing alpha counts as 0
        {{atom(1.0), atom(0.5), atom(0.2), atom(1.0)}, false},
    };
    for (const auto& c : colour_cases)
        EXPECT_EQ(l.tint.compare_to_current_value(c.in), c.repeats);
    // The set stores alpha as 0, so the three-component list that failed to match above now
    // repeats the current colour.
    l.tint.set(atoms{atom(1.0), atom(0.5), atom(0.25)});
    EXPECT_TRUE(l.tint.compare_to_current_value(atoms{atom(1.0), atom(0.5), atom(0.25)}));

    EXPECT_TRUE(l.word.compare_to_current_value(atoms{atom("a")}));
    EXPECT_FALSE(l.word.compare_to_current_value(atoms{atom("b")}));
}

// 1000.005 lies within the tolerance around 1000, so the set is dropped before the setter runs and
// the stored value stays exactly 1000.0. 1001.0 lies outside and goes through.
TEST_F(utilities, RefusedRepetitionsAreNotApplied) {
    lists l;
    // Only the change from this count is tested, so the test does not depend on whether
    // construction ran the setter.
    const int before = l.level_sets;
    l.level.set(atoms{atom(1000.005)});
    EXPECT_EQ(l.level_sets, before);
    EXPECT_EQ(l.level.get(), 1000.0);
    l.level.set(atoms{atom(1001.0)});
    EXPECT_EQ(l.level_sets, before + 1);
    EXPECT_EQ(l.level.get(), 1001.0);
}

// Supplies the ports, arguments and messages for the tests of those helpers. The callbacks write
// to handled, calls and safe, and the tests read these to see what ran.
class arguments_and_ports : public zell::object<arguments_and_ports> {
public:
    explicit arguments_and_ports(const atoms& = {}) {}
    std::vector<std::string> handled;
    zell::argument<> first{this, "first", "int", "", true,
                           [this](const atom& a) { handled.push_back("first " + std::string(a)); }};
    // Has no handler, so its atom is passed over without a trace. It still takes up its place: the
    // third atom goes to third, not the second.
    zell::argument<> second{this, "second", "", "", false, nullptr};
    zell::argument<> third{this, "third", "symbol", "", false,
                           [this](const atom& a) { handled.push_back("third " + std::string(a)); }};
    zell::inlet<> in1{this, "one"};
    zell::inlet<> in2{this, "two"};
    zell::inlet<> in3{this, "three"};
    zell::outlet<> out1{this, "left"};
    zell::outlet<> out2{this, "right"};
    int calls = 0;
    // Appends the inlet number to the atoms it received, so the result shows which inlet the
    // caller passed in.
    zell::message<threadsafe::yes> echo{this, "echo", [this](const atoms& as, int inlet) -> atoms {
                                            ++calls;
                                            atoms r = as;
                                            r.emplace_back(inlet);
                                            return r;
                                        }};
    // Being threadsafe::yes, it runs on the thread that delivers it, and
    // OutletThreadChecksPerThread relies on this to record the scheduler's answers.
    zell::message<threadsafe::yes> checks{this, "checks", [this](const atoms&, int) -> atoms {
                                              record_checks();
                                              return {};
                                          }};
    // The answers from the last record_checks call, in the order main, scheduler, main or
    // scheduler, any.
    std::vector<bool> safe;
    void record_checks() {
        safe = {zell::outlet_call_is_safe<zell::thread_check::main>(),
                zell::outlet_call_is_safe<zell::thread_check::scheduler>(),
                zell::outlet_call_is_safe<zell::thread_check::main_or_scheduler>(),
                zell::outlet_call_is_safe<zell::thread_check::any>()};
    }
};

TEST_F(utilities, ProcessArgumentsUpToTheShorterList) {
    arguments_and_ports o;
    struct args_case {
        atoms in;
        std::vector<std::string> handled;
    };
    // Atoms and declared arguments are paired by position until either runs out. With five atoms
    // and three arguments, 4 and 5 are ignored; with one atom only first is handled.
    const args_case cases[] = {
        {{atom(1), atom(2), atom("c"), atom(4), atom(5)}, {"first 1", "third c"}},
        {{atom(7)}, {"first 7"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        // The same object serves all rows, so what the row before left behind must go first.
        o.handled.clear();
        o.process_arguments(c.in);
        EXPECT_EQ(o.handled, c.handled);
    }
}

TEST_F(utilities, TryCallByName) {
    arguments_and_ports o;
    // An unknown name gives an empty result and no exception, and no other message runs in its
    // place.
    EXPECT_TRUE(o.try_call("nosuch", atoms{atom(1)}).empty());
    EXPECT_EQ(o.calls, 0);
    // A call by name comes from no inlet, so echo appends -1.
    EXPECT_EQ(texts(o.try_call("echo", atoms{atom("x")})), (std::vector<std::string>{"x", "-1"}));
    EXPECT_EQ(o.calls, 1);
}

TEST_F(utilities, CreateInletsAndOutletsOnAHostedObject) {
    zavo::object* x = make_object<arguments_and_ports>("zell_ports_util");
    ASSERT_NE(x, nullptr);
    auto* self = zell::instance_of<arguments_and_ports>(x);
    // The host object starts with one inlet of its own, which serves the first framework inlet.
    // create_inlets therefore adds proxies only for the other two, taking the count from 1 to 3
    // and leaving the first without a proxy.
    EXPECT_EQ(zavo::zvhost_inlet_count(x), 1);
    self->create_inlets();
    EXPECT_EQ(zavo::zvhost_inlet_count(x), 3);
    EXPECT_EQ(self->inlets()[0]->host_proxy(), nullptr);
    EXPECT_NE(self->inlets()[1]->host_proxy(), nullptr);
    EXPECT_NE(self->inlets()[2]->host_proxy(), nullptr);
    // A message on a proxy inlet knows its inlet.
    atom one(1);
    zavo::zvhost_send(x, 2, zavo::gensym("echo"), 1, &one);
    EXPECT_EQ(self->calls, 1);

    // The count is taken beforehand so that only the two outlets added by create_outlets are
    // measured.
    const long outlets = zavo::zvhost_outlet_count(x);
    self->create_outlets();
    EXPECT_EQ(zavo::zvhost_outlet_count(x), outlets + 2);
    // Made from the last to the first, the first framework outlet is leftmost.
    self->out1.send(atom(5));
    self->out2.send(atom(6));
    const auto out = outputs();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].outlet, 0);
    EXPECT_EQ(out[1].outlet, 1);
}

// The object is built directly, without a host object behind it. With a single inlet there is
// nothing to add, so create_inlets leaves its proxy null.
TEST_F(utilities, OneInletMakesNoProxy) {
    class one_inlet : public zell::object<one_inlet> {
    public:
        explicit one_inlet(const atoms& = {}) {}
        zell::inlet<> in{this, "only"};
    } o;
    o.create_inlets();
    EXPECT_EQ(o.inlets()[0]->host_proxy(), nullptr);
}

// Records the four answers on three kinds of thread in turn: the scheduler, the host's main thread
// and a thread the host does not know.
TEST_F(utilities, OutletThreadChecksPerThread) {
    zavo::object* x = make_object<arguments_and_ports>("zell_ports_util");
    ASSERT_NE(x, nullptr);
    auto* self = zell::instance_of<arguments_and_ports>(x);
    const double t = zavo::zvhost_now() + 1;
    // The message is queued one unit ahead and the host then runs past that time, so record_checks
    // has finished on the scheduler before safe is read.
    zavo::zvhost_send_at(t, zavo::ZVHOST_SCHEDULER, x, 0, zavo::gensym("checks"), 0, nullptr);
    zavo::zvhost_run_until(t + 1);
    EXPECT_EQ(self->safe, (std::vector<bool>{false, true, true, true}));
    // The test body itself runs on the main thread, so a direct call gives the main thread's
    // answers.
    self->record_checks();
    EXPECT_EQ(self->safe, (std::vector<bool>{true, false, true, true}));
    // A thread started here has no host role, so only the check for any thread passes. The join
    // must come before the comparison, because it ends the write to safe and makes it visible to
    // this thread.
    std::thread other([&] { self->record_checks(); });
    other.join();
    EXPECT_EQ(self->safe, (std::vector<bool>{false, false, false, true}));
}

TEST_F(utilities, ListAttributeRegistration) {
    zavo::object* x = make_object<lists>("zell_lists");
    ASSERT_NE(x, nullptr);
    // make_object has just registered the class and set this pointer. TearDown clears it, so it is
    // good only within this test.
    zavo::hclass* c = zell::this_class;
    EXPECT_EQ(zavo::zvhost_class_attr_flags(c, "levels"), 0);
    EXPECT_EQ(zavo::zvhost_class_attr_flags(c, "hidden_steps"), 0x200);
    EXPECT_EQ(zavo::zvhost_class_attr_flags(c, "fixed"), 0x202);
    // The registered type is that of one element, not of the list: the int32 list is known to the
    // host as "long" and the colour as "float64".
    EXPECT_STREQ(zavo::zvhost_class_attr_type(c, "steps")->name, "long");
    EXPECT_STREQ(zavo::zvhost_class_attr_type(c, "tint")->name, "float64");
    long ac = 0;
    zavo::atom* av = nullptr;
    ASSERT_EQ(zavo::zvhost_class_attr_attr(c, "hidden_steps", "invisible", &ac, &av), zavo::ERR_NONE);
    EXPECT_EQ(ac, 1);
    // The whole list goes through the host's accessors.
    atom in[3] = {atom(0.1), atom(0.2), atom(0.3)};
    ASSERT_EQ(zavo::object_attr_setvalueof(x, zavo::gensym("levels"), 3, in), zavo::ERR_NONE);
    // Both still hold the answer about "invisible". Clearing them ensures that the checks below
    // see only what the next call writes.
    ac = 0;
    av = nullptr;
    ASSERT_EQ(zavo::object_attr_getvalueof(x, zavo::gensym("levels"), &ac, &av), zavo::ERR_NONE);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(zavo::atom_getfloat(&av[2]), 0.3);
    // The array returned by object_attr_getvalueof belongs to the caller and is released with the
    // host's own function.
    zavo::sysmem_freeptr(av);
}

TEST_F(utilities, AtomComparisonTable) {
    zavo::dictionary* d = zavo::dictionary_new();
    zell::time_value tv;
    tv.milliseconds = 250.0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const atom sym("go");
    const atom num(3);
    const atom flt(2.5);
    const atom obj(static_cast<void*>(d));
    EXPECT_TRUE(sym == zell::symbol("go"));
    EXPECT_TRUE(sym == zavo::gensym("go"));
    EXPECT_TRUE(sym == "go");
    EXPECT_TRUE(sym == std::string("go"));
    EXPECT_FALSE(sym == "stop");
    // Comparison with a bool asks whether the number is nonzero, so 3 equals true although it is
    // not 1.
    EXPECT_TRUE(num == true);
    EXPECT_TRUE(atom(0) == false);
    EXPECT_TRUE(num == 3);
    EXPECT_TRUE(num == 3L);
    EXPECT_TRUE(atom(-1) == -1);
    EXPECT_TRUE(flt == 2.5);
    // NaN equals nothing, itself included, and the atom comparison keeps that rule.
    EXPECT_FALSE(atom(nan) == nan);
    EXPECT_TRUE(obj == static_cast<zavo::object*>(d));
    // A time value is compared through its milliseconds, here 250.
    EXPECT_TRUE(atom(250.0) == tv);
    EXPECT_FALSE(atom(251.0) == tv);
    zavo::atom raw;
    raw.a_type = zavo::A_LONG;
    raw.a_w.w_long = 3;
    EXPECT_TRUE(num == raw);
    // Only the type tag changes and the stored 3 stays, so the mismatch comes from the type: a raw
    // atom must agree in type as well as in value.
    raw.a_type = zavo::A_FLOAT;
    EXPECT_FALSE(num == raw);
    zavo::object_free(d);
}

// Refers to a buffer by name. The buffer does not exist yet when the object is made, and
// BufferLocks depends on that order.
class buffered : public zell::object<buffered> {
public:
    explicit buffered(const atoms& = {}) {}
    zell::buffer_reference ref{this, zell::symbol("zell_buf")};
};

TEST_F(utilities, BufferLocks) {
    zavo::object* x = make_object<buffered>("zell_buffered");
    ASSERT_NE(x, nullptr);
    auto* self = zell::instance_of<buffered>(x);
    {
        // A lock on a name without a buffer can still be built, but reports itself as not valid.
        // Its samples may be used only after valid() has been checked.
        zell::buffer_lock<true> missing(self->ref);
        EXPECT_FALSE(missing.valid());
    }
    const atoms args{atom("zell_buf"), atom(10.0), atom(2)};
    // The buffer is created after the reference and is found by its name, without the reference
    // being set again. The last argument, 2, is the channel count checked below.
    auto* buf = static_cast<zavo::object*>(zavo::object_new_typed(
        zavo::gensym("box"), zavo::gensym("buffer~"), 3, zell::host_atoms(args)));
    ASSERT_NE(buf, nullptr);
    zavo::buffer_info before{};
    // Taken before the writes, so that a changed modification time can be told from the one the
    // buffer was created with.
    zavo::buffer_getinfo(buf, &before);
    {
        // The inner block ends the lock before the next one is taken and before the buffer is
        // inspected again.
        zell::buffer_lock<true> lock(self->ref);
        ASSERT_TRUE(lock.valid());
        EXPECT_EQ(lock.channel_count(), 2);
        EXPECT_GT(lock.frame_count(), 0);
        lock.samples()[0] = 0.5f;
    }
    {
        zell::buffer_lock<false> edit(self->ref);
        ASSERT_TRUE(edit.valid());
        edit.samples()[1] = 0.25f;
    }
    zavo::buffer_info after{};
    zavo::buffer_getinfo(buf, &after);
    // The modification time must have moved once both locks are gone. This tells the host that the
    // contents changed, which writing through the sample pointer alone would not.
    EXPECT_NE(after.b_modtime, before.b_modtime);
    EXPECT_EQ(after.b_samples[0], 0.5f);
    EXPECT_EQ(after.b_samples[1], 0.25f);
    zavo::object_free(buf);
}

} // namespace
