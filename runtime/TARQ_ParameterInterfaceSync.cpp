/*
 * Connects a client to the engine core on the calling thread, with no queue between them. Incoming
 * events have late times raised to the engine's current time and go straight in; outgoing ones
 * reach the handler within the call that reports them. With a handler, the shadow values follow
 * what was reported, which lets notifyParameterValueChanged suppress repeated echoes. The trigger
 * kind also runs the engine up to an event's time after scheduling it.
 */
#include "TARQ_ParameterInterfaceSync.h"

#include <cmath>

namespace TARQ {

ParameterInterfaceSync::ParameterInterfaceSync(EngineCore& engine_, EventHandler* handler_)
    : engine(engine_), handler(handler_)
{
    engine.addToActiveInterfaces(this);
    if (handler) handler->parameterInterface = this;
    refreshParameterCountAndValues();
}

ParameterInterfaceSync::~ParameterInterfaceSync()
{
    engine.removeFromActiveInterfaces(this);
}

void ParameterInterfaceSync::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    scheduleEvent(ParameterEvent{index, time, value, this, nullptr});
}

void ParameterInterfaceSync::scheduleEvent(EventVariant event)
{
    if (event.valueless_by_exception()) throw std::bad_variant_access();
    if (event.index() != EventVariant::Empty && event.getTime() < engine.getCurrentTime())
        event.setTime(engine.getCurrentTime());
    if (const auto* preset = std::get_if<PresetEvent>(&event.base()); preset && preset->type == PresetEvent::Get) {
        engine.handlePresetEvent(*preset);
        return;
    }
    engine.scheduleEvent(std::move(event));
}

void ParameterInterfaceSync::refreshParameterCountAndValues()
{
    const ParameterIndex n = engine.getNumParameters();
    shadowValues.assign(static_cast<std::size_t>(n), 0.0);
    for (ParameterIndex i = 0; i < n; ++i) shadowValues[i] = engine.getParameterValue(i);
}

void ParameterInterfaceSync::notifyParameterValueChanged(ParameterEvent cause, ParameterIndex index, ParameterValue value)
{
    ParameterEventInterfaceImpl* source = cause.source ? cause.source : this;
    const bool sameValue = value == cause.value || (std::isnan(value) && std::isnan(cause.value));
    // An echo is dropped only if the value arrived as sent and was already reported. With a shadow
    // of 0.3, an own set to 0.5 is reported and stored; the same set again is dropped. A set to
    // 1.5 that the patcher turns into 1.0 is reported, as the values differ. A NaN value never
    // equals the shadow, so it is reported each time.
    const bool ownEcho = source == this && cause.index == index && !std::isnan(cause.time) && sameValue &&
                         cause.target == nullptr && index < shadowValues.size() && value == shadowValues[index];
    if (ownEcho) return;
    pushOutgoingEvent(ParameterEvent{index, cause.time, value, source, nullptr});
}

void ParameterInterfaceSync::pushOutgoingEvent(const EventVariant& event)
{
    if (!handler) return;
    if (const auto* pe = std::get_if<ParameterEvent>(&event.base()); pe && pe->index < shadowValues.size())
        shadowValues[pe->index] = pe->value;
    dispatchToHandler(*handler, event);
}

void ParameterInterfaceSync::pushOutgoingList(MessageTag tag, ObjectId objectId, MillisecondTime time,
                                              const list& payload, EventTarget* target)
{
    if (handler) ParameterEventInterfaceImpl::pushOutgoingList(tag, objectId, time, payload, target);
}

void ParameterInterfaceTrigger::scheduleEvent(EventVariant event)
{
    if (event.valueless_by_exception()) throw std::bad_variant_access();
    // Read before the event is moved away in the next line.
    const MillisecondTime due = event.index() == EventVariant::Empty ? 0.0 : event.getTime();
    ParameterInterfaceSync::scheduleEvent(std::move(event));
    engine.beginProcessDataRefs();
    engine.processEventsUntil(due);
    engine.endProcessDataRefs();
}

void ParameterInterfaceTrigger::setScheduleCallback(ScheduleCallback callback)
{
    engine.setScheduleCallback(std::move(callback));
}

} // namespace TARQ
