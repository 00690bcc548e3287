// Per-sample cost of the generated patcher's process() against a plain,
// fused, hand-written loop doing the same work: the counter with its reset,
// the end flag, the phasor, the gates, the phasor's rising steps and the end
// flag's edges, and the number box's report check. Three workloads:
//
//   idle:      gates closed, the counter at rest at its count;
//   burst20:   gates open, 20 bangs a second (one long run);
//   loop1000:  gates open, 1000 bangs a second, runs of 8 repeating.
//
// Before timing, each case renders two seconds with both sides and checks
// that their outlets are bit-identical and that the workload is what it
// names (bangs when bursting, none when idle); a case that fails is skipped
// with an error. Timed blocks run through timedPatcherBlock and
// timedHandBlock, so that instruction counters can be limited to them:
//
//   valgrind --tool=callgrind --toggle-collect='*timedPatcherBlock*' \
//            --toggle-collect='*timedHandBlock*' build/release/bench/patcher/patcher_bench \
//            --benchmark_filter=... ; callgrind_annotate --inclusive=yes callgrind.out.*
#include "tarq_source.h"
#include "../sink_engine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000;

enum Workload { Idle, Burst20, Loop1000 };

struct Settings {
    double count, rate, loop, gate;
    bool start;
};

Settings settingsOf(Workload w)
{
    switch (w) {
    case Idle: return {4, 2, 0, 0, false};      // the defaults after start-up
    case Burst20: return {1e9, 20, 0, 1, true};
    case Loop1000: return {8, 1000, 1, 1, true};
    }
    return {};
}

// Counts what the patcher's edges would send: bangs and end bangs.
class CountingEngine : public quibbench::SinkEngine {
public:
    void scheduleClockEvent(TARQ::EventTarget* target, TARQ::ClockId index, double time) override
    {
        bangs += index == TARQ::tarqmatic::bangsRiseClock;
        endBangs += index == TARQ::tarqmatic::endRiseClock;
        SinkEngine::scheduleClockEvent(target, index, time);
    }
    std::int64_t bangs = 0, endBangs = 0;
};

struct PatcherSide {
    explicit PatcherSide(Workload w, TARQ::Index n)
    {
        p.engine = &engine;
        p.initialize();
        p.prepareToProcess(kRate, n, false);
        p.processClockEvent(0, TARQ::tarqmatic::startupClock, false, 0);   // closes the gates
        const Settings s = settingsOf(w);
        if (!s.start) return;
        p.processNumMessage(TARQ::tarqmatic::TAG_in2, 0, 0, s.count);
        p.processNumMessage(TARQ::tarqmatic::TAG_in3, 0, 0, s.rate);
        if (s.loop >= 1) p.processNumMessage(TARQ::tarqmatic::TAG_in5, 0, 0, 2);   // loop, no restart
        p.processBangMessage(TARQ::tarqmatic::TAG_in1, 0, 0);
    }
    void block(double* out, TARQ::Index n)
    {
        double* outs[1] = {out};
        p.process(nullptr, 0, outs, 1, n);
        engine.now += static_cast<double>(n) * 1000 / kRate;
    }
    CountingEngine engine;
    TARQ::tarqmatic p;
};

// The same computation written by hand: constant controls, one start at the
// first sample, one fused pass per block.
struct HandLoop {
    explicit HandLoop(Workload w)
    {
        const Settings s = settingsOf(w);
        h = s.rate / kRate;
        N = std::trunc(s.count);
        looping = s.loop >= 1;
        open = s.gate == 1;
        trigger = s.start;
    }
    void block(double* out, std::int64_t n)
    {
        const double msPerSample = 1000 / kRate;
        double pos = m, prev = previous, bangs = bangsHigh, ended = endHigh, first = 0, times = 0;
        std::int64_t rises = 0, ends = 0;
        for (std::int64_t i = 0; i < n; i++) {
            pos += h;
            const double c = N < pos ? N : (pos < 0 ? 0 : pos);
            const double e = N <= c ? 1 : 0;
            const bool reset = (i == 0 && trigger) || (looping && e != 0);
            pos = reset ? 0 : c;
            const double gated = open ? pos - static_cast<double>(static_cast<std::int64_t>(pos)) : 0;
            const bool rising = gated - prev > 0;
            prev = gated;
            if (bangs != 1) {
                if (rising) { rises++; times += now + static_cast<double>(i) * msPerSample; bangs = 1; }
            } else if (!rising) { times += now + static_cast<double>(i) * msPerSample; bangs = 0; }
            const double end = open && !(i == 0 && trigger) ? e : 0;
            if (ended != 1) {
                if (end != 0) { ends++; times += now + static_cast<double>(i) * msPerSample; ended = 1; }
            } else if (end == 0) { times += now + static_cast<double>(i) * msPerSample; ended = 0; }
            if (i == 0) first = open ? c : 0;
            out[i] = gated;
        }
        m = pos;
        previous = prev;
        bangCount += rises;
        endCount += ends;
        sink += times;
        bangsHigh = bangs;
        endHigh = ended;
        trigger = false;
        countdown -= n;
        if (n > 0 && first != lastReported && countdown < 1) {
            clock(now + static_cast<double>(n) * msPerSample);
            countdown = 4800;
            lastReported = first;
        }
        now += static_cast<double>(n) * msPerSample;
    }
    void clock(double time) { sink += time; }

    double h, N;
    bool looping, open, trigger;
    double m = 0, previous = 0, bangsHigh = 0, endHigh = 0, lastReported = 0, now = 0, sink = 0;
    std::int64_t countdown = 4800, bangCount = 0, endCount = 0;
};

__attribute__((noinline)) void timedPatcherBlock(PatcherSide& side, double* out, TARQ::Index n) { side.block(out, n); }
__attribute__((noinline)) void timedHandBlock(HandLoop& loop, double* out, std::int64_t n) { loop.block(out, n); }

// Two seconds on both sides: the outlets must agree bit for bit and the
// workload must be the one named. Returns an error text, or null.
const char* checkWorkload(Workload w, TARQ::Index n)
{
    PatcherSide side(w, n);
    HandLoop loop(w);
    std::vector<double> a(n), b(n);
    for (std::int64_t done = 0; done < 2 * static_cast<std::int64_t>(kRate); done += static_cast<std::int64_t>(n)) {
        side.block(a.data(), n);
        loop.block(b.data(), static_cast<std::int64_t>(n));
        if (n > 0 && std::memcmp(a.data(), b.data(), n * sizeof(double)) != 0) return "outlets differ";
    }
    if (side.engine.bangs != loop.bangCount) return "bang counts differ";
    if (w == Idle ? side.engine.bangs != 0 : side.engine.bangs == 0) return "workload not as named";
    return nullptr;
}

// The idle case starts timing once the counter rests (after its two seconds).
template <typename Side, typename Block>
void warmUp(Workload w, Side& side, std::vector<double>& out, TARQ::Index n, Block block)
{
    if (w != Idle) return;
    for (std::int64_t done = 0; done < 3 * static_cast<std::int64_t>(kRate); done += static_cast<std::int64_t>(n))
        block(side, out.data(), n);
}

void BM_Patcher(benchmark::State& state, Workload w)
{
    const TARQ::Index n = static_cast<TARQ::Index>(state.range(0));
    if (const char* error = checkWorkload(w, n)) {
        state.SkipWithError(error);
        return;
    }
    PatcherSide side(w, n);
    std::vector<double> out(n);
    warmUp(w, side, out, n, [](PatcherSide& s, double* o, TARQ::Index k) { s.block(o, k); });
    const std::int64_t bangsBefore = side.engine.bangs;
    for (auto _ : state) {
        timedPatcherBlock(side, out.data(), n);
        benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(side.engine.sink);
    const double seconds = static_cast<double>(state.iterations() * static_cast<std::int64_t>(n)) / kRate;
    state.counters["bangs/s"] = static_cast<double>(side.engine.bangs - bangsBefore) / seconds;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void BM_HandLoop(benchmark::State& state, Workload w)
{
    const std::int64_t n = state.range(0);
    HandLoop loop(w);
    std::vector<double> out(static_cast<size_t>(n));
    warmUp(w, loop, out, static_cast<TARQ::Index>(n),
           [](HandLoop& l, double* o, TARQ::Index k) { l.block(o, static_cast<std::int64_t>(k)); });
    const std::int64_t bangsBefore = loop.bangCount;
    for (auto _ : state) {
        timedHandBlock(loop, out.data(), n);
        benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(loop.sink);
    const double seconds = static_cast<double>(state.iterations() * n) / kRate;
    state.counters["bangs/s"] = static_cast<double>(loop.bangCount - bangsBefore) / seconds;
    state.SetItemsProcessed(state.iterations() * n);
}

// Reports each case as usual, then the patcher's time per block over the
// hand loop's for each workload and size.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0)
                perBlock[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("patcher / hand loop, time per block:\n");
        for (const auto& entry : perBlock) {
            const std::string& name = entry.first;
            if (name.rfind("BM_Patcher/", 0) != 0) continue;
            const auto hand = perBlock.find("BM_HandLoop/" + name.substr(11));
            if (hand != perBlock.end() && hand->second > 0)
                std::printf("  %-24s %.2f\n", name.substr(11).c_str(), entry.second / hand->second);
        }
    }

private:
    std::map<std::string, double> perBlock;
};

} // namespace

int main(int argc, char** argv)
{
    // QUIB_BENCH_ITERATIONS=K runs every case exactly K blocks (for
    // instruction counters: instructions per sample = count / (K * size)).
    const char* fixed = std::getenv("QUIB_BENCH_ITERATIONS");
    const struct {
        const char* name;
        Workload w;
    } workloads[] = {{"idle", Idle}, {"burst20", Burst20}, {"loop1000", Loop1000}};
    for (const auto& wl : workloads) {
        const Workload w = wl.w;
        auto* patcher = benchmark::RegisterBenchmark((std::string("BM_Patcher/") + wl.name).c_str(),
                                                     [w](benchmark::State& st) { BM_Patcher(st, w); });
        auto* hand = benchmark::RegisterBenchmark((std::string("BM_HandLoop/") + wl.name).c_str(),
                                                  [w](benchmark::State& st) { BM_HandLoop(st, w); });
        for (auto* b : {patcher, hand}) {
            b->Arg(1)->Arg(64)->Arg(512);
            if (fixed) b->Iterations(std::strtoll(fixed, nullptr, 10));
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
