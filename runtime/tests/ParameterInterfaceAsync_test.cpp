// Asynchronous parameter interfaces driven from one thread: shadow values,
// coalescing, echo suppression, queue draining and the service hand-over.
#include "EngineTestPatcher.h"

#include <gtest/gtest.h>

#include <limits>

namespace TARQ {
namespace test {
namespace {

constexpr double SampleRate = 64000;   // blocks of 64 frames last exactly 1 ms
constexpr Index Frames = 64;

class AsyncInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto p = new TestPatcher(2);
        patcher = p;
        engine.setPatcher(UniquePtr<PatcherInterface>(p));
        runner = std::make_unique<BlockRunner>(engine, SampleRate, Frames);
    }

    // What the handler's owner does after eventsAvailable.
    void runAndDrain(ParameterEventInterface& pi, int blocks)
    {
        for (int b = 0; b < blocks; ++b) {
            runner->run();
            pi.drainEvents();
        }
    }

    Engine engine;
    TestPatcher* patcher = nullptr;
    std::unique_ptr<BlockRunner> runner;
};

TEST_F(AsyncInterfaceTest, FactoryKinds)
{
    struct Case {
        std::int32_t type;
        bool async;
    } cases[] = {{0, true}, {1, true}, {2, false}, {3, false}, {4, true}, {-1, true}, {1000, true}};
    for (const auto& c : cases) {
        RecordingHandler handler;
        auto pi = engine.createParameterInterface(static_cast<ParameterEventInterface::Type>(c.type), &handler);
        ASSERT_NE(pi, nullptr);
        EXPECT_EQ(dynamic_cast<ParameterInterfaceAsync*>(pi.get()) != nullptr, c.async) << "type " << c.type;
        EXPECT_EQ(handler.parameterInterface, pi.get()) << "type " << c.type;
        // Every kind carries a message to the patcher.
        patcher->log.clear();
        pi->sendMessage(TAG("in1"), 2.5, 0, runner->now);
        runner->run();
        ASSERT_EQ(patcher->deliveredOf(Delivered::Message).size(), 1u) << "type " << c.type;
    }
}

TEST_F(AsyncInterfaceTest, SetParameterConstrainsAndUpdatesShadowAtOnce)
{
    auto pi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    pi->setParameterValue(0, 42.0, 0);
    EXPECT_EQ(pi->getParameterValue(0), 10.0);   // constrained, visible before any block
    EXPECT_EQ(patcher->params[0], 0.0);
    runner->run();
    EXPECT_EQ(patcher->params[0], 10.0);
    pi->setParameterValueNormalized(1, 0.25, 0);
    EXPECT_EQ(pi->getParameterValue(1), 2.5);
    EXPECT_EQ(pi->getParameterNormalized(1), 0.25);
}

TEST_F(AsyncInterfaceTest, IndexPastCountLeavesShadowAloneButIsQueued)
{
    auto pi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    pi->setParameterValue(7, 3.0, 0);
    pi->scheduleEvent(ParameterEvent{9, 0, 4.0, nullptr, nullptr});
    EXPECT_EQ(pi->getParameterValue(7), 0.0);
    EXPECT_EQ(pi->getParameterValue(9), 0.0);
    runner->run();
    auto params = patcher->deliveredOf(Delivered::Parameter);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].tag, 7u);
    EXPECT_EQ(params[1].tag, 9u);
    // The patcher reporting a change past the count is ignored by the interface.
    patcher->onProcess = [](TestPatcher& p) { p.getEngine()->notifyParameterValueChanged(5, 1.0, false); };
    runner->run(2);
    EXPECT_EQ(pi->getParameterValue(5), 0.0);
}

TEST_F(AsyncInterfaceTest, ValuelessEventThrowsInCaller)
{
    auto pi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    EventVariant bad = makeValuelessEvent();
    ASSERT_TRUE(bad.valueless_by_exception());
    EXPECT_THROW(pi->scheduleEvent(bad), std::bad_variant_access);
    runner->run();   // nothing was queued
    EXPECT_TRUE(patcher->log.empty());
}

TEST_F(AsyncInterfaceTest, OwnEchoReachesNeitherShadowNorHandler)
{
    RecordingHandler handler;
    auto pi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, &handler);
    pi->setParameterValue(0, 5.0, 0);
    runAndDrain(*pi, 2);
    EXPECT_EQ(patcher->params[0], 5.0);
    EXPECT_TRUE(handler.eventsOf<ParameterEvent>().empty());
    EXPECT_EQ(pi->getParameterValue(0), 5.0);

    // A change the patcher makes on its own is reported.
    patcher->onNextProcess = [](TestPatcher& p) { p.changeParameter(0, 7.0); };
    runAndDrain(*pi, 16);
    auto got = handler.eventsOf<ParameterEvent>();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value, 7.0);
    EXPECT_EQ(got[0].source, nullptr);
    EXPECT_EQ(pi->getParameterValue(0), 7.0);

    // After a foreign change, an own change that the patcher reports with
    // another value is handed out again (the client must learn the real value).
    patcher->reportAs = [](double v) { return v - 1.0; };
    pi->setParameterValue(0, 4.0, runner->now);
    runAndDrain(*pi, 16);
    got = handler.eventsOf<ParameterEvent>();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].value, 3.0);
    EXPECT_EQ(pi->getParameterValue(0), 3.0);

    // Once the last event handed out was the interface's own, a further own
    // echo with another value is dropped.
    pi->setParameterValue(0, 8.0, runner->now);
    runAndDrain(*pi, 16);
    EXPECT_EQ(handler.eventsOf<ParameterEvent>().size(), 2u);
    EXPECT_EQ(pi->getParameterValue(0), 8.0);
}

// A parameter changed by events every 1 ms block goes out once per 15 ms with
// the latest value, time and source; a swap re-opens the gate at once.
TEST_F(AsyncInterfaceTest, CoalescesToOneEventPer15ms)
{
    RecordingHandler handler;
    auto listener = engine.createParameterInterface(ParameterEventInterface::MultiProducer, &handler);
    auto producer = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    auto* producerImpl = static_cast<ParameterInterfaceAsync*>(producer.get())->getImpl();

    for (int block = 0; block < 50; ++block) {
        producer->setParameterValue(0, block / 10.0, block + 0.5);
        runner->run();
        listener->drainEvents();
    }
    auto got = handler.eventsOf<ParameterEvent>();
    ASSERT_EQ(got.size(), 4u);
    const int pushBlocks[] = {0, 15, 30, 45};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].index, 0u);
        EXPECT_DOUBLE_EQ(got[i].value, pushBlocks[i] / 10.0) << i;
        EXPECT_DOUBLE_EQ(got[i].time, pushBlocks[i] + 0.5) << i;
        EXPECT_EQ(got[i].source, producerImpl) << i;
    }
    EXPECT_GE(handler.available.load(), 4);

    // Swap at 50 ms, while the gate is shut until 60 ms: the next block
    // pushes at once.
    ASSERT_EQ(runner->now, 50.0);
    auto replacement = new TestPatcher(2);
    engine.setPatcher(UniquePtr<PatcherInterface>(replacement));
    producer->setParameterValue(0, 9.0, runner->now);
    runner->run();
    listener->drainEvents();
    got = handler.eventsOf<ParameterEvent>();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[4].value, 9.0);
    EXPECT_EQ(got[4].time, 50.0);
}

TEST_F(AsyncInterfaceTest, WithoutHandlerShadowFollowsAtEveryPush)
{
    auto pi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    int block = 0;
    patcher->onProcess = [&block](TestPatcher& p) { p.changeParameter(1, ++block); };
    runner->run();
    EXPECT_EQ(pi->getParameterValue(1), 1.0);
    runner->run(10);
    EXPECT_EQ(pi->getParameterValue(1), 1.0);   // gate shut until 15 ms
    runner->run(5);
    EXPECT_EQ(pi->getParameterValue(1), 16.0);
}

TEST_F(AsyncInterfaceTest, PastTimesRaisedAndEqualTimesKeepOrder)
{
    auto pi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    runner->run(10);   // now = 10 ms
    // "a" comes late: raised to the block's start, it takes its place after
    // "now", queued before it for that very time.
    pi->sendMessage(TAG("now"), 0.5, 0, 10.0);
    pi->sendMessage(TAG("a"), 1.0, 0, -5.0);
    pi->sendMessage(TAG("b"), 2.0, 0, 10.5);
    pi->sendMessage(TAG("b"), 3.0, 0, 10.5);
    pi->sendMessage(TAG("b"), 4.0, 0, 10.5);
    pi->sendMessage(TAG("c"), 0, 10.25);
    runner->run();
    auto log = patcher->log;
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].tag, TAG("now"));
    EXPECT_EQ(log[1].tag, TAG("a"));
    EXPECT_EQ(log[1].time, 10.0);
    EXPECT_EQ(log[2].kind, Delivered::Bang);
    const double expected[] = {2.0, 3.0, 4.0};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(log[3 + i].value, expected[i]);
}

TEST_F(AsyncInterfaceTest, TimeThatIsNotANumberIsDeliveredInTheNextBlock)
{
    auto pi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    runner->run(3);
    pi->sendMessage(TAG("a"), 1.0, 0, std::numeric_limits<double>::quiet_NaN());
    pi->sendMessage(TAG("b"), 2.0, 0, 3.5);
    runner->run();
    auto log = patcher->deliveredOf(Delivered::Message);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].tag, TAG("a"));
    EXPECT_EQ(log[0].time, 3.0);
    EXPECT_EQ(log[1].time, 3.5);
}

TEST_F(AsyncInterfaceTest, PresetGetAnsweredInTheBlockItFallsDue)
{
    auto pi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    patcher->params = {1.5, 2.5};
    int calls = 0;
    PresetEvent get;
    get.time = 1.5;
    get.type = PresetEvent::Get;
    get.callback = [&calls](ConstPatcherStatePtr state) {
        ++calls;
        EXPECT_DOUBLE_EQ(const_cast<PatcherState&>(*state).getDouble("p1"), 2.5);
    };
    pi->scheduleEvent(get);
    EXPECT_EQ(calls, 0);
    runner->run();
    EXPECT_EQ(calls, 0);
    runner->run();
    EXPECT_EQ(calls, 1);
}

TEST_F(AsyncInterfaceTest, OutgoingKindsReachHandlerAndOthersAreDropped)
{
    RecordingHandler handler;
    auto pi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, &handler);
    runAndDrain(*pi, 1);   // the start-up bracket of the installed patcher
    ASSERT_EQ(handler.eventsOf<StartupEvent>().size(), 2u);
    handler.events.clear();
    handler.available = 0;
    patcher->onNextProcess = [](TestPatcher& p) {
        EngineInterface* e = p.getEngine();
        e->sendNumMessage(TAG("out1"), 0, 1.0, 0.25);
        e->sendTempoEvent(120);
        e->sendMidiEvent(0, 0x90, 60, 100, 0);
        e->sendTransportEvent(TransportRunning);
        e->sendBeatTimeEvent(4.0);
        e->sendTimeSignatureEvent(3, 4);
        e->presetTouched();
    };
    runner->run();
    EXPECT_EQ(handler.available.load(), 1);   // once per block
    EXPECT_TRUE(handler.events.empty());      // nothing before drainEvents
    pi->drainEvents();
    ASSERT_EQ(handler.events.size(), 7u);
    EXPECT_EQ(handler.eventsOf<MessageEvent>().at(0).tag, TAG("out1"));
    EXPECT_EQ(handler.eventsOf<TempoEvent>().at(0).tempo, 120);
    EXPECT_EQ(handler.eventsOf<MidiEvent>().at(0).length, 3u);
    EXPECT_EQ(handler.eventsOf<TimeSignatureEvent>().at(0).numerator, 3);
    EXPECT_EQ(handler.eventsOf<PresetEvent>().at(0).type, PresetEvent::Touched);

    // Kinds that never leave the engine are dropped on the way out.
    auto* impl = static_cast<ParameterInterfaceAsync*>(pi.get())->getImpl();
    handler.events.clear();
    impl->pushOutgoingEvent(ClockEvent{});
    impl->pushOutgoingEvent(OutletEvent{});
    impl->pushOutgoingEvent(UniversalEvent{});
    impl->pushOutgoingEvent(EmptyEvent{});
    impl->pushOutgoingEvent(StartupEvent{0, StartupEvent::End});
    pi->drainEvents();
    ASSERT_EQ(handler.events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<StartupEvent>(handler.events[0].base()));
    EXPECT_EQ(handler.available.load(), 1);   // no wake-up without a block
}

TEST_F(AsyncInterfaceTest, ServedFromTheNextBlockAndRetiredBeforeDraining)
{
    runner->run();
    auto pi = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    EXPECT_EQ(engine.getActiveInterfaces().size(), 0u);   // announced, not yet served
    pi->sendMessage(TAG("x"), 1.0, 0, 0);
    runner->run();
    auto* impl = static_cast<ParameterInterfaceAsync*>(pi.get())->getImpl();
    ASSERT_EQ(engine.getActiveInterfaces().size(), 1u);
    EXPECT_EQ(engine.getActiveInterfaces()[0], impl);
    EXPECT_EQ(patcher->deliveredOf(Delivered::Message).size(), 1u);

    // Events still waiting when the handle goes are never delivered.
    pi->sendMessage(TAG("late"), 2.0, 0, 0);
    pi.reset();
    runner->run();
    EXPECT_EQ(engine.getActiveInterfaces().size(), 0u);
    EXPECT_EQ(patcher->deliveredOf(Delivered::Message).size(), 1u);
}

TEST(AsyncInterfaceLifetime, HandleOutlivingItsEngine)
{
    RecordingHandler handler;
    auto engine = std::make_unique<Engine>();
    auto pi = engine->createParameterInterface(ParameterEventInterface::MultiProducer, &handler);
    auto pi0 = engine->createParameterInterface(ParameterEventInterface::NotThreadSafe, nullptr);
    ParameterEventInterfaceImpl* impls[] = {static_cast<ParameterInterfaceAsync*>(pi.get())->getImpl(),
                                            static_cast<ParameterInterfaceAsync*>(pi0.get())->getImpl()};
    for (auto* impl : impls) ASSERT_TRUE(impl->isActive());
    pi->sendMessage(TAG("x"), 1.0, 0, 0);
    engine.reset();
    // Deactivated by the engine: destroying the handles touches nothing of it.
    for (auto* impl : impls) EXPECT_FALSE(impl->isActive());
    // No block ran: nothing came back, and draining finds nothing.
    pi->drainEvents();
    EXPECT_TRUE(handler.events.empty());
    EXPECT_EQ(handler.available.load(), 0);
    pi.reset();
    pi0.reset();
}

TEST(AsyncInterfaceLifetime, RegistryDropsRetiredInterfacesAtNextRegistration)
{
    Engine engine;
    BlockRunner runner(engine, SampleRate, Frames);
    auto first = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    auto* impl = static_cast<ParameterInterfaceAsync*>(first.get())->getImpl();
    runner.run();
    first.reset();
    runner.run();   // removed and deactivated
    EXPECT_FALSE(impl->isActive());
    auto second = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    runner.run();
    ASSERT_EQ(engine.getActiveInterfaces().size(), 1u);
    EXPECT_EQ(engine.getActiveInterfaces()[0], static_cast<ParameterInterfaceAsync*>(second.get())->getImpl());
}

} // namespace
} // namespace test
} // namespace TARQ
