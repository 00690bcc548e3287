// The channel through which code outside the engine talks to a running
// patcher: parameters in both directions, events in, outgoing events out to a
// client-implemented EventHandler. Concrete kinds live in
// TARQ_ParameterInterfaceSync.h (synchronous, trigger) and
// TARQ_ParameterInterfaceAsync.h (asynchronous, lock-free queues).
#pragma once

#include "TARQ_Events.h"
#include "TARQ_Interfaces.h"

#include <functional>

namespace TARQ {

class ParameterEventInterface;

// Receives the engine's outgoing events. Only these nine kinds ever reach a
// handler; clock, data-ref, outlet, universal, parameter-bang and empty events
// are dropped on the way out. Which thread calls the handle operations depends
// on the interface serving the handler: the draining thread for an
// asynchronous one, the calling thread for a synchronous or trigger one.
class EventHandler {
public:
    virtual ~EventHandler() = default;

    // [audio] Outgoing events were queued for this handler during
    // the block; its owner should call parameterInterface->drainEvents() soon.
    // Called at most once per block, at the block's end.
    virtual void eventsAvailable() = 0;

    virtual void handleParameterEvent(const ParameterEvent&) {}
    virtual void handleMidiEvent(const MidiEvent&) {}
    virtual void handleMessageEvent(const MessageEvent&) {}
    virtual void handlePresetEvent(const PresetEvent&) {}
    virtual void handleTempoEvent(const TempoEvent&) {}
    virtual void handleTransportEvent(const TransportEvent&) {}
    virtual void handleBeatTimeEvent(const BeatTimeEvent&) {}
    virtual void handleTimeSignatureEvent(const TimeSignatureEvent&) {}
    virtual void handleStartupEvent(const StartupEvent&) {}

    // The interface that serves this handler (for an asynchronous interface
    // the client's handle). Set by every interface created for this handler;
    // the latest one wins. Not owned.
    ParameterEventInterface* parameterInterface = nullptr;
};

using ScheduleCallback = std::function<void(MillisecondTime)>;

// What a client holds. The thread rules of each operation depend on the kind:
// asynchronous interfaces accept parameter sets, events and reads from any
// client thread; synchronous and trigger interfaces belong on the processing
// thread (or, for a trigger interface, a thread kept from overlapping a block).
class ParameterEventInterface : public ParameterInterface {
public:
    // Kinds requested from a factory.
    enum Type : std::int32_t {
        NotThreadSafe = 0,   // asynchronous, one producer thread at a time
        MultiProducer = 1,   // asynchronous, any number of producer threads
        Synchronous = 2,     // on the processing thread, straight into the engine
        Trigger = 3          // synchronous; delivers everything due up to each event at once
    };

    virtual ~ParameterEventInterface() = default;

    // Hands an event to the engine. Throws std::bad_variant_access for a
    // valueless event.
    virtual void scheduleEvent(EventVariant event) = 0;
    // Told the time of every clock the patcher schedules (trigger interface
    // only; the others ignore it).
    virtual void setScheduleCallback(ScheduleCallback callback) { (void)callback; }
    // [handler's thread] Hands queued outgoing events to the handler
    // (asynchronous interfaces; the others deliver at once and do nothing here).
    virtual void drainEvents() = 0;

    // Messages with no target, passed to scheduleEvent.
    void sendMessage(MessageTag tag, Number value, ObjectId objectId, MillisecondTime time)
    {
        scheduleEvent(MessageEvent(tag, objectId, time, MessageEvent::Number, value));
    }
    void sendMessage(MessageTag tag, ObjectId objectId, MillisecondTime time)
    {
        scheduleEvent(MessageEvent(tag, objectId, time, MessageEvent::Bang));
    }
    // The list (may be none) becomes the message's shared list value.
    void sendMessage(MessageTag tag, UniqueListPtr list, ObjectId objectId, MillisecondTime time)
    {
        ListPtr shared;
        if (list) shared = ListPtr(list.release(), list.get_deleter());
        scheduleEvent(MessageEvent(tag, objectId, time, MessageEvent::List, 0, std::move(shared)));
    }
};

// What the engine core calls on each active interface. Operations 4 to 9 run
// on the processing thread (or on the thread that swaps the patcher while
// processing is blocked).
class ParameterEventInterfaceImpl : public ParameterEventInterface {
public:
    // At creation and after every patcher swap: counts and values follow the
    // patcher, nothing is pending.
    virtual void refreshParameterCountAndValues() = 0;
    // The patcher changed parameter index to value while the engine delivered
    // cause (index -1, time 0, no source when not caused by a parameter event).
    virtual void notifyParameterValueChanged(ParameterEvent cause, ParameterIndex index, ParameterValue value) = 0;
    // At block start: moves queued incoming events into list, raising times
    // earlier than now to now.
    virtual void drainIncomingQueueToEventList(EventList<EventVariant>& list, MillisecondTime now) = 0;
    // At block end, with the block's start time.
    virtual void pushDirtyParameters(MillisecondTime now) = 0;
    // An event of the block for this interface's clients; it copies what it keeps.
    virtual void pushOutgoingEvent(const EventVariant& event) = 0;
    // A list message of the block for this interface's clients. The payload
    // lives only for the call. By default the interface gets a list of its
    // own through pushOutgoingEvent; an interface whose clients never read
    // messages skips the copy, one that can reuses a list its clients are
    // done with.
    virtual void pushOutgoingList(MessageTag tag, ObjectId objectId, MillisecondTime time, const list& payload,
                                  EventTarget* target);
    // At block end, after pushDirtyParameters.
    virtual void notifyOutgoingEvents() = 0;
    // [any]
    virtual bool isActive() = 0;
    // [audio], or the engine's destructor
    virtual void deactivate() = 0;
    // [any] Not the processing thread. The client's handle is gone.
    virtual void notifyParameterInterfaceDeleted() = 0;

protected:
    // An outgoing event was queued since the last notifyOutgoingEvents
    // (asynchronous interfaces only; processing thread).
    bool eventsPushed = false;
};

// [any] Hands an outgoing event to the matching handle operation of handler; kinds
// that never reach a handler are dropped. Throws std::bad_variant_access for a
// valueless event.
void dispatchToHandler(EventHandler& handler, const EventVariant& event);

} // namespace TARQ
