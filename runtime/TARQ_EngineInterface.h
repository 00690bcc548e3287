// What a patcher calls on its engine (reached through EngineLink::getEngine()).
// Slot order is a contract: generated patchers are built against it.
// [audio]: the patcher calls it from inside the engine's work.
#pragma once

#include "TARQ_Interfaces.h"

namespace TARQ {

// Every operation runs on the engine's processing thread, from inside the
// patcher's handlers or its process().
class EngineInterface {
public:
    // Clock `index` of `target` fires at `time` (ms).
    virtual void scheduleClockEvent(EventTarget* target, ClockId index, MillisecondTime time) = 0;                 // 1
    virtual void scheduleClockEventWithValue(EventTarget* target, ClockId index, MillisecondTime time, ParameterValue value) = 0; // 2
    // Removes pending clocks of target/index, delivering them first when deliver is set.
    virtual void flushClockEvents(EventTarget* target, ClockId index, bool deliver) = 0;                          // 3
    virtual void flushClockEventsWithValue(EventTarget* target, ClockId index, ParameterValue value, bool deliver) = 0; // 4
    virtual void sendMidiEvent(std::int32_t port, std::int32_t b1, std::int32_t b2, std::int32_t b3, MillisecondTime time) = 0; // 5
    virtual void sendMidiEventList(std::int32_t port, const list& bytes, MillisecondTime time) = 0;               // 6
    // Outlet output; from inside process() it is delivered one block later at the same offset.
    virtual void sendOutlet(EngineLink* sender, OutletIndex index, ParameterValue value, SampleOffset sampleOffset) = 0; // 7
    virtual void sendDataRefUpdated(DataRefIndex index) = 0;                                                     // 8
    virtual void sendTempoEvent(double tempo) = 0;                                                               // 9  beats per minute
    virtual void sendTransportEvent(TransportState state) = 0;                                                   // 10
    virtual void sendBeatTimeEvent(double beatTime) = 0;                                                         // 11 beats
    virtual void sendTimeSignatureEvent(std::int32_t numerator, std::int32_t denominator) = 0;                   // 12
    virtual void sendNumMessage(MessageTag tag, ObjectId objectId, Number payload, MillisecondTime time) = 0;    // 13
    // The list is copied; the caller keeps it.
    virtual void sendListMessage(MessageTag tag, ObjectId objectId, const list& payload, MillisecondTime time) = 0; // 14
    virtual void sendBangMessage(MessageTag tag, ObjectId objectId, MillisecondTime time) = 0;                  // 15
    virtual void notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignoreValue) = 0;  // 16
    // delay in ms after the engine's current time.
    virtual void scheduleParameterChange(ParameterIndex index, ParameterValue value, MillisecondTime delay) = 0;  // 17
    virtual void scheduleParameterBang(ParameterIndex index, MillisecondTime delay) = 0;                         // 18
    virtual void updatePatcherEventTarget(const EventTarget* oldTarget, PatcherEventTarget* newTarget) = 0;      // 19
    virtual void rescheduleEventTarget(const EventTarget* target) = 0;                                           // 20
    // The start of the block being processed, in ms.
    virtual MillisecondTime getCurrentTime() = 0;                                                                // 21
    // The patcher changed its own state.
    virtual void presetTouched() = 0;                                                                            // 22

    virtual ~EngineInterface() = default;
};

} // namespace TARQ
