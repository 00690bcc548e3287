/*
 * Forwards client calls to one of two owned objects: the engine, for the patcher's shape,
 * processing, synchronous presets and external data, or the default parameter interface, for
 * parameter values, messages and queued presets. Both have to exist before any forwarding call, so
 * the constructors build them first and install a patcher afterwards. The interface is created by
 * the engine and refers to it, so it is dropped first wherever the engine is destroyed or
 * replaced. Queued preset requests travel as events through the interface, while the Sync variants
 * act on the engine at once.
 */
#include "TARQ_CoreObject.h"
#include "TARQ_PatcherState.h"

namespace TARQ {

CoreObject::CoreObject(EventHandler* handler)
{
    try {
        initializeEngine(handler);
        // The result is dropped on purpose of simplicity: without a generated patcher the call
        // answers false, yet the engine has a null patcher installed and is usable.
        setPatcher();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the members are
        // released here before the exception goes on to the caller.
        freeMembers();
        throw;
    }
}

CoreObject::CoreObject(UniquePtr<PatcherInterface> patcher, EventHandler* handler)
{
    try {
        initializeEngine(handler);
        // An empty pointer is accepted: the engine puts a null patcher in its place.
        setPatcher(std::move(patcher));
    } catch (...) {
        freeMembers();
        throw;
    }
}

CoreObject::~CoreObject()
{
    outputConversion.deleteBuffers();
    inputConversion.deleteBuffers();
    defaultInterface.reset();
    engine.reset();
}

void CoreObject::freeMembers()
{
    outputConversion.deleteBuffers();
    inputConversion.deleteBuffers();
    defaultInterface.reset();
    engine.reset();
}

void CoreObject::initializeEngine(EventHandler* handler)
{
    defaultInterface.reset();   // belongs to the engine about to be replaced
    // The old engine takes its patcher with it, so a call after construction has to be followed by
    // setPatcher to get a patcher running again.
    engine.reset(new Engine());
    // The multi-producer kind is chosen because parameter values and events may arrive here from
    // several client threads.
    defaultInterface = engine->createParameterInterface(ParameterEventInterface::MultiProducer, handler);
}

bool CoreObject::setPatcher()
{
    UniquePtr<PatcherInterface> patcher;
    // The module hands out its factory as an untyped address, hence the cast before the call. With
    // a null address the pointer stays empty, and the engine then installs a null patcher and
    // answers false.
    if (void* factory = GetPatcherFactoryFunction(Platform::instance()))
        patcher.reset(reinterpret_cast<PatcherFactoryFunctionPtr>(factory)());
    return engine->setPatcher(std::move(patcher));
}

bool CoreObject::setPatcher(UniquePtr<PatcherInterface> patcher)
{
    return engine->setPatcher(std::move(patcher));
}

ParameterIndex CoreObject::getNumParameters() const { return engine->getNumParameters(); }
ConstCharPointer CoreObject::getParameterName(ParameterIndex index) const { return engine->getParameterName(index); }
ConstCharPointer CoreObject::getParameterId(ParameterIndex index) const { return engine->getParameterId(index); }
void CoreObject::getParameterInfo(ParameterIndex index, ParameterInfo* info) const { engine->getParameterInfo(index, info); }

ParameterValue CoreObject::getParameterValue(ParameterIndex index) { return defaultInterface->getParameterValue(index); }

void CoreObject::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    defaultInterface->setParameterValue(index, value, time);
}

void CoreObject::setParameterValueNormalized(ParameterIndex index, ParameterValue normalized, MillisecondTime time)
{
    defaultInterface->setParameterValueNormalized(index, normalized, time);
}

ParameterValue CoreObject::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    return defaultInterface->convertToNormalizedParameterValue(index, value);
}

ParameterValue CoreObject::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalized) const
{
    return defaultInterface->convertFromNormalizedParameterValue(index, normalized);
}

ParameterValue CoreObject::constrainParameterValue(ParameterIndex index, ParameterValue value) const
{
    return defaultInterface->constrainParameterValue(index, value);
}

std::int64_t CoreObject::getParameterIndexForID(ConstCharPointer id) const
{
    // The engine refreshes this table on a patcher swap, so an index found earlier should be
    // looked up again afterwards.
    return engine->getParamNameHash().getIndexForID(id);
}

Index CoreObject::getNumMidiInputPorts() const { return engine->getPatcher().getNumMidiInputPorts(); }
Index CoreObject::getNumMidiOutputPorts() const { return engine->getPatcher().getNumMidiOutputPorts(); }
Index CoreObject::getNumInputChannels() const { return engine->getPatcher().getNumInputChannels(); }
Index CoreObject::getNumOutputChannels() const { return engine->getPatcher().getNumOutputChannels(); }
ParameterIndex CoreObject::getNumSignalInParameters() const { return engine->getPatcher().getNumSignalInParameters(); }
ParameterIndex CoreObject::getNumSignalOutParameters() const { return engine->getPatcher().getNumSignalOutParameters(); }
double CoreObject::getSampleRate() const { return engine->getPatcher().getSampleRate(); }
Index CoreObject::getSamplesPerBlock() const { return engine->getPatcher().getMaxBlockSize(); }
Index CoreObject::getProbingChannels(std::uint32_t channel) const { return engine->getProbingChannels(channel); }

MillisecondTime CoreObject::getCurrentTime() const { return engine->getCurrentTime(); }
void CoreObject::setCurrentTime(MillisecondTime time) { engine->setCurrentTime(time); }

bool CoreObject::prepareToProcess(double sampleRate, Index maxBlockSize, bool force)
{
    return engine->prepareToProcess(sampleRate, maxBlockSize, force);
}

bool CoreObject::process(ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs,
                         Index frames, const MidiEventList* midiInput, MidiEventList* midiOutput)
{
    // Only this thread adds to the count, so a change is this block's.
    const std::uint64_t skipped = engine->getSkippedBlocks();
    engine->process(inputs, numInputs, outputs, numOutputs, frames, midiInput, midiOutput);
    return engine->getSkippedBlocks() == skipped;
}

// The engine calls the handler at the end of a completed swap, on the thread that called
// setPatcher, and also when a null patcher went in. A swap that times out or throws does not reach
// that call.
void CoreObject::setPatcherChangedHandler(PatcherChangedHandler* handler) { engine->setPatcherChangedHandler(handler); }

ConstCharPointer CoreObject::resolveTag(MessageTag tag) const
{
    ConstCharPointer text = engine->getPatcher().resolveTag(tag);
    // Callers can use the result as text without a null check.
    return text ? text : "";
}

Index CoreObject::getNumMessages() const { return engine->getPatcher().getNumMessages(); }
const MessageInfo* CoreObject::getMessageInfo(Index index) const { return engine->getPatcher().getMessageInfo(index); }

UniquePtr<ParameterEventInterface> CoreObject::createParameterInterface(ParameterEventInterface::Type type,
                                                                        EventHandler* handler)
{
    // A type the engine does not know gives a multi-producer interface, not null.
    return engine->createParameterInterface(type, handler);
}

void CoreObject::scheduleEvent(EventVariant event) { defaultInterface->scheduleEvent(std::move(event)); }

void CoreObject::sendMessage(MessageTag tag, Number value, ObjectId objectId, MillisecondTime time)
{
    defaultInterface->sendMessage(tag, value, objectId, time);
}

void CoreObject::sendMessage(MessageTag tag, ObjectId objectId, MillisecondTime time)
{
    defaultInterface->sendMessage(tag, objectId, time);
}

void CoreObject::sendMessage(MessageTag tag, UniqueListPtr list, ObjectId objectId, MillisecondTime time)
{
    defaultInterface->sendMessage(tag, std::move(list), objectId, time);
}

void CoreObject::setPreset(UniquePresetPtr preset)
{
    // Done before queueing, so a client that sets presets repeatedly also keeps the engine's queue
    // of finished states drained. When that queue is full, the engine frees a state on the spot.
    engine->releaseRetiredPresets();
    PresetEvent event;
    event.time = 0;
    event.type = PresetEvent::Set;
    // Ownership moves from the unique pointer into a shared one, because the engine may hold a
    // further share of an event's state to control where it is freed. A null preset leaves the
    // event's state empty.
    if (preset) event.preset = PatcherStatePtr(preset.release());
    defaultInterface->scheduleEvent(std::move(event));
}

void CoreObject::getPreset(PresetCallback callback)
{
    // The engine would raise bad_function_call on the processing thread.
    if (!callback) return;
    engine->releaseRetiredPresets();
    PresetEvent event;
    event.time = 0;
    event.type = PresetEvent::Get;
    // The callback runs during a block, so slow work in it delays the audio.
    event.callback = std::move(callback);
    defaultInterface->scheduleEvent(std::move(event));
}

// While a swap runs the result is a new empty state, not null. Inside a block, the processing
// thread itself may ask: the engine then leaves its section flag as the block set it.
PatcherStatePtr CoreObject::getPresetSync() { return engine->getPresetSync(); }
void CoreObject::setPresetSync(UniquePresetPtr preset) { engine->setPresetSync(std::move(preset)); }
// Besides presets, this sweeps message lists of which the engine holds the last share.
void CoreObject::releaseRetiredPresets() { engine->releaseRetiredPresets(); }

// The list of references is updated when a patcher is swapped, so counts and indices read before a
// swap may not fit after it.
DataRefIndex CoreObject::getNumExternalDataRefs() const { return engine->getNumExternalDataRefs(); }
ConstCharPointer CoreObject::getExternalDataId(DataRefIndex index) const { return engine->getExternalDataId(index); }
ExternalDataInfo CoreObject::getExternalDataInfo(DataRefIndex index) const { return engine->getExternalDataInfo(index); }

void CoreObject::setExternalData(ConstCharPointer id, char* data, Index sizeInBytes, DataType type,
                                 ExternalDataReleaseCallback releaseCallback)
{
    // The data pointer is passed on without a copy being made here; only the callback is moved.
    engine->setExternalData(id, data, sizeInBytes, type, std::move(releaseCallback));
}

void CoreObject::releaseExternalData(ConstCharPointer id) { engine->releaseExternalData(id); }
void CoreObject::setExternalDataHandler(ExternalDataHandler* handler) { engine->setExternalDataHandler(handler); }

} // namespace TARQ
