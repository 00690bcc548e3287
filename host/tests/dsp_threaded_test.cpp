// The DSP chain: "dsp64" with connection counts, perform routines on the
// audio thread once per block, and messages timed before the block that
// contains their time.
#include "host_test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <stdexcept>
#include <thread>

// Counts allocations and mutex locks made while a perform routine runs, by
// replacing operator new and pthread_mutex_lock in this test program (not in
// sanitizer builds, which replace them themselves).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HOST_PROBE 0
#else
#define HOST_PROBE 1
#endif

namespace probe {
thread_local bool active = false;
std::atomic<long> allocations{0};
std::atomic<long> locks{0};
}  // namespace probe

#if HOST_PROBE
void* operator new(std::size_t n) {
    if (probe::active) probe::allocations.fetch_add(1);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Kept out of line: inlined where a constructor throws, its free() would be
// taken for releasing memory of operator new with the wrong function.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
    using Fn = int (*)(pthread_mutex_t*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (probe::active) probe::locks.fetch_add(1);
    return real(m);
}
#endif

namespace {

using hosttest::F;
using hosttest::L;

struct Osc {
    sigobject ob;
    double sr;
    long vs;
    short counts[4];
    long dsp64_calls;
    long dspstate_on;
    long dspstate_off;
    std::atomic<long>* blocks;
    double block_time;
    std::atomic<bool> audio_thread;
    double value;           // set by the "float" message
    double value_time;      // host time the message was delivered at
    double value_at_block;  // what the block after the message saw
    long frames;
};

hclass* g_osc = nullptr;

void osc_perform(Osc* x, object*, double** ins, long nins, double** outs, long nouts, long frames, long, void*) {
    x->block_time = gettime_forobject(x);
    x->audio_thread = systhread_isaudiothread();
    x->frames = frames;
    x->value_at_block = x->value;
    EXPECT_EQ(nins, 2);
    EXPECT_EQ(nouts, 1);
    for (long i = 0; i < frames; ++i) {
        EXPECT_EQ(ins[0][i], 0.0);
        outs[0][i] = x->value + (double)i;
    }
    x->blocks->fetch_add(1);
}

void osc_dsp64(Osc* x, object* chain, short* counts, double sr, long vs, long) {
    x->sr = sr;
    x->vs = vs;
    for (int i = 0; i < 4; ++i) x->counts[i] = counts[i];
    ++x->dsp64_calls;
    auto add = hosttest::method_as<void (*)(void*, void*, perform64_fn, long, void*)>(object_method_direct_getmethod(chain, gensym("dsp_add64")));
    ASSERT_NE(add, nullptr);
    add(object_method_direct_getobject(chain, gensym("dsp_add64")), x, (perform64_fn)osc_perform, 0, nullptr);
}

void osc_dspstate(Osc* x, atom_long on) { ++(on ? x->dspstate_on : x->dspstate_off); }
void osc_float(Osc* x, double v) {
    x->value = v;
    x->value_time = gettime_forobject(x);
}

void* osc_new(symbol*, long, atom*) {
    auto* x = static_cast<Osc*>(object_alloc(g_osc));
    z_dsp_setup(&x->ob, 2);
    outlet_new(x, nullptr);     // outlet 1: messages
    outlet_new(x, "signal");    // outlet 0: signal
    x->ob.misc_flags |= Z_NO_INPLACE;
    x->blocks = new std::atomic<long>(0);
    return x;
}

void osc_free(Osc* x) {
    z_dsp_free(&x->ob);
    delete x->blocks;
}

Osc* make() {
    if (!g_osc) {
        g_osc = class_new("host.osc~", hosttest::method(osc_new), hosttest::method(osc_free), sizeof(Osc), nullptr, A_ANY, 0);
        class_addmethod(g_osc, hosttest::method(osc_dsp64), "dsp64", A_NATIVE, 0);
        class_addmethod(g_osc, hosttest::method(osc_dspstate), "dspstate", A_NATIVE, 0);
        class_addmethod(g_osc, hosttest::method(osc_float), "float", A_FLOAT, 0);
        class_dspinit(g_osc);
        class_register(gensym("box"), g_osc);
    }
    return reinterpret_cast<Osc*>(zvhost_new_object("host.osc~", 0, nullptr));
}

struct Heard {
    long calls = 0;
    long numouts = 0;
    double first = -1;
};

void on_signal(void* ctx, double, object*, long numouts, double** outs, long frames) {
    auto* h = static_cast<Heard*>(ctx);
    ++h->calls;
    h->numouts = numouts;
    if (numouts > 0 && frames > 1) h->first = outs[0][1];
}

class Dsp : public hosttest::HostTest {};

TEST_F(Dsp, StartingAudioGivesDsp64AndRunsBlocksOnTheAudioThread) {
    Osc* x = make();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(zvhost_class_is_signal(g_osc), 1);
    EXPECT_EQ(sys_getdspobjdspstate(&x->ob.ob), 0);
    ASSERT_EQ(zvhost_dsp_start(48000, 32), ERR_NONE);
    EXPECT_EQ(sys_getsr(), 48000.0f);
    EXPECT_EQ(sys_getblksize(), 32);
    EXPECT_EQ(x->dsp64_calls, 1);
    EXPECT_EQ(x->dspstate_on, 1);
    EXPECT_EQ(x->sr, 48000.0);
    EXPECT_EQ(x->vs, 32);
    // Two inlets unpatched, then the outlets left to right: signal, messages.
    EXPECT_EQ(x->counts[0], 0);
    EXPECT_EQ(x->counts[1], 0);
    EXPECT_EQ(x->counts[2], 1);
    EXPECT_EQ(x->counts[3], 0);
    EXPECT_EQ(sys_getdspobjdspstate(&x->ob.ob), 1);
    EXPECT_EQ(sys_getdspstate(), 1);
    zvhost_run_until(10);
    // 10 ms at 48 kHz is 480 frames: blocks starting at 0 .. 9.33 ms end by 10 ms.
    EXPECT_EQ(x->blocks->load(), 15);
    EXPECT_TRUE(x->audio_thread);
    EXPECT_EQ(x->frames, 32);
    EXPECT_DOUBLE_EQ(x->block_time, 14 * 32 * 1000.0 / 48000.0);
    zvhost_dsp_stop();
    EXPECT_EQ(x->dspstate_off, 1);
    EXPECT_EQ(sys_getdspobjdspstate(&x->ob.ob), 0);
    long before = x->blocks->load();
    zvhost_run_until(20);
    EXPECT_EQ(x->blocks->load(), before);
}

TEST_F(Dsp, AMessageTimedInsideABlockArrivesBeforeThatBlock) {
    Osc* x = make();
    zvhost_dsp_start(44100, 64);
    const double block = 64 * 1000.0 / 44100.0;  // about 1.45 ms
    zvhost_run_until(1.0);
    EXPECT_EQ(x->blocks->load(), 0) << "block 0 ends after 1 ms";
    atom v = F(3);
    zvhost_send_at(2.0, ZVHOST_MAIN, &x->ob.ob, 0, gensym("float"), 1, &v);  // inside block 1
    zvhost_run_until(2 * block + 0.01);
    EXPECT_EQ(x->blocks->load(), 2);
    EXPECT_EQ(x->value_time, 2.0);
    EXPECT_EQ(x->value_at_block, 3.0);
    EXPECT_DOUBLE_EQ(x->block_time, block);
}

TEST_F(Dsp, ObjectsJoinAndLeaveARunningChain) {
    Heard heard;
    zvhost_set_signal_listener(on_signal, &heard);
    Osc* a = make();
    zvhost_dsp_start(0, 0);
    zvhost_run_until(5);
    Osc* b = make();
    EXPECT_EQ(b->dsp64_calls, 1) << "made while audio runs, it joins at once";
    EXPECT_EQ(b->dspstate_on, 1);
    long a_blocks = a->blocks->load();
    zvhost_run_until(10);
    EXPECT_GT(b->blocks->load(), 0);
    EXPECT_GT(a->blocks->load(), a_blocks);
    EXPECT_GT(heard.calls, 0);
    EXPECT_EQ(heard.numouts, 1);
    EXPECT_EQ(heard.first, 1.0);
    object_free(&a->ob.ob);
    long b_blocks = b->blocks->load();
    zvhost_run_until(15);
    EXPECT_GT(b->blocks->load(), b_blocks);
    zvhost_set_signal_listener(nullptr, nullptr);
}

TEST_F(Dsp, BadSettingsAreRefused) {
    EXPECT_EQ(zvhost_dsp_start(-1, 64), ERR_GENERIC);
    EXPECT_EQ(zvhost_dsp_start(std::nan(""), 64), ERR_GENERIC);
    EXPECT_EQ(sys_getdspstate(), 0);
}

// A perform routine that arms a clock and sets a qelem, as an object does to
// hand work from the audio thread to the scheduler and the main thread.
struct Handoff {
    sigobject ob;
    clockobj* clock;
    qelem* q;
    long blocks;
    double armed_at;
    std::vector<std::string>* seen;
    bool keep_armed;  // never unset (on the wall clock the tick may still be due)
};
hclass* g_handoff = nullptr;

// On the wall clock the tick and the qelem run on two threads at once.
std::mutex g_seen_mutex;
void handoff_tick(Handoff* x) {
    std::string s = "tick " + hosttest::thread_name() + " " + std::to_string(gettime_forobject(x));
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    x->seen->push_back(s);
}
void handoff_qfn(Handoff* x) {
    std::string s = "qelem " + hosttest::thread_name();
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    x->seen->push_back(s);
}
std::vector<std::string> seen_by(Handoff* x) {
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    return *x->seen;
}
void handoff_perform(Handoff* x, object*, double**, long, double**, long, long, long, void*) {
    probe::active = true;
    if (x->blocks == 2) {
        x->armed_at = gettime_forobject(x);
        clock_fdelay(x->clock, 1.0);
        qelem_set(x->q);
        qelem_set(x->q);
    }
    if (x->blocks == 4 && !x->keep_armed) {
        clock_fdelay(x->clock, 1.0);
        clock_unset(x->clock);
    }
    probe::active = false;
    ++x->blocks;
}
void handoff_dsp64(Handoff* x, object* chain, short*, double, long, long) {
    auto add = hosttest::method_as<void (*)(void*, void*, perform64_fn, long, void*)>(object_method_direct_getmethod(chain, gensym("dsp_add64")));
    add(chain, x, (perform64_fn)handoff_perform, 0, nullptr);
}
void* handoff_new(symbol*, long, atom*) {
    auto* x = static_cast<Handoff*>(object_alloc(g_handoff));
    z_dsp_setup(&x->ob, 0);
    x->clock = clock_new(x, hosttest::method(handoff_tick));
    x->q = qelem_new(x, hosttest::method(handoff_qfn));
    x->seen = new std::vector<std::string>();
    return x;
}
void handoff_free(Handoff* x) {
    z_dsp_free(&x->ob);
    object_free(x->clock);
    qelem_free(x->q);
    delete x->seen;
}

TEST_F(Dsp, ThePerformRoutineHandsWorkOnWithoutLocksOrAllocation) {
    if (!g_handoff) {
        g_handoff = class_new("host.handoff~", hosttest::method(handoff_new), hosttest::method(handoff_free), sizeof(Handoff), nullptr,
                              A_ANY, 0);
        class_addmethod(g_handoff, hosttest::method(handoff_dsp64), "dsp64", A_NATIVE, 0);
        class_dspinit(g_handoff);
        class_register(gensym("box"), g_handoff);
    }
    auto* x = reinterpret_cast<Handoff*>(zvhost_new_object("host.handoff~", 0, nullptr));
    probe::allocations = 0;
    probe::locks = 0;
    zvhost_dsp_start(44100, 64);
    zvhost_run_until(20);
    EXPECT_GT(x->blocks, 5);
    ASSERT_EQ(x->seen->size(), 2u) << "the qelem ran once, the clock once, the unset one never";
    EXPECT_EQ((*x->seen)[0], "qelem main");
    EXPECT_EQ((*x->seen)[1], "tick scheduler " + std::to_string(x->armed_at + 1.0));
    if (HOST_PROBE) {
        EXPECT_EQ(probe::allocations.load(), 0);
        EXPECT_EQ(probe::locks.load(), 0);
    }
}

class DspRealTime : public hosttest::HostTest {
protected:
    void SetUp() override { start(true); }
};

TEST_F(DspRealTime, BlocksFollowTheWallClockAndFreeingWaitsForThem) {
    Osc* x = make();
    auto t0 = std::chrono::steady_clock::now();
    zvhost_dsp_start(44100, 64);
    const double block = 64 * 1000.0 / 44100.0;
    // A loaded machine may fall behind; the audio thread never runs ahead of
    // the wall clock.
    for (int i = 0; i < 500 && x->blocks->load() < 3; ++i) zvhost_run_until(zvhost_now() + 10);
    long n = x->blocks->load();
    double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(n, 3);
    EXPECT_LE((double)n, elapsed / block + 1);
    EXPECT_TRUE(x->audio_thread);
    object_free(&x->ob.ob);
    zvhost_run_until(zvhost_now() + 10);
    zvhost_dsp_stop();
}

TEST_F(DspRealTime, ClocksArmedInPerformTickOnTheScheduler) {
    if (!g_handoff) {
        g_handoff = class_new("host.handoff~", hosttest::method(handoff_new), hosttest::method(handoff_free), sizeof(Handoff), nullptr,
                              A_ANY, 0);
        class_addmethod(g_handoff, hosttest::method(handoff_dsp64), "dsp64", A_NATIVE, 0);
        class_dspinit(g_handoff);
        class_register(gensym("box"), g_handoff);
    }
    auto* x = reinterpret_cast<Handoff*>(zvhost_new_object("host.handoff~", 0, nullptr));
    x->keep_armed = true;
    zvhost_dsp_start(44100, 64);
    for (int i = 0; i < 500 && seen_by(x).size() < 2; ++i) zvhost_run_until(zvhost_now() + 10);
    zvhost_dsp_stop();
    auto seen = seen_by(x);
    ASSERT_EQ(seen.size(), 2u);
    // The qelem and the tick come from different threads, in either order.
    int ticks = 0, qelems = 0;
    for (const std::string& s : seen) {
        if (s == "qelem main") ++qelems;
        if (s.rfind("tick scheduler ", 0) == 0) ++ticks;
    }
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(qelems, 1);
}

}  // namespace

namespace {

// A signal object that reads the global transport and may arm its clock in
// every block, and that outputs 1 in every block but a chosen one where its
// signal pauses (and may take long over a chosen slow one). In a chosen
// block it throws; in another it leaves the block unrendered, as a plug-in
// whose engine skipped it, and reports that from a qelem ("blocksdropped"),
// and what is left to report when it is freed.
struct Reader {
    sigobject ob;
    itmobj* transport;
    clockobj* clock;
    std::atomic<bool> arm;     // set by the main thread while audio runs
    std::atomic<long> blocks;    // read by the main thread while audio runs
    long pause_block;
    long throw_block;
    long skip_block;
    std::atomic<long> skipped;
    long reported;  // main thread
    qelem* report;
    long slow_block;
    double slow_ms;
    std::atomic<long>* torn;  // reads that saw no state the main thread wrote
    double ticks;
};
hclass* g_reader = nullptr;

void reader_tick(Reader*) {}
void reader_report(Reader* x) {
    const long total = x->skipped.load();
    if (total == x->reported) return;
    atom n;
    atom_setlong(&n, total - x->reported);
    x->reported = total;
    object_notify(x, gensym("blocksdropped"), &n);
}
void reader_perform(Reader* x, object*, double**, long, double** outs, long, long frames, long, void*) {
    if (x->blocks == x->skip_block) {
        ++x->skipped;
        qelem_set(x->report);
        ++x->blocks;
        return;
    }
    if (x->blocks == x->throw_block) {
        for (long i = 0; i < frames; ++i) outs[0][i] = 1.0;
        ++x->blocks;
        throw std::runtime_error("perform failed");
    }
    probe::active = true;
    double ticks = itm_getticks(x->transport);
    double tempo = itm_gettempo(x->transport);
    long state = itm_getstate(x->transport);
    long num = 0, den = 0;
    itm_gettimesignature(x->transport, &num, &den);
    if (x->arm) clock_fdelay(x->clock, 0.5);
    probe::active = false;
    // The main thread only seeks to whole beats of a stopped transport and
    // sets tempi and signatures from a small set.
    if (std::fmod(ticks, 480.0) != 0.0 || state != 0 || !(tempo >= 60 && tempo <= 180) || num < 1 || num > 7 ||
        den != 4)
        x->torn->fetch_add(1);
    x->ticks = ticks;
    double v = x->blocks == x->pause_block ? 0.0 : 1.0;
    for (long i = 0; i < frames; ++i) outs[0][i] = v;
    if (x->blocks == x->slow_block) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(x->slow_ms));
    ++x->blocks;
}
void reader_dsp64(Reader* x, object* chain, short*, double, long, long) {
    auto add = hosttest::method_as<void (*)(void*, void*, perform64_fn, long, void*)>(object_method_direct_getmethod(chain, gensym("dsp_add64")));
    add(chain, x, (perform64_fn)reader_perform, 0, nullptr);
}
void* reader_new(symbol*, long, atom*) {
    auto* x = static_cast<Reader*>(object_alloc(g_reader));
    z_dsp_setup(&x->ob, 0);
    outlet_new(x, "signal");
    new (&x->blocks) std::atomic<long>(0);
    x->transport = itm_getfromarg(x, nullptr);
    itm_reference(x->transport);
    x->clock = clock_new(x, hosttest::method(reader_tick));
    x->torn = new std::atomic<long>(0);
    x->pause_block = -1;
    x->throw_block = -1;
    x->skip_block = -1;
    new (&x->skipped) std::atomic<long>(0);
    x->report = qelem_new(x, hosttest::method(reader_report));
    x->slow_block = -1;
    return x;
}
void reader_free(Reader* x) {
    z_dsp_free(&x->ob);
    reader_report(x);
    qelem_free(x->report);
    object_free(x->clock);
    itm_dereference(x->transport);
    delete x->torn;
}
Reader* make_reader() {
    if (!g_reader) {
        g_reader = class_new("host.reader~", hosttest::method(reader_new), hosttest::method(reader_free), sizeof(Reader), nullptr, A_ANY, 0);
        class_addmethod(g_reader, hosttest::method(reader_dsp64), "dsp64", A_NATIVE, 0);
        class_dspinit(g_reader);
        class_register(gensym("box"), g_reader);
    }
    return reinterpret_cast<Reader*>(zvhost_new_object("host.reader~", 0, nullptr));
}

zvhost_block_stats stats_of(Reader* x) {
    zvhost_block_stats st{};
    EXPECT_EQ(zvhost_object_block_stats(&x->ob.ob, &st), ERR_NONE);
    return st;
}

TEST_F(Dsp, ReadingTheTransportAndArmingAClockInPerformTakeNoLock) {
    Reader* x = make_reader();
    x->arm = true;
    itm_seek(x->transport, 0, 960, 0);
    probe::allocations = 0;
    probe::locks = 0;
    zvhost_dsp_start(44100, 64);
    zvhost_run_until(20);
    EXPECT_GT(x->blocks, 5);
    EXPECT_EQ(x->ticks, 960.0);
    EXPECT_EQ(x->torn->load(), 0);
    if (HOST_PROBE) {
        EXPECT_EQ(probe::allocations.load(), 0);
        EXPECT_EQ(probe::locks.load(), 0);
    }
    object_free(&x->ob.ob);
}

// A block counts as silent where it was lost: the host dropped its output
// (the perform routine threw) or the object reported it did not run it.
// What the signal does counts for nothing.
TEST_F(Dsp, BlocksAreCountedAndTheDroppedOnesWhereTheyAreDropped) {
    Reader* x = make_reader();
    Reader* y = make_reader();
    x->pause_block = 3;
    x->throw_block = 5;
    x->skip_block = 8;
    y->pause_block = 4;
    zvhost_dsp_start(44100, 64);
    zvhost_run_until(20);  // 13 blocks
    zvhost_block_stats st = stats_of(x);
    EXPECT_EQ(st.blocks, 13);
    EXPECT_EQ(x->blocks.load(), 13);
    EXPECT_EQ(st.silent, 2);
    EXPECT_EQ(st.late, 0) << "virtual time has no late blocks";
    // The block x threw in is still run for the objects after it.
    EXPECT_EQ(y->blocks.load(), 13);
    EXPECT_EQ(stats_of(y).silent, 0);
    const std::vector<std::string> errors = lines(ZVHOST_ERROR);
    EXPECT_NE(std::find(errors.begin(), errors.end(), "uncaught exception: perform failed"), errors.end());
    object_free(&y->ob.ob);
    object_free(&x->ob.ob);
}

// What an object reports from its free routine still counts: the free
// listener reads its counts after it.
TEST_F(Dsp, DroppedBlocksReportedOnTheWayOutCount) {
    static zvhost_block_stats at_free;
    at_free = zvhost_block_stats{};
    zvhost_set_free_listener([](void*, object* x) { zvhost_object_block_stats(x, &at_free); }, nullptr);
    Reader* x = make_reader();
    x->skipped = 3;
    qelem_set(x->report);  // on main: it waits for the next round of main-thread work, which never comes
    object_free(&x->ob.ob);
    zvhost_set_free_listener(nullptr, nullptr);
    EXPECT_EQ(at_free.silent, 3);
}

TEST_F(DspRealTime, ABlockDoneAfterItsTimeIsLate) {
    Reader* x = make_reader();
    x->slow_block = 5;
    x->slow_ms = 20;  // a block lasts 1.45 ms
    zvhost_dsp_start(44100, 64);
    for (int i = 0; i < 500 && x->blocks < 10; ++i) zvhost_run_until(zvhost_now() + 10);
    zvhost_block_stats st = stats_of(x);
    EXPECT_GE(st.late, 1);
    EXPECT_GE(st.worst_late_ms, 15.0);
    EXPECT_EQ(st.silent, 0);
    object_free(&x->ob.ob);
}

TEST_F(DspRealTime, TheMainThreadMovesTheTransportWhileTheAudioThreadReadsIt) {
    Reader* x = make_reader();
    zvhost_dsp_start(44100, 64);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (long k = 0; std::chrono::steady_clock::now() < until; ++k) {
        itm_seek(x->transport, 0, 480.0 * (double)(k % 50), 0);
        object_attr_setfloat(x->transport, gensym("tempo"), 60.0 + (double)(k % 121));
        itm_settimesignature(x->transport, 1 + k % 7, 4, 0);
        if (k % 64 == 0) zvhost_run_until(zvhost_now() + 0.5);
    }
    EXPECT_GT(x->blocks, 10);
    EXPECT_EQ(x->torn->load(), 0);
    object_free(&x->ob.ob);
}

TEST_F(DspRealTime, ObjectsGoWhileTheClocksTheirBlocksArmedAreOnTheirWay) {
    // Every block arms the object's clock; the arm reaches the scheduler
    // through a ring, which may still hold it when the main thread frees
    // the object and its clock.
    zvhost_dsp_start(44100, 64);
    for (int round = 0; round < 150; ++round) {
        Reader* x = make_reader();
        x->arm = true;
        for (int i = 0; i < 200 && x->blocks < 2 + round % 3; ++i) std::this_thread::sleep_for(std::chrono::microseconds(200));
        object_free(&x->ob.ob);
    }
    zvhost_run_until(zvhost_now() + 5);
    zvhost_dsp_stop();
}

}  // namespace
