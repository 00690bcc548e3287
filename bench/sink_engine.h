/*
 * Stands in for the engine behind a patcher driven directly: scheduled clock events and number
 * messages are added into one running sum, and the other sends are dropped. Nothing is queued or
 * called back, so a clock event the patcher needs, such as its start-up one, must be delivered by
 * the owner. The counting subclass tallies two clock ids, then forwards to the base so that the
 * summed work stays the same.
 */
#pragma once
// A do-nothing engine for benchmarks: it takes what the patcher's process()
// sends and sums a few values so that the compiler keeps the work.
#include "TARQ.h"
#include "tarq_source.h"

#include <cstdint>

namespace quibbench {

class SinkEngine : public TARQ::EngineInterface {
public:
    void scheduleClockEvent(TARQ::EventTarget*, TARQ::ClockId index, double time) override { sink += time + index; }
    void scheduleClockEventWithValue(TARQ::EventTarget*, TARQ::ClockId, double time, double value) override
    {
        sink += time + value;
    }
    // No event is kept after scheduling, so there is nothing to flush.
    void flushClockEvents(TARQ::EventTarget*, TARQ::ClockId, bool) override {}
    void flushClockEventsWithValue(TARQ::EventTarget*, TARQ::ClockId, double, bool) override {}
    void sendMidiEvent(std::int32_t, std::int32_t, std::int32_t, std::int32_t, double) override {}
    void sendMidiEventList(std::int32_t, const TARQ::list&, double) override {}
    void sendOutlet(TARQ::EngineLink*, TARQ::OutletIndex, double, TARQ::SampleOffset) override {}
    void sendDataRefUpdated(TARQ::DataRefIndex) override {}
    void sendTempoEvent(double) override {}
    void sendTransportEvent(TARQ::TransportState) override {}
    void sendBeatTimeEvent(double) override {}
    void sendTimeSignatureEvent(std::int32_t, std::int32_t) override {}
    void sendNumMessage(TARQ::MessageTag, TARQ::ObjectId, double value, double) override { sink += value; }
    void sendListMessage(TARQ::MessageTag, TARQ::ObjectId, const TARQ::list&, double) override {}
    void sendBangMessage(TARQ::MessageTag, TARQ::ObjectId, double) override {}
    void notifyParameterValueChanged(TARQ::ParameterIndex, double, bool) override {}
    void scheduleParameterChange(TARQ::ParameterIndex, double, double) override {}
    void scheduleParameterBang(TARQ::ParameterIndex, double) override {}
    void updatePatcherEventTarget(const TARQ::EventTarget*, TARQ::PatcherEventTarget*) override {}
    void rescheduleEventTarget(const TARQ::EventTarget*) override {}
    double getCurrentTime() override { return now; }
    void presetTouched() override {}

    // Milliseconds, moved only by the owner, which adds a block's length after each process(): 64
    // samples at 48 kHz add 1.333.
    double now = 0;
    double sink = 0;
};

// Counts what the patcher's edges would send: bangs and end bangs.
class CountingEngine : public SinkEngine {
public:
    void scheduleClockEvent(TARQ::EventTarget* target, TARQ::ClockId index, double time) override
    {
        // Adds 0 or 1 without a branch, when the edge is scheduled rather than delivered, so the
        // count needs no drain.
        bangs += index == TARQ::tarqmatic::bangsRiseClock;
        endBangs += index == TARQ::tarqmatic::endRiseClock;
        SinkEngine::scheduleClockEvent(target, index, time);
    }
    // Running totals since construction; for one stretch, subtract a reading taken before it.
    std::int64_t bangs = 0, endBangs = 0;
};

}  // namespace quibbench
