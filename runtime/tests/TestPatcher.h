// A patcher for tests that writes one line per call it receives (time first)
// and lets a test react to clocks and messages.
#pragma once

#include "TARQ.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace TARQ {
namespace test {

// Two test doubles stand on either side of an engine and turn the calls they receive into text
// lines that a test can compare. TestPatcher logs what reaches a patcher and then runs an optional
// reaction, which may call back into the engine; RecordingInterface logs what the engine sends out
// and feeds queued events in. Both format numbers through fmt, whose six significant digits turn
// 0.1 + 0.2 into "0.3" and 1234567 into "1.23457e+06", so finer differences do not show in a line.
inline std::string fmt(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

class TestPatcher : public PatcherInterfaceImpl {
public:
    // With a sink, several objects can write into one list and their relative order can be
    // checked. The sink is not owned and must outlive the patcher.
    explicit TestPatcher(std::vector<std::string>* sink = nullptr) : log(sink ? sink : &ownLog) {}
    // Runs before the members are destroyed, so the reaction can still use the log.
    ~TestPatcher() override { if (onDestroy) onDestroy(); }

    // Reactions a test can install.
    std::function<void(MillisecondTime, ClockId, bool, ParameterValue)> onClock;
    std::function<void(MillisecondTime, MessageTag, Number)> onNum;
    std::function<void(SampleArray, Index, Index)> onProcess;
    std::function<void()> onInitialize;
    std::function<void(PatcherStateInterface&)> onGetPreset;
    std::function<void(MillisecondTime, PatcherStateInterface&)> onSetPreset;
    std::function<void()> onDestroy;

    std::vector<std::string>* log;
    std::vector<std::string> ownLog;
    // Both stay 0 until prepareToProcess stores the values that getSampleRate and getMaxBlockSize
    // report.
    double rate = 0;
    Index blockSize = 0;
    bool fixedVectorSize = false;
    Index inputs = 0;
    Index outputsCount = 1;
    // The ids alone set the parameter count; parameterValues may be shorter.
    std::vector<std::string> parameterIds;
    std::vector<double> parameterValues;

    void add(const std::string& line) { log->push_back(line); }
    // Dereferences the engine pointer, so the patcher must have been given to an engine first.
    EngineInterface& engineRef() { return *getEngine(); }

    ParameterIndex getNumParameters() const override { return parameterIds.size(); }
    // at() throws std::out_of_range for a bad index. The returned pointer lasts only as long as
    // the string in parameterIds is left unchanged.
    ConstCharPointer getParameterName(ParameterIndex i) const override { return parameterIds.at(i).c_str(); }
    ConstCharPointer getParameterId(ParameterIndex i) const override { return parameterIds.at(i).c_str(); }
    void getParameterInfo(ParameterIndex, ParameterInfo*) const override {}
    // An index without a stored value reads as 0.
    ParameterValue getParameterValue(ParameterIndex i) override { return i < parameterValues.size() ? parameterValues[i] : 0; }
    // Only logs: parameterValues keeps what the test put there, so a later getParameterValue does
    // not see v.
    void setParameterValue(ParameterIndex i, ParameterValue v, MillisecondTime t) override
    {
        add(fmt(t) + " set " + std::to_string(i) + "=" + fmt(v));
    }
    // Treats parameters as ranging from 0 to 10: 5 normalizes to 0.5, and 0.5 converts back to 5.
    // The range is not enforced, as constrainParameterValue returns its input.
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v / 10; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v * 10; }
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue v) const override { return v; }

    void initialize() override
    {
        add("initialize");
        if (onInitialize) onInitialize();
    }
    Index getNumMidiInputPorts() const override { return 1; }
    Index getNumMidiOutputPorts() const override { return 1; }
    Index getNumInputChannels() const override { return inputs; }
    Index getNumOutputChannels() const override { return outputsCount; }

    // Stores the settings without writing a line, so preparing does not disturb an expected log.
    void prepareToProcess(double sampleRate, Index maxBlockSize, bool) override
    {
        rate = sampleRate;
        blockSize = maxBlockSize;
    }
    void process(ConstSampleArray, Index numIn, SampleArray outputs, Index numOut, Index frames) override
    {
        add("process in=" + std::to_string(numIn) + " out=" + std::to_string(numOut) + " n=" + std::to_string(frames));
        // Outputs are filled with 1.0 before the reaction runs, so onProcess can overwrite them
        // and an untouched sample still differs from silence.
        for (Index c = 0; c < numOut; ++c)
            for (Index i = 0; i < frames; ++i) outputs[c][i] = 1.0;
        if (onProcess) onProcess(outputs, numOut, frames);
    }

    void processMidiEvent(MillisecondTime t, std::int32_t port, const std::uint8_t* data, Index length) override
    {
        // Bytes are printed in decimal: 0x90 0x3c 0x64 on port 0 at time 5 gives "5 midi p0 144 60
        // 100".
        std::string line = fmt(t) + " midi p" + std::to_string(port);
        for (Index i = 0; i < length; ++i) line += " " + std::to_string(data[i]);
        add(line);
    }
    void processClockEvent(MillisecondTime t, ClockId index, bool hasValue, ParameterValue value) override
    {
        // The value appears only when the clock carries one: "10 clock 3 v=0.5" against "10 clock
        // 3". The line is written before the reaction, so whatever onClock causes is logged after
        // it.
        add(fmt(t) + " clock " + std::to_string(index) + (hasValue ? " v=" + fmt(value) : ""));
        if (onClock) onClock(t, index, hasValue, value);
    }
    void processNormalizedParameterEvent(ParameterIndex i, ParameterValue v, MillisecondTime t) override
    {
        // A word of its own, so a test can tell a normalized value from the plain one logged as
        // "param".
        add(fmt(t) + " normparam " + std::to_string(i) + "=" + fmt(v));
    }
    void processParameterEvent(ParameterIndex i, ParameterValue v, MillisecondTime t) override
    {
        add(fmt(t) + " param " + std::to_string(i) + "=" + fmt(v));
    }
    void processOutletEvent(EngineLink*, OutletIndex i, ParameterValue v, MillisecondTime t) override
    {
        add(fmt(t) + " outlet " + std::to_string(i) + "=" + fmt(v));
    }
    void processOutletAtCurrentTime(EngineLink*, OutletIndex i, ParameterValue v) override
    {
        // No time is passed in, so this line starts with the word instead.
        add("outletnow " + std::to_string(i) + "=" + fmt(v));
    }
    void processDataViewUpdate(DataRefIndex i, MillisecondTime t) override { add(fmt(t) + " dataref " + std::to_string(i)); }
    void processNumMessage(MessageTag tag, ObjectId, MillisecondTime t, Number v) override
    {
        // The tag is printed as its number, so TAG("in1") with value 1 at time 2 reads "2 num
        // 874673964=1". The object id is left out, here as in the list and bang lines.
        add(fmt(t) + " num " + std::to_string(tag) + "=" + fmt(v));
        if (onNum) onNum(t, tag, v);
    }
    void processListMessage(MessageTag tag, ObjectId, MillisecondTime t, const list& l) override
    {
        // An empty list ends right after the tag.
        std::string line = fmt(t) + " list " + std::to_string(tag);
        for (Index i = 0; i < l.length; ++i) line += " " + fmt(l[i]);
        add(line);
    }
    void processBangMessage(MessageTag tag, ObjectId, MillisecondTime t) override
    {
        add(fmt(t) + " bang " + std::to_string(tag));
    }
    void processTempoEvent(MillisecondTime t, double tempo) override { add(fmt(t) + " tempo " + fmt(tempo)); }
    void processTransportEvent(MillisecondTime t, TransportState s) override { add(fmt(t) + " transport " + std::to_string(s)); }
    void processBeatTimeEvent(MillisecondTime t, double b) override { add(fmt(t) + " beattime " + fmt(b)); }
    void processTimeSignatureEvent(MillisecondTime t, std::int32_t n, std::int32_t d) override
    {
        add(fmt(t) + " timesig " + std::to_string(n) + "/" + std::to_string(d));
    }
    void processParameterBangEvent(ParameterIndex i, MillisecondTime t) override { add(fmt(t) + " parambang " + std::to_string(i)); }

    void getState(PatcherStateInterface&) override {}
    // The preset stays as it was passed in unless onGetPreset fills it; getState has no such
    // reaction.
    void getPreset(PatcherStateInterface& preset) override
    {
        add("getPreset");
        if (onGetPreset) onGetPreset(preset);
    }
    void setPreset(MillisecondTime t, PatcherStateInterface& preset) override
    {
        add(fmt(t) + " setPreset");
        if (onSetPreset) onSetPreset(t, preset);
    }
    DataRefIndex getNumDataRefs() const override { return 0; }
    DataRef* getDataRef(DataRefIndex) override { return nullptr; }
    ParameterIndex getNumSignalInParameters() const override { return 0; }
    ParameterIndex getNumSignalOutParameters() const override { return 0; }
    // Every tag resolves to an empty text, so names cannot be recovered through this patcher.
    ConstCharPointer resolveTag(MessageTag) const override { return ""; }
    Index getNumMessages() const override { return 0; }
    Index getMaxBlockSize() const override { return blockSize; }
    double getSampleRate() const override { return rate; }
    bool hasFixedVectorSize() const override { return fixedVectorSize; }
    Index getProbingChannels(std::uint32_t) const override { return 0; }
};

// An active interface that records every outgoing event as one line.
class RecordingInterface : public ParameterEventInterfaceImpl {
public:
    // Also receives the "changed" and "pushDirty" lines, so positions here do not match those in
    // events.
    std::vector<std::string> out;
    // Full copies, for fields that describe leaves out.
    std::vector<EventVariant> events;
    std::vector<EventVariant> incoming;   // moved into the engine's list at block start
    int refreshes = 0;
    int notifies = 0;

    ParameterIndex getNumParameters() const override { return 0; }
    ConstCharPointer getParameterName(ParameterIndex) const override { return ""; }
    ConstCharPointer getParameterId(ParameterIndex) const override { return ""; }
    void getParameterInfo(ParameterIndex, ParameterInfo*) const override {}
    ParameterValue getParameterValue(ParameterIndex) override { return 0; }
    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) override {}
    // Conversions pass values through unchanged, unlike TestPatcher's factor of ten, so a scaled
    // value in a test was not scaled here.
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    // Only queues; the event waits until drainIncomingQueueToEventList is called.
    void scheduleEvent(EventVariant e) override { incoming.push_back(std::move(e)); }
    // Nothing to drain, since pushOutgoingEvent records events at once.
    void drainEvents() override {}

    void refreshParameterCountAndValues() override { ++refreshes; }
    void notifyParameterValueChanged(ParameterEvent cause, ParameterIndex index, ParameterValue value) override
    {
        // The index made from -1 stands for no causing parameter and prints as "none". Index 2 set
        // to 0.5 with neither cause nor source gives "changed 2=0.5 cause=none src=none".
        out.push_back("changed " + std::to_string(index) + "=" + fmt(value) + " cause=" +
                      (cause.index == static_cast<ParameterIndex>(-1) ? std::string("none") : std::to_string(cause.index)) +
                      " src=" + (cause.source ? "set" : "none"));
    }
    void drainIncomingQueueToEventList(EventList<EventVariant>& list, MillisecondTime now) override
    {
        for (auto& e : incoming) {
            // Late events are lifted to the start time: with now at 5, an event for 3 becomes 5
            // while one for 8 keeps its time.
            if (e.getTime() < now) e.setTime(now);
            list.addEvent(std::move(e));
        }
        // The events were moved from, so the leftovers are dropped and a second drain adds
        // nothing.
        incoming.clear();
    }
    // Records the call alone; no parameter event is produced.
    void pushDirtyParameters(MillisecondTime now) override { out.push_back("pushDirty " + fmt(now)); }
    void pushOutgoingEvent(const EventVariant& e) override
    {
        out.push_back(describe(e));
        events.push_back(e);
    }
    void notifyOutgoingEvents() override { ++notifies; }
    // Stays true even after deactivate, which does nothing.
    bool isActive() override { return true; }
    void deactivate() override {}
    void notifyParameterInterfaceDeleted() override {}

    static std::string describe(const EventVariant& e)
    {
        const std::string t = fmt(e.getTime());
        // Each case must name the alternative that std::get then asks for; a mismatch throws
        // std::bad_variant_access.
        switch (e.index()) {
        case EventVariant::Midi: {
            const auto& m = std::get<MidiEvent>(e);
            std::string s = t + " midi len=" + std::to_string(m.length);
            // Prints three bytes whatever the length, so for a shorter message len tells how many
            // of them count.
            for (Index i = 0; i < 3; ++i) s += " " + std::to_string(m.data[i]);
            return s;
        }
        case EventVariant::Message: {
            const auto& m = std::get<MessageEvent>(e);
            std::string s = t + " msg " + std::to_string(m.tag) + " type=" + std::to_string(m.type);
            // Only numbers and lists add a payload; other types end at the type number. A list
            // message with a null pointer does too, because the pointer is tested before it is
            // read.
            if (m.type == MessageEvent::Number) s += " " + fmt(m.numValue);
            if (m.type == MessageEvent::List && m.listValue)
                for (Index i = 0; i < m.listValue->length; ++i) s += " " + fmt((*m.listValue)[i]);
            return s;
        }
        // Only the type is shown here; a test that needs the preset itself looks in events.
        case EventVariant::Preset: return t + " preset " + std::to_string(std::get<PresetEvent>(e).type);
        case EventVariant::Startup: return t + " startup " + std::to_string(std::get<StartupEvent>(e).type);
        case EventVariant::Tempo: return t + " tempo " + fmt(std::get<TempoEvent>(e).tempo);
        case EventVariant::Transport: return t + " transport " + std::to_string(std::get<TransportEvent>(e).state);
        case EventVariant::BeatTime: return t + " beattime " + fmt(std::get<BeatTimeEvent>(e).beatTime);
        case EventVariant::TimeSignature: {
            const auto& s = std::get<TimeSignatureEvent>(e);
            return t + " timesig " + std::to_string(s.numerator) + "/" + std::to_string(s.denominator);
        }
        case EventVariant::Parameter: {
            const auto& p = std::get<ParameterEvent>(e);
            return t + " param " + std::to_string(p.index) + "=" + fmt(p.value);
        }
        // Kinds without a case show their variant index, so an unexpected event still leaves a
        // line.
        default: return t + " kind " + std::to_string(e.index());
        }
    }
};

} // namespace test
} // namespace TARQ
