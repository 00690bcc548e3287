// An engine stand-in that records every call a patcher makes, for driving the
// patcher block by block without the runtime's event delivery.
#pragma once

#include "tarq_source.h"

#include <vector>

namespace quibtest {

// One flat record serves all the recorded callbacks. `kind` tells which fields carry data, and the
// rest keep their defaults, so a zero in `clock`, `tag` or `time` means something only for the
// kinds that set it.
struct Call {
    enum Kind { Clock, ClockWithValue, Num, List, Bang, ParamBang, ParamChanged, Other };
    Kind kind = Other;
    TARQ::ClockId clock = 0;          // Clock, ClockWithValue
    TARQ::EventTarget* target = nullptr;
    TARQ::MessageTag tag = 0;         // Num, List, Bang
    TARQ::ObjectId objectId = 0;
    // An absolute engine time in milliseconds for clocks and messages, but a delay for ParamBang.
    // ParamChanged leaves it at 0.
    double time = 0;
    double value = 0;                 // ClockWithValue, Num, ParamChanged
    std::vector<double> list;         // List
    TARQ::Index index = 0;            // ParamBang, ParamChanged
};

// Callbacks only append to `calls`; nothing is delivered back, so a scheduled clock has no effect
// unless a test hands it to the patcher itself. Entries stand in order of arrival, not of time.
// Each void callback adds exactly one entry, so an empty `calls` shows that the patcher asked for
// nothing but the current time.
class RecordingEngine : public TARQ::EngineInterface {
public:
    void scheduleClockEvent(TARQ::EventTarget* target, TARQ::ClockId index, double time) override
    {
        Call c; c.kind = Call::Clock; c.target = target; c.clock = index; c.time = time;
        calls.push_back(c);
    }
    void scheduleClockEventWithValue(TARQ::EventTarget* target, TARQ::ClockId index, double time, double value) override
    {
        Call c; c.kind = Call::ClockWithValue; c.target = target; c.clock = index; c.time = time; c.value = value;
        calls.push_back(c);
    }
    // A flush does not remove clocks recorded earlier; they stay in `calls`.
    void flushClockEvents(TARQ::EventTarget*, TARQ::ClockId, bool) override { other(); }
    void flushClockEventsWithValue(TARQ::EventTarget*, TARQ::ClockId, double, bool) override { other(); }
    void sendMidiEvent(std::int32_t, std::int32_t, std::int32_t, std::int32_t, double) override { other(); }
    void sendMidiEventList(std::int32_t, const TARQ::list&, double) override { other(); }
    void sendOutlet(TARQ::EngineLink*, TARQ::OutletIndex, double, TARQ::SampleOffset) override { other(); }
    void sendDataRefUpdated(TARQ::DataRefIndex) override { other(); }
    void sendTempoEvent(double) override { other(); }
    void sendTransportEvent(TARQ::TransportState) override { other(); }
    void sendBeatTimeEvent(double) override { other(); }
    void sendTimeSignatureEvent(std::int32_t, std::int32_t) override { other(); }
    void sendNumMessage(TARQ::MessageTag tag, TARQ::ObjectId objectId, double value, double time) override
    {
        Call c; c.kind = Call::Num; c.tag = tag; c.objectId = objectId; c.value = value; c.time = time;
        calls.push_back(c);
    }
    void sendListMessage(TARQ::MessageTag tag, TARQ::ObjectId objectId, const TARQ::list& payload, double time) override
    {
        Call c; c.kind = Call::List; c.tag = tag; c.objectId = objectId; c.time = time;
        // Copied value by value, so the record does not depend on the payload's storage after the
        // callback returns.
        for (TARQ::Index i = 0; i < payload.length; i++) c.list.push_back(payload.values[i]);
        calls.push_back(c);
    }
    void sendBangMessage(TARQ::MessageTag tag, TARQ::ObjectId objectId, double time) override
    {
        Call c; c.kind = Call::Bang; c.tag = tag; c.objectId = objectId; c.time = time;
        calls.push_back(c);
    }
    void notifyParameterValueChanged(TARQ::ParameterIndex index, double value, bool) override
    {
        Call c; c.kind = Call::ParamChanged; c.index = index; c.value = value;
        calls.push_back(c);
    }
    void scheduleParameterChange(TARQ::ParameterIndex, double, double) override { other(); }
    void scheduleParameterBang(TARQ::ParameterIndex index, double delay) override
    {
        Call c; c.kind = Call::ParamBang; c.index = index; c.time = delay;
        calls.push_back(c);
    }
    void updatePatcherEventTarget(const TARQ::EventTarget*, TARQ::PatcherEventTarget*) override { other(); }
    void rescheduleEventTarget(const TARQ::EventTarget*) override { other(); }
    double getCurrentTime() override { return now; }
    void presetTouched() override { other(); }

    // Calls of one kind (and clock index or tag, when given).
    std::vector<Call> of(Call::Kind kind) const
    {
        // Results are copies, so they outlive a later `calls.clear()`.
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.kind == kind) out.push_back(c);
        return out;
    }
    // The kind is tested as well as the index because other calls keep `clock` at 0 and would
    // otherwise match clock 0.
    std::vector<Call> clocks(TARQ::ClockId index) const
    {
        std::vector<Call> out;
        for (const Call& c : calls)
            if ((c.kind == Call::Clock || c.kind == Call::ClockWithValue) && c.clock == index) out.push_back(c);
        return out;
    }
    std::vector<Call> messages(TARQ::MessageTag tag) const
    {
        std::vector<Call> out;
        for (const Call& c : calls)
            if ((c.kind == Call::Num || c.kind == Call::List || c.kind == Call::Bang) && c.tag == tag) out.push_back(c);
        return out;
    }

    std::vector<Call> calls;
    // Stands still unless `Rig::block` or a test moves it.
    double now = 0;

private:
    void other() { Call c; calls.push_back(c); }
};

// A patcher wired to a recording engine, initialised, its start-up clock
// delivered (which closes the gates), and prepared.
struct Rig {
    explicit Rig(double rate = 48000, TARQ::Index block = 12)
    {
        patcher.engine = &engine;
        patcher.initialize();
        // Delivered by hand, since the recording engine never fires a clock.
        patcher.processClockEvent(engine.now, TARQ::tarqmatic::startupClock, false, 0);
        patcher.prepareToProcess(rate, block, false);
        // Cleared last, so that tests see only calls they caused themselves, not those of
        // start-up.
        engine.calls.clear();
    }
    // One block into `out` (n samples), advancing the engine's time.
    void block(double* out, TARQ::Index n)
    {
        // A null `out` still passes one channel, whose pointer is null; that differs from passing
        // no outputs.
        double* outs[1] = {out};
        patcher.process(nullptr, 0, outs, 1, n);
        const double rate = patcher.getSampleRate();
        // 12 samples at 48000 advance the time by 0.25 ms. At rate 0 the division is skipped and
        // successive blocks start at the same time; a NaN rate passes the test and turns `now`
        // into NaN.
        if (rate != 0) engine.now += n * 1000.0 / rate;
    }
    // Declared before the patcher so that it is destroyed after it, which keeps the patcher's
    // engine pointer valid throughout.
    RecordingEngine engine;
    TARQ::tarqmatic patcher;
};

} // namespace quibtest
