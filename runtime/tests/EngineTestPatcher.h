// A configurable patcher and a recording event handler for the engine's tests.
#pragma once

#include "TARQ.h"

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace TARQ {
namespace test {

// One delivery to the patcher, in the order it happened.
struct Delivered {
    enum Kind { Parameter, Message, Bang, List, Clock, DataView, Tempo, Startup, ParameterBang };
    Kind kind;
    MillisecondTime time;
    // Tempo deliveries leave this at 0. Signed indices are cast to unsigned on the way in, so a
    // clock index of 8 is compared as 8u.
    std::uint64_t tag;       // message tag, clock index, parameter or data-ref index
    // Filled for number messages, lists and bangs; the other deliveries log 0.
    ObjectId objectId;
    // The meaning follows the kind: a parameter or message value as received, the value passed
    // with a clock, the tempo, or a list's length, so a three-element list logs 3.0. Bangs, data
    // view updates and parameter bangs log 0.
    double value;
};

// Stands in for a real patcher: each logged event goes to the log first and only then to a hook,
// an echo or a parameter change, so whatever those trigger is logged after its cause. An instance
// whose ownership goes to an engine must come from new, because destroy() deletes it; one that is
// merely an event target can live on the stack.
class TestPatcher : public PatcherInterfaceImpl {
public:
    // With numParameters 2 the ids become "p0" and "p1" and both values start at 0.0. A counter
    // passed here is not owned and must outlive the patcher.
    explicit TestPatcher(Index numParameters = 0, std::atomic<int>* destroyedCounter = nullptr)
        : params(numParameters, 0.0), destroyed(destroyedCounter)
    {
        for (Index i = 0; i < numParameters; ++i) ids.push_back("p" + std::to_string(i));
        // Up to 4096 deliveries are logged without reallocating, which keeps the vector from
        // growing in the middle of a block.
        log.reserve(4096);
    }

    void destroy() override
    {
        // Counted before the delete, since the member can't be read afterwards.
        if (destroyed) ++*destroyed;
        delete this;
    }

    // ---- configuration ----
    std::vector<double> params;
    // Must stay at least as long as params: getPreset and setPreset index it by parameter without
    // a check.
    std::vector<std::string> ids;
    std::vector<Delivered> log;
    std::atomic<int>* destroyed;
    // Runs after onNextProcess and before the outputs are written, so a throw from here leaves the
    // block's buffers as they were.
    std::function<void(TestPatcher&)> onProcess;      // runs inside process(), once per block
    std::function<void(TestPatcher&)> onNextProcess;  // runs inside the next process() only
    // Runs for both forms of initialize; with a state, receivedHandover is already set by then.
    std::function<void(TestPatcher&)> onInitialize;   // runs inside initialize()
    std::function<void(TestPatcher&, ClockId)> onClock;   // runs after a clock is logged
    bool echoMessages = false;         // every number message goes out again with the same tag
    // The log keeps the received value and params gets the converted one: with a function that
    // halves, an event of 8 logs 8 but stores and reports 4.
    std::function<double(double)> reportAs;   // value reported back for a parameter event (default: as received)
    double outputValue = 1.0;          // every output sample of a block
    Index outputChannels = 2;
    double handover = 0;               // handed to a replacement through getState/initialize
    // Stays -1 when no state was passed or the state had no "handover" entry, which tells a
    // missing handover from one of 0.
    double receivedHandover = -1;
    int initializeCalls = 0;
    // Held by pointer so that references returned by addDataRef stay valid when the vector grows.
    std::vector<std::unique_ptr<DataRef>> dataRefs;
    double sampleRate = 0;
    Index blockSize = 0;
    int prepareCalls = 0;

    // The new entry's index is its position, so the first one added is data reference 0.
    DataRef& addDataRef(ConstCharPointer name, DataType::Type type, bool internal = false)
    {
        dataRefs.push_back(std::make_unique<DataRef>());
        DataRef& ref = *dataRefs.back();
        ref.setName(name);
        ref.type.type = type;
        ref.internal = internal;
        return ref;
    }

    // ---- parameters ----
    ParameterIndex getNumParameters() const override { return params.size(); }
    // The pointer refers to the string inside ids and lasts only until that string or the vector
    // changes.
    ConstCharPointer getParameterName(ParameterIndex i) const override { return i < ids.size() ? ids[i].c_str() : ""; }
    ConstCharPointer getParameterId(ParameterIndex i) const override { return i < ids.size() ? ids[i].c_str() : ""; }
    // Only the maximum is written; the other fields keep what the caller put there.
    void getParameterInfo(ParameterIndex, ParameterInfo* info) const override { info->maximum = 10.0; }
    // Parameter values are read and written atomically: asynchronous
    // interfaces read them on the creating thread while blocks may run.
    ParameterValue getParameterValue(ParameterIndex i) override
    {
        if (i >= params.size()) return 0.0;
        double v;
        // Relaxed order gives a whole, untorn value but says nothing about the order of other
        // writes.
        __atomic_load(&params[i], &v, __ATOMIC_RELAXED);
        return v;
    }
    // Stores without clamping or telling the engine, and ignores an index past the end. Use
    // changeParameter when listeners should hear of the change.
    void setParameterValue(ParameterIndex i, ParameterValue v, MillisecondTime) override
    {
        if (i < params.size()) __atomic_store(&params[i], &v, __ATOMIC_RELAXED);
    }
    // Linear over 0 to 10: 5.0 becomes 0.5, and the inverse turns 0.5 back into 5.0. Neither
    // direction clamps.
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v / 10.0; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v * 10.0; }
    // Range 0 to 10.
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue v) const override
    {
        return v < 0 ? 0 : (v > 10 ? 10 : v);
    }

    // The patcher changes a parameter itself (reported to the engine).
    void changeParameter(ParameterIndex i, double v)
    {
        setParameterValue(i, v, 0);
        // Stored first, so code reached from this notification already reads the new value. The
        // index is not checked here; both callers in this class pass one below params.size().
        getEngine()->notifyParameterValueChanged(i, v, false);
    }

    // ---- shape ----
    void initialize() override { ++initializeCalls; if (onInitialize) onInitialize(*this); }
    void initialize(PatcherStateInterface& state) override
    {
        // Read before the plain initialize() runs, so that onInitialize can look at the value
        // handed over.
        if (state.containsValue("handover")) receivedHandover = state.getDouble("handover");
        initialize();
    }
    void getState(PatcherStateInterface& state) override { state.add("handover", handover); }
    void getPreset(PatcherStateInterface& preset) override
    {
        for (Index i = 0; i < params.size(); ++i) preset.add(ids[i].c_str(), params[i]);
    }
    void setPreset(MillisecondTime, PatcherStateInterface& preset) override
    {
        for (Index i = 0; i < params.size(); ++i) {
            // Entries are matched by id, and a parameter missing from the preset keeps its value
            // and reports nothing: a preset holding only "p0" causes one notification.
            if (preset.containsValue(ids[i].c_str())) changeParameter(i, preset.getDouble(ids[i].c_str()));
        }
    }
    Index getNumMidiInputPorts() const override { return 1; }
    Index getNumMidiOutputPorts() const override { return 1; }
    Index getNumInputChannels() const override { return 1; }
    Index getNumOutputChannels() const override { return outputChannels; }
    void prepareToProcess(double sr, Index bs, bool) override
    {
        sampleRate = sr;
        blockSize = bs;
        ++prepareCalls;
    }
    void process(ConstSampleArray, Index, SampleArray outputs, Index numOutputs, Index frames) override
    {
        if (onNextProcess) {
            // Moved out and cleared before the call, so the hook runs once even if it throws, and
            // may install a successor for the following block. The explicit null is needed because
            // a moved-from std::function has an unspecified state.
            auto once = std::move(onNextProcess);
            onNextProcess = nullptr;
            once(*this);
        }
        if (onProcess) onProcess(*this);
        // The channel count comes from the caller, not from outputChannels, so a test may pass
        // fewer buffers than the patcher declares.
        for (Index c = 0; c < numOutputs; ++c)
            for (Index f = 0; f < frames; ++f) outputs[c][f] = outputValue;
    }
    DataRefIndex getNumDataRefs() const override { return static_cast<DataRefIndex>(dataRefs.size()); }
    DataRef* getDataRef(DataRefIndex i) override
    {
        // Negative and too large indices both give null.
        return i >= 0 && i < getNumDataRefs() ? dataRefs[static_cast<std::size_t>(i)].get() : nullptr;
    }
    ParameterIndex getNumSignalInParameters() const override { return 0; }
    ParameterIndex getNumSignalOutParameters() const override { return 0; }
    ConstCharPointer resolveTag(MessageTag tag) const override { return tag == TAG("out1") ? "out1" : ""; }
    Index getNumMessages() const override { return 1; }
    const MessageInfo* getMessageInfo(Index index) const override
    {
        // Static, so the returned pointer stays valid after the call.
        static const MessageInfo out1{"out1", MessageOutport};
        return index == 0 ? &out1 : &NullMessageInfo;
    }
    Index getMaxBlockSize() const override { return blockSize; }
    double getSampleRate() const override { return sampleRate; }
    bool hasFixedVectorSize() const override { return false; }
    Index getProbingChannels(std::uint32_t) const override { return 3; }

    // ---- events ----
    void processMidiEvent(MillisecondTime, std::int32_t, const std::uint8_t*, Index) override {}
    void processClockEvent(MillisecondTime t, ClockId index, bool, ParameterValue v) override
    {
        log.push_back({Delivered::Clock, t, static_cast<std::uint64_t>(index), 0, v});
        // The entry is already in the log here, so a hook that moves or reschedules this target's
        // events can't remove the current delivery from the record.
        if (onClock) onClock(*this, index);
    }
    void processNormalizedParameterEvent(ParameterIndex, ParameterValue, MillisecondTime) override {}
    void processParameterEvent(ParameterIndex i, ParameterValue v, MillisecondTime t) override
    {
        log.push_back({Delivered::Parameter, t, i, 0, v});
        // An index past the end is still logged but changes no parameter.
        if (i < params.size()) changeParameter(i, reportAs ? reportAs(v) : v);
    }
    void processOutletEvent(EngineLink*, OutletIndex, ParameterValue, MillisecondTime) override {}
    void processOutletAtCurrentTime(EngineLink*, OutletIndex, ParameterValue) override {}
    void processDataViewUpdate(DataRefIndex i, MillisecondTime t) override
    {
        log.push_back({Delivered::DataView, t, static_cast<std::uint64_t>(i), 0, 0});
    }
    void processNumMessage(MessageTag tag, ObjectId objectId, MillisecondTime t, Number v) override
    {
        log.push_back({Delivered::Message, t, tag, objectId, v});
        // Sent with the time it was received at, not the block's start.
        if (echoMessages) getEngine()->sendNumMessage(tag, objectId, v, t);
    }
    void processListMessage(MessageTag tag, ObjectId objectId, MillisecondTime t, const list& l) override
    {
        log.push_back({Delivered::List, t, tag, objectId, static_cast<double>(l.size())});
    }
    void processBangMessage(MessageTag tag, ObjectId objectId, MillisecondTime t) override
    {
        log.push_back({Delivered::Bang, t, tag, objectId, 0});
    }
    void processTempoEvent(MillisecondTime t, double tempo) override
    {
        log.push_back({Delivered::Tempo, t, 0, 0, tempo});
    }
    void processParameterBangEvent(ParameterIndex i, MillisecondTime t) override
    {
        log.push_back({Delivered::ParameterBang, t, i, 0, 0});
    }

    // Returns copies in log order, which stay usable after the log is cleared.
    std::vector<Delivered> deliveredOf(Delivered::Kind kind) const
    {
        std::vector<Delivered> out;
        for (const auto& d : log)
            if (d.kind == kind) out.push_back(d);
        return out;
    }
};

// Keeps every event handed to it, in order; counts the wake-ups.
class RecordingHandler : public EventHandler {
public:
    // Only counts; it fetches nothing from the interface.
    void eventsAvailable() override { ++available; }
    void handleParameterEvent(const ParameterEvent& e) override { events.emplace_back(e); }
    void handleMidiEvent(const MidiEvent& e) override { events.emplace_back(e); }
    void handleMessageEvent(const MessageEvent& e) override { events.emplace_back(e); }
    void handlePresetEvent(const PresetEvent& e) override { events.emplace_back(e); }
    void handleTempoEvent(const TempoEvent& e) override { events.emplace_back(e); }
    void handleTransportEvent(const TransportEvent& e) override { events.emplace_back(e); }
    void handleBeatTimeEvent(const BeatTimeEvent& e) override { events.emplace_back(e); }
    void handleTimeSignatureEvent(const TimeSignatureEvent& e) override { events.emplace_back(e); }
    void handleStartupEvent(const StartupEvent& e) override { events.emplace_back(e); }

    // E must be one of the variant's alternatives, or std::get_if won't compile. An event without
    // a value matches no type and is skipped.
    template <typename E>
    std::vector<E> eventsOf() const
    {
        std::vector<E> out;
        for (const auto& e : events)
            if (const auto* p = std::get_if<E>(&e.base())) out.push_back(*p);
        return out;
    }

    std::atomic<int> available{0};
    // Unlike the counter, this has no synchronization: read it on the thread that delivers the
    // events, or after joining that thread.
    std::vector<EventVariant> events;
};

// Runs blocks of `frames` samples at `sampleRate`, setting the engine's time
// before each block the way a host does.
struct BlockRunner {
    // Prepares the engine as part of construction, so a patcher should be installed first if it is
    // to receive the rate and block size. The engine is held by reference and must outlive the
    // runner.
    BlockRunner(Engine& e, double sr, Index frames) : engine(e), sampleRate(sr), blockFrames(frames),
        left(frames, 0.0), right(frames, 0.0)
    {
        // These pointers hold only while the vectors keep their storage. Refilling with the same
        // number of samples is fine; growing them, or copying the runner, leaves outs pointing at
        // the old buffers.
        outs[0] = left.data();
        outs[1] = right.data();
        engine.prepareToProcess(sr, frames);
    }
    // 64 frames at 64000 Hz give 1000 * 64 / 64000 = 1 ms.
    MillisecondTime blockMs() const { return 1000.0 * static_cast<double>(blockFrames) / sampleRate; }
    void run(int blocks = 1)
    {
        for (int b = 0; b < blocks; ++b) {
            engine.setCurrentTime(now);
            engine.process(nullptr, 0, outs, 2, blockFrames);
            // Between runs, now is the start of the next block, so an event scheduled at that time
            // is due in it. If process throws, the time doesn't advance and the next run repeats
            // the same block time.
            now += blockMs();
        }
    }
    Engine& engine;
    double sampleRate;
    Index blockFrames;
    MillisecondTime now = 0;
    std::vector<double> left, right;
    double* outs[2];
};

// An event left without a value: copying its preset callback throws.
inline EventVariant makeValuelessEvent()
{
    // Moving works and copying throws, so the callback can be stored once but the event holding it
    // can't be copied.
    struct ThrowingCopy {
        char pad[64] = {};
        ThrowingCopy() = default;
        ThrowingCopy(const ThrowingCopy&) { throw std::runtime_error("copy"); }
        ThrowingCopy(ThrowingCopy&&) noexcept {}
        void operator()(ConstPatcherStatePtr) const {}
    };
    PresetEvent preset;
    // A temporary is moved in, so nothing throws yet.
    preset.callback = ThrowingCopy{};
    EventVariant event;
    try {
        // Passing preset as an lvalue forces the copy. emplace has dropped the variant's former
        // value by the time the copy throws, which leaves it holding none; the exception is
        // expected and swallowed.
        event.emplace<PresetEvent>(preset);
    } catch (const std::runtime_error&) {
    }
    return event;
}

} // namespace test
} // namespace TARQ
