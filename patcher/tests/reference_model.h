// A plain, per-sample model of the patch's counter chain and the messages
// that drive it, written apart from the patcher so that tests can check the
// patcher's fused block loop against it: every start and control change at
// its own sample, one at or beyond a block's end at its last sample.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace quibtest {

struct ReferenceModel {
    struct Controls {
        double count = 4, rate = 2, loop = 0, gate = 0;
    };
    struct Clock {
        int kind;          // 0 bangs rise, 1 bangs fall, 2 end rise, 3 end fall
        std::int64_t at;   // sample within the block
    };

    explicit ReferenceModel(double sampleRate) : sampleRate(sampleRate) {}

    // The message side, each at sample offset k of the coming block.
    void start(std::int64_t k)
    {
        current.gate = 1;
        rateOutput();
        countOutput();
        mark(k);
        change(k);
    }
    void count(double v) { countInlet = countRegister = {v}; }
    void countList(const std::vector<double>& l) { countInlet = countRegister = l; }
    void countBang() { countRegister = countInlet; }
    void rate(double v) { rateInlet = rateRegister = {v}; }
    void rateList(const std::vector<double>& l) { rateInlet = rateRegister = l; }
    void rateBang() { rateRegister = rateInlet; }
    void enableList(const std::vector<double>& l, std::int64_t k)
    {
        if (l.size() < 3) return;
        current.loop = l[2];
        change(k);
    }
    void forever(double w, std::int64_t k)
    {
        if (w == 1) {
            mark(k);
            rateOutput();
            countOutput();
        }
        current.loop = w;
        change(k);
    }
    void toggle(double v, std::int64_t k)
    {
        current.gate = v == 0 ? 0 : 1;
        change(k);
    }

    // One block of n samples: the gated phasor and the edge clocks.
    void block(std::int64_t n, std::vector<double>& out, std::vector<Clock>& clocks)
    {
        out.assign(static_cast<size_t>(n), 0);
        counter.assign(static_cast<size_t>(n), 0);
        endFlag.assign(static_cast<size_t>(n), 0);
        clocks.clear();
        size_t nextChange = 0, nextMark = 0;
        auto settle = [n](std::int64_t k) { return k < n - 1 ? k : n - 1; };
        for (std::int64_t i = 0; i < n; i++) {
            const Controls before = atStart;
            while (nextChange < changes.size() && settle(changes[nextChange].first) == i)
                atStart = changes[nextChange++].second;
            bool trigger = false;
            while (nextMark < marks.size() && settle(marks[nextMark]) == i) {
                trigger = true;
                nextMark++;
            }
            const double c = clampToCount(m + step(atStart), whole(atStart.count));
            const double e = whole(atStart.count) <= c ? 1 : 0;
            double ending = e;
            if (trigger) {
                const double N = whole(before.count);
                ending = (runEnded == 0 && N <= clampToCount(m + step(before), N)) ? 1 : 0;
            }
            const bool reset = trigger || (atStart.loop >= 1 && e != 0);
            m = reset ? 0 : c;
            runEnded = reset ? 0 : e;
            const bool open = atStart.gate == 1;
            const double gated = open ? phase(m) : 0;
            const bool rising = gated - previous > 0;
            previous = gated;
            if (bangsHigh != 1 && rising) { clocks.push_back({0, i}); bangsHigh = 1; }
            else if (bangsHigh == 1 && !rising) { clocks.push_back({1, i}); bangsHigh = 0; }
            const double ended = open ? ending : 0;
            if (endHigh != 1 && ended != 0) { clocks.push_back({2, i}); endHigh = 1; }
            else if (endHigh == 1 && ended == 0) { clocks.push_back({3, i}); endHigh = 0; }
            out[static_cast<size_t>(i)] = gated;
            counter[static_cast<size_t>(i)] = c;
            endFlag[static_cast<size_t>(i)] = ending;
        }
        atStart = current;
        changes.clear();
        marks.clear();
    }

    double m = 0;
    // The last block's counter and end flag (before the gates).
    std::vector<double> counter, endFlag;

private:
    static double whole(double v) { return std::isfinite(v) ? std::trunc(v) : v; }
    static double clampToCount(double x, double N) { return N < x ? N : (x < 0 ? 0 : x); }
    static double phase(double x)
    {
        if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0)) return 0;
        double p = x - std::floor(x);
        return p >= 1 ? p - 1 : p;
    }
    double step(const Controls& c) const { return sampleRate == 0 ? 0 : c.rate / sampleRate; }
    void rateOutput() { current.rate = rateRegister.empty() ? 0 : rateRegister[0]; }
    void countOutput()
    {
        const double x = countRegister.empty() ? 0 : countRegister[0];
        current.count = x < 1 ? 1 : x;
    }
    // A later event at an earlier sample replaces what was set for the samples after it.
    void mark(std::int64_t k)
    {
        while (!marks.empty() && marks.back() > k) marks.pop_back();
        marks.push_back(k);
    }
    void change(std::int64_t k)
    {
        while (!changes.empty() && changes.back().first >= k) changes.pop_back();
        changes.push_back({k, current});
    }

    double sampleRate;
    Controls current, atStart;
    std::vector<double> countInlet, countRegister, rateInlet, rateRegister;
    std::vector<std::pair<std::int64_t, Controls>> changes;
    std::vector<std::int64_t> marks;
    double previous = 0, bangsHigh = 0, endHigh = 0, runEnded = 0;
};

} // namespace quibtest
