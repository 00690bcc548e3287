// Per-sample cost of the generated patcher's process() against a plain,
// fused, hand-written loop over the same inputs: the counter with its reset,
// the end flag, the phasor, the three gates, the phasor's rising steps and
// the end flag's edges, and the number box's report check.
//
//   idle:     after start-up (gates closed), the counter running unheard;
//   bursting: gates open, a bang every 10 samples, looping runs of 8 counts.
//
// Both sides receive their clock times through a sink (the patcher through
// its engine interface, the loop through a plain function pointer), so
// neither side's edges are optimised away.
#include "tarq_source.h"
#include "../sink_engine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double kRate = 48000;

using quibbench::SinkEngine;

void configure(TARQ::tarqmatic& p, bool bursting)
{
    p.processClockEvent(0, TARQ::tarqmatic::startupClock, false, 0);   // closes the gates
    if (!bursting) return;
    p.processNumMessage(TARQ::tarqmatic::TAG_in2, 0, 0, 8);
    p.processNumMessage(TARQ::tarqmatic::TAG_in3, 0, 0, 4800);
    p.processNumMessage(TARQ::tarqmatic::TAG_in5, 0, 0, 1);   // restart and loop
}

void BM_Patcher(benchmark::State& state, bool bursting)
{
    const TARQ::Index n = static_cast<TARQ::Index>(state.range(0));
    SinkEngine engine;
    TARQ::tarqmatic p;
    p.engine = &engine;
    p.initialize();
    p.prepareToProcess(kRate, n, false);
    configure(p, bursting);
    std::vector<double> out(n);
    double* outs[1] = {out.data()};
    const double blockMs = static_cast<double>(n) * 1000 / kRate;
    for (auto _ : state) {
        p.process(nullptr, 0, outs, 1, n);
        engine.now += blockMs;
        benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(engine.sink);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// The same computation written by hand: one fused pass per block.
struct HandLoop {
    double count = 4, rate = 2, loop = 0, gate = 0;
    double m = 0, prevPhasor = 0, bangsHigh = 0, endHigh = 0;
    double lastReported = 0;
    std::int64_t countdown = 4800, interval = 4800;
    bool trigger = false;
    void (*clock)(double* sink, std::int64_t index, double time) = nullptr;
    double sink = 0;

    void block(double* out, std::int64_t n, double now)
    {
        const double h = rate / kRate;
        const double N = std::trunc(count);
        const bool looping = loop >= 1;
        const bool open = gate == 1;
        const double msPerSample = 1000 / kRate;
        double pos = m, prev = prevPhasor, bangs = bangsHigh, ended = endHigh, firstCounter = 0;
        for (std::int64_t i = 0; i < n; i++) {
            pos += h;
            const double c = N < pos ? N : (pos < 0 ? 0 : pos);
            const double e = N <= c ? 1 : 0;
            const double r = (i == 0 && trigger ? 1 : 0) + (looping ? e : 0);
            pos = r != 0 ? 0 : c;
            const double phasor = pos >= 0 ? pos - static_cast<double>(static_cast<std::int64_t>(pos)) : pos - std::floor(pos);
            const double gated = open ? phasor : 0;
            const double rising = gated - prev > 0 ? 1 : 0;
            prev = gated;
            if (bangs != 1) {
                if (rising != 0) { clock(&sink, 1, now + i * msPerSample); bangs = 1; }
            } else if (rising == 0) { clock(&sink, 2, now + i * msPerSample); bangs = 0; }
            const double end = open ? e : 0;
            if (ended != 1) {
                if (end != 0) { clock(&sink, 3, now + i * msPerSample); ended = 1; }
            } else if (end == 0) { clock(&sink, 4, now + i * msPerSample); ended = 0; }
            if (i == 0) firstCounter = open ? c : 0;
            out[i] = gated;
        }
        m = pos;
        prevPhasor = prev;
        bangsHigh = bangs;
        endHigh = ended;
        trigger = false;
        countdown -= n;
        if (firstCounter != lastReported && countdown < 1) {
            clock(&sink, 5, now + n * msPerSample);
            countdown = interval;
            lastReported = firstCounter;
        }
    }
};

void recordClock(double* sink, std::int64_t index, double time) { *sink += time + static_cast<double>(index); }

void BM_HandLoop(benchmark::State& state, bool bursting)
{
    const std::int64_t n = state.range(0);
    HandLoop loop;
    loop.clock = &recordClock;
    benchmark::DoNotOptimize(loop.clock);
    if (bursting) {
        loop.count = 8;
        loop.rate = 4800;
        loop.loop = 1;
        loop.gate = 1;
        loop.trigger = true;
    }
    std::vector<double> out(static_cast<size_t>(n));
    double now = 0;
    const double blockMs = static_cast<double>(n) * 1000 / kRate;
    for (auto _ : state) {
        loop.block(out.data(), n, now);
        now += blockMs;
        benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(loop.sink);
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK_CAPTURE(BM_Patcher, idle, false)->Arg(1)->Arg(64)->Arg(512);
BENCHMARK_CAPTURE(BM_HandLoop, idle, false)->Arg(1)->Arg(64)->Arg(512);
BENCHMARK_CAPTURE(BM_Patcher, bursting, true)->Arg(1)->Arg(64)->Arg(512);
BENCHMARK_CAPTURE(BM_HandLoop, bursting, true)->Arg(1)->Arg(64)->Arg(512);

BENCHMARK_MAIN();
