// The core object with a patcher module of the test's own: this executable
// defines the module entry point, replacing the runtime's empty default.
#include "EngineTestPatcher.h"

#include <gtest/gtest.h>

using TARQ::test::TestPatcher;

namespace {

// What the module entry hands out; switched by the tests.
enum class Module { None, Patcher, ThrowingPatcher };
// The module entry reads this on each call, so a test has to set it before it constructs a
// CoreObject or calls setPatcher() without an argument.
Module module = Module::Patcher;
TARQ::PlatformInterface* platformSeen = nullptr;
// Both factories below hand this to the patchers they make, so it adds up across tests; a test
// that reads it has to zero it first.
std::atomic<int> destroyedPatchers{0};

TARQ::PatcherInterface* makePatcher()
{
    // The 3 is the parameter count the tests expect (p0 to p2), and the output value of 0.5 is
    // what block() reads back from the first channel. The caller takes over the raw pointer.
    auto* p = new TestPatcher(3, &destroyedPatchers);
    p->outputValue = 0.5;
    return p;
}

TARQ::PatcherInterface* makeThrowingPatcher()
{
    auto* p = new TestPatcher(1, &destroyedPatchers);
    // The exception comes out of the patcher's initialization, after the object exists, so
    // somebody still has to release the object.
    p->onInitialize = [](TestPatcher&) { throw std::runtime_error("initialize failed"); };
    return p;
}

} // namespace

// C linkage keeps the symbol name unmangled, which lets this definition stand in for the runtime's
// default at link time. It hands out a factory and makes no patcher itself; nullptr means there is
// none to install.
extern "C" void* GetPatcherFactoryFunction(TARQ::PlatformInterface* platform)
{
    platformSeen = platform;
    switch (module) {
    // A function pointer travels as void*, so the receiver must cast it back to exactly this
    // signature before calling it.
    case Module::Patcher: return reinterpret_cast<void*>(&makePatcher);
    case Module::ThrowingPatcher: return reinterpret_cast<void*>(&makeThrowingPatcher);
    default: return nullptr;
    }
}

namespace TARQ {
namespace test {
namespace {

// 64 frames at 64000 Hz last exactly 1 ms, so a block started at 100 ms ends at 101 ms without
// rounding trouble.
constexpr double SampleRate = 64000;
constexpr Index Frames = 64;

class CoreObjectTest : public ::testing::Test {
protected:
    // The switch is a global that outlives a test; without this reset a test that chose None or
    // ThrowingPatcher would change the ones after it.
    void SetUp() override { module = Module::Patcher; }

    // One block at `time` into two channels; answers the last sample of the first.
    static double block(CoreObject& core, MillisecondTime time, double fill = 9.0)
    {
        // The non-zero fill shows that the engine wrote the sample: neither 0.5 nor 0.0 can be
        // left over from the 9.0 in the buffer.
        std::vector<double> left(Frames, fill), right(Frames, fill);
        double* outs[2] = {left.data(), right.data()};
        core.setCurrentTime(time);
        core.process(nullptr, 0, outs, 2, Frames);
        return left[Frames - 1];
    }

    // The cast is unchecked, so this holds only while a TestPatcher is installed, not after a swap
    // to the null patcher.
    static TestPatcher& patcherOf(CoreObject& core) { return static_cast<TestPatcher&>(core.getEngine().getPatcher()); }
};

TEST_F(CoreObjectTest, InstallsTheModulePatcherWithTheCurrentPlatform)
{
    // Cleared first because constructions in other tests leave their platform here.
    platformSeen = nullptr;
    RecordingHandler handler;
    CoreObject core(&handler);
    EXPECT_EQ(platformSeen, Platform::instance());
    EXPECT_NE(dynamic_cast<ParameterInterfaceAsync*>(handler.parameterInterface), nullptr);
    EXPECT_EQ(core.getNumParameters(), 3u);
    EXPECT_STREQ(core.getParameterName(1), "p1");
    EXPECT_STREQ(core.getParameterId(2), "p2");
    ParameterInfo info;
    core.getParameterInfo(0, &info);
    EXPECT_EQ(info.maximum, 10.0);
    EXPECT_EQ(core.getParameterIndexForID("p2"), 2);
    EXPECT_EQ(core.getParameterIndexForID("nope"), -1);
    EXPECT_EQ(core.getParameterIndexForID(nullptr), -1);
    EXPECT_EQ(core.getNumInputChannels(), 1u);
    EXPECT_EQ(core.getNumOutputChannels(), 2u);
    EXPECT_EQ(core.getNumMidiInputPorts(), 1u);
    EXPECT_EQ(core.getNumMidiOutputPorts(), 1u);
    EXPECT_EQ(core.getNumSignalInParameters(), 0u);
    EXPECT_EQ(core.getNumSignalOutParameters(), 0u);
    EXPECT_EQ(core.getProbingChannels(0), 3u);
    EXPECT_STREQ(core.resolveTag(TAG("out1")), "out1");
    // An unknown tag answers an empty string instead of null, so the result can be compared as
    // text at once.
    EXPECT_STREQ(core.resolveTag(12345), "");
    EXPECT_EQ(core.getNumMessages(), 1u);
    EXPECT_STREQ(core.getMessageInfo(0)->tag, "out1");
    // Index 4 lies beyond the single message; the answer is the shared null record, compared here
    // by address.
    EXPECT_EQ(core.getMessageInfo(4), &NullMessageInfo);
}

TEST_F(CoreObjectTest, ProcessingAndTime)
{
    CoreObject core;
    EXPECT_TRUE(core.prepareToProcess(SampleRate, Frames));
    EXPECT_EQ(core.getSampleRate(), SampleRate);
    EXPECT_EQ(core.getSamplesPerBlock(), Frames);
    EXPECT_EQ(block(core, 100.0), 0.5);
    EXPECT_DOUBLE_EQ(core.getCurrentTime(), 101.0);
    core.setCurrentTime(7.0);
    EXPECT_EQ(core.getCurrentTime(), 7.0);
}

TEST_F(CoreObjectTest, ParametersThroughTheDefaultInterface)
{
    CoreObject core;
    core.prepareToProcess(SampleRate, Frames);
    // 12 is above the parameter's maximum of 10 and is cut to 10; the normalized 0.5 below becomes
    // 0.5 * 10 = 5.
    core.setParameterValue(0, 12.0, 0);
    EXPECT_EQ(core.getParameterValue(0), 10.0);   // constrained shadow, at once
    core.setParameterValueNormalized(1, 0.5, 0);
    EXPECT_EQ(core.getParameterValue(1), 5.0);
    EXPECT_EQ(core.getParameterNormalized(1), 0.5);
    EXPECT_EQ(core.convertToNormalizedParameterValue(0, 2.0), 0.2);
    EXPECT_EQ(core.convertFromNormalizedParameterValue(0, 0.2), 2.0);
    EXPECT_EQ(core.constrainParameterValue(0, -4.0), 0.0);
    EXPECT_EQ(core.getParameterValue(99), 0.0);
    // Until here only the shadow values have changed. The patcher gets the queued changes when a
    // block runs, so its own values can be checked only after this call.
    block(core, 0);
    EXPECT_EQ(patcherOf(core).params[0], 10.0);
    EXPECT_EQ(patcherOf(core).params[1], 5.0);
}

TEST_F(CoreObjectTest, MessagesAndEventsReachThePatcher)
{
    CoreObject core;
    core.prepareToProcess(SampleRate, Frames);
    auto values = UniqueListPtr(new list());
    values->push(1.0);
    values->push(2.0);
    // The arguments after the payload are the object id (4) and the time (0.5 ms). All four
    // messages share that time and fall into the first 1 ms block, so they arrive in the order
    // sent; the tempo event at 0.75 follows them.
    core.sendMessage(TAG("in1"), 3.0, 4, 0.5);
    core.sendMessage(TAG("in2"), 5, 0.5);
    core.sendMessage(TAG("in3"), std::move(values), 6, 0.5);
    core.sendMessage(TAG("in4"), UniqueListPtr(), 0, 0.5);
    core.scheduleEvent(TempoEvent{0.75, 90.0});
    block(core, 0);
    const auto& log = patcherOf(core).log;
    // The start-up bracket delivers nothing to the patcher; the rest in order.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].kind, Delivered::Message);
    EXPECT_EQ(log[0].objectId, 4u);
    EXPECT_EQ(log[1].kind, Delivered::Bang);
    EXPECT_EQ(log[2].kind, Delivered::List);
    EXPECT_EQ(log[2].value, 2.0);
    EXPECT_EQ(log[3].kind, Delivered::List);   // a list message without values
    EXPECT_EQ(log[3].value, 0.0);
    EXPECT_EQ(log[4].kind, Delivered::Tempo);
}

TEST_F(CoreObjectTest, QueuedPresets)
{
    CoreObject core;
    core.prepareToProcess(SampleRate, Frames);
    auto preset = UniquePresetPtr(new PatcherState());
    preset->add("p1", 6.0);
    core.setPreset(std::move(preset));
    core.setPreset(nullptr);   // applies nothing
    std::vector<double> seen;
    // The request is queued and answered while a block runs, so whatever the callback captures has
    // to live until then.
    core.getPreset([&seen](ConstPatcherStatePtr s) { seen.push_back(const_cast<PatcherState&>(*s).getDouble("p1")); });
    core.getPreset(nullptr);   // ignored: nobody to answer
    EXPECT_TRUE(seen.empty());
    EXPECT_NO_THROW(block(core, 0));
    // The set was queued before the get, so the captured state already holds 6.0.
    EXPECT_EQ(seen, std::vector<double>{6.0});
    EXPECT_EQ(core.getParameterValue(1), 6.0);   // the change came back to the shadow values
}

TEST_F(CoreObjectTest, SynchronousPresets)
{
    CoreObject core;
    // No block runs in this test: the synchronous calls work on the patcher directly, so its
    // values can be written and read around them.
    patcherOf(core).params = {1.0, 2.0, 3.0};
    auto state = core.getPresetSync();
    EXPECT_EQ(state->getDouble("p2"), 3.0);
    auto preset = UniquePresetPtr(new PatcherState());
    preset->add("p0", 4.0);
    core.setPresetSync(std::move(preset));
    EXPECT_EQ(patcherOf(core).params[0], 4.0);
    core.setPresetSync(nullptr);
}

TEST_F(CoreObjectTest, SwapsAndTheirObservers)
{
    struct Counter : PatcherChangedHandler {
        int calls = 0;
        void patcherChanged() override { ++calls; }
    } counter;
    CoreObject core;
    // Registered after construction, so the constructor's own installation is not counted. The
    // three calls are the module's patcher, the given one and the null patcher.
    core.setPatcherChangedHandler(&counter);
    EXPECT_TRUE(core.setPatcher());
    EXPECT_TRUE(core.setPatcher(UniquePtr<PatcherInterface>(new TestPatcher(1))));
    EXPECT_EQ(core.getNumParameters(), 1u);
    module = Module::None;
    // The answer is false, yet a swap does take place: the null patcher replaces the old one and
    // the observer is told.
    EXPECT_FALSE(core.setPatcher());
    EXPECT_EQ(core.getNumParameters(), 0u);
    EXPECT_EQ(counter.calls, 3);

    // The module still answers None here, so the four parameters can only come from the patcher
    // passed in.
    CoreObject given(UniquePtr<PatcherInterface>(new TestPatcher(4)));
    EXPECT_EQ(given.getNumParameters(), 4u);
}

TEST_F(CoreObjectTest, FactoryAnsweringNoneRunsTheNullPatcher)
{
    module = Module::None;
    CoreObject core;
    EXPECT_EQ(core.getNumParameters(), 0u);
    EXPECT_EQ(core.getNumOutputChannels(), 2u);
    EXPECT_EQ(core.getNumInputChannels(), 0u);
    EXPECT_EQ(core.getNumMidiInputPorts(), 0u);
    EXPECT_EQ(core.getProbingChannels(0), 0u);
    EXPECT_STREQ(core.resolveTag(TAG("out1")), "");
    EXPECT_EQ(core.getMessageInfo(0), &NullMessageInfo);
    core.prepareToProcess(SampleRate, Frames);
    EXPECT_EQ(block(core, 0, 9.0), 0.0);
}

TEST_F(CoreObjectTest, FailingPatcherFailsConstruction)
{
    module = Module::ThrowingPatcher;
    destroyedPatchers = 0;
    RecordingHandler handler;
    // A constructor that throws gets no destructor call for its object, so the patcher has to be
    // released by the parts already built.
    EXPECT_THROW(CoreObject core(&handler), std::runtime_error);
    EXPECT_EQ(destroyedPatchers.load(), 1);   // the engine released it
}

TEST_F(CoreObjectTest, ExternalDataThroughTheEngine)
{
    // The core takes ownership below; this pointer stays usable for as long as the core keeps the
    // patcher installed.
    auto* p = new TestPatcher(0);
    p->addDataRef("table", DataType::Float64AudioBuffer).setUrl("http://host/t.wav");
    CoreObject core{UniquePtr<PatcherInterface>(p)};
    core.prepareToProcess(SampleRate, Frames);
    struct Handler : ExternalDataHandler {
        int begins = 0, ends = 0;
        void processBeginCallback(DataRefIndex, ConstRefList, const UpdateRefCallback&, const ReleaseRefCallback&) override
        {
            ++begins;
        }
        void processEndCallback(DataRefIndex, ConstRefList) override { ++ends; }
    } handler;
    core.setExternalDataHandler(&handler);
    ASSERT_EQ(core.getNumExternalDataRefs(), 1);
    EXPECT_STREQ(core.getExternalDataId(0), "table");
    EXPECT_EQ(core.getExternalDataInfo(0).type, DataType::Float64AudioBuffer);
    EXPECT_STREQ(core.getExternalDataInfo(0).url, "http://host/t.wav");
    // The patcher ends up with this very address, not a copy, so the memory must outlive its use
    // by the core; static storage guarantees that.
    static char samples[16];
    core.setExternalData("table", samples, 16, DataType{DataType::Float64AudioBuffer, 1, 48000});
    block(core, 0);
    EXPECT_EQ(p->dataRefs[0]->data, samples);
    // Like setting, releasing takes effect in the next block, hence one more block before the
    // pointer is null. The two blocks also account for the two begin and end calls.
    core.releaseExternalData("table");
    block(core, 1);
    EXPECT_EQ(p->dataRefs[0]->data, nullptr);
    EXPECT_EQ(handler.begins, 2);
    EXPECT_EQ(handler.ends, 2);
}

TEST_F(CoreObjectTest, InitializeEngineStartsAfresh)
{
    // Declared before the core so that both handlers are destroyed after it.
    RecordingHandler first, second;
    CoreObject core(&first);
    ASSERT_EQ(core.getNumParameters(), 3u);
    core.initializeEngine(&second);
    EXPECT_EQ(core.getNumParameters(), 0u);   // a new engine runs the null patcher until a patcher is set
    EXPECT_NE(second.parameterInterface, nullptr);
    EXPECT_TRUE(core.setPatcher());
    EXPECT_EQ(core.getNumParameters(), 3u);
    core.setParameterValue(2, 4.0, 0);
    EXPECT_EQ(core.getParameterValue(2), 4.0);
}

TEST_F(CoreObjectTest, CreatesInterfacesOfEveryKind)
{
    CoreObject core;
    core.prepareToProcess(SampleRate, Frames);
    RecordingHandler trigger, async;
    auto t = core.createParameterInterface(ParameterEventInterface::Trigger, &trigger);
    auto a = core.createParameterInterface(ParameterEventInterface::MultiProducer, &async);
    EXPECT_NE(dynamic_cast<ParameterInterfaceTrigger*>(t.get()), nullptr);
    EXPECT_NE(dynamic_cast<ParameterInterfaceAsync*>(a.get()), nullptr);
    block(core, 0);   // serves the asynchronous interface from now on
    // With the echo on, a message to the patcher comes back out, which makes the path to each
    // interface's handler visible.
    patcherOf(core).echoMessages = true;
    t->sendMessage(TAG("in1"), 1.0, 0, 2.0);
    EXPECT_EQ(trigger.eventsOf<MessageEvent>().size(), 1u);   // at once
    // The trigger interface goes first, while its core still exists. The asynchronous one has its
    // copy waiting in a queue until drainEvents() hands it to the handler.
    t.reset();
    a->drainEvents();
    EXPECT_EQ(async.eventsOf<MessageEvent>().size(), 1u);      // queued at once too
    block(core, 1);
    EXPECT_GE(async.available.load(), 1);
}

} // namespace
} // namespace test
} // namespace TARQ
