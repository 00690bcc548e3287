/*
 * Polls the bound host transport and schedules an engine event for what differs from the cached
 * values; in the other direction it writes the patcher's transport events to that transport. Both
 * directions depend on the itm pointer: updateCache sets it, unbind and forget clear it, and
 * polling and applying do nothing while it is null. The cached values outlive a rebind, so a newly
 * bound transport reports only what differs from the last values sent.
 */
#include "tarq_transport_sync.h"


#include <cmath>

namespace zavo = lx9::zavo;

namespace {

// A value differs from the cached one; NaN always differs.
bool differs(double value, double cached) { return std::isnan(value) || value != cached; }

// The host's long as a 32-bit value without undefined conversions.
int32_t toInt32(long v)
{
    // Matters where long has 64 bits: 3000000000 becomes 2147483647.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

Sync::Sync(lx9::zell::object_base* o) : owner(o) {}

Sync::~Sync() { unbind(); }

void Sync::unbind()
{
    if (!itm) return;
    zavo::object_detach_byptr(owner->host_object(), itm);
    zavo::itm_dereference(itm);
    itm = nullptr;
}

void Sync::updateCache()
{
    // Releasing the old transport first keeps attach paired with detach and reference with
    // dereference; if the name then resolves to nothing, the object stays unbound.
    unbind();
    zavo::object* x = owner->host_object();
    itm = zavo::itm_getfromarg(x, transportName);
    if (!itm) return;
    zavo::object_attach_byptr_register(x, itm, zavo::gensym("nobox"));
    zavo::itm_reference(itm);
}

void Sync::updateTime(TARQ::MillisecondTime t, TARQ::CoreObject& core)
{
    zavo::itmobj* tm = itm;
    if (!tm) return;
    const double tempo = zavo::itm_gettempo(tm);
    const long state = zavo::itm_getstate(tm);
    const double ticks = zavo::itm_getticks(tm);
    // Stays -1, meaning no value, if the call writes nothing.
    long numerator = -1;
    long denominator = -1;
    zavo::itm_gettimesignature(tm, &numerator, &denominator);

    if (tempo != -1.0 && differs(tempo, lastTempo)) {
        core.scheduleEvent(TARQ::TempoEvent{t, tempo});
        lastTempo = tempo;
    }
    const int32_t state32 = toInt32(state);
    if (state != -1 && state32 != lastState) {
        // The cache holds the raw state, so a step from 1 to 2 sends another running event.
        core.scheduleEvent(TARQ::TransportEvent{t, state != 0 ? TARQ::TransportRunning : TARQ::TransportStopped});
        lastState = state32;
    }
    // 960 ticks give beat 2.0.
    const double beatTime = ticks / kTicksPerBeat;
    if (beatTime != -1.0 && differs(beatTime, lastBeatTime)) {
        core.scheduleEvent(TARQ::BeatTimeEvent{t, beatTime});
        lastBeatTime = beatTime;
    }
    const int32_t num32 = toInt32(numerator);
    const int32_t den32 = toInt32(denominator);
    // A change in either half sends both: 4/4 to 3/4 schedules 3 and 4.
    if ((numerator != -1 && num32 != lastNumerator) || (denominator != -1 && den32 != lastDenominator)) {
        core.scheduleEvent(TARQ::TimeSignatureEvent{t, num32, den32});
        lastNumerator = num32;
        lastDenominator = den32;
    }
}

void Sync::applyTempo(const TARQ::TempoEvent& e)
{
    if (itm) zavo::object_attr_setfloat(itm, tempoSymbol, e.tempo);
}

void Sync::applyBeatTime(const TARQ::BeatTimeEvent& e)
{
    if (itm) zavo::itm_seek(itm, zavo::itm_getticks(itm), kTicksPerBeat * e.beatTime, 0);
}

void Sync::applyTransport(const TARQ::TransportEvent& e)
{
    if (!itm) return;
    if (e.state != 0) zavo::itm_resume(itm);
    else zavo::itm_pause(itm);
}

void Sync::applyTimeSignature(const TARQ::TimeSignatureEvent& e)
{
    if (itm) zavo::itm_settimesignature(itm, e.numerator, e.denominator, 0);
}
