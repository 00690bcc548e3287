// The core's block loop allocates nothing in a steady state: events keep the
// room reserved in the lists, and delivery copies nothing that owns memory.
#include "TARQ.h"
#include "TestPatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
bool counting = false;   // the test is single-threaded
} // namespace

void* operator new(std::size_t size)
{
    if (counting) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Kept out of line: inlined where a constructor throws, its free() would be
// taken for releasing memory of operator new with the wrong function.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace TARQ;

namespace {

// Reschedules its clock every 2 ms, answers every number and sends outlets,
// MIDI and numbers out while rendering.
class BusyPatcher : public NullPatcher {
public:
    long clocks = 0, numbers = 0, outlets = 0;

    void processClockEvent(MillisecondTime t, ClockId index, bool, ParameterValue) override
    {
        ++clocks;
        if (index != 1) return;
        getEngine()->scheduleClockEvent(this, 1, t + 2);
        getEngine()->scheduleClockEvent(this, 2, t);   // same instant, another clock
    }
    void processNumMessage(MessageTag tag, ObjectId, MillisecondTime t, Number v) override
    {
        ++numbers;
        getEngine()->sendNumMessage(tag, 0, v, t);
    }
    void processOutletEvent(EngineLink*, OutletIndex, ParameterValue, MillisecondTime) override { ++outlets; }
    void process(ConstSampleArray in, Index nIn, SampleArray out, Index nOut, Index frames) override
    {
        NullPatcher::process(in, nIn, out, nOut, frames);
        getEngine()->sendOutlet(this, 0, 1.0, 3);
        getEngine()->sendMidiEvent(0, 0x90, 60, 100, getEngine()->getCurrentTime());
        getEngine()->notifyParameterValueChanged(0, 0.5, false);
    }
};

class QuietInterface : public test::RecordingInterface {
public:
    long pushed = 0;
    void pushOutgoingEvent(const EventVariant&) override { ++pushed; }
    void notifyParameterValueChanged(ParameterEvent, ParameterIndex, ParameterValue) override {}
    void pushDirtyParameters(MillisecondTime) override {}
};

} // namespace

TEST(EngineCoreAllocation, SteadyStateBlocksAllocateNothing)
{
    QuietInterface out;
    EngineCore core;
    core.addToActiveInterfaces(&out);
    auto* patcher = new BusyPatcher;
    core.setPatcher(UniquePtr<PatcherInterface>(patcher));
    core.prepareToProcess(1000, 10);
    core.scheduleClockEvent(patcher, 1, 0);

    double left[10], right[10];
    SampleValue* outs[2] = {left, right};
    EventList<MidiEvent> midiOut;
    midiOut.reserve(16);
    auto oneBlock = [&](int i) {
        core.scheduleEvent(MessageEvent(TAG("in1"), 0, core.getCurrentTime() + 3, MessageEvent::Number, i));
        midiOut.clear();
        core.process(nullptr, 0, outs, 2, 10, nullptr, &midiOut);
    };
    for (int i = 0; i < 50; ++i) oneBlock(i);   // warm-up

    allocations = 0;
    counting = true;
    for (int i = 0; i < 1000; ++i) oneBlock(i);
    counting = false;

    EXPECT_EQ(allocations.load(), 0);
    EXPECT_GT(patcher->clocks, 9000) << "the clocks really ran";
    EXPECT_EQ(patcher->numbers, 1050);
    EXPECT_GE(patcher->outlets, 1049);
    EXPECT_GE(out.pushed, 2000) << "a number echo and a MIDI event per block";

    // The counter is live: an interface of the default kind gets a list message
    // in a copy of its own.
    counting = true;
    core.sendListMessage(TAG("out1"), 0, list{1, 2}, 0);
    counting = false;
    EXPECT_GE(allocations.load(), 1);
}
