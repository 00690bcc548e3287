// The patcher's block written as a plain per-sample loop: the counter with
// its reset, the end flag, the phasor, the gates, the phasor's rising steps
// and the end flag's edges, and the number box's report check. Controls stay
// constant over a block; a start takes effect at the first sample of the
// next block. The benchmark times it against the patcher, and a test checks
// that both give the same outlet and edges. fused_loop.h builds the fused
// loop on the same sample rule.
//
// It covers what ordinary controls reach: a count (after its register, so at
// least 1) below 2^63 and a finite rate. Edges go to its Edges member:
// edge(kind, sample in the block, time), kind 0 bangs rise, 1 bangs fall,
// 2 end rise, 3 end fall.
#pragma once

#include <cmath>
#include <cstdint>

namespace quibbench {

struct HandControls {
    double count, rate, loop, gate;
};

// What the loop reads of the controls.
struct HandRun {
    double h, N;
    bool looping, open, trigger;
};

// What a block carries from sample to sample. A block works on a local copy,
// so that what the edges write cannot alias it.
struct HandChain {
    double pos, prev, bangs, ended;
    std::int64_t rises, ends;
};

// Sample i of a block by every rule (a start on it when start is set); the
// outlet's value is s.prev afterwards. Returns the counter before its gate.
template <typename Edges>
inline double handSample(HandChain& s, const HandRun& r, bool start, double endAtStart, std::int64_t i, double t0,
                         double msPerSample, Edges& edges)
{
    s.pos += r.h;
    const double c = r.N < s.pos ? r.N : (s.pos < 0 ? 0 : s.pos);
    // A start resets the position whatever the end flag; the flag then
    // shows the end of the run it replaces.
    const double e = start ? endAtStart : (r.N <= c ? 1 : 0);
    const bool reset = start || (r.looping && e != 0);
    s.pos = reset ? 0 : c;
    const double gated = r.open ? s.pos - static_cast<double>(static_cast<std::int64_t>(s.pos)) : 0;
    const bool rising = gated - s.prev > 0;
    s.prev = gated;
    if (s.bangs != 1) {
        if (rising) { s.rises++; edges.edge(0, i, t0 + static_cast<double>(i) * msPerSample); s.bangs = 1; }
    } else if (!rising) { edges.edge(1, i, t0 + static_cast<double>(i) * msPerSample); s.bangs = 0; }
    const double end = r.open ? e : 0;
    if (s.ended != 1) {
        if (end != 0) { s.ends++; edges.edge(2, i, t0 + static_cast<double>(i) * msPerSample); s.ended = 1; }
    } else if (end == 0) { edges.edge(3, i, t0 + static_cast<double>(i) * msPerSample); s.ended = 0; }
    return c;
}

template <typename Edges>
struct HandLoop {
    explicit HandLoop(double sampleRate)
        : sampleRate(sampleRate), run{2 / sampleRate, 4, false, false, false},
          countdown(static_cast<std::int64_t>(100 * sampleRate * 0.001))
    {
    }

    // From the next block on; a start also opens the gates.
    void set(const HandControls& c, bool start)
    {
        // A start replaces the run; its end shows on the start's sample only
        // when the run, with the controls it ran with, had not ended yet and
        // reaches its count right there.
        const double next = m + run.h;
        endAtStart = start && m != run.N && run.N <= (run.N < next ? run.N : (next < 0 ? 0 : next)) ? 1 : 0;
        run = {c.rate / sampleRate, std::trunc(c.count), c.loop >= 1, start || c.gate == 1, start};
    }

    void block(double* out, std::int64_t n)
    {
        const double msPerSample = 1000 / sampleRate, t0 = now;
        const HandRun r = run;
        const double atStart = endAtStart;
        HandChain s = chain();
        double first = 0;
        for (std::int64_t i = 0; i < n; i++) {
            const double c = handSample(s, r, i == 0 && r.trigger, atStart, i, t0, msPerSample, edges);
            if (i == 0) first = r.open ? c : 0;
            out[i] = s.prev;
        }
        finish(s, first, n);
    }

    double sampleRate;
    Edges edges;
    HandRun run;
    double endAtStart = 0, m = 0, previous = 0, bangsHigh = 0, endHigh = 0, lastReported = 0, now = 0;
    std::int64_t countdown, bangCount = 0, endCount = 0;

protected:
    HandChain chain() const { return {m, previous, bangsHigh, endHigh, 0, 0}; }

    // Keeps the block's chain and runs the number box's report check on the
    // gated counter's first sample.
    void finish(const HandChain& s, double first, std::int64_t n)
    {
        const double t0 = now, msPerSample = 1000 / sampleRate;
        m = s.pos;
        previous = s.prev;
        bangCount += s.rises;
        endCount += s.ends;
        bangsHigh = s.bangs;
        endHigh = s.ended;
        run.trigger = false;
        countdown -= n;
        if (n > 0 && first != lastReported && countdown < 1) {
            edges.report(t0 + static_cast<double>(n) * msPerSample, first);
            countdown = static_cast<std::int64_t>(100 * sampleRate * 0.001);
            lastReported = first;
        }
        now = t0 + static_cast<double>(n) * msPerSample;
    }
};

}  // namespace quibbench
