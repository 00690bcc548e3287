// Costs of the headless host that must follow the work done, not what else
// is pending or alive (virtual time, 44.1 kHz, 64-sample blocks):
//   BM_BurstBesidePending/N: one second of host time of one "quib~" bursting
//       at 1000 bangs a second with audio on (its wrapper arms a clock from
//       the audio thread in every block with output), while N timed calls of
//       another object wait on the scheduler's queue far in the future;
//   BM_RearmBesidePending/N: one clock armed again from the main thread
//       while N timed calls wait;
//   BM_Teardown/N: the host's stop freeing N "quib~" objects.
// The figures at the smallest and the largest N should stay close (the
// first two) or grow with N (the third).
//
// Each checks the work it names: the burst counts its bangs and fails on a
// second without any, and when a pending call ran; the clock must fire once
// after its arms; the teardown must report N frees.
#include "zavo_api.h"
#include "zavo_host.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr double kFarAway = 1e12;  // host ms no run reaches

long g_bangs = 0;           // bangs of the bursting object's bang outlet
object* g_burster = nullptr;
long g_pending_ran = 0;     // pending calls that ran (none may)
long g_frees = 0;           // session objects the host freed
long g_ticks = 0;           // ticks of the bench clock

void on_outlet(void*, double, object* x, long outlet, symbol* sel, long, const atom*) {
    if (x == g_burster && outlet == 1 && sel == gensym("bang")) ++g_bangs;
}
void on_free(void*, object*) { ++g_frees; }
void pending_call(void*) { ++g_pending_ran; }
void clock_tick(void*) { ++g_ticks; }

// Starts the host (and loads the plug-in the first time; it stays loaded).
bool start_host(benchmark::State& state) {
    zvhost_config cfg{};
    if (zvhost_start(&cfg) != ERR_NONE) {
        state.SkipWithError("the host did not start");
        return false;
    }
    static bool loaded = false;
    if (!loaded) {
        char err[1024] = "";
        if (zvhost_load_plugin(QUIB_PLUGIN_FILE, err, sizeof err) != ERR_NONE) {
            zvhost_stop();
            state.SkipWithError((std::string("the plug-in did not load: ") + err).c_str());
            return false;
        }
        loaded = true;
    }
    zvhost_set_outlet_listener(on_outlet, nullptr);
    zvhost_set_free_listener(on_free, nullptr);
    return true;
}

void send_int(object* x, long inlet, long v) {
    atom a;
    atom_setlong(&a, v);
    zvhost_send(x, inlet, gensym("int"), 1, &a);
}

// N calls of `owner` on the scheduler's queue, the one clocks go on.
void make_pending(object* owner, long n) {
    for (long i = 0; i < n; ++i) zvhost_call_at(kFarAway + (double)i, ZVHOST_SCHEDULER, owner, pending_call, nullptr);
}

void BM_BurstBesidePending(benchmark::State& state) {
    if (!start_host(state)) return;
    object* other = zvhost_new_object("quib~", 0, nullptr);
    g_burster = zvhost_new_object("quib~", 0, nullptr);
    if (!other || !g_burster) {
        zvhost_stop();
        state.SkipWithError("no quib~ object");
        return;
    }
    make_pending(other, state.range(0));
    // quib~ inlets: 0 bang, 2 bangs per second, 4 forever.
    send_int(g_burster, 2, 1000);
    send_int(g_burster, 4, 1);
    zvhost_dsp_start(44100, 64);
    zvhost_send(g_burster, 0, gensym("bang"), 0, nullptr);
    zvhost_run_until(zvhost_now() + 100);
    g_bangs = 0;
    g_pending_ran = 0;
    long seconds = 0;
    for (auto _ : state) {
        const long before = g_bangs;
        zvhost_run_until(zvhost_now() + 1000);
        ++seconds;
        if (g_bangs == before) {
            state.SkipWithError("a second of the burst without a bang");
            break;
        }
    }
    const long bangs = g_bangs, ran = g_pending_ran;
    zvhost_stop();
    g_burster = nullptr;
    if (ran) state.SkipWithError("a pending call ran");
    state.counters["bangs_per_s"] = seconds ? (double)bangs / (double)seconds : 0;
}
BENCHMARK(BM_BurstBesidePending)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_RearmBesidePending(benchmark::State& state) {
    if (!start_host(state)) return;
    object* other = zvhost_new_object("quib~", 0, nullptr);
    clockobj* c = clock_new(nullptr, reinterpret_cast<zmethod>(reinterpret_cast<void (*)()>(clock_tick)));
    if (!other || !c) {
        zvhost_stop();
        state.SkipWithError("no object or clock");
        return;
    }
    make_pending(other, state.range(0));
    g_ticks = 0;
    double delay = 1;
    for (auto _ : state) {
        clock_fdelay(c, delay);
        delay = delay == 1 ? 2 : 1;  // another place in the queue each time
    }
    zvhost_run_until(zvhost_now() + 3);
    const long ticks = g_ticks;
    object_free(c);
    zvhost_stop();
    if (ticks != 1) state.SkipWithError(("the clock fired " + std::to_string(ticks) + " times, not once").c_str());
}
BENCHMARK(BM_RearmBesidePending)->Arg(100)->Arg(100000);

void BM_Teardown(benchmark::State& state) {
    const long n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        if (!start_host(state)) return;
        long made = 0;
        for (long i = 0; i < n; ++i) made += zvhost_new_object("quib~", 0, nullptr) != nullptr;
        g_frees = 0;
        state.ResumeTiming();
        zvhost_stop();
        if (made != n || g_frees != n) {
            state.SkipWithError(("made " + std::to_string(made) + " objects, freed " + std::to_string(g_frees)).c_str());
            break;
        }
    }
}
BENCHMARK(BM_Teardown)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
