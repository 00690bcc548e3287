#include "tarq_external_wrapper.h"

#include "TARQ_ZavoPresetAdapter.h"
#include "TARQ_ZavoExternalDataHandler.h"
#include "tarq_flush_to_zero.h"
#include "tarq_iolet_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace zavo = lx9::zavo;
namespace zell = lx9::zell;

namespace {

// Symbols and objects fail this test, so callers can refuse them before asking for a float.
bool isNumber(const zell::atom& a) { return a.type() == zell::atom::long_ || a.type() == zell::atom::float_; }

constexpr double kFallbackSampleRate = 44100.0;
constexpr long kFallbackBlockSize = 64;
// The part of its period a block waits for another thread's engine section
// before it gives up: the other half leaves the block time to run, and a
// holder that does not leave costs silent blocks, never late ones.
constexpr double kBlockWaitShare = 0.5;

// The host time at which a block of `frames` starting at `start` ends.
double blockEnd(double start, double sampleRate, long long frames)
{
    if (!(sampleRate > 0) || frames <= 0) return start;
    return start + static_cast<double>(frames) * 1000.0 / sampleRate;
}

}  // namespace

tarq_external_wrapper::tarq_external_wrapper(const atoms& /*args*/)
    : vector_operator<>(static_cast<double>(zavo::sys_getsr()), zavo::sys_getblksize())
{
    ZELL_THREAD_CHECK(zell::role_main | zell::role_scheduler);
    // Device-in-DAW probe: the patcher that is loading this object.
    if (zavo::symbol* p = zavo::gensym("#P"); p && p->thing) {
        void* patcher = p->thing;
        void* live = zavo::object_method_imp(patcher, zavo::gensym("isinlive"), nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr);
        inDevice = live != nullptr;
        void* device = nullptr;
        zavo::object_method_imp(patcher, zavo::gensym("getplugdevice"), &device, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
        if (device) isQodDevice = zavo::object_classname(device) == zavo::gensym("qod_device");
    }

    makeIolets();

    notifyMessage = std::make_unique<async_message>(this, "notify",
                                                    [this](const atoms& a, int i) { return onNotify(a, i); });

    ZavoExternalEventHandler::ScheduleCallback schedule;
    ZavoExternalEventHandler::PresetTouchedCallback presetTouched;
    if (inDevice) {
        // Each clock the patcher sets asks for a wake-up; the send timer is
        // armed for them at the end of a block (armAfterBlock).
        schedule = [this](TARQ::MillisecondTime t) { wakes.clockSet(t); };
        presetTouched = [this]() { mChangedNotifyDefer.set(); };
    }
    // Output is queued and sent once the engine work or the drain that raised
    // it is over (the handler's section end, or the send timer after a block).
    eventHandler = std::make_unique<ZavoExternalEventHandler>(
        this, core, std::move(schedule),
        [this](TARQ::MessageEvent e) {
            // A drained list goes back to its interface for the next report
            // once no event holds it: off the audio thread the queue keeps a
            // copy of its own instead of a share.
            if (e.listValue && !zavo::systhread_isaudiothread())
                e.listValue = std::make_shared<TARQ::list>(*e.listValue);
            outgoingEvents.enqueue(TARQ::EventVariant(std::move(e)));
        },
        [this](TARQ::MidiEvent e) { outgoingEvents.enqueue(TARQ::EventVariant(e)); },
        [this](TARQ::TransportEvent e) { withSync([&](Sync& s) { s.applyTransport(e); }); },
        [this](TARQ::TempoEvent e) { withSync([&](Sync& s) { s.applyTempo(e); }); },
        [this](TARQ::BeatTimeEvent e) { withSync([&](Sync& s) { s.applyBeatTime(e); }); },
        [this](TARQ::TimeSignatureEvent e) { withSync([&](Sync& s) { s.applyTimeSignature(e); }); },
        [this](TARQ::ParameterIndex index) {
            const auto it = parameterAttributes.find(index);
            if (it != parameterAttributes.end()) zavo::object_attr_touch(host_object(), it->second->name());
        },
        std::move(presetTouched), &engineGuard, &callouts, [this]() { flushQueuedEvents(); });

    dataHandler = std::make_unique<ZavoExternalDataHandler>(this, core);

    makeParameterAttributes();

    constructed = true;
    dspRunning = false;
}

tarq_external_wrapper::~tarq_external_wrapper()
{
    ZELL_THREAD_CHECK(zell::role_main | zell::role_scheduler);
    // First of all: no send timer tick, drain or send runs on in this object
    // (one on this thread that is freeing it ends without touching it).
    callouts.close(zavo::systhread_istimerthread() != 0);
    // Out of the audio chain now: what its last blocks dropped is final.
    reportDroppedBlocks();
    std::unique_ptr<ZavoExternalDataHandler> handler;
    {
        MutexLock lock(wrapperMutex);
        dspPollTimer.stop();
        noDspTimer.stop();
        // No-audio ticks find no data handler from now on; the handler is
        // freed after the lock, as freeing its host objects takes host locks
        // that the host holds while it calls "dspsetup" (which takes ours).
        handler = std::move(dataHandler);
        notifyMessage.reset();
    }
    handler.reset();
    sendTimer.stop();
    eventHandler.reset();
}

// Turns the planned layout into host inlets and outlets in the planned order. The order counts
// because inlet numbers and outlet positions recorded here are looked up again when messages
// arrive or leave.
void tarq_external_wrapper::makeIolets()
{
    tarq_wrapper::PatcherPortCounts counts;
    counts.inputChannels = core.getNumInputChannels();
    counts.outputChannels = core.getNumOutputChannels();
    counts.midiInputPorts = core.getNumMidiInputPorts();
    counts.midiOutputPorts = core.getNumMidiOutputPorts();
    const tarq_wrapper::IoletLayout layout =
        tarq_wrapper::planIoletLayout(patcher_description, counts, inportEventInRegex);

    for (const std::string& line : layout.errors) cerr << line << zell::logger_line_ending;

    for (const auto& port : layout.inlets) {
        // The size before the push is the number the new inlet will get.
        const auto number = static_cast<uint32_t>(inlets.size());
        switch (port.role) {
            case tarq_wrapper::InletRole::Signal:
                // Engine input k reads host channel channelMap[k]. With signal inlets at 0 and 1
                // the map is {0, 1}. signalInputs grows alongside it, so the audio thread fills
                // slots that exist and allocates nothing.
                channelMap.push_back(static_cast<int32_t>(number));
                signalInputs.push_back(nullptr);
                inlets.push_back(std::make_unique<inlet_type>(this, port.description, "signal"));
                break;
            case tarq_wrapper::InletRole::Event:
                eventInletTags.emplace(number, symbol(port.tag));
                inlets.push_back(std::make_unique<inlet_type>(this, port.description, ""));
                break;
            case tarq_wrapper::InletRole::Attribute:
                inlets.push_back(std::make_unique<inlet_type>(this, port.description, ""));
                break;
            case tarq_wrapper::InletRole::Midi:
                inlets.push_back(std::make_unique<inlet_type>(this, port.description, ""));
                // One parser per MIDI inlet, in inlet order; onInt finds the parser by subtracting
                // firstMidiInlet from the inlet number.
                midiParsers.push_back(std::make_unique<TARQ::MidiStreamParser>());
                break;
        }
    }
    firstMidiInlet = layout.firstMidiInlet;

    for (const auto& port : layout.outlets) {
        const uint64_t position = outlets.size();
        switch (port.role) {
            case tarq_wrapper::OutletRole::Signal:
                outlets.push_back(std::make_shared<outlet_type>(this, port.description, "signal"));
                break;
            case tarq_wrapper::OutletRole::Event:
                // Keyed by the symbol pointer: the host keeps one symbol per text, so comparing
                // pointers compares tags.
                outletByTag.emplace(static_cast<zavo::symbol*>(symbol(port.tag)), position);
                outlets.push_back(std::make_shared<outlet_type>(this, port.description, ""));
                break;
            case tarq_wrapper::OutletRole::Midi:
                // The same outlet is held twice, in the ordered list and directly for
                // sendMidiEvent.
                midiOutlet = std::make_shared<outlet_type>(this, port.description, "");
                outlets.push_back(midiOutlet);
                break;
        }
    }

    for (const std::string& tag : layout.inportMessages) {
        const symbol tagSymbol(tag);
        // The message name is not among its arguments, so it is put in front: a message x with
        // argument 5 reaches handleInportMessage as [x, 5], the same shape the tagged inlets
        // produce.
        inportMessages.push_back(std::make_unique<async_message>(this, tag, [this, tagSymbol, tag](const atoms& a, int) {
            atoms withTag;
            withTag.reserve(a.size() + 1);
            withTag.emplace_back(tagSymbol);
            withTag.insert(withTag.end(), a.begin(), a.end());
            handleInportMessage(withTag, tag);
            return atoms{};
        }));
    }

    // Made after the others and kept out of the outlets list, so the positions in outletByTag do
    // not refer to it.
    if (layout.portMessagesOutlet)
        portMessagesOutlet = std::make_shared<outlet_type>(this, "Port Messages Outlet", "");
}

// ---------------------------------------------------------------- parameters

void tarq_external_wrapper::makeParameterAttributes()
{
    using ts = zell::threadsafe;
    const TARQ::ParameterIndex count = core.getNumParameters();
    for (TARQ::ParameterIndex i = 0; i < count; ++i) {
        TARQ::ParameterInfo info;
        core.getParameterInfo(i, &info);
        if (info.type != 0 || !info.visible || info.internal) continue;
        const std::string name = core.getParameterId(i);

        bool isSwitch = false;
        bool isChoice = false;
        if (info.enumValues && info.steps > 0) {
            // Two steps alone do not make a switch; the texts must be exactly "0" and "1". A
            // parameter with "off" and "on" becomes a choice.
            isSwitch = info.steps == 2 && info.enumValues[0] && info.enumValues[1] &&
                       std::string(info.enumValues[0]) == "0" && std::string(info.enumValues[1]) == "1";
            isChoice = !isSwitch;
        }

        std::shared_ptr<zell::attribute_base> attr;
        if (isSwitch) {
            attr = std::make_shared<zell::attribute<bool, ts::yes>>(
                this, name, info.initialValue != 0.0,
                [this, i](const atoms& a, int) -> atoms {
                    if (a.empty()) return {};
                    // Any positive number means on, so 0.3 sends 1.0 while 0 and -2 send 0.0. A
                    // symbol changes nothing in the engine.
                    if (constructed && isNumber(a[0]))
                        eventHandler->setParameterValue(i, a[0].get_float() > 0 ? 1.0 : 0.0, 0);
                    return a;
                },
                [this, i]() -> atoms {
                    // The handler is gone once the destructor has reset it; a read after that
                    // answers 0.
                    const double v = eventHandler ? eventHandler->getParameterValue(i) : 0.0;
                    return atoms{atom(zavo::atom_long(v > 0 ? 1 : 0))};
                });
        } else if (isChoice) {
            const int32_t steps = info.steps;
            // Shared with the lambdas below, which outlive this loop pass.
            auto choices = std::make_shared<atoms>();
            auto textToValue = std::make_shared<std::unordered_map<std::string, double>>();
            for (int32_t k = 0; k < steps; ++k) {
                // A missing text becomes the empty one, so the position in the list still equals
                // the parameter value.
                const char* text = info.enumValues[k] ? info.enumValues[k] : "";
                choices->emplace_back(symbol(text));
                (*textToValue)[text] = static_cast<double>(k);
            }
            // Keeps the index valid for the lookup below: with 3 steps an initial value of 7 gives
            // 2, and -1 gives 0. There is at least one step on this branch, so the range is not
            // empty.
            const int32_t c = std::clamp(zell::saturate_cast<int32_t>(info.initialValue), 0, steps - 1);
            attr = std::make_shared<zell::attribute<symbol, ts::yes>>(
                this, name, symbol((*choices)[static_cast<size_t>(c)]),
                [this, i, textToValue, steps](const atoms& a, int) -> atoms {
                    if (a.empty()) return {};
                    if (!constructed) return a;
                    if (isNumber(a[0])) {
                        // Numbers are held to 0 to steps - 1 but keep their fraction: with 4
                        // steps, 9 sends 3 and 1.5 sends 1.5.
                        double v = std::min(a[0].get_float(), static_cast<double>(steps - 1));
                        v = std::max(v, 0.0);
                        // NaN passes through both the min and the max above, as its comparisons
                        // are false, so it needs its own test.
                        if (std::isnan(v)) v = 0.0;
                        eventHandler->setParameterValue(i, v, 0);
                    } else if (a[0].type() == zell::atom::symbol_) {
                        const auto it = textToValue->find(symbol(a[0]).c_str());
                        // A text that is not one of the choices leaves the parameter as it is.
                        if (it != textToValue->end()) eventHandler->setParameterValue(i, it->second, 0);
                    }
                    return a;
                },
                [this, i, choices]() -> atoms {
                    const double v = eventHandler ? eventHandler->getParameterValue(i) : 0.0;
                    const int32_t n = static_cast<int32_t>(choices->size());
                    // The engine's value may lie outside the list, so it is clamped before it is
                    // used as an index.
                    const int32_t k = std::min(std::max(zell::saturate_cast<int32_t>(v), 0), n - 1);
                    return atoms{(*choices)[static_cast<size_t>(k)]};
                },
                *choices);
        } else {
            attr = std::make_shared<zell::attribute<double, ts::yes>>(
                this, name, info.initialValue,
                [this, i](const atoms& a, int) -> atoms {
                    if (a.empty()) return {};
                    if (constructed) eventHandler->setParameterValue(i, a[0].get_float(), 0);
                    return a;
                },
                [this, i]() -> atoms {
                    return atoms{atom(eventHandler ? eventHandler->getParameterValue(i) : 0.0)};
                });
        }
        parameterAttributeList.push_back(attr);
        // Keyed by the engine's parameter index, which can run ahead of the list position when
        // parameters were skipped.
        parameterAttributes.emplace(static_cast<uint64_t>(i), attr);
    }
}

// ------------------------------------------------------------------ inward

TARQ::MillisecondTime tarq_external_wrapper::inwardTime() const
{
    // Host time is used outside a device, in a qod device and on the audio thread. In the
    // remaining case, a device reached from another thread, events are stamped 0.
    if (!inDevice || isQodDevice || zavo::systhread_isaudiothread()) return zavo::gettime_forobject(host_object());
    return 0;
}

// Writes tag just when it answers true. The negative test comes first because the cast to unsigned
// would turn -1 into a very large inlet number.
bool tarq_external_wrapper::isEventInlet(int inlet, symbol& tag) const
{
    if (inlet < 0) return false;
    const auto it = eventInletTags.find(static_cast<uint32_t>(inlet));
    if (it == eventInletTags.end()) return false;
    tag = it->second;
    return true;
}

// An event inlet gets the integer as a tagged number; a MIDI inlet takes it as one byte of a
// stream. Integers on other inlets are ignored.
tarq_external_wrapper::atoms tarq_external_wrapper::onInt(const atoms& args, int inlet)
{
    if (args.empty()) return {};
    symbol tag;
    if (isEventInlet(inlet, tag)) {
        const auto value = static_cast<int32_t>(args[0].get_long());
        handleInportMessage(atoms{atom(tag), atom(static_cast<double>(value))}, "message");
        return {};
    }
    // With firstMidiInlet 2, inlet 3 gives parser 1. Without MIDI inlets the parser list is empty
    // and the size test below refuses any result.
    const int64_t parser = static_cast<int64_t>(inlet) - firstMidiInlet;
    if (inlet >= 0 && parser >= 0 && parser < static_cast<int64_t>(midiParsers.size()))
        scheduleMidiByte(static_cast<size_t>(parser), static_cast<uint8_t>(args[0].get_long() & 0xFF));
    return {};
}

tarq_external_wrapper::atoms tarq_external_wrapper::onFloat(const atoms& args, int inlet)
{
    symbol tag;
    if (!args.empty() && isEventInlet(inlet, tag)) handleInportMessage(atoms{atom(tag), args[0]}, "message");
    return {};
}

tarq_external_wrapper::atoms tarq_external_wrapper::onList(const atoms& args, int inlet)
{
    symbol tag;
    if (isEventInlet(inlet, tag)) {
        atoms withTag{atom(tag)};
        withTag.insert(withTag.end(), args.begin(), args.end());
        // An empty list still goes through, as a bare tag, and becomes a List event without
        // values.
        handleInportMessage(withTag, "message");
    }
    return {};
}

tarq_external_wrapper::atoms tarq_external_wrapper::onBang(const atoms&, int inlet)
{
    symbol tag;
    if (isEventInlet(inlet, tag)) handleInportMessage(atoms{atom(tag), atom(zell::k_sym_bang)}, "message");
    return {};
}

// Common entry for tagged inlets and named messages: args[0] is the tag, the rest the payload. The
// payload is checked in full before an event is made, so a bad atom in the middle sends nothing.
void tarq_external_wrapper::handleInportMessage(const atoms& args, const std::string& name)
{
    if (args.empty()) return;
    if (args[0].type() != zell::atom::symbol_) {
        errorLogger << "message is missing tag" << zell::logger_line_ending;
        return;
    }
    // A bang counts when it is the sole payload; "x bang 1" fails the number check below.
    const bool isBang = args.size() == 2 && args[1].type() == zell::atom::symbol_ && args[1] == zell::k_sym_bang;
    if (!isBang) {
        for (size_t k = 1; k < args.size(); ++k) {
            if (!isNumber(args[k])) {
                errorLogger << name << " only allows \"bang\" or numeric values (1 or more)"
                            << zell::logger_line_ending;
                return;
            }
        }
    }
    const TARQ::MessageTag tag = TARQ::TAG(symbol(args[0]).c_str());
    const TARQ::MillisecondTime time = inwardTime();
    TARQ::MessageEvent event;
    if (isBang) {
        event = TARQ::MessageEvent(tag, 0, time, TARQ::MessageEvent::Bang);
    } else if (args.size() == 2) {
        // A single value travels as a Number: [x, 5] sends 5, while [x, 1, 2] sends the list 1, 2.
        event = TARQ::MessageEvent(tag, 0, time, TARQ::MessageEvent::Number, args[1].get_float());
    } else {
        auto values = std::make_shared<TARQ::list>();
        values->reserve(static_cast<TARQ::Index>(args.size() - 1));
        for (size_t k = 1; k < args.size(); ++k) values->push(args[k].get_float());
        event = TARQ::MessageEvent(tag, 0, time, TARQ::MessageEvent::List, 0, std::move(values));
    }
    eventHandler->scheduleInward(std::move(event));
}

void tarq_external_wrapper::scheduleMidiByte(size_t parser, uint8_t byte)
{
    // Scheduled once the parser is done with the byte: on the scheduler
    // thread in the device context the engine runs and its output goes out
    // at once, and a receiver may free this object and its parsers.
    TARQ::MidiEvent event;
    bool complete = false;
    midiParsers[parser]->process(byte, [&](const uint8_t* data, size_t n) {
        event.time = inwardTime();
        event.port = static_cast<int32_t>(parser);
        event.length = std::min<size_t>(n, 3);
        for (size_t k = 0; k < event.length; ++k) event.data[k] = data[k];
        event.target = nullptr;
        complete = true;
    });
    if (complete) eventHandler->scheduleInward(event);
}

// ----------------------------------------------------------------- outward

void tarq_external_wrapper::handleOutportMessage(TARQ::MessageEvent event)
{
    const char* objectTag = core.resolveTag(event.objectId);
    // A message that names an inner object is not meant for an outlet and is dropped.
    if (objectTag && objectTag[0] != '\0') return;
    const char* tagText = core.resolveTag(event.tag);
    const symbol tag(tagText ? tagText : "");
    atoms out{atom(tag)};
    switch (event.type) {
        case TARQ::MessageEvent::List:
            if (event.listValue)
                for (TARQ::Index k = 0; k < event.listValue->size(); ++k) out.emplace_back((*event.listValue)[k]);
            break;
        case TARQ::MessageEvent::Bang: out.emplace_back(zell::k_sym_bang); break;
        case TARQ::MessageEvent::Number: out.emplace_back(event.numValue); break;
        default: return;
    }
    // A tag with its own outlet sends the values alone, others go with their tag to the shared
    // outlet. For tag x and value 5 that is "5" against "x 5".
    const auto it = outletByTag.find(static_cast<zavo::symbol*>(tag));
    if (it != outletByTag.end() && it->second < outlets.size()) {
        // An empty list leaves just the tag in out, and nothing is sent.
        if (out.size() > 1) outlets[it->second]->send(atoms(out.begin() + 1, out.end()));
        return;
    }
    if (portMessagesOutlet) portMessagesOutlet->send(out);
}

void tarq_external_wrapper::sendMidiEvent(TARQ::MidiEvent event, const CalloutGate::Scope& scope)
{
    const auto length = static_cast<int32_t>(event.length);
    if (!midiOutlet || length <= 0) return;
    // data holds three bytes; a longer length never reads past them.
    const int32_t n = std::min<int32_t>(length, 3);
    // Each byte from a list of this call (not the outlet's own buffer, which
    // is touched after the send).
    atoms byte{atom(zavo::atom_long(0))};
    for (int32_t k = 0; k < n && !scope.gone(); ++k) {
        byte[0] = atom(zavo::atom_long(event.data[k]));
        midiOutlet->send(byte);
    }
}

void tarq_external_wrapper::flushQueuedEvents()
{
    ZELL_THREAD_CHECK(zell::role_scheduler);
    CalloutGate::Scope scope(callouts);
    if (scope.open()) send_queued_events(scope);
}

void tarq_external_wrapper::send_queued_events(const CalloutGate::Scope& scope)
{
    // Output sent from here may come back into this object and queue more,
    // which this loop (or a nested one) sends too.
    TARQ::EventVariant event;
    while (outgoingEvents.try_dequeue(event)) {
        if (auto* midi = std::get_if<TARQ::MidiEvent>(&event.base())) sendMidiEvent(*midi, scope);
        else if (auto* message = std::get_if<TARQ::MessageEvent>(&event.base())) handleOutportMessage(*message);
        if (scope.gone()) return;
    }
}

void tarq_external_wrapper::onSendTimer()
{
    ZELL_THREAD_CHECK(zell::role_scheduler);
    CalloutGate::Scope scope(callouts);
    if (!scope.open()) return;
    if (inDevice && eventHandler) {
        // One wake-up serves every clock due by now: the engine delivers
        // all that is due up to the later of now and its last block's end.
        EngineGuardScope engine(&engineGuard);
        const TARQ::MillisecondTime now = zavo::gettime_forobject(host_object());
        if (wakes.timerFired(now)) {
            eventHandler->scheduleTriggerEvent(now);
            wakes.served(now);
        }
    }
    send_queued_events(scope);
}

void tarq_external_wrapper::armAfterBlock(TARQ::MillisecondTime t)
{
    if (!inDevice) return;
    const double at = wakes.armAfterBlock(t, outgoingEvents.size_approx() > 0);
    if (at != WakePlan::kNone) sendTimer.delay(std::max(0.0, at - t));
}

// ------------------------------------------------------------------- audio

#if !TARQ_FLUSH_TO_ZERO_IN_HARDWARE
namespace {

// Where the processor cannot be told to flush, subnormal output samples are
// written as 0 one by one; normal values and zeros pass as they are.
void flushSubnormals(double* const* outputs, TARQ::Index channels, TARQ::Index frames)
{
    if (!outputs) return;
    for (TARQ::Index c = 0; c < channels; ++c) {
        double* samples = outputs[c];
        if (!samples) continue;
        for (TARQ::Index f = 0; f < frames; ++f) {
            const double v = samples[f];
            // Uses & rather than && so that both tests are evaluated without a branch. 1e-310
            // becomes 0.0; 1e-300 stays, and so does NaN, whose comparison with the minimum is
            // false.
            samples[f] = (v != 0.0) & (std::fabs(v) < std::numeric_limits<double>::min()) ? 0.0 : v;
        }
    }
}

}  // namespace
#endif

void tarq_external_wrapper::operator()(zell::audio_bundle input, zell::audio_bundle output)
{
    ZELL_THREAD_CHECK(zell::role_audio);
    // Another thread may be in a short section of this engine: wait for it
    // rather than drop the block, but not past a part of the block period.
    EngineGuardScope scope(&engineGuard, blockWait(output.frame_count));
    if (!scope.entered()) {
        silence(output);
        noteDroppedBlock();
        return;
    }
    for (size_t k = 0; k < channelMap.size(); ++k) {
        const auto channel = channelMap[k];
        if (input.samples && channel < input.channel_count && input.samples[channel])
            signalInputs[k] = input.samples[channel];
        else if (static_cast<zell::platform_long>(silentInput.size()) >= input.frame_count)
            signalInputs[k] = silentInput.data();
        else
            signalInputs[k] = nullptr;
    }
    const TARQ::MillisecondTime t = zavo::gettime_forobject(host_object());
    core.setCurrentTime(t);
    if (sync) sync->updateTime(t, core);
    wakes.blockBegins(blockEnd(t, samplerate(), output.frame_count));
    if (!runBlock(signalInputs.data(), signalInputs.size(), output.samples,
                  static_cast<TARQ::Index>(output.channel_count), static_cast<TARQ::Index>(output.frame_count)))
        noteDroppedBlock();
    armAfterBlock(t);
}

void tarq_external_wrapper::silence(zell::audio_bundle output)
{
    if (!output.samples || output.frame_count <= 0) return;
    for (zell::platform_long c = 0; c < output.channel_count; ++c)
        if (double* samples = output.samples[c]) std::fill(samples, samples + output.frame_count, 0.0);
}

double tarq_external_wrapper::blockPeriodMs(zell::platform_long frames) const
{
    double sr = samplerate();
    if (!(sr > 0) || !std::isfinite(sr)) sr = kFallbackSampleRate;
    if (frames <= 0) frames = kFallbackBlockSize;
    return 1000.0 / sr * static_cast<double>(frames);
}

std::chrono::nanoseconds tarq_external_wrapper::blockWait(zell::platform_long frames) const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::milli>(kBlockWaitShare * blockPeriodMs(frames)));
}

bool tarq_external_wrapper::runBlock(const double* const* inputs, TARQ::Index numInputs, double* const* outputs,
                                     TARQ::Index numOutputs, TARQ::Index frames)
{
#if TARQ_FLUSH_TO_ZERO_IN_HARDWARE
    FlushToZeroScope noSubnormals;
#endif
    try {
        const bool ran = core.process(inputs, numInputs, outputs, numOutputs, frames, nullptr, nullptr);
#if !TARQ_FLUSH_TO_ZERO_IN_HARDWARE
        flushSubnormals(outputs, numOutputs, frames);
#endif
        return ran;
    } catch (const std::exception& e) {
        noteProcessError(e.what());
    } catch (...) {
        noteProcessError("unknown exception");
    }
    return false;
}

void tarq_external_wrapper::noteDroppedBlock()
{
    droppedBlocks.fetch_add(1, std::memory_order_relaxed);
    droppedBlocksReport.set();
}

void tarq_external_wrapper::reportDroppedBlocks()
{
    // Each report takes what was counted since the one before.
    const uint64_t n = droppedBlocks.exchange(0, std::memory_order_relaxed);
    if (n == 0) return;
    zavo::atom count;
    zavo::atom_setlong(&count, static_cast<zavo::atom_long>(n));
    zavo::object_notify(host_object(), zavo::gensym("blocksdropped"), &count);
}

// Hands the text to another thread without a lock. The state goes from 0, free, to 1, being
// written, to 2, ready to print; a second error finds it non-zero and returns.
void tarq_external_wrapper::noteProcessError(const char* what)
{
    // The first error waiting is kept; later ones until it is printed are not.
    int idle = 0;
    if (!processErrorState.compare_exchange_strong(idle, 1, std::memory_order_acquire)) return;
    // Writes into a fixed buffer and cuts a longer text, so no memory is allocated on the audio
    // thread.
    std::snprintf(processError, sizeof processError, "error while processing: %s", what ? what : "");
    // The release order makes the text visible to a thread that reads state 2 with acquire, so it
    // must follow the write.
    processErrorState.store(2, std::memory_order_release);
    processErrorReport.set();
}

tarq_external_wrapper::atoms tarq_external_wrapper::onDspSetup(const atoms&, int)
{
    ZELL_THREAD_CHECK(zell::role_main);
    {
        MutexLock lock(wrapperMutex);
        dspRunning = true;
    }
    const long b = zavo::sys_getblksize();
    // Takes the larger of the two sizes, and at least 0: a global size of 64 with a chain running
    // at 128 gives 128 frames.
    const auto frames = static_cast<size_t>(std::max<long>({b, static_cast<long>(vectorsize()), 0}));
    std::lock_guard<std::mutex> bind(syncMutex);
    EngineGuardScope scope(&engineGuard);
    // The buffer grows but does not shrink. Growing may move it, which is why this happens under
    // the guard, while no block holds a pointer into it.
    if (silentInput.size() < frames) silentInput.assign(frames, 0.0);
    if (sync) sync->updateCache();
    // The blocks come at the chain's vector size, which may exceed the global
    // one: the patcher sizes its per-sample event records for the larger, so
    // every start and control change of a block keeps its own sample.
    core.prepareToProcess(samplerate(), static_cast<TARQ::Index>(frames), false);
    return {};
}

tarq_external_wrapper::atoms tarq_external_wrapper::onDspState(const atoms& args, int)
{
    ZELL_THREAD_CHECK(zell::role_main);
    const bool on = !args.empty() && args[0].get_long() != 0;
    {
        MutexLock lock(wrapperMutex);
        dspRunning = on;
    }
    // Starts the ticks that keep the engine running without audio. They stop by themselves, as
    // process_nodsp returns without re-arming once dspRunning is true.
    if (!on) noDspTimer.delay(0);
    return {};
}

void tarq_external_wrapper::pollDspState()
{
    ZELL_THREAD_CHECK(zell::role_main);
    // Asks the host directly, for the case where no state message has told this object whether
    // audio is on.
    const bool on = zavo::sys_getdspobjdspstate(host_object()) != 0;
    dspRunning = on;
    if (!on) noDspTimer.delay(0);
}

void tarq_external_wrapper::process_nodsp()
{
    ZELL_THREAD_CHECK(zell::role_scheduler);
    MutexLock lock(wrapperMutex);
    if (dspRunning || !dataHandler) return;
    const TARQ::MillisecondTime t = zavo::gettime_forobject(host_object());
    double sr = static_cast<double>(zavo::sys_getsr());
    long b = zavo::sys_getblksize();
    // A host that reports no rate or no vector size must not make the timer
    // spin or stop: fall back to common values.
    if (!(sr > 0) || !std::isfinite(sr)) sr = kFallbackSampleRate;
    if (b <= 0) b = kFallbackBlockSize;
    {
        EngineGuardScope scope(&engineGuard);
        core.prepareToProcess(sr, static_cast<TARQ::Index>(b), false);
        core.setCurrentTime(t);
        if (sync) sync->updateTime(t, core);
        wakes.blockBegins(blockEnd(t, sr, b));
        runBlock(nullptr, 0, nullptr, 0, static_cast<TARQ::Index>(b));
        armAfterBlock(t);
    }
    noDspTimer.delay(1000.0 / sr * static_cast<double>(b));
}

tarq_external_wrapper::atoms tarq_external_wrapper::onSetup(const atoms&, int)
{
    ZELL_THREAD_CHECK(zell::role_main);
    zavo::object_parameter_init_flags(host_object(), 3, 1);
    // Built before the locks are taken, so a waiting block is not held up by its construction.
    auto fresh = std::make_unique<Sync>(this);
    {
        std::lock_guard<std::mutex> bind(syncMutex);
        EngineGuardScope scope(&engineGuard);
        sync = std::move(fresh);  // a replaced one unbinds as it goes
        // Done under the same locks as the swap, so the first block to see the new object finds
        // its cache filled.
        sync->updateCache();
    }
    dspPollTimer.delay(0);
    return {};
}

tarq_external_wrapper::atoms tarq_external_wrapper::onNotify(const atoms& args, int)
{
    if (!sync || args.size() != 5) return {};
    const zell::notification n(args);
    // Reacts just to the bound item announcing that it is being freed. It is forgotten under the
    // guard, because a block may be using sync at this moment.
    if (sync->itm && static_cast<void*>(n.sender) == static_cast<void*>(sync->itm) && n.message == sync->freeSymbol) {
        std::lock_guard<std::mutex> bind(syncMutex);
        EngineGuardScope scope(&engineGuard);
        sync->forget();
    }
    return {};
}

// ----------------------------------------------------------------- presets

void tarq_external_wrapper::readPreset(zavo::dictionary* dict)
{
    const long hostBlock = zavo::sys_getblksize();
    if (zavo::systhread_isaudiothread()) {
        // Like a block, the audio thread waits for another thread's section
        // only a part of a block period.
        EngineGuardScope scope(&engineGuard, blockWait(hostBlock));
        if (!scope.entered()) throw std::runtime_error("the engine is busy on another thread");
        ZavoPresetAdapter::getObjectPresetSync(core, dict);
        return;
    }
    // While audio runs, the audio thread runs the engine: another thread
    // asks it and waits a few block periods; when no block answers (audio
    // stalled or stopping), it reads at once like the audio thread itself,
    // keeping blocks out meanwhile. While audio is off, and in the device
    // context, every read is at once.
    if (dspRunning.load() && !inDevice &&
        ZavoPresetAdapter::getObjectPresetAsync(core, dict,
                                                ZavoPresetAdapter::asyncPresetWait(blockPeriodMs(hostBlock))))
        return;
    EngineGuardScope scope(&engineGuard);
    ZavoPresetAdapter::getObjectPresetSync(core, dict);
}

tarq_external_wrapper::atoms tarq_external_wrapper::getValue()
{
    // Owned by this method until it is returned in the atom; the catch below frees it when reading
    // fails partway, so a half-filled preset does not get out.
    zavo::dictionary* dict = zavo::dictionary_new();
    try {
        readPreset(dict);
    } catch (const std::exception& e) {
        // A state the host cannot take (a sub-state array with a gap) or a
        // patcher that fails to read it: no value, an error line.
        zavo::object_free(dict);
        errorLogger << "preset not read: " << e.what() << zell::logger_line_ending;
        return {};
    }
    // Blocks leave the states they applied or captured to be freed here.
    if (!zavo::systhread_isaudiothread()) core.releaseRetiredPresets();
    return atoms{atom(static_cast<void*>(dict))};
}

tarq_external_wrapper::atoms tarq_external_wrapper::setValue(const atoms& args, int)
{
    // Reading the dictionary allocates and frees: the framework hands a set
    // made on another thread (the audio thread among them) to main first.
    ZELL_THREAD_CHECK(zell::role_main);
    if (!args.empty() && zavo::atomisdictionary(&args[0]))
        ZavoPresetAdapter::setObjectPreset(core, static_cast<zavo::dictionary*>(args[0].get_obj()));
    return {};
}
