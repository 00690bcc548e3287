// The thread-safe engine on one thread: patcher swap, its hand-shake flags,
// synchronous presets and the service queue.
#include "EngineTestPatcher.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace TARQ {
namespace test {
namespace {

constexpr double SampleRate = 64000;
constexpr Index Frames = 64;   // 1 ms

// A clock that advances one second each time the swap reads it.
std::atomic<std::uint64_t> fakeNs{0};
std::atomic<int> fakeReads{0};
std::uint64_t fakeClock()
{
    ++fakeReads;
    return fakeNs.fetch_add(1000000000ull);
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        first = new TestPatcher(2, &destroyed);
        first->handover = 17.0;
        EXPECT_TRUE(engine.setPatcher(UniquePtr<PatcherInterface>(first)));
        runner = std::make_unique<BlockRunner>(engine, SampleRate, Frames);
    }

    std::atomic<int> destroyed{0};
    Engine engine;
    TestPatcher* first = nullptr;
    std::unique_ptr<BlockRunner> runner;
};

TEST_F(EngineTest, SwapHandsOverStateAndKeepsOnlyUntargetedEvents)
{
    runner->run(2);
    auto pi = engine.createParameterInterface(ParameterEventInterface::Synchronous, nullptr);
    const double t = engine.getCurrentTime();
    engine.scheduleEvent(MessageEvent(TAG("in1"), 0, t, MessageEvent::Number, 1.0));          // to the patcher
    engine.scheduleClockEvent(first, 4, t);                                                    // to a part of the old one
    engine.scheduleEvent(MessageEvent(TAG("in1"), 0, t, MessageEvent::Number, 2.0, nullptr, first));
    engine.scheduleEvent(TempoEvent{t, 99.0});                                                 // no target field

    auto second = new TestPatcher(3, &destroyed);
    second->onInitialize = [](TestPatcher& p) {
        p.getEngine()->scheduleClockEvent(&p, 8, p.getEngine()->getCurrentTime());
    };
    EXPECT_TRUE(engine.setPatcher(UniquePtr<PatcherInterface>(second)));
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(second->receivedHandover, 17.0);
    EXPECT_EQ(second->getEngine(), &engine);
    EXPECT_EQ(second->eventTarget, nullptr);
    // The old patcher's rate and block size are carried over.
    EXPECT_EQ(second->sampleRate, SampleRate);
    EXPECT_EQ(second->blockSize, Frames);
    EXPECT_EQ(engine.getParamNameHash().getIndexForID("p2"), 2);
    EXPECT_EQ(static_cast<ParameterInterfaceSync*>(pi.get())->getNumParameters(), 3u);

    RecordingHandler handler;
    ParameterInterfaceSync listener(engine, &handler);
    runner->run();
    // Equal times: untargeted events from before the swap, start-up begin,
    // what initialize scheduled, start-up end.
    ASSERT_EQ(second->log.size(), 3u);
    EXPECT_EQ(second->log[0].kind, Delivered::Message);
    EXPECT_EQ(second->log[0].value, 1.0);
    EXPECT_EQ(second->log[1].kind, Delivered::Tempo);
    EXPECT_EQ(second->log[2].kind, Delivered::Clock);
    EXPECT_EQ(second->log[2].tag, 8u);
    auto startups = handler.eventsOf<StartupEvent>();
    ASSERT_EQ(startups.size(), 2u);
    EXPECT_EQ(startups[0].type, StartupEvent::Begin);
    EXPECT_EQ(startups[1].type, StartupEvent::End);
}

TEST_F(EngineTest, NoPatcherInstallsTheNullPatcher)
{
    EXPECT_FALSE(engine.setPatcher(nullptr));
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(engine.getNumParameters(), 0u);
    EXPECT_EQ(engine.getPatcher().getNumOutputChannels(), 2u);
    runner->left.assign(Frames, 5.0);
    runner->run();
    for (double v : runner->left) ASSERT_EQ(v, 0.0);
}

// A swap started while a block runs (here: from inside the block, on the same
// thread) spins until its clock passes 10 s, then answers false and changes nothing.
TEST_F(EngineTest, SwapGivesUpAfterTenSecondsOfARunningBlock)
{
    fakeNs = 0;
    fakeReads = 0;
    engine.setSwapClock(&fakeClock);
    bool swapped = true;
    std::atomic<int> replacementDestroyed{0};
    first->onNextProcess = [&](TestPatcher&) {
        swapped = engine.setPatcher(UniquePtr<PatcherInterface>(new TestPatcher(5, &replacementDestroyed)));
    };
    runner->run();
    EXPECT_FALSE(swapped);
    EXPECT_EQ(replacementDestroyed.load(), 1);   // released, never installed
    EXPECT_GE(fakeReads.load(), 11);
    EXPECT_LE(fakeReads.load(), 13);
    EXPECT_EQ(&engine.getPatcher(), first);
    EXPECT_EQ(engine.getNumParameters(), 2u);
    // The engine processes again at once.
    const double before = engine.getCurrentTime();
    runner->run();
    EXPECT_GT(engine.getCurrentTime(), before);
    EXPECT_TRUE(engine.prepareToProcess(SampleRate, Frames));
}

// While a swap runs (here: inside the new patcher's initialize) every
// operation that meets it steps back without waiting.
TEST_F(EngineTest, OperationsDuringASwapStepBack)
{
    runner->run();
    struct Seen {
        bool prepared = true;
        bool presetEmpty = false;
        double timeBefore = 0, timeAfter = 0;
        double sample = 0;
        bool insideProcess = true;
    } seen;
    auto second = new TestPatcher(2);
    second->params = {4.0, 4.0};
    second->onInitialize = [&](TestPatcher& p) {
        seen.prepared = engine.prepareToProcess(48000, 32);
        seen.presetEmpty = engine.getPresetSync()->isEmpty();
        auto preset = UniquePresetPtr(new PatcherState());
        preset->add("p0", 1.0);
        engine.setPresetSync(std::move(preset));
        double buffer[Frames];
        std::fill(buffer, buffer + Frames, 3.0);
        double* outs[1] = {buffer};
        seen.timeBefore = engine.getCurrentTime();
        engine.process(nullptr, 0, outs, 1, Frames);
        seen.timeAfter = engine.getCurrentTime();
        seen.sample = buffer[Frames - 1];
        seen.insideProcess = engine.insideProcessThread();
        EXPECT_EQ(p.params[0], 4.0);
    };
    ASSERT_TRUE(engine.setPatcher(UniquePtr<PatcherInterface>(second)));
    EXPECT_FALSE(seen.prepared);
    EXPECT_TRUE(seen.presetEmpty);
    EXPECT_EQ(second->params[0], 4.0);   // the preset was dropped
    EXPECT_EQ(seen.sample, 3.0);         // outputs untouched
    EXPECT_EQ(seen.timeAfter, seen.timeBefore);
    EXPECT_FALSE(seen.insideProcess);
    EXPECT_NE(second->sampleRate, 48000);
}

TEST_F(EngineTest, PresetsAtOnceOutsideASwap)
{
    first->params = {2.0, 3.0};
    auto state = engine.getPresetSync();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->getDouble("p1"), 3.0);

    RecordingHandler handler;
    ParameterInterfaceSync listener(engine, &handler);
    auto preset = UniquePresetPtr(new PatcherState());
    preset->add("p0", 8.0);
    engine.setPresetSync(std::move(preset));
    EXPECT_EQ(first->params[0], 8.0);
    // The change is bracketed and pushed at once, not coalesced.
    auto presets = handler.eventsOf<PresetEvent>();
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].type, PresetEvent::SettingBegin);
    EXPECT_EQ(presets[1].type, PresetEvent::SettingEnd);
    EXPECT_EQ(handler.eventsOf<ParameterEvent>().size(), 1u);
}

TEST_F(EngineTest, ExceptionsLeaveTheFlagsCleared)
{
    first->onProcess = [](TestPatcher&) { throw std::runtime_error("block"); };
    EXPECT_THROW(runner->run(), std::runtime_error);
    EXPECT_FALSE(engine.insideProcessThread());
    first->onProcess = nullptr;

    auto failing = new TestPatcher(1);
    failing->onInitialize = [](TestPatcher&) { throw std::runtime_error("init"); };
    EXPECT_THROW(engine.setPatcher(UniquePtr<PatcherInterface>(failing)), std::runtime_error);
    // Neither flag is left set: a block runs and a swap succeeds.
    EXPECT_TRUE(engine.prepareToProcess(SampleRate, Frames));
    runner->run();
    EXPECT_TRUE(engine.setPatcher(UniquePtr<PatcherInterface>(new TestPatcher(1))));
}

TEST_F(EngineTest, PatcherChangedHandlerToldAfterEverySwap)
{
    struct Counter : PatcherChangedHandler {
        int calls = 0;
        void patcherChanged() override { ++calls; }
    } counter;
    engine.setPatcherChangedHandler(&counter);
    engine.setPatcher(UniquePtr<PatcherInterface>(new TestPatcher(1)));
    engine.setPatcher(nullptr);
    EXPECT_EQ(counter.calls, 2);
}

TEST_F(EngineTest, InsideProcessThreadOnlyDuringABlock)
{
    bool inside = false;
    first->onProcess = [&](TestPatcher&) { inside = engine.insideProcessThread(); };
    runner->run();
    EXPECT_TRUE(inside);
    EXPECT_FALSE(engine.insideProcessThread());
}

TEST_F(EngineTest, ServiceQueueSkipsUnknownTypesAndDeactivatesOnRemove)
{
    auto pi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    auto* impl = static_cast<ParameterInterfaceAsync*>(pi.get())->getImpl();
    engine.queueServiceEvent(ServiceNotification{7, impl});
    engine.queueServiceEvent(ServiceNotification{ServiceNotification::AddInterface, nullptr});
    runner->run();
    ASSERT_EQ(engine.getActiveInterfaces().size(), 1u);
    engine.queueServiceEvent(ServiceNotification{ServiceNotification::RemoveInterface, impl});
    engine.queueServiceEvent(ServiceNotification{ServiceNotification::RemoveInterface, impl});
    runner->run();
    EXPECT_TRUE(engine.getActiveInterfaces().empty());
    EXPECT_FALSE(impl->isActive());
    pi.reset();   // already inactive: queues nothing
    runner->run();
    EXPECT_TRUE(engine.getActiveInterfaces().empty());
}

// Called while the first of two clocks of one target is delivered: both are
// still in the running walk.
TEST_F(EngineTest, EventTargetsMovedOrRescheduledFromTheRunningWalk)
{
    struct Case {
        bool move;
        std::size_t firstNow, otherNow, firstNext, otherNext;
    } cases[] = {
        {true, 1, 1, 0, 2},    // retargeted: the rest of the walk and the copies go to the other target
        {false, 2, 0, 2, 0},   // rescheduled: delivered again in the next walk
    };
    for (const auto& c : cases) {
        TestPatcher other(0);
        first->log.clear();
        first->onClock = [&](TestPatcher& p, ClockId index) {
            if (index != 1) return;
            if (c.move) p.getEngine()->updatePatcherEventTarget(&p, &other);
            else p.getEngine()->rescheduleEventTarget(&p);
        };
        const double t = runner->now;
        // Delivered before the call: its copy still carries the three values.
        auto values = std::make_shared<list>();
        values->push(1.0);
        values->push(2.0);
        values->push(3.0);
        engine.scheduleEvent(MessageEvent(TAG("in1"), 0, t, MessageEvent::List, 0, values, first));
        engine.scheduleClockEvent(first, 1, t);
        engine.scheduleClockEvent(first, 2, t);
        runner->run();
        EXPECT_EQ(first->deliveredOf(Delivered::Clock).size(), c.firstNow) << c.move;
        EXPECT_EQ(other.deliveredOf(Delivered::Clock).size(), c.otherNow) << c.move;
        first->onClock = nullptr;
        first->log.clear();
        other.log.clear();
        runner->run();
        EXPECT_EQ(first->deliveredOf(Delivered::Clock).size(), c.firstNext) << c.move;
        EXPECT_EQ(other.deliveredOf(Delivered::Clock).size(), c.otherNext) << c.move;
        const auto lists = (c.move ? other : *first).deliveredOf(Delivered::List);
        ASSERT_EQ(lists.size(), 1u) << c.move;
        EXPECT_EQ(lists[0].value, 3.0) << c.move;
    }
}

// A clock that its own delivery moved to another target stays moved for the
// rest of the walk: a later look at the walk's events finds it there.
TEST_F(EngineTest, AClockMovedByItsOwnDeliveryStaysMovedInTheWalk)
{
    TestPatcher other(0);
    first->log.clear();
    first->onClock = [&](TestPatcher& p, ClockId index) {
        if (index == 1) p.getEngine()->updatePatcherEventTarget(&p, &other);
    };
    other.onClock = [&](TestPatcher&, ClockId index) {
        if (index == 2) engine.rescheduleEventTarget(first);
    };
    const double t = runner->now;
    engine.scheduleClockEvent(first, 1, t);
    engine.scheduleClockEvent(first, 2, t);
    runner->run();
    EXPECT_EQ(first->deliveredOf(Delivered::Clock).size(), 1u);
    EXPECT_EQ(other.deliveredOf(Delivered::Clock).size(), 1u);
    first->onClock = nullptr;
    other.onClock = nullptr;
    first->log.clear();
    other.log.clear();
    runner->run();
    // Only the copies the move made, both at the new target.
    EXPECT_EQ(first->deliveredOf(Delivered::Clock).size(), 0u);
    EXPECT_EQ(other.deliveredOf(Delivered::Clock).size(), 2u);
}

// A patcher whose release is recorded instead of freeing it, so that a
// delivery after its release shows in its log.
class Released : public TestPatcher {
public:
    using TestPatcher::TestPatcher;
    void destroy() override { released = true; }
    bool released = false;
};

// The new patcher's initialize throws after the old one is gone: the old
// one's pending clock and data reference must not outlive it.
TEST(EngineFailedSwap, OldPatchersEventsAndReferencesGoWithIt)
{
    Engine engine;
    Released old(1);
    old.addDataRef("table", DataType::Float32AudioBuffer);
    ASSERT_TRUE(engine.setPatcher(UniquePtr<PatcherInterface>(&old)));
    BlockRunner runner(engine, SampleRate, Frames);
    runner.run();
    ASSERT_EQ(engine.getNumExternalDataRefs(), 1);
    engine.scheduleClockEvent(&old, 3, runner.now + 5);

    auto* failing = new TestPatcher(1);
    failing->onInitialize = [](TestPatcher&) { throw std::runtime_error("init"); };
    EXPECT_THROW(engine.setPatcher(UniquePtr<PatcherInterface>(failing)), std::runtime_error);
    ASSERT_TRUE(old.released);
    old.log.clear();

    runner.run(10);   // past the clock's time
    EXPECT_TRUE(old.log.empty());
    EXPECT_EQ(engine.getNumExternalDataRefs(), 0);
    EXPECT_EQ(engine.getExternalDataInfo(0).type, 0);
    // The start-up bracket of the failed patcher was closed: a preset touch
    // is reported again.
    RecordingHandler handler;
    ParameterInterfaceSync listener(engine, &handler);
    engine.presetTouched();
    EXPECT_EQ(handler.eventsOf<PresetEvent>().size(), 1u);
}

// States that a block applied or captured are freed by the client thread
// that next asks, never by the block.
TEST_F(EngineTest, BlocksLeaveAppliedAndCapturedPresetsToTheClient)
{
    std::thread::id freedOn;
    bool freed = false;
    PatcherStatePtr applied(new PatcherState(), [&](PatcherState* p) {
        freed = true;
        freedOn = std::this_thread::get_id();
        delete p;
    });
    applied->add("p0", 4.0);
    std::weak_ptr<const PatcherState> captured;
    engine.scheduleEvent(PresetEvent{runner->now, PresetEvent::Set, std::move(applied), nullptr});
    engine.scheduleEvent(PresetEvent{runner->now, PresetEvent::Get, nullptr,
                                     [&](ConstPatcherStatePtr s) { captured = s; }});
    std::thread audio([&] { runner->run(); });
    audio.join();
    EXPECT_EQ(first->params[0], 4.0);
    EXPECT_FALSE(freed);
    EXPECT_FALSE(captured.expired());
    engine.releaseRetiredPresets();
    EXPECT_TRUE(freed);
    EXPECT_EQ(freedOn, std::this_thread::get_id());
    EXPECT_TRUE(captured.expired());
}

// However many presets a client applies and reads between two blocks
// (more than the engine has room to retire), the block frees none of their
// states: the client's thread frees each when it next asks.
TEST_F(EngineTest, ManyPresetsBetweenTwoBlocksAreAllFreedOnTheClientsThread)
{
    constexpr int Count = 100;
    auto client = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    std::mutex mutex;
    std::vector<std::thread::id> freedOn;
    const auto tracked = [&] {
        return PatcherStatePtr(new PatcherState(), [&](PatcherState* p) {
            std::lock_guard<std::mutex> lock(mutex);
            freedOn.push_back(std::this_thread::get_id());
            delete p;
        });
    };
    int captured = 0;
    for (int i = 0; i < Count; ++i) {
        PatcherStatePtr applied = tracked();
        applied->add("p0", static_cast<double>(i));
        client->scheduleEvent(PresetEvent{runner->now, PresetEvent::Set, std::move(applied), nullptr});
        // A read that brings the empty state to fill.
        client->scheduleEvent(PresetEvent{runner->now, PresetEvent::Get, tracked(),
                                          [&](ConstPatcherStatePtr s) { captured += s->containsValue("p0"); }});
    }
    std::thread audio([&] { runner->run(); });
    audio.join();
    EXPECT_EQ(first->params[0], Count - 1.0);
    EXPECT_EQ(captured, Count);
    EXPECT_TRUE(freedOn.empty()) << freedOn.size() << " states freed by the block";
    engine.releaseRetiredPresets();
    EXPECT_EQ(freedOn.size(), 2u * Count);
    for (const auto& id : freedOn) EXPECT_EQ(id, std::this_thread::get_id());
}

// The engine's own thread checks (builds with QUIB_THREAD_CHECKS): each
// call below breaks a thread rule and ends the process with a message.
using EngineThreadCheckDeathTest = EngineTest;

TEST_F(EngineThreadCheckDeathTest, EachBrokenRuleEndsTheProcess)
{
#ifndef QUIB_THREAD_CHECKS
    GTEST_SKIP() << "thread checks are off in this build";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto pi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    auto* impl = static_cast<ParameterInterfaceAsync*>(pi.get())->getImpl();
    EventList<EventVariant> list;
    // What another thread does while a block runs.
    const auto duringABlock = [&](std::function<void()> call) {
        first->onNextProcess = [&](TestPatcher&) { std::thread(call).join(); };
        runner->run();
    };
    struct Row {
        const char* rule;
        std::function<void()> breakIt;
        const char* message;
    };
    const Row rows[] = {
        {"a preset read while a block runs",
         [&] { duringABlock([&] { engine.getPresetSync(); }); },
         "getPresetSync: one engine section at a time"},
        {"a preset set while a block runs",
         [&] { duringABlock([&] { engine.setPresetSync(UniquePresetPtr(new PatcherState())); }); },
         "setPresetSync: one engine section at a time"},
        {"a block while a block runs",
         [&] { duringABlock([&] { engine.process(nullptr, 0, nullptr, 0, Frames); }); },
         "process: one engine section at a time"},
        {"the service queue read outside a block and a swap", [&] { engine.handleServiceQueue(); },
         "handleServiceQueue: the service queue is read by the processing thread"},
        {"an interface's queue drained outside a block", [&] { impl->drainIncomingQueueToEventList(list, 0); },
         "drainIncomingQueueToEventList: the queue's only consumer is the processing thread"},
        {"an interface's dirty slots pushed outside a block", [&] { impl->pushDirtyParameters(0); },
         "pushDirtyParameters: the dirty slots belong to the processing thread"},
    };
    for (const Row& r : rows) EXPECT_DEATH(r.breakIt(), r.message) << r.rule;
}

} // namespace
} // namespace test
} // namespace TARQ
