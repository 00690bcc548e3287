// Event records, their visitors, the time-ordered list and the queues.
#include "TARQ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

using namespace TARQ;

namespace {

// Both overrides are empty because the tests only compare a target's address and do not deliver an
// event to it.
struct DummyTarget : EventTarget {
    void processMidiEvent(MillisecondTime, std::int32_t, const std::uint8_t*, Index) override {}
    void processClockEvent(MillisecondTime, ClockId, bool, ParameterValue) override {}
};

// An event whose assignment throws, to produce a valueless variant.
EventVariant makeValueless()
{
    struct Thrower {
        operator PresetEvent() const { throw std::runtime_error("during assignment"); }
    };
    EventVariant e = TempoEvent{1, 120};
    try {
        // emplace destroys the TempoEvent first and then builds the PresetEvent, which needs the
        // throwing conversion. The old value is gone and no new one is in place, so the variant
        // ends up valueless. Converting before the call would throw while the old value was still
        // intact.
        e.base().emplace<PresetEvent>(Thrower{});
    } catch (const std::runtime_error&) {
    }
    return e;
}

} // namespace

TEST(EventVariant, KindNumbersFollowTheDeclaredOrder)
{
    EXPECT_EQ(EventVariant(EmptyEvent{}).index(), 0u);
    EXPECT_EQ(EventVariant(ClockEvent{}).index(), 1u);
    EXPECT_EQ(EventVariant(MessageEvent{}).index(), 7u);
    EXPECT_EQ(EventVariant(PresetEvent{}).index(), 8u);
    EXPECT_EQ(EventVariant(ParameterBangEvent{}).index(), 14u);
    EXPECT_EQ(EventVariant(StartupEvent{}).kind(), 13);
    // Fifteen alternatives give the indexes 0 to 14, so adding or removing a kind fails here even
    // if the numbers checked above stay the same.
    EXPECT_EQ(std::variant_size<EventVariantBase>::value, 15u);
}

TEST(EventVariant, TimeAndTargetVisitors)
{
    DummyTarget target;
    struct Case { EventVariant event; MillisecondTime time; bool hasTarget; };
    // One row for each of the fifteen kinds. The times differ from row to row, so a visitor that
    // read the wrong member would show up, and kinds without a target expect null.
    const std::vector<Case> cases = {
        {EmptyEvent{&target}, 0, true},
        {ClockEvent{3, 5.5, 0, false, &target}, 5.5, true},
        {DataRefEvent{1, 6, 1, &target}, 6, true},
        {MidiEvent{7, 0, 3, {0x90, 60, 100}, &target}, 7, true},
        {OutletEvent{8, nullptr, 0, 1, &target}, 8, true},
        {ParameterEvent{0, 9, 1, nullptr, &target}, 9, true},
        {UniversalEvent{10, -1, nullptr, &target}, 10, true},
        {MessageEvent(1, 0, 11, MessageEvent::Bang, 0, nullptr, &target), 11, true},
        {PresetEvent{12, PresetEvent::Get, nullptr, nullptr}, 12, false},
        {TempoEvent{13, 120}, 13, false},
        {TransportEvent{14, TransportRunning}, 14, false},
        {BeatTimeEvent{15, 2}, 15, false},
        {TimeSignatureEvent{16, 3, 4}, 16, false},
        {StartupEvent{17, StartupEvent::End}, 17, false},
        {ParameterBangEvent{2, 18, &target}, 18, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.event.getTime(), c.time) << "kind " << c.event.index();
        EXPECT_EQ(c.event.getEventTarget(), c.hasTarget ? &target : nullptr) << "kind " << c.event.index();
        // Work on a copy, because the row's own event is still read below. An EmptyEvent ignores
        // setTime and stays at 0; the other kinds then read 100.
        EventVariant moved = c.event;
        moved.setTime(100);
        EXPECT_EQ(moved.getTime(), c.event.index() == 0 ? 0 : 100) << "kind " << c.event.index();
    }
}

TEST(EventVariant, ValuelessEventThrowsOnEveryVisit)
{
    EventVariant e = makeValueless();
    ASSERT_TRUE(e.valueless_by_exception());
    // kind() does not throw in this state, so it can be used to detect a valueless event before
    // visiting it.
    EXPECT_EQ(e.kind(), -1);
    EXPECT_THROW(e.getTime(), std::bad_variant_access);
    EXPECT_THROW(e.setTime(1), std::bad_variant_access);
    EXPECT_THROW(e.getEventTarget(), std::bad_variant_access);
    EventList<EventVariant> events;
    // Placing an event needs its time, so the same exception comes out of addEvent.
    EXPECT_THROW(events.addEvent(e), std::bad_variant_access);
}

TEST(MessageEvent, CopyCarriesOnlyThePayloadOfItsType)
{
    auto shared = std::make_shared<const list>(list{1, 2});
    struct Case { std::int32_t type; double num; bool list; };
    const Case cases[] = {{MessageEvent::Number, 4.5, false}, {MessageEvent::List, 0, true}, {MessageEvent::Bang, 0, false}};
    for (const Case& c : cases) {
        // The number 4.5 and the list go in whatever the type is. A copy must then drop what the
        // type does not use: a Number copy has no list, a List copy has 0 as its number, and a
        // Bang copy has neither.
        MessageEvent original(5, 6, 7, c.type, 4.5, shared);
        MessageEvent copy(original);
        EXPECT_EQ(copy.numValue, c.num) << c.type;
        EXPECT_EQ(copy.listValue != nullptr, c.list) << c.type;
        // Assignment to an existing event is a separate path from the copy constructor and must
        // filter the payload in the same way.
        MessageEvent assigned;
        assigned = original;
        EXPECT_EQ(assigned.numValue, c.num) << c.type;
        EXPECT_EQ(assigned.listValue != nullptr, c.list) << c.type;
        EXPECT_EQ(assigned.tag, 5u);
        EXPECT_EQ(assigned.objectId, 6u);
    }
}

TEST(MessageEvent, SharedListLivesUntilTheLastCopy)
{
    // A weak pointer does not keep the list alive, so it shows when the last owner lets go.
    std::weak_ptr<const list> watch;
    EventList<EventVariant> holder;
    {
        auto shared = std::make_shared<const list>(list{1, 2, 3});
        watch = shared;
        EventVariant a = MessageEvent(1, 0, 0, MessageEvent::List, 0, shared);
        // Two copies go into the holder. When the block ends, the local pointer and the event are
        // destroyed, and these copies are the only owners left.
        holder.addEvent(a);
        holder.addEvent(a);
    }
    EXPECT_FALSE(watch.expired());
    holder.erase(holder.begin());
    EXPECT_FALSE(watch.expired());
    holder.clear();
    EXPECT_TRUE(watch.expired());
}

TEST(EventList, EqualTimesKeepArrivalOrder)
{
    // A new event goes behind those with the same time. The clock at time 4 therefore passes the
    // three at 5, the fifth joins their end, and the empty event moves to the front.
    EventList<EventVariant> events;
    events.addEvent(ClockEvent{1, 5});   // P
    events.addEvent(ClockEvent{2, 5});   // Q
    events.addEvent(ClockEvent{3, 5});   // R
    events.addEvent(ClockEvent{4, 4});
    events.addEvent(ClockEvent{5, 5});
    events.addEvent(EmptyEvent{});       // counts as time 0
    std::vector<ClockId> order;
    for (const auto& e : events)
        order.push_back(e.index() == EventVariant::Clock ? std::get<ClockEvent>(e).index : -1);
    EXPECT_EQ(order, (std::vector<ClockId>{-1, 4, 1, 2, 3, 5}));
}

TEST(EventList, MidiListsSortByTime)
{
    // The list also works on a plain MidiEvent, not just on the variant. The events at time 2
    // carry the bytes 1 and 3 and must keep that order behind the one at time 1.
    EventList<MidiEvent> midi;
    midi.addEvent(MidiEvent{2, 0, 1, {1}});
    midi.addEvent(MidiEvent{1, 0, 1, {2}});
    midi.addEvent(MidiEvent{2, 0, 1, {3}});
    ASSERT_EQ(midi.size(), 3u);
    EXPECT_EQ(midi[0].data[0], 2);
    EXPECT_EQ(midi[1].data[0], 1);
    EXPECT_EQ(midi[2].data[0], 3);
}

template <typename Queue>
class EventQueueTest : public testing::Test {};
using QueueKinds = testing::Types<SingleProducerEventQueue, MultiProducerEventQueue>;
// Each typed test runs once per queue, so both must keep the same contract. Everything here
// happens on one thread.
TYPED_TEST_SUITE(EventQueueTest, QueueKinds);

TYPED_TEST(EventQueueTest, DequeueOnEmptyLeavesTheDestination)
{
    TypeParam queue;
    // A recognisable event goes in first, so that a failed dequeue that wrote to the destination
    // would be noticed.
    EventVariant out = TempoEvent{3, 90};
    EXPECT_FALSE(queue.dequeue(out));
    ASSERT_EQ(out.index(), static_cast<std::size_t>(EventVariant::Tempo));
    EXPECT_EQ(std::get<TempoEvent>(out).tempo, 90);
}

TYPED_TEST(EventQueueTest, KeepsOrderAndGrowsWhenFull)
{
    TypeParam queue;
    for (int i = 0; i < 1000; ++i) queue.enqueue(ClockEvent{i, double(i)});   // well past the initial 255
    EventVariant out;
    for (int i = 0; i < 1000; ++i) {
        // Stop at the first failure, because the destination would still hold the previous event
        // and the index check would mislead.
        ASSERT_TRUE(queue.dequeue(out)) << i;
        EXPECT_EQ(std::get<ClockEvent>(out).index, i);
    }
    EXPECT_FALSE(queue.dequeue(out));
}

TYPED_TEST(EventQueueTest, CarriesSharedPayloads)
{
    TypeParam queue;
    auto state = std::make_shared<PatcherState>();
    std::weak_ptr<PatcherState> watch = state;
    queue.enqueue(PresetEvent{0, PresetEvent::Set, state, nullptr});
    state.reset();
    EXPECT_FALSE(watch.expired()) << "the queued copy shares the state";
    EventVariant out;
    ASSERT_TRUE(queue.dequeue(out));
    // The same address shows that the state was shared through the queue and not cloned.
    EXPECT_EQ(std::get<PresetEvent>(out).preset.get(), watch.lock().get());
    // Overwriting the dequeued event drops the last reference. The state would survive this if the
    // queue still held a copy in the slot it had emptied.
    out = EmptyEvent{};
    EXPECT_TRUE(watch.expired());
}

TEST(EventList, ATimeThatIsNotANumberSortsFirst)
{
    EventList<EventVariant> events;
    events.addEvent(ClockEvent{1, 5});
    // Ordinary comparisons with a NaN are false, so it needs a place of its own in the order. Both
    // NaN events go before the numbers and keep their arrival order, 2 and then 4.
    events.addEvent(ClockEvent{2, std::nan("")});
    events.addEvent(ClockEvent{3, 1});
    events.addEvent(ClockEvent{4, std::nan("")});
    std::vector<ClockId> order;
    for (const auto& e : events) order.push_back(std::get<ClockEvent>(e).index);
    EXPECT_EQ(order, (std::vector<ClockId>{2, 4, 3, 1}));
    // Two NaN events and the one at time 1 lie at or before 1, which gives position 3. A NaN bound
    // stops behind the two NaN events.
    EXPECT_EQ(events.upperBound(1), 3u);
    EXPECT_EQ(events.upperBound(std::nan("")), 2u);
}
