// The plug-in "quib~" loaded into the stand-in host: its class, its iolets,
// the burst with and without audio, bad messages and presets.
#include "host_harness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace harness;

namespace {

const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new HostEnvironment(QUIB_PLUGIN_PATH, false));

constexpr long kBangs = 1, kEndBang = 2, kCount = 3;

// Without audio the object's timer runs one block of kFrames samples every
// kBlockMs from its creation on. A message waiting for the next block takes
// effect at its first sample (its time is raised to the block's start). An
// edge found at sample s schedules its clock inside that block; the clock
// fires in the next block, whose outgoing events the host sends at that
// block's time.
constexpr long kFrames = 64;
constexpr double kSampleRate = 44100;
const double kBlockMs = 1000.0 / kSampleRate * kFrames;

struct Timeline {
    std::vector<double> bangs, ends;
};

class QuibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Recorder::instance().clear();
        x = zavo::zvhost_new_object("quib~", 0, nullptr);
        ASSERT_NE(x, nullptr);
        created = now();
    }
    void TearDown() override
    {
        if (zavo::zvhost_now() >= 0) zavo::zvhost_dsp_stop();
        if (x) zavo::object_free(x);
        Recorder::instance().keepSignals = false;
    }

    double now() const { return zavo::zvhost_now(); }

    std::vector<double> timesOf(long outlet)
    {
        std::vector<double> t;
        for (const auto& r : Recorder::instance().outletsOf(x, outlet)) t.push_back(r.time);
        return t;
    }

    // Sets the burst to n bangs at rate r per second and bangs it at t0.
    void burst(double t0, long n, long r)
    {
        sendAt(t0, zavo::ZVHOST_MAIN, x, 1, "int", {L(n)});
        sendAt(t0, zavo::ZVHOST_MAIN, x, 2, "int", {L(r)});
        sendAt(t0 + 5, zavo::ZVHOST_MAIN, x, 0, "bang");
    }

    // First sample of the block that takes a message sent at time t (never
    // a block's own time in these tests).
    long firstSampleAfter(double t) const
    {
        return static_cast<long>(std::ceil((t - created) / kBlockMs)) * kFrames;
    }
    double outletTimeOf(long sample) const { return created + static_cast<double>(sample / kFrames + 1) * kBlockMs; }
    // Samples whose outlets are out by host time t: those of the blocks before it.
    long samplesOutBy(double t) const { return static_cast<long>(std::floor((t - created) / kBlockMs)) * kFrames; }

    // A burst of `count` bangs at `rate` a second started at sample `start`:
    // the position rises by rate / 44100 a sample from 0, a bang follows the
    // start and every whole count by one sample (the phasor wraps on the
    // sample that reaches it, and rises on the next), and the end comes on the
    // sample that reaches `count`. A run that ends before the block starting
    // at `loopUntil` restarts on its end sample. The events at samples
    // [from, to), as outlet times.
    Timeline burstTimeline(long start, long count, long rate, long loopUntil, long from, long to) const
    {
        Timeline t;
        const double samplesPerCount = kSampleRate / static_cast<double>(rate);
        auto add = [&](std::vector<double>& v, long s) {
            if (s >= from && s < to) v.push_back(outletTimeOf(s));
        };
        for (long run = start; run < to;) {
            for (long k = 0; k < count; ++k) add(t.bangs, run + static_cast<long>(std::ceil(k * samplesPerCount)) + 1);
            const long end = run + static_cast<long>(std::ceil(count * samplesPerCount));
            add(t.ends, end);
            if (end >= loopUntil) break;
            run = end;
        }
        return t;
    }

    void expectTimeline(long outlet, const std::vector<double>& expected, const char* what)
    {
        const auto got = timesOf(outlet);
        ASSERT_EQ(got.size(), expected.size()) << what;
        // The host adds block periods one by one; the model multiplies.
        for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], expected[k], 1e-6) << what << " " << k;
    }

    zavo::object* x = nullptr;
    double created = 0;
};

std::string assist(zavo::object* x, long io, long index)
{
    char text[256];
    std::memset(text, 0, sizeof text);
    std::strcpy(text, "untouched");
    zavo::object_method_imp(x, S("assist"), nullptr, reinterpret_cast<void*>(io), reinterpret_cast<void*>(index), text,
                            nullptr, nullptr, nullptr, nullptr);
    return text;
}

TEST(QuibClass, HostMethodsAndAttributes)
{
    zavo::hclass* c = boxClass("quib~");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(zavo::zvhost_class_namespace(c), S("box"));
    EXPECT_TRUE(zavo::zvhost_class_is_signal(c));
    struct Row {
        const char* name;
        long type;
    };
    const Row rows[] = {
        {"bang", zavo::A_NONE},      {"int", zavo::A_LONG},         {"float", zavo::A_FLOAT},
        {"list", zavo::A_ANY},       {"message", zavo::A_ANY},      {"dspstate", zavo::A_NATIVE},
        {"notify", zavo::A_NATIVE},  {"setup", zavo::A_NATIVE},     {"dsp64", zavo::A_NATIVE},
        {"assist", zavo::A_NATIVE},  {"getvalueof", zavo::A_NATIVE}, {"setvalueof", zavo::A_NATIVE},
        {"preset", zavo::A_NONE},    {"parameter_attr_override", zavo::A_NATIVE},
        // Called by the framework only, and no inport of this patch needs a message.
        {"dspsetup", -1},            {"zavoclass_setup", -1},       {"in1", -1},
        {"in5", -1},
    };
    for (const Row& r : rows) EXPECT_EQ(zavo::zvhost_class_method_type(c, r.name), r.type) << r.name;

    EXPECT_EQ(zavo::zvhost_class_attr_flags(c, "value"), 0x200);
    EXPECT_EQ(zavo::zvhost_class_attr_type(c, "value"), S("float64"));
    long ac = 0;
    zavo::atom* av = nullptr;
    ASSERT_EQ(zavo::zvhost_class_attr_attr(c, "value", "invisible", &ac, &av), zavo::ERR_NONE);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(zavo::atom_getlong(&av[0]), 1);

    ASSERT_EQ(zavo::zvhost_class_parameter_info(c, 38, &ac, &av), zavo::ERR_NONE);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(zavo::atom_getlong(&av[0]), 1);
}

TEST(QuibClass, SecondEntryCallChangesNothing)
{
    zavo::hclass* before = boxClass("quib~");
    char err[256] = {0};
    EXPECT_EQ(zavo::zvhost_load_plugin(QUIB_PLUGIN_PATH, err, sizeof err), zavo::ERR_NONE) << err;
    EXPECT_EQ(boxClass("quib~"), before);
    zavo::object* x = zavo::zvhost_new_object("quib~", 0, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(zavo::zvhost_inlet_count(x), 5);
    zavo::object_free(x);
}

TEST(QuibClass, ParameterAttrOverrideHidesHostAttributes)
{
    // The host calls it for every new object of a class that has it.
    zavo::object* x = zavo::zvhost_new_object("quib~", 0, nullptr);
    ASSERT_NE(x, nullptr);
    struct Row {
        const char* attr;
        const char* attrattr;
        long value;
    };
    const Row rows[] = {{"parameter_initial_enable", "invisible", 1},
                        {"parameter_initial", "invisible", 1},
                        {"parameter_initial", "inspector", 0},
                        {"parameter_invisible", "invisible", 1}};
    for (const Row& r : rows) {
        long ac = 0;
        zavo::atom* av = nullptr;
        ASSERT_EQ(zavo::zvhost_object_attr_attr(x, r.attr, r.attrattr, &ac, &av), zavo::ERR_NONE) << r.attr;
        ASSERT_GE(ac, 1);
        EXPECT_EQ(zavo::atom_getlong(&av[0]), r.value) << r.attr << " " << r.attrattr;
    }
    EXPECT_EQ(zavo::object_attr_getlong(x, S("parameter_initial_editable")), 0);
    zavo::object_free(x);
}

TEST_F(QuibTest, IoletsFollowTheDescription)
{
    EXPECT_EQ(zavo::zvhost_inlet_count(x), 5);
    EXPECT_EQ(zavo::zvhost_outlet_count(x), 4);
    const char* inlets[] = {"bang", "number of bangs", "bangs per second", "enable", "forever"};
    for (long i = 0; i < 5; ++i) EXPECT_EQ(assist(x, 1, i), inlets[i]);
    const char* outlets[] = {"phasor", "bangs", "end bang", "count"};
    for (long i = 0; i < 4; ++i) EXPECT_EQ(assist(x, 2, i), outlets[i]);
    EXPECT_EQ(assist(x, 1, 5), "untouched");
    EXPECT_EQ(assist(x, 2, 4), "untouched");
}

class QuibBurst : public QuibTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QuibBurst, FourBangsHalfASecondApartThenTheEnd)
{
    const bool audio = GetParam();
    if (audio) {
        ASSERT_EQ(zavo::zvhost_dsp_start(0, 0), zavo::ERR_NONE);
        Recorder::instance().keepSignals = true;
    }
    const double t0 = now() + 20;
    burst(t0, 4, 2);
    zavo::zvhost_run_until(t0 + 2600);

    const auto bangs = timesOf(kBangs);
    ASSERT_EQ(bangs.size(), 4u);
    const double blockMs = 1000.0 / 44100.0 * 64;
    for (size_t k = 1; k < bangs.size(); ++k) EXPECT_NEAR(bangs[k] - bangs[k - 1], 500.0, 2 * blockMs);
    const auto ends = timesOf(kEndBang);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_NEAR(ends[0] - bangs[0], 2000.0, 2 * blockMs);
    for (const auto& r : Recorder::instance().outletsOf(x, kBangs)) EXPECT_EQ(r.selector, "bang");

    const auto counts = Recorder::instance().outletsOf(x, kCount);
    ASSERT_GE(counts.size(), 10u);
    for (size_t k = 1; k < counts.size(); ++k) EXPECT_GE(counts[k].time - counts[k - 1].time, 100.0 - blockMs);
    for (const auto& c : counts) {
        EXPECT_EQ(c.selector, "list");
        ASSERT_EQ(c.numbers.size(), 1u);
        EXPECT_GE(c.numbers[0], 0.0);
        EXPECT_LE(c.numbers[0], 5.0);
    }

    if (audio) {
        // The phasor rises through each bang's half second and wraps to 0.
        std::vector<double> ramp;
        for (const auto& s : Recorder::instance().signalsOf(x)) {
            ASSERT_EQ(s.channels.size(), 1u);
            ramp.insert(ramp.end(), s.channels[0].begin(), s.channels[0].end());
        }
        int rises = 0, wraps = 0;
        double peak = 0;
        for (size_t i = 1; i < ramp.size(); ++i) {
            if (ramp[i - 1] <= 0 && ramp[i] > 0) ++rises;
            if (ramp[i] < ramp[i - 1] - 0.5) ++wraps;
            peak = std::max(peak, ramp[i]);
            ASSERT_TRUE(std::isfinite(ramp[i]));
        }
        EXPECT_EQ(rises, 1);
        EXPECT_EQ(wraps, 4);
        EXPECT_GT(peak, 0.99);
        EXPECT_LE(peak, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(AudioOnAndOff, QuibBurst, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "audio" : "no_audio"; });

TEST_F(QuibTest, ForeverRepeatsUntilCleared)
{
    const double t0 = now() + 20;
    sendAt(t0, zavo::ZVHOST_MAIN, x, 1, "int", {L(2)});
    sendAt(t0, zavo::ZVHOST_MAIN, x, 2, "int", {L(4)});
    // A start opens the gates; forever restarts the run and keeps it looping.
    sendAt(t0 + 5, zavo::ZVHOST_MAIN, x, 0, "bang");
    sendAt(t0 + 100, zavo::ZVHOST_MAIN, x, 4, "int", {L(1)});
    zavo::zvhost_run_until(t0 + 2000);
    // Two bangs a run at four a second: a run every half second, each
    // ending with an end bang and the first bang of the next.
    const long start = firstSampleAfter(t0 + 5), restart = firstSampleAfter(t0 + 100);
    const long cleared = firstSampleAfter(t0 + 2001), out = samplesOutBy(t0 + 2000);
    const Timeline first = burstTimeline(start, 2, 4, start, 0, restart);
    const Timeline looping = burstTimeline(restart, 2, 4, cleared, restart, out);
    std::vector<double> bangs = first.bangs;
    bangs.insert(bangs.end(), looping.bangs.begin(), looping.bangs.end());
    ASSERT_EQ(bangs.size(), 9u);   // one of the first run, then eight in four runs
    ASSERT_TRUE(first.ends.empty());
    ASSERT_EQ(looping.ends.size(), 3u);
    expectTimeline(kBangs, bangs, "bangs");
    expectTimeline(kEndBang, looping.ends, "end bangs");

    // Cleared, the run in progress ends and is not restarted.
    Recorder::instance().clear();
    sendAt(now() + 1, zavo::ZVHOST_MAIN, x, 4, "int", {L(0)});
    zavo::zvhost_run_until(now() + 1000);
    const Timeline last = burstTimeline(restart, 2, 4, cleared, out, samplesOutBy(now()));
    ASSERT_EQ(last.ends.size(), 1u);
    expectTimeline(kBangs, last.bangs, "bangs of the last run");
    expectTimeline(kEndBang, last.ends, "end of the last run");
    Recorder::instance().clear();
    zavo::zvhost_run_until(now() + 1500);
    EXPECT_TRUE(timesOf(kBangs).empty());
    EXPECT_TRUE(timesOf(kEndBang).empty());
}

TEST_F(QuibTest, EnableListWithThirdElementLoops)
{
    const double t0 = now() + 20;
    sendAt(t0, zavo::ZVHOST_MAIN, x, 1, "int", {L(2)});
    sendAt(t0, zavo::ZVHOST_MAIN, x, 2, "int", {L(4)});
    sendAt(t0, zavo::ZVHOST_MAIN, x, 3, "list", {L(1), L(2), L(3)});
    sendAt(t0 + 5, zavo::ZVHOST_MAIN, x, 0, "bang");
    zavo::zvhost_run_until(t0 + 2000);
    const Timeline t =
        burstTimeline(firstSampleAfter(t0 + 5), 2, 4, std::numeric_limits<long>::max(), 0, samplesOutBy(t0 + 2000));
    ASSERT_EQ(t.bangs.size(), 8u);
    ASSERT_EQ(t.ends.size(), 3u);
    expectTimeline(kBangs, t.bangs, "bangs");
    expectTimeline(kEndBang, t.ends, "end bangs");
}

// Messages the wrapper refuses: an error line each, and the burst keeps
// the settings it had.
TEST_F(QuibTest, BadMessagesLogAndChangeNothing)
{
    struct Case {
        long inlet;
        const char* selector;
        std::vector<zavo::atom> args;
        const char* line;  // null: no line at all
    };
    const Case cases[] = {
        {0, "message", {L(3)}, "message is missing tag"},
        {0, "message", {F(2.5), L(1)}, "message is missing tag"},
        {0, "message", {Y("in2"), Y("foo")}, "message only allows \"bang\" or numeric values (1 or more)"},
        {0, "message", {Y("in2"), L(1), Y("x")}, "message only allows \"bang\" or numeric values (1 or more)"},
        {1, "list", {L(1), Y("many")}, "message only allows \"bang\" or numeric values (1 or more)"},
        {1, "list", {Y("many")}, "message only allows \"bang\" or numeric values (1 or more)"},
        {0, "message", {}, nullptr},
    };
    sendAt(now() + 5, zavo::ZVHOST_MAIN, x, 1, "int", {L(2)});
    sendAt(now() + 5, zavo::ZVHOST_MAIN, x, 2, "int", {L(4)});
    zavo::zvhost_run_until(now() + 10);
    for (const Case& c : cases) {
        Recorder::instance().clear();
        std::vector<zavo::atom> args = c.args;
        zavo::zvhost_send(x, c.inlet, S(c.selector), static_cast<long>(args.size()), args.data());
        zavo::zvhost_run_until(now() + 5);
        const auto errors = consoleTexts(zavo::ZVHOST_ERROR);
        if (c.line) {
            ASSERT_EQ(errors.size(), 1u) << c.line;
            EXPECT_EQ(errors[0], c.line);
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
    Recorder::instance().clear();
    const double t0 = now() + 5;
    sendAt(t0, zavo::ZVHOST_MAIN, x, 0, "bang");
    zavo::zvhost_run_until(t0 + 1000);
    EXPECT_EQ(timesOf(kBangs).size(), 2u);
    EXPECT_EQ(timesOf(kEndBang).size(), 1u);
}

TEST_F(QuibTest, MessageNamesItsInport)
{
    const double t0 = now() + 5;
    sendAt(t0, zavo::ZVHOST_MAIN, x, 0, "message", {Y("in2"), L(3)});
    sendAt(t0, zavo::ZVHOST_MAIN, x, 0, "message", {Y("in3"), L(4)});
    sendAt(t0 + 5, zavo::ZVHOST_MAIN, x, 4, "message", {Y("in1"), Y("bang")});
    zavo::zvhost_run_until(t0 + 1500);
    EXPECT_EQ(timesOf(kBangs).size(), 3u);
    EXPECT_EQ(timesOf(kEndBang).size(), 1u);
}

TEST_F(QuibTest, PresetHoldsThePatchId)
{
    long ac = 0;
    zavo::atom* av = nullptr;
    ASSERT_EQ(zavo::object_attr_getvalueof(x, S("value"), &ac, &av), zavo::ERR_NONE);
    ASSERT_EQ(ac, 1);
    ASSERT_TRUE(zavo::atomisdictionary(&av[0]));
    auto* d = static_cast<zavo::dictionary*>(zavo::atom_getobj(&av[0]));
    ASSERT_TRUE(zavo::dictionary_entryisstring(d, S("__presetid")));
    const char* id = nullptr;
    zavo::dictionary_getstring(d, S("__presetid"), &id);
    EXPECT_STREQ(id, "tarq");

    // Setting it back is accepted; a value that is no dictionary is ignored.
    EXPECT_EQ(zavo::object_attr_setvalueof(x, S("value"), 1, av), zavo::ERR_NONE);
    zavo::atom number = F(3);
    EXPECT_EQ(zavo::object_attr_setvalueof(x, S("value"), 1, &number), zavo::ERR_NONE);
    zavo::zvhost_run_until(now() + 10);
    zavo::object_free(d);
    zavo::sysmem_freeptr(av);
    EXPECT_TRUE(consoleTexts(zavo::ZVHOST_ERROR).empty());
}

TEST_F(QuibTest, PresetNestedTooDeepIsRejectedWithAnErrorLine)
{
    zavo::dictionary* d = zavo::dictionary_new();
    zavo::dictionary* level = d;
    for (int i = 0; i < 600; ++i) {
        zavo::dictionary* sub = zavo::dictionary_new();
        zavo::dictionary_appenddictionary(level, S("sub"), sub);
        level = sub;
    }
    zavo::atom a;
    zavo::atom_setobj(&a, d);
    EXPECT_EQ(zavo::object_attr_setvalueof(x, S("value"), 1, &a), zavo::ERR_NONE);
    zavo::zvhost_run_until(now() + 10);
    zavo::object_free(d);
    const auto errors = consoleTexts(zavo::ZVHOST_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("preset dictionary nested deeper than 512 levels"), std::string::npos) << errors[0];
}

TEST_F(QuibTest, PresetWhileAudioRunsAnswersFromTheProcessingThread)
{
    ASSERT_EQ(zavo::zvhost_dsp_start(0, 0), zavo::ERR_NONE);
    zavo::zvhost_run_until(now() + 50);
    long ac = 0;
    zavo::atom* av = nullptr;
    ASSERT_EQ(zavo::object_attr_getvalueof(x, S("value"), &ac, &av), zavo::ERR_NONE);
    ASSERT_EQ(ac, 1);
    auto* d = static_cast<zavo::dictionary*>(zavo::atom_getobj(&av[0]));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(zavo::dictionary_hasentry(d, S("__presetid")));
    zavo::object_free(d);
    zavo::sysmem_freeptr(av);
}

TEST_F(QuibTest, GetvalueofSetvalueofAndPreset)
{
    long ac = 0;
    zavo::atom* av = nullptr;
    ASSERT_EQ(reinterpret_cast<intptr_t>(zavo::object_method_imp(x, S("getvalueof"), &ac, &av, nullptr, nullptr,
                                                                  nullptr, nullptr, nullptr, nullptr)),
              zavo::ERR_NONE);
    ASSERT_EQ(ac, 1);
    EXPECT_TRUE(zavo::atomisdictionary(&av[0]));
    EXPECT_EQ(reinterpret_cast<intptr_t>(zavo::object_method_imp(x, S("setvalueof"), reinterpret_cast<void*>(ac), av,
                                                                  nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                  nullptr)),
              zavo::ERR_NONE);
    zavo::object_free(zavo::atom_getobj(&av[0]));
    zavo::sysmem_freeptr(av);

    void* presetBuffer = S("_preset")->thing;
    ASSERT_NE(presetBuffer, nullptr);
    const long before = zavo::zvhost_binbuf_count(presetBuffer);
    zavo::object_method_imp(x, S("preset"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(zavo::zvhost_binbuf_count(presetBuffer), before + 1);
    ASSERT_EQ(zavo::zvhost_binbuf_line(presetBuffer, before, &ac, &av), zavo::ERR_NONE);
    ASSERT_EQ(ac, 4);
    EXPECT_EQ(zavo::atom_getobj(&av[0]), static_cast<void*>(x));
    EXPECT_EQ(zavo::atom_getsym(&av[1]), S("quib~"));
    EXPECT_EQ(zavo::atom_getsym(&av[2]), S("value"));
    EXPECT_TRUE(zavo::atomisdictionary(&av[3]));
}

}  // namespace
