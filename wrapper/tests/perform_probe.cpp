/*
 * Puts itself between the test program and both the C library and the host by defining functions
 * of the same names, each of which reaches the real one through a dynamic lookup. The functions in
 * perform_probe only set switches and read counters; the replacements further down look at them on
 * every call. Flags that concern one thread (counting, audio role, a pending hold) are
 * thread-local, so they must be set on the thread they are meant for. Counters and the remaining
 * switches are shared by the whole process.
 */
#include "perform_probe.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <thread>

namespace {
thread_local bool t_counting = false;
// A depth, not a flag: a host function may call another replaced one, and the inner return (2 to
// 1) must not resume counting while the outer call still runs.
thread_local int t_inHost = 0;
// Set on a thread that stands in for the host's audio thread (also in
// builds without the allocation probe).
thread_local bool t_audioRole = false;
thread_local bool t_holdNextDictionaryWrite = false;
std::atomic<bool> g_dictionaryWriteHeld{false};
std::atomic<bool> g_dictionaryWriteReleased{false};
std::atomic<double> g_sleepTickMs{0};
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_frees{0};
#if QUIB_PROBE_ENABLED
bool counted() { return t_counting && t_inHost == 0; }

void countAllocation()
{
    if (counted()) ++g_allocations;
}
void countFree(void* p)
{
    // Freeing null does nothing, so it is not counted. A realloc of a live block counts as one
    // allocation and one free.
    if (p && counted()) ++g_frees;
}
#endif
std::atomic<uint64_t> g_locks{0};
std::atomic<uint64_t> g_blocks{0};
std::atomic<uint64_t> g_timerArms{0};


struct HostScope {
    HostScope() { ++t_inHost; }
    ~HostScope() { --t_inHost; }
};

template <typename F>
F next(const char* name)
{
    // RTLD_NEXT searches only the libraries after this one; a default lookup would find the
    // replacement itself and recurse without end.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

namespace perform_probe {
std::atomic<bool> g_claimAudio{false};
#if QUIB_PROBE_ENABLED
bool available() { return true; }
#else
bool available() { return false; }
#endif
// Leaves the timer arms alone, so a test measures those as the difference of two readings.
void reset()
{
    g_allocations = 0;
    g_frees = 0;
    g_locks = 0;
    g_blocks = 0;
}
void begin() { t_counting = true; }
void end()
{
    t_counting = false;
    ++g_blocks;
}
uint64_t allocations() { return g_allocations; }
uint64_t frees() { return g_frees; }
uint64_t locks() { return g_locks; }
uint64_t blocks() { return g_blocks; }
uint64_t timerArms() { return g_timerArms; }
void claimAudio(bool on) { g_claimAudio = on; }
void actAsAudioThread(bool on) { t_audioRole = on; }
void coarseSleeps(double tickMs) { g_sleepTickMs = tickMs; }
// Call it on the thread that is to be held. The old release is cleared first, as one left over
// from an earlier hold would let the write straight through; a release made after this call but
// before the write does the same.
void holdNextDictionaryWrite()
{
    g_dictionaryWriteReleased = false;
    t_holdNextDictionaryWrite = true;
}
bool dictionaryWriteHeld(double timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(timeoutMs);
    while (!g_dictionaryWriteHeld && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    // Read afresh, so a write that became held during the last sleep still counts.
    return g_dictionaryWriteHeld;
}
void releaseDictionaryWrite() { g_dictionaryWriteReleased = true; }
FakeTransport& fakeTransport()
{
    static FakeTransport t;
    return t;
}
}  // namespace perform_probe

#if QUIB_PROBE_ENABLED
#include "heap_count_hooks.h"

extern "C" {
using lock_fn = int (*)(pthread_mutex_t*);
// Looked up on first use without a guarded static (whose guard could lock).
lock_fn resolve(std::atomic<lock_fn>& slot, const char* name)
{
    // Two threads may both find the slot empty and look the name up; they store the same address,
    // so the race does no harm.
    lock_fn f = slot.load(std::memory_order_acquire);
    if (!f) {
        f = reinterpret_cast<lock_fn>(dlsym(RTLD_NEXT, name));
        slot.store(f, std::memory_order_release);
    }
    return f;
}
std::atomic<lock_fn> g_realLock{nullptr};
std::atomic<lock_fn> g_realTryLock{nullptr};

int pthread_mutex_lock(pthread_mutex_t* m)
{
    if (counted()) ++g_locks;
    return resolve(g_realLock, "pthread_mutex_lock")(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m)
{
    // Counts the attempt, whether or not the mutex is obtained.
    if (counted()) ++g_locks;
    return resolve(g_realTryLock, "pthread_mutex_trylock")(m);
}

}
#endif

extern "C" {
// Host functions on the audio path, excluded from the count.
#define HOST_PASS(ret, name, params, args)                         \
    ret name params                                                \
    {                                                              \
        static auto real = next<ret(*) params>(#name);             \
        HostScope scope;                                           \
        return real args;                                          \
    }
struct object;
struct itmobj;
HOST_PASS(double, gettime_forobject, (void* x), (x))
HOST_PASS(long, systhread_istimerthread, (void), ())
long systhread_isaudiothread(void)
{
    // Initialised before the scope below exists, so what the first lookup allocates or locks would
    // count inside a measured block; unmeasured warm-up blocks get it out of the way.
    static auto real = next<long (*)(void)>("systhread_isaudiothread");
    if (t_audioRole) return 1;
    HostScope scope;
    return real();
}
long systhread_ismainthread(void)
{
    static auto real = next<long (*)(void)>("systhread_ismainthread");
    if (t_audioRole) return 0;
    HostScope scope;
    return real();
}
// The fake argument is an expression pasted into the body and evaluated on each call, so a field
// changed between two blocks shows at the next query.
#define HOST_FAKE(ret, name, params, args, fake)                   \
    ret name params                                                \
    {                                                              \
        static auto real = next<ret(*) params>(#name);             \
        if (perform_probe::fakeTransport().enabled) return fake;   \
        HostScope scope;                                           \
        return real args;                                          \
    }
long sys_getdspobjdspstate(void* x)
{
    static auto real = next<long (*)(void*)>("sys_getdspobjdspstate");
    if (perform_probe::g_claimAudio) return 1;
    HostScope scope;
    return real(x);
}
HOST_FAKE(double, itm_gettempo, (void* t), (t), perform_probe::fakeTransport().tempo)
HOST_FAKE(long, itm_getstate, (void* t), (t), perform_probe::fakeTransport().state)
HOST_FAKE(double, itm_getticks, (void* t), (t), perform_probe::fakeTransport().ticks)
void itm_gettimesignature(void* t, long* n, long* d)
{
    // Written out by hand because the answer goes through two pointers, not a return value.
    static auto real = next<void (*)(void*, long*, long*)>("itm_gettimesignature");
    if (perform_probe::fakeTransport().enabled) {
        *n = perform_probe::fakeTransport().numerator;
        *d = perform_probe::fakeTransport().denominator;
        return;
    }
    HostScope scope;
    real(t, n, d);
}
// Host timer arms, counted on every thread.
void clock_fdelay(void* c, double ms)
{
    static auto real = next<void (*)(void*, double)>("clock_fdelay");
    ++g_timerArms;
    HostScope scope;
    real(c, ms);
}
void schedulef(void* owner, void* fn, double ms, void* sel, short ac, void* av)
{
    static auto real = next<void (*)(void*, void*, double, void*, short, void*)>("schedulef");
    ++g_timerArms;
    HostScope scope;
    real(owner, fn, ms, sel, ac, av);
}
void systhread_sleep(long ms)
{
    static auto real = next<void (*)(long)>("systhread_sleep");
    const double tick = g_sleepTickMs.load();
    // A sleep of zero or less still goes to the host, even with coarse ticks set.
    if (tick > 0 && ms > 0) {
        // Rounds up to whole ticks: at 15.625 ms, a sleep of 1 gives one tick, and a sleep of 16
        // (1.024 ticks) gives two, 31.25 ms.
        const double ticks = std::ceil(static_cast<double>(ms) / tick);
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ticks * tick));
        return;
    }
    HostScope scope;
    real(ms);
}
struct dictionary;
struct symbol;
int64_t dictionary_appendstring(dictionary* d, symbol* key, const char* v)
{
    static auto real = next<int64_t (*)(dictionary*, symbol*, const char*)>("dictionary_appendstring");
    if (t_holdNextDictionaryWrite) {
        // Cleared before the wait, so one request holds one write and the thread's later writes
        // pass.
        t_holdNextDictionaryWrite = false;
        g_dictionaryWriteHeld = true;
        while (!g_dictionaryWriteReleased) std::this_thread::sleep_for(std::chrono::microseconds(100));
        // Lets a later hold be told apart from this one, which has ended.
        g_dictionaryWriteHeld = false;
    }
    HostScope scope;
    return real(d, key, v);
}
}
