// The plain loop of hand_loop.h fused, as a reference for what the
// patcher's block can cost: a rising ramp works out once how many samples it
// can take without a test (the patcher's bound, TARQ::rampStepsWithoutTest)
// and stores them in pairs; a sample that changes nothing of the chain
// repeats to the block's end, stored in pairs, four pairs a round; every
// other sample takes the plain loop's rule. Same controls, same output bit
// for bit (a test checks all three against each other).
#pragma once

#include "hand_loop.h"
#include "tarq_source.h"

#include <cstdint>
#include <cstring>

namespace quibbench {

// Two samples of the outlet, stored at once.
typedef double Pair __attribute__((vector_size(16)));

template <typename Edges>
struct FusedLoop : HandLoop<Edges> {
    using Base = HandLoop<Edges>;
    using Base::Base;

    void block(double* out, std::int64_t n)
    {
        const double msPerSample = 1000 / this->sampleRate, t0 = this->now;
        const HandRun r = this->run;
        HandChain s = this->chain();
        double first = 0;
        std::int64_t i = 0;
        while (i < n) {
            const bool start = i == 0 && r.trigger;
            // A ramp with the gates open between two whole positions: no
            // edge, no end, the phase is the position's fraction.
            if (!start && r.open && s.bangs == 1 && s.ended == 0 && r.h > 0 && s.pos >= 0 && s.pos < 0x1p52) {
                const double k = static_cast<double>(static_cast<std::int64_t>(s.pos));
                const double limit = r.N < k + 1 ? r.N : k + 1;
                const std::int64_t steps =
                    s.prev == s.pos - k
                        ? static_cast<std::int64_t>(TARQ::rampStepsWithoutTest(s.pos, limit, r.h, n - i))
                        : 0;
                if (steps > 0) {
                    if (i == 0) first = s.pos + r.h;
                    double pos = s.pos;
                    double* o = out + i;
                    const Pair whole = {k, k};
                    for (double* const end = o + (steps & ~std::int64_t(1)); o < end; o += 2) {
                        const double a = pos + r.h;
                        pos = a + r.h;
                        const Pair p = Pair{a, pos} - whole;
                        std::memcpy(o, &p, sizeof p);
                    }
                    if (steps & 1) {
                        pos += r.h;
                        *o = pos - k;
                    }
                    s.pos = pos;
                    s.prev = pos - k;
                    i += steps;
                    continue;
                }
            }
            const HandChain was = s;
            const double c = handSample(s, r, start, this->endAtStart, i, t0, msPerSample, this->edges);
            if (i == 0) first = r.open ? c : 0;
            out[i++] = s.prev;
            if (!start && s.pos == was.pos && s.prev == was.prev && s.bangs == was.bangs && s.ended == was.ended) {
                // At rest: every further sample is this one.
                const Pair pair = {s.prev, s.prev};
                double* o = out + i;
                const std::int64_t left = n - i;
                for (double* const end = o + (left & ~std::int64_t(7)); o < end; o += 8) {
                    std::memcpy(o, &pair, sizeof pair);
                    std::memcpy(o + 2, &pair, sizeof pair);
                    std::memcpy(o + 4, &pair, sizeof pair);
                    std::memcpy(o + 6, &pair, sizeof pair);
                }
                for (double* const end = o + (left & 6); o < end; o += 2) std::memcpy(o, &pair, sizeof pair);
                if (left & 1) *o = s.prev;
                i = n;
            }
        }
        this->finish(s, first, n);
    }
};

}  // namespace quibbench
