// Asynchronous parameter interfaces: for clients on other threads than the one
// processing blocks. All traffic passes through two lock-free queues; the
// interface keeps its own copy of every parameter value (shadow values) and
// coalesces the patcher's parameter changes to one event per parameter per
// pushInterval of engine time.
#pragma once

#include "TARQ_Engine.h"
#include "TARQ_EventQueue.h"
#include "TARQ_ParameterInterfaces.h"
#include "TARQ_Platform.h"

#include <atomic>
#include <memory>
#include <vector>

namespace TARQ {

// Block allocations of the multi-producer queues go through the platform
// instance like every other allocation of the runtime.
struct PlatformQueueTraits : public moodycamel::ConcurrentQueueDefaultTraits {
    static void* malloc(std::size_t size) { return Platform::instance()->malloc(size); }
    static void free(void* ptr) { Platform::instance()->free(ptr); }
};

// Any number of producers, one consumer.
using MultiProducerPlatformQueue = EventQueue<EventVariant, moodycamel::ConcurrentQueue<EventVariant, PlatformQueueTraits>>;

// A plain double: the client sets, reads and drains on one thread.
struct ShadowValue {
    ShadowValue() = default;
    explicit ShadowValue(ParameterValue v) : value(v) {}
    ParameterValue load() const { return value; }
    void store(ParameterValue v) { value = v; }
    ParameterValue value = 0;
};

// Written with an atomic exchange and read with one atomic load, so that any
// thread sees whole values.
struct AtomicShadowValue {
    AtomicShadowValue() = default;
    explicit AtomicShadowValue(ParameterValue v) : value(v) {}
    AtomicShadowValue(const AtomicShadowValue& other) : value(other.load()) {}
    AtomicShadowValue& operator=(const AtomicShadowValue& other)
    {
        store(other.load());
        return *this;
    }
    ParameterValue load() const { return value.load(); }
    void store(ParameterValue v) { value.exchange(v); }
    std::atomic<ParameterValue> value{0};
};

// The shared implementation behind a ParameterInterfaceAsync handle; the
// engine's registry holds the other share. Thread of each operation: see
// ParameterEventInterfaceImpl; the client-facing ones below are tagged.
template <typename V>
class ParameterInterfaceAsyncImpl : public ParameterEventInterfaceImpl {
public:
    // Sizes and fills the shadow values from the patcher (on the creating thread).
    ParameterInterfaceAsyncImpl(Engine& engine, UniquePtr<EventQueueBase<EventVariant>> incomingQueue,
                                UniquePtr<EventQueueBase<EventVariant>> outgoingQueue, EventHandler* handler);
    ParameterInterfaceAsyncImpl(const ParameterInterfaceAsyncImpl&) = delete;
    ParameterInterfaceAsyncImpl& operator=(const ParameterInterfaceAsyncImpl&) = delete;

    // [any] Asked through the engine, which asks the patcher.
    ParameterIndex getNumParameters() const override { return engine.getNumParameters(); }
    ConstCharPointer getParameterName(ParameterIndex index) const override { return engine.getParameterName(index); }
    ConstCharPointer getParameterId(ParameterIndex index) const override { return engine.getParameterId(index); }
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override { engine.getParameterInfo(index, info); }
    // [any] The shadow value; 0 for an index past the parameter count.
    ParameterValue getParameterValue(ParameterIndex index) override;
    // [any] Constrains, updates the shadow value, queues a parameter event.
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return engine.convertToNormalizedParameterValue(index, value);
    }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalized) const override
    {
        return engine.convertFromNormalizedParameterValue(index, normalized);
    }
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return engine.constrainParameterValue(index, value);
    }

    // [any] Queues the event unchanged (a parameter event updates
    // the shadow value first). Throws std::bad_variant_access for a valueless event.
    void scheduleEvent(EventVariant event) override;
    // [handler's thread, one call at a time] Hands queued outgoing events to the handler.
    void drainEvents() override;

    void refreshParameterCountAndValues() override;
    void notifyParameterValueChanged(ParameterEvent cause, ParameterIndex index, ParameterValue value) override;
    void drainIncomingQueueToEventList(EventList<EventVariant>& list, MillisecondTime now) override;
    void pushDirtyParameters(MillisecondTime now) override;
    void pushOutgoingEvent(const EventVariant& event) override;
    // Without a handler messages are dropped: no copy is made. With one, a
    // list the handler's thread is done with carries the values when one
    // has come back, so that steady traffic allocates nothing here.
    void pushOutgoingList(MessageTag tag, ObjectId objectId, MillisecondTime time, const list& payload,
                          EventTarget* target) override;
    void notifyOutgoingEvents() override;
    bool isActive() override { return active.load(); }
    void deactivate() override { active.exchange(false); }
    void notifyParameterInterfaceDeleted() override;

    static constexpr MillisecondTime DefaultPushInterval = 15.0;

private:
    void enqueueIncoming(const EventVariant& event);
    TARQ_NOINLINE void moveIncomingEvents(EventList<EventVariant>& list, MillisecondTime now);
    TARQ_NOINLINE void pushDirtySlots(MillisecondTime now);
    // [handler's thread] After the handler had a drained event: a list
    // that nothing else holds goes back to the processing thread.
    void recycleList(EventVariant& event);

    Engine& engine;
    UniquePtr<EventQueueBase<EventVariant>> incomingQueue;   // client threads -> processing thread
    PendingFlag incomingPending;   // most blocks find nothing queued and skip the queue
    UniquePtr<EventQueueBase<EventVariant>> outgoingQueue;   // processing thread -> drainEvents
    // Lists of drained messages that nothing else holds, written by the
    // draining thread, read by the processing thread; room is made once
    // (only with a handler). Every list queued outgoing is made here, never
    // const, so that it may be written again.
    std::unique_ptr<moodycamel::ReaderWriterQueue<std::shared_ptr<list>>> spareLists;
    EventHandler* handler;
    std::atomic<bool> active{true};
    std::vector<V> shadowValues;
    std::vector<ParameterEvent> dirtyParameters;   // index -1 (max) = nothing pending; processing thread
    MillisecondTime pushInterval = DefaultPushInterval;
    MillisecondTime lastPushTime = -1.0;           // processing thread; -1 = never
    ParameterEventInterfaceImpl* lastSource;       // draining thread
};

extern template class ParameterInterfaceAsyncImpl<ShadowValue>;
extern template class ParameterInterfaceAsyncImpl<AtomicShadowValue>;

// The client's handle, owned by the client. Every operation forwards to the
// shared implementation. Destroying it announces the removal to the
// processing thread (nothing happens when its engine is gone already).
class ParameterInterfaceAsync : public ParameterEventInterface {
public:
    // type NotThreadSafe: one producer thread at a time; any other value: many.
    ParameterInterfaceAsync(Engine& engine, EventHandler* handler, Type type);
    ~ParameterInterfaceAsync() override;
    ParameterInterfaceAsync(const ParameterInterfaceAsync&) = delete;
    ParameterInterfaceAsync& operator=(const ParameterInterfaceAsync&) = delete;

    ParameterIndex getNumParameters() const override { return impl->getNumParameters(); }
    ConstCharPointer getParameterName(ParameterIndex index) const override { return impl->getParameterName(index); }
    ConstCharPointer getParameterId(ParameterIndex index) const override { return impl->getParameterId(index); }
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override { impl->getParameterInfo(index, info); }
    ParameterValue getParameterValue(ParameterIndex index) override { return impl->getParameterValue(index); }
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override
    {
        impl->setParameterValue(index, value, time);
    }
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return impl->convertToNormalizedParameterValue(index, value);
    }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalized) const override
    {
        return impl->convertFromNormalizedParameterValue(index, normalized);
    }
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return impl->constrainParameterValue(index, value);
    }
    void scheduleEvent(EventVariant event) override { impl->scheduleEvent(std::move(event)); }
    void drainEvents() override { impl->drainEvents(); }

    // The implementation, e.g. to recognise it as the source of parameter events.
    ParameterEventInterfaceImpl* getImpl() const { return impl.get(); }

private:
    std::shared_ptr<ParameterEventInterfaceImpl> impl;
};

} // namespace TARQ
