// The engine core driving a test patcher block by block, without a host.
// The patcher runs at 1 kHz with blocks of 10 frames: one sample is 1 ms and
// a block spans 10 ms, so times read directly.
#include "TARQ.h"
#include "TestPatcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

using namespace TARQ;
using TARQ::test::RecordingInterface;
using TARQ::test::TestPatcher;

namespace {

using Lines = std::vector<std::string>;

// Gives each test a fresh core at time 0 with a logging patcher and a recording interface. What
// the patcher receives lands in log, what the core sends out lands in out, and tests compare the
// two as text.
class EngineCoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        core.addToActiveInterfaces(&out);
        install(new TestPatcher(&log));
        core.prepareToProcess(1000, 10);
        // Installing a patcher queues start-up events. They are delivered here, before the logs
        // are cleared, so that tests do not find them in their first block.
        core.processEventsUntil(0);   // the start-up bracket of the installation
        log.clear();
        out.out.clear();
        out.events.clear();
    }

    // The core owns the patcher; the raw pointer is kept for setting hooks and dangles as soon as
    // another patcher is installed by a direct setPatcher() call.
    void install(TestPatcher* p)
    {
        patcher = p;
        core.setPatcher(UniquePtr<PatcherInterface>(p));
    }

    // The default of 10 frames matches the size given to prepareToProcess(). The buffers hold 4
    // channels of 16 samples, which limits both arguments.
    void block(Index frames = 10, Index numOutputs = 2)
    {
        SampleValue* ptrs[4] = {channels[0], channels[1], channels[2], channels[3]};
        for (auto& c : channels)
            for (auto& s : c) s = -7;   // garbage the engine must overwrite
        core.process(nullptr, 0, ptrs, numOutputs, frames);
    }

    // The patcher's log without the per-block "process" lines.
    Lines delivered() const
    {
        Lines r;
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        for (const auto& l : log)
            if (l.rfind("process", 0) != 0) r.push_back(l);
        return r;
    }

    // Declared before the core, as is out, so that the core and the patcher it owns are destroyed
    // first and can still write to both.
    Lines log;
    RecordingInterface out;
    EngineCore core;
    TestPatcher* patcher = nullptr;
    SampleValue channels[4][16];
};

} // namespace

TEST_F(EngineCoreTest, EventsAreDeliveredInTimeOrderBeforeTheBlockRenders)
{
    // Scheduled out of order on purpose: the core sorts by time and merges in the event drained
    // from the interface, here the bang at 4. The block takes events up to and including its end
    // at 10, and all of them arrive before the patcher renders.
    core.scheduleEvent(MessageEvent(1, 0, 5, MessageEvent::Number, 5));
    core.scheduleEvent(MessageEvent(1, 0, 3, MessageEvent::Number, 3));
    core.scheduleEvent(MessageEvent(1, 0, 10, MessageEvent::Number, 10));     // the block's end: this block
    core.scheduleEvent(MessageEvent(1, 0, 10.5, MessageEvent::Number, 10.5)); // just after: next block
    out.incoming.push_back(MessageEvent(2, 0, 4, MessageEvent::Bang));        // drained at block start
    block();
    EXPECT_EQ(log, (Lines{"3 num 1=3", "4 bang 2", "5 num 1=5", "10 num 1=10", "process in=0 out=1 n=10"}));
    log.clear();
    block();
    EXPECT_EQ(log, (Lines{"10.5 num 1=10.5", "process in=0 out=1 n=10"}));
    EXPECT_EQ(core.getCurrentTime(), 20);
}

TEST_F(EngineCoreTest, EveryKindReachesThePatcher)
{
    auto shared = std::make_shared<const list>(list{4, 5});
    // The field order differs between kinds: clock, MIDI and outlet events start with the time,
    // while parameter, parameter bang and data reference events start with the index.
    // ParameterBangEvent{1, 8} is index 1 at time 8.
    const std::vector<EventVariant> events = {
        ClockEvent{3, 1, 0, false, nullptr},
        MidiEvent{2, 0, 3, {0x90, 60, 100}, nullptr},
        OutletEvent{3, nullptr, 1, 0.5, nullptr},
        ParameterEvent{0, 4, 0.75, nullptr, nullptr},
        MessageEvent(9, 0, 5, MessageEvent::List, 0, shared),
        TempoEvent{6, 120},
        TransportEvent{6, TransportRunning},
        BeatTimeEvent{7, 8},
        TimeSignatureEvent{7, 5, 4},
        ParameterBangEvent{1, 8, nullptr},
        DataRefEvent{2, 9, DataRefEvent::Updated, nullptr},
        UniversalEvent{9, -1, nullptr, nullptr},
    };
    for (const auto& e : events) core.scheduleEvent(e);
    block();
    // Twelve events give eleven lines, because the universal event leaves none in the log. Events
    // with the same time, such as tempo and transport at 6, keep the order in which they were
    // scheduled.
    EXPECT_EQ(delivered(), (Lines{"1 clock 3", "2 midi p0 144 60 100", "3 outlet 1=0.5", "4 param 0=0.75",
                                  "5 list 9 4 5", "6 tempo 120", "6 transport 1", "7 beattime 8",
                                  "7 timesig 5/4", "8 parambang 1", "9 dataref 2"}));
}

TEST_F(EngineCoreTest, AnEventInThePastIsDeliveredAtTheBlockStart)
{
    // The block spans 20 to 30 and the event is due at 5. It is not dropped; it is delivered with
    // its time raised to 20.
    core.setCurrentTime(20);
    core.scheduleEvent(MessageEvent(1, 0, 5, MessageEvent::Bang));
    block();
    EXPECT_EQ(delivered(), (Lines{"20 bang 1"}));
}

TEST_F(EngineCoreTest, ValuelessEventIsRefusedWithBadVariantAccess)
{
    EventVariant bad = TempoEvent{1, 1};
    // The only way to build a PresetEvent from this is a conversion that throws. emplace destroys
    // the old value before it builds the new one, so the exception leaves the variant without any
    // value.
    struct Thrower {
        operator PresetEvent() const { throw std::runtime_error("x"); }
    };
    try {
        bad.base().emplace<PresetEvent>(Thrower{});
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(bad.valueless_by_exception());
    EXPECT_THROW(core.scheduleEvent(bad), std::bad_variant_access);
    // The refused event must leave nothing behind in the list, so an ordinary event still goes
    // through.
    core.scheduleEvent(MessageEvent(1, 0, 1, MessageEvent::Bang));
    block();
    EXPECT_EQ(delivered(), (Lines{"1 bang 1"}));
}

TEST_F(EngineCoreTest, AClockRescheduledForItsOwnInstantFiresOneSampleLater)
{
    int repeats = 0;
    patcher->onClock = [&](MillisecondTime t, ClockId index, bool, ParameterValue) {
        // The clock asks for its own instant three times. Each request is moved on by one sample,
        // 1 ms here, giving 2, 3, 4 and 5. Without that a zero interval would keep the walk at
        // time 2 forever.
        if (index == 1 && repeats++ < 3) core.scheduleClockEvent(patcher, 1, t);   // zero interval
        // True only in the first firing, when repeats has just become 1. The one-sample delay
        // applies to a clock rescheduling itself, so clock 2 still fires at 2.
        if (index == 1 && repeats == 1) core.scheduleClockEvent(patcher, 2, t);    // another clock, same instant
    };
    core.scheduleClockEvent(patcher, 1, 2);
    block();
    EXPECT_EQ(delivered(), (Lines{"2 clock 1", "2 clock 2", "3 clock 1", "4 clock 1", "5 clock 1"}));
}

TEST_F(EngineCoreTest, OneSampleRuleAt44100Hz)
{
    core.prepareToProcess(44100, 64);
    EXPECT_DOUBLE_EQ(core.getMsPerSample(), 1000.0 / 44100);
    std::vector<MillisecondTime> times;
    patcher->onClock = [&](MillisecondTime t, ClockId, bool, ParameterValue) {
        times.push_back(t);
        if (times.size() < 2) core.scheduleClockEvent(patcher, 1, t);
    };
    core.scheduleClockEvent(patcher, 1, 1);
    // 64 frames at 44100 Hz last about 1.45 ms, so both the clock at 1 and its repeat about 0.0227
    // ms later fall into this block. Events are delivered even without any output channels.
    core.process(nullptr, 0, nullptr, 0, 64);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_NEAR(times[1] - times[0], 0.0227, 0.0001);
}

TEST_F(EngineCoreTest, TheInitialSampleDurationIsTheLiteral)
{
    EngineCore fresh;
    // Compared exactly: 1000.0 / 44100 continues with further digits, so computing the value
    // instead of using the literal would fail here.
    EXPECT_EQ(fresh.getMsPerSample(), 0.02267573696);
}

TEST_F(EngineCoreTest, EventsScheduledBeforeTheOneBeingDeliveredComeRightAfterIt)
{
    patcher->onNum = [&](MillisecondTime, MessageTag tag, Number) {
        // Due at 2 while the walk is already at 5. Time does not run backwards, so the bang is
        // delivered at 5, ahead of the event waiting at 6.
        if (tag == 1) core.scheduleEvent(MessageEvent(2, 0, 2, MessageEvent::Bang));
    };
    core.scheduleEvent(MessageEvent(1, 0, 5, MessageEvent::Number, 0));
    core.scheduleEvent(MessageEvent(3, 0, 6, MessageEvent::Bang));
    block();
    EXPECT_EQ(delivered(), (Lines{"5 num 1=0", "5 bang 2", "6 bang 3"}));
}

TEST_F(EngineCoreTest, NaNTimesAreTakenAsNow)
{
    core.setCurrentTime(30);
    // NaN compares false with any number, so it has no place in a list sorted by time; the core
    // replaces it with the current time, 30. The block then covers 30 to 40, and the event at 100
    // stays queued.
    core.scheduleEvent(MessageEvent(1, 0, std::nan(""), MessageEvent::Bang));
    core.scheduleEvent(MessageEvent(2, 0, 35, MessageEvent::Bang));
    core.scheduleEvent(MessageEvent(4, 0, 100, MessageEvent::Bang));
    // A clock without a time, set after an event of a later block, is due now.
    core.scheduleClockEvent(patcher, 3, std::nan(""));
    block();
    EXPECT_EQ(delivered(), (Lines{"30 bang 1", "30 clock 3", "35 bang 2"}));
}

TEST_F(EngineCoreTest, ScheduleCallbackIsToldEveryClockTime)
{
    std::vector<MillisecondTime> told;
    core.setScheduleCallback([&](MillisecondTime t) { told.push_back(t); });
    core.scheduleClockEvent(patcher, 1, 4);
    core.scheduleClockEventWithValue(patcher, 2, 7, 0.5);
    // Checked before the block: the callback hears of a clock when it is scheduled, not when it
    // fires.
    EXPECT_EQ(told, (std::vector<MillisecondTime>{4, 7}));
    block();
    EXPECT_EQ(delivered(), (Lines{"4 clock 1", "7 clock 2 v=0.5"}));
}

TEST_F(EngineCoreTest, FlushingDuringAWalkDeliversPendingClocksOnce)
{
    core.scheduleClockEvent(patcher, 2, 5);
    core.scheduleClockEvent(patcher, 2, 15);
    core.scheduleClockEvent(patcher, 3, 6);          // another index stays
    core.scheduleClockEvent(nullptr, 2, 7);          // another target stays
    patcher->onClock = [&](MillisecondTime, ClockId index, bool, ParameterValue) {
        // The flush runs inside the delivery of clock 1 and hands over both pending clocks 2 at
        // once with their own times, even the one at 15 that lies beyond this block. That is why
        // 15 comes before 6 in the log.
        if (index == 1) core.flushClockEvents(patcher, 2, true);
    };
    core.scheduleClockEvent(patcher, 1, 1);
    block();
    // This second block covers 10 to 20, where the clock due at 15 would show up again had the
    // flush left it in the list.
    block();
    EXPECT_EQ(delivered(), (Lines{"1 clock 1", "5 clock 2", "15 clock 2", "6 clock 3", "7 clock 2"}));
}

TEST_F(EngineCoreTest, FlushingWithoutDeliveryOrByValue)
{
    struct Case {
        bool byValue;
        bool deliver;
        Lines expected;
    };
    const Case cases[] = {
        {false, false, {"4 clock 5 v=2"}},
        {true, false, {"3 clock 9 v=1", "4 clock 5 v=2"}},
        {true, true, {"2 clock 9 v=2", "3 clock 9 v=1", "4 clock 5 v=2"}},
    };
    for (const Case& c : cases) {
        log.clear();
        // A block moves the time on by 10, so each case has to return to 0 for its clocks to be in
        // the future again.
        core.setCurrentTime(0);
        core.scheduleClockEventWithValue(patcher, 9, 2, 2);
        core.scheduleClockEventWithValue(patcher, 9, 3, 1);
        core.scheduleClockEventWithValue(patcher, 5, 4, 2);
        // The index and the value must both match. Flushing index 9 with value 2 takes the first
        // clock; the second differs in value and the third in index, so they fire as planned.
        if (c.byValue) core.flushClockEventsWithValue(patcher, 9, 2, c.deliver);
        else core.flushClockEvents(patcher, 9, c.deliver);
        // Flushed clocks that are delivered keep their own (future) time.
        block();
        EXPECT_EQ(delivered(), c.expected) << "byValue=" << c.byValue << " deliver=" << c.deliver;
    }
}

TEST_F(EngineCoreTest, OutletsFromProcessArriveOneBlockLaterAtTheSameOffset)
{
    patcher->onProcess = [&](SampleArray, Index, Index) {
        // The outlet is sent while the block from 0 to 10 renders, after that block's events have
        // been delivered. Offset 3 is therefore carried into the next block: 10 + 3 = 13.
        if (core.getCurrentTime() == 0) core.sendOutlet(patcher, 0, 1.5, 3);
    };
    block();
    EXPECT_TRUE(delivered().empty());
    block();
    EXPECT_EQ(delivered(), (Lines{"13 outlet 0=1.5"}));
}

TEST_F(EngineCoreTest, OutletsOutsideProcessGoToTheSendersTargetAtOnce)
{
    Lines otherLog;
    TestPatcher receiver(&otherLog);
    EngineLink child;
    child.eventTarget = &receiver;
    // Outside rendering there is no block to be late for, so the target is called directly and the
    // offset of 99 plays no part.
    core.sendOutlet(&child, 2, 0.25, 99);
    EXPECT_EQ(otherLog, (Lines{"outletnow 2=0.25"}));
    EngineLink topLevel;   // no outlet target: nothing to receive it
    EXPECT_NO_THROW(core.sendOutlet(&topLevel, 0, 1, 0));
}

TEST_F(EngineCoreTest, MidiLengthsByStatus)
{
    struct Case { std::int32_t status; Index length; };
    // The length follows from the status: most kinds here carry two data bytes, 0xC0 and 0xD0
    // kinds carry one, and some system messages one or none. 0x1F8 gets 3 and not the 1 of 0xF8,
    // although the byte stored for both is 0xF8.
    const Case cases[] = {{0x90, 3}, {0x80, 3}, {0xB0, 3}, {0xC5, 2}, {0xD0, 2}, {0xE0, 3}, {0xF0, 3}, {0xF1, 2},
                          {0xF2, 3}, {0xF3, 2}, {0xF4, 3}, {0xF6, 1}, {0xF7, 3}, {0xF8, 1}, {0xFE, 1}, {0xFF, 1},
                          {0x1C0, 2}, {0x1F8, 3}};   // the whole value counts
    for (const Case& c : cases) {
        out.events.clear();
        // 0x101 does not fit into a byte; its low 8 bits, 0x01, are what must arrive.
        core.sendMidiEvent(1, c.status, 0x101, 0x7F, 0);
        ASSERT_EQ(out.events.size(), 1u);
        const auto& m = std::get<MidiEvent>(out.events[0]);
        EXPECT_EQ(m.length, c.length) << std::hex << c.status;
        EXPECT_EQ(m.data[0], c.status & 0xFF);
        EXPECT_EQ(m.data[1], 0x01) << "low 8 bits";
        EXPECT_EQ(m.port, 1);
    }
}

TEST_F(EngineCoreTest, MidiOutputDuringABlockGoesToTheOutputListRaisedToNow)
{
    core.setCurrentTime(50);
    patcher->onProcess = [&](SampleArray, Index, Index) {
        core.sendMidiEvent(0, 0x90, 60, 100, 55);
        core.sendMidiEvent(0, 0xC0, 3, 0, 10);   // before the block: raised to 50
        // The list is cut into messages by their status bytes: 0xB0 7 100, then 0xB0 10 64, then
        // the single byte 0xF8. All three take the time given for the list.
        list bytes{0xB0, 7, 100, 0xB0, 10, 64, 0xF8};
        core.sendMidiEventList(2, bytes, 52);
    };
    EventList<MidiEvent> midiOut;
    SampleValue* ptrs[1] = {channels[0]};
    core.process(nullptr, 0, ptrs, 1, 10, nullptr, &midiOut);
    // The output list is sorted by time, not by sending order: the message due at 10 is raised to
    // the block start at 50 and comes first, the three from the list follow at 52, and the one
    // sent first ends up last at 55.
    ASSERT_EQ(midiOut.size(), 5u);
    EXPECT_EQ(midiOut[0].time, 50);
    EXPECT_EQ(midiOut[0].length, 2u);
    for (int i : {1, 2, 3}) EXPECT_EQ(midiOut[i].time, 52);
    EXPECT_EQ(midiOut[1].length, 3u);
    EXPECT_EQ(midiOut[2].length, 3u);
    EXPECT_EQ(midiOut[3].length, 1u);
    EXPECT_EQ(midiOut[3].data[0], 0xF8);
    EXPECT_EQ(midiOut[2].data[1], 10);
    EXPECT_EQ(midiOut[4].time, 55);
    EXPECT_EQ(out.events.size(), 5u) << "every MIDI event also goes out to the interfaces";

    out.events.clear();
    core.sendMidiEvent(0, 0x90, 1, 2, 0);   // outside a block: no output list, still sent out
    EXPECT_EQ(out.events.size(), 1u);
}

TEST_F(EngineCoreTest, MidiBytesFromListValues)
{
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    // Split as 300.7 -1 2.9, then NaN and the two infinities, then 1e30 5. The status bytes become
    // 44, 0 and 0, which all ask for three bytes; the last message has only two because the list
    // ends there.
    list bytes{300.7, -1, 2.9, nan, inf, -inf, 1e30, 5};
    core.sendMidiEventList(0, bytes, 0);
    ASSERT_EQ(out.events.size(), 3u);
    const auto& a = std::get<MidiEvent>(out.events[0]);
    const auto& b = std::get<MidiEvent>(out.events[1]);
    const auto& c = std::get<MidiEvent>(out.events[2]);
    EXPECT_EQ(a.data[0], 44);    // 300 & 0xFF
    EXPECT_EQ(a.data[1], 255);   // -1 & 0xFF
    EXPECT_EQ(a.data[2], 2);     // truncated toward zero
    // Converting NaN or a value outside the integer's range is undefined in C++, so such values
    // have to be caught before the cast. They become 0.
    EXPECT_EQ(b.data[0], 0);     // not a number
    EXPECT_EQ(b.data[1], 0);     // infinities and huge values have no integer form
    EXPECT_EQ(b.data[2], 0);
    EXPECT_EQ(c.length, 2u);
    EXPECT_EQ(c.data[0], 0);
    EXPECT_EQ(c.data[1], 5);
    EXPECT_EQ(c.data[2], 0);

    out.events.clear();
    core.sendMidiEventList(0, list{}, 0);
    EXPECT_TRUE(out.events.empty());
}

TEST_F(EngineCoreTest, MidiInputIsDeliveredAtItsTime)
{
    EventList<MidiEvent> midiIn;
    // Added in the wrong order on purpose: the event at 2 must still reach the patcher before the
    // one at 7. The log prints bytes in decimal, so 0xF8 reads 248 and 0xC0 reads 192.
    midiIn.addEvent(MidiEvent{7, 0, 2, {0xC0, 1}});
    midiIn.addEvent(MidiEvent{2, 1, 1, {0xF8}});
    SampleValue* ptrs[1] = {channels[0]};
    core.process(nullptr, 0, ptrs, 1, 10, &midiIn, nullptr);
    EXPECT_EQ(delivered(), (Lines{"2 midi p1 248", "7 midi p0 192 1"}));
}

TEST_F(EngineCoreTest, OutgoingTransportAndMessages)
{
    core.setCurrentTime(40);
    // The four transport calls take no time and are stamped with the current one, 40. The messages
    // below bring their own, so 41 and even the past 38 go out as given, in the order sent.
    core.sendTempoEvent(128);
    core.sendTransportEvent(TransportRunning);
    core.sendBeatTimeEvent(3.5);
    core.sendTimeSignatureEvent(6, 8);
    core.sendNumMessage(11, 0, 0.5, 41);
    core.sendBangMessage(12, 0, 38);   // message times are passed on unchanged
    core.sendListMessage(13, 0, list{1, 2, 3}, 42);
    EXPECT_EQ(out.out, (Lines{"40 tempo 128", "40 transport 1", "40 beattime 3.5", "40 timesig 6/8",
                              "41 msg 11 type=0 0.5", "38 msg 12 type=2", "42 msg 13 type=1 1 2 3"}));
}

TEST_F(EngineCoreTest, EveryInterfaceGetsItsOwnCopyOfAList)
{
    RecordingInterface second;
    // The second interface lives on this test's stack while the core belongs to the fixture, so it
    // has to be removed again before the test returns.
    core.addToActiveInterfaces(&second);
    list payload{1, 2, 3, 4, 5, 6, 7, 8, 9};
    core.sendListMessage(1, 0, payload, 0);
    const auto& a = std::get<MessageEvent>(out.events.at(0)).listValue;
    const auto& b = std::get<MessageEvent>(second.events.at(0)).listValue;
    ASSERT_TRUE(a && b);
    // Different addresses mean that neither receiver shares its list with the other, so one can
    // keep or change its copy without affecting the other.
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->allocated, 16u);
    EXPECT_EQ((*b)[8], 9.0);
    core.removeFromActiveInterfaces(&second);
}

TEST_F(EngineCoreTest, BlockEndServesEveryInterface)
{
    core.setCurrentTime(30);
    block();
    // The dirty parameters are pushed with the time at which the block started, 30, although the
    // time then moves on to 40.
    EXPECT_EQ(out.out, (Lines{"pushDirty 30"}));
    EXPECT_EQ(out.notifies, 1);
}

TEST_F(EngineCoreTest, OutputsBeyondThePatchersChannelsAreZeroedAndInputsCapped)
{
    // The host offers two inputs and three outputs, but the patcher takes one of each. It is
    // called with its own counts, and the core clears the two outputs the patcher does not know
    // about.
    patcher->inputs = 1;
    const SampleValue in[2][10] = {};
    const SampleValue* ins[2] = {in[0], in[1]};
    SampleValue* ptrs[3] = {channels[0], channels[1], channels[2]};
    for (auto& c : channels) for (auto& s : c) s = -7;
    core.process(ins, 2, ptrs, 3, 10);
    EXPECT_EQ(log.back(), "process in=1 out=1 n=10");
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(channels[0][i], 1.0);
        EXPECT_EQ(channels[1][i], 0.0);
        EXPECT_EQ(channels[2][i], 0.0);
    }
    // The buffers have 16 samples and the block 10, so the garbage value at index 10 has to
    // survive.
    EXPECT_EQ(channels[1][10], -7) << "only `frames` samples are written";
}

TEST_F(EngineCoreTest, AFixedVectorPatcherGivesSilenceForAnotherBlockSize)
{
    patcher->fixedVectorSize = true;
    core.scheduleEvent(MessageEvent(1, 0, 1, MessageEvent::Bang));
    out.incoming.push_back(MessageEvent(2, 0, 1, MessageEvent::Bang));
    // The patcher was prepared for 10 frames and insists on that size, so a block of 5 is answered
    // with silence. The time still moves on by 5 ms, but events stay where they are.
    block(5, 2);
    EXPECT_TRUE(log.empty()) << "no event delivered, no processing";
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 5; ++i) EXPECT_EQ(channels[c][i], 0.0);
    EXPECT_EQ(core.getCurrentTime(), 5);
    EXPECT_EQ(out.incoming.size(), 1u) << "interfaces are not drained";
    block(10, 2);
    // Both events were due at 1, which has passed by now, so they arrive at 5, the start of this
    // block. The core's own event comes before the one drained from the interface.
    EXPECT_EQ(delivered(), (Lines{"5 bang 1", "5 bang 2"}));
}

TEST_F(EngineCoreTest, ABlockWithoutASampleRateSpansNoTime)
{
    EngineCore fresh;   // null patcher, sample rate 0
    SampleValue* ptrs[2] = {channels[0], channels[1]};
    // With no sample rate the 10 frames have no duration, so the time stays at 0 instead of coming
    // from a division by zero.
    fresh.process(nullptr, 0, ptrs, 2, 10);
    EXPECT_EQ(fresh.getCurrentTime(), 0);
    EXPECT_EQ(fresh.getMsPerSample(), 0.02267573696);
    EXPECT_TRUE(fresh.prepareToProcess(0, 64));
    EXPECT_EQ(fresh.getMsPerSample(), 0.02267573696) << "a zero rate keeps the previous sample duration";
}

TEST_F(EngineCoreTest, StartupBracketSurroundsInitialisation)
{
    Lines log2;
    auto* next = new TestPatcher(&log2);
    next->onInitialize = [&] {
        // Scheduled from within initialize(), so this clock lands between the two start-up events
        // and its delivery happens inside the bracket.
        next->engineRef().scheduleClockEvent(next, 4, 0);
    };
    out.out.clear();
    install(next);
    next->prepareToProcess(1000, 10, false);
    // Installation calls initialize() right away but leaves the clock and both start-up events
    // queued until a block runs.
    EXPECT_EQ(log2, (Lines{"initialize"}));
    // One refresh comes from the installation in SetUp, the other from this one.
    EXPECT_EQ(out.refreshes, 2);
    patcher->onClock = [&](MillisecondTime, ClockId, bool, ParameterValue) {
        core.notifyParameterValueChanged(1, 0.25, false);   // inside the bracket: pushed at once
    };
    out.out.clear();
    block();
    // Inside the bracket the notification goes out as a parameter event in line with the start-up
    // events; outside it would appear as "changed", as in the next test.
    EXPECT_EQ(out.out, (Lines{"0 startup 0", "0 param 1=0.25", "0 startup 1", "pushDirty 0"}));
}

TEST_F(EngineCoreTest, ParameterNotificationsCarryTheirCause)
{
    core.setCurrentTime(0);
    core.notifyParameterValueChanged(2, 0.5, false);   // outside a walk: no cause
    patcher->onNum = [&](MillisecondTime, MessageTag, Number) { core.notifyParameterValueChanged(3, 1, false); };
    core.scheduleEvent(MessageEvent(1, 0, 1, MessageEvent::Number, 0));
    struct ParamPatcher : TestPatcher {
        using TestPatcher::TestPatcher;
        EngineCore* core = nullptr;
        bool ignore = false;
        // Answers each parameter event with a notification, which is the situation in which the
        // core can name the event as the cause. The third argument, when true, asks it to leave
        // the cause out.
        void processParameterEvent(ParameterIndex i, ParameterValue v, MillisecondTime t) override
        {
            TestPatcher::processParameterEvent(i, v, t);
            core->notifyParameterValueChanged(i, v, ignore);
        }
    };
    block();
    EXPECT_EQ(out.out[0], "changed 2=0.5 cause=none src=none");
    EXPECT_EQ(out.out[1], "changed 3=1 cause=none src=none") << "a message is no parameter cause";

    auto* pp = new ParamPatcher(&log);
    // Set before installation, so the pointer is there whenever the patcher is called.
    pp->core = &core;
    install(pp);
    pp->prepareToProcess(1000, 10, false);
    block();   // delivers the start-up bracket
    out.out.clear();
    // This is only a marker for a source that is not null; the recording interface is not of that
    // type, so nothing may be called through it.
    auto* source = reinterpret_cast<ParameterEventInterfaceImpl*>(&out);
    // Two blocks have run, so the next ones cover 20 to 30 and 30 to 40. The events at 25 and 35
    // thus fall into separate blocks, with ignore switched on in between.
    core.scheduleEvent(ParameterEvent{4, 25, 0.125, source, nullptr});
    block();
    pp->ignore = true;
    core.scheduleEvent(ParameterEvent{4, 35, 0.5, source, nullptr});
    block();
    EXPECT_EQ(out.out, (Lines{"changed 4=0.125 cause=4 src=set", "pushDirty 20",
                              "changed 4=0.5 cause=none src=none", "pushDirty 30"}));
}

TEST_F(EngineCoreTest, ScheduledParameterChangesAndBangs)
{
    core.setCurrentTime(10);
    // The last argument is an offset from the current time: 10 + 2 = 12 for the change and 10 + 0
    // = 10 for the bang, which therefore arrives first.
    core.scheduleParameterChange(1, 0.5, 2);
    core.scheduleParameterBang(2, 0);
    block();
    EXPECT_EQ(delivered(), (Lines{"10 parambang 2", "12 param 1=0.5"}));
}

TEST_F(EngineCoreTest, DataRefUpdates)
{
    core.sendDataRefUpdated(3);   // outside a walk: scheduled at the current time
    // Sent while the event at 6 is being delivered, the update takes that event's time and not the
    // block start at 0.
    patcher->onNum = [&](MillisecondTime, MessageTag, Number) { core.sendDataRefUpdated(4); };
    core.scheduleEvent(MessageEvent(1, 0, 6, MessageEvent::Number, 0));
    block();
    EXPECT_EQ(delivered(), (Lines{"0 dataref 3", "6 num 1=0", "6 dataref 4"}));
}

TEST_F(EngineCoreTest, PresetSetIsBracketedAndSilencesTouched)
{
    patcher->onSetPreset = [&](MillisecondTime, PatcherStateInterface& s) {
        EXPECT_EQ(s.getDouble("gain"), 0.5);
        // Applying a preset changes parameters, which would otherwise count as the user touching
        // the preset. The core stays silent here; only the call after the block gives "10 preset
        // 1".
        core.presetTouched();   // while applying: nothing
    };
    auto state = std::make_shared<PatcherState>();
    state->add("gain", 0.5);
    core.scheduleEvent(PresetEvent{3, PresetEvent::Set, state, nullptr});
    // Without a state the patcher is not called, but the opening and closing notices, 3 and 4,
    // still go out as a pair.
    core.scheduleEvent(PresetEvent{4, PresetEvent::Set, nullptr, nullptr});   // nothing to apply
    block();
    core.presetTouched();
    EXPECT_EQ(delivered(), (Lines{"3 setPreset"}));
    EXPECT_EQ(out.out, (Lines{"3 preset 3", "3 preset 4", "4 preset 3", "4 preset 4", "pushDirty 0", "10 preset 1"}));
}

TEST_F(EngineCoreTest, PresetGetCallsBackWithTheCapturedState)
{
    patcher->onGetPreset = [](PatcherStateInterface& s) { s.add("x", 2.0); };
    ConstPatcherStatePtr got;
    core.scheduleEvent(PresetEvent{2, PresetEvent::Get, nullptr, [&](ConstPatcherStatePtr s) { got = s; }});
    block();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->containsValue("x"));

    // Calling an empty std::function throws bad_function_call. The exception leaves the block
    // before the event at 13 has been delivered.
    core.scheduleEvent(PresetEvent{12, PresetEvent::Get, nullptr, nullptr});
    core.scheduleEvent(MessageEvent(1, 0, 13, MessageEvent::Bang));
    EXPECT_THROW(block(), std::bad_function_call);
    log.clear();
    // The failed request must be gone from the list, or it would throw again here, while the event
    // behind it must still be there.
    block();   // the engine is usable again and the later event was kept
    EXPECT_EQ(delivered(), (Lines{"13 bang 1"}));
}

TEST_F(EngineCoreTest, SynchronousPresets)
{
    patcher->onGetPreset = [](PatcherStateInterface& s) { s.add("y", 1.0); };
    PatcherStatePtr got = core.getPresetSync();
    EXPECT_EQ(got->getDouble("y"), 1.0);

    core.setCurrentTime(7);
    // The same silence as with scheduled presets: the touch from inside the call adds nothing
    // between 3 and 4, and the one made afterwards goes out as 1. No block is needed, so all three
    // carry the time 7.
    patcher->onSetPreset = [&](MillisecondTime, PatcherStateInterface&) { core.presetTouched(); };
    UniquePresetPtr state(new PatcherState());
    core.setPresetSync(std::move(state));
    core.presetTouched();
    EXPECT_EQ(out.out, (Lines{"7 preset 3", "7 preset 4", "7 preset 1"}));
}

TEST_F(EngineCoreTest, ReplacingThePatcher)
{
    struct Changed : PatcherChangedHandler {
        int count = 0;
        void patcherChanged() override { ++count; }
    } changed;
    core.setPatcherChangedHandler(&changed);
    bool destroyed = false;
    patcher->onDestroy = [&] { destroyed = true; };
    // The old patcher is destroyed by the installation, so a clock aimed at it has to be dropped;
    // delivering it would call into a dead object. The message names no target and goes to the new
    // patcher at 5.
    core.scheduleClockEvent(patcher, 1, 5);                           // addressed to the old patcher
    core.scheduleEvent(MessageEvent(1, 0, 5, MessageEvent::Bang));   // to whoever is installed

    auto* next = new TestPatcher(&log);
    // The repeated id shows how duplicates are resolved: "gain" stays at index 0 and the entry at
    // index 2 cannot be found by name.
    next->parameterIds = {"gain", "pan", "gain"};
    install(next);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(next->getEngine(), &core);
    // A patcher installed in the core is the top level, so there is no parent to receive its
    // outlets.
    EXPECT_EQ(next->eventTarget, nullptr);
    EXPECT_EQ(changed.count, 1);
    EXPECT_EQ(core.getParamNameHash().getIndexForID("gain"), 0) << "the first index wins";
    EXPECT_EQ(core.getParamNameHash().getIndexForID("pan"), 1);
    EXPECT_EQ(core.getParamNameHash().getIndexForID("none"), -1);
    next->prepareToProcess(1000, 10, false);
    log.clear();
    block();
    EXPECT_EQ(delivered(), (Lines{"5 bang 1"}));
}

TEST_F(EngineCoreTest, AnEmptyPatcherInstallsTheNullPatcherWhichIsSilent)
{
    // An empty pointer is not refused: the core always has a patcher to call, so it puts the null
    // patcher in place and reports success.
    EXPECT_TRUE(core.setPatcher(nullptr));
    core.prepareToProcess(1000, 10);
    EXPECT_EQ(core.getPatcher().getNumOutputChannels(), 2u);
    // The buffers are filled with -7 first, so the zeros below were written by this call.
    block(10, 2);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 10; ++i) EXPECT_EQ(channels[c][i], 0.0);
    EXPECT_EQ(core.getNumParameters(), 0u);
}

TEST_F(EngineCoreTest, AnExceptionInsideProcessLeavesTheBlockState)
{
    patcher->onProcess = [](SampleArray, Index, Index) { throw std::runtime_error("patcher failed"); };
    EXPECT_THROW(block(), std::runtime_error);
    Lines otherLog;
    TestPatcher receiver(&otherLog);
    EngineLink child;
    child.eventTarget = &receiver;
    // The core treats outlets differently while a patcher renders. Had the exception left that
    // mark set, this one would wait for the next block instead of reaching the receiver now.
    core.sendOutlet(&child, 0, 1, 0);   // no longer inside process: at once
    EXPECT_EQ(otherLog, (Lines{"outletnow 0=1"}));
}

TEST_F(EngineCoreTest, ParametersForwardToThePatcher)
{
    patcher->parameterIds = {"a", "b"};
    patcher->parameterValues = {0.5, 2};
    EXPECT_EQ(core.getNumParameters(), 2u);
    EXPECT_STREQ(core.getParameterId(1), "b");
    EXPECT_EQ(core.getParameterValue(1), 2);
    // The patcher maps a value of 2 to 0.2; the core itself holds no ranges and asks the patcher
    // for the conversion.
    EXPECT_EQ(core.getParameterNormalized(1), 0.2) << "the default over the patcher's conversion";
    core.setParameterValue(0, 9, 0);
    EXPECT_TRUE(log.empty()) << "the core itself does not set parameters";
}

// ---- the null patcher ------------------------------------------------------------

TEST(NullPatcher, ProcessFillsOutputsWithZeros)
{
    NullPatcher p;
    std::vector<double> a(64, 3), b(64, 3);
    SampleValue* outs[2] = {a.data(), b.data()};
    p.process(nullptr, 0, outs, 2, 64);
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(a[i] == 0 && b[i] == 0);
    std::fill(a.begin(), a.end(), 3);
    p.process(nullptr, 0, outs, 2, 0);
    EXPECT_EQ(a[0], 3) << "zero frames write nothing";
    // With zero channels the output pointer may be null, since no channel is looked up.
    p.process(nullptr, 0, nullptr, 0, 64);
}

TEST(NullPatcher, Answers)
{
    NullPatcher p;
    EXPECT_EQ(p.getSampleRate(), 0);
    EXPECT_EQ(p.getMaxBlockSize(), 0u);
    p.prepareToProcess(48000, 128);
    EXPECT_EQ(p.getSampleRate(), 48000);
    EXPECT_EQ(p.getMaxBlockSize(), 128u);
    EXPECT_EQ(p.getNumOutputChannels(), 2u);
    EXPECT_EQ(p.getNumInputChannels(), 0u);
    EXPECT_FALSE(p.hasFixedVectorSize());
    EXPECT_EQ(p.constrainParameterValue(0, 7.5), 7.5);
    EXPECT_STREQ(p.resolveTag(1), "");
    // The null patcher has no messages, so the index is not looked at and the same shared record
    // comes back for all of them.
    for (Index i : {0ull, 1ull, 1000ull}) {
        const MessageInfo* info = p.getMessageInfo(i);
        EXPECT_EQ(info, &NullMessageInfo);
        EXPECT_STREQ(info->tag, "");
        EXPECT_EQ(info->type, 2);
    }
}

TEST(PatcherInterface, DefaultsForwardToTheSimpleOperations)
{
    struct P : TestPatcher {
        int inits = 0;
        void initialize() override { ++inits; }
        ParameterValue getParameterValue(ParameterIndex) override { return 0.5; }
    } p;
    EXPECT_EQ(p.getParameterNormalized(0), p.convertToNormalizedParameterValue(0, 0.5));
    PatcherState state;
    state.add("ignored", 1.0);
    // Overriding initialize() in P hides the overload that takes a state, so that overload has to
    // be called through the base type. Its default ignores the state and calls initialize().
    PatcherInterface& asInterface = p;
    asInterface.initialize(state);
    EXPECT_EQ(p.inits, 1);
    // The default does not look at the voice, so null is accepted, and it answers with the plain
    // parameter value.
    EXPECT_EQ(asInterface.getPolyParameterValue(nullptr, 0), 0.5);
}

TEST(UniquePtr, APatcherIsReleasedThroughDestroy)
{
    struct Counted : NullPatcher {
        int* destroys;
        explicit Counted(int* d) : destroys(d) {}
        void destroy() override
        {
            // The smart pointer calls destroy() and leaves the deletion to the object, so an
            // override has to delete itself. The counter lives outside the object and can still be
            // read afterwards.
            ++*destroys;
            delete this;
        }
    };
    int destroys = 0;
    { UniquePtr<PatcherInterface> p(new Counted(&destroys)); }
    EXPECT_EQ(destroys, 1);
}

TEST_F(EngineCoreTest, TheCoresFactoryMakesSynchronousAndTriggerInterfaces)
{
    struct Handler : EventHandler {
        int messages = 0;
        void eventsAvailable() override {}
        void handleMessageEvent(const MessageEvent&) override { ++messages; }
    } handler;
    auto trigger = core.createParameterInterface(ParameterEventInterface::Trigger, &handler);
    EXPECT_NE(dynamic_cast<ParameterInterfaceTrigger*>(trigger.get()), nullptr);
    for (auto type : {ParameterEventInterface::NotThreadSafe, ParameterEventInterface::MultiProducer,
                      ParameterEventInterface::Synchronous}) {
        // All three kinds get the plain synchronous interface, and a null handler is accepted.
        // Each is released at the end of its pass, so only the trigger interface is left for the
        // bang below.
        auto sync = core.createParameterInterface(type, nullptr);
        EXPECT_NE(dynamic_cast<ParameterInterfaceSync*>(sync.get()), nullptr) << type;
        EXPECT_EQ(dynamic_cast<ParameterInterfaceTrigger*>(sync.get()), nullptr) << type;
    }
    core.sendBangMessage(1, 0, 0);
    EXPECT_EQ(handler.messages, 1) << "a synchronous interface hands outgoing events over at once";
}

TEST_F(EngineCoreTest, NaNTimesFromAnInterfaceQueueAreDueAtOnce)
{
    core.setCurrentTime(30);
    core.scheduleEvent(MessageEvent(2, 0, 45, MessageEvent::Bang));   // next block
    core.scheduleEvent(MessageEvent(3, 0, 36, MessageEvent::Bang));
    // The interface's queue is read at the block start, so "now" is 30 and the event goes ahead of
    // the one at 36. The one at 45 must stay queued for the block from 40 to 50.
    out.incoming.push_back(MessageEvent(1, 0, std::nan(""), MessageEvent::Bang));
    block();
    EXPECT_EQ(delivered(), (Lines{"30 bang 1", "36 bang 3"}));
    log.clear();
    block();
    EXPECT_EQ(delivered(), (Lines{"45 bang 2"}));
}

TEST_F(EngineCoreTest, AWalkStartedFromInsideADeliveryDoesNotReplayTheList)
{
    patcher->onNum = [&](MillisecondTime t, MessageTag tag, Number) {
        if (tag != 1) return;
        core.scheduleEvent(MessageEvent(2, 0, t + 1, MessageEvent::Bang));
        // Starts a second walk while the first is still in the middle of the list. The inner one
        // delivers the bang at 3; the outer one must then go on with the event at 4 without
        // repeating the event at 2 or the bang, and without losing the one at 15.
        core.processEventsUntil(t + 1);   // as a client answering synchronously would
    };
    core.scheduleEvent(MessageEvent(1, 0, 2, MessageEvent::Number, 0));
    core.scheduleEvent(MessageEvent(3, 0, 4, MessageEvent::Bang));
    core.scheduleEvent(MessageEvent(4, 0, 15, MessageEvent::Bang));
    block();
    EXPECT_EQ(delivered(), (Lines{"2 num 1=0", "3 bang 2", "4 bang 3"}));
    log.clear();
    block();
    EXPECT_EQ(delivered(), (Lines{"15 bang 4"}));
}

TEST_F(EngineCoreTest, ARepeatingClockFiresAtItsTimesAcrossBlocks)
{
    struct Case { MillisecondTime interval; int blocks; std::vector<MillisecondTime> times; };
    // Two blocks end at 20, so an interval of 3 gives 0 to 18. With 10 the clock falls on the
    // block ends and must not fire again at the start of the following block. An interval of 0.5
    // is raised to one sample, giving eleven firings from 0 to 10.
    const Case cases[] = {
        {3, 2, {0, 3, 6, 9, 12, 15, 18}},
        {10, 3, {0, 10, 20, 30}},      // on the block ends: each one in the block that ends there
        {25, 3, {0, 25}},
        {0.5, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},   // under one sample: once per sample
    };
    for (const Case& c : cases) {
        core.setCurrentTime(0);
        std::vector<MillisecondTime> fired;
        patcher->onClock = [&](MillisecondTime t, ClockId, bool, ParameterValue) {
            fired.push_back(t);
            core.scheduleClockEvent(patcher, 7, t + c.interval);
        };
        core.scheduleClockEvent(patcher, 7, 0);
        for (int b = 0; b < c.blocks; ++b) block();
        EXPECT_EQ(fired, c.times) << "interval " << c.interval;
        // The last firing has already scheduled the next one; left in the list, it would turn up
        // in the following case.
        core.flushClockEvents(patcher, 7, false);
    }
}

TEST_F(EngineCoreTest, APresetOfTheWrongKindPropagatesAndClosesTheBracket)
{
    patcher->onSetPreset = [](MillisecondTime, PatcherStateInterface& s) {
        if (s.containsValue("gain")) (void)s.getDouble("gain");   // the usual pattern
    };
    auto state = std::make_shared<PatcherState>();
    // Asking for a sub-state creates an entry under that name. containsValue() then answers true,
    // but getDouble() finds another kind and throws.
    state->getSubState("gain");   // an object where the patcher expects a number
    core.scheduleEvent(PresetEvent{3, PresetEvent::Set, state, nullptr});
    core.scheduleEvent(MessageEvent(1, 0, 4, MessageEvent::Bang));
    EXPECT_THROW(block(), std::bad_variant_access);
    // The closing notice is sent although applying failed. Without it a listener would wait for
    // the end of a preset that has already been given up.
    EXPECT_EQ(out.out, (Lines{"3 preset 3", "3 preset 4"}));

    core.presetTouched();   // no longer applying a state
    // The time is still 0: a block that fails does not move it on, which is why the event at 4 is
    // still ahead.
    EXPECT_EQ(out.out.back(), "0 preset 1");
    log.clear();
    block();
    EXPECT_EQ(delivered(), (Lines{"4 bang 1"})) << "the events after the failed one were kept";

    UniquePresetPtr direct(new PatcherState());
    direct->add("gain", "loud");
    out.out.clear();
    EXPECT_THROW(core.setPresetSync(std::move(direct)), std::bad_variant_access);
    // The synchronous call closes its bracket in the same way. One block has completed by now, so
    // the time is 10.
    EXPECT_EQ(out.out, (Lines{"10 preset 3", "10 preset 4"}));
}

TEST_F(EngineCoreTest, AFlushedClockThatReschedulesItselfIsNotFlushedAgain)
{
    int reschedules = 0;
    patcher->onClock = [&](MillisecondTime t, ClockId index, bool, ParameterValue) {
        if (index == 1) core.flushClockEvents(patcher, 2, true);
        // Clock 2 is handed over by the flush at 5 and asks for 6 from inside that call. The flush
        // must not pick up clocks added while it runs, or one that keeps rescheduling itself would
        // hold it forever; this one fires in turn at 6.
        if (index == 2 && reschedules++ == 0) core.scheduleClockEvent(patcher, 2, t + 1);
    };
    core.scheduleClockEvent(patcher, 2, 5);
    core.scheduleClockEvent(patcher, 1, 1);
    block();
    EXPECT_EQ(delivered(), (Lines{"1 clock 1", "5 clock 2", "6 clock 2"}));
}
