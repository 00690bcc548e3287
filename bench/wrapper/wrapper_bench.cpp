// Cost of one 64-sample block of the burst patch at three depths:
//   perform:  the host's perform routine of a "quib~" object (wrapper block
//             operator, transport check, engine, patcher);
//   engine:   TARQ::CoreObject::process with the patcher;
//   patcher:  the generated patcher's process() alone, its engine a sink.
// Each idle (no burst running) and bursting (1000 bangs a second, looping).
// Host time moves one block between iterations, outside the timed part.
#include "tarq_external_wrapper.h"
#include "tarq_source.h"
#include "../sink_engine.h"

#include <benchmark/benchmark.h>

#include "zavo_cxx.h"

extern "C" void ext_main(void*);

namespace {

namespace zavo = lx9::zavo;
constexpr double kRate = 44100;
constexpr long kFrames = 64;
const double kBlockMs = 1000.0 / kRate * kFrames;

void hostOnce()
{
    static const bool started = [] {
        zavo::zvhost_start(nullptr);
        ext_main(nullptr);
        return true;
    }();
    (void)started;
}

zavo::atom longAtom(long v)
{
    zavo::atom a;
    zavo::atom_setlong(&a, v);
    return a;
}

void sendInt(zavo::object* x, long inlet, long v)
{
    zavo::atom a = longAtom(v);
    zavo::zvhost_send(x, inlet, zavo::gensym("int"), 1, &a);
}

void startBurst(zavo::object* x)
{
    sendInt(x, 1, 8);
    sendInt(x, 2, 1000);
    zavo::atom loop[3] = {longAtom(1), longAtom(2), longAtom(3)};
    zavo::zvhost_send(x, 3, zavo::gensym("list"), 3, loop);
    zavo::zvhost_send(x, 0, zavo::gensym("bang"), 0, nullptr);
}

void BM_Perform(benchmark::State& state)
{
    hostOnce();
    zavo::object* x = zavo::zvhost_new_object("quibbench~", 0, nullptr);
    auto* self = lx9::zell::instance_of<tarq_external_wrapper>(x);
    (*self->find_message("dspsetup"))(
        lx9::zell::atoms{lx9::zell::atom(kRate), lx9::zell::atom(zavo::atom_long(kFrames))}, -1);
    if (state.range(0)) startBurst(x);
    std::vector<double> out(kFrames);
    double* outs[1] = {out.data()};
    for (auto _ : state) {
        lx9::zell::performer<tarq_external_wrapper>::perform(x, nullptr, nullptr, 0, outs, 1, kFrames, 0, nullptr);
        benchmark::DoNotOptimize(out.data());
        state.PauseTiming();
        zavo::zvhost_run_until(zavo::zvhost_now() + kBlockMs);
        state.ResumeTiming();
    }
    zavo::object_free(x);
}

void BM_Engine(benchmark::State& state)
{
    hostOnce();
    TARQ::CoreObject core(nullptr);
    core.prepareToProcess(kRate, kFrames, false);
    auto handler = core.createParameterInterface(TARQ::ParameterEventInterface::Type(1), nullptr);
    if (state.range(0)) {
        core.scheduleEvent(TARQ::MessageEvent(TARQ::tarqmatic::TAG_in2, 0, 0, TARQ::MessageEvent::Number, 8));
        core.scheduleEvent(TARQ::MessageEvent(TARQ::tarqmatic::TAG_in3, 0, 0, TARQ::MessageEvent::Number, 1000));
        auto loop = std::make_shared<TARQ::list>(TARQ::list{1, 2, 3});
        core.scheduleEvent(TARQ::MessageEvent(TARQ::tarqmatic::TAG_in4, 0, 0, TARQ::MessageEvent::List, 0, loop));
        core.scheduleEvent(TARQ::MessageEvent(TARQ::tarqmatic::TAG_in1, 0, 0, TARQ::MessageEvent::Bang));
    }
    std::vector<double> out(kFrames);
    double* outs[1] = {out.data()};
    double t = 0;
    for (auto _ : state) {
        core.setCurrentTime(t);
        core.process(nullptr, 0, outs, 1, kFrames, nullptr, nullptr);
        benchmark::DoNotOptimize(out.data());
        t += kBlockMs;
    }
}

using quibbench::SinkEngine;

void BM_Patcher(benchmark::State& state)
{
    SinkEngine engine;
    TARQ::PatcherInterface* p = TARQ::createtarqmatic();
    p->engine = &engine;
    p->initialize();
    p->prepareToProcess(kRate, kFrames, false);
    if (state.range(0)) {
        p->processNumMessage(TARQ::tarqmatic::TAG_in2, 0, 0, 8);
        p->processNumMessage(TARQ::tarqmatic::TAG_in3, 0, 0, 1000);
        p->processListMessage(TARQ::tarqmatic::TAG_in4, 0, 0, TARQ::list{1, 2, 3});
        p->processBangMessage(TARQ::tarqmatic::TAG_in1, 0, 0);
    }
    std::vector<double> out(kFrames);
    double* outs[1] = {out.data()};
    for (auto _ : state) {
        p->process(nullptr, 0, outs, 1, kFrames);
        benchmark::DoNotOptimize(out.data());
        engine.now += kBlockMs;
    }
    benchmark::DoNotOptimize(engine.sink);
    p->destroy();
}

}  // namespace

BENCHMARK(BM_Perform)->ArgName("bursting")->Arg(0)->Arg(1);
BENCHMARK(BM_Engine)->ArgName("bursting")->Arg(0)->Arg(1);
BENCHMARK(BM_Patcher)->ArgName("bursting")->Arg(0)->Arg(1);
BENCHMARK_MAIN();
