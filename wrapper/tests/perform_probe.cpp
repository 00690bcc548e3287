#include "perform_probe.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>

namespace {
thread_local bool t_counting = false;
thread_local int t_inHost = 0;
// Set on a thread that stands in for the host's audio thread (also in
// builds without the allocation probe).
thread_local bool t_audioRole = false;
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_listCopies{0};
#if QUIB_PROBE_ENABLED
thread_local bool t_inProbe = false;
bool counted() { return t_counting && t_inHost == 0; }

// True when the allocation in progress was made for the engine's copy of an
// outgoing list message (a caller frame in EngineCore::sendListMessage).
bool madeForListCopy()
{
    void* frames[12];
    const int n = backtrace(frames, 12);
    for (int i = 1; i < n; ++i) {
        Dl_info info;
        if (dladdr(frames[i], &info) && info.dli_sname &&
            std::strstr(info.dli_sname, "EngineCore15sendListMessage"))
            return true;
    }
    return false;
}

void countAllocation()
{
    if (!counted() || t_inProbe) return;
    t_inProbe = true;
    if (madeForListCopy()) ++g_listCopies;
    else ++g_allocations;
    t_inProbe = false;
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
void reset()
{
    // The unwinder loads what it needs on its first use, outside any count.
    void* frames[2];
    backtrace(frames, 2);
    g_listCopies = 0;
    g_allocations = 0;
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
uint64_t listCopies() { return g_listCopies; }
uint64_t locks() { return g_locks; }
uint64_t blocks() { return g_blocks; }
uint64_t timerArms() { return g_timerArms; }
void claimAudio(bool on) { g_claimAudio = on; }
void actAsAudioThread(bool on) { t_audioRole = on; }
FakeTransport& fakeTransport()
{
    static FakeTransport t;
    return t;
}
}  // namespace perform_probe

#if QUIB_PROBE_ENABLED
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n)
{
    countAllocation();
    return __libc_malloc(n);
}
void* calloc(size_t c, size_t n)
{
    countAllocation();
    return __libc_calloc(c, n);
}
void* realloc(void* p, size_t n)
{
    countAllocation();
    return __libc_realloc(p, n);
}
int posix_memalign(void** out, size_t align, size_t n)
{
    countAllocation();
    void* p = __libc_memalign(align, n);
    if (!p) return 12;
    *out = p;
    return 0;
}
void* aligned_alloc(size_t align, size_t n)
{
    countAllocation();
    return __libc_memalign(align, n);
}
using lock_fn = int (*)(pthread_mutex_t*);
// Looked up on first use without a guarded static (whose guard could lock).
lock_fn resolve(std::atomic<lock_fn>& slot, const char* name)
{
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
    if (counted() && !t_inProbe) ++g_locks;
    return resolve(g_realLock, "pthread_mutex_lock")(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m)
{
    if (counted() && !t_inProbe) ++g_locks;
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
}
