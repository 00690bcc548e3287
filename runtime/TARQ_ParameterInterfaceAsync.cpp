/*
 * Carries parameter changes and events between client threads and the thread processing blocks,
 * with one queue in each direction. Inbound, a set or scheduled event updates the shadow value, is
 * queued and raises a pending flag; at block start the processing thread moves the queue into its
 * event list. Outbound, the patcher's parameter changes wait in one dirty slot per parameter until
 * pushDirtyParameters queues them, while other events are queued directly. notifyOutgoingEvents
 * then tells the handler, whose thread calls drainEvents.
 */
#include "TARQ_ParameterInterfaceAsync.h"

#include "TARQ_PatcherState.h"
#include "TARQ_ThreadCheck.h"

namespace TARQ {

namespace {
// Being the largest index, it also fails every index < size() check, so a slot holding it cannot
// address a parameter.
constexpr ParameterIndex NothingPending = static_cast<ParameterIndex>(-1);

// Each queue is sized for the thread that fills it. Client threads fill the
// incoming queue: it starts with one block and grows on their side when a
// burst needs more (the processing thread only takes from it, which never
// allocates). The processing thread fills the outgoing queue, so its room is
// made here, once: the events of many blocks between two drains. Without a
// handler nothing is ever queued outgoing.
constexpr std::size_t IncomingRoom = 32;
// For spareLists, ReaderWriterQueue adds one spare slot and rounds up to a power of two, so 255
// gives one block of exactly 256 slots.
constexpr std::size_t OutgoingRoom = 255;

UniquePtr<EventQueueBase<EventVariant>> outgoingQueueFor(const EventHandler* handler)
{
    // One producer at a time: the thread processing the engine.
    return UniquePtr<EventQueueBase<EventVariant>>(new SingleProducerEventQueue(handler ? OutgoingRoom : 0));
}
} // namespace

template <typename V>
ParameterInterfaceAsyncImpl<V>::ParameterInterfaceAsyncImpl(Engine& engine_,
                                                            UniquePtr<EventQueueBase<EventVariant>> incoming,
                                                            UniquePtr<EventQueueBase<EventVariant>> outgoing,
                                                            EventHandler* handler_)
    : engine(engine_), incomingQueue(std::move(incoming)), outgoingQueue(std::move(outgoing)),
      spareLists(handler_ ? new moodycamel::ReaderWriterQueue<std::shared_ptr<list>>(OutgoingRoom) : nullptr),
      handler(handler_), lastSource(this)
{
    refreshParameterCountAndValues();
}

template <typename V>
ParameterValue ParameterInterfaceAsyncImpl<V>::getParameterValue(ParameterIndex index)
{
    return index < shadowValues.size() ? shadowValues[index].load() : 0.0;
}

template <typename V>
void ParameterInterfaceAsyncImpl<V>::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    const ParameterValue v = constrainParameterValue(index, value);
    // Shadow and event carry the same constrained value, so a read right after a set returns it
    // before any block has run. An index past the count skips the store but is still queued.
    if (index < shadowValues.size()) shadowValues[index].store(v);
    enqueueIncoming(ParameterEvent{index, time, v, this, nullptr});
}

template <typename V>
void ParameterInterfaceAsyncImpl<V>::scheduleEvent(EventVariant event)
{
    // Tested first because std::get_if merely returns null for a valueless variant, which would
    // otherwise travel on into the queue.
    if (event.valueless_by_exception()) throw std::bad_variant_access();
    if (const auto* pe = std::get_if<ParameterEvent>(&event.base()); pe && pe->index < shadowValues.size())
        shadowValues[pe->index].store(pe->value);
    // A preset read brings the state the block fills, so that this thread
    // makes it and, holding a share, frees it.
    if (auto* preset = std::get_if<PresetEvent>(&event.base()); preset && preset->type == PresetEvent::Get && !preset->preset)
        preset->preset = std::make_shared<PatcherState>();
    // Runs after the preset state is made, so the engine gets the event with its final payload,
    // and before the enqueue, after which the processing thread may already take the event.
    engine.holdPayloads(event);
    enqueueIncoming(event);
}

template <typename V>
void ParameterInterfaceAsyncImpl<V>::enqueueIncoming(const EventVariant& event)
{
    // The event must be in the queue before the flag goes up. In the reverse order a block could
    // take the flag, find the queue empty and leave the event lying until some later event raises
    // the flag again.
    incomingQueue->enqueue(event);
    incomingPending.raise();
}

template <typename V>
void ParameterInterfaceAsyncImpl<V>::drainEvents()
{
    // spareLists is null without a handler as well, so recycleList must not be reached then.
    if (!handler) return;
    EventVariant event;
    while (outgoingQueue->dequeue(event)) {
        if (auto* pe = std::get_if<ParameterEvent>(&event.base())) {
            const bool known = pe->index < shadowValues.size();
            // The lastSource test catches echoes older than the newest set. After own sets of 0.2
            // and 0.5 the shadow holds 0.5; the echo of 0.2 differs from it, but is dropped while
            // lastSource is this, so it does not put the old value back.
            if (pe->source == this) {
                // An echo of this interface's own change: the client knows it already.
                const bool drop = (known && pe->value == shadowValues[pe->index].load()) || lastSource == this;
                if (!drop) {
                    if (known) shadowValues[pe->index].store(pe->value);
                    handler->handleParameterEvent(*pe);
                }
                lastSource = this;
            } else {
                // Stored before the call, so that a handler reading the parameter sees the new
                // value. Changes without a source come here too; they leave lastSource null, so
                // the next own event is judged by its value alone.
                if (known) shadowValues[pe->index].store(pe->value);
                handler->handleParameterEvent(*pe);
                lastSource = pe->source;
            }
        } else {
            dispatchToHandler(*handler, event);
            recycleList(event);
        }
    }
}

template <typename V>
void ParameterInterfaceAsyncImpl<V>::recycleList(EventVariant& event)
{
    auto* message = std::get_if<MessageEvent>(&event.base());
    // A handler that kept a share makes the count 2 or more. The list then stays as it is, because
    // a recycled list is overwritten by pushOutgoingList.
    if (!message || !message->listValue || message->listValue.use_count() != 1) return;
    // Nothing but this event holds the list any more: the handler ran here
    // and kept no share. Without room it is freed here, with the event.
    spareLists->try_enqueue(std::const_pointer_cast<list>(message->listValue));
}

template <typename V>
void ParameterInterfaceAsyncImpl<V>::refreshParameterCountAndValues()
{
    const ParameterIndex n = engine.getNumParameters();
    // With an unchanged count the elements stay in place and just get new values below.
    if (shadowValues.size() != n) shadowValues = std::vector<V>(static_cast<std::size_t>(n));
    // Changes still waiting from before the refresh are discarded here, so none is reported
    // against the new parameters.
    dirtyParameters.assign(static_cast<std::size_t>(n), ParameterEvent{NothingPending, 0, 0, nullptr, nullptr});
    for (ParameterIndex i = 0; i < n; ++i) shadowValues[i].store(engine.getParameterValue(i));
    // A negative time switches off the interval test, so the next pushDirtyParameters goes through
    // at once.
    lastPushTime = -1.0;
}

template <typename V>
void ParameterInterfaceAsyncImpl<V>::notifyParameterValueChanged(ParameterEvent cause, ParameterIndex index,
                                                                 ParameterValue value)
{
    if (index >= dirtyParameters.size()) return;
    // A later change overwrites a waiting one along with its time and source: 0.1, 0.2 and 0.3 set
    // between two pushes leave a single event with 0.3.
    dirtyParameters[index] = ParameterEvent{index, cause.time, value, cause.source, nullptr};
}

template <typename V>
void ParameterInterfaceAsyncImpl<V>::drainIncomingQueueToEventList(EventList<EventVariant>& list, MillisecondTime now)
{
    TARQ_THREAD_CHECK(engine.insideProcessThread(), "the queue's only consumer is the processing thread");
    // The flag is taken before the queue is emptied. An event arriving during the move raises it
    // again, which at worst costs the next block a look at an empty queue.
    if (incomingPending.take()) moveIncomingEvents(list, now);
}

template <typename V>
void ParameterInterfaceAsyncImpl<V>::moveIncomingEvents(EventList<EventVariant>& list, MillisecondTime now)
{
    EventVariant event;
    while (incomingQueue->dequeue(event)) {
        // With now at 12, an event due at 5 is moved to 12 and one due at 20 keeps its time.
        if (event.index() != EventVariant::Empty && event.getTime() < now) event.setTime(now);
        list.addEvent(std::move(event));
    }
}

template <typename V>
void ParameterInterfaceAsyncImpl<V>::pushDirtyParameters(MillisecondTime now)
{
    TARQ_THREAD_CHECK(engine.insideProcessThread(), "the dirty slots belong to the processing thread");
    // now is a block's start time, so pushes fall on block boundaries: after a push at 100 with an
    // interval of 15, a block starting at 110 returns here and one starting at 115 pushes.
    if (lastPushTime >= 0 && now < lastPushTime + pushInterval) return;
    pushDirtySlots(now);
}

template <typename V>
void ParameterInterfaceAsyncImpl<V>::pushDirtySlots(MillisecondTime now)
{
    for (auto& slot : dirtyParameters) {
        if (slot.index == NothingPending) continue;
        // The slot is the event itself, so its index may be cleared only after this call has used
        // it.
        pushOutgoingEvent(slot);
        slot.index = NothingPending;
    }
    // Set even when no slot was pending, so the interval runs from the last pass and not from the
    // last event sent.
    lastPushTime = now;
}

template <typename V>
void ParameterInterfaceAsyncImpl<V>::pushOutgoingList(MessageTag tag, ObjectId objectId, MillisecondTime time,
                                                      const list& payload, EventTarget* target)
{
    if (!handler) return;
    std::shared_ptr<list> values;
    if (spareLists->try_dequeue(values)) values->assign(payload.values, payload.length);   // reuses its buffer
    else values = std::make_shared<list>(payload);
    // The share is moved, not copied: one still held here could let the draining thread count two
    // holders and not recycle the list.
    outgoingQueue->enqueue(MessageEvent(tag, objectId, time, MessageEvent::List, 0, std::move(values), target));
    eventsPushed = true;
}

template <typename V>
void ParameterInterfaceAsyncImpl<V>::pushOutgoingEvent(const EventVariant& event)
{
    if (handler) {
        // A list of another origin is copied into one of this interface's own.
        const auto* message = std::get_if<MessageEvent>(&event.base());
        if (message && message->type == MessageEvent::List && message->listValue) {
            pushOutgoingList(message->tag, message->objectId, message->time, *message->listValue, message->target);
            return;
        }
        outgoingQueue->enqueue(event);
        eventsPushed = true;
        return;
    }
    // Without a handler drainEvents returns at once, so the processing thread writes the shadow
    // value itself. Events of other kinds end here.
    if (const auto* pe = std::get_if<ParameterEvent>(&event.base()); pe && pe->index < shadowValues.size())
        shadowValues[pe->index].store(pe->value);
}

template <typename V>
void ParameterInterfaceAsyncImpl<V>::notifyOutgoingEvents()
{
    if (eventsPushed && handler) handler->eventsAvailable();
    eventsPushed = false;
}

template <typename V>
void ParameterInterfaceAsyncImpl<V>::notifyParameterInterfaceDeleted()
{
    engine.queueServiceEvent(ServiceNotification{ServiceNotification::RemoveInterface, this});
}

// The member templates are defined in this source, so another value type needs an instantiation
// here and a matching extern declaration in the header.
template class ParameterInterfaceAsyncImpl<ShadowValue>;
template class ParameterInterfaceAsyncImpl<AtomicShadowValue>;

ParameterInterfaceAsync::ParameterInterfaceAsync(Engine& engine, EventHandler* handler, Type type)
{
    if (handler) handler->parameterInterface = this;

    std::shared_ptr<ParameterEventInterfaceImpl> created;
    auto out = outgoingQueueFor(handler);
    if (type == NotThreadSafe) {
        auto in = UniquePtr<EventQueueBase<EventVariant>>(new SingleProducerEventQueue(IncomingRoom - 1));
        // The plain value is enough with a handler, since set, read and drain then share the
        // client's thread. Without one, pushOutgoingEvent stores from the processing thread while
        // the client reads, so even this type needs the atomic value.
        if (handler)
            created = std::make_shared<ParameterInterfaceAsyncImpl<ShadowValue>>(engine, std::move(in), std::move(out), handler);
        else
            created = std::make_shared<ParameterInterfaceAsyncImpl<AtomicShadowValue>>(engine, std::move(in), std::move(out), handler);
    } else {
        auto in = UniquePtr<EventQueueBase<EventVariant>>(new MultiProducerPlatformQueue(IncomingRoom));
        created = std::make_shared<ParameterInterfaceAsyncImpl<AtomicShadowValue>>(engine, std::move(in), std::move(out), handler);
    }

    engine.queueServiceEvent(ServiceNotification{ServiceNotification::AddInterface, created.get()});
    impl = created;
    // This must come last: the move empties created, which the notification's pointer and impl are
    // taken from above.
    engine.registerAsyncParameterInterface(std::move(created));
}

ParameterInterfaceAsync::~ParameterInterfaceAsync()
{
    if (impl->isActive()) impl->notifyParameterInterfaceDeleted();
}

} // namespace TARQ
