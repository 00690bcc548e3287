// Synchronous and trigger parameter interfaces on the processing thread.
#include "EngineTestPatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace TARQ {
namespace test {
namespace {

// Sends events from client-side parameter interfaces through an engine to a test patcher and
// checks when they arrive on both sides. Through a synchronous interface an event is scheduled and
// reaches the patcher in the next block that is run; through a trigger interface it is delivered
// before the call returns, after whatever was due earlier. In the other direction, the patcher's
// changes and echoes go to the interface's handler, filtered by a shadow copy of the parameter
// values. The fixture runs one block before a test begins, so tests start with an empty log and an
// engine time of 1 ms.
constexpr double SampleRate = 64000;
constexpr Index Frames = 64;   // 1 ms

class SyncInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine takes ownership on the next line. The raw pointer stays behind so that tests
        // can set parameters and read the log, and it is valid for as long as the engine keeps
        // this patcher.
        patcher = new TestPatcher(2);
        engine.setPatcher(UniquePtr<PatcherInterface>(patcher));
        runner = std::make_unique<BlockRunner>(engine, SampleRate, Frames);
        runner->run();   // deliver the start-up bracket
        patcher->log.clear();
    }

    Engine engine;
    TestPatcher* patcher = nullptr;
    // Declared after the engine it was built with, so it is destroyed first.
    std::unique_ptr<BlockRunner> runner;
};

TEST_F(SyncInterfaceTest, JoinsAndLeavesActiveInterfacesAtOnce)
{
    RecordingHandler handler;
    // Compares addresses without dereferencing them, which is why it can still be asked about an
    // interface that has been destroyed.
    auto count = [this](const ParameterEventInterface* pi) {
        const auto& active = engine.getActiveInterfaces();
        return std::count(active.begin(), active.end(), pi);
    };
    for (auto type : {ParameterEventInterface::Synchronous, ParameterEventInterface::Trigger}) {
        auto pi = engine.createParameterInterface(type, &handler);
        EXPECT_EQ(count(pi.get()), 1);
        EXPECT_EQ(handler.parameterInterface, pi.get());
        const ParameterEventInterface* raw = pi.get();
        // Releasing the pointer is all a client does to leave: the engine's list must already be
        // without the interface when reset() returns, with no block run in between.
        pi.reset();
        EXPECT_EQ(count(raw), 0);
    }
}

TEST_F(SyncInterfaceTest, ParameterSetIsUnconstrainedAndRaisedToNow)
{
    auto pi = engine.createParameterInterface(ParameterEventInterface::Synchronous, nullptr);
    patcher->params[1] = 6.0;
    EXPECT_EQ(pi->getParameterValue(1), 6.0);   // the patcher's value
    // The time -3.0 lies before the engine's 1 ms, so the event is moved up to 1.0, while the
    // value 15.0 passes through as it is.
    pi->setParameterValue(0, 15.0, -3.0);
    EXPECT_TRUE(patcher->log.empty());           // scheduled, not delivered
    runner->run();
    auto got = patcher->deliveredOf(Delivered::Parameter);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value, 15.0);
    EXPECT_EQ(got[0].time, 1.0);   // the engine's time when it was scheduled
}

TEST_F(SyncInterfaceTest, PresetGetAnsweredBeforeScheduleReturns)
{
    auto pi = engine.createParameterInterface(ParameterEventInterface::Synchronous, nullptr);
    patcher->params = {3.0, 4.0};
    PatcherStatePtr received;
    PresetEvent get;
    get.type = PresetEvent::Get;
    // 500 lies far ahead of the engine's 1 ms and no block is run, so a state received by the
    // check below shows that the requested time does not delay a get.
    get.time = 500;
    get.callback = [&received](ConstPatcherStatePtr s) { received = std::const_pointer_cast<PatcherState>(s); };
    pi->scheduleEvent(get);
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->getDouble("p0"), 3.0);
}

// A value the client set is not reported back when the patcher echoes it
// unchanged a second time; changes from elsewhere always are.
TEST_F(SyncInterfaceTest, OwnEchoSuppressedOnceShadowAgrees)
{
    RecordingHandler handler;
    auto pi = engine.createParameterInterface(ParameterEventInterface::Synchronous, &handler);
    auto* impl = static_cast<ParameterInterfaceSync*>(pi.get());
    pi->setParameterValue(0, 3.0, 0);
    runner->run();
    ASSERT_EQ(handler.eventsOf<ParameterEvent>().size(), 1u);   // shadow was 0
    EXPECT_EQ(impl->getShadowValue(0), 3.0);
    // The shadow now holds 3.0, so the echo of this second set brings no news and the handler's
    // count stays at 1.
    pi->setParameterValue(0, 3.0, 0);
    runner->run();
    EXPECT_EQ(handler.eventsOf<ParameterEvent>().size(), 1u);
    // The value equals the shadow here too, yet it is reported: a matching value is held back when
    // the change came from this interface, not when the patcher made it on its own.
    patcher->onNextProcess = [](TestPatcher& p) { p.changeParameter(0, 3.0); };
    runner->run();
    auto got = handler.eventsOf<ParameterEvent>();
    ASSERT_EQ(got.size(), 2u);   // no cause: source becomes the interface, index -1 differs
    EXPECT_EQ(got[1].source, impl);
    EXPECT_EQ(handler.available.load(), 0);   // delivered at once, no wake-up
}

TEST_F(SyncInterfaceTest, OutgoingEventsWithoutHandlerChangeNothing)
{
    auto pi = engine.createParameterInterface(ParameterEventInterface::Synchronous, nullptr);
    auto* impl = static_cast<ParameterInterfaceSync*>(pi.get());
    // With no handler the event is dropped before the shadow is touched, so parameter 0 still
    // reads 0.0 afterwards.
    impl->pushOutgoingEvent(ParameterEvent{0, 0, 9.0, nullptr, nullptr});
    EXPECT_EQ(impl->getShadowValue(0), 0.0);
    RecordingHandler handler;
    ParameterInterfaceSync withHandler(engine, &handler);
    withHandler.pushOutgoingEvent(ParameterEvent{1, 0, 9.0, nullptr, nullptr});
    // The patcher has two parameters, so index 8 has no shadow slot: the push must not write one,
    // and reading it gives 0.0.
    withHandler.pushOutgoingEvent(ParameterEvent{8, 0, 9.0, nullptr, nullptr});   // past the count
    withHandler.pushOutgoingEvent(ClockEvent{});
    EXPECT_EQ(withHandler.getShadowValue(1), 9.0);
    EXPECT_EQ(withHandler.getShadowValue(8), 0.0);
    EXPECT_EQ(handler.events.size(), 2u);
    // An event variant left without a value cannot be dispatched, and both directions report that
    // with an exception instead of ignoring the event.
    EXPECT_THROW(withHandler.pushOutgoingEvent(makeValuelessEvent()), std::bad_variant_access);
    EXPECT_THROW(pi->scheduleEvent(makeValuelessEvent()), std::bad_variant_access);
}

TEST_F(SyncInterfaceTest, TriggerDeliversEverythingDueUpToTheEvent)
{
    RecordingHandler handler;
    auto trigger = engine.createParameterInterface(ParameterEventInterface::Trigger, &handler);
    patcher->echoMessages = true;
    const double now = engine.getCurrentTime();
    engine.scheduleClockEvent(patcher, 1, now + 10);
    engine.scheduleClockEvent(patcher, 2, now + 30);
    engine.scheduleClockEvent(patcher, 3, now + 50);
    // With the message at +40, the clocks at +10 and +30 are delivered first, then the message
    // itself; the clock at +50 is not yet due and stays scheduled.
    trigger->sendMessage(TAG("in1"), 7.0, 0, now + 40);
    ASSERT_EQ(patcher->log.size(), 3u);
    EXPECT_EQ(patcher->log[0].tag, 1u);
    EXPECT_EQ(patcher->log[1].tag, 2u);
    EXPECT_EQ(patcher->log[2].kind, Delivered::Message);
    EXPECT_EQ(patcher->log[2].time, now + 40);
    // The echo reached the handler before the call returned.
    ASSERT_EQ(handler.eventsOf<MessageEvent>().size(), 1u);
    EXPECT_EQ(handler.eventsOf<MessageEvent>()[0].numValue, 7.0);
    // The clock at +50 waits for a later block.
    runner->now = now + 45;
    runner->run(10);
    EXPECT_EQ(patcher->deliveredOf(Delivered::Clock).size(), 3u);
}

TEST_F(SyncInterfaceTest, TimesThatAreNotNumbersAreDeliveredNow)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto trigger = engine.createParameterInterface(ParameterEventInterface::Trigger, nullptr);
    // NaN compares false with every number, so it has no place in a schedule ordered by time; it
    // is replaced by the current time before delivery.
    trigger->sendMessage(TAG("in1"), 1.0, 0, nan);
    ASSERT_EQ(patcher->log.size(), 1u);
    EXPECT_EQ(patcher->log[0].time, engine.getCurrentTime());
    auto sync = engine.createParameterInterface(ParameterEventInterface::Synchronous, nullptr);
    sync->sendMessage(TAG("in1"), 2.0, 0, nan);
    // A valid time half a millisecond ahead, within the same block. It has to arrive after the NaN
    // message, which shows that the NaN did not upset the order.
    sync->sendMessage(TAG("in1"), 3.0, 0, engine.getCurrentTime() + 0.5);
    runner->run();
    ASSERT_EQ(patcher->log.size(), 3u);
    EXPECT_EQ(patcher->log[1].value, 2.0);
    EXPECT_FALSE(std::isnan(patcher->log[1].time));
}

TEST_F(SyncInterfaceTest, TriggerScheduleCallbackSeesEveryClock)
{
    auto trigger = engine.createParameterInterface(ParameterEventInterface::Trigger, nullptr);
    std::vector<double> wakeups;
    trigger->setScheduleCallback([&wakeups](MillisecondTime t) { wakeups.push_back(t); });
    // No block is run before the check, so the callback must fire while the clock is being
    // scheduled, and it receives the clock's absolute time, with or without a value attached.
    engine.scheduleClockEvent(patcher, 1, 12.0);
    engine.scheduleClockEventWithValue(patcher, 2, 14.0, 1.0);
    EXPECT_EQ(wakeups, (std::vector<double>{12.0, 14.0}));
    // The other kinds ignore a schedule callback.
    auto sync = engine.createParameterInterface(ParameterEventInterface::Synchronous, nullptr);
    auto async = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    sync->setScheduleCallback([](MillisecondTime) { FAIL(); });
    async->setScheduleCallback([](MillisecondTime) { FAIL(); });
    // Reaches the trigger's callback as a third wake-up; the two callbacks installed above would
    // fail the test if they were called.
    engine.scheduleClockEvent(patcher, 3, 16.0);
    EXPECT_EQ(wakeups.size(), 3u);
}

} // namespace
} // namespace test
} // namespace TARQ
