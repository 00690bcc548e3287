// Per-sample cost of the patcher's process() against two hand-written loops
// doing the same work: the counter with its reset, the end flag, the phasor,
// the gates, the phasor's rising steps and the end flag's edges, and the
// number box's report check. The plain loop (hand_loop.h) takes every rule on
// every sample; the fused loop (fused_loop.h) works out each ramp's run
// length once, stores the outlet in pairs and repeats a resting sample; a
// test checks that all three agree over random sequences. Three workloads:
//
//   idle:      gates closed, the counter at rest at its count;
//   burst20:   gates open, 20 bangs a second (one long run);
//   loop1000:  gates open, 1000 bangs a second, runs of 8 repeating.
//
// Before timing, each case renders two seconds with all three and checks
// that their outlets are bit-identical and that the workload is what it
// names (bangs when bursting, none when idle); a case that fails is skipped
// with an error. Timed blocks run through timedPatcherBlock,
// timedHandBlock and timedFusedBlock, so that instruction counters can be
// limited to them:
//
//   QUIB_BENCH_ITERATIONS=20000 valgrind --tool=callgrind
//     --toggle-collect='*timedPatcherBlock*' --toggle-collect='*timedHandBlock*'
//     --toggle-collect='*timedFusedBlock*' build/release/bench/patcher/patcher_bench
//     --benchmark_filter=/burst20/64/ ; callgrind_annotate --inclusive=yes callgrind.out.*
// (one command line; with fixed iterations the case names end in
// "/iterations:K", hence the filter's closing slash; instructions per block
// = a timed function's count / K)
#include "tarq_source.h"
#include "../sink_engine.h"
#include "fused_loop.h"
#include "hand_loop.h"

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
    quibbench::CountingEngine engine;
    TARQ::tarqmatic p;
};

// What the hand loop's edges and reports would send, summed so that the
// compiler keeps the work.
struct SinkEdges {
    void edge(int, std::int64_t, double time) { sink += time; }
    void report(double time, double) { sink += time; }
    double sink = 0;
};

// A hand-written loop with the workload's constant controls and its start.
template <template <typename> class Loop>
struct HandSide {
    explicit HandSide(Workload w) : loop(kRate)
    {
        const Settings s = settingsOf(w);
        loop.set({s.count, s.rate, s.loop, s.gate}, s.start);
    }
    void block(double* out, std::int64_t n) { loop.block(out, n); }
    Loop<SinkEdges> loop;
};
using PlainSide = HandSide<quibbench::HandLoop>;
using FusedSide = HandSide<quibbench::FusedLoop>;
__attribute__((noinline)) void timedPatcherBlock(PatcherSide& side, double* out, TARQ::Index n) { side.block(out, n); }
__attribute__((noinline)) void timedHandBlock(PlainSide& hand, double* out, std::int64_t n) { hand.block(out, n); }
__attribute__((noinline)) void timedFusedBlock(FusedSide& hand, double* out, std::int64_t n) { hand.block(out, n); }

// Two seconds on all three: the outlets must agree bit for bit and the
// workload must be the one named. Returns an error text, or null.
const char* checkWorkload(Workload w, TARQ::Index n)
{
    PatcherSide side(w, n);
    PlainSide plain(w);
    FusedSide fused(w);
    std::vector<double> a(n), b(n), c(n);
    for (std::int64_t done = 0; done < 2 * static_cast<std::int64_t>(kRate); done += static_cast<std::int64_t>(n)) {
        side.block(a.data(), n);
        plain.block(b.data(), static_cast<std::int64_t>(n));
        fused.block(c.data(), static_cast<std::int64_t>(n));
        if (n > 0 && std::memcmp(a.data(), b.data(), n * sizeof(double)) != 0) return "outlets differ (plain loop)";
        if (n > 0 && std::memcmp(a.data(), c.data(), n * sizeof(double)) != 0) return "outlets differ (fused loop)";
    }
    if (side.engine.bangs != plain.loop.bangCount || side.engine.bangs != fused.loop.bangCount)
        return "bang counts differ";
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

template <typename Side, void (*timed)(Side&, double*, std::int64_t)>
void BM_Hand(benchmark::State& state, Workload w)
{
    const std::int64_t n = state.range(0);
    Side hand(w);
    std::vector<double> out(static_cast<size_t>(n));
    warmUp(w, hand, out, static_cast<TARQ::Index>(n),
           [](Side& l, double* o, TARQ::Index k) { l.block(o, static_cast<std::int64_t>(k)); });
    const std::int64_t bangsBefore = hand.loop.bangCount;
    for (auto _ : state) {
        timed(hand, out.data(), n);
        benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(hand.loop.edges.sink);
    const double seconds = static_cast<double>(state.iterations() * n) / kRate;
    state.counters["bangs/s"] = static_cast<double>(hand.loop.bangCount - bangsBefore) / seconds;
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
        std::printf("patcher / loop, time per block:   %-10s %-10s\n", "plain", "fused");
        for (const auto& entry : perBlock) {
            const std::string& name = entry.first;
            if (name.rfind("BM_Patcher/", 0) != 0) continue;
            const std::string workload = name.substr(11);
            std::printf("  %-31s", workload.c_str());
            for (const char* loop : {"BM_HandLoop/", "BM_FusedLoop/"}) {
                const auto hand = perBlock.find(loop + workload);
                if (hand != perBlock.end() && hand->second > 0) std::printf(" %-10.2f", entry.second / hand->second);
                else std::printf(" %-10s", "-");
            }
            std::printf("\n");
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
        auto* plain = benchmark::RegisterBenchmark(
            (std::string("BM_HandLoop/") + wl.name).c_str(),
            [w](benchmark::State& st) { BM_Hand<PlainSide, timedHandBlock>(st, w); });
        auto* fused = benchmark::RegisterBenchmark(
            (std::string("BM_FusedLoop/") + wl.name).c_str(),
            [w](benchmark::State& st) { BM_Hand<FusedSide, timedFusedBlock>(st, w); });
        for (auto* b : {patcher, plain, fused}) {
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
