// The link between one wrapper's engine and the host transport, both ways.
#pragma once

#include "TARQ.h"
#include "zell_object.h"

#include <cstdint>

// Binds a host transport (time object), turns its changes into tempo,
// transport, beat-time and time-signature events before each processed
// block, and applies the patcher's transport events to it.
class Sync {
public:
    static constexpr double kTicksPerBeat = 480.0;

    explicit Sync(lx9::zell::object_base* owner);
    // [main] Unbinds.
    ~Sync();
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;

    // [main] (Re)binds the transport named by transportName.
    void updateCache();
    // [main] Detaches from and releases the bound transport, if any.
    void unbind();
    // [main] The transport announced that it goes away: forget it without
    // touching it.
    void forget() { itm = nullptr; }

    // [audio, scheduler] Sends what changed since the last call, all at time t.
    void updateTime(TARQ::MillisecondTime t, TARQ::CoreObject& core);

    // [audio, scheduler] The way back: the patcher's transport events.
    void applyTempo(const TARQ::TempoEvent& e);
    void applyBeatTime(const TARQ::BeatTimeEvent& e);
    void applyTransport(const TARQ::TransportEvent& e);
    void applyTimeSignature(const TARQ::TimeSignatureEvent& e);

    lx9::zell::object_base* owner;
    lx9::zavo::itmobj* itm = nullptr;
    lx9::zell::symbol transportName;
    lx9::zell::symbol freeSymbol{"free"};
    lx9::zell::symbol tempoSymbol{"tempo"};
    double lastTempo = -1.0;
    int32_t lastState = -1;
    double lastBeatTime = -1.0;
    int32_t lastNumerator = -1;
    int32_t lastDenominator = -1;
};
