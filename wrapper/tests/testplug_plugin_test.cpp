// The wrapper around the test patcher ("tarqtest~"): what the burst patch
// does not exercise — parameters, MIDI, description-driven and default
// iolets, inport messages, the Port Messages Outlet, transport both ways,
// console output, presets and the device-in-DAW context.
#include "host_harness.h"

#include <chrono>
#include <functional>

#include <cmath>
#include <cstring>

using namespace harness;

namespace {

// Initialising a namespace-scope constant is what makes the registration run before main, and so
// before the tests start. GoogleTest takes ownership of the environment, so the pointer must not
// be deleted.
const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new HostEnvironment(TESTPLUG_PLUGIN_PATH, false));

// Outlets of tarqtest~: 0 "left", 1 "Signal Outlet #2", 2 "doubled" (out3),
// 3 "Midi Outlet", 4 "Port Messages Outlet". Inlets: 0, 1 signal, 2 MIDI.
constexpr long kDoubled = 2, kMidi = 3, kPort = 4;

// The buffer starts as "untouched", so an assist call that writes nothing fails the comparison
// with a word that shows it. As the callers use it, io is 1 for inlets and 2 for outlets, and
// index counts from 0. Both travel as integers cast to pointers, because the call takes only
// pointer arguments.
std::string assist(zavo::object* x, long io, long index)
{
    char text[256] = "untouched";
    zavo::object_method_imp(x, S("assist"), nullptr, reinterpret_cast<void*>(io), reinterpret_cast<void*>(index), text,
                            nullptr, nullptr, nullptr, nullptr);
    return text;
}

// The tests that use this transport share it, and SetUp resets neither its tempo, state nor time
// signature. A test must therefore set the value it checks or compare with what the transport
// holds now, as FirstBlockSendsTheWholeTransport does.
zavo::itmobj* globalTransport() { return zavo::itm_getfromarg(nullptr, S("")); }

class TestPlug : public ::testing::Test {
protected:
    // The recorder is cleared before the object is made and not after its first blocks, so what
    // those blocks send is still recorded when the test body starts. A test that counts later
    // output must clear the recorder itself.
    void SetUp() override
    {
        zavo::zvhost_set_device_context(0, 0);
        Recorder::instance().clear();
        x = zavo::zvhost_new_object("tarqtest~", 0, nullptr);
        ASSERT_NE(x, nullptr);
        settle();
    }
    // GoogleTest calls this even when the assertion in SetUp failed, hence the check for a null x.
    // Audio is stopped before the object is freed, since several tests leave it running, and the
    // device context goes back to off for whichever test follows.
    void TearDown() override
    {
        zavo::zvhost_dsp_stop();
        if (x) zavo::object_free(x);
        zavo::zvhost_set_device_context(0, 0);
    }

    double now() const { return zavo::zvhost_now(); }
    // Advances the virtual clock, so work due within the span has run when this returns and no
    // real time needs to pass.
    void settle(double ms = 20) { zavo::zvhost_run_until(now() + ms); }

    // The message at once on the main thread, then a few blocks.
    void message(const char* selector, std::vector<zavo::atom> args = {})
    {
        send(x, 0, selector, std::move(args));
        settle();
    }

    // The first number of a "status" message serves as its code; 5, for instance, answers
    // "report". A "note" message also leaves as "status" with its own arguments, so a note of 1 2
    // 3.5 would be found here under code 1. Messages without numbers are skipped before the code
    // is read.
    std::vector<OutletRecord> statusOf(double code)
    {
        std::vector<OutletRecord> r;
        for (const auto& o : Recorder::instance().outletsOf(x, kPort))
            if (o.selector == "status" && !o.numbers.empty() && o.numbers[0] == code) r.push_back(o);
        return r;
    }

    // The engine's values of gain, mute and mode.
    std::vector<double> engineValues()
    {
        // Clearing first leaves only the answer to this one report, but it also throws away
        // whatever the test had recorded, so read that beforehand. An answer of another shape
        // gives an empty vector, on which at(0) throws instead of reading past the end.
        Recorder::instance().clear();
        message("report");
        const auto r = statusOf(5);
        if (r.size() != 1 || r[0].numbers.size() != 4) return {};
        return {r[0].numbers[1], r[0].numbers[2], r[0].numbers[3]};
    }

    // The atoms are copied before the array the getter handed over is freed. An object that an
    // atom points to is not freed, which is why the preset tests fetch "value" themselves and free
    // the dictionary too.
    std::vector<zavo::atom> getAttr(const char* name)
    {
        long ac = 0;
        zavo::atom* av = nullptr;
        zavo::object_attr_getvalueof(x, S(name), &ac, &av);
        std::vector<zavo::atom> r(av, av + ac);
        zavo::sysmem_freeptr(av);
        return r;
    }

    // Owned by the fixture: TearDown frees whatever this holds, so a test that frees the object
    // early must put a new one here, as makeIn does.
    zavo::object* x = nullptr;
};

TEST(TestPlugClass, MessagesForInportsAndAttributesForParameters)
{
    zavo::hclass* c = boxClass("tarqtest~");
    ASSERT_NE(c, nullptr);
    // Inport tags become methods that take any arguments, while -1 is what the lookup gives for a
    // name without a method.
    for (const char* tag : {"freq", "note", "settempo", "seek", "play", "sig", "report", "stamp"})
        EXPECT_EQ(zavo::zvhost_class_method_type(c, tag), zavo::A_ANY) << tag;
    EXPECT_EQ(zavo::zvhost_class_method_type(c, "in1"), -1);

    struct Row {
        const char* name;
        const char* type;  // null: no attribute
    };
    const Row rows[] = {{"gain", "float64"}, {"mute", "long"}, {"mode", "symbol"}, {"secret", nullptr},
                        {"inner", nullptr}};
    for (const Row& r : rows) {
        // A null type marks a parameter that must not show up as an attribute at all, which the
        // lookup reports as flags of -1. An existing attribute without restrictions gives 0, so
        // the two cases stay apart.
        if (!r.type) {
            EXPECT_EQ(zavo::zvhost_class_attr_flags(c, r.name), -1) << r.name;
            continue;
        }
        // Fatal on purpose, because the next line reads through the returned pointer.
        ASSERT_NE(zavo::zvhost_class_attr_type(c, r.name), nullptr) << r.name;
        EXPECT_STREQ(zavo::zvhost_class_attr_type(c, r.name)->name, r.type) << r.name;
        EXPECT_EQ(zavo::zvhost_class_attr_flags(c, r.name), 0) << r.name;
    }
    long ac = 0;
    zavo::atom* av = nullptr;
    ASSERT_EQ(zavo::zvhost_class_attr_attr(c, "mute", "style", &ac, &av), zavo::ERR_NONE);
    EXPECT_EQ(zavo::atom_getsym(&av[0]), S("onoff"));
    ASSERT_EQ(zavo::zvhost_class_attr_attr(c, "mode", "style", &ac, &av), zavo::ERR_NONE);
    EXPECT_EQ(zavo::atom_getsym(&av[0]), S("enum"));
    ASSERT_EQ(zavo::zvhost_class_attr_attr(c, "mode", "enumvals", &ac, &av), zavo::ERR_NONE);
    std::vector<std::string> enumvals;
    for (long i = 0; i < ac; ++i) enumvals.push_back(zavo::atom_getsym(&av[i])->name);
    // The order matters as well as the names: the position in this list is the number the engine
    // uses, so "low" is 0, "mid" is 1 and "high" is 2. The rows of SettersReachTheEngine depend on
    // it.
    EXPECT_EQ(enumvals, (std::vector<std::string>{"low", "mid", "high"}));
}

TEST_F(TestPlug, DefaultInletsDescribedOutletsAndTheirErrorLine)
{
    EXPECT_EQ(zavo::zvhost_inlet_count(x), 3);
    EXPECT_EQ(zavo::zvhost_outlet_count(x), 5);
    const char* inlets[] = {"Signal Inlet 1", "Signal Inlet 2", "Midi Inlet"};
    for (long i = 0; i < 3; ++i) EXPECT_EQ(assist(x, 1, i), inlets[i]);
    const char* outlets[] = {"left", "Signal Outlet #2", "doubled", "Midi Outlet", "Port Messages Outlet"};
    for (long i = 0; i < 5; ++i) EXPECT_EQ(assist(x, 2, i), outlets[i]);

    Recorder::instance().clear();
    // SetUp has already made one object, but its console lines were just cleared, so a second one
    // is made to catch the line. No time is run in between, so the error has to come from the
    // creation itself, and exactly once.
    zavo::object* y = zavo::zvhost_new_object("tarqtest~", 0, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(consoleTexts(zavo::ZVHOST_ERROR), std::vector<std::string>{"unknown iolet type audio for tag: outx"});
    zavo::object_free(y);
}

TEST_F(TestPlug, ParameterDefaults)
{
    EXPECT_DOUBLE_EQ(zavo::atom_getfloat(&getAttr("gain").at(0)), 0.25);
    EXPECT_EQ(zavo::atom_getlong(&getAttr("mute").at(0)), 1);
    // The engine's own initial value for mode is 7.9, beyond the last index, and the attribute
    // shows it as the last name, "high".
    EXPECT_EQ(zavo::atom_getsym(&getAttr("mode").at(0)), S("high"));
}

// Attribute sets and what reaches the engine: each row sets one attribute
// on a fresh object and reads the three engine values back.
TEST(TestPlugParameters, SettersReachTheEngine)
{
    struct Row {
        const char* attr;
        zavo::atom value;
        double gain, mute, mode;  // engine values afterwards
        const char* reads;        // the attribute's getter afterwards (symbol) or null
    };
    const double kMode = 7.9;  // the patcher's own initial value
    // The long 3 clamps to 1 and -2 to 0 for mute; 5 clamps to 2 and -1 to 0 for mode. A float
    // mode goes to the engine unrounded: 1.5 arrives as 1.5 but reads back as "mid", so the getter
    // truncates to index 1 where rounding would give "high". The unknown name "loud" leaves the
    // engine at 7.9.
    const Row rows[] = {
        {"gain", F(0.7), 0.7, 1, kMode, nullptr},
        {"gain", L(1), 1.0, 1, kMode, nullptr},
        {"mute", L(3), 0.25, 1, kMode, nullptr},
        {"mute", L(-2), 0.25, 0, kMode, nullptr},
        {"mute", F(0.0), 0.25, 0, kMode, nullptr},
        {"mute", Y("on"), 0.25, 1, kMode, nullptr},
        {"mode", Y("mid"), 0.25, 1, 1.0, "mid"},
        {"mode", L(5), 0.25, 1, 2.0, "high"},
        {"mode", L(-1), 0.25, 1, 0.0, "low"},
        {"mode", F(1.5), 0.25, 1, 1.5, "mid"},
        {"mode", Y("loud"), 0.25, 1, kMode, "high"},
    };
    for (const Row& r : rows) {
        Recorder::instance().clear();
        // A fresh object for each row puts the two parameters that the row does not set back at
        // their defaults of 0.25, 1 and 7.9.
        zavo::object* x = zavo::zvhost_new_object("tarqtest~", 0, nullptr);
        ASSERT_NE(x, nullptr);
        // The setter takes a pointer to a non-const atom, so it gets a copy of the const row's
        // value.
        zavo::atom v = r.value;
        zavo::object_attr_setvalueof(x, S(r.attr), 1, &v);
        // The set has to reach the engine before the report is asked for, so time is run both
        // between the two and after the report.
        zavo::zvhost_run_until(zavo::zvhost_now() + 20);
        send(x, 0, "report");
        zavo::zvhost_run_until(zavo::zvhost_now() + 20);
        std::vector<double> got;
        // If no answer with code 5 arrives, got stays empty and the comparison below fails.
        for (const auto& o : Recorder::instance().outletsOf(x, kPort))
            if (!o.numbers.empty() && o.numbers[0] == 5) got.assign(o.numbers.begin() + 1, o.numbers.end());
        EXPECT_EQ(got, (std::vector<double>{r.gain, r.mute, r.mode})) << r.attr;
        if (r.reads) {
            long ac = 0;
            zavo::atom* av = nullptr;
            zavo::object_attr_getvalueof(x, S(r.attr), &ac, &av);
            ASSERT_EQ(ac, 1);
            EXPECT_EQ(zavo::atom_getsym(&av[0]), S(r.reads)) << r.attr;
            zavo::sysmem_freeptr(av);
        }
        zavo::object_free(x);
    }
}

TEST_F(TestPlug, EmptySetReachesNothing)
{
    const auto before = engineValues();
    // The count is 0 and the array null, so a setter that read the first atom before looking at
    // the count would dereference null.
    for (const char* attr : {"gain", "mute", "mode"}) zavo::object_attr_setvalueof(x, S(attr), 0, nullptr);
    settle();
    EXPECT_EQ(engineValues(), before);
}

TEST_F(TestPlug, PatcherChangeTouchesTheAttribute)
{
    // The watcher must be attached before the change, or the notification would be missed. The
    // change goes in through a message to the patcher and not through the attribute's setter,
    // which is the direction tested here.
    Watcher watcher(x);
    message("setgain", {F(0.5)});
    settle(50);
    int touches = 0;
    for (const auto& r : watcher.records())
        if (r.message == "attr_modified" && r.attribute == "gain") ++touches;
    // Only a lower bound, so a repeated notification for the same change is allowed.
    EXPECT_GE(touches, 1);
    EXPECT_DOUBLE_EQ(zavo::atom_getfloat(&getAttr("gain").at(0)), 0.5);
}

// MIDI bytes on the MIDI inlet come back, one byte per "int", from the
// MIDI outlet (the patcher echoes every message).
TEST_F(TestPlug, MidiInAndOut)
{
    struct Case {
        const char* name;
        std::vector<long> in;
        std::vector<double> out;
    };
    // In running status the second pair, 62 90, comes out with the status byte 0x90 put back in
    // front. The clock byte 0xF8 overtakes the unfinished note and leaves first. Data bytes with
    // no status before them are dropped. Of 0x190 the low byte is 0x90, and of 60 + 256 it is 60,
    // so that row gives an ordinary note.
    const Case cases[] = {
        {"note on", {0x90, 60, 100}, {0x90, 60, 100}},
        {"running status", {0x90, 60, 100, 62, 90}, {0x90, 60, 100, 0x90, 62, 90}},
        {"program change", {0xC0, 5}, {0xC0, 5}},
        {"clock inside a note", {0x90, 60, 0xF8, 100}, {0xF8, 0x90, 60, 100}},
        {"stray data", {60, 100}, {}},
        {"only the low byte counts", {0x190, 60 + 256, 100}, {0x90, 60, 100}},
    };
    for (const Case& c : cases) {
        // The parser remembers the last status byte. On a shared object the "stray data" row would
        // follow a note and could come out as another one, so each case starts with a new object.
        zavo::object* y = zavo::zvhost_new_object("tarqtest~", 0, nullptr);
        ASSERT_NE(y, nullptr);
        Recorder::instance().clear();
        for (long b : c.in) send(y, 2, "int", {L(b)});
        zavo::zvhost_run_until(zavo::zvhost_now() + 20);
        std::vector<double> out;
        for (const auto& o : Recorder::instance().outletsOf(y, kMidi)) {
            ASSERT_EQ(o.numbers.size(), 1u) << c.name;
            out.push_back(o.numbers[0]);
        }
        EXPECT_EQ(out, c.out) << c.name;
        zavo::object_free(y);
    }
}

TEST_F(TestPlug, InportMessagesAndOutportRouting)
{
    struct Case {
        const char* selector;
        std::vector<zavo::atom> args;
        long outlet;
        std::string outSelector;
        std::vector<double> numbers;
    };
    // The number 3 leaves "doubled" as 6, while the symbol "bang" leaves as a real bang without
    // numbers. A "note" without arguments still sends "status", with an empty list.
    const Case cases[] = {
        {"freq", {L(3)}, kDoubled, "list", {6}},
        {"freq", {Y("bang")}, kDoubled, "bang", {}},
        {"note", {L(1), L(2), F(3.5)}, kPort, "status", {1, 2, 3.5}},
        {"note", {}, kPort, "status", {}},
    };
    for (const Case& c : cases) {
        Recorder::instance().clear();
        message(c.selector, c.args);
        const auto out = Recorder::instance().outletsOf(x, c.outlet);
        ASSERT_EQ(out.size(), 1u) << c.selector;
        EXPECT_EQ(out[0].selector, c.outSelector) << c.selector;
        EXPECT_EQ(out[0].numbers, c.numbers) << c.selector;
        EXPECT_TRUE(consoleTexts(zavo::ZVHOST_ERROR).empty());
    }
    // Any symbol other than "bang" is refused with one error line, and nothing may leave the
    // outlet.
    Recorder::instance().clear();
    message("freq", {Y("foo")});
    EXPECT_EQ(consoleTexts(zavo::ZVHOST_ERROR),
              std::vector<std::string>{"freq only allows \"bang\" or numeric values (1 or more)"});
    EXPECT_TRUE(Recorder::instance().outletsOf(x, kDoubled).empty());
}

TEST_F(TestPlug, SignalsAreSilentWithoutInputs)
{
    // Samples are kept only while this test runs audio; the flag lives in the shared recorder, so
    // it is switched off again before the results are read.
    Recorder::instance().keepSignals = true;
    ASSERT_EQ(zavo::zvhost_dsp_start(0, 0), zavo::ERR_NONE);
    settle(10);
    Recorder::instance().keepSignals = false;
    const auto blocks = Recorder::instance().signalsOf(x);
    // Without this check the loop would pass when no block had been recorded. Two channels are
    // expected although there are five outlets, since the other three carry messages.
    ASSERT_FALSE(blocks.empty());
    for (const auto& b : blocks) {
        ASSERT_EQ(b.channels.size(), 2u);
        for (const auto& ch : b.channels)
            for (double v : ch) ASSERT_EQ(v, 0.0);
    }
}

// The host transport reaches the patcher: everything at the first block,
// then only what changed.
TEST_F(TestPlug, FirstBlockSendsTheWholeTransport)
{
    // SetUp made the object and let its first blocks run.
    zavo::itmobj* t = globalTransport();
    // Reads what the object sent during SetUp, so clearing the recorder here would break the test.
    // One message over several blocks also shows that an unchanged tempo is not sent again.
    ASSERT_EQ(statusOf(1).size(), 1u);
    EXPECT_EQ(statusOf(1)[0].numbers, (std::vector<double>{1, zavo::itm_gettempo(t)}));
    ASSERT_EQ(statusOf(2).size(), 1u);
    EXPECT_EQ(statusOf(2)[0].numbers[1], zavo::itm_getstate(t) != 0 ? 1.0 : 0.0);
    // Code 3 may come more than once in this span, so only a lower bound is checked, unlike for
    // the other three.
    EXPECT_GE(statusOf(3).size(), 1u);
    long n = 0, d = 0;
    zavo::itm_gettimesignature(t, &n, &d);
    ASSERT_EQ(statusOf(4).size(), 1u);
    EXPECT_EQ(statusOf(4)[0].numbers, (std::vector<double>{4, double(n), double(d)}));
}

TEST_F(TestPlug, TransportFollowedFromTheFirstBlockOn)
{
    zavo::itmobj* t = globalTransport();
    Recorder::instance().clear();
    zavo::zvhost_dsp_start(0, 0);  // "dspsetup" binds the transport again
    settle();
    zavo::zvhost_dsp_stop();
    // Drops what the audio blocks sent after the new binding, so only the effect of the tempo
    // change below is counted.
    Recorder::instance().clear();
    zavo::object_attr_setfloat(t, S("tempo"), 77);
    settle();
    const auto tempo = statusOf(1);
    ASSERT_EQ(tempo.size(), 1u);
    EXPECT_EQ(tempo[0].numbers, (std::vector<double>{1, 77}));
    // Neither the state nor the time signature changed, so the codes 2 and 4 must stay away.
    EXPECT_TRUE(statusOf(2).empty());
    EXPECT_TRUE(statusOf(4).empty());

    Recorder::instance().clear();
    zavo::itm_settimesignature(t, 7, 4, 0);
    settle();
    ASSERT_EQ(statusOf(4).size(), 1u);
    EXPECT_EQ(statusOf(4)[0].numbers, (std::vector<double>{4, 7, 4}));
}

TEST_F(TestPlug, PatcherTransportEventsDriveTheHost)
{
    zavo::itmobj* t = globalTransport();
    message("settempo", {L(93)});
    EXPECT_DOUBLE_EQ(zavo::itm_gettempo(t), 93.0);
    message("seek", {F(2.5)});
    // A beat has 480 ticks, so a seek to 2.5 gives 2.5 * 480 = 1200.
    EXPECT_DOUBLE_EQ(zavo::itm_getticks(t), 1200.0);
    message("sig", {L(3), L(8)});
    long n = 0, d = 0;
    zavo::itm_gettimesignature(t, &n, &d);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(d, 8);
    message("play", {L(1)});
    EXPECT_EQ(zavo::itm_getstate(t), 1);
    message("play", {L(0)});
    EXPECT_EQ(zavo::itm_getstate(t), 0);
    // A tempo the patcher set comes back to it as a change.
    Recorder::instance().clear();
    message("settempo", {L(101)});
    ASSERT_FALSE(statusOf(1).empty());
    // Takes the last message, since a tempo report from before the change may precede it.
    EXPECT_EQ(statusOf(1).back().numbers, (std::vector<double>{1, 101}));
}

TEST_F(TestPlug, FreeNotificationUnbindsTheTransport)
{
    zavo::itmobj* t = globalTransport();
    // Imitates the notice that the transport is being freed, though the transport lives on. That
    // lets the test see both directions cut: a new host tempo no longer reaches the patcher, and
    // the patcher's 61 leaves the host at 150.
    zavo::object_method_imp(x, S("notify"), S(""), S("free"), t, nullptr, nullptr, nullptr, nullptr, nullptr);
    Recorder::instance().clear();
    zavo::object_attr_setfloat(t, S("tempo"), 150);
    settle();
    EXPECT_TRUE(statusOf(1).empty());
    message("settempo", {L(61)});
    EXPECT_DOUBLE_EQ(zavo::itm_gettempo(t), 150.0);
    // Other notifications change nothing.
    zavo::object* y = zavo::zvhost_new_object("tarqtest~", 0, nullptr);
    // The new object y is bound to the transport. Neither another message from the transport nor
    // "free" from a different sender, here x, may unbind it, so the tempo 151 must still arrive.
    zavo::object_method_imp(y, S("notify"), S(""), S("other"), t, nullptr, nullptr, nullptr, nullptr, nullptr);
    zavo::object_method_imp(y, S("notify"), S(""), S("free"), x, nullptr, nullptr, nullptr, nullptr, nullptr);
    Recorder::instance().clear();
    zavo::object_attr_setfloat(t, S("tempo"), 151);
    zavo::zvhost_run_until(now() + 20);
    bool seen = false;
    // Searches by hand because statusOf looks only at x.
    for (const auto& o : Recorder::instance().outletsOf(y, kPort))
        if (o.numbers.size() == 2 && o.numbers[0] == 1 && o.numbers[1] == 151) seen = true;
    EXPECT_TRUE(seen);
    zavo::object_free(y);
}

TEST_F(TestPlug, RuntimeTextsReachTheConsoleVerbatim)
{
    Recorder::instance().clear();
    message("announce");
    std::vector<std::pair<int, std::string>> lines;
    for (const auto& c : Recorder::instance().consoleLines()) lines.emplace_back(c.level, c.text);
    // The text holds a percent sign followed by a space and a letter, which a printf-style call
    // would take for a conversion if the text were passed as the format. The comparison covers
    // order and level as well as wording.
    const std::vector<std::pair<int, std::string>> expected = {
        {zavo::ZVHOST_POST, "100% load"},  {zavo::ZVHOST_ERROR, "100% load"}, {zavo::ZVHOST_POST, "100% load"},
        {zavo::ZVHOST_WARN, "100% load"},  {zavo::ZVHOST_ERROR, "100% load"}, {zavo::ZVHOST_ERROR, "100% load"},
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(TestPlug, ListIndexWarningOnceAsAnErrorLine)
{
    Recorder::instance().clear();
    message("peek", {L(1), L(2)});
    message("peek", {L(1), L(2)});
    int warnings = 0;
    for (const auto& c : Recorder::instance().consoleLines())
        if (c.text == "list index out of range") {
            ++warnings;
            EXPECT_EQ(c.level, zavo::ZVHOST_ERROR);
        }
    // Once per process: the first test of this program to read out of range
    // sees it; any later read stays silent.
    EXPECT_LE(warnings, 1);
    // Both reads answer with 0, whether or not the warning was printed.
    EXPECT_EQ(statusOf(8).size(), 2u);
    for (const auto& s : statusOf(8)) EXPECT_EQ(s.numbers, (std::vector<double>{8, 0}));
}

TEST_F(TestPlug, PresetRoundTrip)
{
    message("setgain", {F(0.6)});
    long ac = 0;
    zavo::atom* av = nullptr;
    ASSERT_EQ(zavo::object_attr_getvalueof(x, S("value"), &ac, &av), zavo::ERR_NONE);
    ASSERT_EQ(ac, 1);
    // The dictionary belongs to the caller and is separate from the atom array, so both are
    // released at the end of the test.
    auto* d = static_cast<zavo::dictionary*>(zavo::atom_getobj(&av[0]));
    const char* id = nullptr;
    ASSERT_EQ(zavo::dictionary_getstring(d, S("__presetid"), &id), zavo::ERR_NONE);
    EXPECT_STREQ(id, "testplug");
    double gain = 0;
    ASSERT_EQ(zavo::dictionary_getfloat(d, S("gain"), &gain), zavo::ERR_NONE);
    EXPECT_DOUBLE_EQ(gain, 0.6);

    // Appending under an existing key replaces its value, so the same dictionary can be handed
    // back with 0.9 in place of 0.6.
    zavo::dictionary_appendfloat(d, S("gain"), 0.9);
    ASSERT_EQ(zavo::object_attr_setvalueof(x, S("value"), 1, av), zavo::ERR_NONE);
    settle();
    EXPECT_DOUBLE_EQ(engineValues().at(0), 0.9);
    zavo::object_free(d);
    zavo::sysmem_freeptr(av);
}

// With audio running, "preset" from the audio thread (whose blocks would
// answer an asked-for read) and from the scheduler thread (which, in the
// virtual clock, no block runs beside) both read at once or within a few
// block periods: no seconds of waiting.
TEST_F(TestPlug, PresetReadsFromTheAudioAndSchedulerThreadsDoNotWait)
{
    ASSERT_EQ(zavo::zvhost_dsp_start(0, 0), zavo::ERR_NONE);
    settle();
    message("setgain", {F(0.75)});
    zavo::object* buffer = zavo::gensym("_preset")->thing;
    ASSERT_NE(buffer, nullptr);
    // Other objects may already have written to this buffer, so the new lines are counted from
    // here.
    const long before = zavo::zvhost_binbuf_count(buffer);
    const int threads[] = {zavo::ZVHOST_AUDIO, zavo::ZVHOST_SCHEDULER, zavo::ZVHOST_AUDIO};
    for (size_t k = 0; k < 3; ++k) sendAt(now() + 5 + static_cast<double>(k), threads[k], x, 0, "preset");
    // The virtual clock would not show a thread that blocks, so the wait is measured in real time.
    // The limit of 500 ms lies well under the seconds a timed-out wait would take.
    const auto start = std::chrono::steady_clock::now();
    settle(30);
    const auto wall = std::chrono::steady_clock::now() - start;
    zavo::zvhost_dsp_stop();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(wall).count(), 500);
    ASSERT_EQ(zavo::zvhost_binbuf_count(buffer), before + 3);
    for (long line = before; line < before + 3; ++line) {
        long ac = 0;
        zavo::atom* av = nullptr;
        ASSERT_EQ(zavo::zvhost_binbuf_line(buffer, line, &ac, &av), zavo::ERR_NONE);
        ASSERT_EQ(ac, 4);
        // The preset is the last of the four atoms in a line.
        auto* d = static_cast<zavo::dictionary*>(zavo::atom_getobj(&av[3]));
        double gain = 0;
        ASSERT_EQ(zavo::dictionary_getfloat(d, S("gain"), &gain), zavo::ERR_NONE);
        EXPECT_DOUBLE_EQ(gain, 0.75);
        zavo::object_free(d);
    }
}

// A preset the host cannot take (a sub-state array without element 0) is
// reported on the console by every way of reading it, and gives no value.
TEST_F(TestPlug, PresetWithAGapInAnArrayIsReportedNotThrown)
{
    message("gap", {Y("bang")});
    struct Way {
        const char* name;
        std::function<void(long*, zavo::atom**)> read;
    };
    const Way ways[] = {
        {"attribute", [&](long* ac, zavo::atom** av) { zavo::object_attr_getvalueof(x, S("value"), ac, av); }},
        {"getvalueof",
         [&](long* ac, zavo::atom** av) {
             zavo::object_method_imp(x, S("getvalueof"), ac, av, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
         }},
    };
    for (const auto& way : ways) {
        Recorder::instance().clear();
        long ac = 0;
        zavo::atom* av = nullptr;
        // An exception must not cross into the host, whichever entry point asked for the preset.
        EXPECT_NO_THROW(way.read(&ac, &av)) << way.name;
        EXPECT_EQ(ac, 0) << way.name;
        const auto errors = consoleTexts(zavo::ZVHOST_ERROR);
        ASSERT_EQ(errors.size(), 1u) << way.name;
        // rfind with position 0 tests for a prefix, so the rest of the text, the reason, may vary.
        EXPECT_EQ(errors[0].rfind("preset not read: ", 0), 0u) << errors[0];
    }
}

// A patcher that throws inside a block (here its preset read meets a
// dictionary where it expects a number) costs that block, not the host:
// the error is printed, the audio block counts as dropped, and the object
// goes on working, with audio and without.
TEST_F(TestPlug, ExceptionInABlockIsReportedAndProcessingGoesOn)
{
    // Audio goes first and both passes use the same object, which the block count checked below
    // depends on.
    for (bool audio : {true, false}) {
        if (audio) {
            ASSERT_EQ(zavo::zvhost_dsp_start(0, 0), zavo::ERR_NONE);
        }
        settle();
        Recorder::instance().clear();
        zavo::dictionary* d = zavo::dictionary_new();
        zavo::dictionary_appenddictionary(d, S("gain"), zavo::dictionary_new());
        zavo::atom a;
        zavo::atom_setobj(&a, d);
        ASSERT_EQ(zavo::object_attr_setvalueof(x, S("value"), 1, &a), zavo::ERR_NONE);
        // Freed before any time is run, so the setter must not keep a pointer to the dictionary
        // for the block that reads it later.
        zavo::object_free(d);
        settle();
        const auto errors = consoleTexts(zavo::ZVHOST_ERROR);
        ASSERT_EQ(errors.size(), 1u) << audio;
        EXPECT_EQ(errors[0].rfind("error while processing: ", 0), 0u) << errors[0];
        // The audio block it threw in; the no-audio ticks are no audio blocks.
        zavo::zvhost_block_stats st{};
        ASSERT_EQ(zavo::zvhost_object_block_stats(x, &st), zavo::ERR_NONE);
        // The count adds up over the object's life: the audio pass brings it to 1, and the pass
        // without audio must leave it there.
        EXPECT_EQ(st.silent, 1) << audio;
        message("freq", {L(5)});
        const auto doubled = Recorder::instance().outletsOf(x, kDoubled);
        ASSERT_EQ(doubled.size(), 1u) << audio;
        EXPECT_EQ(doubled[0].numbers, std::vector<double>{10});
        zavo::zvhost_dsp_stop();
    }
}

// ------------------------------------------------ device-in-DAW context

class TestPlugDevice : public TestPlug {
protected:
    // An object made by SetUp was created outside the device, so it is replaced after the context
    // is set. Unlike SetUp, this clears the recorder after the first blocks, so the initial
    // transport messages are gone. Make a Watcher only after this call, because x changes.
    void makeIn(bool qod)
    {
        zavo::object_free(x);
        zavo::zvhost_set_device_context(1, qod ? 1 : 0);
        x = zavo::zvhost_new_object("tarqtest~", 0, nullptr);
        ASSERT_NE(x, nullptr);
        settle();
        Recorder::instance().clear();
    }
};

TEST_F(TestPlugDevice, OutputRaisedInPerformLeavesFromTheScheduler)
{
    makeIn(false);
    ASSERT_EQ(zavo::zvhost_dsp_start(0, 0), zavo::ERR_NONE);
    settle();
    for (int k = 0; k < 5; ++k) sendAt(now() + 3 + k, zavo::ZVHOST_AUDIO, x, 0, "freq", {L(k)});
    for (int k = 0; k < 5; ++k) sendAt(now() + 3 + k, zavo::ZVHOST_MAIN, x, 0, "note", {L(k), L(k)});
    settle(30);
    const auto doubled = Recorder::instance().outletsOf(x, kDoubled);
    const auto port = Recorder::instance().outletsOf(x, kPort);
    EXPECT_EQ(doubled.size(), 5u);
    // Transport messages share this outlet with the five notes, so there may be more than five,
    // whereas "doubled" carries nothing but the answers to "freq".
    EXPECT_GE(port.size(), 5u);
    for (const auto* list : {&doubled, &port})
        for (const auto& o : *list) {
            EXPECT_FALSE(o.onAudioThread);
            EXPECT_TRUE(o.onSchedulerThread);
        }
}

// With audio on, timed host work at T runs before the block holding T, so a
// clock leaves at its own time only through the engine's wake-up request.
TEST_F(TestPlugDevice, WakeUpsRunTheEngineAtTheClockTime)
{
    makeIn(false);
    ASSERT_EQ(zavo::zvhost_dsp_start(0, 0), zavo::ERR_NONE);
    settle();
    // With the delay of 10.25 the clock is due 15.35 ms from now, well inside the 40 ms run below.
    // The second number of the message is the time the patcher expected, and it is compared with
    // the time the message really left.
    const double t0 = now() + 5.1;
    sendAt(t0, zavo::ZVHOST_SCHEDULER, x, 0, "delay", {F(10.25)});
    settle(40);
    const auto fired = statusOf(7);
    ASSERT_EQ(fired.size(), 1u);
    // Outside the device context the clock would leave at a block boundary.
    EXPECT_NEAR(fired[0].time, fired[0].numbers[1], 1e-9);
}

TEST_F(TestPlugDevice, MessagesOffTheAudioThreadAreStampedZeroUnlessQod)
{
    struct Case {
        bool qod;
        bool stampedNow;
    };
    // Sent on the scheduler thread, the message runs the engine at once
    // through the trigger interface; a stamp of 0 is raised to the engine's
    // time, the start of the block that holds the send time.
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        makeIn(c.qod);
        ASSERT_EQ(zavo::zvhost_dsp_start(0, 0), zavo::ERR_NONE);
        settle();
        const double t0 = now() + 7.3;
        sendAt(t0, zavo::ZVHOST_SCHEDULER, x, 0, "stamp", {Y("bang")});
        settle(20);
        zavo::zvhost_dsp_stop();
        const auto s = statusOf(6);
        ASSERT_EQ(s.size(), 1u) << c.qod;
        if (c.stampedNow) EXPECT_DOUBLE_EQ(s[0].numbers[1], t0);
        else EXPECT_LT(s[0].numbers[1], t0);
    }
}

// In the device context the preset is read at once on the main thread,
// also while audio runs.
TEST_F(TestPlugDevice, PresetReadAtOnceWhileAudioRuns)
{
    makeIn(false);
    // The gain is set before audio starts, so the engine already holds 0.4 when the preset is
    // read.
    message("setgain", {F(0.4)});
    ASSERT_EQ(zavo::zvhost_dsp_start(0, 0), zavo::ERR_NONE);
    settle();
    const double before = now();
    long ac = 0;
    zavo::atom* av = nullptr;
    ASSERT_EQ(zavo::object_attr_getvalueof(x, S("value"), &ac, &av), zavo::ERR_NONE);
    EXPECT_EQ(now(), before);  // no wait for a block
    auto* d = static_cast<zavo::dictionary*>(zavo::atom_getobj(&av[0]));
    double gain = 0;
    ASSERT_EQ(zavo::dictionary_getfloat(d, S("gain"), &gain), zavo::ERR_NONE);
    EXPECT_DOUBLE_EQ(gain, 0.4);
    zavo::object_free(d);
    zavo::sysmem_freeptr(av);
}

TEST_F(TestPlugDevice, PresetChangeTellsTheHostModified)
{
    makeIn(false);
    Watcher watcher(x);
    message("touch");
    settle();
    // Fatal, so the thread check in the loop below cannot pass on an empty list.
    ASSERT_GE(watcher.count("modified"), 1);
    for (const auto& r : watcher.records())
        if (r.message == "modified") {
            EXPECT_TRUE(r.onMainThread);
        }
}

// The counterpart of the test above: the same message on the object from SetUp, made outside the
// device context, must not mark anything as modified.
TEST_F(TestPlug, NoModifiedOutsideTheDevice)
{
    Watcher watcher(x);
    message("touch");
    settle();
    EXPECT_EQ(watcher.count("modified"), 0);
}

}  // namespace
