// The patcher's block written as a plain per-sample loop:
// the counter with its reset, the end flag, the phasor, the gates, the
// phasor's rising steps and the end flag's edges, and the number box's
// report check. Controls stay constant over a block; a start takes effect at
// the first sample of the next block. The benchmark times it against the
// patcher, and a test checks that both give the same outlet and edges.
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

template <typename Edges>
struct HandLoop {
    // What the loop reads of the controls.
    struct Run {
        double h, N;
        bool looping, open, trigger;
    };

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
        // A local copy, so that what the edges write cannot alias it.
        const Run r = run;
        double pos = m, prev = previous, bangs = bangsHigh, ended = endHigh, first = 0;
        std::int64_t rises = 0, ends = 0;
        for (std::int64_t i = 0; i < n; i++) {
            pos += r.h;
            const double c = r.N < pos ? r.N : (pos < 0 ? 0 : pos);
            // A start resets the position whatever the end flag; the flag
            // then shows the end of the run it replaces.
            const bool start = i == 0 && r.trigger;
            const double e = start ? endAtStart : (r.N <= c ? 1 : 0);
            const bool reset = start || (r.looping && e != 0);
            pos = reset ? 0 : c;
            const double gated = r.open ? pos - static_cast<double>(static_cast<std::int64_t>(pos)) : 0;
            const bool rising = gated - prev > 0;
            prev = gated;
            if (bangs != 1) {
                if (rising) { rises++; edges.edge(0, i, t0 + static_cast<double>(i) * msPerSample); bangs = 1; }
            } else if (!rising) { edges.edge(1, i, t0 + static_cast<double>(i) * msPerSample); bangs = 0; }
            const double end = r.open ? e : 0;
            if (ended != 1) {
                if (end != 0) { ends++; edges.edge(2, i, t0 + static_cast<double>(i) * msPerSample); ended = 1; }
            } else if (end == 0) { edges.edge(3, i, t0 + static_cast<double>(i) * msPerSample); ended = 0; }
            if (i == 0) first = r.open ? c : 0;
            out[i] = gated;
        }
        m = pos;
        previous = prev;
        bangCount += rises;
        endCount += ends;
        bangsHigh = bangs;
        endHigh = ended;
        run.trigger = false;
        countdown -= n;
        if (n > 0 && first != lastReported && countdown < 1) {
            edges.report(t0 + static_cast<double>(n) * msPerSample, first);
            countdown = static_cast<std::int64_t>(100 * sampleRate * 0.001);
            lastReported = first;
        }
        now = t0 + static_cast<double>(n) * msPerSample;
    }

    double sampleRate;
    Edges edges;
    Run run;
    double endAtStart = 0, m = 0, previous = 0, bangsHigh = 0, endHigh = 0, lastReported = 0, now = 0;
    std::int64_t countdown, bangCount = 0, endCount = 0;
};

}  // namespace quibbench
