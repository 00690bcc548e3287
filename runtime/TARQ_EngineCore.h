// The single-threaded engine core: runs one patcher block by block and
// delivers every due event to it before it renders the block.
#pragma once

#include "TARQ_EngineInterface.h"
#include "TARQ_EventSender.h"
#include "TARQ_Events.h"
#include "TARQ_ParameterInterfaces.h"
#include "TARQ_Patcher.h"

#include <map>
#include <string>
#include <vector>

namespace TARQ {

// Told after every patcher change. Not owned by the engine.
class PatcherChangedHandler {
public:
    virtual ~PatcherChangedHandler() = default;
    virtual void patcherChanged() = 0;
};

// Ordered map from parameter id text to parameter index.
class ParamNameHash {
public:
    // Cleared, then every id of the patcher maps to its index (the first index wins).
    void update(const PatcherInterface* patcher);
    void update(const PatcherInterface& patcher) { update(&patcher); }
    // The index of the id, or -1.
    std::int64_t getIndexForID(ConstCharPointer id) const;
    std::size_t size() const { return names.size(); }

private:
    std::map<std::string, ParameterIndex> names;
};

using MidiEventList = EventList<MidiEvent>;

// Every operation runs on the thread that processes blocks (or a thread the
// owner has kept from overlapping one). No locks, no atomics.
class EngineCore : public EngineInterface, public ParameterEventInterface, public ProbingInterface {
public:
    EngineCore();
    ~EngineCore() override;
    EngineCore(const EngineCore&) = delete;
    EngineCore& operator=(const EngineCore&) = delete;

    // ---- EngineInterface: what the patcher calls --------------------------
    void scheduleClockEvent(EventTarget* target, ClockId index, MillisecondTime time) override;
    void scheduleClockEventWithValue(EventTarget* target, ClockId index, MillisecondTime time, ParameterValue value) override;
    void flushClockEvents(EventTarget* target, ClockId index, bool deliver) override;
    void flushClockEventsWithValue(EventTarget* target, ClockId index, ParameterValue value, bool deliver) override;
    void sendMidiEvent(std::int32_t port, std::int32_t b1, std::int32_t b2, std::int32_t b3, MillisecondTime time) override;
    void sendMidiEventList(std::int32_t port, const list& bytes, MillisecondTime time) override;
    void sendOutlet(EngineLink* sender, OutletIndex index, ParameterValue value, SampleOffset sampleOffset) override;
    void sendDataRefUpdated(DataRefIndex index) override;
    void sendTempoEvent(double tempo) override;
    void sendTransportEvent(TransportState state) override;
    void sendBeatTimeEvent(double beatTime) override;
    void sendTimeSignatureEvent(std::int32_t numerator, std::int32_t denominator) override;
    void sendNumMessage(MessageTag tag, ObjectId objectId, Number payload, MillisecondTime time) override;
    void sendListMessage(MessageTag tag, ObjectId objectId, const list& payload, MillisecondTime time) override;
    void sendBangMessage(MessageTag tag, ObjectId objectId, MillisecondTime time) override;
    void notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignoreValue) override;
    void scheduleParameterChange(ParameterIndex index, ParameterValue value, MillisecondTime delay) override;
    void scheduleParameterBang(ParameterIndex index, MillisecondTime delay) override;
    void updatePatcherEventTarget(const EventTarget* oldTarget, PatcherEventTarget* newTarget) override;
    void rescheduleEventTarget(const EventTarget* target) override;
    MillisecondTime getCurrentTime() override { return currentTime; }
    void presetTouched() override;

    // ---- the core's own operations ----------------------------------------
    virtual PatcherInterface& getPatcher() const { return *patcher; }
    // msPerSample := 1000 / sampleRate; the patcher prepares; -> true.
    virtual bool prepareToProcess(double sampleRate, Index maxBlockSize, bool force = false);

    // Parameters: forwarded to the patcher; setParameterValue does nothing.
    ParameterIndex getNumParameters() const override;
    ConstCharPointer getParameterName(ParameterIndex index) const override;
    ConstCharPointer getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue v, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalized) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;

    // Installs a patcher (null installs a NullPatcher) inside the start-up bracket; -> true.
    virtual bool setPatcher(UniquePtr<PatcherInterface> patcher);
    virtual Index InitialActiveParameterInterfaces() { return 4; }
    // Type 3 gives a trigger interface, any other a synchronous one.
    virtual UniquePtr<ParameterEventInterface> createParameterInterface(ParameterEventInterface::Type type, EventHandler* handler);
    // Places an event in the running walk or in the scheduled list by its time.
    // Throws std::bad_variant_access for a valueless event.
    void scheduleEvent(EventVariant event) override;
    Index getProbingChannels(std::uint32_t channel) const override;
    // One block of `frames` samples. midiInput events are scheduled; MIDI the
    // patcher sends during the block goes to midiOutput (when given).
    virtual void process(ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs,
                         Index frames, const MidiEventList* midiInput = nullptr, MidiEventList* midiOutput = nullptr);
    // Applies a state at once, inside a preset bracket.
    virtual void setPresetSync(UniquePresetPtr preset);
    // A new state filled by the patcher's getPreset.
    virtual PatcherStatePtr getPresetSync();
    virtual void beginProcessDataRefs() {}
    virtual void endProcessDataRefs() {}
    void setScheduleCallback(ScheduleCallback callback) override { scheduleCallback = std::move(callback); }
    void drainEvents() override {}

    // ---- not virtual ------------------------------------------------------
    // Delivers every scheduled event due up to endTime (at least currentTime).
    void processEventsUntil(MillisecondTime endTime);
    // Set/get of presets (types 0 and 2); the other types do nothing.
    void handlePresetEvent(const PresetEvent& event);
    // A copy of event to every active interface, in order.
    void sendOutgoingEvent(const EventVariant& event);

    // Interfaces receiving outgoing events (not owned), in order of addition.
    void addToActiveInterfaces(ParameterEventInterfaceImpl* pi) { activeInterfaces.push_back(pi); }
    // Removes every occurrence.
    void removeFromActiveInterfaces(ParameterEventInterfaceImpl* pi);
    const std::vector<ParameterEventInterfaceImpl*>& getActiveInterfaces() const { return activeInterfaces; }

    // [audio] Between blocks. The time of the block about to be processed, in ms.
    void setCurrentTime(MillisecondTime time) { currentTime = time; }
    void setPatcherChangedHandler(PatcherChangedHandler* handler) { patcherChangedHandler = handler; }
    const ParamNameHash& getParamNameHash() const { return paramNameHash; }
    double getMsPerSample() const { return msPerSample; }

protected:
    // One delivery in progress (lives on processEventsUntil's stack).
    struct WalkContext {
        EngineCore* engine;
        MillisecondTime endTime;
        std::size_t& position;   // index of the event being delivered in runningEvents
        EventVariant* delivering; // that event, taken out of its slot; null for a clock, which stays in it
    };

    // The running event at index i with its payload: the one being delivered
    // is held by the walk, its slot keeps only its time and plain fields.
    EventVariant& runningEventAt(std::size_t i)
    {
        return walkContext && walkContext->delivering && i == walkContext->position ? *walkContext->delivering
                                                                                   : runningEvents[i];
    }
    // [audio] An applied or captured preset state the walk is
    // done with. The core just drops it; the thread-safe engine hands it to
    // another thread to free.
    virtual void retirePreset(PatcherStatePtr state) { state.reset(); }

    void insertIntoMidiOut(const MidiEvent& event);
    void emitMidi(std::int32_t port, const std::uint8_t* bytes, Index length, MillisecondTime time);
    template <typename Match>
    void flushClocks(EventTarget* target, ClockId index, bool deliver, Match&& match);
    void removeTargetedScheduledEvents();
    // The patcher's setPreset followed by the end of the preset bracket, also
    // when setPreset throws.
    void applyPresetClosingBracket(PatcherState* preset, MillisecondTime time);
    // [audio] Places a clock the patcher sets, then tells the schedule callback.
    void scheduleClock(const ClockEvent& clock);

    UniquePtr<PatcherInterface> patcher;
    MillisecondTime currentTime = 0;
    EventList<EventVariant> runningEvents;
    EventList<EventVariant> scheduledEvents;
    bool insidePatcherProcess = false;
    std::vector<ParameterEventInterfaceImpl*> activeInterfaces;
    PatcherChangedHandler* patcherChangedHandler = nullptr;
    ParamNameHash paramNameHash;
    double msPerSample = 0.02267573696;
    WalkContext* walkContext = nullptr;
    bool applyingState = false;
    MidiEventList* midiOut = nullptr;
    ScheduleCallback scheduleCallback;

private:
    EventList<EventVariant> flushScratch;   // reused by clock flushing
};

} // namespace TARQ
