// Synchronous and trigger parameter interfaces: for clients on the processing
// thread. Events go straight into the engine core and outgoing events reach
// the handler at once. Not thread-safe: create, use and destroy them while no
// block runs on another thread, and destroy them before their engine.
// Every operation: [audio], or [any] while no block runs on another thread.
#pragma once

#include "TARQ_EngineCore.h"
#include "TARQ_ParameterInterfaces.h"

#include <vector>

namespace TARQ {

class ParameterInterfaceSync : public ParameterEventInterfaceImpl {
public:
    // Joins the engine's active interfaces at once; becomes the handler's
    // parameterInterface (handler may be null: outgoing events are then ignored).
    ParameterInterfaceSync(EngineCore& engine, EventHandler* handler);
    // Leaves the engine's active interfaces.
    ~ParameterInterfaceSync() override;
    ParameterInterfaceSync(const ParameterInterfaceSync&) = delete;
    ParameterInterfaceSync& operator=(const ParameterInterfaceSync&) = delete;

    ParameterIndex getNumParameters() const override { return engine.getNumParameters(); }
    ConstCharPointer getParameterName(ParameterIndex index) const override { return engine.getParameterName(index); }
    ConstCharPointer getParameterId(ParameterIndex index) const override { return engine.getParameterId(index); }
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override { engine.getParameterInfo(index, info); }
    // The patcher's current value.
    ParameterValue getParameterValue(ParameterIndex index) override { return engine.getParameterValue(index); }
    // Schedules a parameter event (unconstrained) through this interface's scheduleEvent.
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

    // Raises times before the engine's current time to it; a preset get is
    // answered before this returns; everything else goes to the engine core.
    void scheduleEvent(EventVariant event) override;
    void drainEvents() override {}

    void refreshParameterCountAndValues() override;
    void notifyParameterValueChanged(ParameterEvent cause, ParameterIndex index, ParameterValue value) override;
    void drainIncomingQueueToEventList(EventList<EventVariant>&, MillisecondTime) override {}
    void pushDirtyParameters(MillisecondTime) override {}
    // At once to the handler (parameter events update the shadow value first).
    void pushOutgoingEvent(const EventVariant& event) override;
    // Without a handler nothing would read the copy: none is made.
    void pushOutgoingList(MessageTag tag, ObjectId objectId, MillisecondTime time, const list& payload,
                          EventTarget* target) override;
    void notifyOutgoingEvents() override {}
    bool isActive() override { return true; }
    void deactivate() override {}
    void notifyParameterInterfaceDeleted() override {}

    // The value last reported for index (0 past the count).
    ParameterValue getShadowValue(ParameterIndex index) const
    {
        return index < shadowValues.size() ? shadowValues[index] : 0.0;
    }

protected:
    EngineCore& engine;
    EventHandler* handler;
    std::vector<ParameterValue> shadowValues;
};

// For each event scheduled through it, has the engine deliver every event due
// up to that event's time at once, on the calling thread (which the client
// keeps from overlapping a block).
class ParameterInterfaceTrigger : public ParameterInterfaceSync {
public:
    using ParameterInterfaceSync::ParameterInterfaceSync;

    void scheduleEvent(EventVariant event) override;
    // The engine calls callback with the time of every clock it schedules.
    void setScheduleCallback(ScheduleCallback callback) override;
};

} // namespace TARQ
