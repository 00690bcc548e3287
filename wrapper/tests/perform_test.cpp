// The wrapper linked into the test program (no plug-in file): its perform
// routine called directly, block by block, as the host's audio thread would.
// Checks that steady-state blocks allocate nothing and take no lock, and
// that signal inlets read the host channels they map.
#include "host_harness.h"
#include "perform_probe.h"
#include "tone_wav.h"

#include "TARQ_ZavoPresetAdapter.h"
#include "TARQ_ZavoExternalDataHandler.h"
#include "tarq_external_wrapper.h"
#include "tarq_flush_to_zero.h"
#include "tarq_zavo_platform.h"

#include <cmath>
#include <functional>
#include <limits>
#include <regex>
#include <vector>
#include <cstdio>
#include <fstream>
#include <unistd.h>

extern "C" void ext_main(void*);
extern ZavoPlatformInterface zavoPlatformInstance;

using namespace harness;

namespace {

// What static initialisation left, seen before the entry point runs.
TARQ::PlatformInterface* g_platformBeforeEntry = nullptr;
TARQ::Logger::OutputCallback g_loggerBeforeEntry = nullptr;

class HostOnly : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_platformBeforeEntry = TARQ::Platform::instance();
        g_loggerBeforeEntry = TARQ::Logger::getInstance().outputFunction;
        ASSERT_EQ(zavo::zvhost_start(nullptr), zavo::ERR_NONE);
        zavo::zvhost_set_outlet_listener(&Recorder::onOutlet, nullptr);
        zavo::zvhost_set_console_listener(&Recorder::onConsole, nullptr);
        ext_main(nullptr);
    }
    void TearDown() override { zavo::zvhost_stop(); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new HostOnly);

constexpr long kFrames = 64;
constexpr double kRate = 44100;
const double kBlockMs = 1000.0 / kRate * kFrames;

// One object driven by hand: "dspsetup" as the host's "dsp64" would send
// it, then blocks through the framework's perform routine with host time
// advanced between them.
class Driven : public ::testing::Test {
protected:
    void SetUp() override
    {
        perform_probe::claimAudio(true);
        make(false);
        for (auto& ch : outputs) ch.assign(kFrames, 0.0);
        for (auto& ch : inputs) ch.assign(kFrames, 0.0);
    }
    // The object, made anew in the device-in-DAW context or outside it.
    void make(bool inDevice)
    {
        if (x) zavo::object_free(x);
        Recorder::instance().clear();
        zavo::zvhost_set_device_context(inDevice ? 1 : 0, 0);
        x = zavo::zvhost_new_object(PERF_CLASS_NAME, 0, nullptr);
        zavo::zvhost_set_device_context(0, 0);
        ASSERT_NE(x, nullptr);
        self = lx9::zell::instance_of<tarq_external_wrapper>(x);
        lx9::zell::message_base* setup = self->find_message("dspsetup");
        ASSERT_NE(setup, nullptr);
        (*setup)(lx9::zell::atoms{lx9::zell::atom(kRate), lx9::zell::atom(zavo::atom_long(kFrames))}, -1);
    }
    void TearDown() override
    {
        zavo::object_free(x);
        perform_probe::claimAudio(false);
    }

    // One block at the current host time, then host time moves one block on
    // (serving the wrapper's timers outside the block).
    void block(bool probe = false)
    {
        double* outs[2] = {outputs[0].data(), outputs[1].data()};
        double* ins[3] = {inputs[0].data(), inputs[1].data(), inputs[2].data()};
        perform_probe::actAsAudioThread(true);
        if (probe) perform_probe::begin();
        lx9::zell::performer<tarq_external_wrapper>::perform(x, nullptr, ins, numInputs, outs, numOutputs, kFrames, 0,
                                                              nullptr);
        if (probe) perform_probe::end();
        perform_probe::actAsAudioThread(false);
        zavo::zvhost_run_until(zavo::zvhost_now() + kBlockMs);
    }

    void blocksFor(double ms, bool probe = false)
    {
        const double end = zavo::zvhost_now() + ms;
        while (zavo::zvhost_now() < end) block(probe);
    }

    zavo::object* x = nullptr;
    tarq_external_wrapper* self = nullptr;
    std::vector<double> outputs[2];
    std::vector<double> inputs[3];
    long numInputs = 0;
    long numOutputs = 1;
};

#if TARQ_FLUSH_TO_ZERO_IN_HARDWARE
// Subnormals are flushed only while the object's block renders: the host's
// thread gets its own floating-point mode back, whichever it had.
TEST_F(Driven, BlocksLeaveTheThreadsFloatingPointModeAsTheyFoundIt)
{
    const unsigned original = _mm_getcsr();
    for (unsigned mode : {original & ~FlushToZeroScope::kFlushBits, original | FlushToZeroScope::kFlushBits}) {
        _mm_setcsr(mode);
        block();
        const unsigned after = _mm_getcsr();
        _mm_setcsr(original);
        EXPECT_EQ(after, mode);
    }
}
#endif

#ifdef PERF_QUIB
TEST(StaticInitialisation, PlatformInstanceFromLoadOnLoggerFromTheEntry)
{
    EXPECT_EQ(g_platformBeforeEntry, &zavoPlatformInstance);
    EXPECT_EQ(TARQ::Platform::instance(), &zavoPlatformInstance);
    EXPECT_NE(g_loggerBeforeEntry, &LoggerOutputFunction);
    EXPECT_EQ(TARQ::Logger::getInstance().outputFunction, &LoggerOutputFunction);
    ASSERT_TRUE(patcher_description.is_object());
    EXPECT_TRUE(patcher_description.contains("inlets"));
}

TEST(StaticInitialisation, InportPatternServesNumberedTags)
{
    struct Row {
        const char* tag;
        bool numbered;
    };
    const Row rows[] = {{"in1", true},  {"in42", true}, {"in007", true}, {"in", false},  {"in1x", false},
                        {"xin1", false}, {"IN1", false}, {"", false},     {"in 1", false}, {"in-1", false}};
    for (const Row& r : rows) EXPECT_EQ(std::regex_match(r.tag, inportEventInRegex), r.numbered) << r.tag;
}

// Runtime texts reach the host console verbatim, at the level asked.
TEST(Logging, LevelsAndPrintsReachTheConsoleVerbatim)
{
    struct Row {
        std::function<void()> print;
        int level;
    };
    const char* text = "100% load %d %s";
    const Row rows[] = {
        {[&] { LoggerOutputFunction(0, text); }, zavo::ZVHOST_POST},
        {[&] { LoggerOutputFunction(1, text); }, zavo::ZVHOST_WARN},
        {[&] { LoggerOutputFunction(2, text); }, zavo::ZVHOST_ERROR},
        {[&] { LoggerOutputFunction(5, text); }, zavo::ZVHOST_ERROR},
        {[&] { TARQ::consolelog(TARQ::LogWarning, text); }, zavo::ZVHOST_WARN},
        {[&] { zavoPlatformInstance.printMessage(text); }, zavo::ZVHOST_POST},
        {[&] { zavoPlatformInstance.printErrorMessage(text); }, zavo::ZVHOST_ERROR},
    };
    for (size_t k = 0; k < sizeof rows / sizeof rows[0]; ++k) {
        Recorder::instance().clear();
        rows[k].print();
        const auto lines = Recorder::instance().consoleLines();
        ASSERT_EQ(lines.size(), 1u) << k;
        EXPECT_EQ(lines[0].level, rows[k].level) << k;
        EXPECT_EQ(lines[0].text, text) << k;
        EXPECT_EQ(lines[0].object, nullptr) << k;
    }
    Recorder::instance().clear();
    zavoPlatformInstance.printMessage(nullptr);
    LoggerOutputFunction(0, nullptr);
    EXPECT_TRUE(Recorder::instance().consoleLines().empty());
}

TEST(Registration, EntryPointTwiceChangesNothing)
{
    zavo::hclass* c = boxClass(PERF_CLASS_NAME);
    ASSERT_NE(c, nullptr);
    long count = 0;
    zavo::symbol** names = nullptr;
    zavo::zvhost_class_attr_names(c, &count, &names);
    zavo::sysmem_freeptr(names);
    ext_main(nullptr);
    EXPECT_EQ(boxClass(PERF_CLASS_NAME), c);
    long again = 0;
    zavo::zvhost_class_attr_names(c, &again, &names);
    zavo::sysmem_freeptr(names);
    EXPECT_EQ(again, count);
    EXPECT_EQ(TARQ::Platform::instance(), &zavoPlatformInstance);
    zavo::object* x = zavo::zvhost_new_object(PERF_CLASS_NAME, 0, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(zavo::zvhost_outlet_count(x), 4);
    zavo::object_free(x);
}

// The burst patch, idle and bursting, with numbers and lists arriving
// before every block: after a first burst has let every queue and list
// reach its size, further blocks allocate nothing, free nothing and lock
// nothing. The messages repeat the burst's settings, so its timing stays.
TEST_F(Driven, SteadyStateBlocksNeitherAllocateNorLock)
{
    if (!perform_probe::available()) GTEST_SKIP() << "allocation probe unavailable under sanitizers";
    // Four bangs at eight a second (5512.5 samples a count) from a start on
    // the first sample of a block: one sample after the start and after each
    // whole count, the end on the sample that reaches the fourth. Each goes
    // out at the start of the block after the one it falls in, as do the
    // outlets of the clock the block schedules for it.
    auto expectBurst = [this](double start, size_t from) {
        auto outletTime = [start](long sample) { return start + static_cast<double>(sample / kFrames + 1) * kBlockMs; };
        const auto bangs = Recorder::instance().outletsOf(x, 1);
        const auto ends = Recorder::instance().outletsOf(x, 2);
        ASSERT_EQ(bangs.size(), from + 4);
        for (long k = 0; k < 4; ++k)
            EXPECT_NEAR(bangs[from + k].time, outletTime(static_cast<long>(std::ceil(k * 5512.5)) + 1), 1e-6) << k;
        ASSERT_EQ(ends.size(), from / 4 + 1);
        EXPECT_NEAR(ends.back().time, outletTime(22050), 1e-6);
    };
    // Numbers and lists for inlets 1 and 2 (a list's second value is the
    // count's offset, 0 here), sent from main between blocks.
    auto settings = [this] {
        send(x, 1, "int", {L(4)});
        send(x, 2, "float", {F(8)});
        send(x, 1, "list", {L(4), L(0)});
        send(x, 2, "list", {F(8), F(0), F(0)});
    };
    auto blocksWithTrafficFor = [&](double ms, bool probe) {
        const double end = zavo::zvhost_now() + ms;
        while (zavo::zvhost_now() < end) {
            settings();
            block(probe);
        }
    };
    settings();
    const double firstStart = zavo::zvhost_now();
    send(x, 0, "bang");
    blocksWithTrafficFor(1500, false);  // warm-up: one whole burst and its end
    expectBurst(firstStart, 0);

    perform_probe::reset();
    blocksWithTrafficFor(300, true);  // idle
    const double secondStart = zavo::zvhost_now();
    send(x, 0, "bang");
    blocksWithTrafficFor(700, true);  // bursting: bangs, counts, end bang
    // The loops run blocks until host time reaches their ends.
    EXPECT_EQ(perform_probe::blocks(), static_cast<uint64_t>(std::ceil(300 / kBlockMs) + std::ceil(700 / kBlockMs)));
    EXPECT_EQ(perform_probe::allocations(), 0u);
    EXPECT_EQ(perform_probe::frees(), 0u);
    EXPECT_EQ(perform_probe::locks(), 0u);
    expectBurst(secondStart, 4);
    // The count reports went out while bursting (at most one per 100 ms).
    EXPECT_GE(Recorder::instance().outletsOf(x, 3).size(), 6u);
}

#ifdef PERF_QUIB
// Looping at one bang every other sample, the patcher sets two clocks a bang, and in
// the device context each asks for a wake-up of the engine: the object arms
// a host timer at most once per block all the same, and sends as many bangs
// as outside the device context.
TEST_F(Driven, LoopingAtABangEveryOtherSampleArmsAHostTimerAtMostOncePerBlockAndLosesNoBang)
{
    struct Run {
        uint64_t mostArmsInABlock = 0;
        size_t bangs = 0;
    };
    auto run = [this](bool inDevice) {
        make(inDevice);
        send(x, 4, "int", {L(1)});
        send(x, 1, "int", {L(100)});
        send(x, 2, "int", {L(static_cast<long>(kRate / 2))});
        send(x, 0, "bang");
        Run r;
        for (int k = 0; k < 200; ++k) {
            // A block and the host's timed work up to the next one.
            const uint64_t before = perform_probe::timerArms();
            block();
            r.mostArmsInABlock = std::max(r.mostArmsInABlock, perform_probe::timerArms() - before);
        }
        // A bang leaves in the block after the one that set its clock, or, in
        // the device context, from the wake-up right after that block.
        if (!inDevice) block();
        r.bangs = Recorder::instance().outletsOf(x, 1).size();
        return r;
    };
    const Run plain = run(false);
    const Run device = run(true);
    EXPECT_EQ(plain.bangs, static_cast<size_t>(200 * kFrames / 2));
    EXPECT_EQ(device.bangs, plain.bangs);
    EXPECT_LE(plain.mostArmsInABlock, 1u);
    EXPECT_LE(device.mostArmsInABlock, 1u);
}
#endif

// Audio is reported running but no block comes: the preset read gives up
// waiting for the processing thread after a few block periods and reads at
// once.
#ifdef PERF_QUIB
// The wrapper's own entry points and its outlets check their thread: engine
// output sent from inside a block on the audio thread, or a scheduler
// callback run on main, ends the process (builds with thread checks).
TEST_F(Driven, WrapperCallsOnAWrongThreadEndTheProcess)
{
#ifndef QUIB_THREAD_CHECKS
    GTEST_SKIP() << "thread checks are off in this build";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TARQ::MessageEvent bang(TARQ::TAG("out2"), 0, 0, TARQ::MessageEvent::Bang);
    EXPECT_DEATH(
        {
            perform_probe::actAsAudioThread(true);
            self->handleOutportMessage(bang);
        },
        "outlet::send is \\[main, scheduler\\], called on audio");
    EXPECT_DEATH(self->onSendTimer(), "onSendTimer is \\[scheduler\\], called on main");
    EXPECT_DEATH(self->process_nodsp(), "process_nodsp is \\[scheduler\\], called on main");
    // On main the same output goes out.
    self->handleOutportMessage(bang);
    EXPECT_EQ(Recorder::instance().outletsOf(x).size(), 1u);
}
#endif

// While audio runs, a preset read off the audio thread asks the blocks and
// waits for one to answer; none comes here (the test runs no blocks), so it
// reads at once after the wait. The audio thread itself reads at once: a
// block would never answer a wait of the thread that runs the blocks.
TEST_F(Driven, PresetReadWaitsForABlockOnlyOffTheAudioThread)
{
    // Host time passes while the main thread sleeps, for the whole wait
    // (bounded on the wall clock too, which a busy machine may run through
    // sooner).
    const double bound = ZavoPresetAdapter::asyncPresetWait(kBlockMs).boundMs;
    const struct {
        bool audioThread;
        double leastMs, mostMs;
    } cases[] = {
        {false, 1.0, bound},
        {true, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        const double before = zavo::zvhost_now();
        long ac = 0;
        zavo::atom* av = nullptr;
        perform_probe::actAsAudioThread(c.audioThread);
        const auto err = zavo::object_attr_getvalueof(x, S("value"), &ac, &av);
        perform_probe::actAsAudioThread(false);
        ASSERT_EQ(err, zavo::ERR_NONE) << c.audioThread;
        ASSERT_EQ(ac, 1) << c.audioThread;
        auto* d = static_cast<zavo::dictionary*>(zavo::atom_getobj(&av[0]));
        const char* id = nullptr;
        ASSERT_EQ(zavo::dictionary_getstring(d, S("__presetid"), &id), zavo::ERR_NONE);
        EXPECT_STREQ(id, "tarq");
        EXPECT_GE(zavo::zvhost_now() - before, c.leastMs - 1e-6) << c.audioThread;
        EXPECT_LE(zavo::zvhost_now() - before, c.mostMs + 1e-6) << c.audioThread;
        zavo::object_free(d);
        zavo::sysmem_freeptr(av);
    }
}

TEST_F(Driven, PhasorRampsInTheOutputBuffer)
{
    send(x, 1, "int", {L(2)});
    send(x, 2, "int", {L(4)});
    send(x, 0, "bang");
    double peak = 0;
    int wraps = 0;
    double last = 0;
    const double end = zavo::zvhost_now() + 700;
    while (zavo::zvhost_now() < end) {
        block();
        for (double v : outputs[0]) {
            ASSERT_TRUE(std::isfinite(v));
            if (v < last - 0.5) ++wraps;
            last = v;
            peak = std::max(peak, v);
        }
    }
    EXPECT_GT(peak, 0.99);
    EXPECT_EQ(wraps, 2);
}

TEST_F(Driven, RampAtATinyRateLeavesNoSubnormalSample)
{
    send(x, 1, "int", {L(1)});
    send(x, 2, "float", {F(1e-310)});
    send(x, 0, "bang");
    long subnormal = 0;
    for (int b = 0; b < 40; ++b) {
        block();
        for (double v : outputs[0]) subnormal += std::fpclassify(v) == FP_SUBNORMAL;
    }
    EXPECT_EQ(subnormal, 0) << "of " << 40 * kFrames << " samples";
}
#endif

#ifdef PERF_TESTPLUG
// Signal inlets 0 and 1 read host input channels 0 and 1: out = in * gain.
TEST_F(Driven, SignalInletsReadTheirChannels)
{
    numInputs = 3;
    numOutputs = 2;
    for (long f = 0; f < kFrames; ++f) {
        inputs[0][f] = 1.0 + f;
        inputs[1][f] = -2.0 * f;
        inputs[2][f] = 99;  // the MIDI inlet's channel is not a signal
    }
    block();
    block();
    for (long f = 0; f < kFrames; ++f) {
        EXPECT_DOUBLE_EQ(outputs[0][f], 0.25 * (1.0 + f));
        EXPECT_DOUBLE_EQ(outputs[1][f], 0.25 * (-2.0 * f));
    }
}

TEST_F(Driven, SubnormalOutputSamplesBecomeZeroAndNoOtherChanges)
{
    // out = in * 0.25: subnormal results leave as 0, every other value as it is.
    const double cases[] = {1e-310, -1e-310, 4e-308, 1.0, -3.5, 1e-300, 0.0, -0.0, 2.2250738585072014e-308 * 4,
                            std::numeric_limits<double>::infinity()};
    numInputs = 3;
    numOutputs = 2;
    for (long f = 0; f < kFrames; ++f) {
        inputs[0][f] = cases[f % (sizeof cases / sizeof cases[0])];
        inputs[1][f] = 1.0 + f;
    }
    block();
    block();
    for (long f = 0; f < kFrames; ++f) {
        const double exact = 0.25 * inputs[0][f];
        const bool subnormal = std::fpclassify(exact) == FP_SUBNORMAL;
        SCOPED_TRACE(inputs[0][f]);
        EXPECT_EQ(std::fpclassify(outputs[0][f]) == FP_SUBNORMAL, false);
        if (subnormal) {
            EXPECT_EQ(outputs[0][f], 0.0);
        } else {
            EXPECT_EQ(outputs[0][f], exact);
            EXPECT_EQ(std::signbit(outputs[0][f]), std::signbit(exact));
        }
        EXPECT_EQ(outputs[1][f], 0.25 * (1.0 + f));
    }
}

// What the transport sent the patcher, by kind (1 tempo, 2 state, 3 beat
// time, 4 time signature), from the patcher's reports.
std::vector<std::vector<double>> transportReports(zavo::object* x, double kind)
{
    std::vector<std::vector<double>> r;
    for (const auto& o : Recorder::instance().outletsOf(x, 4))
        if (o.selector == "status" && !o.numbers.empty() && o.numbers[0] == kind)
            r.emplace_back(o.numbers.begin() + 1, o.numbers.end());
    return r;
}

class FakeTransportDriven : public Driven {
protected:
    void SetUp() override
    {
        perform_probe::fakeTransport() = perform_probe::FakeTransport{};
        perform_probe::fakeTransport().enabled = true;
        Driven::SetUp();
    }
    void TearDown() override
    {
        Driven::TearDown();
        perform_probe::fakeTransport().enabled = false;
    }
};

// Values the host reports as -1 are never sent; a change of one field of
// the time signature sends both.
TEST_F(FakeTransportDriven, ChangesAndMissingValues)
{
    auto& fake = perform_probe::fakeTransport();
    fake.tempo = -1;
    fake.state = 1;
    fake.ticks = 960;
    fake.numerator = 3;
    fake.denominator = -1;
    Recorder::instance().clear();
    block();
    block();
    EXPECT_TRUE(transportReports(x, 1).empty());
    EXPECT_EQ(transportReports(x, 2), (std::vector<std::vector<double>>{{1}}));
    EXPECT_EQ(transportReports(x, 3), (std::vector<std::vector<double>>{{2}}));
    EXPECT_EQ(transportReports(x, 4), (std::vector<std::vector<double>>{{3, -1}}));

    Recorder::instance().clear();
    fake.numerator = 6;
    fake.state = 7;  // still running: no change to send
    block();
    block();
    EXPECT_EQ(transportReports(x, 4), (std::vector<std::vector<double>>{{6, -1}}));
    EXPECT_EQ(transportReports(x, 2), (std::vector<std::vector<double>>{{1}}));
    fake.state = 0;
    fake.denominator = 8;
    Recorder::instance().clear();
    block();
    block();
    EXPECT_EQ(transportReports(x, 2), (std::vector<std::vector<double>>{{0}}));
    EXPECT_EQ(transportReports(x, 4), (std::vector<std::vector<double>>{{6, 8}}));
    EXPECT_TRUE(transportReports(x, 3).empty());
}

TEST_F(FakeTransportDriven, NotANumberTempoCountsAsAChangeEveryBlock)
{
    perform_probe::fakeTransport().tempo = std::nan("");
    Recorder::instance().clear();
    for (int k = 0; k < 4; ++k) block();
    EXPECT_EQ(transportReports(x, 1).size(), 4u);
}

// The buffer binding called directly, for the cases a patcher of its own
// cannot reach: a reference that is not 32-bit, one without a buffer
// object, and one already in sync.
class BufferBinding : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A wrapper object files the reference class.
        owner = zavo::zvhost_new_object(PERF_CLASS_NAME, 0, nullptr);
        ASSERT_NE(owner, nullptr);
        zavo::symbol* name = S("bindtest");
        buffer = static_cast<zavo::object*>(zavo::object_new_imp(S("box"), S("buffer~"), name, nullptr, nullptr,
                                                                 nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_NE(buffer, nullptr);
        zavo::atom size[2] = {L(8), L(1)};
        zavo::object_method_typed(buffer, S("sizeinsamps"), 2, size, nullptr);
        ref = static_cast<_tarq_bufferref*>(zavo::object_new_imp(S("nobox"), S("tarq_bufferref"), name, nullptr,
                                                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_NE(ref, nullptr);
        update = [this](TARQ::DataRefIndex, char* data, TARQ::Index bytes, TARQ::DataType type) {
            ++updates;
            lastData = data;
            lastBytes = bytes;
            lastType = type;
        };
        release = [this](TARQ::DataRefIndex) { ++releases; };
        Recorder::instance().clear();
    }
    void TearDown() override
    {
        zavo::object_free(ref);
        zavo::object_free(buffer);
        zavo::object_free(owner);
    }

    zavo::object* owner = nullptr;
    zavo::object* buffer = nullptr;
    _tarq_bufferref* ref = nullptr;
    TARQ::UpdateRefCallback update;
    TARQ::ReleaseRefCallback release;
    int updates = 0, releases = 0;
    char* lastData = nullptr;
    TARQ::Index lastBytes = 0;
    TARQ::DataType lastType;
};

TEST_F(BufferBinding, NotThirtyTwoBitWarnsEveryBlock)
{
    TARQ::DataRef dr;
    dr.setName("bindtest");
    dr.type.type = TARQ::DataType::Float64AudioBuffer;
    TARQ::ExternalDataRef external(0, &dr);
    for (int k = 0; k < 2; ++k) {
        TARQ::DataRefBindZavoBuffer(0, &external, ref, update, release);
        TARQ::DataRefUnbindZavoBuffer(&external, ref);
    }
    EXPECT_EQ(updates, 0);
    EXPECT_EQ(consoleTexts(zavo::ZVHOST_WARN),
              (std::vector<std::string>(2, "Can't sync TARQ buffer to Zavo buffer: TARQ buffer is not 32-bit")));
}

TEST_F(BufferBinding, HostMemoryIsTakenOnceThenInSync)
{
    TARQ::DataRef dr;
    dr.setName("bindtest");
    dr.type.type = TARQ::DataType::Float32AudioBuffer;
    TARQ::ExternalDataRef external(0, &dr);
    TARQ::DataRefBindZavoBuffer(0, &external, ref, update, release);
    TARQ::DataRefUnbindZavoBuffer(&external, ref);
    ASSERT_EQ(updates, 1);
    EXPECT_EQ(lastBytes, 8u * 1 * 4);
    EXPECT_EQ(lastType.type, TARQ::DataType::Float32AudioBuffer);
    EXPECT_EQ(lastType.channels, 1u);
    // The engine now uses the buffer's memory: nothing more to do.
    dr.data = lastData;
    dr.sizeInBytes = lastBytes;
    dr.type = lastType;
    TARQ::DataRefBindZavoBuffer(0, &external, ref, update, release);
    TARQ::DataRefUnbindZavoBuffer(&external, ref);
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(releases, 0);
    dr.data = nullptr;  // not the record's own memory
}

TEST_F(BufferBinding, DataWithoutAReferenceObjectIsReleased)
{
    TARQ::DataRef dr;
    dr.setName("bindtest");
    dr.type.type = TARQ::DataType::Float32AudioBuffer;
    float own[4] = {0, 0, 0, 0};
    dr.data = reinterpret_cast<char*>(own);
    TARQ::ExternalDataRef external(0, &dr);
    TARQ::DataRefBindZavoBuffer(0, &external, nullptr, update, release);
    EXPECT_EQ(releases, 1);
    dr.data = nullptr;
    TARQ::DataRefBindZavoBuffer(0, &external, nullptr, update, release);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(updates, 0);
}

// The data loader driven directly: what a load hands to the engine, by
// data type, and a second load before the next block.
class Loader : public ::testing::Test {
protected:
    void SetUp() override
    {
        owner = zavo::zvhost_new_object(PERF_CLASS_NAME, 0, nullptr);  // files the loader class
        ASSERT_NE(owner, nullptr);
        path = "/tmp/tarq-loader-" + std::to_string(::getpid()) + ".wav";
        std::ofstream(path, std::ios::binary) << toneWav();
        update = [this](TARQ::DataRefIndex, char* data, TARQ::Index bytes, TARQ::DataType type) {
            updates.push_back({data, bytes, type});
        };
        release = [](TARQ::DataRefIndex) {};
    }
    void TearDown() override
    {
        zavo::object_free(owner);
        std::remove(path.c_str());
    }
    _tarq_data_loader* make(int32_t dataType)
    {
        return static_cast<_tarq_data_loader*>(zavo::object_new_imp(
            S("nobox"), S("tarq_data_loader"), reinterpret_cast<void*>(static_cast<intptr_t>(dataType)), nullptr,
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    }
    struct Update {
        char* data;
        TARQ::Index bytes;
        TARQ::DataType type;
    };

    zavo::object* owner = nullptr;
    std::string path;
    TARQ::UpdateRefCallback update;
    TARQ::ReleaseRefCallback release;
    std::vector<Update> updates;
};

TEST_F(Loader, StereoFileByDataType)
{
    struct Case {
        int32_t dataType;
        TARQ::Index bytes;
        TARQ::DataType::Type type;
    };
    for (const Case c : {Case{2, 160, TARQ::DataType::Float64AudioBuffer}, Case{1, 80, TARQ::DataType::Float32AudioBuffer}}) {
        updates.clear();
        _tarq_data_loader* loader = make(c.dataType);
        ASSERT_NE(loader, nullptr);
        tarq_data_loader_load(loader, path.c_str());
        TARQ::DataLoaderHandoffData(0, nullptr, loader, update, release);
        ASSERT_EQ(updates.size(), 1u) << c.dataType;
        EXPECT_EQ(updates[0].bytes, c.bytes);
        EXPECT_EQ(updates[0].type.type, c.type);
        EXPECT_EQ(updates[0].type.channels, 2u);
        EXPECT_DOUBLE_EQ(updates[0].type.samplerate, 22050);
        if (c.dataType == 2) {
            const auto* d = reinterpret_cast<const double*>(updates[0].data);
            EXPECT_DOUBLE_EQ(d[2], static_cast<double>(0.1f));   // frame 1, left
            EXPECT_DOUBLE_EQ(d[3], static_cast<double>(-0.1f));  // frame 1, right
        } else {
            const auto* f = reinterpret_cast<const float*>(updates[0].data);
            EXPECT_FLOAT_EQ(f[2], 0.1f);
        }
        // Nothing new: nothing handed over.
        TARQ::DataLoaderHandoffData(0, nullptr, loader, update, release);
        EXPECT_EQ(updates.size(), 1u);
        EXPECT_STREQ(tarq_data_loader_get_last_requested(loader)->name, path.c_str());
        zavo::object_free(loader);
    }
}

TEST_F(Loader, SecondLoadBeforeTheBlockWins)
{
    _tarq_data_loader* loader = make(2);
    ASSERT_NE(loader, nullptr);
    tarq_data_loader_load(loader, path.c_str());
    tarq_data_loader_load(loader, path.c_str());
    TARQ::DataLoaderHandoffData(0, nullptr, loader, update, release);
    ASSERT_EQ(updates.size(), 1u);
    // A later load replaces the current record, which retires to the main
    // thread (freed there when its qelem runs).
    tarq_data_loader_load(loader, path.c_str());
    TARQ::DataLoaderHandoffData(0, nullptr, loader, update, release);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_NE(updates[0].data, updates[1].data);
    zavo::zvhost_idle();
    zavo::object_free(loader);
}

// Download notifications count only from a "remote_resource" whose URL is
// the one the loader asked for last.
TEST_F(Loader, OnlyTheLastRequestedDownloadCounts)
{
    _tarq_data_loader* loader = make(2);
    ASSERT_NE(loader, nullptr);
    const std::string wanted = "http://127.0.0.1:9/wanted.wav";
    loader->lastRequested = S(wanted.c_str());
    auto* remote = static_cast<zavo::object*>(zavo::object_new_imp(S("nobox"), S("remote_resource"), nullptr, nullptr,
                                                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(remote, nullptr);
    struct Row {
        const char* name;
        void* sender;
        const char* message;
        bool reported;
    };
    // The remote has asked for nothing yet, then for an older URL, then for the wanted one.
    auto download = [&](const std::string& url) {
        zavo::atom a = Y(url.c_str());
        zavo::object_method_typed(remote, S("download"), 1, &a, nullptr);
        zavo::zvhost_idle();
    };
    const Row before[] = {{"not a remote", owner, "error", false}, {"no request", remote, "error", false}};
    for (const Row& r : before) {
        Recorder::instance().clear();
        tarq_data_loader_notify(loader, S(""), S(r.message), r.sender, nullptr);
        EXPECT_TRUE(consoleTexts(zavo::ZVHOST_ERROR).empty()) << r.name;
    }
    download("http://127.0.0.1:9/older.wav");
    Recorder::instance().clear();
    tarq_data_loader_notify(loader, S(""), S("error"), remote, nullptr);
    EXPECT_TRUE(consoleTexts(zavo::ZVHOST_ERROR).empty()) << "older URL";
    download(wanted);
    Recorder::instance().clear();
    tarq_data_loader_notify(loader, S(""), S("other"), remote, nullptr);
    EXPECT_TRUE(consoleTexts(zavo::ZVHOST_ERROR).empty()) << "other message";
    tarq_data_loader_notify(loader, S(""), S("error"), remote, nullptr);
    EXPECT_EQ(consoleTexts(zavo::ZVHOST_ERROR), std::vector<std::string>{"Couldn't download file from " + wanted});
    zavo::object_free(remote);
    zavo::object_free(loader);
}

TEST_F(Loader, PathsAndUrlsAreToldApart)
{
    struct Row {
        const char* text;
        bool url;
    };
    for (const Row r : {Row{"http://127.0.0.1/x.wav", true}, Row{"file://x", true}, Row{"/tmp/x.wav", false},
                        Row{"x.wav", false}, Row{"a:/b", false}, Row{"", false}})
        EXPECT_EQ(tarq_path_is_url(r.text), r.url) << r.text;
}

// A host that hands over fewer channels than the object has signal inlets
// gives silence for the missing ones, not a read past its array.
TEST_F(Driven, MissingHostChannelsReadAsSilence)
{
    numInputs = 1;
    numOutputs = 2;
    for (long f = 0; f < kFrames; ++f) inputs[0][f] = 4;
    block();
    block();
    for (long f = 0; f < kFrames; ++f) {
        EXPECT_DOUBLE_EQ(outputs[0][f], 1.0);
        EXPECT_DOUBLE_EQ(outputs[1][f], 0.0);
    }
}
#endif

}  // namespace
