// The patcher interface that generated patchers implement, and the null
// patcher the engine runs while no patcher is set. [audio]: the engine calls a
// patcher from the thread that runs it.
#pragma once

#include "TARQ_Interfaces.h"

namespace TARQ {

class PatcherStateInterface;
class DataRef;

// A patcher: a processing unit that receives events and talks to its engine
// through its EngineLink. Every operation runs on the engine's processing
// thread (or a thread the engine has excluded from processing). Owned through
// UniquePtr<PatcherInterface>, whose deleter calls destroy().
class PatcherInterface : public ProcessInterface,
                         public PatcherEventTarget,
                         public EngineLink,
                         public ProbingInterface {
public:
    using BaseInterface::initialize;

    virtual void destroy() = 0;                                               // 1
    virtual void dump() {}                                                    // 2
    // Writes the state handed over to a replacement patcher.
    virtual void getState(PatcherStateInterface& state) = 0;                  // 3
    // Initialises from a predecessor's state; by default ignores it.
    virtual void initialize(PatcherStateInterface& state) { (void)state; initialize(); } // 4
    virtual void getPreset(PatcherStateInterface& preset) { (void)preset; }   // 5
    virtual void setPreset(MillisecondTime time, PatcherStateInterface& preset) { (void)time; (void)preset; } // 6
    virtual DataRefIndex getNumDataRefs() const = 0;                          // 7
    // The data reference at index, owned by the patcher, or null.
    virtual DataRef* getDataRef(DataRefIndex index) = 0;                      // 8
    virtual ParameterIndex getNumSignalInParameters() const = 0;              // 9
    virtual ParameterIndex getNumSignalOutParameters() const = 0;             // 10
    // Tag text of a tag id; "" when unknown.
    virtual ConstCharPointer resolveTag(MessageTag tag) const = 0;            // 11
    virtual Index getNumMessages() const = 0;                                 // 12
    // Static record; &NullMessageInfo for an index that names no message.
    virtual const MessageInfo* getMessageInfo(Index index) const { (void)index; return &NullMessageInfo; } // 13
    virtual Index getMaxBlockSize() const = 0;                                // 14
    virtual double getSampleRate() const = 0;                                 // 15
    virtual bool hasFixedVectorSize() const = 0;                              // 16
    virtual void sendParameter(ParameterIndex index, bool ignoreValue) { (void)index; (void)ignoreValue; } // 17
    virtual ParameterValue getPolyParameterValue(PatcherInterface** voices, ParameterIndex index) // 18
    {
        (void)voices;
        return getParameterValue(index);
    }
    virtual void setPolyParameterValue(PatcherInterface** voices, ParameterIndex index, ParameterValue value, MillisecondTime time) // 19
    {
        (void)voices;
        setParameterValue(index, value, time);
    }
};

// Base of concrete patchers: destroy() deletes the object.
class PatcherInterfaceImpl : public PatcherInterface {
public:
    void destroy() override { delete this; }
};

// Stands in while no patcher is set: no parameters, no messages, two silent outputs.
class NullPatcher : public PatcherInterfaceImpl {
public:
    NullPatcher() = default;

    ParameterIndex getNumParameters() const override { return 0; }
    ConstCharPointer getParameterName(ParameterIndex) const override { return ""; }
    ConstCharPointer getParameterId(ParameterIndex) const override { return ""; }
    void getParameterInfo(ParameterIndex, ParameterInfo*) const override {}
    ParameterValue getParameterValue(ParameterIndex) override { return 0.0; }
    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) override {}
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue) const override { return 0.0; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue) const override { return 0.0; }
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue value) const override { return value; }

    using PatcherInterface::initialize;
    void initialize() override {}
    Index getNumMidiInputPorts() const override { return 0; }
    Index getNumMidiOutputPorts() const override { return 0; }
    Index getNumInputChannels() const override { return 0; }
    Index getNumOutputChannels() const override { return 2; }

    void prepareToProcess(double sampleRate, Index maxBlockSize, bool force = false) override;
    // Fills every output channel with `frames` zeros.
    void process(ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs, Index frames) override;

    void processMidiEvent(MillisecondTime, std::int32_t, const std::uint8_t*, Index) override {}
    void processClockEvent(MillisecondTime, ClockId, bool, ParameterValue) override {}
    void processNormalizedParameterEvent(ParameterIndex, ParameterValue, MillisecondTime) override {}
    void processParameterEvent(ParameterIndex, ParameterValue, MillisecondTime) override {}
    void processOutletEvent(EngineLink*, OutletIndex, ParameterValue, MillisecondTime) override {}
    void processOutletAtCurrentTime(EngineLink*, OutletIndex, ParameterValue) override {}
    void processDataViewUpdate(DataRefIndex, MillisecondTime) override {}
    void processNumMessage(MessageTag, ObjectId, MillisecondTime, Number) override {}
    void processListMessage(MessageTag, ObjectId, MillisecondTime, const list&) override {}
    void processBangMessage(MessageTag, ObjectId, MillisecondTime) override {}
    void processTempoEvent(MillisecondTime, double) override {}
    void processTransportEvent(MillisecondTime, TransportState) override {}
    void processBeatTimeEvent(MillisecondTime, double) override {}
    void processTimeSignatureEvent(MillisecondTime, std::int32_t, std::int32_t) override {}
    void processParameterBangEvent(ParameterIndex, MillisecondTime) override {}

    void getState(PatcherStateInterface&) override {}
    DataRefIndex getNumDataRefs() const override { return 0; }
    DataRef* getDataRef(DataRefIndex) override { return nullptr; }
    ParameterIndex getNumSignalInParameters() const override { return 0; }
    ParameterIndex getNumSignalOutParameters() const override { return 0; }
    ConstCharPointer resolveTag(MessageTag) const override { return ""; }
    Index getNumMessages() const override { return 0; }
    Index getMaxBlockSize() const override { return maxBlockSize; }
    double getSampleRate() const override { return sampleRate; }
    bool hasFixedVectorSize() const override { return false; }

    Index getProbingChannels(std::uint32_t) const override { return 0; }

private:
    double sampleRate = 0;
    Index maxBlockSize = 0;
};

} // namespace TARQ
