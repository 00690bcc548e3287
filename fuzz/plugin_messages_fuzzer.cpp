// Messages of every kind to a plug-in of the wrapper ("quib~", or with
// FUZZ_TEST_PLUGIN the wrapper's test plug-in "tarqtest~", whose patch has
// parameters of every kind, MIDI ports, signal inputs, inport messages,
// transport output and data references), loaded into the stand-in host the
// way the host loads it. The input is decoded into steps: a message (object,
// thread, inlet, selector, atoms, delay), a run of host time, audio on with a
// sample rate and vector size or off, a transport change, a preset read and
// written back (also with values of the wrong kind), an object freed and
// made again. Every step is legal for a host to do.
#include "zavo_cxx.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace zavo = lx9::zavo;

zavo::symbol* S(const char* t) { return zavo::gensym(t); }

// FUZZ_TRACE=1 prints every decoded step: a crashing input, read back.
bool trace()
{
    static const bool on = std::getenv("FUZZ_TRACE") != nullptr;
    return on;
}

void note(const char* what, double value = 0)
{
    if (trace()) std::fprintf(stderr, "step: %.3f %s %g\n", zavo::zvhost_now(), what, value);
}

constexpr size_t kMaxSteps = 32;
constexpr size_t kMaxObjects = 3;
constexpr double kMaxRunMs = 60;

#ifdef FUZZ_TEST_PLUGIN
const char* const kClass = "tarqtest~";
#define FUZZ_PATCH_WORDS                                                                            \
    "freq", "note", "settempo", "seek", "play", "sig", "report", "announce", "peek", "stamp", "touch", \
        "delay", "setgain", "fill", "write", "gain", "mute", "mode", "secret", "inner", "low", "high",
#else
const char* const kClass = "quib~";
#define FUZZ_PATCH_WORDS
#endif

const char* const kSelectors[] = {
    "bang", "int", "float", "list", "message", "anything", "in1", "in2", "in3", "in4", "in5", "in6",
    "value", "getvalueof", "setvalueof", "preset", "dspstate", "notify", "setup", "dsp64", "assist",
    "dspsetup", "zavoclass_setup", "parameter_attr_override", "set", "out4", "", FUZZ_PATCH_WORDS};
const char* const kWords[] = {"in1", "in2", "in3", "in4", "in5", "in0", "in", "in01", "out1",
                              "bang", "int", "float", "list", "", "@value", "foo", FUZZ_PATCH_WORDS};

// Sample rate and vector size pairs: ordinary ones, odd ones and extremes
// that keep the number of blocks of a run bounded.
const struct {
    double sr;
    long vs;
} kAudio[] = {{44100, 64}, {48000, 128}, {96000, 32}, {22050, 1000}, {8000, 1}, {44100, 4096},
              {1, 1}, {768000, 8192}, {11025, 3}, {0, 0}};

double anyDouble(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: return double(in.ConsumeIntegralInRange<int64_t>(-4, 20));
        case 1: return in.ConsumeFloatingPoint<double>();
        case 2: {
            const uint64_t bits = in.ConsumeIntegral<uint64_t>();
            double d;
            std::memcpy(&d, &bits, sizeof d);  // NaNs, infinities, denormals
            return d;
        }
        default: return in.ConsumeFloatingPointInRange<double>(-1e3, 1e3);
    }
}

zavo::atom anyAtom(FuzzedDataProvider& in)
{
    zavo::atom a{};
    switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0: zavo::atom_setlong(&a, in.ConsumeIntegralInRange<int64_t>(-2, 12)); break;
        case 1: zavo::atom_setlong(&a, in.ConsumeIntegral<int64_t>()); break;
        case 2: zavo::atom_setfloat(&a, anyDouble(in)); break;
        case 3: zavo::atom_setsym(&a, S(in.PickValueInArray(kWords))); break;
        default: zavo::atom_setsym(&a, S(in.ConsumeRandomLengthString(8).c_str())); break;
    }
    return a;
}

std::vector<zavo::atom> anyAtoms(FuzzedDataProvider& in)
{
    std::vector<zavo::atom> atoms(in.ConsumeIntegralInRange<size_t>(0, 6));
    for (auto& a : atoms) a = anyAtom(in);
    return atoms;
}

zavo::object* newQuib(FuzzedDataProvider& in)
{
    std::vector<zavo::atom> args;
    if (in.ConsumeIntegralInRange(0, 7) == 0) args = anyAtoms(in);
    return zavo::zvhost_new_object(kClass, long(args.size()), args.empty() ? nullptr : args.data());
}

// Reads the preset of x and writes back either it or a copy whose values
// were replaced with values of any kind.
void presetRoundTrip(FuzzedDataProvider& in, zavo::object* x)
{
    long ac = 0;
    zavo::atom* av = nullptr;
    if (zavo::object_attr_getvalueof(x, S("value"), &ac, &av) != zavo::ERR_NONE) return;
    zavo::dictionary* got = (ac == 1 && zavo::atomisdictionary(&av[0]))
                                ? static_cast<zavo::dictionary*>(zavo::atom_getobj(&av[0]))
                                : nullptr;
    if (got && in.ConsumeBool()) {
        zavo::dictionary* changed = zavo::dictionary_new();
        long n = 0;
        zavo::symbol** keys = nullptr;
        if (zavo::dictionary_getkeys(got, &n, &keys) == zavo::ERR_NONE) {
            for (long i = 0; i < n; ++i) {
                if (in.ConsumeBool()) continue;
                const int kind = in.ConsumeIntegralInRange(0, 3);
                if (trace()) std::fprintf(stderr, "step:   preset entry %s becomes kind %d\n", keys[i]->name, kind);
                switch (kind) {
                    case 0: zavo::dictionary_appendfloat(changed, keys[i], anyDouble(in)); break;
                    case 1: zavo::dictionary_appendstring(changed, keys[i], in.ConsumeRandomLengthString(6).c_str()); break;
                    case 2: zavo::dictionary_appenddictionary(changed, keys[i], zavo::dictionary_new()); break;
                    default: {
                        std::vector<zavo::atom> atoms = anyAtoms(in);
                        zavo::dictionary_appendatoms(changed, keys[i], long(atoms.size()), atoms.data());
                        break;
                    }
                }
            }
            zavo::dictionary_freekeys(got, n, keys);
        }
        zavo::atom a{};
        zavo::atom_setobj(&a, changed);
        zavo::object_attr_setvalueof(x, S("value"), 1, &a);
        zavo::object_free(changed);
    } else if (ac > 0) {
        zavo::object_attr_setvalueof(x, S("value"), ac, av);
    }
    for (long k = 0; k < ac; ++k)
        if (zavo::atomisdictionary(&av[k])) zavo::object_free(zavo::atom_getobj(&av[k]));
    if (av) zavo::sysmem_freeptr(av);
}

void transportStep(FuzzedDataProvider& in)
{
    zavo::itmobj* t = zavo::itm_getfromarg(nullptr, S(""));
    if (!t) return;
    switch (in.ConsumeIntegralInRange(0, 4)) {
        // Within what the host's transport accepts: tempi above 0 up to
        // 1000, positions from 0 to far beyond any 64-bit tick count.
        case 0: zavo::object_attr_setfloat(t, S("tempo"), in.ConsumeFloatingPointInRange<double>(1e-6, 1000)); break;
        case 1: zavo::itm_resume(t); break;
        case 2: zavo::itm_pause(t); break;
        case 3: {
            const double ticks = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(0, 1e9)
                                                  : in.ConsumeFloatingPointInRange<double>(0, 1e300);
            zavo::itm_seek(t, zavo::itm_getticks(t), ticks, 0);
            break;
        }
        default:
            zavo::itm_settimesignature(t, in.ConsumeIntegralInRange<long>(1, 64), in.ConsumeIntegralInRange<long>(1, 64), 0);
            break;
    }
}

}  // namespace

// LeakSanitizer crashes while it walks the dynamic thread-local storage of the
// host's threads once the plug-in is loaded with dlopen; without thread-local
// storage as a root it can only report more, never less.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }

// The host reports an exception that an object let out into one of its
// loops; a real host would end there, so the input counts as a crash.
static void onConsole(void*, double, int level, zavo::object*, const char* text)
{
    if (level == zavo::ZVHOST_ERROR && text && std::strncmp(text, "uncaught exception", 18) == 0) {
        std::fprintf(stderr, "the host caught an exception from an object: %s\n", text);
        std::abort();
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zavo::zvhost_config cfg{};
    if (zavo::zvhost_start(&cfg) != zavo::ERR_NONE) {
        std::fprintf(stderr, "the host did not start\n");
        std::abort();
    }
#ifdef FUZZ_TEST_PLUGIN
    // The test patch reads a file and a URL named in the environment when
    // it is made: neither here. Its first data reference binds to a buffer.
    unsetenv("TARQTEST_FILE");
    unsetenv("TARQTEST_URL");
#endif
    zavo::zvhost_set_console_listener(onConsole, nullptr);
    char err[512] = {0};
    if (zavo::zvhost_load_plugin(FUZZ_PLUGIN_PATH, err, sizeof err) != zavo::ERR_NONE) {
        std::fprintf(stderr, "cannot load %s: %s\n", FUZZ_PLUGIN_PATH, err);
        std::abort();
    }
#ifdef FUZZ_TEST_PLUGIN
    zavo::atom name{};
    zavo::atom_setsym(&name, S("buf32"));
    if (!zavo::zvhost_new_object("buffer~", 1, &name)) std::abort();
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) zavo::zvhost_set_device_context(1, in.ConsumeBool() ? 1 : 0);
    std::vector<zavo::object*> objects;
    if (zavo::object* x = newQuib(in)) objects.push_back(x);
    bool audio = false;

    for (size_t step = 0; step < kMaxSteps && in.remaining_bytes() > 0; ++step) {
        const int kind = in.ConsumeIntegralInRange(0, 11);
        zavo::object* x = objects.empty() ? nullptr : objects[in.ConsumeIntegralInRange<size_t>(0, objects.size() - 1)];
        if (kind <= 4) {
            if (!x) continue;
            const int thread = in.ConsumeIntegralInRange(0, 2);
            const long inlets = zavo::zvhost_inlet_count(x);
            const long inlet = in.ConsumeIntegralInRange<long>(0, inlets);  // one past the last, too
            const char* sel = in.PickValueInArray(kSelectors);
            std::vector<zavo::atom> atoms = anyAtoms(in);
            const double delay = in.ConsumeIntegralInRange(0, 3) == 0 ? 0 : in.ConsumeFloatingPointInRange<double>(0, 40);
            if (trace()) {
                std::fprintf(stderr, "step: %.3f +%g thread %d obj %p inlet %ld %s", zavo::zvhost_now(), delay, thread,
                             static_cast<void*>(x), inlet, sel);
                for (const auto& a : atoms) {
                    if (a.a_type == zavo::A_LONG) std::fprintf(stderr, " %lld", static_cast<long long>(a.a_w.w_long));
                    else if (a.a_type == zavo::A_FLOAT) std::fprintf(stderr, " %.17g", a.a_w.w_float);
                    else if (a.a_type == zavo::A_SYM) std::fprintf(stderr, " '%s'", a.a_w.w_sym->name);
                }
                std::fprintf(stderr, "\n");
            }
            if (inlet < inlets)
                zavo::zvhost_send_at(zavo::zvhost_now() + delay, thread, x, inlet, S(sel), long(atoms.size()),
                                     atoms.empty() ? nullptr : atoms.data());
        } else if (kind <= 6) {
            const double ms = in.ConsumeFloatingPointInRange<double>(0, kMaxRunMs);
            note("run", ms);
            zavo::zvhost_run_until(zavo::zvhost_now() + ms);
        } else if (kind == 7) {
            if (audio) {
                note("dsp off");
                zavo::zvhost_dsp_stop();
                audio = false;
            } else {
                const auto& a = in.PickValueInArray(kAudio);
                note("dsp on, vector size", double(a.vs));
                audio = zavo::zvhost_dsp_start(a.sr, a.vs) == zavo::ERR_NONE;
            }
        } else if (kind == 8) {
            note("transport");
            transportStep(in);
        } else if (kind == 9) {
            note("preset");
            if (x) presetRoundTrip(in, x);
        } else if (kind == 10) {
            if (x && in.ConsumeBool()) {
                for (auto it = objects.begin(); it != objects.end(); ++it)
                    if (*it == x) {
                        objects.erase(it);
                        break;
                    }
                zavo::object_free(x);
            }
            if (objects.size() < kMaxObjects)
                if (zavo::object* made = newQuib(in)) objects.push_back(made);
        } else {
            zavo::zvhost_set_device_context(in.ConsumeBool() ? 1 : 0, in.ConsumeBool() ? 1 : 0);
        }
    }
    zavo::zvhost_run_until(zavo::zvhost_now() + 5);
    if (audio) zavo::zvhost_dsp_stop();
    for (zavo::object* x : objects) zavo::object_free(x);
    zavo::zvhost_run_until(zavo::zvhost_now() + 5);
    zavo::zvhost_set_device_context(0, 0);
    zavo::zvhost_console_clear();
    return 0;
}
