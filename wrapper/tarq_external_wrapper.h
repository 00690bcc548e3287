// tarq_external_wrapper: the class behind the host object class "quib~". One
// instance per object in a patch runs one generated patcher through a
// TARQ::CoreObject and gives the object the inlets, outlets, messages and
// attributes that the patcher description lists.
#pragma once

#include "TARQ.h"
#include "TARQ_MidiStreamParser.h"
#include "tarq_callout_gate.h"
#include "tarq_engine_guard.h"
#include "TARQ_ZavoExternalEventHandler.h"
#include "tarq_mutex.h"
#include "tarq_transport_sync.h"
#include "tarq_wake_plan.h"
#include "zell.h"

#include <nlohmann/json.hpp>
#include <readerwriterqueue/readerwriterqueue.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

class ZavoExternalDataHandler;

// Filled by the wrapper unit's static initialisation; read by constructors.
extern nlohmann::json patcher_description;
extern std::regex inportEventInRegex;

class tarq_external_wrapper : public lx9::zell::object<tarq_external_wrapper, lx9::zell::threadsafe::no>,
                              public lx9::zell::vector_operator<> {
public:
    using atoms = lx9::zell::atoms;
    using atom = lx9::zell::atom;
    using symbol = lx9::zell::symbol;
    using async_message = lx9::zell::message<lx9::zell::threadsafe::yes>;
    using main_message = lx9::zell::message<lx9::zell::threadsafe::undefined>;
    // Engine output goes out on the scheduler thread (or on main); never from
    // inside a block on the audio thread.
    using outlet_type =
        lx9::zell::outlet<lx9::zell::thread_check::main_or_scheduler, lx9::zell::thread_action::assert>;
    using inlet_type = lx9::zell::inlet<>;

    // [main, scheduler] The arguments are not read (attribute arguments are
    // applied by the framework). Throws only what the framework or the
    // runtime throws. On the scheduler thread, for receivers of outlets that
    // make objects.
    explicit tarq_external_wrapper(const atoms& args = {});
    // [main, scheduler] After the host stopped the object's signal
    // processing. On the scheduler thread also from inside one of this
    // object's own outlet sends (a receiver that frees it).
    ~tarq_external_wrapper() override;

    // [audio] One block: inputs mapped from the host channels, the engine
    // advanced to the host's scheduler time, transport changes sent first.
    void operator()(lx9::zell::audio_bundle input, lx9::zell::audio_bundle output) override;

    // [any] Inward messages: the first atom names the inport tag;
    // `name` is used in error lines.
    void handleInportMessage(const atoms& args, const std::string& name);
    // [main, scheduler] (checked by the outlets) Outward messages and MIDI.
    void handleOutportMessage(TARQ::MessageEvent event);
    // Stops between bytes when a receiver freed this object.
    void sendMidiEvent(TARQ::MidiEvent event, const CalloutGate::Scope& scope);
    // [scheduler] Sends the queued engine output, inside `scope`; returns
    // at once, touching nothing, when a receiver freed this object.
    void send_queued_events(const CalloutGate::Scope& scope);
    // [scheduler] Body of the send timer: in the device context it first runs
    // the engine up to now when a clock wants it, then sends what is queued.
    void onSendTimer();
    // [scheduler] Body of the no-DSP timer.
    void process_nodsp();

    // Read by the framework at registration.
    int32_t documentation_flags = 1;
    int32_t class_flags = 0;
    int32_t library_flags = 0;

private:
    atoms onInt(const atoms& args, int inlet);
    atoms onFloat(const atoms& args, int inlet);
    atoms onList(const atoms& args, int inlet);
    atoms onBang(const atoms& args, int inlet);
    atoms onNotify(const atoms& args, int inlet);
    atoms onSetup(const atoms& args, int inlet);
    atoms onDspSetup(const atoms& args, int inlet);
    atoms onDspState(const atoms& args, int inlet);
    atoms onZavoClassSetup(const atoms& args, int inlet);
    atoms getValue();
    void readPreset(lx9::zavo::dictionary* dict);
    // The period of a block of `frames` at the object's rate (fallbacks for
    // a host that reports none), and how long a block waits for the engine.
    double blockPeriodMs(lx9::zell::platform_long frames) const;
    std::chrono::nanoseconds blockWait(lx9::zell::platform_long frames) const;
    // [audio] A block given up: its outputs are zero.
    static void silence(lx9::zell::audio_bundle output);
    // [scheduler] Sends the queued engine output.
    void flushQueuedEvents();
    // [audio, scheduler] (engine guard) End of a block that started at `t`:
    // arms the send timer when the device context wants it (once at most).
    void armAfterBlock(TARQ::MillisecondTime t);
    // The transport callbacks: inside an engine section the guard keeps the
    // re-binding out; elsewhere (the handler clock's drain) syncMutex does.
    template <typename F>
    void withSync(F&& apply)
    {
        if (engineGuard.heldByCaller()) {
            if (sync) apply(*sync);
            return;
        }
        std::lock_guard<std::mutex> lock(syncMutex);
        if (sync) apply(*sync);
    }
    // [main] The "value" setter: a dictionary is applied in the next block.
    atoms setValue(const atoms& args, int inlet);
    void pollDspState();

    void makeIolets();
    void makeParameterAttributes();
    void scheduleMidiByte(size_t parser, uint8_t byte);
    TARQ::MillisecondTime inwardTime() const;
    bool isEventInlet(int inlet, symbol& tag) const;

public:
    // Messages and the preset attribute (each registers itself by name).
    async_message m_ints{this, "int", [this](const atoms& a, int i) { return onInt(a, i); }, "MIDI INPUT"};
    async_message m_message{this, "message",
                            [this](const atoms& a, int) {
                                handleInportMessage(a, "message");
                                return atoms{};
                            }};
    async_message m_float{this, "float", [this](const atoms& a, int i) { return onFloat(a, i); }};
    async_message m_list{this, "list", [this](const atoms& a, int i) { return onList(a, i); }};
    async_message m_bang{this, "bang", [this](const atoms& a, int i) { return onBang(a, i); }};
    lx9::zell::attribute<double, lx9::zell::threadsafe::undefined> mValue{
        this, "value", 0.0, lx9::zell::visibility::hide, [this]() { return getValue(); },
        [this](const atoms& a, int i) { return setValue(a, i); }};
    main_message mZavoClassSetup{this, "zavoclass_setup",
                                 [this](const atoms& a, int i) { return onZavoClassSetup(a, i); }};
    main_message mInstanceSetup{this, "setup", [this](const atoms& a, int i) { return onSetup(a, i); }};
    main_message dspsetup{this, "dspsetup", [this](const atoms& a, int i) { return onDspSetup(a, i); }};
    main_message mDSPState{this, "dspstate", [this](const atoms& a, int i) { return onDspState(a, i); }};

private:
    std::unique_ptr<ZavoExternalDataHandler> dataHandler;
    std::unique_ptr<ZavoExternalEventHandler> eventHandler;
    std::unique_ptr<async_message> notifyMessage;
    std::vector<std::unique_ptr<inlet_type>> inlets;
    std::vector<std::shared_ptr<outlet_type>> outlets;
    std::vector<int32_t> channelMap;
    std::vector<const double*> signalInputs;
    std::unordered_map<uint32_t, symbol> eventInletTags;
    std::unordered_map<lx9::zavo::symbol*, uint64_t> outletByTag;
    std::shared_ptr<outlet_type> portMessagesOutlet;
    std::vector<std::shared_ptr<lx9::zell::attribute_base>> parameterAttributeList;
    std::unordered_map<uint64_t, std::shared_ptr<lx9::zell::attribute_base>> parameterAttributes;
    std::vector<std::unique_ptr<async_message>> inportMessages;
    std::vector<std::unique_ptr<TARQ::MidiStreamParser>> midiParsers;
    int32_t firstMidiInlet = 0;
    bool inDevice = false;
    bool isQodDevice = false;
    std::atomic<bool> dspRunning{false};
    Mutex wrapperMutex;
    EngineGuard engineGuard;
    std::vector<double> silentInput;  // stands in for a host channel that does not exist
    lx9::zell::timer<lx9::zell::timer_options::defer_delivery> dspPollTimer{this, [this](const atoms&, int) {
                                                                                 pollDspState();
                                                                                 return atoms{};
                                                                             }};
    lx9::zell::timer<lx9::zell::timer_options::deliver_on_scheduler> noDspTimer{
        this, [this](const atoms&, int) {
            process_nodsp();
            return atoms{};
        }};
    lx9::zell::queue<> mChangedNotifyDefer{this, [this](const atoms&, int) {
                                               lx9::zavo::object_notify(host_object(), lx9::zell::k_sym_modified,
                                                                        nullptr);
                                               return atoms{};
                                           }};
    lx9::zell::logger errorLogger{this, lx9::zell::logger::error};
    // An exception out of the engine's block (a patcher that throws) ends the
    // block, not the host: its text is kept here without allocating and
    // printed on the main thread.
    // 0 none, 1 being written (processing thread), 2 ready for the main thread.
    std::atomic<int> processErrorState{0};
    char processError[256] = {0};
    lx9::zell::queue<> processErrorReport{this, [this](const atoms&, int) {
                                              if (processErrorState.load(std::memory_order_acquire) == 2) {
                                                  lx9::zavo::object_error(host_object(), "%s", processError);
                                                  processErrorState.store(0, std::memory_order_release);
                                              }
                                              return atoms{};
                                          }};
    void noteProcessError(const char* what);
    // False when the engine did not run the block (a patcher swap held it
    // off) or an exception left it unrendered.
    bool runBlock(const double* const* inputs, TARQ::Index numInputs, double* const* outputs,
                  TARQ::Index numOutputs, TARQ::Index frames);
    // Audio blocks in which the engine did not run: counted on the audio
    // thread, told to the object's listeners on the main thread (from a
    // qelem, and the rest when the object is freed) with object_notify
    // "blocksdropped", the data pointing to one long atom with the blocks
    // since the last report.
    // [audio] No lock, no allocation.
    void noteDroppedBlock();
    // [main], and the thread that frees the object.
    void reportDroppedBlocks();
    std::atomic<uint64_t> droppedBlocks{0};  // since the last report
    lx9::zell::queue<> droppedBlocksReport{this, [this](const atoms&, int) {
                                               reportDroppedBlocks();
                                               return atoms{};
                                           }};
    // Engine output (messages and MIDI), never sent from inside the engine
    // or from inside a drain of its events: written by the thread that holds
    // the engine (or drains its asynchronous interface), read on the
    // scheduler thread after that work, where the outlets are called.
    moodycamel::ReaderWriterQueue<TARQ::EventVariant, 512> outgoingEvents{16};
    // Every call out to the outlets, and the scheduler work leading to one.
    CalloutGate callouts;
    // Device context: when the send timer wakes the engine for its clocks.
    WakePlan wakes;
    lx9::zell::timer<lx9::zell::timer_options::deliver_on_scheduler> sendTimer{this, [this](const atoms&, int) {
                                                                                   onSendTimer();
                                                                                   return atoms{};
                                                                               }};
    std::shared_ptr<outlet_type> midiOutlet;
    // Re-binding the transport (main thread) takes this lock, then the
    // engine guard.
    std::mutex syncMutex;
    std::unique_ptr<Sync> sync;
    TARQ::CoreObject core{nullptr};
    bool constructed = false;
};
