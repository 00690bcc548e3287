// The patcher class frame: factory entry, answers to the interface's queries,
// tag table, message-info table, start-up trace and preset id.
#include "recording_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

using quibtest::Call;
using TARQ::tarqmatic;

// Declared again here with C linkage: this only links when the definition
// carries the undecorated name.
extern "C" void* GetPatcherFactoryFunction(TARQ::PlatformInterface* platform);

namespace {

using Factory = TARQ::PatcherInterface* (*)();

// Forwards memory requests to the standard library platform while counting them, and keeps error
// texts instead of printing them. The tests compare allocations with frees to find leaks, or read
// allocations before and after a stretch of work to show that it took no memory.
class CountingPlatform : public TARQ::PlatformInterfaceStdLib {
public:
    void* malloc(std::size_t bytes) override { allocations++; return PlatformInterfaceStdLib::malloc(bytes); }
    // Counts one allocation even when it grows an existing block, which adds no matching free. The
    // tests that expect frees to equal allocations therefore also expect that no live block is
    // resized.
    void* realloc(void* p, std::size_t bytes) override { allocations++; return PlatformInterfaceStdLib::realloc(p, bytes); }
    // Freeing null is legal and gives nothing back, so it must not count, or the balance would
    // come out with more frees than allocations.
    void free(void* p) override { if (p) frees++; PlatformInterfaceStdLib::free(p); }
    void printErrorMessage(const char* text) override { errors.push_back(text); }
    int allocations = 0;
    int frees = 0;
    std::vector<std::string> errors;
};

// Installs a platform for the length of a scope and puts the previous one back, also when a failed
// ASSERT leaves the test early. Declare it after the platform it installs and before the objects
// that allocate: destruction runs in reverse, so those objects still free through the counted
// platform and the global pointer does not outlive it.
struct PlatformScope {
    explicit PlatformScope(TARQ::PlatformInterface* p) : previous(TARQ::Platform::instance()) { TARQ::Platform::setInstance(p); }
    ~PlatformScope() { TARQ::Platform::setInstance(previous); }
    TARQ::PlatformInterface* previous;
};

TEST(PatcherClass, FactoryEntryStoresPlatformAndReturnsFactory)
{
    CountingPlatform platform;
    // Installs the platform that is already current, so nothing changes here. The scope is needed
    // for its destructor, which undoes the replacement made by the factory entry on the next line.
    PlatformScope scope(TARQ::Platform::instance());
    void* entry = GetPatcherFactoryFunction(&platform);
    EXPECT_EQ(TARQ::Platform::instance(), &platform);
    ASSERT_EQ(entry, reinterpret_cast<void*>(&TARQ::createtarqmatic));

    // A null platform keeps the one in place.
    GetPatcherFactoryFunction(nullptr);
    EXPECT_EQ(TARQ::Platform::instance(), &platform);

    // Every allocation of the patcher goes through the stored platform and
    // is given back when the patcher is destroyed.
    TARQ::PatcherInterface* p = reinterpret_cast<Factory>(entry)();
    ASSERT_NE(p, nullptr);
    quibtest::RecordingEngine engine;
    // The engine is set by hand before initialize, because initialize sends a message and
    // schedules a clock through it. The engine is a local of this test and is still alive when
    // destroy runs.
    p->engine = &engine;
    p->initialize();
    p->prepareToProcess(48000, 64, false);
    // Without this check the balance below would also hold at 0 and 0, that is, if the patcher
    // bypassed the platform.
    EXPECT_GT(platform.allocations, 0);
    p->destroy();
    EXPECT_EQ(platform.frees, platform.allocations);
}

TEST(PatcherClass, FreshPatcherHasNoEngineAndEmptyLists)
{
    // The patcher comes from a factory and is released through its own destroy method, so the
    // smart pointer gets a deleter that calls it instead of using delete.
    std::unique_ptr<TARQ::PatcherInterface, void (*)(TARQ::PatcherInterface*)> p(
        TARQ::createtarqmatic(), [](TARQ::PatcherInterface* x) { x->destroy(); });
    EXPECT_EQ(p->getEngine(), nullptr);
    EXPECT_EQ(p->eventTarget, nullptr);
    auto* q = static_cast<tarqmatic*>(p.get());
    EXPECT_EQ(q->getCountRegister().length, 0u);
    EXPECT_EQ(q->getCountRegister().values, nullptr);
    EXPECT_EQ(q->getRateRegister().allocated, 0u);
}

TEST(PatcherClass, DestroyedUnpreparedFreesNoSignalBuffer)
{
    CountingPlatform platform;
    PlatformScope scope(&platform);
    {
        quibtest::RecordingEngine engine;
        tarqmatic p;
        p.engine = &engine;
        p.initialize();   // allocates the load message's and the report's lists only
    }
    // The inner block has ended, so the patcher's destructor has already run when the counts are
    // read. Two allocations match the two lists; a signal buffer taken before prepareToProcess
    // would raise the number.
    EXPECT_EQ(platform.allocations, 2);
    EXPECT_EQ(platform.frees, 2);
}

TEST(PatcherClass, EventsAndBlocksAllocateNothingOncePrepared)
{
    // Starts, toggles and loop changes on every sample of blocks inside and
    // far beyond the prepared size, with 0-sample blocks between them: the
    // records sized by the preparation hold them all.
    CountingPlatform platform;
    PlatformScope scope(&platform);
    quibtest::RecordingEngine engine;
    engine.calls.reserve(1 << 16);
    tarqmatic p;
    p.engine = &engine;
    p.initialize();
    p.prepareToProcess(48000, 16, false);
    // 2400 per second at 48000 Hz is one period every 20 samples, so the 1000-sample block spans
    // about 50 periods and the edge records are well filled.
    p.processNumMessage(tarqmatic::TAG_in3, 0, 0, 2400);
    const int before = platform.allocations;
    const double loopOn[3] = {0, 0, 1};
    const TARQ::list loop(loopOn, 3);   // built before counting starts
    // The baseline is taken after the list is built, since the list may take its own memory from
    // the same platform. The earlier reading serves just the failure text.
    const int counted = platform.allocations;
    std::vector<double> out(1000);
    double* outs[1] = {out.data()};
    // The patcher was prepared for 16 samples, so 1000 and 700 go far beyond that. A size of 0
    // sends no events, as the inner loop does not run, but process is still called.
    for (TARQ::Index n : {16, 0, 1000, 3, 0, 700}) {
        for (TARQ::Index k = 0; k < n; k++) {
            // Times are in milliseconds and 48 samples make one at this rate, so sample k of the
            // block lies k / 48.0 after the engine's current time.
            const double t = engine.now + k / 48.0;
            if (k % 3 == 0) p.processBangMessage(tarqmatic::TAG_in1, 0, t);
            // Here k is 1, 4, 7, 10 and so on, whose remainders by 2 alternate between 1 and 0, so
            // the toggle is switched on and off in turn.
            if (k % 3 == 1) p.processNumMessage(tarqmatic::TAG_valin, tarqmatic::TAG_toggle_obj_19, t, k % 2);
            if (k % 3 == 2) p.processListMessage(tarqmatic::TAG_in4, 0, t, loop);
            // This comes on top of one of the three events above, so each sample carries two
            // events and the 1000-sample block has 2000 of them.
            p.processNumMessage(tarqmatic::TAG_in5, 0, t, k % 4 == 0 ? 1 : 2);
        }
        p.process(nullptr, 0, outs, 1, n);
        engine.now += n / 48.0;
    }
    EXPECT_EQ(platform.allocations, counted) << "allocations before the first event: " << before;
    // Shows that edges really were scheduled. A patcher that did nothing would also pass the
    // allocation check.
    EXPECT_FALSE(engine.clocks(tarqmatic::bangsRiseClock).empty());
}

TEST(PatcherClass, QueryAnswers)
{
    tarqmatic p;
    TARQ::PatcherInterface& i = p;
    EXPECT_EQ(i.getNumParameters(), 0u);
    for (TARQ::ParameterIndex index : {0u, 7u, 1000u}) {
        EXPECT_STREQ(i.getParameterName(index), "bogus");
        EXPECT_STREQ(i.getParameterId(index), "bogus");
        EXPECT_EQ(i.getParameterValue(index), 0);
        EXPECT_EQ(i.getParameterNormalized(index), 0);
    }
    TARQ::ParameterInfo info;
    // 77 is a marker: finding it unchanged afterwards shows that the query leaves the caller's
    // structure alone when there are no parameters.
    info.type = 77;
    i.getParameterInfo(0, &info);
    EXPECT_EQ(info.type, 77);
    EXPECT_EQ(i.convertToNormalizedParameterValue(0, 3.5), 3.5);
    EXPECT_EQ(i.constrainParameterValue(0, -9), -9);
    // Converting from normalized clamps to the range 0 to 1, so 1.5 becomes 1 and -0.5 becomes 0.
    // The opposite direction and the constraint above pass values through: 3.5 and -9 come back as
    // they went in.
    struct Norm {
        double in, out;
    } norms[] = {{1.5, 1}, {-0.5, 0}, {0.25, 0.25}, {1, 1}, {0, 0}};
    for (const Norm& n : norms) EXPECT_EQ(i.convertFromNormalizedParameterValue(0, n.in), n.out) << n.in;
    // NaN passes through the clamp. It needs its own check because it compares unequal to itself
    // and could not be a row of the table.
    EXPECT_TRUE(std::isnan(i.convertFromNormalizedParameterValue(0, std::numeric_limits<double>::quiet_NaN())));

    EXPECT_EQ(i.getNumMidiInputPorts(), 0u);
    EXPECT_EQ(i.getNumMidiOutputPorts(), 0u);
    EXPECT_EQ(i.getNumInputChannels(), 0u);
    EXPECT_EQ(i.getNumOutputChannels(), 1u);
    EXPECT_EQ(i.getNumDataRefs(), 0);
    EXPECT_EQ(i.getDataRef(0), nullptr);
    EXPECT_EQ(i.getNumSignalInParameters(), 0u);
    EXPECT_EQ(i.getNumSignalOutParameters(), 0u);
    EXPECT_EQ(i.getNumMessages(), 8u);
    EXPECT_FALSE(i.hasFixedVectorSize());
    EXPECT_EQ(i.getProbingChannels(0), 0u);
    EXPECT_EQ(static_cast<TARQ::ProbingInterface&>(p).getProbingChannels(3), 0u);
    // Nothing has been prepared yet, so these two are the values held before prepareToProcess: no
    // block size and a rate of 44100.
    EXPECT_EQ(i.getMaxBlockSize(), 0u);
    EXPECT_EQ(i.getSampleRate(), 44100);
}

TEST(PatcherClass, ParameterEventsChangeNothingAndSendParameterNotifies)
{
    quibtest::RecordingEngine engine;
    tarqmatic p;
    p.engine = &engine;
    TARQ::PatcherEventTarget& target = p;
    target.processParameterEvent(0, 0.5, 0);
    target.processParameterBangEvent(3, 0);
    target.processNormalizedParameterEvent(1, 0.5, 0);
    target.processDataViewUpdate(0, 0);
    target.processOutletAtCurrentTime(nullptr, 0, 1);
    const std::uint8_t bytes[3] = {0x90, 60, 100};
    target.processMidiEvent(0, 0, bytes, 3);
    EXPECT_TRUE(engine.calls.empty());

    // The index is passed on without a range check, although the patcher reports zero parameters.
    // The flag does not suppress the notification: both true and false produce one.
    p.sendParameter(2, true);
    p.sendParameter(5, false);
    ASSERT_EQ(engine.calls.size(), 2u);
    EXPECT_EQ(engine.calls[0].kind, Call::ParamChanged);
    EXPECT_EQ(engine.calls[0].index, 2u);
    EXPECT_EQ(engine.calls[0].value, 0);
    EXPECT_EQ(engine.calls[1].index, 5u);
}

TEST(PatcherClass, ResolveTagKnowsExactlyTheTagTable)
{
    const char* texts[] = {"in1", "in2", "in3", "in4", "in5", "out2", "out3", "out4",
                           "number~_obj-20", "toggle_obj-19", "button_obj-16", "button_obj-23",
                           "loadmess_obj-22", "valin", "valout", "bangin", "bangout", "sig", "mode",
                           "setup", "monitor", "startupbang", "assign"};
    tarqmatic p;
    std::set<TARQ::MessageTag> ids;
    for (const char* t : texts) {
        const TARQ::MessageTag id = TARQ::TAG(t);
        ids.insert(id);
        EXPECT_STREQ(p.resolveTag(id), t);
    }
    // Equal to the number of texts, so no two of them hash to the same id. A collision would make
    // one tag unreachable in any lookup by id.
    EXPECT_EQ(ids.size(), 23u);
    // An unknown id gives an empty string and not null, so callers can compare the result
    // directly. out1 is among the unknown ones because it is a signal outlet and carries no
    // messages.
    for (const char* unknown : {"out1", "in6", "", "bogus", "in"}) EXPECT_STREQ(p.resolveTag(TARQ::TAG(unknown)), "") << unknown;
    // Literal ids pin the hash itself. The loop above computes its ids with the same TAG function,
    // so it would still pass if the hash changed.
    EXPECT_STREQ(p.resolveTag(0x3422772c), "in1");
    EXPECT_STREQ(p.resolveTag(0x04aac1cf), "assign");
}

TEST(PatcherClass, MessageInfoTable)
{
    // Outports come first with type 1, then inports with type 0, in table order and not in numeric
    // order: in1 stands fourth among the inports. Index 8 is the first past the end, and the
    // largest index checks that the bound holds for huge values too.
    struct Row {
        TARQ::Index index;
        const char* tag;
        std::int32_t type;
    } rows[] = {
        {0, "out2", 1}, {1, "out3", 1}, {2, "out4", 1}, {3, "in2", 0}, {4, "in3", 0},
        {5, "in4", 0},  {6, "in1", 0},  {7, "in5", 0},  {8, "", 2},    {~0ull, "", 2},
    };
    tarqmatic p;
    for (const Row& r : rows) {
        const TARQ::MessageInfo* info = p.getMessageInfo(r.index);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->tag, r.tag) << r.index;
        EXPECT_EQ(info->type, r.type) << r.index;
    }
    // The out-of-range answer is the shared null record itself, checked by address and not just by
    // content.
    EXPECT_EQ(p.getMessageInfo(8), &TARQ::NullMessageInfo);
    EXPECT_EQ(p.getMessageInfo(6), p.getMessageInfo(6));   // static records
}

TEST(PatcherClass, ClockIndicesFitInt32)
{
    const TARQ::ClockId clocks[] = {tarqmatic::startupClock, tarqmatic::bangsRiseClock, tarqmatic::bangsFallClock,
                                    tarqmatic::endRiseClock, tarqmatic::endFallClock,   tarqmatic::countClock};
    // The exact values are fixed here, so a changed index fails even if it is still distinct and
    // within range. The patcher tells its clocks apart by these numbers, hence the check for
    // duplicates below.
    const TARQ::ClockId expected[] = {892732297, -611950441, -1584063977, -1313779944, 1151781846, -1494586265};
    std::set<TARQ::ClockId> distinct(std::begin(clocks), std::end(clocks));
    EXPECT_EQ(distinct.size(), 6u);
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(clocks[k], expected[k]);
        EXPECT_GE(clocks[k], std::numeric_limits<std::int32_t>::min());
        EXPECT_LE(clocks[k], std::numeric_limits<std::int32_t>::max());
    }
}

TEST(PatcherClass, InitializeSendsSetupAndSchedulesStartupClock)
{
    // Two start times separate the two rules: the setup message carries time 0 in both cases,
    // while the startup clock is scheduled at the engine's current time, 0 or 250.
    for (double now : {0.0, 250.0}) {
        quibtest::RecordingEngine engine;
        engine.now = now;
        tarqmatic p;
        p.engine = &engine;
        p.initialize();
        ASSERT_EQ(engine.calls.size(), 2u);
        EXPECT_EQ(engine.calls[0].kind, Call::Num);
        EXPECT_EQ(engine.calls[0].tag, TARQ::TAG("setup"));
        EXPECT_EQ(engine.calls[0].objectId, TARQ::TAG("number~_obj-20"));
        EXPECT_EQ(engine.calls[0].value, 1);
        EXPECT_EQ(engine.calls[0].time, 0);
        EXPECT_EQ(engine.calls[1].kind, Call::Clock);
        EXPECT_EQ(engine.calls[1].clock, 892732297);
        EXPECT_EQ(engine.calls[1].time, now);
        // The engine records the target as a base pointer. The cast through PatcherEventTarget
        // names the base path to take, so that the same subobject address is compared.
        EXPECT_EQ(engine.calls[1].target, static_cast<TARQ::EventTarget*>(static_cast<TARQ::PatcherEventTarget*>(&p)));
        EXPECT_EQ(p.getSampleOffset(), 0);
    }
}

TEST(PatcherClass, PresetCarriesOnlyThePresetId)
{
    tarqmatic p;
    TARQ::PatcherState state;
    p.getPreset(state);
    // Counting the entries proves that nothing but the preset id was stored; looking up the key
    // alone would not show extra entries.
    EXPECT_EQ(std::distance(state.begin(), state.end()), 1);
    ASSERT_TRUE(state.containsValue("__presetid"));
    EXPECT_STREQ(state.getString("__presetid"), "tarq");

    // Neither the state hand-over nor setting a preset changes anything.
    quibtest::RecordingEngine engine;
    p.engine = &engine;
    p.getState(state);
    p.setPreset(0, state);
    EXPECT_TRUE(engine.calls.empty());
}

TEST(PatcherClass, BlocksDoNotAllocate)
{
    CountingPlatform platform;
    PlatformScope scope(&platform);
    quibtest::Rig rig(48000, 64);
    // The huge count keeps the run from finishing during the test. With 4800 per second a period
    // lasts 10 samples, so one second holds about 4800 rising edges, far above the 100 asked for
    // at the end.
    rig.patcher.processNumMessage(tarqmatic::TAG_in2, 0, 0, 1e9);
    rig.patcher.processNumMessage(tarqmatic::TAG_in3, 0, 0, 4800);
    rig.patcher.processNumMessage(tarqmatic::TAG_in5, 0, 0, 1);
    rig.patcher.processBangMessage(tarqmatic::TAG_in1, 0, 0);
    rig.engine.calls.reserve(100000);
    std::vector<double> out(64);
    const int before = platform.allocations;
    for (int b = 0; b < 750; b++) rig.block(out.data(), 64);   // 1 s: ten reports, many edges
    const std::vector<Call> reports = rig.engine.messages(tarqmatic::TAG_monitor);
    ASSERT_EQ(reports.size(), 10u);
    EXPECT_EQ(reports[9].list.size(), 1u);
    // Two neighbouring reports differ, so they carry a value that moves with the signal and not
    // one stored at the start.
    EXPECT_NE(reports[9].list[0], reports[8].list[0]);
    EXPECT_EQ(platform.allocations - before, 0);
    EXPECT_GT(rig.engine.clocks(tarqmatic::bangsRiseClock).size(), 100u);
}

TEST(PatcherClass, OutOfRangeListReadWarnsOncePerPlatform)
{
    CountingPlatform platform;
    PlatformScope scope(&platform);
    quibtest::Rig rig(48000, 64);
    const TARQ::list empty;
    rig.patcher.processListMessage(tarqmatic::TAG_sig, tarqmatic::TAG_number_obj_20, 0, empty);
    rig.patcher.processListMessage(tarqmatic::TAG_sig, tarqmatic::TAG_number_obj_20, 0, empty);
    EXPECT_EQ(rig.patcher.getSigValue(), 0);
    // The whole vector is compared, so two identical reads must give exactly one warning. The read
    // itself still yields a value, the 0 checked above.
    EXPECT_EQ(platform.errors, std::vector<std::string>{"list index out of range"});
    // Empty lists on the inports are read with their own defaults, silently.
    for (TARQ::MessageTag tag : {tarqmatic::TAG_in1, tarqmatic::TAG_in2, tarqmatic::TAG_in3, tarqmatic::TAG_in4, tarqmatic::TAG_in5})
        rig.patcher.processListMessage(tag, 0, 0, empty);
    EXPECT_EQ(platform.errors.size(), 1u);
}

TEST(PatcherClass, SecondInitializeReleasesBuffersAndStartsOver)
{
    CountingPlatform platform;
    PlatformScope scope(&platform);
    {
        quibtest::Rig rig(48000, 64);
        rig.patcher.initialize();
        // Initializing again drops the signal buffers, so the patcher is back in its unprepared
        // state and needs prepareToProcess before it can sound.
        EXPECT_EQ(rig.patcher.getBufferCapacity(), 0u);
        EXPECT_EQ(rig.patcher.getTriggerSignal(), nullptr);
        // Filled with 1 so that the zeros found afterwards must have been written by the block,
        // even though the patcher has no buffers at that point.
        std::vector<double> out(64, 1);
        rig.block(out.data(), 64);
        for (double v : out) EXPECT_EQ(v, 0.0);
        rig.patcher.prepareToProcess(48000, 64, false);
        EXPECT_EQ(rig.patcher.getBufferCapacity(), 64u);
    }
    // Also covers the buffers released by the second initialize: had it merely forgotten them, the
    // allocations would outnumber the frees.
    EXPECT_EQ(platform.frees, platform.allocations);
}

} // namespace
