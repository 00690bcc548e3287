// The facade through which a client uses the runtime: owns an engine (which
// owns the patcher) and a default asynchronous parameter interface, installs
// the generated patcher through its module's factory entry, and forwards
// parameter, processing, preset, message and external-data operations.
#pragma once

#include "TARQ_Engine.h"
#include "TARQ_Platform.h"

extern "C" {
// The generated patcher module's entry point: stores the platform instance
// and answers the address of its factory (PatcherFactoryFunctionPtr), or null
// when the build contains no patcher module (the runtime's own default).
void* GetPatcherFactoryFunction(TARQ::PlatformInterface* platform);
}

namespace TARQ {

using PatcherFactoryFunctionPtr = PatcherInterface* (*)();

// Thread tags as in README "Thread roles": [audio] is the thread that
// processes blocks, [any] any thread (of the client, where it says "not the
// processing thread"); the thread rules of Engine apply.
class CoreObject : public BaseInterface, public ProbingInterface {
public:
    // [main] Creates the engine and the default interface (type 1, for
    // handler, which may be null) and installs the generated patcher; without
    // one the null patcher runs (silent outputs, no parameters).
    explicit CoreObject(EventHandler* handler = nullptr);
    // [main] The same, but installs the given patcher.
    CoreObject(UniquePtr<PatcherInterface> patcher, EventHandler* handler = nullptr);
    // [main] Frees the conversion buffers, the default interface, then the
    // engine (which releases the patcher last).
    virtual ~CoreObject();
    CoreObject(const CoreObject&) = delete;
    CoreObject& operator=(const CoreObject&) = delete;

    // [main] A new engine and default interface, replacing any previous ones.
    void initializeEngine(EventHandler* handler);
    // [main] Installs the generated patcher (null patcher without one; then false).
    bool setPatcher();
    // [main] The engine's swap; false on timeout (the patcher is then released).
    bool setPatcher(UniquePtr<PatcherInterface> patcher);

    // ---- parameters: count, names and info from the patcher, values through
    // the default interface ([any]) ----
    ParameterIndex getNumParameters() const override;
    ConstCharPointer getParameterName(ParameterIndex index) const override;
    ConstCharPointer getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    void setParameterValueNormalized(ParameterIndex index, ParameterValue normalized, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalized) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;
    // The index of a parameter id; -1 when the id is unknown.
    std::int64_t getParameterIndexForID(ConstCharPointer id) const;

    // ---- the patcher's shape ----
    Index getNumMidiInputPorts() const override;
    Index getNumMidiOutputPorts() const override;
    Index getNumInputChannels() const override;
    Index getNumOutputChannels() const override;
    ParameterIndex getNumSignalInParameters() const;
    ParameterIndex getNumSignalOutParameters() const;
    double getSampleRate() const;
    Index getSamplesPerBlock() const;
    Index getProbingChannels(std::uint32_t channel) const override;

    // ---- processing ----
    MillisecondTime getCurrentTime() const;
    // [audio] Between blocks. Plain store, no lock.
    void setCurrentTime(MillisecondTime time);
    // [audio] Never during a block; false while a swap runs.
    bool prepareToProcess(double sampleRate, Index maxBlockSize, bool force = false);
    // [audio] One block; skipped (outputs untouched, answers false) while a
    // swap runs.
    bool process(ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs, Index frames,
                 const MidiEventList* midiInput = nullptr, MidiEventList* midiOutput = nullptr);
    // [main] Not owned.
    void setPatcherChangedHandler(PatcherChangedHandler* handler);

    // ---- messages ----
    // The tag's text; "" when unknown.
    ConstCharPointer resolveTag(MessageTag tag) const;
    Index getNumMessages() const;
    const MessageInfo* getMessageInfo(Index index) const;
    // [any] The engine's factory (see Engine::createParameterInterface).
    UniquePtr<ParameterEventInterface> createParameterInterface(ParameterEventInterface::Type type, EventHandler* handler);
    // [any] Through the default interface.
    void scheduleEvent(EventVariant event);
    void sendMessage(MessageTag tag, Number value, ObjectId objectId = 0, MillisecondTime time = 0);
    void sendMessage(MessageTag tag, ObjectId objectId = 0, MillisecondTime time = 0);
    void sendMessage(MessageTag tag, UniqueListPtr list, ObjectId objectId = 0, MillisecondTime time = 0);

    // ---- presets ----
    // [any] Not the processing thread. Applied in the next block (a null
    // state applies nothing). States that blocks are done with are freed here.
    void setPreset(UniquePresetPtr preset);
    // [any] Not the processing thread. The callback receives a new state on
    // the processing thread in the next block. A request without a callback
    // is ignored. Frees what blocks are done with, as setPreset does.
    void getPreset(PresetCallback callback);
    // [any] Not overlapping a block (checked). At once; an empty state while a swap runs.
    PatcherStatePtr getPresetSync();
    // [any] Not overlapping a block (checked). At once; dropped (and freed) while a swap runs.
    void setPresetSync(UniquePresetPtr preset);
    // [any] Not the processing thread. Frees the preset states that blocks
    // applied or captured: blocks never free them themselves.
    void releaseRetiredPresets();

    // ---- external data (see Engine) ----
    DataRefIndex getNumExternalDataRefs() const;
    ConstCharPointer getExternalDataId(DataRefIndex index) const;
    ExternalDataInfo getExternalDataInfo(DataRefIndex index) const;
    void setExternalData(ConstCharPointer id, char* data, Index sizeInBytes, DataType type,
                         ExternalDataReleaseCallback releaseCallback = nullptr);
    void releaseExternalData(ConstCharPointer id);
    void setExternalDataHandler(ExternalDataHandler* handler);

    Engine& getEngine() const { return *engine; }

private:
    void freeMembers();

    UniquePtr<Engine> engine;
    UniquePtr<ParameterEventInterface> defaultInterface;
    AudioBufferConverterData inputConversion;
    AudioBufferConverterData outputConversion;
};

} // namespace TARQ
