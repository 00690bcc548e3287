// The abstract interfaces through which the engine, generated patchers and
// clients meet. Slot orders are contracts: generated patchers are built
// against them, so operations are never reordered.
#pragma once

#include "TARQ_Types.h"
#include "TARQ_List.h"

namespace TARQ {

class EngineInterface;

// Parameters of a processing unit. [audio] unless the implementing
// class says otherwise. No virtual destructor on purpose (see ProcessInterface).
class ParameterInterface {
public:
    virtual ParameterIndex getNumParameters() const = 0;                                       // 1
    virtual ConstCharPointer getParameterName(ParameterIndex index) const = 0;                 // 2
    virtual ConstCharPointer getParameterId(ParameterIndex index) const = 0;                   // 3
    virtual void getParameterInfo(ParameterIndex index, ParameterInfo* info) const = 0;       // 4
    virtual ParameterValue getParameterValue(ParameterIndex index) = 0;                        // 5
    virtual void setParameterValue(ParameterIndex index, ParameterValue v, MillisecondTime time) = 0; // 6
    virtual ParameterValue getParameterNormalized(ParameterIndex index)                        // 7
    {
        return convertToNormalizedParameterValue(index, getParameterValue(index));
    }
    virtual void setParameterValueNormalized(ParameterIndex index, ParameterValue normalized, MillisecondTime time) // 8
    {
        setParameterValue(index, convertFromNormalizedParameterValue(index, normalized), time);
    }
    virtual ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const = 0;        // 9
    virtual ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalized) const = 0; // 10
    virtual ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const = 0;                  // 11
};

class BaseInterface : public ParameterInterface {
public:
    virtual void initialize() {}
    virtual Index getNumMidiInputPorts() const = 0;
    virtual Index getNumMidiOutputPorts() const = 0;
    virtual Index getNumInputChannels() const = 0;
    virtual Index getNumOutputChannels() const = 0;
};

class ProcessInterface : public BaseInterface {
public:
    // [audio] Between blocks. Sample rate in Hz, block size in frames.
    virtual void prepareToProcess(double sampleRate, Index maxBlockSize, bool force = false) = 0;
    // [audio] One block: numInputs input channels and numOutputs output
    // channels of `frames` samples each. Channel arrays belong to the caller.
    virtual void process(ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs, Index frames) = 0;
    virtual ~ProcessInterface() = default;
};

// Receiver of clock and MIDI events. [audio]
class EventTarget {
public:
    // data: `length` bytes, status first, owned by the caller for the call.
    virtual void processMidiEvent(MillisecondTime time, std::int32_t port, const std::uint8_t* data, Index length) = 0;
    virtual void processClockEvent(MillisecondTime time, ClockId index, bool hasValue, ParameterValue value) = 0;
};

// Receiver of every event kind a patcher handles. [audio]
class EngineLink;
class PatcherEventTarget : public EventTarget {
public:
    virtual void processNormalizedParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) = 0;
    virtual void processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) = 0;
    virtual void processOutletEvent(EngineLink* sender, OutletIndex index, ParameterValue value, MillisecondTime time) = 0;
    virtual void processOutletAtCurrentTime(EngineLink* sender, OutletIndex index, ParameterValue value) = 0;
    virtual void processDataViewUpdate(DataRefIndex index, MillisecondTime time) = 0;
    virtual void processNumMessage(MessageTag tag, ObjectId objectId, MillisecondTime time, Number payload) = 0;
    // payload is valid for the duration of the call.
    virtual void processListMessage(MessageTag tag, ObjectId objectId, MillisecondTime time, const list& payload) = 0;
    virtual void processBangMessage(MessageTag tag, ObjectId objectId, MillisecondTime time) = 0;
    virtual void processTempoEvent(MillisecondTime time, double tempo) { (void)time; (void)tempo; }
    virtual void processTransportEvent(MillisecondTime time, TransportState state) { (void)time; (void)state; }
    virtual void processBeatTimeEvent(MillisecondTime time, double beatTime) { (void)time; (void)beatTime; }
    virtual void processTimeSignatureEvent(MillisecondTime time, std::int32_t numerator, std::int32_t denominator)
    {
        (void)time; (void)numerator; (void)denominator;
    }
    virtual void processParameterBangEvent(ParameterIndex index, MillisecondTime time) = 0;
};

// A processing unit's link to its engine. The engine sets `engine` to itself
// and `eventTarget` to null when it installs a patcher.
class EngineLink {
public:
    virtual EngineInterface* getEngine() const { return engine; }

    EngineInterface* engine = nullptr;           // not owned
    PatcherEventTarget* eventTarget = nullptr;   // receiver of this unit's outlets; null at top level
};

class ProbingInterface {
public:
    virtual Index getProbingChannels(std::uint32_t channel) const = 0;
};

// A processing unit loaded from a patch module (see ExternalLoader). Preset
// values may own one; it is deleted through ProcessInterface's destructor.
class ExternalBase : public ProcessInterface, public EngineLink, public EventTarget {
};

} // namespace TARQ
