/*
 * Turns a stored event into the matching process call on its target. The base sender handles only
 * clock and MIDI events. The patcher sender passes those two kinds to the base and dispatches the
 * rest by visiting the variant. Event times go through the virtual correctTime on the way, so the
 * patcher sender can raise late ones. An event with neither its own target nor a default one is
 * dropped silently.
 */
#include "TARQ_EventSender.h"

namespace TARQ {

// Targets other than the default ones are taken to be patcher event targets
// for every kind except clocks and MIDI: the engine addresses those kinds only
// to patchers.
static PatcherEventTarget* asPatcherTarget(EventTarget* target)
{
    // The cast is unchecked, so an event's own target must really be a PatcherEventTarget.
    return static_cast<PatcherEventTarget*>(target);
}

void EventSender::sendClock(const ClockEvent& clock) const
{
    EventTarget* t = clock.target ? clock.target : target;
    // With a PatcherEventSender whose currentTime is 100, a clock stamped 97 arrives as 100 and
    // one stamped 105 stays 105.
    if (t) t->processClockEvent(correctTime(clock.time), clock.index, clock.hasValue, clock.value);
}

void EventSender::sendEvent(const EventVariant& event) const
{
    // get_if returns null for a valueless variant instead of throwing, so such an event falls
    // through to the explicit check at the end. Other kinds match no branch and are ignored.
    if (auto* clock = std::get_if<ClockEvent>(&event.base())) {
        sendClock(*clock);
    } else if (auto* midi = std::get_if<MidiEvent>(&event.base())) {
        EventTarget* t = midi->target ? midi->target : target;
        if (t) t->processMidiEvent(correctTime(midi->time), midi->port, midi->data, midi->length);
    } else if (event.valueless_by_exception()) {
        throw std::bad_variant_access();
    }
}

void PatcherEventSender::handleMessageEvent(const MessageEvent& m) const
{
    PatcherEventTarget* t = m.target ? asPatcherTarget(m.target) : patcherTarget;
    if (!t) return;
    const MillisecondTime time = correctTime(m.time);
    switch (m.type) {
    case MessageEvent::Number:
        t->processNumMessage(m.tag, m.objectId, time, m.numValue);
        break;
    case MessageEvent::List: {
        // Hold the shared list for the duration of the call.
        ListPtr held = m.listValue;
        if (held) {
            t->processListMessage(m.tag, m.objectId, time, *held);
        } else {
            // A list message without a list is delivered as an empty one, because the target takes
            // a reference.
            const list empty;
            t->processListMessage(m.tag, m.objectId, time, empty);
        }
        break;
    }
    case MessageEvent::Bang:
        t->processBangMessage(m.tag, m.objectId, time);
        break;
    default:
        break;
    }
}

void PatcherEventSender::sendEvent(const EventVariant& event) const
{
    // std::visit needs a call operator for every alternative, so a new event kind won't compile
    // until it gets one here.
    struct Router {
        const PatcherEventSender& s;
        PatcherEventTarget* pick(EventTarget* own) const { return own ? asPatcherTarget(own) : s.patcherTarget; }

        // Clock and MIDI are routed before the visit, so these two overloads exist only to
        // complete the set.
        void operator()(const ClockEvent&) const { }
        void operator()(const MidiEvent&) const { }
        void operator()(const EmptyEvent&) const {}
        void operator()(const UniversalEvent&) const {}
        void operator()(const PresetEvent&) const {}
        void operator()(const StartupEvent&) const {}
        void operator()(const DataRefEvent& e) const
        {
            if (e.type != DataRefEvent::Updated) return;
            if (auto* t = pick(e.target)) t->processDataViewUpdate(e.dataRefIndex, s.correctTime(e.time));
        }
        void operator()(const OutletEvent& e) const
        {
            if (auto* t = pick(e.target)) t->processOutletEvent(e.sender, e.index, e.value, s.correctTime(e.time));
        }
        void operator()(const ParameterEvent& e) const
        {
            if (auto* t = pick(e.target)) t->processParameterEvent(e.index, e.value, s.correctTime(e.time));
        }
        void operator()(const MessageEvent& e) const { s.handleMessageEvent(e); }
        void operator()(const TempoEvent& e) const
        {
            // Tempo, transport, beat time and time signature events have no target field and go
            // straight to the default patcher.
            if (s.patcherTarget) s.patcherTarget->processTempoEvent(s.correctTime(e.time), e.tempo);
        }
        void operator()(const TransportEvent& e) const
        {
            if (s.patcherTarget) s.patcherTarget->processTransportEvent(s.correctTime(e.time), e.state);
        }
        void operator()(const BeatTimeEvent& e) const
        {
            if (s.patcherTarget) s.patcherTarget->processBeatTimeEvent(s.correctTime(e.time), e.beatTime);
        }
        void operator()(const TimeSignatureEvent& e) const
        {
            if (s.patcherTarget)
                s.patcherTarget->processTimeSignatureEvent(s.correctTime(e.time), e.numerator, e.denominator);
        }
        void operator()(const ParameterBangEvent& e) const
        {
            if (auto* t = pick(e.target)) t->processParameterBangEvent(e.index, s.correctTime(e.time));
        }
    };

    const std::size_t kind = event.index();
    // A valueless event's index is variant_npos, which matches neither kind, so it reaches the
    // visit.
    if (kind == EventVariant::Clock || kind == EventVariant::Midi) {
        EventSender::sendEvent(event);
        return;
    }
    std::visit(Router{*this}, event.base());   // throws for a valueless event
}

} // namespace TARQ
