// Routing of every event kind by the senders.
#include "TARQ.h"
#include "TestPatcher.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TARQ;
using TARQ::test::TestPatcher;

TEST(PatcherEventSender, RoutesEveryKindToTheMatchingCall)
{
    std::vector<std::string> log;
    TestPatcher patcher(&log);
    // The sender's time is 10 and the timed cases below start at 11, so no time is raised and the
    // expected texts show the original ones.
    PatcherEventSender sender(&patcher, 10);
    auto shared = std::make_shared<const list>(list{1, 2});

    // A null expected text means that the event must be dropped without any call to the patcher.
    struct Case { EventVariant event; const char* expected; };
    const std::vector<Case> cases = {
        {ClockEvent{4, 12, 0, false, nullptr}, "12 clock 4"},
        {ClockEvent{4, 12, 2.5, true, nullptr}, "12 clock 4 v=2.5"},
        {DataRefEvent{3, 11, DataRefEvent::Updated, nullptr}, "11 dataref 3"},
        {DataRefEvent{3, 11, 2, nullptr}, nullptr},
        {MidiEvent{13, 1, 2, {0xC0, 5, 0}, nullptr}, "13 midi p1 192 5"},
        {OutletEvent{14, nullptr, 2, 0.5, nullptr}, "14 outlet 2=0.5"},
        {ParameterEvent{1, 15, 0.25, nullptr, nullptr}, "15 param 1=0.25"},
        {UniversalEvent{16, -1, nullptr, nullptr}, nullptr},
        {MessageEvent(7, 0, 17, MessageEvent::Number, 3), "17 num 7=3"},
        {MessageEvent(7, 0, 17, MessageEvent::List, 0, shared), "17 list 7 1 2"},
        {MessageEvent(7, 0, 17, MessageEvent::Bang), "17 bang 7"},
        {MessageEvent(7, 0, 17, 9), nullptr},
        {PresetEvent{18, PresetEvent::Set, nullptr, nullptr}, nullptr},
        {TempoEvent{19, 140}, "19 tempo 140"},
        {TransportEvent{20, TransportRunning}, "20 transport 1"},
        {BeatTimeEvent{21, 4.5}, "21 beattime 4.5"},
        {TimeSignatureEvent{22, 7, 8}, "22 timesig 7/8"},
        {StartupEvent{23, StartupEvent::Begin}, nullptr},
        {ParameterBangEvent{6, 24, nullptr}, "24 parambang 6"},
        {EmptyEvent{}, nullptr},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so a size of 1 proves that the event caused exactly one call.
        log.clear();
        sender.sendEvent(c.event);
        if (c.expected) {
            // The variant's index names the event kind in a failure message.
            ASSERT_EQ(log.size(), 1u) << "kind " << c.event.index();
            EXPECT_EQ(log[0], c.expected);
        } else {
            EXPECT_TRUE(log.empty()) << "kind " << c.event.index() << " must be dropped";
        }
    }
}

TEST(PatcherEventSender, EarlierTimesAreRaisedToTheSendersTime)
{
    std::vector<std::string> log;
    TestPatcher patcher(&log);
    PatcherEventSender sender(&patcher, 10);
    EXPECT_EQ(sender.correctTime(3), 10);
    EXPECT_EQ(sender.correctTime(12), 12);
    // NaN passes through unchanged instead of being replaced by the sender's time.
    EXPECT_TRUE(std::isnan(sender.correctTime(std::nan(""))));
    // Times 2 and 3 both lie before 10, so both events arrive at 10, in the order they were sent.
    sender.sendEvent(MessageEvent(1, 0, 2, MessageEvent::Bang));
    sender.sendEvent(ClockEvent{1, 3});
    EXPECT_EQ(log, (std::vector<std::string>{"10 bang 1", "10 clock 1"}));
}

TEST(PatcherEventSender, EventTargetOverridesTheDefault)
{
    std::vector<std::string> own, other;
    TestPatcher patcher(&own), target(&other);
    PatcherEventSender sender(&patcher, 0);
    // The event carries its own target, so the sender's patcher must see nothing. The times lie
    // after the sender's 0 and stay as they are.
    sender.sendEvent(ClockEvent{1, 1, 0, false, &target});
    sender.sendEvent(MessageEvent(2, 0, 1, MessageEvent::Number, 5, nullptr, &target));
    EXPECT_TRUE(own.empty());
    EXPECT_EQ(other, (std::vector<std::string>{"1 clock 1", "1 num 2=5"}));
}

TEST(PatcherEventSender, WithoutAnyTargetClocksAndMidiAreDropped)
{
    // With neither a default patcher nor a target in the event, sending must be a harmless no-op,
    // for messages as well.
    PatcherEventSender sender(nullptr, 0);
    EXPECT_NO_THROW(sender.sendEvent(ClockEvent{1, 1}));
    EXPECT_NO_THROW(sender.sendEvent(MidiEvent{1, 0, 1, {0xF8}}));
    EXPECT_NO_THROW(sender.sendEvent(MessageEvent(1, 0, 1, MessageEvent::Bang)));
}

TEST(EventSender, HandlesOnlyClocksAndMidi)
{
    std::vector<std::string> log;
    TestPatcher patcher(&log);
    EventSender sender(&patcher);
    sender.sendEvent(ClockEvent{2, 1});
    sender.sendEvent(MidiEvent{1, 0, 1, {0xF8}});
    // The tempo and message events must leave no trace in the log, which holds just the clock and
    // the MIDI byte 0xF8, written as 248.
    sender.sendEvent(TempoEvent{1, 100});
    sender.sendEvent(MessageEvent(1, 0, 1, MessageEvent::Bang));
    EXPECT_EQ(log, (std::vector<std::string>{"1 clock 2", "1 midi p0 248"}));
}
