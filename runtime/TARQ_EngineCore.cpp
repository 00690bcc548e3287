#include "TARQ_EngineCore.h"
#include "TARQ_ParameterInterfaceSync.h"
#include "TARQ_PatcherState.h"

#include <cmath>

namespace TARQ {

namespace {

// The low 32 bits of a count, read as a signed 32-bit number.
inline std::int32_t low32(std::uint64_t v)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v & 0xffffffffu));
}

// Milliseconds per sample of a patcher; 0 when it has no usable sample rate,
// so that time spans computed from it collapse instead of becoming infinite.
inline double msPerSampleOf(const PatcherInterface& p)
{
    const double rate = p.getSampleRate();
    return (rate > 0 && std::isfinite(rate)) ? 1000.0 / rate : 0.0;
}

struct ResetOnExit {
    bool& flag;
    ~ResetOnExit() { flag = false; }
};

} // namespace

// ---- ParamNameHash -----------------------------------------------------------

void ParamNameHash::update(const PatcherInterface* patcher)
{
    names.clear();
    if (!patcher) return;
    const ParameterIndex n = patcher->getNumParameters();
    for (ParameterIndex i = 0; i < n; ++i) {
        ConstCharPointer id = patcher->getParameterId(i);
        names.emplace(id ? id : "", i);   // emplace keeps the first index of an id
    }
}

std::int64_t ParamNameHash::getIndexForID(ConstCharPointer id) const
{
    if (!id) return -1;
    auto it = names.find(id);
    return it == names.end() ? -1 : static_cast<std::int64_t>(it->second);
}

// ---- construction --------------------------------------------------------------

EngineCore::EngineCore() : patcher(new NullPatcher())
{
    runningEvents.reserve(256);
    scheduledEvents.reserve(256);
    activeInterfaces.reserve(static_cast<std::size_t>(EngineCore::InitialActiveParameterInterfaces()));
    flushScratch.reserve(16);
}

EngineCore::~EngineCore() = default;

// ---- placing events --------------------------------------------------------------

void EngineCore::scheduleEvent(EventVariant event)
{
    MillisecondTime time = event.getTime();   // throws for a valueless event
    // A time that is not a number would break the ordering of the lists; such
    // an event is taken as due now.
    if (std::isnan(time)) {
        time = walkContext ? runningEvents[walkContext->position].getTime() : currentTime;
        event.setTime(time);
    }

    if (walkContext) {
        const std::size_t position = walkContext->position;
        const MillisecondTime deliveringTime = runningEvents[position].getTime();

        if (auto* clock = std::get_if<ClockEvent>(&event.base())) {
            // A clock rescheduled less than one sample after (or before) an
            // occurrence of itself in this walk moves to one sample after that
            // occurrence, so a zero interval cannot repeat at one instant.
            if (msPerSample > clock->time - deliveringTime) {
                for (std::size_t k = position + 1; k-- > 0;) {
                    const EventVariant& examined = runningEvents[k];
                    const MillisecondTime examinedTime = examined.getTime();
                    if (!(msPerSample >= clock->time - examinedTime)) break;
                    const auto* other = std::get_if<ClockEvent>(&examined.base());
                    if (other && other->target == clock->target && other->index == clock->index) {
                        clock->time = examinedTime + msPerSample;
                        break;
                    }
                }
            }
            time = clock->time;
        }

        if (time <= walkContext->endTime) {
            // An event earlier than the one being delivered is delivered next,
            // at the time of the event being delivered: the walk never goes back.
            if (time < deliveringTime) event.setTime(deliveringTime);
            std::size_t at = runningEvents.upperBound(event.getTime());
            if (at <= position) at = position + 1;
            runningEvents.insert(runningEvents.begin() + static_cast<std::ptrdiff_t>(at), std::move(event));
            return;
        }
    }
    scheduledEvents.addEvent(std::move(event));
}

void EngineCore::scheduleClock(const ClockEvent& clock)
{
    // The patcher sets most clocks from its process, in time order: such a
    // clock is appended as it is. One set during a walk, out of order or
    // without a time takes the general placement.
    if (!walkContext && !std::isnan(clock.time) && scheduledEvents.appendsAt(clock.time))
        scheduledEvents.emplace_back(clock);
    else
        scheduleEvent(clock);
    if (scheduleCallback) scheduleCallback(clock.time);
}

void EngineCore::scheduleClockEvent(EventTarget* target, ClockId index, MillisecondTime time)
{
    scheduleClock(ClockEvent{index, time, 0, false, target});
}

void EngineCore::scheduleClockEventWithValue(EventTarget* target, ClockId index, MillisecondTime time, ParameterValue value)
{
    scheduleClock(ClockEvent{index, time, value, true, target});
}

void EngineCore::scheduleParameterChange(ParameterIndex index, ParameterValue value, MillisecondTime delay)
{
    scheduleEvent(ParameterEvent{index, currentTime + delay, value, nullptr, nullptr});
}

void EngineCore::scheduleParameterBang(ParameterIndex index, MillisecondTime delay)
{
    scheduleEvent(ParameterBangEvent{index, currentTime + delay, nullptr});
}

void EngineCore::updatePatcherEventTarget(const EventTarget*, PatcherEventTarget*) {}
void EngineCore::rescheduleEventTarget(const EventTarget*) {}

// ---- clock flushing ------------------------------------------------------------

template <typename Match>
void EngineCore::flushClocks(EventTarget* target, ClockId index, bool deliver, Match&& match)
{
    PatcherEventSender sender(patcher.get(), getCurrentTime());
    auto matches = [&](const EventVariant& e) {
        const auto* clock = std::get_if<ClockEvent>(&e.base());
        return clock && clock->target == target && clock->index == index && match(*clock);
    };

    // Matching events are taken out of a list before any is delivered, so a
    // handler that reschedules its own clock neither invalidates the scan nor
    // loops. The scratch list keeps its room across calls.
    auto extract = [&](EventList<EventVariant>& from, std::size_t first, EventList<EventVariant>& into) {
        std::size_t keep = first;
        for (std::size_t i = first; i < from.size(); ++i) {
            if (matches(from[i])) {
                into.push_back(std::move(from[i]));
            } else {
                if (keep != i) from[keep] = std::move(from[i]);
                ++keep;
            }
        }
        from.erase(from.begin() + static_cast<std::ptrdiff_t>(keep), from.end());
    };

    EventList<EventVariant> taken;
    taken.swap(flushScratch);   // a nested flush gets a fresh list
    try {
        if (walkContext) {
            extract(runningEvents, walkContext->position + 1, taken);
            if (deliver)
                for (const auto& e : taken) sender.sendEvent(e);
            taken.clear();
        }
        extract(scheduledEvents, 0, taken);
        if (deliver)
            for (const auto& e : taken) sender.sendEvent(e);
    } catch (...) {
        taken.clear();
        if (flushScratch.capacity() < taken.capacity()) taken.swap(flushScratch);
        throw;
    }
    taken.clear();
    if (flushScratch.capacity() < taken.capacity()) taken.swap(flushScratch);
}

void EngineCore::flushClockEvents(EventTarget* target, ClockId index, bool deliver)
{
    flushClocks(target, index, deliver, [](const ClockEvent&) { return true; });
}

void EngineCore::flushClockEventsWithValue(EventTarget* target, ClockId index, ParameterValue value, bool deliver)
{
    flushClocks(target, index, deliver, [value](const ClockEvent& c) { return c.value == value; });
}

// ---- MIDI ------------------------------------------------------------------------

void EngineCore::insertIntoMidiOut(const MidiEvent& event)
{
    if (midiOut) midiOut->addEvent(event);
}

void EngineCore::emitMidi(std::int32_t port, const std::uint8_t* bytes, Index length, MillisecondTime time)
{
    MidiEvent event;
    event.time = time;
    event.port = port;
    event.length = length;
    for (Index i = 0; i < 3; ++i) event.data[i] = i < length ? bytes[i] : 0;
    event.target = nullptr;
    insertIntoMidiOut(event);
    sendOutgoingEvent(event);
}

void EngineCore::sendMidiEvent(std::int32_t port, std::int32_t status, std::int32_t b1, std::int32_t b2, MillisecondTime time)
{
    const MillisecondTime t = time < currentTime ? currentTime : time;
    Index length = 3;
    if ((status & 0xE0) == 0xC0 || status == 0xF1 || status == 0xF3)
        length = 2;
    else if (status == 0xF6 || (status >= 0xF8 && status <= 0xFF))
        length = 1;
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(status & 0xFF), static_cast<std::uint8_t>(b1 & 0xFF),
                                   static_cast<std::uint8_t>(b2 & 0xFF)};
    MidiEvent event;
    event.time = t;
    event.port = port;
    event.length = length;
    event.data[0] = bytes[0];
    event.data[1] = bytes[1];
    event.data[2] = bytes[2];
    insertIntoMidiOut(event);
    sendOutgoingEvent(event);
}

// A list value as a MIDI byte: truncated toward zero, low 8 bits. Values that
// have no integer form (NaN, infinities, magnitudes of 2^63 and more) give 0.
static std::uint8_t midiByteOf(double v)
{
    if (!std::isfinite(v) || std::fabs(v) >= 9223372036854775808.0) return 0;
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) & 0xFF);
}

void EngineCore::sendMidiEventList(std::int32_t port, const list& bytes, MillisecondTime time)
{
    const MillisecondTime t = time < currentTime ? currentTime : time;
    for (Index i = 0; i < bytes.length; i += 3) {
        const Index n = (bytes.length - i) < 3 ? bytes.length - i : 3;
        std::uint8_t group[3] = {0, 0, 0};
        for (Index k = 0; k < n; ++k) group[k] = midiByteOf(bytes.values[i + k]);
        emitMidi(port, group, n, t);
    }
}

// ---- outlets, data refs, transport, messages --------------------------------------

void EngineCore::sendOutlet(EngineLink* sender, OutletIndex index, ParameterValue value, SampleOffset sampleOffset)
{
    PatcherEventTarget* target = sender ? sender->eventTarget : nullptr;
    if (insidePatcherProcess) {
        const std::int32_t offset = low32(static_cast<std::uint64_t>(patcher->getMaxBlockSize()) +
                                          static_cast<std::uint64_t>(sampleOffset));
        const MillisecondTime time = currentTime + msPerSampleOf(*patcher) * static_cast<double>(offset);
        scheduleEvent(OutletEvent{time, sender, index, value, target});
    } else if (target) {
        target->processOutletAtCurrentTime(sender, index, value);
    }
    // Outside process() without an outlet target (the top-level patcher) there
    // is no receiver: the value is dropped.
}

void EngineCore::sendDataRefUpdated(DataRefIndex index)
{
    if (walkContext) {
        patcher->processDataViewUpdate(index, runningEvents[walkContext->position].getTime());
    } else {
        scheduleEvent(DataRefEvent{index, currentTime, DataRefEvent::Updated, patcher->eventTarget});
    }
}

void EngineCore::sendTempoEvent(double tempo) { sendOutgoingEvent(TempoEvent{currentTime, tempo}); }
void EngineCore::sendTransportEvent(TransportState state) { sendOutgoingEvent(TransportEvent{currentTime, state}); }
void EngineCore::sendBeatTimeEvent(double beatTime) { sendOutgoingEvent(BeatTimeEvent{currentTime, beatTime}); }
void EngineCore::sendTimeSignatureEvent(std::int32_t numerator, std::int32_t denominator)
{
    sendOutgoingEvent(TimeSignatureEvent{currentTime, numerator, denominator});
}

void EngineCore::sendNumMessage(MessageTag tag, ObjectId objectId, Number payload, MillisecondTime time)
{
    sendOutgoingEvent(MessageEvent(tag, objectId, time, MessageEvent::Number, payload, nullptr, patcher->eventTarget));
}

void EngineCore::sendListMessage(MessageTag tag, ObjectId objectId, const list& payload, MillisecondTime time)
{
    for (std::size_t i = 0; i < activeInterfaces.size(); ++i)
        activeInterfaces[i]->pushOutgoingList(tag, objectId, time, payload, patcher->eventTarget);
}

void EngineCore::sendBangMessage(MessageTag tag, ObjectId objectId, MillisecondTime time)
{
    sendOutgoingEvent(MessageEvent(tag, objectId, time, MessageEvent::Bang, 0, nullptr, patcher->eventTarget));
}

void EngineCore::sendOutgoingEvent(const EventVariant& event)
{
    for (std::size_t i = 0; i < activeInterfaces.size(); ++i) activeInterfaces[i]->pushOutgoingEvent(event);
}

void EngineCore::presetTouched()
{
    if (applyingState) return;
    sendOutgoingEvent(PresetEvent{currentTime, PresetEvent::Touched, nullptr, nullptr});
}

void EngineCore::notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignoreValue)
{
    ParameterEvent cause{static_cast<ParameterIndex>(-1), 0, 0, nullptr, nullptr};
    if (walkContext && !ignoreValue) {
        if (const auto* delivering = std::get_if<ParameterEvent>(&runningEvents[walkContext->position].base()))
            cause = *delivering;
    }
    for (std::size_t i = 0; i < activeInterfaces.size(); ++i) {
        if (applyingState)
            activeInterfaces[i]->pushOutgoingEvent(ParameterEvent{index, currentTime, value, cause.source, nullptr});
        else
            activeInterfaces[i]->notifyParameterValueChanged(cause, index, value);
    }
}

void EngineCore::removeFromActiveInterfaces(ParameterEventInterfaceImpl* pi)
{
    activeInterfaces.erase(std::remove(activeInterfaces.begin(), activeInterfaces.end(), pi), activeInterfaces.end());
}

// ---- parameters ------------------------------------------------------------------

ParameterIndex EngineCore::getNumParameters() const { return patcher->getNumParameters(); }
ConstCharPointer EngineCore::getParameterName(ParameterIndex index) const { return patcher->getParameterName(index); }
ConstCharPointer EngineCore::getParameterId(ParameterIndex index) const { return patcher->getParameterId(index); }
void EngineCore::getParameterInfo(ParameterIndex index, ParameterInfo* info) const { patcher->getParameterInfo(index, info); }
ParameterValue EngineCore::getParameterValue(ParameterIndex index) { return patcher->getParameterValue(index); }
void EngineCore::setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) {}
ParameterValue EngineCore::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    return patcher->convertToNormalizedParameterValue(index, value);
}
ParameterValue EngineCore::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalized) const
{
    return patcher->convertFromNormalizedParameterValue(index, normalized);
}
ParameterValue EngineCore::constrainParameterValue(ParameterIndex index, ParameterValue value) const
{
    return patcher->constrainParameterValue(index, value);
}

Index EngineCore::getProbingChannels(std::uint32_t channel) const { return patcher->getProbingChannels(channel); }

// ---- lifecycle ---------------------------------------------------------------------

bool EngineCore::prepareToProcess(double sampleRate, Index maxBlockSize, bool force)
{
    // A rate that is not positive leaves the previous sample duration in place.
    if (sampleRate > 0 && std::isfinite(sampleRate)) msPerSample = 1000.0 / sampleRate;
    patcher->prepareToProcess(sampleRate, maxBlockSize, force);
    return true;
}

void EngineCore::removeTargetedScheduledEvents()
{
    scheduledEvents.erase(std::remove_if(scheduledEvents.begin(), scheduledEvents.end(),
                                         [](const EventVariant& e) { return e.getEventTarget() != nullptr; }),
                          scheduledEvents.end());
}

bool EngineCore::setPatcher(UniquePtr<PatcherInterface> newPatcher)
{
    if (!newPatcher) newPatcher.reset(new NullPatcher());
    removeTargetedScheduledEvents();
    patcher = std::move(newPatcher);
    patcher->engine = this;
    patcher->eventTarget = nullptr;

    scheduleEvent(StartupEvent{currentTime, StartupEvent::Begin});
    PatcherStateDummy nothing;
    patcher->initialize(nothing);
    scheduleEvent(StartupEvent{currentTime, StartupEvent::End});

    paramNameHash.update(patcher.get());
    for (std::size_t i = 0; i < activeInterfaces.size(); ++i) activeInterfaces[i]->refreshParameterCountAndValues();
    if (patcherChangedHandler) patcherChangedHandler->patcherChanged();
    return true;
}

UniquePtr<ParameterEventInterface> EngineCore::createParameterInterface(ParameterEventInterface::Type type,
                                                                        EventHandler* handler)
{
    if (type == ParameterEventInterface::Trigger)
        return UniquePtr<ParameterEventInterface>(new ParameterInterfaceTrigger(*this, handler));
    return UniquePtr<ParameterEventInterface>(new ParameterInterfaceSync(*this, handler));
}

// ---- presets -----------------------------------------------------------------------

void EngineCore::handlePresetEvent(const PresetEvent& event)
{
    switch (event.type) {
    case PresetEvent::Set: {
        applyingState = true;
        ResetOnExit reset{applyingState};
        PatcherStatePtr held = event.preset;   // keep the state alive for the call
        sendOutgoingEvent(PresetEvent{event.time, PresetEvent::SettingBegin, nullptr, nullptr});
        // A set without a state has nothing to apply; the bracket still goes out.
        applyPresetClosingBracket(held.get(), event.time);
        break;
    }
    case PresetEvent::Get: {
        // A request may bring the empty state to fill, which its client
        // made and holds; otherwise the state is new.
        const bool brought = event.preset && event.preset->isEmpty();
        PatcherStatePtr state = brought ? event.preset : std::make_shared<PatcherState>();
        patcher->getPreset(*state);
        event.callback(ConstPatcherStatePtr(state));   // std::bad_function_call when empty
        // A reader that stopped waiting leaves the last share of a new state
        // here; a brought one is retired with its event.
        if (!brought) retirePreset(std::move(state));
        break;
    }
    default:
        break;
    }
}

void EngineCore::setPresetSync(UniquePresetPtr preset)
{
    applyingState = true;
    ResetOnExit reset{applyingState};
    sendOutgoingEvent(PresetEvent{currentTime, PresetEvent::SettingBegin, nullptr, nullptr});
    applyPresetClosingBracket(preset.get(), currentTime);
}

void EngineCore::applyPresetClosingBracket(PatcherState* preset, MillisecondTime time)
{
    // A patcher that rejects the state (for instance by reading a value of the
    // wrong kind) still leaves the bracket closed for the interfaces; the
    // exception then goes on to the caller.
    try {
        if (preset) patcher->setPreset(time, *preset);
    } catch (...) {
        sendOutgoingEvent(PresetEvent{time, PresetEvent::SettingEnd, nullptr, nullptr});
        throw;
    }
    sendOutgoingEvent(PresetEvent{time, PresetEvent::SettingEnd, nullptr, nullptr});
}

PatcherStatePtr EngineCore::getPresetSync()
{
    auto state = std::make_shared<PatcherState>();
    patcher->getPreset(*state);
    return state;
}

// ---- the block -----------------------------------------------------------------------

void EngineCore::processEventsUntil(MillisecondTime endTime)
{
    // Delivery is not re-entrant: a walk started from inside a delivery (for
    // instance by a synchronous client answering an outgoing event) would
    // replay the running list. The walk in progress delivers whatever falls
    // within its own end; later events wait for the next walk.
    if (walkContext) return;

    const MillisecondTime t = endTime > currentTime ? endTime : currentTime;

    const std::size_t due = scheduledEvents.upperBound(t);
    if (due == 0 && runningEvents.empty()) return;   // most blocks: nothing to deliver
    // Only a queue that bypassed scheduleEvent can bring a time that is not a
    // number; such an event is due now.
    bool timesAreNumbers = true;
    for (std::size_t i = 0; i < due && timesAreNumbers; ++i) timesAreNumbers = !std::isnan(scheduledEvents[i].getTime());
    if (timesAreNumbers && due == scheduledEvents.size() && runningEvents.empty()) {
        runningEvents.swap(scheduledEvents);   // the usual block: all that is scheduled is due, in order
    } else {
        for (std::size_t i = 0; i < due; ++i) {
            EventVariant& e = scheduledEvents[i];
            if (std::isnan(e.getTime())) e.setTime(currentTime);
            runningEvents.addEvent(std::move(e));
        }
        scheduledEvents.erase(scheduledEvents.begin(), scheduledEvents.begin() + static_cast<std::ptrdiff_t>(due));
    }

    PatcherEventSender sender(patcher.get(), getCurrentTime());
    std::size_t position = 0;
    EventVariant current;
    WalkContext context{this, t, position, &current};

    try {
        for (; position < runningEvents.size(); ++position) {
            // Deliveries may insert into the list and move its storage, so an
            // event is delivered from a copy. A clock owns nothing: it stays
            // whole in its slot, where changes made to it during its delivery
            // (re-targeting, rescheduling) land.
            if (const auto* slotClock = std::get_if<ClockEvent>(&runningEvents[position].base())) {
                const ClockEvent clock = *slotClock;
                context.delivering = nullptr;
                walkContext = &context;
                sender.sendClock(clock);
                walkContext = nullptr;
                continue;
            }
            // Other events are moved out: the moved-from slot keeps its time,
            // which the placement rule reads, and the event goes back into
            // its slot afterwards, so that copies made from the running list
            // carry their payloads.
            current = std::move(runningEvents[position]);
            context.delivering = &current;
            walkContext = &context;
            if (auto* preset = std::get_if<PresetEvent>(&current.base())) {
                handlePresetEvent(*preset);
                if (preset->preset) retirePreset(std::move(preset->preset));
            } else if (const auto* startup = std::get_if<StartupEvent>(&current.base())) {
                sendOutgoingEvent(current);
                applyingState = (startup->type == StartupEvent::Begin);
            } else {
                sender.sendEvent(current);
            }
            walkContext = nullptr;
            runningEvents[position] = std::move(current);
        }
    } catch (...) {
        walkContext = nullptr;
        // Undelivered events go back to the schedule instead of being lost.
        for (std::size_t i = position + 1; i < runningEvents.size(); ++i)
            scheduledEvents.addEvent(std::move(runningEvents[i]));
        runningEvents.clear();
        throw;
    }
    runningEvents.clear();
}

void EngineCore::process(ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs,
                         Index frames, const MidiEventList* midiInput, MidiEventList* midiOutput)
{
    PatcherInterface& p = *patcher;
    // Without a usable sample rate the block spans no time.
    const MillisecondTime end = currentTime + static_cast<double>(low32(frames)) * msPerSampleOf(p);

    auto zeroChannels = [&](Index from) {
        if (!outputs || frames == 0) return;
        for (Index c = from; c < numOutputs; ++c)
            if (outputs[c])
                for (Index i = 0; i < frames; ++i) outputs[c][i] = 0;
    };

    if (frames != p.getMaxBlockSize() && p.hasFixedVectorSize()) {
        zeroChannels(0);
        currentTime = end;
        midiOut = nullptr;
        return;
    }

    struct BlockGuard {
        EngineCore& core;
        ~BlockGuard()
        {
            core.insidePatcherProcess = false;
            core.midiOut = nullptr;
        }
    } guard{*this};

    beginProcessDataRefs();

    if (midiInput)
        for (const MidiEvent& m : *midiInput) scheduleEvent(m);

    midiOut = midiOutput;

    for (std::size_t i = 0; i < activeInterfaces.size(); ++i)
        activeInterfaces[i]->drainIncomingQueueToEventList(scheduledEvents, currentTime);

    processEventsUntil(end);

    insidePatcherProcess = true;
    const Index nIn = p.getNumInputChannels() + p.getNumSignalInParameters();
    const Index nOut = p.getNumOutputChannels() + p.getNumSignalOutParameters();
    p.process(inputs, nIn < numInputs ? nIn : numInputs, outputs, nOut < numOutputs ? nOut : numOutputs, frames);
    if (nOut < numOutputs) zeroChannels(nOut);
    insidePatcherProcess = false;

    for (std::size_t i = 0; i < activeInterfaces.size(); ++i) {
        activeInterfaces[i]->pushDirtyParameters(currentTime);
        activeInterfaces[i]->notifyOutgoingEvents();
    }

    endProcessDataRefs();

    currentTime = end;
    midiOut = nullptr;
}

} // namespace TARQ
