// The wrapper's receiver of the engine's outgoing events, and the owner of
// the parameter interfaces through which inward events reach the engine.
#pragma once

#include "TARQ.h"
#include "tarq_callout_gate.h"
#include "tarq_engine_guard.h"
#include "zell_timer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

class ZavoExternalEventHandler : public TARQ::EventHandler {
public:
    using InterfacePtr = TARQ::UniquePtr<TARQ::ParameterEventInterface>;

    using ScheduleCallback = std::function<void(TARQ::MillisecondTime)>;
    using MessageCallback = std::function<void(TARQ::MessageEvent)>;
    using MidiCallback = std::function<void(TARQ::MidiEvent)>;
    using TransportCallback = std::function<void(TARQ::TransportEvent)>;
    using TempoCallback = std::function<void(TARQ::TempoEvent)>;
    using BeatTimeCallback = std::function<void(TARQ::BeatTimeEvent)>;
    using TimeSignatureCallback = std::function<void(TARQ::TimeSignatureEvent)>;
    using ParameterChangedCallback = std::function<void(TARQ::ParameterIndex)>;
    using PresetTouchedCallback = std::function<void()>;
    using SectionEndedCallback = std::function<void()>;

    // [main, scheduler] With a schedule callback (device-in-DAW context) the
    // handler is served by a trigger interface and keeps an asynchronous one
    // beside it; without, by an asynchronous interface. `guard` keeps the
    // engine work that the trigger interface does on the calling thread off
    // the audio thread's blocks (may be null when there is no trigger
    // interface). `sectionEnded` runs on the scheduler thread after such work,
    // once the guard is released, and after each drain of the asynchronous
    // interface: output held back during them may go out then. Drains run
    // inside scopes of the owner's `gate` (may be null), which the owner
    // closes before it destroys the handler.
    ZavoExternalEventHandler(lx9::zell::object_base* owner, TARQ::CoreObject& core, ScheduleCallback schedule,
                             MessageCallback message, MidiCallback midi, TransportCallback transport,
                             TempoCallback tempo, BeatTimeCallback beatTime, TimeSignatureCallback timeSignature,
                             ParameterChangedCallback parameterChanged, PresetTouchedCallback presetTouched,
                             EngineGuard* guard = nullptr, CalloutGate* gate = nullptr,
                             SectionEndedCallback sectionEnded = nullptr);
    // [main, scheduler]
    ~ZavoExternalEventHandler() override;

    // [audio, scheduler] (the thread that runs the engine) Starts the handler clock, which drains the serving
    // interface on the scheduler thread.
    void eventsAvailable() override;

    // The engine's outgoing events, on the thread that drains the serving
    // interface: the scheduler for the asynchronous one (the handler clock);
    // for the trigger interface, the thread that runs the engine. [audio, scheduler]
    void handleParameterEvent(const TARQ::ParameterEvent& e) override;
    void handleMidiEvent(const TARQ::MidiEvent& e) override;
    void handleMessageEvent(const TARQ::MessageEvent& e) override;
    void handlePresetEvent(const TARQ::PresetEvent& e) override;
    void handleTempoEvent(const TARQ::TempoEvent& e) override;
    void handleTransportEvent(const TARQ::TransportEvent& e) override;
    void handleBeatTimeEvent(const TARQ::BeatTimeEvent& e) override;
    void handleTimeSignatureEvent(const TARQ::TimeSignatureEvent& e) override;

    // [any] Schedules a list message (type 1) on the interface chosen
    // for the calling thread.
    void sendMessage(TARQ::MessageTag tag, TARQ::UniqueListPtr list, TARQ::ObjectId objectId,
                     TARQ::MillisecondTime time);
    // [scheduler] Has the trigger interface, when it exists, process up to `time`.
    void scheduleTriggerEvent(TARQ::MillisecondTime time);

    // [any] An inward event or parameter set goes to the trigger
    // interface when it exists and the caller is the host's timer thread,
    // else to the asynchronous interface.
    TARQ::ParameterEventInterface& interfaceForCaller();
    bool callerUsesTrigger() const;
    void scheduleInward(TARQ::EventVariant event);
    void setParameterValue(TARQ::ParameterIndex index, TARQ::ParameterValue value, TARQ::MillisecondTime time);
    TARQ::ParameterValue getParameterValue(TARQ::ParameterIndex index);

    // [any]
    TARQ::ParameterEventInterface* asyncInterface() const { return asyncInterface_.get(); }
    TARQ::ParameterEventInterface* triggerInterface() const { return triggerInterface_.get(); }

private:
    lx9::zell::timer<lx9::zell::timer_options::deliver_on_scheduler> handlerClock_;
    InterfacePtr asyncInterface_;
    InterfacePtr triggerInterface_;
    MessageCallback message_;
    MidiCallback midi_;
    TransportCallback transport_;
    TempoCallback tempo_;
    BeatTimeCallback beatTime_;
    TimeSignatureCallback timeSignature_;
    ParameterChangedCallback parameterChanged_;
    PresetTouchedCallback presetTouched_;
    EngineGuard* guard_;
    CalloutGate* gate_;
    SectionEndedCallback sectionEnded_;
    void endSection();
    // [scheduler] The handler clock's tick.
    void drain();
    // The handler clock is started and its drain has not begun yet.
    std::atomic<bool> drainPending_{false};
};
