// Cost of one 64-sample block of the burst patch at three depths:
//   perform:  the host's perform routine of a "quib~" object (wrapper block
//             operator, transport check, engine, patcher);
//   engine:   TARQ::CoreObject::process with the patcher, served by an
//             asynchronous interface with a handler, as the wrapper's is;
//   patcher:  the generated patcher's process() alone, its engine a sink.
// Two workloads, each at 48 kHz:
//   idle:      the gates closed, the counter at rest at its count;
//   loop1000:  1000 bangs a second, runs of 8 repeating.
//
// Before timing, two seconds run on all three sides: the patcher alone must
// emit bangs and end bangs when bursting and none when idle, and the engine
// and the perform routine must emit what the patcher alone does (a second
// engine block per host block, such as a no-audio tick, would double them).
// The timed run fails the same way when its own blocks emit the wrong work.
//
// The perform routine reads the host's time, which in the stand-in host only
// moves inside zvhost_run_until. The timed loop therefore gives each block
// its time from a bench clock (gettime_forobject is answered here while the
// loop runs) and lets the host catch up every kCatchUp blocks outside the
// timed part, where the scheduler thread drains the object's output. So the
// timed part holds only blocks, and the pause costs little per block.
// The perform routine's blocks run on the host's audio thread, as a host
// runs them: there the host reads its transport without a lock.
//
// Timed blocks run through timedPerformBlock, timedEngineBlock and
// timedPatcherBlock, so that instruction counters can be limited to them:
//
//   QUIB_BENCH_ITERATIONS=20000 [QUIB_BENCH_CATCHUP=1] valgrind --tool=callgrind
//       --toggle-collect='*timedPerformBlock*' --toggle-collect='*timedPatcherBlock*'
//       --toggle-collect='*timedEngineBlock*' build/release/bench/wrapper/wrapper_bench
//       --benchmark_filter=BM_Perform/loop1000
//   callgrind_annotate callgrind.out.* | grep 'PROGRAM TOTALS'   (/ 20000: per block)
#include "tarq_external_wrapper.h"
#include "tarq_source.h"
#include "../sink_engine.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zavo_cxx.h"

extern "C" void ext_main(void*);

namespace {

namespace zavo = lx9::zavo;
using TARQ::tarqmatic;
constexpr double kRate = 48000;
constexpr long kFrames = 64;
constexpr double kBlockMs = 1000.0 / kRate * kFrames;
// Blocks between two catch-ups of the host: at 1000 bangs a second about
// 200 outgoing events wait meanwhile. QUIB_BENCH_CATCHUP=1 catches up after
// every block, as a host whose scheduler keeps pace does: each bursting block
// then starts the drain again (the pause makes the time figures useless, the
// instruction counts are not affected).
const int64_t kCatchUp = [] {
    const char* every = std::getenv("QUIB_BENCH_CATCHUP");
    const long long n = every ? std::strtoll(every, nullptr, 10) : 0;
    return n > 0 ? static_cast<int64_t>(n) : int64_t{128};
}();

// While set (on the bench's thread), the host's time is the bench clock.
thread_local bool t_benchClock = false;
double g_benchNow = 0;

}  // namespace

extern "C" double gettime_forobject(void* x)
{
    using Fn = double (*)(void*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "gettime_forobject"));
    return t_benchClock ? g_benchNow : real(x);
}

namespace {

enum Workload { Idle, Loop1000 };

// Bangs and end bangs, however they are counted on each side.
struct Emitted {
    int64_t bangs = 0, endBangs = 0;
    Emitted operator-(const Emitted& o) const { return {bangs - o.bangs, endBangs - o.endBangs}; }
};

// A case that emits no bangs or no end bangs bursting, or any idle, is not
// the workload it names.
const char* workloadError(Workload w, const Emitted& e)
{
    if (w == Idle) return e.bangs == 0 && e.endBangs == 0 ? nullptr : "idle case emitted bangs";
    return e.bangs > 0 && e.endBangs > 0 ? nullptr : "bursting case emitted no bangs or no end bangs";
}

// ---- patcher alone ------------------------------------------------------

struct PatcherSide {
    explicit PatcherSide(Workload w)
    {
        p.engine = &engine;
        p.initialize();
        p.prepareToProcess(kRate, kFrames, false);
        p.processClockEvent(0, tarqmatic::startupClock, false, 0);  // closes the gates
        if (w == Idle) return;
        p.processNumMessage(tarqmatic::TAG_in2, 0, 0, 8);
        p.processNumMessage(tarqmatic::TAG_in3, 0, 0, 1000);
        p.processNumMessage(tarqmatic::TAG_in5, 0, 0, 2);  // loop, no restart
        p.processBangMessage(tarqmatic::TAG_in1, 0, 0);
    }
    void block(double* out)
    {
        double* outs[1] = {out};
        p.process(nullptr, 0, outs, 1, kFrames);
        engine.now += kBlockMs;
    }
    void catchUp() {}
    template <typename F>
    void onBlockThread(F&& f) { f(); }
    Emitted emitted() const { return {engine.bangs, engine.endBangs}; }

    quibbench::CountingEngine engine;
    tarqmatic p;
};

// ---- engine ---------------------------------------------------------------

class CountingHandler : public TARQ::EventHandler {
public:
    void eventsAvailable() override {}
    void handleMessageEvent(const TARQ::MessageEvent& e) override
    {
        emitted.bangs += e.tag == tarqmatic::TAG_out2;
        emitted.endBangs += e.tag == tarqmatic::TAG_out3;
    }
    Emitted emitted;
};

struct EngineSide {
    explicit EngineSide(Workload w)
    {
        core.prepareToProcess(kRate, kFrames, false);
        if (w == Idle) return;
        core.scheduleEvent(TARQ::MessageEvent(tarqmatic::TAG_in2, 0, 0, TARQ::MessageEvent::Number, 8));
        core.scheduleEvent(TARQ::MessageEvent(tarqmatic::TAG_in3, 0, 0, TARQ::MessageEvent::Number, 1000));
        core.scheduleEvent(TARQ::MessageEvent(tarqmatic::TAG_in5, 0, 0, TARQ::MessageEvent::Number, 2));
        core.scheduleEvent(TARQ::MessageEvent(tarqmatic::TAG_in1, 0, 0, TARQ::MessageEvent::Bang));
    }
    void block(double* out)
    {
        double* outs[1] = {out};
        core.setCurrentTime(now);
        core.process(nullptr, 0, outs, 1, kFrames, nullptr, nullptr);
        now += kBlockMs;
    }
    // The handler's thread drains what the blocks queued.
    void catchUp() { handler.parameterInterface->drainEvents(); }
    template <typename F>
    void onBlockThread(F&& f) { f(); }
    Emitted emitted()
    {
        catchUp();
        return handler.emitted;
    }

    TARQ::CoreObject core{nullptr};
    CountingHandler handler;
    TARQ::UniquePtr<TARQ::ParameterEventInterface> served{
        core.createParameterInterface(TARQ::ParameterEventInterface::MultiProducer, &handler)};
    double now = 0;
};

// ---- perform routine --------------------------------------------------------

std::map<zavo::object*, Emitted>& outletCounts()
{
    static std::map<zavo::object*, Emitted> counts;
    return counts;
}

void countOutlet(void*, double, zavo::object* x, long outlet, zavo::symbol*, long, const zavo::atom*)
{
    const auto it = outletCounts().find(x);
    if (it == outletCounts().end()) return;
    it->second.bangs += outlet == 1;
    it->second.endBangs += outlet == 2;
}

void hostOnce()
{
    static const bool started = [] {
        zavo::zvhost_config config{kRate, kFrames, 0, nullptr};
        zavo::zvhost_start(&config);
        zavo::zvhost_set_outlet_listener(&countOutlet, nullptr);
        ext_main(nullptr);
        return true;
    }();
    (void)started;
}

void send(zavo::object* x, long inlet, const char* selector, long v = 0)
{
    zavo::atom a;
    zavo::atom_setlong(&a, v);
    zavo::zvhost_send(x, inlet, zavo::gensym(selector), selector[0] == 'b' ? 0 : 1, &a);
}

struct PerformSide {
    explicit PerformSide(Workload w)
    {
        hostOnce();
        x = zavo::zvhost_new_object("quibbench~", 0, nullptr);
        outletCounts()[x] = Emitted{};
        // The object polls the host's audio state once after set-up and,
        // finding it off, arms its no-audio tick; then audio starts as the
        // host starts it ("dsp64" sends "dspsetup", then "dspstate" 1), so
        // the tick stops and only the perform routine runs the engine.
        zavo::zvhost_run_until(zavo::zvhost_now() + kBlockMs);
        auto* self = lx9::zell::instance_of<tarq_external_wrapper>(x);
        (*self->find_message("dspsetup"))(
            lx9::zell::atoms{lx9::zell::atom(kRate), lx9::zell::atom(zavo::atom_long(kFrames))}, -1);
        (*self->find_message("dspstate"))(lx9::zell::atoms{lx9::zell::atom(zavo::atom_long(1))}, -1);
        zavo::zvhost_run_until(zavo::zvhost_now() + kBlockMs);
        g_benchNow = zavo::zvhost_now();
        if (w == Idle) return;
        send(x, 1, "int", 8);
        send(x, 2, "int", 1000);
        send(x, 4, "int", 2);
        send(x, 0, "bang");
    }
    ~PerformSide()
    {
        outletCounts().erase(x);
        zavo::object_free(x);
    }
    void block(double* out)
    {
        double* outs[1] = {out};
        t_benchClock = true;
        lx9::zell::performer<tarq_external_wrapper>::perform(x, nullptr, nullptr, 0, outs, 1, kFrames, 0, nullptr);
        t_benchClock = false;
        g_benchNow += kBlockMs;
    }
    // The host reaches the bench clock, serving the drains of the output.
    void catchUp() { zavo::zvhost_run_until(g_benchNow); }
    // A host calls perform on its audio thread, where (for one) it reads
    // its transport without a lock or a registry look-up. So blocks run
    // there: the main thread hands f to the audio thread, waits for it, and
    // then catches up.
    template <typename F>
    void onBlockThread(F&& f)
    {
        struct Call {
            F& f;
            bool ran;
        } call{f, false};
        zavo::zvhost_call_at(zavo::zvhost_now(), zavo::ZVHOST_AUDIO, x, [](void* ctx) {
            auto* c = static_cast<Call*>(ctx);
            c->ran = zavo::systhread_isaudiothread() != 0;
            if (c->ran) c->f();
        }, &call);
        catchUp();
        if (!call.ran) {
            std::fprintf(stderr, "the host ran no block on its audio thread\n");
            std::abort();
        }
    }
    Emitted emitted()
    {
        catchUp();
        return outletCounts()[x];
    }

    zavo::object* x = nullptr;
};

__attribute__((noinline)) void timedPerformBlock(PerformSide& s, double* out) { s.block(out); }
__attribute__((noinline)) void timedEngineBlock(EngineSide& s, double* out) { s.block(out); }
__attribute__((noinline)) void timedPatcherBlock(PatcherSide& s, double* out) { s.block(out); }

void timedBlock(PerformSide& s, double* out) { timedPerformBlock(s, out); }
void timedBlock(EngineSide& s, double* out) { timedEngineBlock(s, out); }
void timedBlock(PatcherSide& s, double* out) { timedPatcherBlock(s, out); }

// The idle case starts once the counter rests (two seconds after start-up);
// the bursting one after a first second, so every queue has its size.
// Runs n blocks on the side's block thread, catching up every kCatchUp.
template <typename Side>
void runBlocks(Side& side, int64_t n, std::vector<double>& out)
{
    for (int64_t done = 0; done < n;) {
        const int64_t chunk = std::min(kCatchUp, n - done);
        side.onBlockThread([&] {
            for (int64_t k = 0; k < chunk; ++k) side.block(out.data());
        });
        side.catchUp();
        done += chunk;
    }
}

// The idle case starts once the counter rests (two seconds after start-up);
// the bursting one after a first second, so every queue has its size.
template <typename Side>
void warmUp(Workload w, Side& side, std::vector<double>& out)
{
    runBlocks(side, static_cast<int64_t>((w == Idle ? 3000 : 1000) / kBlockMs), out);
}

// Two seconds on each side: the workload must be the one named, and the
// engine and the perform routine must emit what the patcher alone does
// (the block that scheduled the last edges has not delivered them yet:
// one fewer is fine). Returns an error text, or null.
const char* checkWorkload(Workload w)
{
    PatcherSide patcher(w);
    EngineSide engine(w);
    PerformSide perform(w);
    std::vector<double> out(kFrames);
    warmUp(w, patcher, out);
    warmUp(w, engine, out);
    warmUp(w, perform, out);
    const Emitted before[3] = {patcher.emitted(), engine.emitted(), perform.emitted()};
    const int64_t blocks = static_cast<int64_t>(2000 / kBlockMs);
    runBlocks(patcher, blocks, out);
    runBlocks(engine, blocks, out);
    runBlocks(perform, blocks, out);
    const Emitted alone = patcher.emitted() - before[0];
    if (const char* error = workloadError(w, alone)) return error;
    for (const Emitted& e : {engine.emitted() - before[1], perform.emitted() - before[2]}) {
        const auto near = [](int64_t got, int64_t want) { return got == want || got + 1 == want; };
        if (!near(e.bangs, alone.bangs) || !near(e.endBangs, alone.endBangs))
            return "engine or perform routine emitted other bangs than the patcher alone";
    }
    return nullptr;
}

template <typename Side>
void runCase(benchmark::State& state, Workload w)
{
    static const char* errors[2] = {checkWorkload(Idle), checkWorkload(Loop1000)};
    if (errors[w]) {
        state.SkipWithError(errors[w]);
        return;
    }
    Side side(w);
    std::vector<double> out(kFrames);
    warmUp(w, side, out);
    const Emitted before = side.emitted();
    // Chunks of kCatchUp blocks on the block thread, which alone starts and
    // stops the timer (its CPU time is the one measured); the catch-up
    // between chunks, and the hand-over, stay outside the timed part.
    bool running = true, started = false;
    while (running) {
        side.onBlockThread([&] {
            if (started) state.ResumeTiming();
            started = true;
            for (int64_t k = 0; k < kCatchUp; ++k) {
                if (!state.KeepRunning()) {
                    running = false;
                    return;
                }
                timedBlock(side, out.data());
                benchmark::DoNotOptimize(out.data());
            }
            state.PauseTiming();
        });
        side.catchUp();
    }
    const Emitted done = side.emitted() - before;
    const double seconds = static_cast<double>(state.iterations()) * kBlockMs / 1000;
    // The short runs that size the iteration count span too few blocks for
    // an end bang; a tenth of a second holds a dozen.
    if (w == Idle || seconds >= 0.1)
        if (const char* error = workloadError(w, done)) state.SkipWithError(error);
    state.counters["bangs/s"] = static_cast<double>(done.bangs) / seconds;
    state.counters["ends/s"] = static_cast<double>(done.endBangs) / seconds;
}

// Reports each case as usual, then the perform routine's and the engine's
// time per block over the patcher's, per workload.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Single runs, or the mean of repetitions; keyed by the case's name
        // without the repetition or iteration suffixes.
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0 &&
                (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean"))
                perBlock[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("time per 64-sample block over the patcher alone's:\n");
        for (const char* workload : {"idle", "loop1000"}) {
            const auto patcher = perBlock.find(std::string("BM_Patcher/") + workload);
            if (patcher == perBlock.end() || !(patcher->second > 0)) continue;
            for (const char* depth : {"BM_Perform/", "BM_Engine/"}) {
                const auto it = perBlock.find(std::string(depth) + workload);
                if (it != perBlock.end())
                    std::printf("  %-20s %.2f\n", (std::string(depth + 3) + workload).c_str(),
                                it->second / patcher->second);
            }
        }
    }

private:
    std::map<std::string, double> perBlock;
};

}  // namespace

int main(int argc, char** argv)
{
    // QUIB_BENCH_ITERATIONS=K runs every case exactly K blocks (for
    // instruction counters: instructions per block = count / K).
    const char* fixed = std::getenv("QUIB_BENCH_ITERATIONS");
    const struct {
        const char* name;
        Workload w;
    } workloads[] = {{"idle", Idle}, {"loop1000", Loop1000}};
    for (const auto& wl : workloads) {
        const Workload w = wl.w;
        benchmark::internal::Benchmark* cases[] = {
            benchmark::RegisterBenchmark((std::string("BM_Perform/") + wl.name).c_str(),
                                         [w](benchmark::State& st) { runCase<PerformSide>(st, w); }),
            benchmark::RegisterBenchmark((std::string("BM_Engine/") + wl.name).c_str(),
                                         [w](benchmark::State& st) { runCase<EngineSide>(st, w); }),
            benchmark::RegisterBenchmark((std::string("BM_Patcher/") + wl.name).c_str(),
                                         [w](benchmark::State& st) { runCase<PatcherSide>(st, w); }),
        };
        if (fixed)
            for (auto* b : cases) b->Iterations(std::strtoll(fixed, nullptr, 10));
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    zavo::zvhost_stop();
    return 0;
}
