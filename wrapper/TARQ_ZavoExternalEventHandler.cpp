/*
 * Carries events between the engine and the wrapper in both directions. Outgoing ones are
 * announced through eventsAvailable(), which starts a clock; its tick, drain(), has the serving
 * interface deliver them to the handle functions, and these forward them to the callbacks given at
 * construction. Inward ones go to the trigger interface when it exists and the caller is on the
 * host's timer thread, else to the asynchronous one. The trigger interface runs the engine on the
 * calling thread, so those calls hold the engine guard, and the ones that schedule or set
 * something finish with endSection().
 */
#include "TARQ_ZavoExternalEventHandler.h"

namespace zavo = lx9::zavo;
namespace zell = lx9::zell;

ZavoExternalEventHandler::ZavoExternalEventHandler(zell::object_base* owner, TARQ::CoreObject& core,
                                                   ScheduleCallback schedule, MessageCallback message,
                                                   MidiCallback midi, TransportCallback transport,
                                                   TempoCallback tempo, BeatTimeCallback beatTime,
                                                   TimeSignatureCallback timeSignature,
                                                   ParameterChangedCallback parameterChanged,
                                                   PresetTouchedCallback presetTouched, EngineGuard* guard,
                                                   CalloutGate* gate, SectionEndedCallback sectionEnded)
    : handlerClock_(owner,
                    [this](const zell::atoms&, int) {
                        // The lambda holds a bare this, so the clock has to be stopped before the
                        // handler's members are torn down.
                        drain();
                        return zell::atoms{};
                    }),
      message_(std::move(message)),
      midi_(std::move(midi)),
      transport_(std::move(transport)),
      tempo_(std::move(tempo)),
      beatTime_(std::move(beatTime)),
      timeSignature_(std::move(timeSignature)),
      parameterChanged_(std::move(parameterChanged)),
      presetTouched_(std::move(presetTouched)),
      guard_(guard),
      gate_(gate),
      sectionEnded_(std::move(sectionEnded))
{
    ZELL_THREAD_CHECK(zell::role_main | zell::role_scheduler);
    using Type = TARQ::ParameterEventInterface::Type;
    // Only the interface created with this as its handler serves outgoing events. Beside a trigger
    // interface the asynchronous one gets null and takes the inward calls of other threads.
    if (schedule) {
        triggerInterface_ = core.createParameterInterface(Type(3), this);
        asyncInterface_ = core.createParameterInterface(Type(1), nullptr);
        triggerInterface_->setScheduleCallback(std::move(schedule));
    } else {
        asyncInterface_ = core.createParameterInterface(Type(1), this);
    }
}

ZavoExternalEventHandler::~ZavoExternalEventHandler()
{
    ZELL_THREAD_CHECK(zell::role_main | zell::role_scheduler);
    // The owner's gate is closed: no drain runs now or later.
    handlerClock_.stop();
    // Emptied before the interfaces are reset, so that an event delivered during the reset finds
    // no callback and is dropped by the checks in the handle functions.
    message_ = nullptr;
    midi_ = nullptr;
    transport_ = nullptr;
    tempo_ = nullptr;
    beatTime_ = nullptr;
    timeSignature_ = nullptr;
    parameterChanged_ = nullptr;
    presetTouched_ = nullptr;
    sectionEnded_ = nullptr;
    triggerInterface_.reset();
    asyncInterface_.reset();
}

void ZavoExternalEventHandler::drain()
{
    ZELL_THREAD_CHECK(zell::role_scheduler);
    // Cleared before draining: events queued after this drain has passed
    // them start the clock again.
    drainPending_.store(false);
    // With no gate the drain runs outside any scope, and sectionEnded_ is not called after it.
    if (!gate_) {
        if (parameterInterface) parameterInterface->drainEvents();
        return;
    }
    CalloutGate::Scope scope(*gate_);
    // Once the owner has closed the gate, the tick ends here without delivering anything.
    if (!scope.open() || !parameterInterface) return;
    parameterInterface->drainEvents();
    // What the drain queued goes out now; a receiver may free the owner, and
    // this handler with it, meanwhile.
    if (sectionEnded_) sectionEnded_();
}

// exchange() returns the previous value, so only the call that turns the flag from false to true
// starts the clock: three calls before the next tick make one delay(0) and one drain.
void ZavoExternalEventHandler::eventsAvailable()
{
    ZELL_THREAD_CHECK(zell::role_audio | zell::role_scheduler);
    // A drain asked for and not yet begun takes these events too.
    if (!drainPending_.exchange(true)) handlerClock_.delay(0);
}

void ZavoExternalEventHandler::handleParameterEvent(const TARQ::ParameterEvent& e)
{
    if (parameterChanged_) parameterChanged_(e.index);
}

void ZavoExternalEventHandler::handleMidiEvent(const TARQ::MidiEvent& e)
{
    if (midi_) midi_(e);
}

void ZavoExternalEventHandler::handleMessageEvent(const TARQ::MessageEvent& e)
{
    if (message_) message_(e);
}

void ZavoExternalEventHandler::handlePresetEvent(const TARQ::PresetEvent& e)
{
    // Preset events of other types are dropped.
    if (e.type == TARQ::PresetEvent::Touched && presetTouched_) presetTouched_();
}

void ZavoExternalEventHandler::handleTempoEvent(const TARQ::TempoEvent& e)
{
    if (tempo_) tempo_(e);
}

void ZavoExternalEventHandler::handleTransportEvent(const TARQ::TransportEvent& e)
{
    if (transport_) transport_(e);
}

void ZavoExternalEventHandler::handleBeatTimeEvent(const TARQ::BeatTimeEvent& e)
{
    if (beatTime_) beatTime_(e);
}

void ZavoExternalEventHandler::handleTimeSignatureEvent(const TARQ::TimeSignatureEvent& e)
{
    if (timeSignature_) timeSignature_(e);
}

bool ZavoExternalEventHandler::callerUsesTrigger() const
{
    return triggerInterface_ && zavo::systhread_istimerthread() != 0;
}

// Hands out the bare interface: a caller that gets the trigger interface this way has neither the
// guard nor endSection() applied for it, unlike in scheduleInward().
TARQ::ParameterEventInterface& ZavoExternalEventHandler::interfaceForCaller()
{
    return callerUsesTrigger() ? *triggerInterface_ : *asyncInterface_;
}

void ZavoExternalEventHandler::scheduleInward(TARQ::EventVariant event)
{
    if (callerUsesTrigger()) {
        // The trigger interface runs the engine on this thread.
        {
            // The inner block releases the guard before endSection() runs, which would otherwise
            // find it held by this thread and skip sectionEnded_.
            EngineGuardScope scope(guard_);
            triggerInterface_->scheduleEvent(std::move(event));
        }
        endSection();
        return;
    }
    asyncInterface_->scheduleEvent(std::move(event));
}

void ZavoExternalEventHandler::sendMessage(TARQ::MessageTag tag, TARQ::UniqueListPtr list, TARQ::ObjectId objectId,
                                           TARQ::MillisecondTime time)
{
    TARQ::ListPtr shared;
    // The shared pointer takes over the list together with its deleter. A null list is sent on as
    // a null pointer.
    if (list) shared = TARQ::ListPtr(list.release(), list.get_deleter());
    scheduleInward(TARQ::MessageEvent(tag, objectId, time, TARQ::MessageEvent::List, 0, std::move(shared)));
}

void ZavoExternalEventHandler::scheduleTriggerEvent(TARQ::MillisecondTime time)
{
    ZELL_THREAD_CHECK(zell::role_scheduler);
    if (!triggerInterface_) return;
    // The event carries no data; its time tells the trigger interface how far to process.
    TARQ::UniversalEvent wake;
    wake.time = time;
    wake.id = -1;
    wake.data = nullptr;
    {
        EngineGuardScope scope(guard_);
        triggerInterface_->scheduleEvent(wake);
    }
    endSection();
}

// When the guard is still held by this thread, the call came from inside an outer section, so
// held-back output has to wait. With no guard, sectionEnded_ runs after each section.
void ZavoExternalEventHandler::endSection()
{
    if (sectionEnded_ && !(guard_ && guard_->heldByCaller())) sectionEnded_();
}

void ZavoExternalEventHandler::setParameterValue(TARQ::ParameterIndex index, TARQ::ParameterValue value,
                                                 TARQ::MillisecondTime time)
{
    if (callerUsesTrigger()) {
        {
            EngineGuardScope scope(guard_);
            triggerInterface_->setParameterValue(index, value, time);
        }
        endSection();
        return;
    }
    asyncInterface_->setParameterValue(index, value, time);
}

TARQ::ParameterValue ZavoExternalEventHandler::getParameterValue(TARQ::ParameterIndex index)
{
    if (callerUsesTrigger()) {
        // The value is read before the scope's destructor releases the guard. Unlike
        // setParameterValue(), a read does not call endSection().
        EngineGuardScope scope(guard_);
        return triggerInterface_->getParameterValue(index);
    }
    return asyncInterface_->getParameterValue(index);
}
